#!/usr/bin/env python3
"""Worst seam per stream of a joined file, measured against its parts.

Usage: seam_holes.py JOINED PART...
Prints one line: the worst video and audio seam in ms (the boundary hole of
largest magnitude; negative for an overlap) and the number of the parts'
packets that are not in the joined file; "-" where a stream has no
boundary to measure.

The hole at the boundary before part k is, per stream, the first
presentation time of part k's packets in the joined file minus the
presentation end (time + duration) of part k-1's packets there.

Packets are found in the joined file by payload (in one comparable form:
NAL units with 4-byte lengths and without parameter sets or delimiters,
AAC without ADTS headers), not by counting each part's packets: joiners
leave packets out (hidden by an edit list, AAC priming), and a counted
boundary would then move by as many packets. A tool that rewrites payloads
shows those packets as missing, and its holes are those of what is left.
"""
import collections
import hashlib
import json
import subprocess
import sys
from fractions import Fraction

VIDEO, AUDIO = 0, 1


def nal_units(data):
    """NAL units of an access unit: start codes, or 4-byte lengths that tile it."""
    at, units = 0, []
    while at + 4 <= len(data):
        n = int.from_bytes(data[at:at + 4], "big")
        if n == 0 or n > len(data) - at - 4:
            break
        units.append(data[at + 4:at + 4 + n])
        at += 4 + n
    if at == len(data) and units:
        return units
    units, begin, i = [], None, 0
    while i + 3 <= len(data):
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            if begin is not None:
                units.append(data[begin:i].rstrip(b"\0"))
            begin = i = i + 3
        else:
            i += 1
    if begin is not None:
        units.append(data[begin:].rstrip(b"\0"))
    return [u for u in units if u]


def comparable(stream, data):
    if stream == AUDIO:
        if len(data) >= 7 and data[0] == 0xFF and (data[1] & 0xF6) == 0xF0:
            data = data[7 if data[1] & 1 else 9:]
        return hashlib.md5(data).digest()
    h = hashlib.md5()
    for unit in nal_units(data):
        if unit[0] & 0x1F not in (7, 8, 9):  # SPS, PPS, delimiter
            h.update(len(unit).to_bytes(4, "big"))
            h.update(unit)
    return h.digest()


def hex_data(dump):
    """The bytes of ffprobe's hex dump ("00000000: 0000 0001 ...  ascii")."""
    return bytes.fromhex("".join(line[10:49] for line in dump.splitlines() if line))


def read(path):
    """Per stream (first H.264, first AAC): [(time, duration or None, payload hash)]."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_data", "-of", "json", "-show_entries",
         "stream=index,codec_name,time_base,sample_rate:packet=stream_index,pts,dts,duration,data",
         path], capture_output=True, text=True, check=True).stdout
    info = json.loads(out)
    chosen, base, rate = {}, {}, None
    for s in info.get("streams", []):
        kind = {"h264": VIDEO, "aac": AUDIO}.get(s.get("codec_name"))
        if kind is not None and kind not in chosen.values():
            chosen[s["index"]] = kind
            base[s["index"]] = Fraction(s["time_base"])
            if kind == AUDIO:
                rate = int(s.get("sample_rate") or 0)
    packets = {VIDEO: [], AUDIO: []}
    for p in info.get("packets", []):
        kind = chosen.get(p["stream_index"])
        ts = p.get("pts", p.get("dts"))
        if kind is None or ts is None:
            continue
        tb = base[p["stream_index"]]
        duration = float(int(p["duration"]) * tb) if int(p.get("duration", 0) or 0) > 0 else None
        packets[kind].append((float(int(ts) * tb), duration, comparable(kind, hex_data(p.get("data", "")))))
    return packets, rate


def typical(durations, fallback):
    counts = collections.Counter(round(d, 6) for d in durations if d)
    return counts.most_common(1)[0][0] if counts else fallback


def worst_seams(joined_path, part_paths):
    joined, _ = read(joined_path)
    worst = {VIDEO: None, AUDIO: None}
    missing = 0
    prev_end = {VIDEO: None, AUDIO: None}
    at = {VIDEO: 0, AUDIO: 0}
    for path in part_paths:
        part, rate = read(path)
        for s in (VIDEO, AUDIO):
            frame = typical([d for _, d, _ in part[s]], 1024 / rate if s == AUDIO and rate else 0.0)
            out = joined[s]
            first = end = None
            for time, duration, payload in part[s]:
                # The next packets of the joined stream, a few ahead in case
                # a tool let something in between.
                hit = next((i for i in range(at[s], min(at[s] + 16, len(out)))
                            if out[i][2] == payload), None)
                if hit is None:
                    missing += 1
                    continue
                at[s] = hit + 1
                t = out[hit][0]
                first = t if first is None else min(first, t)
                end = max(end if end is not None else t, t + (duration or frame))
            if first is None:
                prev_end[s] = None  # nothing of the part to measure from
                continue
            if prev_end[s] is not None:
                hole = (first - prev_end[s]) * 1000.0
                if worst[s] is None or abs(hole) > abs(worst[s]):
                    worst[s] = hole
            prev_end[s] = end
    return worst, missing


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: seam_holes.py JOINED PART...")
    worst, missing = worst_seams(sys.argv[1], sys.argv[2:])
    cell = lambda v: "-" if v is None else f"{v:+.1f}"
    print(cell(worst[VIDEO]), cell(worst[AUDIO]), missing)


if __name__ == "__main__":
    main()

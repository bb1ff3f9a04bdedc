#!/usr/bin/env bash
# A long local playlist: zelvora-cat joins 10,000 parts of 0.2 s (and 10 of
# them), mkvmerge appends the same parts, all in this run. Reports the CPU
# (user + sys) per part of each and their ratio (target <= 1.0), and the
# peak memory of the 10,000-part join against the 10-part one (target
# <= 1.25): the part table grows with the playlist, nothing else should.
# Usage: bench/long-playlist.sh BUILD_DIR
#   LONG_PARTS   parts in the long playlist (default 10000)
#   LONG_RUNS    runs of each command; the median is reported (default 3)
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
CAT=$BUILD/bin/zelvora-cat
[ -x "$CAT" ] || { echo "missing $CAT (build the zelvora-cat target)" >&2; exit 1; }
for tool in ffmpeg mkvmerge python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
COUNT=${LONG_PARTS:-10000}
RUNS=${LONG_RUNS:-3}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The parts: COUNT x 0.2 s of 160x120 video with a keyframe every 0.2 s and
# stereo AAC, cut at every keyframe by the segment muxer (made once per
# build directory; the last part's presence says the cut is complete).
MEDIA=$BUILD/bench-media/long-$COUNT
mkdir -p "$MEDIA"
if [ ! -s "$MEDIA/part$((COUNT - 1)).flv" ]; then
    echo "making $COUNT parts of 0.2 s (once per build directory)..."
    ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
    "${ff[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
        -t "$(python3 -c "print($COUNT * 0.2)")" -c:v libx264 -preset ultrafast \
        -x264-params "bframes=0:keyint=5:min-keyint=5:scenecut=0" -pix_fmt yuv420p \
        -c:a aac -b:a 64k -ac 2 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact "$WORK/source.mp4"
    "${ff[@]}" -i "$WORK/source.mp4" -map 0:v -map 0:a -c copy -f segment -segment_time 0.2 \
        -reset_timestamps 1 -fflags +bitexact "$MEDIA/part%d.flv"
    rm -f "$WORK/source.mp4"
fi

# lists N: a local playlist and an mkvmerge option file (JSON, no argument
# length limit) for the first N parts.
lists() {
    python3 - "$MEDIA" "$1" "$WORK" <<'PY'
import json, sys
media, n, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
parts = [f"{media}/part{i}.flv" for i in range(n)]
with open(f"{work}/p{n}.plist", "w") as f:
    f.write("LOCAL\n" + "".join(p + "\n" for p in parts))
args = ["-q", "-o", f"{work}/mkvmerge-{n}.mkv", parts[0]]
for p in parts[1:]:
    args += ["+", p]
with open(f"{work}/mkvmerge-{n}.json", "w") as f:
    json.dump(args, f)
PY
}
lists 10
lists "$COUNT"
bytes=$(du -cb "$MEDIA" | tail -1 | cut -f1)
echo "input: $COUNT FLV parts of 0.2 s, $((bytes / 1000000)) MB; $RUNS runs each, medians"

# measure NAME CMD...: median CPU seconds (user + sys) and median peak RSS
# (KiB) of RUNS runs, into CPU[NAME] and RSS[NAME].
declare -A CPU RSS
measure() {
    local name=$1; shift
    local cpus=() rsss=() r out
    for ((r = 0; r < RUNS; r++)); do
        out=$(/usr/bin/time -f "%U %S %M" "$@" 2>&1 >/dev/null | tail -1)
        read -r u s m <<<"$out"
        cpus+=("$(python3 -c "print($u + $s)")")
        rsss+=("$m")
    done
    CPU[$name]=$(printf '%s\n' "${cpus[@]}" | sort -g | sed -n "$(((RUNS + 1) / 2))p")
    RSS[$name]=$(printf '%s\n' "${rsss[@]}" | sort -g | sed -n "$(((RUNS + 1) / 2))p")
}
measure cat-long "$CAT" -o "$WORK/cat-$COUNT.mkv" "plist://$WORK/p$COUNT.plist"
measure cat-short "$CAT" -o "$WORK/cat-10.mkv" "plist://$WORK/p10.plist"
measure mkvmerge-long mkvmerge "@$WORK/mkvmerge-$COUNT.json"
measure mkvmerge-short mkvmerge "@$WORK/mkvmerge-10.json"

per() { python3 -c "print(f'{$1 / $2 * 1000:.3f}')"; }
printf 'cpu, %s parts: zelvora-cat %.2f s (%s ms a part), mkvmerge %.2f s (%s ms a part)\n' "$COUNT" \
    "${CPU[cat-long]}" "$(per "${CPU[cat-long]}" "$COUNT")" "${CPU[mkvmerge-long]}" "$(per "${CPU[mkvmerge-long]}" "$COUNT")"
printf 'cpu, 10 parts: zelvora-cat %.3f s, mkvmerge %.3f s\n' "${CPU[cat-short]}" "${CPU[mkvmerge-short]}"
printf 'ratio zelvora-cat/mkvmerge, cpu per part at %s parts: %.2f (target <= 1.0)\n' "$COUNT" \
    "$(python3 -c "print(${CPU[cat-long]} / ${CPU[mkvmerge-long]})")"
echo "peak memory (max RSS, KiB): zelvora-cat ${RSS[cat-long]} at $COUNT parts, ${RSS[cat-short]} at 10;" \
    "mkvmerge ${RSS[mkvmerge-long]} and ${RSS[mkvmerge-short]}"
printf 'ratio zelvora-cat peak memory %s parts / 10 parts: %.2f (target <= 1.25)\n' "$COUNT" \
    "$(python3 -c "print(${RSS[cat-long]} / ${RSS[cat-short]})")"
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg) (CPU times hold up better than wall times on a busy machine)"
# The joined stream must be complete: every packet of every part.
packets() {
    ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" |
        python3 -c "import sys; print(sum(int(x) for x in sys.stdin.read().split()))"
}
want=$(packets "$WORK/mkvmerge-$COUNT.mkv")
got=$(packets "$WORK/cat-$COUNT.mkv")
echo "packets: zelvora-cat $got, mkvmerge $want"
[ "$got" = "$want" ] || { echo "the joined stream lacks packets" >&2; exit 1; }

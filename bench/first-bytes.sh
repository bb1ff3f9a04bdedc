#!/usr/bin/env bash
# Time to the first bytes of the joined stream, each against its peer in
# the same run:
#   network  ten 20 s 720p FLV parts behind a loopback nginx paced to
#            FIRST_BYTES_RATE (default 2m: 2 MiB/s): zelvora-cat on a network
#            playlist (sizes and durations given, as a host gives them)
#            against `ffmpeg -f concat` over the same URLs, each until its
#            output holds 64 KiB (target: ratio <= 0.5);
#   local    a LOCAL playlist of 128 parts of 0.2 s (every part measured at
#            open): zelvora-cat until its output holds 64 KiB against
#            mkvmerge appending the same parts until its output holds its
#            first byte (target: ratio <= 1.0).
# The network playlist also runs with "FULL", every part measured at open.
# Method: each command writes to a file that a poller watches (its size,
# every 0.5 ms) from the moment the command is started; the time is when the
# size first reaches the threshold, then the command is stopped. mkvmerge
# writes only to a seekable file, so every command is timed the same way.
# The median of FIRST_BYTES_RUNS runs (default 5) is reported.
# Usage: bench/first-bytes.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CAT=$BUILD/bin/zelvora-cat
[ -x "$CAT" ] || { echo "missing $CAT (build the zelvora-cat target)" >&2; exit 1; }
for tool in ffmpeg ffprobe mkvmerge python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
RUNS=${FIRST_BYTES_RUNS:-5}
RATE=${FIRST_BYTES_RATE:-2m}
source "$ROOT/tools/loopback-nginx.sh"
source "$ROOT/bench/media.sh"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
WORK=$(mktemp -d)
trap 'loopback_nginx_stop; rm -rf "$WORK"' EXIT
trap 'exit 1' INT TERM HUP
chmod 755 "$WORK"

# first_bytes THRESHOLD OUTPUT CMD...: median seconds until OUTPUT holds
# THRESHOLD bytes, over RUNS runs.
first_bytes() {
    python3 - "$RUNS" "$@" <<'PY'
import os, signal, statistics, subprocess, sys, time
runs, threshold, out, cmd = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4:]
times = []
for _ in range(runs):
    if os.path.exists(out):
        os.unlink(out)
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reached = None
    while reached is None:
        try:
            if os.stat(out).st_size >= threshold:
                reached = time.monotonic() - start
                break
        except FileNotFoundError:
            pass
        if p.poll() is not None:
            size = os.stat(out).st_size if os.path.exists(out) else 0
            if size < threshold:
                sys.exit(f"{cmd[0]} ended with {size} bytes written (exit {p.returncode})")
            reached = time.monotonic() - start
        time.sleep(0.0005)
    p.send_signal(signal.SIGTERM)
    p.wait()
    times.append(reached)
print(f"{statistics.median(times):.4f}")
PY
}
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }

# Network: ten 20 s parts, paced.
bench_flv_parts "$BUILD" 20 10
PARTS=$BENCH_PARTS
loopback_nginx_start "$PARTS" "$WORK/nginx" "$RATE"
BASE=http://127.0.0.1:$NGINX_PORT
total=0; entries=""
: > "$WORK/list.concat"
for i in $(seq 0 9); do
    f=$PARTS/part$i.flv
    ms=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f" |
         python3 -c 'import sys; print(round(float(sys.stdin.read()) * 1000))')
    total=$((total + ms))
    entries+="$(stat -c %s "$f")|$ms"$'\n'"$BASE/part$i.flv"$'\n'
    echo "file '$BASE/part$i.flv'" >> "$WORK/list.concat"
done
for mode in - FULL; do
    printf '%s\n%s\nNextUseDuration\n4\nReconnect\n64|80\nNULL\n\n\n\n\n\n%s' "$total" "$mode" "$entries" \
        > "$WORK/net$mode.plist"
done
net_cat=$(first_bytes 65536 "$WORK/cat.mkv" "$CAT" -o "$WORK/cat.mkv" "plist://$WORK/net-.plist")
net_full=$(first_bytes 65536 "$WORK/cat.mkv" "$CAT" -o "$WORK/cat.mkv" "plist://$WORK/netFULL.plist")
net_ff=$(first_bytes 65536 "$WORK/ff.mkv" ffmpeg -hide_banner -loglevel error -nostdin -y -f concat -safe 0 \
    -protocol_whitelist file,http,tcp -i "$WORK/list.concat" -c copy -f matroska "$WORK/ff.mkv")
loopback_nginx_stop
echo "network, 10 FLV parts of 20 s (720p) paced to $RATE bytes/s, first 64 KiB (median of $RUNS):"
echo "  zelvora-cat $net_cat s, ffmpeg -f concat $net_ff s, ratio $(ratio "$net_cat" "$net_ff") (target <= 0.5)"
echo "  with FULL (every part measured at open): zelvora-cat $net_full s, ratio $(ratio "$net_full" "$net_ff")"

# Local: 128 parts of 0.2 s (the long playlist's media).
COUNT=128
MEDIA=$BUILD/bench-media/long-$COUNT
if [ ! -s "$MEDIA/part$((COUNT - 1)).flv" ]; then
    LONG_PARTS=$COUNT LONG_RUNS=1 bash "$ROOT/bench/long-playlist.sh" "$BUILD" >/dev/null
fi
python3 - "$MEDIA" "$COUNT" "$WORK" <<'PY'
import json, sys
media, n, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
parts = [f"{media}/part{i}.flv" for i in range(n)]
open(f"{work}/local.plist", "w").write("LOCAL\n" + "".join(p + "\n" for p in parts))
args = ["-q", "-o", f"{work}/mkvmerge.mkv", parts[0]]
for p in parts[1:]:
    args += ["+", p]
json.dump(args, open(f"{work}/mkvmerge.json", "w"))
PY
loc_cat=$(first_bytes 65536 "$WORK/local.mkv" "$CAT" -o "$WORK/local.mkv" "plist://$WORK/local.plist")
loc_mkv=$(first_bytes 1 "$WORK/mkvmerge.mkv" mkvmerge "@$WORK/mkvmerge.json")
echo "local, $COUNT FLV parts of 0.2 s (median of $RUNS):"
echo "  zelvora-cat first 64 KiB $loc_cat s, mkvmerge first byte $loc_mkv s, ratio $(ratio "$loc_cat" "$loc_mkv") (target <= 1.0)"

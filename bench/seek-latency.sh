#!/usr/bin/env bash
# Seek latency into the last part of a ten-part playlist (parts of about
# 10 s), local and over a loopback nginx: the time from TimeSeek to the first
# byte after it, measured through the library by bench/seek-latency, against
# ffmpeg reaching the same time with its concat demuxer
# (ffmpeg -ss T -f concat -i LIST -c copy -t 1), all in this run. Also the
# whole zelvora-cat --seek process against that ffmpeg process.
# Usage: bench/seek-latency.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PROBE=$BUILD/bin/seek-latency
CAT=$BUILD/bin/zelvora-cat
LIB=$BUILD/lib/libzelvora.so
for f in "$PROBE" "$CAT" "$LIB"; do
    [ -e "$f" ] || { echo "missing $f (build the seek-latency, zelvora-cat and zelvora targets)" >&2; exit 1; }
done
for tool in ffmpeg ffprobe hyperfine curl python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
source "$ROOT/tools/loopback-nginx.sh"

MEDIA=$BUILD/media
[ -s "$MEDIA/seek-part9.mp4" ] || bash "$ROOT/tests/support/media/seek.sh" "$MEDIA"
WORK=$(mktemp -d)
trap 'loopback_nginx_stop; rm -rf "$WORK"' EXIT
trap 'exit 130' INT TERM HUP
chmod 755 "$WORK"
mkdir -p "$WORK/www"

# Durations of the parts (ms) and the target: 5 s into the last part.
echo LOCAL > "$WORK/local.plist"
: > "$WORK/local.concat"
: > "$WORK/net.concat"
total_ms=0
declare -a SIZES DURS
for i in $(seq 0 9); do
    f=$MEDIA/seek-part$i.mp4
    cp "$f" "$WORK/www/"
    echo "$f" >> "$WORK/local.plist"
    echo "file '$f'" >> "$WORK/local.concat"
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
    DURS[$i]=$(python3 -c "print(round($d * 1000))")
    SIZES[$i]=$(stat -c %s "$f")
    total_ms=$((total_ms + DURS[$i]))
done
T=$(python3 -c "print(($total_ms - ${DURS[9]}) / 1000 + 5)")

loopback_nginx_start "$WORK/www" "$WORK/nginx"
PORT=$NGINX_PORT
# Network playlist: sizes and durations stated, nothing probed at the open.
printf '%s\nNO\nNextUseDuration\n0\nNo\n64|80\nNULL\n\n\n\n\n\n' "$total_ms" > "$WORK/net.plist"
for i in $(seq 0 9); do
    printf '%s|%s\nhttp://127.0.0.1:%s/seek-part%s.mp4\n' "${SIZES[$i]}" "${DURS[$i]}" "$PORT" "$i" >> "$WORK/net.plist"
    echo "file 'http://127.0.0.1:$PORT/seek-part$i.mp4'" >> "$WORK/net.concat"
done
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

echo "ten parts, $((total_ms / 1000)) s; target $T s (inside the last part)"
FFMPEG_LOCAL="ffmpeg -hide_banner -loglevel error -nostdin -y -ss $T -f concat -safe 0 -i $WORK/local.concat -c copy -t 1 -f matroska $WORK/ff-local.mkv"
FFMPEG_NET="ffmpeg -hide_banner -loglevel error -nostdin -y -ss $T -f concat -safe 0 -protocol_whitelist file,http,tcp -i $WORK/net.concat -c copy -t 1 -f matroska $WORK/ff-net.mkv"
CAT_LOCAL="$CAT --sync --seek $T -o $WORK/cat-local.mkv plist://$WORK/local.plist"
CAT_NET="$CAT --sync --seek $T -o $WORK/cat-net.mkv plist://$WORK/net.plist"
for c in "$FFMPEG_LOCAL" "$FFMPEG_NET" "$CAT_LOCAL" "$CAT_NET"; do
    $c >/dev/null 2>&1 || { echo "failed: $c" >&2; exit 1; }
done

hyperfine --warmup 2 --runs 15 --export-json "$WORK/hf.json" \
    -n ffmpeg-local "$FFMPEG_LOCAL" -n ffmpeg-net "$FFMPEG_NET" \
    -n cat-local "$CAT_LOCAL 2>/dev/null" -n cat-net "$CAT_NET 2>/dev/null" >/dev/null
LOCAL=$("$PROBE" "$LIB" "$WORK/local.plist" "$T" 25)
NET=$("$PROBE" "$LIB" "$WORK/net.plist" "$T" 25)
python3 - "$WORK/hf.json" "$LOCAL" "$NET" <<'PY'
import json, sys
r = {x["command"]: x["median"] * 1000 for x in json.load(open(sys.argv[1]))["results"]}
local = float(sys.argv[2].split()[1]); net = float(sys.argv[3].split()[1])
fl, fn = r["ffmpeg-local"], r["ffmpeg-net"]
print(f"seek latency (TimeSeek to first byte, median of 25): local {local:.2f} ms, nginx {net:.2f} ms")
print(f"ffmpeg -ss T concat -c copy -t 1 (whole process, median): local {fl:.1f} ms, nginx {fn:.1f} ms")
print(f"ratio latency/ffmpeg: local {local/fl:.3f}, nginx {net/fn:.3f} (target < 1)")
print(f"zelvora-cat --seek (whole process: load, open, head, seek, rest of the last part): local {r['cat-local']:.1f} ms, nginx {r['cat-net']:.1f} ms")
print(f"ratio zelvora-cat/ffmpeg: local {r['cat-local']/fl:.3f}, nginx {r['cat-net']/fn:.3f}")
PY

#!/usr/bin/env bash
# tarnick-decode against ffmpeg decoding the same H.264 to NV12, at 720p and
# 1080p, measured in one hyperfine run. Prints, per size, the mean wall-clock
# and CPU (user + system) times and the ratios tarnick-decode / ffmpeg (below
# 1.00: tarnick-decode is faster). On a busy machine the CPU ratio is the
# steadier of the two.
# Usage: bench/tarnick-decode.sh BUILD-DIR
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
TOOL="$BUILD/bin/tarnick-decode"
[ -x "$TOOL" ] || { echo "tarnick-decode.sh: $TOOL is missing; build first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "tarnick-decode.sh: hyperfine is not installed" >&2; exit 1; }

MEDIA="$BUILD/bench-media"
mkdir -p "$MEDIA"
# 10 s of 25 fps H.264 per size, made once per build tree.
for size in 1280x720 1920x1080; do
    clip="$MEDIA/tarnick-$size.mp4"
    [ -s "$clip" ] || ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "testsrc2=size=$size:rate=25" -t 10 \
        -c:v libx264 -preset veryfast -x264-params "bframes=2:keyint=50" -pix_fmt yuv420p "$clip"
done

JSON=$(mktemp)
trap 'rm -f "$JSON"' EXIT
args=()
for size in 1280x720 1920x1080; do
    clip="$MEDIA/tarnick-$size.mp4"
    args+=(-n "tarnick $size" "'$TOOL' -o /dev/null '$clip'")
    args+=(-n "ffmpeg $size" "ffmpeg -nostdin -loglevel error -i '$clip' -an -pix_fmt nv12 -f null -")
done
hyperfine --warmup 1 --runs "${BENCH_RUNS:-5}" --export-json "$JSON" "${args[@]}"

python3 - "$JSON" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print("size        wall: tarnick  ffmpeg  ratio   cpu: tarnick  ffmpeg  ratio")
for size in ("1280x720", "1920x1080"):
    ours, theirs = results[f"tarnick {size}"], results[f"ffmpeg {size}"]
    wo, wt = ours["mean"], theirs["mean"]
    co, ct = ours["user"] + ours["system"], theirs["user"] + theirs["system"]
    print(f"{size:<10} {wo:>13.3f} s {wt:>6.3f} s {wo / wt:6.2f} {co:>13.3f} s {ct:>6.3f} s {co / ct:6.2f}")
PY

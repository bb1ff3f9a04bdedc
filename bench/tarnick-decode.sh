#!/usr/bin/env bash
# tarnick-decode against ffmpeg on the same H.264, at 720p, 1080p and 2160p,
# all measured in one hyperfine run. Two peers per size:
#   ffmpeg nv12    ffmpeg decoding and converting to NV12 (what tarnick-decode delivers);
#   ffmpeg decode  ffmpeg decoding alone (-f null, frames left as decoded).
# Both ffmpeg runs get as many decoder threads as the transform takes (the
# processor count plus one, at most 16). Prints, per size and peer, the mean
# wall-clock and CPU (user + system) times and the ratios tarnick-decode / peer
# (below 1.00: tarnick-decode is faster). On a busy machine the CPU ratio is
# the steadier of the two.
# Usage: bench/tarnick-decode.sh BUILD-DIR
#   BENCH_RUNS         runs per command (default 5)
#   TARNICK_SIZES      the sizes to run (default "1280x720 1920x1080 3840x2160")
#   TARNICK_BASELINE   another tarnick-decode (with its ../lib/libtarnick.so), for
#                      example one built from an older commit: it runs in the same
#                      hyperfine run and gets the same ratios, for before/after tables
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
TOOL="$BUILD/bin/tarnick-decode"
[ -x "$TOOL" ] || { echo "tarnick-decode.sh: $TOOL is missing; build first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "tarnick-decode.sh: hyperfine is not installed" >&2; exit 1; }

SIZES=(${TARNICK_SIZES:-1280x720 1920x1080 3840x2160})
THREADS=$(( $(nproc) + 1 ))
(( THREADS > 16 )) && THREADS=16

MEDIA="$BUILD/bench-media"
mkdir -p "$MEDIA"
# 10 s of 25 fps H.264 per size, made once per build tree.
for size in "${SIZES[@]}"; do
    clip="$MEDIA/tarnick-$size.mp4"
    [ -s "$clip" ] || ffmpeg -hide_banner -loglevel error -nostdin -y \
        -f lavfi -i "testsrc2=size=$size:rate=25" -t 10 \
        -c:v libx264 -preset veryfast -x264-params "bframes=2:keyint=50" -pix_fmt yuv420p "$clip"
done

JSON=$(mktemp)
trap 'rm -f "$JSON"' EXIT
FF="ffmpeg -nostdin -loglevel error -threads $THREADS"
args=()
for size in "${SIZES[@]}"; do
    clip="$MEDIA/tarnick-$size.mp4"
    args+=(-n "tarnick $size" "'$TOOL' -q -o /dev/null '$clip'")
    [ -n "${TARNICK_BASELINE:-}" ] &&
        args+=(-n "baseline $size" "'$TARNICK_BASELINE' -o /dev/null '$clip' 2>/dev/null")
    args+=(-n "ffmpeg-nv12 $size" "$FF -i '$clip' -an -pix_fmt nv12 -f null -")
    args+=(-n "ffmpeg-decode $size" "$FF -i '$clip' -an -f null -")
done
hyperfine --warmup 1 --runs "${BENCH_RUNS:-5}" --export-json "$JSON" "${args[@]}"

python3 - "$JSON" "${SIZES[@]}" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
print("size       tool      peer           wall: tool    peer  ratio   cpu: tool    peer  ratio")
for size in sys.argv[2:]:
    for tool in ("tarnick", "baseline"):
        ours = results.get(f"{tool} {size}")
        if not ours:
            continue
        for peer in ("ffmpeg-nv12", "ffmpeg-decode"):
            theirs = results[f"{peer} {size}"]
            wo, wt = ours["mean"], theirs["mean"]
            co, ct = ours["user"] + ours["system"], theirs["user"] + theirs["system"]
            print(f"{size:<10} {tool:<9} {peer:<14} {wo:>8.3f} s {wt:>5.3f} s {wo / wt:6.3f} "
                  f"{co:>7.3f} s {ct:>5.3f} s {co / ct:6.3f}")
PY

#!/usr/bin/env bash
# Joins about 100 MB of local FLV parts into one Matroska stream with the join
# engine, and the same parts with the ffmpeg concat demuxer (stream copy into
# Matroska) and with mkvmerge appending them, all in this run. Reports the
# time ratios and the peak memory of each, and the engine's peak memory for
# fewer parts and for larger parts (it must not grow with either).
# Usage: bench/join-local.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
CAT=$BUILD/bin/join-local-cat
[ -x "$CAT" ] || { echo "missing $CAT (build the join-local-cat target)" >&2; exit 1; }
for tool in ffmpeg mkvmerge hyperfine /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
source "$(dirname "$0")/media.sh"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

declare -A PARTS
bench_flv_parts "$BUILD" 4 21; PARTS[small]=$BENCH_PARTS    # 21 parts of 4 s: the main comparison
bench_flv_parts "$BUILD" 20 4; PARTS[large]=$BENCH_PARTS    # 4 parts of 20 s: larger parts, about as many bytes

# playlist NAME COUNT -> local playlist, concat list and mkvmerge arguments
playlist() {
    local name=$1 count=$2 i
    echo LOCAL > "$WORK/$name-$count.plist"
    : > "$WORK/$name-$count.concat"
    MKV_ARGS=()
    for ((i = 0; i < count; i++)); do
        local f=${PARTS[$name]}/part$i.flv
        echo "$f" >> "$WORK/$name-$count.plist"
        echo "file '$f'" >> "$WORK/$name-$count.concat"
        [ $i -gt 0 ] && MKV_ARGS+=(+)
        MKV_ARGS+=("$f")
    done
}
playlist small 21
bytes=$(cat "${PARTS[small]}"/part*.flv | wc -c)
echo "input: 21 FLV parts, $((bytes / 1000000)) MB"

ENGINE="$CAT $WORK/small-21.plist $WORK/engine.mkv"
CONCAT="ffmpeg -hide_banner -loglevel error -nostdin -y -f concat -safe 0 -i $WORK/small-21.concat -c copy -f matroska $WORK/concat.mkv"
MKVMERGE="mkvmerge -q -o $WORK/mkvmerge.mkv ${MKV_ARGS[*]}"
hyperfine --warmup 1 --runs 8 --export-json "$WORK/times.json" \
    -n engine "$ENGINE" -n ffmpeg-concat "$CONCAT" -n mkvmerge "$MKVMERGE" >/dev/null

# stat NAME FIELD: mean of a hyperfine result field (mean: wall; user, system: CPU)
stat() { python3 -c "import json; r={x['command']:x for x in json.load(open('$WORK/times.json'))['results']}; print(r['$1']['$2'])"; }
cpu() { python3 -c "print($(stat "$1" user) + $(stat "$1" system))"; }
e=$(stat engine mean); c=$(stat ffmpeg-concat mean); m=$(stat mkvmerge mean)
printf 'wall time (mean): engine %.3f s, ffmpeg concat %.3f s, mkvmerge %.3f s\n' "$e" "$c" "$m"
printf 'cpu time (user+sys): engine %.3f s, ffmpeg concat %.3f s, mkvmerge %.3f s\n' "$(cpu engine)" "$(cpu ffmpeg-concat)" "$(cpu mkvmerge)"
printf 'ratio engine/ffmpeg-concat: wall %.2f, cpu %.2f (target <= 0.60)\n' "$(python3 -c "print($e/$c)")" \
    "$(python3 -c "print($(cpu engine)/$(cpu ffmpeg-concat))")"
printf 'ratio engine/mkvmerge:      wall %.2f, cpu %.2f\n' "$(python3 -c "print($e/$m)")" \
    "$(python3 -c "print($(cpu engine)/$(cpu mkvmerge))")"
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg) (wall times are noisy on a busy machine)"

peak() { /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'; }
echo "peak memory (max RSS, KiB):"
echo "  engine, 21 parts of 4 s:  $(peak $ENGINE)"
echo "  ffmpeg concat, same:      $(peak $CONCAT)"
echo "  mkvmerge, same:           $(peak $MKVMERGE)"
playlist small 7
echo "  engine, 7 parts of 4 s:   $(peak "$CAT" "$WORK/small-7.plist" "$WORK/engine7.mkv")"
playlist large 4
echo "  engine, 4 parts of 20 s:  $(peak "$CAT" "$WORK/large-4.plist" "$WORK/engine-large.mkv")"
# The joined stream must be readable to its end.
ffmpeg -hide_banner -loglevel error -nostdin -i "$WORK/engine.mkv" -c copy -f null - \
    && echo "engine output reads back cleanly"

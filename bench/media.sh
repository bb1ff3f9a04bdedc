# Sourced by bench scripts: the benchmark media, made by the ffmpeg CLI once
# per build directory under BUILD/bench-media and shared by the scripts.
#   bench_flv_parts BUILD SECONDS COUNT
#       sets BENCH_PARTS to a folder holding part0.flv .. part<COUNT-1>.flv:
#       stream-copied FLV cuts of SECONDS each from 84 s of 720p H.264 (a
#       keyframe every 2 s) with stereo AAC, about 100 MB in all; cuts
#       that would run past the source's end start over from its beginning.
bench_flv_parts() {
    local media=$1/bench-media seconds=$2 count=$3 i
    local ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
    local src=$media/source.mp4
    mkdir -p "$media"
    if [ ! -s "$src" ]; then
        echo "making bench media (once per build directory)..."
        "${ff[@]}" -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
            -t 84 -c:v libx264 -preset ultrafast -qp 12 -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 \
            -fflags +bitexact -flags:v +bitexact -flags:a +bitexact "$src.tmp.mp4"
        mv "$src.tmp.mp4" "$src"
    fi
    BENCH_PARTS=$media/flv-${seconds}s-$count
    mkdir -p "$BENCH_PARTS"
    for ((i = 0; i < count; i++)); do
        local f=$BENCH_PARTS/part$i.flv
        [ -s "$f" ] || "${ff[@]}" -ss $((i * seconds % (85 - seconds))) -t "$seconds" -i "$src" -c copy "$f"
    done
}

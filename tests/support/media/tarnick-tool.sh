#!/usr/bin/env bash
# Fixtures for tarnick-decode's command line: raw H.264 and HEVC elementary
# streams (no times of their own), an H.264 stream whose picture size changes
# half way, MJPEG with one damaged picture among good ones, and an FLV file
# cut short twice: inside its last picture, and half way.
. "$(dirname "$0")/common.sh"
T=tarnick-tool

# es NAME SIZE SECONDS ENCODER-OPTIONS...: an elementary stream of testsrc2 at 25 fps.
es() {
    local name=$1 size=$2 seconds=$3; shift 3
    make "$name" "${FF[@]}" -f lavfi -i "testsrc2=size=$size:rate=25" -t "$seconds" "$@" \
        -pix_fmt yuv420p "${BITEXACT[@]}" "$OUT/$name"
}
es "$T-raw.h264" 320x240 1 "${X264[@]}" -f h264
es "$T-raw.hevc" 320x240 1 -c:v libx265 -preset veryfast \
    -x265-params "log-level=error:bframes=2:keyint=25:frame-threads=1:pools=none" -f hevc

# 320x240 for 0.4 s, then 160x120 for 0.4 s, as one stream.
if [ ! -s "$OUT/$T-sizechange.h264" ]; then
    es "$T-part-320.h264" 320x240 0.4 "${X264[@]}" -f h264
    es "$T-part-160.h264" 160x120 0.4 "${X264[@]}" -f h264
    cat "$OUT/$T-part-320.h264" "$OUT/$T-part-160.h264" > "$OUT/$T-sizechange.tmp"
    mv "$OUT/$T-sizechange.tmp" "$OUT/$T-sizechange.h264"
fi

# Four pictures, one "JPEG" whose only table is cut short, four pictures.
if [ ! -s "$OUT/$T-damaged.mkv" ]; then
    "${FF[@]}" -f lavfi -i "testsrc2=size=64x64:rate=25" -frames:v 4 -c:v mjpeg \
        -pix_fmt yuvj420p "${BITEXACT[@]}" -f mjpeg "$OUT/$T-good.mjpeg"
    { cat "$OUT/$T-good.mjpeg"; printf '\xff\xd8\xff\xdb\x00\x04\x13\x37\xff\xd9'
      cat "$OUT/$T-good.mjpeg"; } > "$OUT/$T-damaged.mjpeg"
    "${FF[@]}" -i "$OUT/$T-damaged.mjpeg" -c copy "${BITEXACT[@]}" "$OUT/$T-damaged.mkv"
fi

# cut NAME BYTES: the first BYTES of $T-whole.flv (BYTES may be an expression of SIZE).
make "$T-whole.flv" "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -t 2.2 "${X264[@]}" \
    -pix_fmt yuv420p "${BITEXACT[@]}" -f flv "$OUT/$T-whole.flv"
cut() {
    local name=$1 size
    [ -s "$OUT/$name" ] && return 0
    size=$(stat -c %s "$OUT/$T-whole.flv")
    head -c $(( $2 )) "$OUT/$T-whole.flv" > "$OUT/$name.tmp"
    mv "$OUT/$name.tmp" "$OUT/$name"
}
cut "$T-cut-end.flv" 'size - 100'
cut "$T-cut-half.flv" 'size / 2'

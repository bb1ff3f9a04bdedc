#!/usr/bin/env bash
# Ten parts of about 10 s each for time seeks across parts, cut with stream
# copy from one small source: a keyframe every second, so every cut falls on
# a keyframe and every part has one each second. MP4 with its index up front:
# FFmpeg seeks to keyframes through the index.
. "$(dirname "$0")/common.sh"
S=seek
SRC="$OUT/$S-source.mp4"

# 100 s of 160x120 video at 25 fps with mono AAC, kept small on purpose.
make "$S-source.mp4" "${FF[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=22050" -t 100 \
    "${X264[@]}" -pix_fmt yuv420p -c:a aac -b:a 32k -ac 1 "${BITEXACT[@]}" "$SRC"

for i in 0 1 2 3 4 5 6 7 8 9; do
    make "$S-part$i.mp4" "${FF[@]}" -ss $((i * 10)) -t 10 -i "$SRC" -map 0:v -map 0:a -c copy \
        -movflags +faststart "${BITEXACT[@]}" "$OUT/$S-part$i.mp4"
done

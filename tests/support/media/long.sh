#!/usr/bin/env bash
# Parts for a long playlist: 80 s of small video with a keyframe every 0.2 s
# and stereo AAC, cut by the segment muxer at every keyframe into 400 FLV
# parts of 0.2 s that hold every packet of the source exactly once.
. "$(dirname "$0")/common.sh"
L=long
SRC="$OUT/$L-source.mp4"

make "$L-source.mp4" "${FF[@]}" -f lavfi -i "testsrc2=size=96x64:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 80 \
    -c:v libx264 -preset veryfast -threads 1 -x264-params "bframes=0:keyint=5:min-keyint=5:scenecut=0" \
    -pix_fmt yuv420p "${AAC[@]}" -ac 2 "${BITEXACT[@]}" "$SRC"

# The last part is written last: its presence says the cut is complete.
if [ ! -s "$OUT/$L-part399.flv" ]; then
    "${FF[@]}" -i "$SRC" -map 0:v -map 0:a -c copy -f segment -segment_time 0.2 \
        -reset_timestamps 1 "${BITEXACT[@]}" "$OUT/$L-part%d.flv"
fi

#!/usr/bin/env bash
# Part sets for the seams between parts, each as segmented video is found:
# cut by the segment muxer from one encode (FLV, MP4 and MPEG-TS, with and
# without timestamps reset to 0), from an open-GOP encode, cut at times that
# are not keyframes (MP4 edit lists hiding frames and audio), a part whose
# timestamps start at 10 h, separate encodes with other profiles and picture
# sizes, a 29.97 fps encode, and parts whose streams come in other orders.
# Small on purpose: 6 s of 160x120.
. "$(dirname "$0")/common.sh"
P=seams
SRC="$OUT/$P-source.mp4"
SINE=(-f lavfi -i "sine=frequency=440:sample_rate=44100")

# encode NAME SIZE RATE X264-PARAMS [extra options...]: 6 s of testsrc2 with a sine.
encode() {
    local name=$1 size=$2 rate=$3 params=$4; shift 4
    make "$name" "${FF[@]}" -f lavfi -i "testsrc2=size=$size:rate=$rate" "${SINE[@]}" -t 6 \
        -c:v libx264 -preset veryfast -threads 1 -x264-params "$params" -pix_fmt yuv420p \
        "${AAC[@]}" -ac 2 "${BITEXACT[@]}" "$@" "$OUT/$name"
}
encode "$P-source.mp4" 160x120 25 "bframes=2:keyint=25:min-keyint=25:scenecut=0"
encode "$P-opengop-source.mp4" 160x120 25 "bframes=2:keyint=25:min-keyint=25:scenecut=0:open-gop=1"
encode "$P-ntsc-source.mp4" 160x120 30000/1001 "bframes=2:keyint=30:min-keyint=30:scenecut=0"

# segments NAME SOURCE EXT [extra options...]: the source cut at its keyframes at 2 s and 4 s.
segments() {
    local name=$1 source=$2 ext=$3; shift 3
    make "$name-2.$ext" "${FF[@]}" -i "$source" -map 0:v -map 0:a -c copy -f segment \
        -segment_times 2,4 "${BITEXACT[@]}" "$@" "$OUT/$name-%d.$ext"
}
segments "$P-flvreset" "$SRC" flv -reset_timestamps 1
segments "$P-flvoffset" "$SRC" flv
segments "$P-mp4reset" "$SRC" mp4 -reset_timestamps 1
segments "$P-mp4offset" "$SRC" mp4
segments "$P-ts" "$SRC" ts
segments "$P-opengop" "$OUT/$P-opengop-source.mp4" mp4 -reset_timestamps 1
segments "$P-ntsc" "$OUT/$P-ntsc-source.mp4" mp4 -reset_timestamps 1

# remux NAME FROM INPUT-OPTIONS [output options...]: a part of another set,
# stream copied into another form.
remux() {
    local name=$1 from=$2 input=$3; shift 3
    # shellcheck disable=SC2086
    make "$name" "${FF[@]}" $input -i "$OUT/$from" -map 0:v -map 0:a -c copy "${BITEXACT[@]}" "$@" \
        "$OUT/$name"
}
# Edit lists that hide the first 0.1 s of a part: the keyframe and the
# frames and audio up to 0.1 s stay in the part, hidden.
remux "$P-editlist-1.mp4" "$P-mp4reset-1.mp4" "-ss 0.1"
remux "$P-editlist-2.mp4" "$P-mp4reset-2.mp4" "-ss 0.1"
# Timestamps that start at 10 h: MP4 (an empty edit that long) and FLV.
remux "$P-late-1.mp4" "$P-mp4reset-1.mp4" "" -output_ts_offset 36000
remux "$P-late-2.flv" "$P-flvreset-2.flv" "" -output_ts_offset 36002

# Separate encodes: other profiles and picture sizes, each with its own AAC
# priming; the same audio rate and channels.
encode "$P-encodes-0.mp4" 160x120 25 "bframes=2:keyint=25:scenecut=0" -profile:v high
encode "$P-encodes-1.mp4" 176x144 25 "bframes=0:keyint=25:scenecut=0" -profile:v baseline
encode "$P-encodes-2.flv" 160x120 25 "bframes=1:keyint=25:scenecut=0" -profile:v main

# Streams in other orders: audio, audio, video; and video, MP3, AAC.
make "$P-order-1.mp4" "${FF[@]}" -i "$OUT/$P-mp4reset-1.mp4" -map 0:a -map 0:a -map 0:v -c copy \
    "${BITEXACT[@]}" "$OUT/$P-order-1.mp4"
make "$P-order-2.mp4" "${FF[@]}" -i "$OUT/$P-mp4reset-2.mp4" -map 0:v -map 0:a -map 0:a -c:v copy \
    -c:a:0 libmp3lame -b:a:0 64k -c:a:1 copy "${BITEXACT[@]}" "$OUT/$P-order-2.mp4"

#!/usr/bin/env bash
# Parts cut where players find them hard to join, each set cut from one
# encode so that the joined pictures can be held against the source's:
# cut in the middle of a GOP by the segment muxer (MP4, FLV), an open-GOP
# encode segmented at its keyframes, stream copies at non-key times whose MP4
# edit lists hide the pictures and audio before the cut, fragmented MP4
# segments, and 8 kHz AAC (a 128 ms audio frame) segmented into FLV and
# MPEG-TS and cut by time. 160x120, 8 s.
. "$(dirname "$0")/common.sh"
C=cuts
SINE=(-f lavfi -i "sine=frequency=440:sample_rate=44100")
SINE8K=(-f lavfi -i "sine=frequency=440:sample_rate=8000")

# encode NAME X264-PARAMS AUDIO-INPUT... -- AUDIO-OPTIONS...: 8 s of testsrc2 at 25 fps.
encode() {
    local name=$1 params=$2; shift 2
    local input=() output=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do input+=("$1"); shift; done
    shift
    output=("$@")
    make "$name" "${FF[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25" "${input[@]}" -t 8 \
        -c:v libx264 -preset veryfast -threads 1 -x264-params "$params" -pix_fmt yuv420p \
        "${output[@]}" "${BITEXACT[@]}" "$OUT/$name"
}
# One keyframe in 8 s: every cut falls inside a GOP.
encode "$C-longgop.mp4" "keyint=250:min-keyint=250:scenecut=0" "${SINE[@]}" -- "${AAC[@]}" -ac 2
encode "$C-opengop.mp4" "keyint=50:min-keyint=50:scenecut=0:open-gop=1" "${SINE[@]}" -- "${AAC[@]}" -ac 2
encode "$C-short.mp4" "keyint=25:min-keyint=25:scenecut=0" "${SINE[@]}" -- "${AAC[@]}" -ac 2
encode "$C-8k.mp4" "keyint=25:min-keyint=25:scenecut=0" "${SINE8K[@]}" -- -c:a aac -b:a 24k -ac 1

# segments NAME SOURCE EXT [options...]: the source cut by the segment muxer at 3 s and 6 s.
segments() {
    local name=$1 source=$2 ext=$3; shift 3
    make "$name-2.$ext" "${FF[@]}" -i "$OUT/$source" -map 0:v -map 0:a -c copy -f segment \
        -segment_times 3,6 "${BITEXACT[@]}" "$@" "$OUT/$name-%d.$ext"
}
segments "$C-midgop" "$C-longgop.mp4" mp4 -break_non_keyframes 1 -reset_timestamps 1
segments "$C-midgop" "$C-longgop.mp4" flv -break_non_keyframes 1
segments "$C-opengop" "$C-opengop.mp4" mp4 -reset_timestamps 1
segments "$C-frag" "$C-short.mp4" mp4 -reset_timestamps 1 \
    -segment_format_options movflags=frag_keyframe+empty_moov
segments "$C-8k" "$C-8k.mp4" flv
segments "$C-8k" "$C-8k.mp4" ts

# copies NAME SOURCE EXT: stream copies of 0-2.5 s, 2.5-5.5 s and 5.5 s to the end.
copies() {
    local name=$1 source=$2 ext=$3
    make "$name-0.$ext" "${FF[@]}" -i "$OUT/$source" -map 0:v -map 0:a -c copy -t 2.5 \
        "${BITEXACT[@]}" "$OUT/$name-0.$ext"
    make "$name-1.$ext" "${FF[@]}" -ss 2.5 -i "$OUT/$source" -map 0:v -map 0:a -c copy -t 3 \
        "${BITEXACT[@]}" "$OUT/$name-1.$ext"
    make "$name-2.$ext" "${FF[@]}" -ss 5.5 -i "$OUT/$source" -map 0:v -map 0:a -c copy \
        "${BITEXACT[@]}" "$OUT/$name-2.$ext"
}
# Non-key times in a one-GOP encode: each later part holds the pictures
# from the keyframe on, hidden up to the cut by its edit list.
copies "$C-editlist" "$C-longgop.mp4" mp4
copies "$C-8ktime" "$C-8k.mp4" mp4

# Separate encodes of consecutive stretches, 8 kHz AAC in MPEG-TS: each part
# has its own AAC priming frame, which MPEG-TS shows, so that each part's
# audio begins a frame (128 ms) before its video.
for i in 0 1 2; do
    make "$C-8kenc-$i.ts" "${FF[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25" "${SINE8K[@]}" \
        -ss $((i * 3)) -t 3 -c:v libx264 -preset veryfast -threads 1 \
        -x264-params "keyint=25:min-keyint=25:scenecut=0" -pix_fmt yuv420p -c:a aac -b:a 24k -ac 1 \
        "${BITEXACT[@]}" "$OUT/$C-8kenc-$i.ts"
done

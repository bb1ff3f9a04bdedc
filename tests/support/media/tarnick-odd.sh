#!/usr/bin/env bash
# Fixtures for the decoder transform at odd picture sizes, where the NV12
# chroma plane rounds up to ceil(w / 2) x ceil(h / 2): short clips of every
# codec here that encodes odd sizes (H.264 and HEVC at 4:2:0 cannot), scaled
# from testsrc2 so that the last column and row carry colour.
. "$(dirname "$0")/common.sh"
T=tarnick-odd

# odd NAME SIZE ENCODER-OPTIONS...: 10 frames at 25 fps.
odd() {
    local name=$1 size=$2; shift 2
    make "$name" "${FF[@]}" -f lavfi -i "testsrc2=size=1920x1088:rate=25" -t 0.4 \
        -vf "scale=${size/x/:}" "$@" "${BITEXACT[@]}" "$OUT/$name"
}
odd "$T-853x479-mpeg4.mp4" 853x479 -c:v mpeg4 -q:v 4 -g 5 -bf 1 -pix_fmt yuv420p
odd "$T-853x479-vp8.webm" 853x479 -c:v libvpx -b:v 1M -g 5 -threads 1 -deadline realtime -cpu-used 8 -pix_fmt yuv420p
odd "$T-853x479-vp9.webm" 853x479 -c:v libvpx-vp9 -b:v 1M -g 5 -threads 1 -deadline realtime -cpu-used 8 -pix_fmt yuv420p
odd "$T-853x479-mpeg2.mkv" 853x479 -c:v mpeg2video -q:v 4 -g 5 -bf 2 -pix_fmt yuv420p
odd "$T-853x479-mjpeg.mkv" 853x479 -c:v mjpeg -q:v 4 -pix_fmt yuvj420p
odd "$T-1921x1081-mpeg4.mp4" 1921x1081 -c:v mpeg4 -q:v 4 -g 5 -bf 1 -pix_fmt yuv420p
odd "$T-1281x721-vp9.webm" 1281x721 -c:v libvpx-vp9 -b:v 1M -g 5 -threads 1 -deadline realtime -cpu-used 8 -pix_fmt yuv420p

#!/usr/bin/env bash
# Fixtures for decoding straight into NV12 payloads: H.264 and HEVC whose
# coded size is the picture size (1280x720), with B-frames and several
# reference frames so that pictures stay references after they are handed out.
. "$(dirname "$0")/common.sh"
T=tarnick-direct
SRC=(-f lavfi -i "testsrc2=size=1280x720:rate=25" -t 1.2)

make "$T-h264-refs.mkv" "${FF[@]}" "${SRC[@]}" -c:v libx264 -preset veryfast -threads 1 \
    -x264-params "bframes=3:b-pyramid=normal:ref=4:keyint=15:min-keyint=15:scenecut=0" \
    -pix_fmt yuv420p "${BITEXACT[@]}" "$OUT/$T-h264-refs.mkv"
make "$T-hevc.mp4" "${FF[@]}" "${SRC[@]}" -c:v libx265 -preset veryfast \
    -x265-params "log-level=error:bframes=3:ref=3:keyint=15:min-keyint=15:scenecut=0:open-gop=0:frame-threads=1:pools=none" \
    -tag:v hvc1 -pix_fmt yuv420p "${BITEXACT[@]}" "$OUT/$T-hevc.mp4"

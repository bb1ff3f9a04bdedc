#!/usr/bin/env bash
# Clips for the GStreamer decoder elements: one per codec, in the containers
# GStreamer demuxes them from, each compared with ffmpeg's own decoding.
. "$(dirname "$0")/common.sh"
G=gst
SRC=(-f lavfi -i "testsrc2=size=320x240:rate=25" -t 1)
make "$G-h264.mkv" "${FF[@]}" "${SRC[@]}" "${X264[@]}" -pix_fmt yuv420p "${BITEXACT[@]}" "$OUT/$G-h264.mkv"
make "$G-hevc.mkv" "${FF[@]}" "${SRC[@]}" -c:v libx265 -preset ultrafast -x265-params log-level=error:frame-threads=1:pools=none \
    -pix_fmt yuv420p "${BITEXACT[@]}" "$OUT/$G-hevc.mkv"
make "$G-vp8.webm" "${FF[@]}" "${SRC[@]}" -c:v libvpx -b:v 500k -threads 1 "${BITEXACT[@]}" "$OUT/$G-vp8.webm"
make "$G-vp9.webm" "${FF[@]}" "${SRC[@]}" -c:v libvpx-vp9 -b:v 500k -threads 1 -row-mt 0 "${BITEXACT[@]}" "$OUT/$G-vp9.webm"
make "$G-mpeg2.mkv" "${FF[@]}" "${SRC[@]}" -c:v mpeg2video -b:v 1M -g 12 "${BITEXACT[@]}" "$OUT/$G-mpeg2.mkv"
make "$G-mpeg1.mkv" "${FF[@]}" "${SRC[@]}" -c:v mpeg1video -b:v 1M -g 12 "${BITEXACT[@]}" "$OUT/$G-mpeg1.mkv"
make "$G-mpeg4.mkv" "${FF[@]}" "${SRC[@]}" -c:v mpeg4 -b:v 1M -g 12 "${BITEXACT[@]}" "$OUT/$G-mpeg4.mkv"

ASRC=(-f lavfi -i "sine=frequency=440:sample_rate=44100" -t 1 -ac 2)
make "$G-aac.mka" "${FF[@]}" "${ASRC[@]}" "${AAC[@]}" "${BITEXACT[@]}" "$OUT/$G-aac.mka"
make "$G-mp3.mka" "${FF[@]}" "${ASRC[@]}" -c:a libmp3lame -b:a 128k "${BITEXACT[@]}" "$OUT/$G-mp3.mka"
make "$G-flac.mka" "${FF[@]}" "${ASRC[@]}" -c:a flac -sample_fmt s16 "${BITEXACT[@]}" "$OUT/$G-flac.mka"
# GStreamer demuxes ALAC from MP4, not from Matroska.
make "$G-alac.m4a" "${FF[@]}" "${ASRC[@]}" -c:a alac -sample_fmt s16p "${BITEXACT[@]}" "$OUT/$G-alac.m4a"

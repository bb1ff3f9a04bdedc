#!/usr/bin/env bash
# Fixtures for the decoder transform: short H.264 clips at widths that take
# each packing path, one 4:2:2 clip for the scaler, interlaced and fixed-rate
# clips for the timing rules, MPEG-1 video, and AAC / FLAC / ALAC audio.
. "$(dirname "$0")/common.sh"
T=tarnick
SRC=(-f lavfi -i)

# video NAME SIZE RATE SECONDS X264-PARAMS [extra options...]: testsrc2 encoded
# with x264 into NAME (the project's x264 settings plus X264-PARAMS).
video() {
    local name=$1 size=$2 rate=$3 seconds=$4 params=$5; shift 5
    make "$name" "${FF[@]}" "${SRC[@]}" "testsrc2=size=$size:rate=$rate" -t "$seconds" \
        -c:v libx264 -preset veryfast -threads 1 \
        -x264-params "bframes=2:keyint=25:min-keyint=25:scenecut=0${params:+:$params}" \
        "${BITEXACT[@]}" "$@" "$OUT/$name"
}
video "$T-640x360.mp4" 640x360 25 1 "" -pix_fmt yuv420p            # luma line size = width
video "$T-1280x720.mp4" 1280x720 25 1 "" -pix_fmt yuv420p          # parallel plane copy
video "$T-1000x560.mp4" 1000x560 25 1 "" -pix_fmt yuv420p          # padded line sizes
video "$T-422.mp4" 320x240 25 1 "" -pix_fmt yuv422p                # through the scaler
# VUI timing with a fixed frame rate: 30000/1001 and exactly 1 frame per second.
video "$T-ntsc.mp4" 320x240 30000/1001 1 force-cfr=1 -pix_fmt yuv420p
video "$T-1fps.mp4" 64x64 1 4 force-cfr=1 -pix_fmt yuv420p
# Interlaced (MBAFF), top field first.
video "$T-tff.mp4" 320x240 25 1 "" -vf setfield=tff -pix_fmt yuv420p -flags:v +bitexact+ilme+ildct

make "$T-mpeg1.mpg" "${FF[@]}" "${SRC[@]}" "testsrc2=size=320x240:rate=25" -t 1 \
    -c:v mpeg1video -b:v 1M -g 12 "${BITEXACT[@]}" "$OUT/$T-mpeg1.mpg"

# Motion JPEG: a codec whose decoder knows no frame rate of its own.
make "$T-mjpeg.mkv" "${FF[@]}" "${SRC[@]}" "testsrc2=size=64x64:rate=25" -t 0.2 \
    -c:v mjpeg -pix_fmt yuvj420p "${BITEXACT[@]}" "$OUT/$T-mjpeg.mkv"

# audio NAME CHANNELS SECONDS CODEC-OPTIONS...: a sine at 44.1 kHz.
audio() {
    local name=$1 channels=$2 seconds=$3; shift 3
    make "$name" "${FF[@]}" "${SRC[@]}" "sine=frequency=440:sample_rate=44100" -t "$seconds" \
        -ac "$channels" "$@" "${BITEXACT[@]}" "$OUT/$name"
}
# Matroska keeps AAC priming samples in the decoded output (no edit list to trim).
audio "$T-aac.mka" 2 1 "${AAC[@]}"
audio "$T-aac6.mka" 6 0.5 "${AAC[@]}"
audio "$T-flac.flac" 2 1 -c:a flac -sample_fmt s16
audio "$T-alac.m4a" 2 1 -c:a alac -sample_fmt s16p

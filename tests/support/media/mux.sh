# Fixtures of the muxer side: raw H.264 streams whose parameter sets cover the
# reader's branches, and short H.264 + AAC parts in several containers.
source "$(dirname "$0")/common.sh"

# One frame of raw Annex-B H.264; $1 file, $2 size, then extra ffmpeg options.
sps() {
    local file=$1 size=$2; shift 2
    make "$file" "${FF[@]}" -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 1 \
        "${BITEXACT[@]}" -c:v libx264 -preset veryfast -threads 1 "$@" "$OUT/$file"
}
sps sps_high_1080.h264 1920x1080
sps sps_baseline.h264 176x144 -profile:v baseline
sps sps_main_crop.h264 200x90 -profile:v main
sps sps_gray.h264 200x90 -pix_fmt gray
sps sps_422.h264 200x90 -pix_fmt yuv422p
sps sps_444.h264 200x90 -pix_fmt yuv444p
sps sps_10bit.h264 176x144 -pix_fmt yuv420p10le
sps sps_interlaced.h264 1920x1080 -flags +ildct+ilme -x264-params interlaced=1
sps sps_vui_full.h264 176x144 -r 30000/1001 -color_primaries bt709 -color_trc bt709 -colorspace bt709 -x264-params chromaloc=1:overscan=show:force-cfr=1
sps sps_sar_table.h264 176x144 -vf setsar=4/3
sps sps_sar_extended.h264 176x144 -vf setsar=5/7
sps sps_ntsc.h264 176x144 -r 30000/1001

# Two-second parts: video 320x240 at 25 fps, audio a sine.
part() {
    local file=$1 audio=$2; shift 2
    make "$file" "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -f lavfi -i "$audio" \
        -t 2 "${BITEXACT[@]}" "$@" "$OUT/$file"
}
SINE="sine=frequency=440:sample_rate=44100"
part part_h264_aac.mp4 "$SINE" "${X264[@]}" "${AAC[@]}" -ac 2
part part_h264_aac.flv "$SINE" "${X264[@]}" "${AAC[@]}" -ac 2
part part_h264_aac_mono22k.mp4 "sine=frequency=440:sample_rate=22050" "${X264[@]}" "${AAC[@]}" -ac 1
part part_h264_aac.ts "$SINE" "${X264[@]}" "${AAC[@]}"
part part_h264_mp3.mp4 "$SINE" "${X264[@]}" -c:a libmp3lame -b:a 64k
part part_mpeg4_aac.mp4 "$SINE" -c:v mpeg4 -q:v 5 "${AAC[@]}"
part part_h264_flac.mkv "$SINE" "${X264[@]}" -c:a flac
make part_video_only.mp4 "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" -t 2 \
    "${BITEXACT[@]}" "${X264[@]}" "$OUT/part_video_only.mp4"

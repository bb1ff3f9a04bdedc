#!/usr/bin/env bash
# Parts for the join engine: all cut with in and out points from one small
# source, so that their codec configuration matches, plus a few parts that
# must not join (other picture size, one stream only, truncated, random bytes).
. "$(dirname "$0")/common.sh"
J=join
SRC="$OUT/$J-source.mp4"

# 6 s of 320x240 video at 25 fps (a keyframe every second) with stereo AAC.
make "$J-source.mp4" "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 6 \
    "${X264[@]}" -pix_fmt yuv420p "${AAC[@]}" -ac 2 "${BITEXACT[@]}" "$SRC"

# cut NAME START LENGTH [extra output options...]: stream copy of a slice.
cut() {
    local name=$1 start=$2 length=$3; shift 3
    make "$name" "${FF[@]}" -ss "$start" -t "$length" -i "$SRC" -map 0:v -map 0:a -c copy \
        "${BITEXACT[@]}" "$@" "$OUT/$name"
}
for i in 0 1 2; do
    cut "$J-part$i.flv" $((i * 2)) 2
    cut "$J-part$i.mp4" $((i * 2)) 2 -movflags +faststart
done

# The source cut by the segment muxer at its keyframes at 1 s and 3 s: parts of
# 1, 2 and 3 s that hold every packet of the source exactly once, in order.
for ext in flv mp4; do
    make "$J-cut2.$ext" "${FF[@]}" -i "$SRC" -map 0:v -map 0:a -c copy -f segment \
        -segment_times 1,3 -reset_timestamps 1 "${BITEXACT[@]}" "$OUT/$J-cut%d.$ext"
done

# Non-zero container start time and a 1/90000 video time base.
for i in 0 1; do
    cut "$J-start$i.mp4" $((i * 2)) 2 -output_ts_offset 1.4 -video_track_timescale 90000
done

# The same content at another picture size: another H.264 configuration.
make "$J-othersize.flv" "${FF[@]}" -f lavfi -i "testsrc2=size=160x120:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 2 \
    "${X264[@]}" -pix_fmt yuv420p "${AAC[@]}" -ac 2 "${BITEXACT[@]}" "$OUT/$J-othersize.flv"

make "$J-videoonly.flv" "${FF[@]}" -t 2 -i "$SRC" -map 0:v -c copy "${BITEXACT[@]}" "$OUT/$J-videoonly.flv"
make "$J-audioonly.flv" "${FF[@]}" -t 2 -i "$SRC" -map 0:a -c copy "${BITEXACT[@]}" "$OUT/$J-audioonly.flv"

# A third stream (subtitles) after video and audio.
SRT="$OUT/$J-subtitles.srt"
printf '1\n00:00:00,000 --> 00:00:01,000\nfirst\n\n2\n00:00:01,000 --> 00:00:01,900\nsecond\n' > "$SRT"
make "$J-subtitled.mkv" "${FF[@]}" -ss 2 -t 2 -i "$SRC" -i "$SRT" -map 0:v -map 0:a -map 1:s \
    -c copy -c:s srt "${BITEXACT[@]}" "$OUT/$J-subtitled.mkv"

# The first 40% of part 1: ends in the middle of a packet.
if [ ! -s "$OUT/$J-truncated.flv" ]; then
    size=$(stat -c %s "$OUT/$J-part1.flv")
    head -c $((size * 2 / 5)) "$OUT/$J-part1.flv" > "$OUT/$J-truncated.flv"
fi

# 64 KiB of seeded noise: no container at all.
make "$J-random.bin" "${FF[@]}" -f lavfi -i "anoisesrc=seed=7:amplitude=1" -t 1 -ar 32768 \
    -f s16le -ac 1 "$OUT/$J-random.bin"

# Parts whose data a join loses or refuses, each made from the same source:
# another video codec, another audio codec, an MP4 cut short (its index at
# the front names samples that are missing), and an FLV without metadata cut
# short (a part whose duration FFmpeg cannot know).
make "$J-hevc.mp4" "${FF[@]}" -t 2 -i "$SRC" -map 0:v -map 0:a -c:v libx265 -preset ultrafast \
    -x265-params log-level=error:frame-threads=1:pools=none -pix_fmt yuv420p -c:a copy \
    "${BITEXACT[@]}" -movflags +faststart "$OUT/$J-hevc.mp4"
make "$J-mp3audio.flv" "${FF[@]}" -t 2 -i "$SRC" -map 0:v -map 0:a -c:v copy -c:a libmp3lame \
    -b:a 96k -ar 44100 "${BITEXACT[@]}" "$OUT/$J-mp3audio.flv"
if [ ! -s "$OUT/$J-truncated.mp4" ]; then
    size=$(stat -c %s "$OUT/$J-part1.mp4")
    head -c $((size * 2 / 5)) "$OUT/$J-part1.mp4" > "$OUT/$J-truncated.mp4"
fi
make "$J-nometa.flv" "${FF[@]}" -i "$OUT/$J-part0.flv" -c copy -flvflags no_metadata \
    "${BITEXACT[@]}" "$OUT/$J-nometa.flv"
if [ ! -s "$OUT/$J-nometa-cut.flv" ]; then
    size=$(stat -c %s "$OUT/$J-nometa.flv")
    head -c $((size * 3 / 5)) "$OUT/$J-nometa.flv" > "$OUT/$J-nometa-cut.flv"
fi
# A page of text where a part should be (what a server's error page is).
if [ ! -s "$OUT/$J-text.txt" ]; then
    printf '<html><head><title>Not here</title></head>\n<body>The file you asked for has moved.</body></html>\n' \
        > "$OUT/$J-text.txt"
fi

# Audio that starts 1 s after the video: the part's first quarter second
# holds no audio packet, and FLV announces a stream only with its first one.
make "$J-lateaudio.flv" "${FF[@]}" -t 2 -i "$SRC" -itsoffset 1 -ss 1 -t 1 -i "$SRC" \
    -map 0:v -map 1:a -c copy "${BITEXACT[@]}" "$OUT/$J-lateaudio.flv"

# The whole source as one FLV and one MPEG-TS part of 6 s.
for ext in flv ts; do
    make "$J-whole.$ext" "${FF[@]}" -i "$SRC" -map 0:v -map 0:a -c copy "${BITEXACT[@]}" "$OUT/$J-whole.$ext"
done

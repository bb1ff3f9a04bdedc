#!/usr/bin/env bash
# HLS playlists made by ffmpeg's own HLS muxer from one small source, one
# folder per form: MPEG-TS segments, fragmented MP4 with an initialisation
# section, one file cut by byte ranges, AES-128 with an IV in the tag and
# with the IV taken from the media sequence number, a master playlist over
# two encodes. FFmpeg cannot encrypt fragmented MP4: that form is encrypted
# here by the openssl command (initialisation section included). Beside
# every encrypted file lies its plaintext, decrypted by the openssl command,
# so that the tests compare against a decryption that is not ours.
. "$(dirname "$0")/common.sh"
H=$OUT/hls
mkdir -p "$H"
SRC="$H/source.mp4"

# 6 s of 320x240 video at 25 fps (a keyframe every second) with stereo AAC.
make hls/source.mp4 "${FF[@]}" -f lavfi -i "testsrc2=size=320x240:rate=25" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 6 \
    "${X264[@]}" -pix_fmt yuv420p "${AAC[@]}" -ac 2 "${BITEXACT[@]}" "$SRC"

KEY_HEX=2b7e151628aed2a6abf7158809cf4f3c
IV_HEX=000102030405060708090a0b0c0d0e0f
INIT_IV_HEX=0f0e0d0c0b0a09080706050403020100
write_key() { printf '%s' "$KEY_HEX" | sed 's/../\\x&/g' | xargs -0 printf '%b' > "$1"; }
HLS=(-c copy -f hls -hls_time 2 -hls_playlist_type vod "${BITEXACT[@]}")

# hls_form DIR [muxer options...]: SRC segmented into DIR/index.m3u8.
hls_form() {
    local dir=$1; shift
    [ -s "$H/$dir/index.m3u8" ] && return 0
    mkdir -p "$H/$dir"
    "${FF[@]}" -i "$SRC" "${HLS[@]}" "$@" "$H/$dir/index.m3u8"
}
hls_form ts -hls_segment_filename "$H/ts/seg%d.ts"
hls_form fmp4 -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 \
    -hls_segment_filename "$H/fmp4/seg%d.m4s"
hls_form single -hls_flags single_file -hls_segment_filename "$H/single/all.ts"
# The same ranges, all but the first without an offset: each follows the one before.
if [ ! -s "$H/single/implicit.m3u8" ]; then
    awk '/^#EXT-X-BYTERANGE:/ { if (seen) sub(/@[0-9]+$/, ""); seen = 1 } { print }' \
        "$H/single/index.m3u8" > "$H/single/implicit.m3u8"
fi

# decrypt_beside DIR IV_FOR_FILE...: FILE.plain for each encrypted FILE.
decrypt() { openssl enc -d -aes-128-cbc -K "$KEY_HEX" -iv "$2" -in "$1" -out "$1.plain"; }
iv_of() { printf '%032x' "$1"; }

# AES-128 with the IV in the tag.
if [ ! -s "$H/aes/index.m3u8" ]; then
    mkdir -p "$H/aes"
    write_key "$H/aes/k.key"
    printf 'k.key\n%s\n%s\n' "$H/aes/k.key" "$IV_HEX" > "$H/aes/key.info"
    hls_form aes -hls_key_info_file "$H/aes/key.info" -hls_segment_filename "$H/aes/seg%d.ts"
    for f in "$H"/aes/seg*.ts; do decrypt "$f" "$IV_HEX"; done
fi
# AES-128 with the IV from the media sequence number, which starts at 7. The
# muxer states that IV in the tag all the same; the playlist drops it, so
# that the reader must take the number.
if [ ! -s "$H/aes-seq/index.m3u8" ]; then
    mkdir -p "$H/aes-seq"
    write_key "$H/aes-seq/k.key"
    printf 'k.key\n%s\n' "$H/aes-seq/k.key" > "$H/aes-seq/key.info"
    "${FF[@]}" -i "$SRC" "${HLS[@]}" -hls_key_info_file "$H/aes-seq/key.info" -start_number 7 \
        -hls_segment_filename "$H/aes-seq/seg%d.ts" "$H/aes-seq/muxer.m3u8"
    for n in 7 8 9; do decrypt "$H/aes-seq/seg$n.ts" "$(iv_of $n)"; done
    sed -e 's/,IV=0x[0-9a-fA-F]*//' "$H/aes-seq/muxer.m3u8" > "$H/aes-seq/index.m3u8"
fi
# Fragmented MP4 encrypted by openssl: the section with an IV of its own,
# the segments with their media sequence numbers (from 3) as IVs.
if [ ! -s "$H/aes-fmp4/index.m3u8" ]; then
    D=$H/aes-fmp4
    mkdir -p "$D"
    write_key "$D/k.key"
    openssl enc -aes-128-cbc -K "$KEY_HEX" -iv "$INIT_IV_HEX" -in "$H/fmp4/init.mp4" -out "$D/init.enc"
    cp "$H/fmp4/init.mp4" "$D/init.enc.plain"
    {
        printf '#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:3\n'
        printf '#EXT-X-PLAYLIST-TYPE:VOD\n'
        printf '#EXT-X-KEY:METHOD=AES-128,URI="k.key",IV=0x%s\n' "$INIT_IV_HEX"
        printf '#EXT-X-MAP:URI="init.enc"\n'
        printf '#EXT-X-KEY:METHOD=AES-128,URI="k.key"\n'
        for i in 0 1 2; do
            openssl enc -aes-128-cbc -K "$KEY_HEX" -iv "$(iv_of $((i + 3)))" \
                -in "$H/fmp4/seg$i.m4s" -out "$D/seg$i.enc"
            cp "$H/fmp4/seg$i.m4s" "$D/seg$i.enc.plain"
            grep "^#EXTINF" "$H/fmp4/index.m3u8" | sed -n "$((i + 1))p"
            printf 'seg%d.enc\n' "$i"
        done
        printf '#EXT-X-ENDLIST\n'
    } > "$D/index.tmp"
    mv "$D/index.tmp" "$D/index.m3u8"
fi

# A master playlist over two encodes of the source: 320x240 and 160x120.
if [ ! -s "$H/master/master.m3u8" ]; then
    mkdir -p "$H/master"
    "${FF[@]}" -i "$SRC" -i "$SRC" -map 0:v -map 0:a -map 1:v -map 1:a "${X264[@]}" -pix_fmt yuv420p \
        -s:v:1 160x120 -b:v:0 600k -b:v:1 200k "${AAC[@]}" -ac 2 -f hls -hls_time 2 \
        -hls_playlist_type vod "${BITEXACT[@]}" -master_pl_name master.m3u8 \
        -var_stream_map "v:0,a:0 v:1,a:1" -hls_segment_filename "$H/master/v%v_%d.ts" "$H/master/v%v.m3u8"
fi

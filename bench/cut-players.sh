#!/usr/bin/env bash
# The cut kinds (tests/support/media/cuts.sh) joined by one build's
# zelvora-cat and played by ffmpeg, GStreamer, mpv and VLC: per set, the
# decoder errors and timestamp complaints each player prints, the pictures
# ffmpeg decodes against the source encode's (missing, repeated, out of
# order), the longest audio step and video seam, and the file's duration
# against its content. Where the build's library finishes saved streams
# (zelvora_finish_file), VLC also plays the stream saved with the room and
# finished. Run it on two builds to compare them.
#   bench/cut-players.sh BUILD_DIR [MEDIA_DIR]   (MEDIA_DIR: fixtures, default BUILD_DIR/media)
# VLC refuses to run as root: it runs as "nobody" then. It plays at four
# times the speed; "picture is too late" says the machine was busy, not
# what the file holds, and is left out.
set -uo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
MEDIA=$(cd "${2:-$BUILD/media}" && pwd)
CAT=$BUILD/bin/zelvora-cat
WORK=$(mktemp -d)
chmod 755 "$WORK"
trap 'rm -rf "$WORK"' EXIT

vlc_run() {
    if [ "$(id -u)" -eq 0 ]; then
        timeout 120 runuser -u nobody -- env HOME="$WORK" cvlc "$@"
    else
        timeout 120 cvlc "$@"
    fi
}

# md5s FILE: the pictures ffmpeg decodes, one checksum a line.
md5s() {
    ffmpeg -hide_banner -nostdin -v error -i "$1" -map 0:v -f framemd5 - 2>/dev/null |
        awk -F, '!/^#/ {gsub(/ /, "", $NF); print $NF}'
}

# compare WANT GOT: missing, repeated and out-of-order pictures of GOT.
compare() {
    python3 - "$1" "$2" <<'EOF'
import sys
from collections import Counter
want = open(sys.argv[1]).read().split()
got = open(sys.argv[2]).read().split()
w, g = Counter(want), Counter(got)
missing = sum((w - g).values())
extra = sum((g - w).values())
order = "in order" if got == want else "order differs" if sorted(got) == sorted(want) else "differ"
print(f"pictures {len(got)}/{len(want)} missing {missing} extra {extra} {order}")
EOF
}

# Ms of the longest step between audio frames, and the file's duration
# against where its last shown packet ends.
audio_step() {
    ffprobe -v error -select_streams a -show_entries packet=pts_time -of csv=p=0 "$1" |
        awk 'NR>1 && $1-p > m {m=$1-p} {p=$1} END {printf "%.0f", m*1000}'
}
duration() {
    ffprobe -v error -show_entries format=duration -of csv=p=0 "$1"
}

# save_finished URL FILE: the stream saved with the room and finished, as a
# host of the C API does; fails where the library has no finishing.
save_finished() {
    python3 - "$BUILD/lib/libzelvora.so" "$1" "$2" <<'EOF'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
if not hasattr(lib, "zelvora_finish_file"):
    sys.exit(2)
class Options(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_size_t), ("part_location", ctypes.c_void_p),
                ("user", ctypes.c_void_p), ("network_timeout_s", ctypes.c_uint32),
                ("user_agent", ctypes.c_char_p), ("max_height", ctypes.c_uint32),
                ("finish_room", ctypes.c_int)]
lib.zelvora_new.restype = ctypes.c_void_p
lib.zelvora_open.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(Options)]
lib.zelvora_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
lib.zelvora_read.restype = ctypes.c_int64
lib.zelvora_close.argtypes = [ctypes.c_void_p]
options = Options(ctypes.sizeof(Options), None, None, 0, None, 1)
s = lib.zelvora_new()
if lib.zelvora_open(s, sys.argv[2].encode(), ctypes.byref(options)) != 0:
    sys.exit(1)
buffer = ctypes.create_string_buffer(1 << 18)
with open(sys.argv[3], "wb") as out:
    while (n := lib.zelvora_read(s, buffer, len(buffer))) > 0:
        out.write(buffer.raw[:n])
lib.zelvora_close(s)
sys.exit(0 if lib.zelvora_finish_file(sys.argv[3].encode()) == 0 else 1)
EOF
}

sets=(
    "mid-GOP segmenter cut, MP4|cuts-longgop.mp4|cuts-midgop-0.mp4 cuts-midgop-1.mp4 cuts-midgop-2.mp4"
    "mid-GOP segmenter cut, FLV|cuts-longgop.mp4|cuts-midgop-0.flv cuts-midgop-1.flv cuts-midgop-2.flv"
    "open GOP segmented|cuts-opengop.mp4|cuts-opengop-0.mp4 cuts-opengop-1.mp4 cuts-opengop-2.mp4"
    "stream copies with edit lists|cuts-longgop.mp4|cuts-editlist-0.mp4 cuts-editlist-1.mp4 cuts-editlist-2.mp4"
    "fragmented MP4|cuts-short.mp4|cuts-frag-0.mp4 cuts-frag-1.mp4 cuts-frag-2.mp4"
    "8 kHz AAC segmented, FLV|cuts-8k.mp4|cuts-8k-0.flv cuts-8k-1.flv cuts-8k-2.flv"
    "8 kHz AAC segmented, MPEG-TS|cuts-8k.mp4|cuts-8k-0.ts cuts-8k-1.ts cuts-8k-2.ts"
    "8 kHz AAC separate encodes, MPEG-TS||cuts-8kenc-0.ts cuts-8kenc-1.ts cuts-8kenc-2.ts"
    "8 kHz AAC cut by time, edit lists|cuts-8k.mp4|cuts-8ktime-0.mp4 cuts-8ktime-1.mp4 cuts-8ktime-2.mp4"
)

for entry in "${sets[@]}"; do
    IFS='|' read -r name source parts <<<"$entry"
    echo "== $name"
    list=$WORK/list.plist joined=$WORK/joined.mkv report=$WORK/report.json
    echo LOCAL > "$list"
    : > "$WORK/want"
    for p in $parts; do
        echo "$MEDIA/$p" >> "$list"
        [ -z "$source" ] && md5s "$MEDIA/$p" >> "$WORK/want"
    done
    [ -n "$source" ] && md5s "$MEDIA/$source" > "$WORK/want"
    rm -f "$joined" "$report"
    "$CAT" --report "$report" -o "$joined" "plist://$list" 2> "$WORK/cat.err"
    echo "zelvora-cat: exit $? stderr lines $(grep -c . "$WORK/cat.err")"
    chmod 644 "$joined"

    ffmpeg -hide_banner -nostdin -v warning -i "$joined" -f null - 2> "$WORK/ff.err"
    md5s "$joined" > "$WORK/got"
    echo "ffmpeg: warnings/errors $(grep -c . "$WORK/ff.err"); $(compare "$WORK/want" "$WORK/got")"
    sed -n '1,3s/^/    /p' "$WORK/ff.err"
    seams=$(grep -o '"videoHoleMs":[-0-9.]*' "$report" 2>/dev/null | cut -d: -f2 | tail -n +2 | tr '\n' ' ')
    echo "longest audio step ms $(audio_step "$joined"); video seams ms: ${seams:-?}; duration $(duration "$joined") s"

    GST_DEBUG=2 gst-launch-1.0 -q filesrc location="$joined" ! matroskademux ! h264parse ! \
        avdec_h264 ! checksumsink > "$WORK/gst.out" 2> "$WORK/gst.err"
    awk '{print $NF}' "$WORK/gst.out" > "$WORK/gstgot"
    echo "GStreamer: warnings/errors $(grep -E 'WARN|ERROR' "$WORK/gst.err" | grep -vc 'pad not activated yet'); pictures $(grep -c . "$WORK/gstgot")"
    grep -E 'WARN|ERROR' "$WORK/gst.err" | grep -v 'pad not activated yet' | sed -n '1,3s/^/    /p'

    mpv --no-config --untimed --vo=null --ao=null --msg-level=all=warn "$joined" > "$WORK/mpv.err" 2>&1
    echo "mpv: warnings/errors $(grep -c . "$WORK/mpv.err")"
    sed -n '1,3s/^/    /p' "$WORK/mpv.err"

    # VLC at four times the speed, warnings included; its interface and
    # settings-folder lines say nothing of the file.
    vlc() {
        vlc_run -I dummy --vout=dummy --aout=dummy --play-and-exit --rate=4 -v "$1" 2>&1 |
            grep -E ' (warning|error):' |
            grep -vE 'interface|libvlc|main playlist|picture is too late' > "$WORK/vlc.err"
        echo "VLC$2: warnings/errors $(grep -c . "$WORK/vlc.err")"
        sed -n '1,4s/^/    /p' "$WORK/vlc.err"
    }
    vlc "$joined" ""
    if save_finished "plist://$list" "$WORK/finished.mkv"; then
        chmod 644 "$WORK/finished.mkv"
        echo "finished: duration $(duration "$WORK/finished.mkv") s, $(mkvinfo --all "$WORK/finished.mkv" | grep -c 'Cue point') cue points"
        vlc "$WORK/finished.mkv" " (saved and finished)"
    fi
done

#!/usr/bin/env bash
# Seams of joined part sets: zelvora-cat against mkvmerge (append) and
# ffmpeg's concat demuxer (stream copy), on the seam sets the build makes
# into BUILD/media (tests/support/media/seams.sh). Prints per set and tool
# the worst video and audio seam in ms (the boundary hole of largest
# magnitude, negative for an overlap; target: within one frame, 40 ms at
# 25 fps) and how many of the parts' packets the output lacks; "refused"
# where a tool will not join the set.
#
# Every figure, ours included, is measured by ffprobe on the output
# (bench/seam_holes.py), not taken from zelvora-cat's --report. Part
# boundaries are found by payload: counting each part's packets would move
# a boundary by every packet a tool leaves out (edit-list-hidden frames,
# AAC priming, packets a peer drops). What stays approximate: a peer that
# rewrites payloads shows them as lacking and is measured on the rest, and
# Matroska block times are whole milliseconds (figures within 1 ms).
# Usage: bench/seams.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
CAT=$BUILD/bin/zelvora-cat
MEDIA=$BUILD/media
HOLES=$(cd "$(dirname "$0")" && pwd)/seam_holes.py
[ -x "$CAT" ] || { echo "missing $CAT (build the zelvora-cat target)" >&2; exit 1; }
[ -s "$MEDIA/seams-order-2.mp4" ] || { echo "missing the seam sets in $MEDIA (build the media)" >&2; exit 1; }
for tool in ffmpeg ffprobe mkvmerge python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# NAME: PARTS (files in BUILD/media), as tests/integration/SeamSetsTest.cpp joins them.
SETS=(
    "flvreset: seams-flvreset-0.flv seams-flvreset-1.flv seams-flvreset-2.flv"
    "flvoffset: seams-flvoffset-0.flv seams-flvoffset-1.flv seams-flvoffset-2.flv"
    "mp4reset: seams-mp4reset-0.mp4 seams-mp4reset-1.mp4 seams-mp4reset-2.mp4"
    "mp4offset: seams-mp4offset-0.mp4 seams-mp4offset-1.mp4 seams-mp4offset-2.mp4"
    "ts: seams-ts-0.ts seams-ts-1.ts seams-ts-2.ts"
    "opengop: seams-opengop-0.mp4 seams-opengop-1.mp4 seams-opengop-2.mp4"
    "ntsc: seams-ntsc-0.mp4 seams-ntsc-1.mp4 seams-ntsc-2.mp4"
    "editlist: seams-mp4reset-0.mp4 seams-editlist-1.mp4 seams-editlist-2.mp4"
    "late: seams-mp4reset-0.mp4 seams-late-1.mp4 seams-late-2.flv"
    "encodes: seams-encodes-0.mp4 seams-encodes-1.mp4 seams-encodes-2.flv"
    "mixed: seams-flvreset-0.flv seams-mp4reset-1.mp4 seams-ts-2.ts"
    "order: seams-mp4reset-0.mp4 seams-order-1.mp4 seams-order-2.mp4"
)

# join TOOL OUT PART...: the tool's joined file at OUT; fails when the tool refuses.
join() {
    local tool=$1 out=$2; shift 2
    case $tool in
    zelvora-cat) "$CAT" -o "$out" "$@" ;;
    mkvmerge)
        local args=(-q -o "$out" "$1") p
        for p in "${@:2}"; do args+=(+ "$p"); done
        # 1 is warnings with a complete output; 2 is an error.
        mkvmerge "${args[@]}" || [ $? -eq 1 ]
        ;;
    ffmpeg-concat)
        printf "file '%s'\n" "$@" >"$WORK/concat.txt"
        ffmpeg -hide_banner -loglevel error -nostdin -y -f concat -safe 0 -i "$WORK/concat.txt" \
            -c copy "$out"
        ;;
    esac
}

TOOLS=(zelvora-cat mkvmerge ffmpeg-concat)
printf '%-10s' set
printf ' | %-23s' "${TOOLS[@]}"
printf '\n%-10s' ""
for tool in "${TOOLS[@]}"; do printf ' | %7s %7s %7s' video audio lacks; done
echo
for entry in "${SETS[@]}"; do
    name=${entry%%:*}
    read -ra files <<<"${entry#*:}"
    parts=("${files[@]/#/$MEDIA/}")
    printf '%-10s' "$name"
    for tool in "${TOOLS[@]}"; do
        out=$WORK/$tool.mkv
        rm -f "$out"
        if join "$tool" "$out" "${parts[@]}" >"$WORK/log" 2>&1 && [ -s "$out" ]; then
            measured=$(python3 "$HOLES" "$out" "${parts[@]}") || measured="? ? ?"
            read -r video audio lacks <<<"$measured"
            printf ' | %7s %7s %7s' "$video" "$audio" "$lacks"
        else
            printf ' | %-23s' refused
        fi
    done
    echo
done
echo "video, audio: worst seam in ms (- where not measurable); lacks: packets of the parts not in the output"

#!/usr/bin/env bash
# The random-cut matrix: the middle part of a three-part playlist cut at
# random offsets (FLV, MP4, MPEG-TS), joined by zelvora-cat from a local
# playlist and over HTTP (a loopback nginx serving the cut file, the
# playlist stating the whole size). Every cut is held against what plain
# libavformat reads of it (ffprobe): a cut that loses packets (one cut
# short, or fewer than the whole part holds) must not exit 0. Also every
# whole part, which must exit 0. Prints per container and transport the
# runs, the exits and the silent losses, and the total.
#   bench/cut-matrix.sh BUILD_DIR [CUTS_PER_CONTAINER] [SEED]   (MEDIA=DIR: other fixtures)
set -euo pipefail
BUILD=${1:?build directory}
CUTS=${2:-40}
SEED=${3:-2024}
HERE=$(cd "$(dirname "$0")" && pwd)
CAT=$BUILD/bin/zelvora-cat
MEDIA=${MEDIA:-$BUILD/media}  # the fixtures ctest makes
WORK=$(mktemp -d)
# shellcheck source=../tools/loopback-nginx.sh
. "$HERE/../tools/loopback-nginx.sh"
trap 'loopback_nginx_stop; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/www"
loopback_nginx_start "$WORK/www" "$WORK/nginx"
export no_proxy=127.0.0.1,localhost

# Packets of the first video and audio stream, and those marked damaged.
packets() {
    ffprobe -v error -advanced_editlist 0 -show_entries packet=stream_index,flags -of csv=p=0 "$1" 2>/dev/null |
        awk -F, '$1<2 {n++; if ($2 ~ /C/) d++} END {print n+0, d+0}'
}

total_runs=0 total_silent=0 total_refused=0
for set in "join-part flv" "join-part mp4" "seams-ts- ts"; do
    read -r stem ext <<<"$set"
    p0=$MEDIA/${stem}0.$ext p1=$MEDIA/${stem}1.$ext p2=$MEDIA/${stem}2.$ext
    size=$(stat -c %s "$p1")
    read -r whole _ <<<"$(packets "$p1")"
    for transport in local http; do
        runs=0 failed=0 silent=0 refused=0 exception=0
        offsets=$(python3 -c "import random; r=random.Random('$SEED-$ext-$transport'); print(' '.join(str(r.randrange(1, $size)) for _ in range($CUTS)))")
        for cut in $offsets $size; do
            head -c "$cut" "$p1" > "$WORK/www/cut.$ext"
            cp "$p0" "$WORK/www/p0.$ext"; cp "$p2" "$WORK/www/p2.$ext"
            if [ "$transport" = local ]; then
                printf 'LOCAL\n%s\n%s\n%s\n' "$WORK/www/p0.$ext" "$WORK/www/cut.$ext" "$WORK/www/p2.$ext" > "$WORK/list.plist"
            else
                u=http://127.0.0.1:$NGINX_PORT
                printf '6000\n\n\n1\n\n\nNULL\n\n\n\n\n\n%s|2000\n%s\n%s|2000\n%s\n%s|2000\n%s\n' \
                    "$(stat -c %s "$p0")" "$u/p0.$ext" "$size" "$u/cut.$ext" "$(stat -c %s "$p2")" "$u/p2.$ext" \
                    > "$WORK/list.plist"
            fi
            status=0
            "$CAT" -o /dev/null "plist://$WORK/list.plist" 2>/dev/null || status=$?
            read -r n damaged <<<"$(packets "$WORK/www/cut.$ext")"
            intact=$((n - damaged))
            runs=$((runs + 1))
            [ "$status" -ne 0 ] && failed=$((failed + 1))
            if [ "$cut" -eq "$size" ]; then
                [ "$status" -ne 0 ] && refused=$((refused + 1))
            elif [ "$status" -eq 0 ] && [ "$intact" -lt "$whole" ]; then
                # The one cut without evidence: whole transport packets, no size stated.
                if [ "$ext" = ts ] && [ $((cut % 188)) -eq 0 ] && [ "$transport" = local ]; then
                    exception=$((exception + 1))
                else
                    silent=$((silent + 1))
                fi
            fi
        done
        printf '%-4s %-5s runs %3d  exit 1: %3d  silent losses: %d  whole part refused: %d  (TS cut at a packet boundary, no size: %d)\n' \
            "$ext" "$transport" "$runs" "$failed" "$silent" "$refused" "$exception"
        total_runs=$((total_runs + runs)) total_silent=$((total_silent + silent)) total_refused=$((total_refused + refused))
    done
done
echo "total: $total_runs runs, $total_silent silent losses, $total_refused whole parts refused"

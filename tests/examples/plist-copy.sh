#!/usr/bin/env bash
# The example program examples/plist-copy.c against zelvora-cat: the same
# bytes for a local playlist of three parts; for a playlist that is not there,
# a failure that says so and names it.
# usage: plist-copy.sh PLIST_COPY ZELVORA_CAT MEDIA_DIR
set -euo pipefail
COPY=$1 CAT=$2 MEDIA=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "plist-copy: $*" >&2; exit 1; }

printf 'LOCAL\n%s\n%s\n%s\n' "$MEDIA/join-part0.mp4" "$MEDIA/join-part1.mp4" "$MEDIA/join-part2.mp4" \
    > "$WORK/three.plist"
"$CAT" -o "$WORK/cat.mkv" "plist://$WORK/three.plist" || fail "zelvora-cat failed"
"$COPY" "plist://$WORK/three.plist" "$WORK/copy.mkv" || fail "the example failed"
cmp "$WORK/copy.mkv" "$WORK/cat.mkv" || fail "the example's stream differs from zelvora-cat's"

if "$COPY" "plist://$WORK/none.plist" "$WORK/none.mkv" 2> "$WORK/none.log"; then
    fail "a missing playlist was copied"
fi
grep -q "does not exist.*$WORK/none.plist" "$WORK/none.log" || fail "the error: $(cat "$WORK/none.log")"
echo "plist-copy: the same bytes as zelvora-cat"

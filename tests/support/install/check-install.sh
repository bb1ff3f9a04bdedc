#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it as a user, a
# host author and a player would: the file list, a program built with
# pkg-config and one with find_package(Zelvora), both run on a local playlist;
# the installed programs (which must find the installed libraries); C99
# programs against the installed C API header (the example among them, built
# with pkg-config); the installed Python package with its tests; and GStreamer
# finding the installed plugin and playing a plist:// URL with it.
# usage: check-install.sh BUILD_DIR CONSUMER_SOURCE_DIR MEDIA_DIR
set -euo pipefail
BUILD=$1 SRC=$2 MEDIA=$3
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PREFIX="$WORK/prefix"
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$BUILD" --prefix "$PREFIX" > "$WORK/install.log"
# Nothing from the build tree may answer for the installed tree: the
# installed programs and plugin look only below the prefix (and in the
# configured install's library folder), the consumers link the prefix's.
unset ZELVORA_LIBRARY TARNICK_LIBRARY

LIBDIR=$(cd "$PREFIX" && find . -name 'libzelvora.so.1' -printf '%h\n' | head -1)
[ -n "$LIBDIR" ] || fail "no libzelvora.so.1 installed"
LIBDIR=${LIBDIR#./}
for f in "$LIBDIR/libzelvora.so" "$LIBDIR/libtarnick.so" "$LIBDIR/libtarnick.so.1" \
         "$LIBDIR/libzelvora-platform.a" "$LIBDIR/pkgconfig/zelvora.pc" "$LIBDIR/pkgconfig/zelvora-com.pc" \
         "$LIBDIR/pkgconfig/tarnick.pc" \
         "$LIBDIR/cmake/Zelvora/ZelvoraConfig.cmake" "$LIBDIR/cmake/Zelvora/ZelvoraConfigVersion.cmake" \
         include/zelvora/Zelvora.h include/zelvora/PartLoss.h include/zelvora/playlist.h \
         include/zelvora/stream.h include/tarnick/Tarnick.h include/zelvora/platform/com/ComBase.h \
         bin/zelvora-cat bin/tarnick-decode share/man/man1/zelvora-cat.1 \
         share/man/man1/tarnick-decode.1 share/man/man5/zelvora-playlist.5; do
    [ -e "$PREFIX/$f" ] || fail "not installed: $f"
done
for lib in zelvora tarnick; do
    soname=$(objdump -p "$PREFIX/$LIBDIR/lib$lib.so" | awk '/SONAME/ {print $2}')
    [ "$soname" = "lib$lib.so.1" ] || fail "lib$lib.so has the soname '$soname'"
done
# libzelvora exports the C API, the playlist check and the COM surface's
# two entry points, and nothing else.
exports=$(nm -D --defined-only "$PREFIX/$LIBDIR/libzelvora.so" | awk '$2 ~ /^[TDBW]$/ {print $3}' | sort | tr '\n' ' ')
expected="DllCanUnloadNow DllGetActivationFactory zelvora_cancel zelvora_close zelvora_copy_failure \
zelvora_duration zelvora_finish_file zelvora_length zelvora_loss zelvora_new zelvora_open \
zelvora_playlist_check zelvora_read zelvora_seam_report zelvora_seek zelvora_seek_time zelvora_stats \
zelvora_strerror zelvora_version "
[ "$exports" = "$expected" ] || fail "libzelvora exports: $exports"
# The platform headers installed are those the public headers reach, all of
# them: nothing a host includes is missing, nothing is there that needs more
# than the .pc files link.
for h in $(cd "$PREFIX/include" && grep -rhoE '#include "(platform|zelvora|tarnick)/[^"]+"' . | sort -u |
           sed -E 's/#include "(.*)"/\1/'); do
    [ -e "$PREFIX/include/$h" ] || [ -e "$PREFIX/include/zelvora/$h" ] || fail "not installed: $h (included)"
done

# A local playlist of three parts, and what the installed zelvora-cat makes of it.
printf 'LOCAL\n%s\n%s\n%s\n' "$MEDIA/join-part0.flv" "$MEDIA/join-part1.flv" "$MEDIA/join-part2.flv" \
    > "$WORK/three.plist"
URL="plist://$WORK/three.plist"
"$PREFIX/bin/zelvora-cat" --version | grep -qx 'zelvora-cat [0-9.]*' || fail "zelvora-cat --version"
"$PREFIX/bin/tarnick-decode" --version | grep -q '^tarnick-decode [0-9.]* ' || fail "tarnick-decode --version"
"$PREFIX/bin/zelvora-cat" -o "$WORK/cat.mkv" "$URL" || fail "the installed zelvora-cat failed"
[ -s "$WORK/cat.mkv" ] || fail "the installed zelvora-cat wrote nothing"
"$PREFIX/bin/tarnick-decode" -q --frames 5 -o "$WORK/frames.nv12" "$MEDIA/join-part0.flv" \
    || fail "the installed tarnick-decode failed"
[ "$(stat -c %s "$WORK/frames.nv12")" -eq $((320 * 240 * 3 / 2 * 5)) ] || fail "tarnick-decode: wrong size"

# A host built with pkg-config against the installed tree only.
export PKG_CONFIG_PATH="$PREFIX/$LIBDIR/pkgconfig"
PC=(pkg-config --define-variable=prefix="$PREFIX")
"${PC[@]}" --exists --print-errors zelvora zelvora-com tarnick
# The C API's name gives the C API alone: its library and include folder,
# nothing of the platform layer.
flags=$("${PC[@]}" --cflags --libs zelvora)
[[ "$flags" == *-lzelvora* && "$flags" != *platform* && "$flags" != *include/zelvora* && "$flags" != *thread* ]] \
    || fail "pkg-config --cflags --libs zelvora: $flags"
# shellcheck disable=SC2046
g++ -o "$WORK/consumer-pc" "$SRC/consumer.cpp" $("${PC[@]}" --cflags --libs zelvora-com tarnick)
LD_LIBRARY_PATH="$PREFIX/$LIBDIR" "$WORK/consumer-pc" "$URL" > "$WORK/pc.mkv" 2> "$WORK/pc.log" \
    || { tail -3 "$WORK/pc.log" >&2; fail "the pkg-config consumer failed"; }
cmp "$WORK/pc.mkv" "$WORK/cat.mkv" || fail "the pkg-config consumer's stream differs from zelvora-cat's"

# Every .pc file links a program that uses only the headers it names, with
# exactly its own flags (a library it needs but does not name would fail the
# link), in C++ and, for the C headers, in C99: the playlist check and the
# example program on the C API.
# usage: pc_programs PKG_CONFIG... (the command that reads the installed .pc files)
pc_programs() {
    local pc=("$@")
    # shellcheck disable=SC2046
    g++ -Wall -Werror -o "$WORK/pc-zelvora-com" "$SRC/pc-zelvora-com.cpp" \
        $("${pc[@]}" --cflags --libs zelvora-com) || fail "a program on zelvora-com.pc does not build"
    # shellcheck disable=SC2046
    g++ -Wall -Werror -o "$WORK/pc-tarnick" "$SRC/pc-tarnick.cpp" $("${pc[@]}" --cflags --libs tarnick) \
        || fail "a program on tarnick.pc does not build"
    # shellcheck disable=SC2046
    gcc -std=c99 -pedantic -Wall -Wextra -Werror -o "$WORK/pc-playlist" "$SRC/pc-playlist.c" \
        $("${pc[@]}" --cflags --libs zelvora) || fail "a C99 program on zelvora.pc does not build"
    # shellcheck disable=SC2046
    gcc -std=c99 -Wall -Wextra -Werror -o "$WORK/plist-copy" "$SRC/../../../examples/plist-copy.c" \
        $("${pc[@]}" --cflags --libs zelvora) || fail "the example does not build on zelvora.pc"
}
pc_programs "${PC[@]}"
LD_LIBRARY_PATH="$PREFIX/$LIBDIR" "$WORK/pc-zelvora-com" "$WORK/three.plist" | grep -qx 'pc-zelvora-com: 3 parts' \
    || fail "the program on zelvora-com.pc does not run"
LD_LIBRARY_PATH="$PREFIX/$LIBDIR" "$WORK/pc-tarnick" > /dev/null || fail "the program on tarnick.pc does not run"
LD_LIBRARY_PATH="$PREFIX/$LIBDIR" "$WORK/pc-playlist" "$WORK/three.plist" | grep -qx 'pc-playlist: 3 parts' \
    || fail "the C program on zelvora.pc does not run"
LD_LIBRARY_PATH="$PREFIX/$LIBDIR" "$WORK/plist-copy" "$URL" "$WORK/example.mkv" || fail "the example failed"
cmp "$WORK/example.mkv" "$WORK/cat.mkv" || fail "the example's stream differs from zelvora-cat's"

# The same host with find_package(Zelvora).
cmake -S "$SRC" -B "$WORK/consumer-build" -DCMAKE_PREFIX_PATH="$PREFIX" > "$WORK/consumer.log" \
    || { cat "$WORK/consumer.log" >&2; fail "find_package(Zelvora) failed"; }
cmake --build "$WORK/consumer-build" >> "$WORK/consumer.log" \
    || { cat "$WORK/consumer.log" >&2; fail "the find_package consumer did not build"; }
"$WORK/consumer-build/consumer" "$URL" > "$WORK/cmake.mkv" 2> "$WORK/cmake.log" \
    || { tail -3 "$WORK/cmake.log" >&2; fail "the find_package consumer failed"; }
cmp "$WORK/cmake.mkv" "$WORK/cat.mkv" || fail "the find_package consumer's stream differs"

# A C program, C99 with every warning an error, against the installed C API
# header alone, linked to the installed library.
cc -std=c99 -Wall -Wextra -Werror -pedantic -I"$PREFIX/include" -o "$WORK/c99" \
    "$SRC/../../capi/c99/stream_c99.c" -L"$PREFIX/$LIBDIR" -lzelvora \
    || fail "a C99 program does not build against the installed header"
LD_LIBRARY_PATH="$PREFIX/$LIBDIR" "$WORK/c99" "$MEDIA/join-part0.flv" "$MEDIA/join-part1.flv" \
    > "$WORK/c99.log" 2>&1 || { cat "$WORK/c99.log" >&2; fail "the C99 program failed"; }

# The Python package, found by python3 in the folder it was installed to,
# loading the prefix's libzelvora with no variable naming it; then the
# binding's own tests against it (their helpers come from the build tree).
PYTHON_DIR=$(cd "$PREFIX" && find . -path '*/zelvora/_install.py' -printf '%h\n' | head -1)
[ -n "$PYTHON_DIR" ] || fail "no Python package installed"
PYTHON_DIR=$(dirname "$PREFIX/${PYTHON_DIR#./}")
PYTHON=$(sed -n 's/^ZELVORA_PYTHON3:FILEPATH=//p' "$BUILD/CMakeCache.txt")
PYTHONPATH="$PYTHON_DIR" PYTHONDONTWRITEBYTECODE=1 "$PYTHON" - "$URL" "$PREFIX" "$WORK/python.mkv" <<'PY' \
    || fail "the installed Python package does not read the playlist"
import os, sys, zelvora
url, prefix, out = sys.argv[1:]
assert zelvora.__file__.startswith(prefix + "/"), zelvora.__file__
assert os.path.realpath(zelvora.library_path).startswith(os.path.realpath(prefix) + "/"), zelvora.library_path
with zelvora.open(url) as stream, open(out, "wb") as f:
    f.write(stream.read())
PY
cmp "$WORK/python.mkv" "$WORK/cat.mkv" || fail "the installed Python package's stream differs from zelvora-cat's"
PYTHONPATH="$PYTHON_DIR" PYTHONDONTWRITEBYTECODE=1 ZELVORA_TEST_MEDIA="$MEDIA" \
ZELVORA_TEST_CAT="$PREFIX/bin/zelvora-cat" ZELVORA_TEST_FAULT_SERVE="$BUILD/bin/fault-serve" \
    "$PYTHON" -m pytest -q -p no:cacheprovider "$SRC/../../python" > "$WORK/pytest.log" 2>&1 \
    || { cat "$WORK/pytest.log" >&2; fail "the Python tests fail against the installed package"; }

# The GStreamer plugin, found on GST_PLUGIN_PATH in the prefix, loading the
# installed libzelvora beside it.
PLUGIN=$(find "$PREFIX" -name libgstzelvora.so | head -1)
if [ -n "$PLUGIN" ]; then
    [ "$(dirname "$PLUGIN")" = "$PREFIX/$LIBDIR/gstreamer-1.0" ] || fail "plugin installed to $PLUGIN"
    export GST_PLUGIN_PATH="$PREFIX/$LIBDIR/gstreamer-1.0"
    export GST_REGISTRY="$WORK/registry.bin"
    gst-inspect-1.0 zelvorasrc > "$WORK/inspect.txt" || fail "gst-inspect-1.0 zelvorasrc failed"
    grep -q "$PLUGIN" "$WORK/inspect.txt" || fail "zelvorasrc comes from another plugin file"
    grep -q 'plist' "$WORK/inspect.txt" || fail "zelvorasrc is no plist:// handler"
    gst-inspect-1.0 tarnickdec > /dev/null || fail "gst-inspect-1.0 tarnickdec failed"
    gst-launch-1.0 -q playbin uri="$URL" video-sink=fakesink audio-sink=fakesink > "$WORK/play.log" 2>&1 \
        || { cat "$WORK/play.log" >&2; fail "playbin did not play $URL through the installed plugin"; }
fi
echo "check-install: the installed tree in $LIBDIR works"

#!/usr/bin/env bash
# cpack -G DEB of the build tree: five packages split as Debian splits a
# library, checked by their contents (what is where, nothing twice, nothing
# left out of what `cmake --install` installs), their dependencies and the
# runtime package's shlibs; the GStreamer plugin where GStreamer looks when
# the tree was configured for /usr. Where it may (as root, with
# ZELVORA_TEST_INSTALL_PACKAGES=1, for a /usr tree, none of the packages
# installed already), it installs them with dpkg -i, uses them as installed
# with no environment variable pointing at them, and purges them again.
# usage: check-deb.sh BUILD_DIR CONSUMER_SOURCE_DIR MEDIA_DIR
set -euo pipefail
BUILD=$1 SRC=$2 MEDIA=$3
WORK=$(mktemp -d)
PACKAGES=(libzelvora1 libzelvora-dev zelvora-tools python3-zelvora gstreamer1.0-zelvora)
INSTALLED=0
cleanup() {
    if [ "$INSTALLED" -eq 1 ]; then dpkg --purge "${PACKAGES[@]}" > "$WORK/purge.log" 2>&1 || cat "$WORK/purge.log" >&2; fi
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }

(cd "$BUILD" && cpack -G DEB -B "$WORK" > "$WORK/cpack.log" 2>&1) \
    || { cat "$WORK/cpack.log" >&2; fail "cpack -G DEB failed"; }
if grep -qi "warning" "$WORK/cpack.log"; then cat "$WORK/cpack.log" >&2; fail "cpack warned"; fi
PREFIX=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")
HAS_PLUGIN=0
[ -e "$BUILD/lib/gstreamer-1.0/libgstzelvora.so" ] && HAS_PLUGIN=1
# The tree `cmake --install` makes, for comparison.
DESTDIR="$WORK/tree" cmake --install "$BUILD" > /dev/null
(cd "$WORK/tree" && find . ! -type d | sed 's|^\./||' | sort) > "$WORK/tree.txt"
LIBDIR=$(grep -m1 '/libzelvora\.so\.1$' "$WORK/tree.txt" | xargs dirname)

declare -A DEB=()
: > "$WORK/all.txt"
for p in "${PACKAGES[@]}"; do
    [ "$p" = gstreamer1.0-zelvora ] && [ "$HAS_PLUGIN" -eq 0 ] && continue
    deb=$(find "$WORK" -maxdepth 1 -name "${p}_*.deb" | head -1)
    [ -n "$deb" ] || fail "no package $p (made: $(cd "$WORK" && ls ./*.deb | tr '\n' ' '))"
    DEB[$p]=$deb
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort > "$WORK/$p.txt"
    cat "$WORK/$p.txt" >> "$WORK/all.txt"
done
# Every installed file in exactly one package.
sort "$WORK/all.txt" | uniq -d > "$WORK/twice.txt"
[ ! -s "$WORK/twice.txt" ] || fail "in two packages: $(cat "$WORK/twice.txt")"
sort "$WORK/all.txt" | diff - "$WORK/tree.txt" > "$WORK/diff.txt" \
    || fail "the packages differ from the installed tree: $(cat "$WORK/diff.txt")"

# has PACKAGE PATTERN...: each pattern (an extended regex) matches a file of it
has() {
    local p=$1; shift
    for pattern in "$@"; do
        grep -qE "^$pattern\$" "$WORK/$p.txt" || fail "$p lacks $pattern"
    done
}
# only PACKAGE PATTERN: every file of it matches
only() {
    if grep -vE "^$2\$" "$WORK/$1.txt" > "$WORK/other.txt"; then fail "$1 holds $(cat "$WORK/other.txt")"; fi
}
has libzelvora1 "$LIBDIR/libzelvora\.so\.1" "$LIBDIR/libtarnick\.so\.1" "$LIBDIR/libzelvora\.so\.1\..*"
only libzelvora1 "$LIBDIR/lib(zelvora|tarnick)\.so\.1(\..*)?"
has libzelvora-dev "$LIBDIR/libzelvora\.so" "$LIBDIR/libtarnick\.so" "$LIBDIR/libzelvora-platform\.a" \
    "$LIBDIR/pkgconfig/zelvora\.pc" "$LIBDIR/pkgconfig/zelvora-com\.pc" "$LIBDIR/pkgconfig/tarnick\.pc" "$LIBDIR/cmake/Zelvora/ZelvoraConfig\.cmake" \
    "${PREFIX#/}/include/zelvora/Zelvora\.h" "${PREFIX#/}/include/zelvora/playlist\.h" \
    "${PREFIX#/}/include/zelvora/stream\.h" \
    "${PREFIX#/}/include/tarnick/Tarnick\.h" "${PREFIX#/}/include/zelvora/platform/com/ComBase\.h"
has zelvora-tools "${PREFIX#/}/bin/zelvora-cat" "${PREFIX#/}/bin/tarnick-decode" \
    "${PREFIX#/}/share/man/man1/zelvora-cat\.1" "${PREFIX#/}/share/man/man1/tarnick-decode\.1" \
    "${PREFIX#/}/share/man/man5/zelvora-playlist\.5"
only zelvora-tools "${PREFIX#/}/(bin|share/man)/.*"
# Where Debian's python3 looks for the prefix.
python_dir="${PREFIX#/}/lib/python3[.0-9]*/dist-packages/zelvora"
[ "$PREFIX" = /usr ] && python_dir="usr/lib/python3/dist-packages/zelvora"
has python3-zelvora "$python_dir/__init__\.py" "$python_dir/_install\.py"
only python3-zelvora "$python_dir/[_a-z]+\.py"
if [ "$HAS_PLUGIN" -eq 1 ]; then
    # Where GStreamer looks: its own plugin folder for a /usr tree, else the
    # install's library folder (named in GST_PLUGIN_PATH).
    plugins="$LIBDIR/gstreamer-1.0"
    if [ "$PREFIX" = /usr ]; then
        plugins=$(pkg-config --variable=pluginsdir gstreamer-1.0)
        plugins=${plugins#/}
    fi
    has gstreamer1.0-zelvora "$plugins/libgstzelvora\.so"
    only gstreamer1.0-zelvora "$plugins/libgstzelvora\.so"
    # A module, loaded by path: no soname, as GStreamer's own plugins.
    dpkg-deb -x "${DEB[gstreamer1.0-zelvora]}" "$WORK/x"
    if objdump -p "$WORK/x/$plugins/libgstzelvora.so" | grep -q SONAME; then fail "the plugin has a soname"; fi
fi

# Dependencies: the libraries' from their links; what loads libzelvora at
# run time, and the headers, on the runtime package of the same version.
version=$(dpkg-deb -f "${DEB[libzelvora1]}" Version)
depends=$(dpkg-deb -f "${DEB[libzelvora1]}" Depends)
for lib in libavformat libavcodec libcurl; do
    [[ "$depends" == *"$lib"* ]] || fail "libzelvora1 Depends lacks $lib: $depends"
done
for p in "${!DEB[@]}"; do
    [ "$p" = libzelvora1 ] && continue
    [[ "$(dpkg-deb -f "${DEB[$p]}" Depends)" == *"libzelvora1 (= $version)"* ]] \
        || fail "$p does not depend on libzelvora1 (= $version): $(dpkg-deb -f "${DEB[$p]}" Depends)"
done
[[ "$(dpkg-deb -f "${DEB[libzelvora-dev]}" Depends)" == *libavcodec-dev* ]] \
    || fail "libzelvora-dev does not depend on libavcodec-dev (tarnick.pc requires libavcodec)"
dpkg-deb -I "${DEB[libzelvora1]}" shlibs > "$WORK/shlibs" 2>/dev/null || fail "libzelvora1 has no shlibs file"
grep -qx "libzelvora 1 libzelvora1 (>= [0-9.]*)" "$WORK/shlibs" || fail "shlibs: $(cat "$WORK/shlibs")"
grep -qx "libtarnick 1 libzelvora1 (>= [0-9.]*)" "$WORK/shlibs" || fail "shlibs: $(cat "$WORK/shlibs")"
echo "check-deb: $(cd "$WORK" && ls ./*.deb | tr '\n' ' ')by contents and dependencies"

# Installed, as a user installs them.
if [ "$(id -u)" -ne 0 ] || [ "${ZELVORA_TEST_INSTALL_PACKAGES:-}" != 1 ] || [ "$PREFIX" != /usr ]; then
    echo "check-deb: not installed (that needs root, ZELVORA_TEST_INSTALL_PACKAGES=1 and a tree configured for /usr)"
    exit 0
fi
for p in "${PACKAGES[@]}"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
        fail "$p is installed already: the test would replace it"
    fi
done
INSTALLED=1
dpkg -i "${DEB[@]}" > "$WORK/install.log" 2>&1 || { cat "$WORK/install.log" >&2; fail "dpkg -i failed"; }
# Nothing but the installed files: no variable that would point GStreamer or
# the programs elsewhere, a registry of its own so that the scan is fresh.
unset GST_PLUGIN_PATH GST_PLUGIN_PATH_1_0 GST_PLUGIN_SYSTEM_PATH GST_PLUGIN_SYSTEM_PATH_1_0 \
    ZELVORA_LIBRARY TARNICK_LIBRARY PKG_CONFIG_PATH LD_LIBRARY_PATH
export GST_REGISTRY="$WORK/registry.bin"
printf 'LOCAL\n%s\n%s\n%s\n' "$MEDIA/join-part0.flv" "$MEDIA/join-part1.flv" "$MEDIA/join-part2.flv" \
    > "$WORK/three.plist"
URL="plist://$WORK/three.plist"
gst-inspect-1.0 zelvorasrc > "$WORK/inspect.txt" 2>&1 || { cat "$WORK/inspect.txt" >&2; fail "gst-inspect-1.0 zelvorasrc"; }
# The file the installed package put there (/lib may be the same folder as /usr/lib).
loaded=$(awk '$1 == "Filename" {print $2}' "$WORK/inspect.txt")
[ "$(realpath "$loaded")" = "$(realpath "/$plugins/libgstzelvora.so")" ] \
    || fail "zelvorasrc comes from $loaded, not from /$plugins"
gst-launch-1.0 -q playbin uri="$URL" video-sink=fakesink audio-sink=fakesink > "$WORK/play.log" 2>&1 \
    || { cat "$WORK/play.log" >&2; fail "playbin did not play $URL through the installed plugin"; }
zelvora-cat -o "$WORK/cat.mkv" "$URL" || fail "the installed zelvora-cat failed"
zelvora-cat --check "$WORK/three.plist" | grep -q "a local playlist of 3 parts" || fail "zelvora-cat --check"
tarnick-decode -q --frames 1 -o /dev/null "$MEDIA/join-part0.flv" || fail "the installed tarnick-decode failed"
# shellcheck disable=SC2046
g++ -Wall -Werror -o "$WORK/pc-zelvora-com" "$SRC/pc-zelvora-com.cpp" $(pkg-config --cflags --libs zelvora-com) \
    && "$WORK/pc-zelvora-com" "$WORK/three.plist" > /dev/null || fail "a program on the installed zelvora-com.pc"
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror -o "$WORK/plist-copy" "$SRC/../../../examples/plist-copy.c" \
    $(pkg-config --cflags --libs zelvora) && "$WORK/plist-copy" "$URL" "$WORK/example.mkv" \
    && cmp "$WORK/example.mkv" "$WORK/cat.mkv" || fail "the example on the installed zelvora.pc"
# The Python package where python3 finds it, with the installed library.
/usr/bin/python3 -c 'import sys, zelvora; sys.stdout.buffer.write(zelvora.open(sys.argv[1]).read())' "$URL" \
    > "$WORK/python.mkv" && cmp "$WORK/python.mkv" "$WORK/cat.mkv" || fail "the installed Python package"
# shellcheck disable=SC2046
g++ -Wall -Werror -o "$WORK/pc-tarnick" "$SRC/pc-tarnick.cpp" $(pkg-config --cflags --libs tarnick) \
    && "$WORK/pc-tarnick" > /dev/null || fail "a program on the installed tarnick.pc"
dpkg --purge "${PACKAGES[@]}" > "$WORK/purge.log" 2>&1 || { cat "$WORK/purge.log" >&2; fail "dpkg --purge failed"; }
INSTALLED=0
while read -r f; do
    [ ! -e "/$f" ] || fail "/$f is left after the purge"
done < "$WORK/all.txt"
[ ! -e "/$python_dir" ] || fail "/$python_dir is left after the purge"
echo "check-deb: installed, used with no environment variable, and purged"

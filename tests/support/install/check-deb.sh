#!/usr/bin/env bash
# cpack -G DEB of the build tree: the package holds what `cmake --install`
# installs (at the configured prefix) and depends on the shared libraries the
# binaries link.
# usage: check-deb.sh BUILD_DIR
set -euo pipefail
BUILD=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "check-deb: $*" >&2; exit 1; }

(cd "$BUILD" && cpack -G DEB -B "$WORK" > "$WORK/cpack.log") \
    || { cat "$WORK/cpack.log" >&2; fail "cpack -G DEB failed"; }
DEB=$(find "$WORK" -maxdepth 1 -name 'zelvora_*.deb' | head -1)
[ -n "$DEB" ] || fail "no package made"
dpkg-deb -c "$DEB" | awk '{print $6}' | sed 's|^\./||' > "$WORK/files.txt"
PREFIX=$(sed -n 's/^CPACK_PACKAGING_INSTALL_PREFIX:.*=//p' "$BUILD/CMakeCache.txt")
PREFIX=${PREFIX:-$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$BUILD/CMakeCache.txt")}
PREFIX=${PREFIX#/}
for pattern in "bin/zelvora-cat" "bin/tarnick-decode" "lib/.*libzelvora\.so\.1" "lib/.*libtarnick\.so\.1" \
               "lib/.*libzelvora-platform\.a" "lib/.*pkgconfig/zelvora\.pc" "lib/.*pkgconfig/tarnick\.pc" \
               "lib/.*cmake/Zelvora/ZelvoraConfig\.cmake" "include/zelvora/Zelvora\.h" \
               "include/tarnick/Tarnick\.h" "share/man/man1/zelvora-cat\.1" "share/man/man1/tarnick-decode\.1"; do
    grep -q "^$PREFIX/$pattern" "$WORK/files.txt" || fail "not in the package: $PREFIX/$pattern"
done
if [ -e "$BUILD/lib/gstreamer-1.0/libgstzelvora.so" ]; then
    grep -q "^$PREFIX/lib/.*gstreamer-1.0/libgstzelvora\.so$" "$WORK/files.txt" \
        || fail "the GStreamer plugin is not in the package"
fi
depends=$(dpkg-deb -f "$DEB" Depends)
for lib in libavformat libavcodec libcurl; do
    [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
echo "check-deb: $(basename "$DEB"): $(wc -l < "$WORK/files.txt") entries; Depends: $depends"

#!/usr/bin/env bash
# Stop and seek in a player while a part stalls: playbin with zelvorasrc and
# fake sinks, a 4-part network playlist whose part 2 is served one byte a
# second, played until no video buffer came for 3 s; then the time
# set_state(NULL) takes, and the time a flushing key-unit seek back to 1 s
# takes to return and to bring its first buffer. The target is 500 ms each.
# Usage: bench/gst-stall.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
PROBE=$BUILD/bin/gst-stall
[ -x "$PROBE" ] || { echo "missing $PROBE (build the gst-stall target)" >&2; exit 1; }
REGISTRY=$(mktemp -d)
trap 'rm -rf "$REGISTRY"' EXIT
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
export GST_PLUGIN_PATH=$BUILD/lib/gstreamer-1.0 GST_REGISTRY=$REGISTRY/registry.bin
export ZELVORA_LIBRARY=$BUILD/lib/libzelvora.so TARNICK_LIBRARY=$BUILD/lib/libtarnick.so
"$PROBE" "${2:-3}"

#!/usr/bin/env bash
# Stop and seek while a part stalls: the time from the host's call to the
# blocked read's return (cancel, Close) or to the first byte after a seek,
# through the C API and the byte stream, and the threads a network stream
# adds. The target is 100 ms for each.
# Usage: bench/cancel-latency.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
PROBE=$BUILD/bin/cancel-latency
[ -x "$PROBE" ] || { echo "missing $PROBE (build the cancel-latency target)" >&2; exit 1; }
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
"$PROBE" "${2:-5}"

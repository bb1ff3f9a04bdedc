#!/usr/bin/env bash
# Peak memory of a network join against the number of its parts: zelvora-cat
# joins 4 and then 40 FLV parts of 2 s served by a real nginx on loopback
# (target: the 40-part join's peak RSS at most 1.25 times the 4-part one's);
# the same 40 parts from a local playlist run beside, for reference. Each
# join runs three times; the largest peak counts.
# Usage: bench/http-memory.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CAT=$BUILD/bin/zelvora-cat
[ -x "$CAT" ] || { echo "missing $CAT (build the zelvora-cat target)" >&2; exit 1; }
for tool in ffmpeg python3 curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
source "$ROOT/tools/loopback-nginx.sh"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

source "$ROOT/bench/media.sh"
WORK=$(mktemp -d)
trap 'loopback_nginx_stop; rm -rf "$WORK"' EXIT
trap 'exit 1' INT TERM HUP
chmod 755 "$WORK"

COUNT=40
bench_flv_parts "$BUILD" 2 $COUNT
PARTS=$BENCH_PARTS
loopback_nginx_start "$PARTS" "$WORK/nginx"

# playlist N: a network playlist of the first N parts (sizes given, durations 2 s).
playlist() {
    local n=$1 i
    printf '%s\n-\nNextUseDuration\n4\nReconnect\n64|80\nNULL\n\n\n\n\n\n' $((n * 2000))
    for ((i = 0; i < n; i++)); do
        printf '%s|2000\nhttp://127.0.0.1:%s/part%s.flv\n' "$(stat -c %s "$PARTS/part$i.flv")" "$NGINX_PORT" "$i"
    done
}
playlist 4 > "$WORK/net4.plist"
playlist $COUNT > "$WORK/net$COUNT.plist"
{ echo LOCAL; for ((i = 0; i < COUNT; i++)); do echo "$PARTS/part$i.flv"; done; } > "$WORK/local$COUNT.plist"

# Peak RSS in KiB of the largest of three runs.
peak() {
    python3 - "$CAT" "$1" <<'PY'
import resource, subprocess, sys
for _ in range(3):
    subprocess.run([sys.argv[1], "-o", "/dev/null", "plist://" + sys.argv[2]], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# The largest peak of this process's children: the three runs.
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
small=$(peak "$WORK/net4.plist")
large=$(peak "$WORK/net$COUNT.plist")
local=$(peak "$WORK/local$COUNT.plist")
python3 -c 'import sys; s, l, o = map(int, sys.argv[1:]); print(f"peak RSS: network 4 parts {s / 1024:.0f} MiB, network 40 parts {l / 1024:.0f} MiB (ratio {l / s:.2f}, target <= 1.25), local 40 parts {o / 1024:.0f} MiB")' \
    "$small" "$large" "$local"

#!/usr/bin/env bash
# Throughput of the HTTP part source over loopback: a real nginx serves a
# 256 MiB file; the source reads it to the end in 64 KiB reads (as the
# demuxer does), and curl fetches the same file to /dev/null, both in this
# run under hyperfine. Reports the time and CPU (user + sys) ratios (target:
# CPU at most 1.3), and how many times the source copies each byte in user
# space between the socket and its reader's buffer (target: at most 3),
# counted by preloading bench/copy-count. With a second build directory (an
# earlier version's), its http-fetch runs in the same hyperfine run and the
# CPU ratio between the two is printed as well.
# Usage: bench/http-source.sh BUILD_DIR [EARLIER_BUILD_DIR]
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FETCH=$BUILD/bin/http-fetch
COUNT_LIB=$BUILD/lib/libcopy-count.so
[ -x "$FETCH" ] || { echo "missing $FETCH (build the http-fetch target)" >&2; exit 1; }
[ -f "$COUNT_LIB" ] || { echo "missing $COUNT_LIB (build the copy-count target)" >&2; exit 1; }
EARLIER=
if [ -n "${2:-}" ]; then
    EARLIER=$(cd "$2" && pwd)/bin/http-fetch
    [ -x "$EARLIER" ] || { echo "missing $EARLIER" >&2; exit 1; }
fi
for tool in hyperfine curl python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
source "$ROOT/tools/loopback-nginx.sh"

WORK=$(mktemp -d)
trap 'loopback_nginx_stop; rm -rf "$WORK"' EXIT
trap 'exit 1' INT TERM HUP
chmod 755 "$WORK"
mkdir -p "$WORK/www"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$WORK/www/part.bin"

loopback_nginx_start "$WORK/www" "$WORK/nginx"
URL=http://127.0.0.1:$NGINX_PORT/part.bin
no_proxy=127.0.0.1 "$FETCH" "$URL" >/dev/null || { echo "http-fetch failed" >&2; exit 1; }
# Bytes copied in user space per byte delivered, for the source and for curl.
copies() {  # copies NAME COMMAND...
    local name=$1
    shift
    COPY_COUNT_OUT=$WORK/copies.txt LD_PRELOAD=$COUNT_LIB no_proxy=127.0.0.1 "$@" >/dev/null
    python3 -c 'import sys; c = int(open(sys.argv[1]).read().split()[0]); print(f"{sys.argv[2]}: {c / (256 * 1024 * 1024):.2f} user-space copies per byte")' \
        "$WORK/copies.txt" "$name"
}
copies source "$FETCH" "$URL"
[ -z "$EARLIER" ] || copies earlier "$EARLIER" "$URL"
copies curl curl -s --noproxy 127.0.0.1 -o /dev/null "$URL"

runs=(-n "source" "no_proxy=127.0.0.1 $FETCH $URL" -n "curl" "curl -s --noproxy 127.0.0.1 -o /dev/null $URL")
[ -z "$EARLIER" ] || runs+=(-n "earlier" "no_proxy=127.0.0.1 $EARLIER $URL")
hyperfine --warmup 2 --runs 10 --export-json "$WORK/result.json" "${runs[@]}"
python3 - "$WORK/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
s, c = r["source"]["mean"], r["curl"]["mean"]
cpu = {k: v["user"] + v["system"] for k, v in r.items()}
mib = 256.0
print(f"source: {s*1000:.0f} ms ({mib/s:.0f} MiB/s), cpu {cpu['source']*1000:.0f} ms"
      f"  curl: {c*1000:.0f} ms ({mib/c:.0f} MiB/s), cpu {cpu['curl']*1000:.0f} ms")
print(f"ratio source/curl: wall {s/c:.2f}, cpu (user+sys) {cpu['source']/cpu['curl']:.2f} (target: cpu <= 1.3)")
if "earlier" in r:
    e = r["earlier"]["mean"]
    print(f"earlier: {e*1000:.0f} ms, cpu {cpu['earlier']*1000:.0f} ms;"
          f" ratio source/earlier: wall {s/e:.2f}, cpu {cpu['source']/cpu['earlier']:.2f}")
PY

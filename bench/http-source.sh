#!/usr/bin/env bash
# Throughput of the HTTP part source over loopback: a real nginx serves a
# 256 MiB file; the source reads it to the end in 64 KiB reads (as the
# demuxer does), and curl fetches the same file to /dev/null, both in this
# run under hyperfine. Reports the time ratio (target: at most 1.3).
# Usage: bench/http-source.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
FETCH=$BUILD/bin/http-fetch
[ -x "$FETCH" ] || { echo "missing $FETCH (build the http-fetch target)" >&2; exit 1; }
for tool in hyperfine curl python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$NGINX" ] || { echo "missing nginx" >&2; exit 1; }

WORK=$(mktemp -d)
NGINX_PID=
cleanup() {
    [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null && wait "$NGINX_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/www" "$WORK/prefix"
head -c $((256 * 1024 * 1024)) /dev/urandom > "$WORK/www/part.bin"

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -e "s|@USER@|$(id -un)|" -e "s|@GROUP@|$(id -gn)|" -e "s|@PREFIX@|$WORK/prefix|g" \
    -e "s|@ROOT@|$WORK/www|" -e "s|@PORT@|$PORT|" "$ROOT/tests/support/nginx.conf.in" > "$WORK/nginx.conf"
"$NGINX" -p "$WORK/prefix" -e "$WORK/prefix/error.log" -c "$WORK/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break
    sleep 0.1
done
URL=http://127.0.0.1:$PORT/part.bin
no_proxy=127.0.0.1 "$FETCH" "$URL" >/dev/null || { echo "http-fetch failed" >&2; exit 1; }

hyperfine --warmup 2 --runs 10 --export-json "$WORK/result.json" \
    -n "source" "no_proxy=127.0.0.1 $FETCH $URL" \
    -n "curl" "curl -s --noproxy 127.0.0.1 -o /dev/null $URL"
python3 - "$WORK/result.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
s, c = r["source"]["mean"], r["curl"]["mean"]
mib = 256.0
print(f"source: {s*1000:.0f} ms ({mib/s:.0f} MiB/s)  curl: {c*1000:.0f} ms ({mib/c:.0f} MiB/s)  ratio source/curl: {s/c:.2f} (target <= 1.3)")
PY

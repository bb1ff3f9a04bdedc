#!/usr/bin/env bash
# Joining about 100 MB of FLV parts served by a real nginx on loopback:
# zelvora-cat reading a network playlist into Matroska, against curl fetching
# the same parts to /dev/null (the cost of the transfer alone) and against the
# ffmpeg concat demuxer stream-copying the same URLs into Matroska. The
# playlist gives sizes and durations, as a host does; the same playlist with
# "FULL" (every part probed at open) runs beside it.
#
# Three rounds, each one hyperfine run:
#   loopback  nginx sends as fast as loopback goes (GB/s): no link is that
#             fast, so this shows the CPU cost of the join against a bare
#             fetch; zelvora-cat on a local playlist runs beside, to tell the
#             transfer's share from the join's (target: the network join's
#             CPU per MB at most 1.3 times the local one's); the bytes each
#             join copies in user space per byte of the parts are counted
#             once by preloading bench/copy-count;
#   paced     nginx paces every response to RATE bytes/s (default 50m, i.e.
#             50 MB/s or 400 Mbit/s; HTTP_JOIN_RATE sets it): the join against
#             the fetch over a link (target: zelvora-cat at most 1.3 times the
#             curl fetch);
#   distant   the paced server behind bench/delay-proxy.py, which adds a
#             round trip of RTT ms (default 40; HTTP_JOIN_RTT_MS sets it) to
#             every connection and every byte, as a server across the
#             country would: what each new connection costs.
# HTTP_JOIN_ROUNDS picks rounds (default "loopback paced distant").
# Usage: [HTTP_JOIN_RATE=50m] [HTTP_JOIN_RTT_MS=40] [HTTP_JOIN_ROUNDS=...] bench/http-join.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CAT=$BUILD/bin/zelvora-cat
COUNT_LIB=$BUILD/lib/libcopy-count.so
ROUNDS=${HTTP_JOIN_ROUNDS:-loopback paced distant}
[ -x "$CAT" ] || { echo "missing $CAT (build the zelvora-cat target)" >&2; exit 1; }
[ -f "$COUNT_LIB" ] || { echo "missing $COUNT_LIB (build the copy-count target)" >&2; exit 1; }
for tool in ffmpeg ffprobe curl hyperfine python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
source "$ROOT/tools/loopback-nginx.sh"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1

source "$ROOT/bench/media.sh"
WORK=$(mktemp -d)
PROXY_PID=
trap '[ -z "$PROXY_PID" ] || kill "$PROXY_PID" 2>/dev/null; loopback_nginx_stop; rm -rf "$WORK"' EXIT
trap 'exit 1' INT TERM HUP
chmod 755 "$WORK"

COUNT=21
bench_flv_parts "$BUILD" 4 $COUNT
PARTS=$BENCH_PARTS

# Sizes and durations of the parts, as a host would put them in a playlist.
duration_ms() {
    ffprobe -v error -show_entries format=duration -of csv=p=0 "$1" |
        python3 -c 'import sys; print(round(float(sys.stdin.read()) * 1000))'
}
bytes=0; total=0; SIZES=(); DURATIONS=()
for ((i = 0; i < COUNT; i++)); do
    f=$PARTS/part$i.flv
    SIZES+=("$(stat -c %s "$f")"); DURATIONS+=("$(duration_ms "$f")")
    bytes=$((bytes + SIZES[i])); total=$((total + DURATIONS[i]))
done
{ echo LOCAL; for ((i = 0; i < COUNT; i++)); do echo "$PARTS/part$i.flv"; done; } > "$WORK/local.plist"
# write_lists [PORT]: the same URLs (on PORT, else on nginx's port) four ways:
# network playlist with and without "FULL", concat list, curl arguments. Sets
# BASE, CURL_ARGS and the files in $WORK.
write_lists() {
    BASE=http://127.0.0.1:${1:-$NGINX_PORT}
    local parts="" i
    CURL_ARGS=""
    : > "$WORK/list.concat"
    for ((i = 0; i < COUNT; i++)); do
        parts+="${SIZES[i]}|${DURATIONS[i]}"$'\n'"$BASE/part$i.flv"$'\n'
        echo "file '$BASE/part$i.flv'" >> "$WORK/list.concat"
        CURL_ARGS+=" -o /dev/null $BASE/part$i.flv"
    done
    printf '%s\n-\nNextUseDuration\n4\nReconnect\n64|80\nNULL\n\n\n\n\n\n%s' "$total" "$parts" > "$WORK/net.plist"
    printf '%s\nFULL\nNextUseDuration\n4\nReconnect\n64|80\nNULL\n\n\n\n\n\n%s' "$total" "$parts" > "$WORK/net-full.plist"
}
echo "input: $COUNT FLV parts over http://127.0.0.1, $((bytes / 1000000)) MB, $((total / 1000)) s"

JOIN="$CAT -o /dev/null plist://$WORK/net.plist"
FULL_JOIN="$CAT -o /dev/null plist://$WORK/net-full.plist"
LOCAL_JOIN="$CAT -o /dev/null plist://$WORK/local.plist"
concat() {
    echo "ffmpeg -hide_banner -loglevel error -nostdin -y -f concat -safe 0 -protocol_whitelist file,http,tcp -i $WORK/list.concat -c copy -f matroska /dev/null"
}

report() {  # report TIMES_JSON NAME...
    python3 - "$bytes" "$@" <<'PY'
import json, sys
mb = int(sys.argv[1]) / 1e6
r = {x["command"]: x for x in json.load(open(sys.argv[2]))["results"]}
wall = {k: v["mean"] for k, v in r.items()}
cpu = {k: v["user"] + v["system"] for k, v in r.items()}
for k in sys.argv[3:]:
    print(f"  {k:17} wall {wall[k]:.3f} s (+/- {r[k]['stddev']:.3f}, {mb / wall[k]:.0f} MB/s)  cpu (user+sys) {cpu[k]:.3f} s")
for k in ("zelvora-cat", "zelvora-cat-full"):
    print(f"  ratio {k}/curl: wall {wall[k] / wall['curl']:.2f} (target <= 1.3)"
          f", to ffmpeg-concat {wall[k] / wall['ffmpeg-concat']:.2f}")
if "zelvora-cat-local" in wall:
    print(f"  ratio zelvora-cat-local/curl: wall {wall['zelvora-cat-local'] / wall['curl']:.2f} (the join alone, no transfer)")
    net, local = cpu["zelvora-cat"] / mb * 1000, cpu["zelvora-cat-local"] / mb * 1000
    print(f"  cpu per MB: network join {net:.2f} ms, local join {local:.2f} ms, ratio {net / local:.2f} (target <= 1.3)")
PY
}

# Round 1: loopback at full speed. The join must be whole before its time
# means anything.
if [[ " $ROUNDS " == *" loopback "* ]]; then
loopback_nginx_start "$PARTS" "$WORK/nginx"
write_lists
count() { ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1" | awk '{ s += $1 } END { print s }'; }
want=0
for ((i = 0; i < COUNT; i++)); do want=$((want + $(count "$PARTS/part$i.flv"))); done
for list in net net-full; do
    "$CAT" -o "$WORK/joined.mkv" "plist://$WORK/$list.plist" 2>/dev/null
    got=$(count "$WORK/joined.mkv")
    [ "$got" -eq "$want" ] || { echo "$list: joined stream has $got packets, the parts $want" >&2; exit 1; }
done
echo "joined streams hold all $got packets of the parts"
rm -f "$WORK/joined.mkv"
# Bytes copied in user space per byte of the parts, network against local.
copies() {  # copies PLAYLIST
    COPY_COUNT_OUT=$WORK/copies.txt LD_PRELOAD=$COUNT_LIB "$CAT" -o /dev/null "plist://$WORK/$1" 2>/dev/null
    cut -d' ' -f1 "$WORK/copies.txt"
}
net_copies=$(copies net.plist)
local_copies=$(copies local.plist)
python3 -c 'import sys; b, n, l = map(int, sys.argv[1:]); print(f"user-space copies per byte of the parts: network join {n / b:.2f}, local join {l / b:.2f}, the network adds {(n - l) / b:.2f}")' \
    "$bytes" "$net_copies" "$local_copies"
echo "loopback, unpaced:"
hyperfine --warmup 1 --runs 8 --export-json "$WORK/loopback.json" \
    -n zelvora-cat "$JOIN" -n zelvora-cat-full "$FULL_JOIN" -n curl "curl -s --noproxy 127.0.0.1$CURL_ARGS" \
    -n ffmpeg-concat "$(concat)" -n zelvora-cat-local "$LOCAL_JOIN" >/dev/null
report "$WORK/loopback.json" zelvora-cat zelvora-cat-full curl ffmpeg-concat zelvora-cat-local
loopback_nginx_stop
fi

# Round 2: the same server pacing each response (the distant round uses it too).
[[ " $ROUNDS " == *" paced "* || " $ROUNDS " == *" distant "* ]] || exit 0
RATE=${HTTP_JOIN_RATE:-50m}
loopback_nginx_start "$PARTS" "$WORK/nginx-paced" "$RATE"
write_lists
if [[ " $ROUNDS " == *" paced "* ]]; then
echo "loopback, each response paced to $RATE bytes/s:"
hyperfine --warmup 1 --runs 5 --export-json "$WORK/paced.json" \
    -n zelvora-cat "$JOIN" -n zelvora-cat-full "$FULL_JOIN" -n curl "curl -s --noproxy 127.0.0.1$CURL_ARGS" \
    -n ffmpeg-concat "$(concat)" >/dev/null
report "$WORK/paced.json" zelvora-cat zelvora-cat-full curl ffmpeg-concat
fi
[[ " $ROUNDS " == *" distant "* ]] || exit 0

# Round 3: the paced server at a distance.
RTT_MS=${HTTP_JOIN_RTT_MS:-40}
PROXY_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 "$ROOT/bench/delay-proxy.py" "$PROXY_PORT" "$NGINX_PORT" $((RTT_MS / 2)) > "$WORK/proxy.out" &
PROXY_PID=$!
for ((i = 0; i < 100; i++)); do grep -q ready "$WORK/proxy.out" && break; sleep 0.1; done
grep -q ready "$WORK/proxy.out" || { echo "the delay proxy did not start" >&2; exit 1; }
write_lists "$PROXY_PORT"
echo "paced to $RATE bytes/s and $RTT_MS ms away:"
hyperfine --warmup 1 --runs 3 --export-json "$WORK/distant.json" \
    -n zelvora-cat "$JOIN" -n zelvora-cat-full "$FULL_JOIN" -n curl "curl -s --noproxy 127.0.0.1$CURL_ARGS" \
    -n ffmpeg-concat "$(concat)" >/dev/null
report "$WORK/distant.json" zelvora-cat zelvora-cat-full curl ffmpeg-concat
echo "load average while measuring: $(cut -d' ' -f1-3 /proc/loadavg) (the machine is shared: wall times are noisy)"

# Sourced by tools/demo and bench scripts: a throwaway nginx on 127.0.0.1
# serving one folder. Its config, pid, logs and temp dirs live under a prefix
# the caller gives, so nothing outside it is touched; it runs in the
# foreground as a child of the script, as root or as a normal user.
#   loopback_nginx_start DOCROOT PREFIX [RATE]
#                                         sets NGINX_PID and NGINX_PORT; with
#                                         RATE (nginx size, e.g. 50m) every
#                                         response is paced to RATE bytes/s
#   loopback_nginx_stop                   (put it in the caller's EXIT trap)
NGINX_PID=
NGINX_PORT=

loopback_nginx_start() {
    local root=$1 prefix=$2 rate=${3:-} template nginx attempt pacing=
    template="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/support/nginx.conf.in"
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    [ -x "$nginx" ] || { echo "nginx is not installed" >&2; return 1; }
    mkdir -p "$prefix"
    # A server that paces each response, as a link slower than loopback would.
    # nginx sends a chunk, then sleeps chunk/rate in whole milliseconds: chunks
    # of 256 KiB keep that rounding small (5 ms at 50m) and the burst at the
    # start of each response short.
    [ -z "$rate" ] || pacing="    limit_rate $rate;\n    sendfile_max_chunk 256k;\n"
    # A port picked free may be taken before nginx binds it: try a few.
    for attempt in 1 2 3 4 5; do
        NGINX_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        # "user" matters only when started as root (the workers then run as
        # the caller too, so they read what it made); others drop the line.
        sed -e "s|@USER@|$(id -un)|" -e "s|@GROUP@|$(id -gn)|" -e "s|@PREFIX@|$prefix|g" \
            -e "s|@ROOT@|$root|" -e "s|@PORT@|$NGINX_PORT|" \
            -e "$([ "$(id -u)" -eq 0 ] || echo '/^user /d')" \
            -e "s|^    sendfile on;$|&\n$pacing|" "$template" > "$prefix/nginx.conf"
        : > "$prefix/error.log"
        "$nginx" -p "$prefix" -e "$prefix/error.log" -c "$prefix/nginx.conf" &
        NGINX_PID=$!
        # Wait for the listener, bounded to 10 s, or for nginx to give up.
        local i
        for ((i = 0; i < 100; i++)); do
            if curl -s --noproxy 127.0.0.1 -o /dev/null "http://127.0.0.1:$NGINX_PORT/"; then return 0; fi
            kill -0 "$NGINX_PID" 2>/dev/null || break
            sleep 0.1
        done
        loopback_nginx_stop
    done
    echo "nginx did not start:" >&2
    cat "$prefix/error.log" >&2
    return 1
}

loopback_nginx_stop() {
    if [ -n "$NGINX_PID" ]; then
        kill "$NGINX_PID" 2>/dev/null || true   # TERM: fast shutdown of master and worker
        wait "$NGINX_PID" 2>/dev/null || true
        NGINX_PID=
    fi
}

#!/usr/bin/env bash
# HLS playlists against ffmpeg's HLS reader, in the same run, over the
# tests' expiring-token server (bench/hls-token-server) on loopback, with a
# 20 s playlist of 2 s MPEG-TS segments (720p H.264 at 4.5 Mbit/s + AAC:
# about 600 KB a second of media, so that the 600 KB/s link plays in real time).
# ffmpeg 5.1 cannot stream-copy the segments' AAC (ADTS, no configuration
# record before the first packet) into Matroska ("Error parsing AAC
# extradata"), so its output is MPEG-TS (`-c copy -f mpegts -`): the same
# reading, a lighter muxer.
#   first    bytes per response paced to 2 MiB/s: time until the output holds
#            64 KiB, hls-cat (the C API) against `ffmpeg -i URL -c copy`
#            (target: ratio <= 0.5);
#   cpu      the whole join at full speed: user + system CPU seconds of the
#            program (target: ratio <= 1.0);
#   seek     at 2 MiB/s: time until the first bytes after a seek to 80 %
#            (16 s): hls-cat --seek 16 (the head dropped, then the seek)
#            against `ffmpeg -ss 16 -i URL ...` (target: ratio <= 0.2);
#   expiry   segment tokens good for 2 s, bodies paced to 600 KB/s: the
#            seconds each program's output holds, the answers 403, and
#            whether ours is byte-identical to the join of the same playlist
#            read from its files; then the playlist's own token good for 3 s
#            (hls-cat answers "PLAYLIST" from the server's /.fresh).
# Method: each command writes to a file that a poller watches (every
# 0.5 ms) from the moment the command is started; the time is when the size
# first reaches the threshold, then the command is stopped. Medians of
# HLS_RUNS runs (default 5).
# Usage: bench/hls.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
CAT=$BUILD/bin/hls-cat
SERVER=$BUILD/bin/hls-token-server
for tool in "$CAT" "$SERVER"; do
    [ -x "$tool" ] || { echo "missing $tool (build the hls-cat and hls-token-server targets)" >&2; exit 1; }
done
for tool in ffmpeg ffprobe python3 curl; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
MEDIA=$BUILD/bench-media/hls-20s-4500k
if [ ! -s "$MEDIA/index.m3u8" ]; then
    echo "making bench media (once per build directory)..."
    mkdir -p "$MEDIA"
    ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i "testsrc2=size=1280x720:rate=25" \
        -f lavfi -i "sine=frequency=440:sample_rate=44100" -t 20 -c:v libx264 -preset veryfast \
        -b:v 4500k -maxrate 4500k -bufsize 4500k -g 50 -pix_fmt yuv420p -c:a aac -b:a 128k -ac 2 -f hls -hls_time 2 \
        -hls_playlist_type vod -hls_segment_filename "$MEDIA/seg%d.ts" "$MEDIA/index.m3u8"
fi
exec python3 - "$CAT" "$SERVER" "$MEDIA" "${HLS_RUNS:-5}" <<'PY'
import os, resource, statistics, subprocess, sys, tempfile, time

cat, server_bin, media, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
root = os.path.dirname(media)
playlist = "/" + os.path.basename(media) + "/index.m3u8"

class Server:
    def __init__(self, segment_ms, playlist_ms, rate):
        self.p = subprocess.Popen([server_bin, root, str(segment_ms), str(playlist_ms), str(rate)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.base = "http://127.0.0.1:%s" % self.p.stdout.readline().strip()
    def stop(self):
        self.p.stdin.close()
        stats = {}
        for line in self.p.stdout:
            kind, key, count = line.split()
            stats[(kind, key)] = int(count)
        self.p.wait()
        return stats

def timed(cmd, threshold):
    """Seconds until the output file holds threshold bytes (None: never)."""
    with tempfile.NamedTemporaryFile() as out:
        start = time.monotonic()
        p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL)
        reached = None
        while reached is None:
            if os.fstat(out.fileno()).st_size >= threshold:
                reached = time.monotonic() - start
            elif p.poll() is not None:
                break
            else:
                time.sleep(0.0005)
        p.kill()
        p.wait()
        return reached

def median(cmd, threshold):
    times = [timed(cmd, threshold) for _ in range(runs)]
    return statistics.median(t for t in times if t is not None) if any(t is not None for t in times) else None

def cpu(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)

def ffmpeg(url, *before):
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", *before, "-i", url,
            "-c", "copy", "-f", "mpegts", "-"]

def ratio(ours, theirs):
    return "%.3f" % (ours / theirs) if ours and theirs else "n/a"

def show(name, ours, theirs, target):
    fmt = lambda t: "%.3f s" % t if t is not None else "never"
    print("%-7s hls-cat %-10s ffmpeg %-10s ratio %s (target <= %s)" %
          (name, fmt(ours), fmt(theirs), ratio(ours, theirs), target))

MiB2 = 2 * 1024 * 1024
s = Server(0, 0, MiB2)
url = s.base + playlist
show("first", median([cat, url], 65536), median(ffmpeg(url), 65536), "0.5")
show("seek", median([cat, url, "--seek", "16"], 1), median(ffmpeg(url, "-ss", "16"), 1), "0.2")
s.stop()

s = Server(0, 0, 0)
url = s.base + playlist
ours = statistics.median(cpu([cat, url]) for _ in range(runs))
theirs = statistics.median(cpu(ffmpeg(url)) for _ in range(runs))
print("cpu     hls-cat %.3f s   ffmpeg %.3f s   ratio %s (target <= 1.0)" % (ours, theirs, ratio(ours, theirs)))
s.stop()

def duration(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                        path], capture_output=True, text=True)
    try:
        return float(r.stdout.strip())
    except ValueError:
        return 0.0

reference = subprocess.run([cat, os.path.join(media, "index.m3u8")], capture_output=True).stdout
for name, playlist_ms in (("segment tokens 2 s", 0), ("and a playlist token 3 s", 3000)):
    with tempfile.TemporaryDirectory() as work:
        s = Server(2000, playlist_ms, 600000)
        url = s.base + playlist
        if playlist_ms:
            url = subprocess.run(["curl", "-s", s.base + "/.fresh?p=" + playlist], capture_output=True,
                                 text=True).stdout.strip()
        mine, theirs = os.path.join(work, "ours.mkv"), os.path.join(work, "ffmpeg.mkv")
        with open(theirs, "wb") as out:
            f = subprocess.run(ffmpeg(url), stdout=out, stderr=subprocess.PIPE, text=True)
        refused_ffmpeg = s.stop().get(("status", "403"), 0)
        s2 = Server(2000, playlist_ms, 600000)
        url = s2.base + playlist
        cmd = [cat, url]
        if playlist_ms:
            url = subprocess.run(["curl", "-s", s2.base + "/.fresh?p=" + playlist], capture_output=True,
                                 text=True).stdout.strip()
            cmd = [cat, url, "--playlist-command", "curl -s '%s/.fresh?p=%s'" % (s2.base, playlist)]
        with open(mine, "wb") as out:
            o = subprocess.run(cmd, stdout=out, stderr=subprocess.PIPE, text=True)
        stats = s2.stop()
        same = open(mine, "rb").read() == reference
        print("expiry (%s, 600 KB/s, 20 s):" % name)
        print("  ffmpeg  exit %d, %.1f s of 20, %d answers 403" % (f.returncode, duration(theirs), refused_ffmpeg))
        print("  hls-cat exit %d, %.1f s of 20, %d answers 403, %d playlist fetches, byte-identical: %s%s" %
              (o.returncode, duration(mine), stats.get(("status", "403"), 0),
               stats.get(("path", playlist), 0), "yes" if same else "NO",
               "".join(" (" + l + ")" for l in o.stderr.splitlines() if l.startswith(("loss:", "failed:")))))
PY

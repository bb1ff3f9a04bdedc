# Shared by the fixture scripts: bit-exact encoding flags and a helper that
# makes a file only when it is missing. Sourced, not run.
set -euo pipefail
OUT=${1:?output directory}
mkdir -p "$OUT"
FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)
# Deterministic output: no encoder version strings, one thread, fixed flags.
BITEXACT=(-fflags +bitexact -flags:v +bitexact -flags:a +bitexact -map_metadata -1)
X264=(-c:v libx264 -preset veryfast -threads 1 -x264-params "bframes=2:keyint=25:min-keyint=25:scenecut=0")
AAC=(-c:a aac -b:a 96k)
# make FILE CMD...: runs CMD (which writes FILE) unless FILE exists.
make() {
    local file=$1; shift
    [ -s "$OUT/$file" ] && return 0
    "$@"
}

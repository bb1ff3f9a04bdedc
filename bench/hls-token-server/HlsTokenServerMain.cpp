// The expiring-token HLS server of the tests (tests/support/HlsTokenServer)
// as a program, for the benchmarks that run peers against it:
//   hls-token-server ROOT SEGMENT_LIFETIME_MS PLAYLIST_LIFETIME_MS RATE_BYTES_PER_S
// prints its port on a line of its own, then serves until its standard
// input closes (or SIGTERM); on the way out it prints the answers it gave
// per status and the requests per path, one "status N COUNT" or
// "path PATH COUNT" line each.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/HlsTokenServer.h"

namespace {
volatile std::sig_atomic_t stopping = 0;
void OnSignal(int) {
    stopping = 1;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(
            stderr, "usage: hls-token-server ROOT SEGMENT_LIFETIME_MS PLAYLIST_LIFETIME_MS RATE\n");
        return 2;
    }
    HlsTokenServer server(argv[1]);
    server.segmentLifetimeMs = std::atoll(argv[2]);
    server.playlistLifetimeMs = std::atoll(argv[3]);
    server.rateBytesPerSecond = std::strtoull(argv[4], nullptr, 10);
    if (!server.Start()) {
        std::fprintf(stderr, "hls-token-server: cannot listen on loopback\n");
        return 1;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::printf("%u\n", server.Port());
    std::fflush(stdout);
    char byte;
    while (!stopping && read(STDIN_FILENO, &byte, 1) > 0) {
    }
    server.Stop();
    for (int status : {200, 206, 403, 404, 416})
        std::printf("status %d %d\n", status, server.StatusCount(status));
    std::map<std::string, int> paths;
    for (const std::string& path : server.RequestedPaths()) ++paths[path];
    for (const auto& [path, count] : paths) std::printf("path %s %d\n", path.c_str(), count);
    return 0;
}

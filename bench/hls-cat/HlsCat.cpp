// An HLS playlist through the C API, for bench/hls.sh:
//   hls-cat URL [--seek SECONDS] [--max-height N] [--playlist-command CMD]
// writes the joined stream to stdout; with --seek, the head (the first read)
// is dropped, the stream is sought to SECONDS by time and only what follows
// is written. --playlist-command answers the "PLAYLIST" question with the
// first line CMD prints. On the way out: "loss: REASON (LOCATION)" on stderr
// when data was lost, and the exit status 1.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zelvora/stream.h"

namespace {

int AnswerPlaylist(void* user, const zelvora_part_question* q, char* location, size_t size) {
    const char* command = static_cast<const char*>(user);
    if (!command || std::strcmp(q->reason, "PLAYLIST") != 0) return 0;
    FILE* pipe = popen(command, "r");
    if (!pipe) return 0;
    std::string line(size, '\0');
    const bool got = std::fgets(line.data(), static_cast<int>(size), pipe) != nullptr;
    pclose(pipe);
    if (!got) return 0;
    line.resize(std::strcspn(line.c_str(), "\r\n"));
    if (line.empty() || line.size() >= size) return 0;
    std::memcpy(location, line.c_str(), line.size() + 1);
    return 1;
}

bool WriteAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = write(STDOUT_FILENO, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: hls-cat URL [--seek S] [--max-height N] [--playlist-command CMD]\n");
        return 2;
    }
    double seek = -1.0;
    zelvora_options options{};
    options.struct_size = sizeof options;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seek") == 0) seek = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--max-height") == 0)
            options.max_height = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--playlist-command") == 0) {
            options.part_location = AnswerPlaylist;
            options.user = argv[i + 1];
        }
    }
    zelvora_stream* s = zelvora_new();
    if (!s) return 1;
    int status = zelvora_open(s, argv[1], &options);
    static char buffer[1 << 18];
    if (status == 0 && seek >= 0.0) {
        const int64_t head = zelvora_read(s, buffer, sizeof buffer);
        status = head < 0 ? static_cast<int>(head) : zelvora_seek_time(s, seek);
    }
    while (status == 0) {
        const int64_t n = zelvora_read(s, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            status = static_cast<int>(n);
        } else if (!WriteAll(buffer, static_cast<size_t>(n))) {
            status = -1;
        }
    }
    if (status != 0) {
        zelvora_loss_info loss{};
        loss.struct_size = sizeof loss;
        if (zelvora_loss(s, &loss) == 1)
            std::fprintf(stderr, "loss: part %d: %s (%s)\n", loss.part_index, loss.reason,
                         loss.location);
        else
            std::fprintf(stderr, "failed: %s\n", zelvora_strerror(status));
    }
    zelvora_close(s);
    return status == 0 ? 0 : 1;
}

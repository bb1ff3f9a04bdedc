// Runs the join engine on a playlist and writes the joined stream to a file:
// the smallest host that measures the engine alone (no byte stream, no
// activation). Usage: join-local-cat PLAYLIST OUTPUT [READ_BYTES]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Zelvora/Core/MatroskaJoinStream.h"
#include "tools/common/HostText.h"
#include "tools/common/FfmpegLog.h"
#include "tools/common/MemoryPolicy.h"
#include "tools/common/WriteAll.h"

namespace {

// What zelvora-cat asks per read.
constexpr long kReadSize = 256 * 1024;


}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PLAYLIST OUTPUT [READ_BYTES]\n", argv[0]);
        return 2;
    }
    // The same allocator settings as zelvora-cat, so that the engine is
    // measured as the program runs it.
    KeepFreedMemoryForReuse();
    // zelvora-cat's default: FFmpeg's warnings are neither formatted nor
    // written, only its errors.
    LogFfmpegErrorsOnly();
    long readBytes = argc > 3 ? std::strtol(argv[3], nullptr, 10) : kReadSize;
    if (readBytes <= 0) readBytes = kReadSize;
    std::u16string path = Utf8ToWide(argv[1]);
    MatroskaJoinStream join;
    if (!join.Init(path.c_str())) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], join.Refusal().reason.c_str());
        return 1;
    }
    // Straight to the file, as zelvora-cat writes: a stdio buffer would copy
    // every byte once more and split each read into several writes.
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return 1;
    const std::vector<uint8_t>& header = join.HeaderBytes();
    bool ok = WriteAll(out, header.data(), header.size());
    std::vector<uint8_t> buffer(static_cast<size_t>(readBytes));
    while (ok) {
        uint32_t n = join.ReadOutput(buffer.data(), static_cast<uint32_t>(buffer.size()));
        if (n == 0) break;
        ok = WriteAll(out, buffer.data(), n);
    }
    ok = close(out) == 0 && ok;
    // A measurement over a stream that lost data measures the wrong thing.
    if (join.Loss().Failed()) {
        std::fprintf(stderr, "part %lld lost: %s\n", static_cast<long long>(join.Loss().partIndex) + 1,
                     join.Loss().reason.c_str());
        return 1;
    }
    return ok ? 0 : 1;
}

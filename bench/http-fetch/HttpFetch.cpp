// Reads one URL to its end through the HTTP part source, as the join engine
// would, and prints the byte count. Usage: http-fetch URL [readSize]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Zelvora/source/HttpDataSource.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: http-fetch URL [readSize]\n");
        return 2;
    }
    HttpSourceSettings settings;
    settings.url = argv[1];
    settings.timeoutSeconds = 35;
    uint32_t readSize = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 65536;
    if (readSize == 0) readSize = 65536;
    HttpDataSource source(settings);
    if (source.Open() != PartStatus::Success) {
        PartSourceFailure failure = source.LastFailure();
        std::fprintf(stderr, "open failed: kind %d, HTTP status %d, HTTP error %s\n", static_cast<int>(failure.kind),
                     failure.httpStatus, HttpErrorName(failure.httpError));
        return 1;
    }
    std::vector<char> buffer(readSize);
    uint64_t total = 0;
    for (;;) {
        uint32_t n = 0;
        if (source.Read(buffer.data(), readSize, &n) != PartStatus::Success || n == 0) break;
        total += n;
    }
    int64_t size = 0;
    source.GetSize(&size);
    std::printf("%llu\n", static_cast<unsigned long long>(total));
    return static_cast<int64_t>(total) == size ? 0 : 1;
}

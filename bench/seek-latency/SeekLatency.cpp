// seek-latency LIBRARY PLAYLIST SECONDS RUNS: opens the playlist through the
// library as a host does, reads the head, then measures the time from
// TimeSeek(SECONDS) to the first byte read after it; once per run on a fresh
// stream. Prints "median_ms MIN_ms" style results on standard output.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/HostText.h"
#include "tools/common/ZelvoraLibrary.h"

namespace {

constexpr ULONG kHeadRead = 16 * 1024 * 1024;
constexpr ULONG kRead = 64 * 1024;

int Fail(const std::string& message) {
    std::fprintf(stderr, "seek-latency: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return Fail("usage: seek-latency LIBRARY PLAYLIST SECONDS RUNS");
    const double seconds = std::atof(argv[3]);
    const int runs = std::max(1, std::atoi(argv[4]));
    // The library writes nothing to stdout: the results go there directly.
    FILE* results = stdout;

    ZelvoraLibrary library(argv[1]);
    if (!library.Loaded()) return Fail(library.Error());
    const std::u16string url = u"plist://" + Utf8ToWide(argv[2]);

    std::vector<double> ms;
    std::vector<BYTE> buffer(kHeadRead);
    for (int run = 0; run < runs; ++run) {
        ComPtr<IMFSchemeHandler> handler;
        std::string why;
        if (FAILED(library.ActivateHandler(&handler, nullptr, &why))) return Fail(why);
        OpenOutcome open = OpenUrl(handler.Get(), url);
        if (FAILED(open.begin)) return Fail("open failed: " + HresultText(open.begin));
        ComPtr<IMFByteStream> stream = std::move(open.stream);
        ComPtr<IMFByteStreamTimeSeek> seek;
        if (!stream || FAILED(stream.As(IID_IMFByteStreamTimeSeek, &seek)))
            return Fail("the playlist could not be opened");
        ULONG n = 0;
        if (FAILED(stream->Read(buffer.data(), kHeadRead, &n)) || n == 0) return Fail("no head");

        auto start = std::chrono::steady_clock::now();
        HRESULT hr = seek->TimeSeek(static_cast<QWORD>(std::llround(seconds * 10000000.0)));
        n = 0;
        if (SUCCEEDED(hr)) stream->Read(buffer.data(), kRead, &n);
        auto end = std::chrono::steady_clock::now();
        if (FAILED(hr) || n == 0) return Fail("the seek failed");
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        stream->Close();
    }
    std::sort(ms.begin(), ms.end());
    std::fprintf(results, "median_ms %.3f min_ms %.3f runs %d\n", ms[ms.size() / 2], ms.front(), runs);
    std::fflush(results);
    return 0;
}

// The library writes nothing to the host's standard streams: a join, a time
// seek, a restart, a loss and a refused open leave descriptors 1 and 2
// untouched (the engine's fixed lines go to its debug sink, which is silent
// unless ZELVORA_DEBUG_OUTPUT is set). MP4 parts: FFmpeg reads them without
// a word of its own at its default log level, which this host leaves as is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/TempDir.h"

namespace {

// Points descriptors 1 and 2 at files while alive.
class StandardStreamsToFiles {
public:
    explicit StandardStreamsToFiles(const TempDir& dir)
        : outPath_(dir.File("stdout.txt")), errPath_(dir.File("stderr.txt")) {
        std::fflush(stdout);
        std::fflush(stderr);
        savedOut_ = dup(STDOUT_FILENO);
        savedErr_ = dup(STDERR_FILENO);
        int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
    }
    // Restores the descriptors; gives what was written to each.
    void Finish(std::string* out, std::string* err) {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(savedOut_, STDOUT_FILENO);
        dup2(savedErr_, STDERR_FILENO);
        close(savedOut_);
        close(savedErr_);
        savedOut_ = savedErr_ = -1;
        *out = ReadFileBytes(outPath_);
        *err = ReadFileBytes(errPath_);
    }
    ~StandardStreamsToFiles() {
        std::string out, err;
        if (savedOut_ >= 0) Finish(&out, &err);
    }

private:
    std::string outPath_, errPath_;
    int savedOut_ = -1, savedErr_ = -1;
};

TEST(QuietLibrary, NothingReachesStdoutOrStderrDuringAJoin) {
    ::unsetenv("ZELVORA_DEBUG_OUTPUT");
    TempDir dir;
    std::string good = WriteLocalPlaylist(
        dir.Path(), "good.plist",
        {MediaPath("join-part0.mp4"), MediaPath("join-part1.mp4"), MediaPath("join-part2.mp4")});
    std::string lossy = WriteLocalPlaylist(
        dir.Path(), "lossy.plist", {MediaPath("join-part0.mp4"), MediaPath("join-hevc.mp4")});
    std::string refused = WriteLocalPlaylist(dir.Path(), "refused.plist", {dir.File("none.mp4")});

    ZelvoraLibrary library(kTestLibrary);
    ASSERT_TRUE(library.Loaded());
    HRESULT seek = E_UNEXPECTED, restart = E_UNEXPECTED, lost = S_OK, refusal = S_OK;
    size_t bytes = 0;
    std::string out, err;
    {
        StandardStreamsToFiles streams(dir);
        ComPtr<IMFSchemeHandler> handler;
        if (SUCCEEDED(library.ActivateHandler(&handler))) {
            OpenOutcome open = OpenUrl(handler.Get(), PlistUrl(good), kAwaitMs);
            if (open.stream) {
                bytes = ReadToEnd(open.stream.Get(), 4096).size();
                ComPtr<IMFByteStreamTimeSeek> timeSeek;
                if (SUCCEEDED(open.stream.As(IID_IMFByteStreamTimeSeek, &timeSeek)))
                    seek = timeSeek->TimeSeek(30000000);  // 3 s
                ReadToEnd(open.stream.Get(), 4096);
                restart = open.stream->Seek(msoBegin, 0, 0, nullptr);
                ReadToEnd(open.stream.Get(), 65536);
                open.stream->Close();
            }
            OpenOutcome second = OpenUrl(handler.Get(), PlistUrl(lossy), kAwaitMs);
            if (second.stream) {
                std::string buffer(65536, '\0');
                ULONG n = 0;
                do {
                    lost = second.stream->Read(reinterpret_cast<BYTE*>(buffer.data()), 65536, &n);
                } while (SUCCEEDED(lost) && n > 0);
                second.stream->Close();
            }
            refusal = OpenUrl(handler.Get(), PlistUrl(refused), kAwaitMs).end;
        }
        streams.Finish(&out, &err);
    }
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(seek, S_OK);
    EXPECT_EQ(restart, S_OK);
    EXPECT_EQ(lost, MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(refusal, ZELVORA_E_NOT_FOUND);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

}  // namespace

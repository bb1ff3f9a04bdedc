// What zelvora-cat lets FFmpeg print: errors only by default, everything
// with --verbose; the library's probing of valid parts gives FFmpeg nothing
// to print at either level. The library itself prints nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

// Runs a shell command; returns its exit status and what it wrote to stderr.
int RunForStderr(const std::string& command, std::string* errors) {
    FILE* pipe = popen((command + " 2>&1 >/dev/null").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) errors->append(buffer, n);
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Contains(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

TEST(ZelvoraCatLog, ProbingIsQuietAtEveryLevel) {
    ::unsetenv("ZELVORA_DEBUG_OUTPUT");
    TempDir dir;
    std::string playlist = WriteLocalPlaylist(
        dir.Path(), "parts.plist",
        {MediaPath("join-part0.flv"), MediaPath("join-part1.flv"), MediaPath("join-part2.flv")});
    struct Case {
        const char* options;
        bool verbose;
    } cases[] = {{"", false}, {"--verbose", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string out = dir.File(std::string("out") + (c.verbose ? "-verbose" : "") + ".mkv");
        std::string errors;
        int status = RunForStderr(kCat + " " + c.options + " -o '" + out + "' 'plist://" + playlist + "'",
                                  &errors);
        EXPECT_EQ(status, 0) << errors;
        EXPECT_GT(ReadFileBytes(out).size(), 0u);
        // The probe leaves FFmpeg nothing to report on valid parts, whatever
        // its log level: no decoder it refuses, no stream it could not describe.
        EXPECT_FALSE(Contains(errors, "not on whitelist")) << errors;
        EXPECT_FALSE(Contains(errors, "Could not find codec parameters")) << errors;
        // The engine's own lines go to the library's debug sink, not to stderr.
        EXPECT_FALSE(Contains(errors, "MatroskaJoinStream::Init")) << errors;
        if (!c.verbose) {
            EXPECT_EQ(errors, "");
        }
    }
}

}  // namespace

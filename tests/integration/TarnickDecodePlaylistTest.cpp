// tarnick-decode given a "plist://" URL: libzelvora joins the playlist and
// every picture of the joined stream is decoded, as from the file
// zelvora-cat writes of it. The library is loaded only for such a URL: a
// plain file decodes where there is no libzelvora.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kDecode = TEST_BIN_DIR "/tarnick-decode";
const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ToolRun Shell(const TempDir& dir, const std::string& command) {
    const int status = std::system(
        (command + " >'" + dir.File("out.txt") + "' 2>'" + dir.File("err.txt") + "'").c_str());
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFileBytes(dir.File("out.txt"));
    run.err = ReadFileBytes(dir.File("err.txt"));
    return run;
}

size_t Lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(TarnickDecodePlaylist, DecodesEveryPictureOfTheJoinedStream) {
    TempDir dir;
    const std::vector<std::string> parts = {MediaPath("join-part0.flv"),
                                            MediaPath("join-part1.flv")};
    const std::string url = "plist://" + WriteLocalPlaylist(dir.Path(), "two.plist", parts);
    const std::string joined = dir.File("joined.mkv");
    ASSERT_EQ(Shell(dir, "'" + kCat + "' -o '" + joined + "' '" + url + "'").exitCode, 0);

    ToolRun fromFile = Shell(dir, "'" + kDecode + "' -q --md5 '" + joined + "'");
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    ToolRun fromUrl = Shell(dir, "'" + kDecode + "' -q --md5 '" + url + "'");
    EXPECT_EQ(fromUrl.exitCode, 0);
    EXPECT_EQ(fromUrl.err, "");
    EXPECT_EQ(fromUrl.out, fromFile.out);
    // Every picture of both parts.
    size_t pictures = 0;
    for (const std::string& part : parts) {
        ToolRun one = Shell(dir, "'" + kDecode + "' -q --md5 '" + part + "'");
        ASSERT_EQ(one.exitCode, 0) << one.err;
        pictures += Lines(one.out);
    }
    EXPECT_EQ(Lines(fromUrl.out), pictures);
    EXPECT_GT(pictures, 50u);
}

TEST(TarnickDecodePlaylist, WithoutTheLibraryOnlyAPlaylistFails) {
    TempDir dir;
    // The program beside a library folder that holds libtarnick alone.
    ASSERT_EQ(mkdir(dir.File("bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("lib").c_str(), 0755), 0);
    const std::string program = dir.File("bin/tarnick-decode");
    ASSERT_EQ(Shell(dir, "cp '" + kDecode + "' '" + program + "'").exitCode, 0);
    ASSERT_EQ(symlink(TEST_LIB_DIR "/libtarnick.so", dir.File("lib/libtarnick.so").c_str()), 0);
    const std::string part = MediaPath("join-part0.flv");
    const std::string url =
        "plist://" + WriteLocalPlaylist(dir.Path(), "one.plist", std::vector<std::string>{part});

    ToolRun plain = Shell(dir, "'" + program + "' -q --md5 '" + part + "'");
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_GT(Lines(plain.out), 10u);
    ToolRun joined = Shell(dir, "'" + program + "' -q --md5 '" + url + "'");
    EXPECT_EQ(joined.exitCode, 1);
    EXPECT_EQ(
        joined.err.rfind("tarnick-decode: cannot open " + url + ": cannot load the library: ", 0),
        0u)
        << joined.err;
    EXPECT_NE(joined.err.find("(a plist:// URL is read through libzelvora)"), std::string::npos);
    EXPECT_EQ(Lines(joined.err), 1u) << joined.err;
}

TEST(TarnickDecodePlaylist, ARefusedOrLossyPlaylistFailsWithTheLibrarysReason) {
    TempDir dir;
    const std::string part = MediaPath("join-part0.flv");
    const std::string random = MediaPath("join-random.bin");
    struct Case {
        const char* name;
        std::string url;
        std::string message;
    } cases[] = {
        {"no playlist file", "plist://" + dir.File("none.plist"),
         "the playlist file does not exist"},
        {"a part that is no media",
         "plist://" + WriteLocalPlaylist(dir.Path(), "bad.plist", {part, random}),
         "part 2 of 2 (" + random + "): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = Shell(dir, "'" + kDecode + "' -q --md5 '" + c.url + "'");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("tarnick-decode: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // One line of the program's own; FFmpeg's decoders, opened while the
        // library probes a part, may say what they make of bytes that are no
        // media (at its error level, which the program shows).
        size_t own = 0;
        for (size_t at = run.err.find("tarnick-decode: "); at != std::string::npos;
             at = run.err.find("tarnick-decode: ", at + 1))
            ++own;
        EXPECT_EQ(own, 1u) << run.err;
    }
}

}  // namespace

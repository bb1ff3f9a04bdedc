/*
 * Exercises the text conversion, file, directory, tick and debug output helpers against the real
 * file system. Conversions are checked in both directions, with malformed input and at their size
 * limits. File tests take their paths from a TempDir of their own and name files in UTF-16 or
 * UTF-8, so no test depends on what another left behind.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/debug/DebugOutput.h"
#include "platform/file/File.h"
#include "platform/text/Utf.h"
#include "platform/time/Ticks.h"
#include "tests/support/TempDir.h"

namespace {

TEST(Utf, RoundTripsAcrossAllPlanes) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC";  // a é € 🎬
    std::u16string wide;
    ASSERT_TRUE(Utf8ToUtf16(text, &wide));
    EXPECT_EQ(wide, u"a\u00E9\u20AC\U0001F3AC");
    // The first three characters take one unit each and the last a surrogate pair: 1 + 1 + 1 + 2 =
    // 5 units from 10 bytes.
    EXPECT_EQ(wide.size(), 5u);
    std::string back;
    ASSERT_TRUE(Utf16ToUtf8(wide, &back));
    EXPECT_EQ(back, text);
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
    // Each undecodable byte gives its own U+FFFD, not each broken sequence: E2 82 becomes two and
    // ED A0 80 three. Valid text before the break is kept.
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"\xFF", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},                // truncated sequence at the end
        {"\xE2\x82", u"\uFFFD\uFFFD"},        // truncated three-byte sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToUtf16(c.in), c.out);
    }
    // The escape ends at x, which is no hex digit, so the input is the unit D800 followed by 'x'.
    // EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx") << "a lone surrogate is replaced";
}

TEST(Utf, HonoursUnitLimits) {
    char16_t buffer[261];
    std::string longPath(260, 'x');
    // 261 units hold 260 characters and the terminator, which the returned count leaves out. One
    // character more gives -1 and an empty string, not a shortened path.
    EXPECT_EQ(Utf8ToUtf16(longPath, buffer, 261), 260);
    EXPECT_EQ(buffer[260], 0);
    EXPECT_EQ(Utf8ToUtf16(longPath + "y", buffer, 261), -1);
    EXPECT_EQ(buffer[0], 0);
    std::u16string wide;
    // A supplementary character needs two units: it does not fit in one.
    EXPECT_FALSE(Utf8ToUtf16("\xF0\x9F\x8E\xAC", &wide, 1));
    // Not even half of the surrogate pair is left behind.
    EXPECT_TRUE(wide.empty());
}

TEST(FileHandle, CreatesWritesSeeksAndReads) {
    TempDir dir;
    std::u16string path = ToUtf16(dir.File("data.bin"));
    {
        // The inner scope ends this handle's life before the file is opened again for reading.
        FileHandle f = FileHandle::Open(path, FileHandle::Mode::CreateAlways);
        ASSERT_TRUE(f.IsValid());
        ASSERT_TRUE(f.Write("hello world", 11));
        int64_t size = 0;
        ASSERT_TRUE(f.Size(&size));
        EXPECT_EQ(size, 11);
        EXPECT_TRUE(f.Flush());
    }
    FileHandle f = FileHandle::Open(path, FileHandle::Mode::ReadExisting);
    ASSERT_TRUE(f.IsValid());
    int64_t pos = -1;
    ASSERT_TRUE(f.Seek(6, FileHandle::Origin::Begin, &pos));
    EXPECT_EQ(pos, 6);
    char buf[16] = {};
    uint32_t got = 0;
    // Only 5 bytes remain after offset 6, so asking for 16 succeeds with a short count. The end of
    // the file is a success too, told by a count of 0 and not by the return value.
    ASSERT_TRUE(f.Read(buf, sizeof buf, &got));
    EXPECT_EQ(std::string(buf, got), "world");
    ASSERT_TRUE(f.Read(buf, sizeof buf, &got));
    EXPECT_EQ(got, 0u) << "end of file reads 0 bytes";
    EXPECT_FALSE(f.Write("x", 1)) << "read-only handle";
}

TEST(FileHandle, BackslashesAreSeparatorsAndMissingFilesFail) {
    TempDir dir;
    dir.Write("a.txt", "abc");
    // Mixes both separators in one path: the directory part keeps its forward slashes.
    std::string withBackslash = dir.Path() + "\\a.txt";
    FileHandle f = FileHandle::Open(withBackslash, FileHandle::Mode::ReadExisting);
    EXPECT_TRUE(f.IsValid());
    FileHandle missing = FileHandle::Open(dir.File("none"), FileHandle::Mode::ReadExisting);
    EXPECT_FALSE(missing.IsValid());
    FileHandle directory = FileHandle::Open(dir.Path(), FileHandle::Mode::ReadExisting);
    EXPECT_FALSE(directory.IsValid()) << "a directory is not a file";
}

// Opening for reading never waits and takes regular files only: a FIFO
// without a writer would block the open, one with a silent writer every read.
TEST(FileHandle, ExistingOpensRefuseSpecialFilesWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string path;
        int error;
    } cases[] = {
        {"FIFO", fifo, kNotARegularFile},
        {"character device", "/dev/zero", kNotARegularFile},
        {"directory", dir.Path(), EISDIR},
    };
    for (const Case& c : cases) {
        // On Linux a read/write open of a FIFO does not wait for a peer, so that mode needs the
        // file type check as well.
        for (FileHandle::Mode mode :
             {FileHandle::Mode::ReadExisting, FileHandle::Mode::ReadWriteExisting}) {
            SCOPED_TRACE(c.name);
            FileHandle f = FileHandle::Open(c.path, mode);
            EXPECT_FALSE(f.IsValid());
            EXPECT_EQ(f.LastError(), c.error);
        }
    }
    // A FIFO with a writer that never writes is refused as well.
    int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_FALSE(FileHandle::Open(fifo, FileHandle::Mode::ReadExisting).IsValid());
    ::close(writer);
    // A regular file reads as before: the descriptor is blocking again.
    FileHandle file = FileHandle::Open(dir.Write("plain", "abc"), FileHandle::Mode::ReadExisting);
    ASSERT_TRUE(file.IsValid());
    EXPECT_EQ(::fcntl(file.Descriptor(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Directories, CreateReportsExistingAndDeleteRemovesFiles) {
    TempDir dir;
    std::u16string sub = ToUtf16(dir.File("sub"));
    // Starts as the opposite of the expected answer, so the call must really write it; the second
    // call then has to turn it back to true.
    bool exists = true;
    EXPECT_TRUE(CreateDirectoryW(sub.c_str(), &exists));
    EXPECT_FALSE(exists);
    EXPECT_FALSE(CreateDirectoryW(sub.c_str(), &exists));
    EXPECT_TRUE(exists);
    std::u16string file = ToUtf16(dir.Write("f", "x"));
    EXPECT_TRUE(DeleteFileW(file.c_str()));
    EXPECT_FALSE(DeleteFileW(file.c_str()));
}

TEST(Ticks, AreMonotonic) {
    uint64_t a = GetTickCount64();
    uint64_t b = GetTickCount64();
    // Two calls may fall in the same tick, so equal values are allowed.
    EXPECT_LE(a, b);
}

TEST(DebugOutput, CaptureReceivesWideAndNarrowTexts) {
    std::string seen;
    {
        // Wide text reaches the callback as UTF-8, and both kinds arrive in call order with
        // nothing added. The callback refers to seen, which therefore has to outlive the capture.
        DebugOutputCapture capture([&](const std::string& t) { seen += t; });
        OutputDebugStringW(u"ThreadImpl::ThreadWait() fail!\n");
        OutputDebugStringA("x\n");
    }
    EXPECT_EQ(seen, "ThreadImpl::ThreadWait() fail!\nx\n");
    OutputDebugStringA("after capture\n");  // silent sink, no crash
    EXPECT_EQ(seen, "ThreadImpl::ThreadWait() fail!\nx\n");
}

}  // namespace

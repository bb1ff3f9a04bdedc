/*
 * Drives LocalFileDataSource over real temporary files, over a descriptor that cannot be read and
 * over an empty handle. The end of the data and a read error look the same to a reader, Success
 * with zero bytes, and LastFailure tells them apart. Seeks are absolute and may go past the end,
 * and a refused seek leaves the position alone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "Zelvora/source/LocalFileDataSource.h"
#include "tests/support/TempDir.h"

namespace {

// The letters repeat every 26 bytes, so the content shows where a read began: offset 500 holds 'g'
// (500 % 26 = 6) and offset 995 holds 'h' (995 % 26 = 7).
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

std::unique_ptr<LocalFileDataSource> SourceFor(const std::string& path) {
    return std::make_unique<LocalFileDataSource>(
        FileHandle::Open(std::string_view(path), FileHandle::Mode::ReadExisting));
}

TEST(LocalFileDataSource, ReadsToTheEndAndThenGivesNothing) {
    TempDir dir;
    const std::string content = Pattern(1000);
    auto source_ = SourceFor(dir.Write("p.bin", content));
    LocalFileDataSource& source = *source_;
    ASSERT_EQ(source.Open(), PartStatus::Success);
    std::vector<char> buf(4096);
    // Starts at a value no read here can give, so a count that was not written would show.
    uint32_t got = 12345;
    EXPECT_EQ(source.Read(buf.data(), 4096, &got), PartStatus::Success);
    ASSERT_EQ(got, 1000u);
    EXPECT_EQ(std::string(buf.data(), got), content);
    // The end is told by Success with a count of 0, not by a status of its own. The first read
    // came back short, 1000 of 4096 bytes, and was no error either.
    EXPECT_EQ(source.Read(buf.data(), 4096, &got), PartStatus::Success);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(source.Read(buf.data(), 4096, nullptr), PartStatus::Success)
        << "bytesRead is optional";
    EXPECT_EQ(source.LastFailure().kind, PartFailure::None) << "the end is no failure";
}

TEST(LocalFileDataSource, ReadErrorReadsAsTheEndWithItsReasonKept) {
    // A descriptor open for writing only: every read fails with EBADF.
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LocalFileDataSource source(FileHandle::FromDescriptor(fd));
    ASSERT_EQ(source.Open(), PartStatus::Success);
    char buf[16];
    uint32_t got = 7;
    // The caller's loop ends as it would at the end of a file. Whoever must know whether the data
    // was cut short has to ask LastFailure.
    EXPECT_EQ(source.Read(buf, sizeof buf, &got), PartStatus::Success);
    EXPECT_EQ(got, 0u);
    PartSourceFailure failure = source.LastFailure();
    EXPECT_EQ(failure.kind, PartFailure::FileRead);
    EXPECT_EQ(failure.systemError, EBADF);
}

TEST(LocalFileDataSource, SeeksAbsolutely) {
    TempDir dir;
    const std::string content = Pattern(1000);
    auto source_ = SourceFor(dir.Write("p.bin", content));
    // Open is not called in this test: seeking and reading work on the handle the source was built
    // with.
    LocalFileDataSource& source = *source_;
    char buf[10];
    uint32_t got = 0;
    struct {
        int64_t position;
        PartStatus status;
        size_t expectBytes;  ///< bytes a 10-byte read gives afterwards
    } cases[] = {{500, PartStatus::Success, 10},  {0, PartStatus::Success, 10},
                 {995, PartStatus::Success, 5},   {1000, PartStatus::Success, 0},
                 {5000, PartStatus::Success, 0},  {-1, PartStatus::Failure, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // Starts each case from a known position. The refused seek to -1 must then leave the
        // source at 0, where a full 10 bytes can be read.
        ASSERT_EQ(source.Seek(0), PartStatus::Success);
        EXPECT_EQ(source.Seek(c.position), c.status);
        EXPECT_EQ(source.Read(buf, sizeof buf, &got), PartStatus::Success);
        // Of 1000 bytes, a read at 995 gives the last 5. Positions 1000 and 5000 are accepted but
        // give nothing.
        ASSERT_EQ(got, c.expectBytes);
        size_t from = c.status == PartStatus::Success ? static_cast<size_t>(c.position)
                                    : 0;  // a failed seek keeps the position
        // Also keeps substr away from offset 5000, which lies beyond the content and would make it
        // throw.
        if (got) {
            EXPECT_EQ(std::string(buf, got), content.substr(from, got));
        }
    }
}

TEST(LocalFileDataSource, ArgumentsSizesAndFixedAnswers) {
    TempDir dir;
    auto empty_ = SourceFor(dir.Write("empty.bin", ""));
    LocalFileDataSource& empty = *empty_;
    // -1 makes sure that the 0 for an empty file was really written.
    int64_t size = -1;
    EXPECT_EQ(empty.GetSize(&size), PartStatus::Success);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(empty.GetSize(nullptr), PartStatus::InvalidArgument);

    auto sized_ = SourceFor(dir.Write("s.bin", Pattern(1234)));
    LocalFileDataSource& sized = *sized_;
    EXPECT_EQ(sized.GetSize(&size), PartStatus::Success);
    EXPECT_EQ(size, 1234);
    char buf[4];
    uint32_t got = 7;
    // A missing buffer or a zero length is refused, unlike a missing bytesRead, which is optional.
    EXPECT_EQ(sized.Read(nullptr, 4, &got), PartStatus::InvalidArgument);
    EXPECT_EQ(sized.Read(buf, 0, &got), PartStatus::InvalidArgument);

    EXPECT_EQ(sized.GetKind(), PartKind::LocalFile);
    EXPECT_STREQ(sized.GetName(), "file");
    EXPECT_EQ(sized.GetContentType(), nullptr);
    // Callers must expect two different names for a missing ability: ReopenAt and Close answer
    // Unsupported, Pause and Resume answer NotSupported.
    EXPECT_EQ(sized.ReopenAt(0), PartStatus::Unsupported);
    EXPECT_EQ(sized.Close(), PartStatus::Unsupported);
    EXPECT_EQ(sized.Pause(), PartStatus::NotSupported);
    EXPECT_EQ(sized.Resume(), PartStatus::NotSupported);

    // Without a handle: Open reports 2, reads give nothing, size 0.
    LocalFileDataSource none{FileHandle()};
    EXPECT_EQ(none.Open(), PartStatus::CannotOpen);
    EXPECT_EQ(none.Read(buf, 4, &got), PartStatus::Success);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(none.GetSize(&size), PartStatus::Success);
    EXPECT_EQ(size, 0);
    // Seek is stricter than Read and GetSize, which report Success with zero when there is no
    // handle.
    EXPECT_EQ(none.Seek(0), PartStatus::Failure);
}

}  // namespace

/*
 * Checks the playlist reader from text in memory and from files on disk, covering what it accepts,
 * which error and line number it answers with, and what it fills in. Most tests are tables: the
 * playlist text is built, passed through ReadText, ParsePlaylistHeader and BuildParts in that
 * order, and the collected result is compared with the expected error, line and values. Each stage
 * runs only if the one before it succeeded, since the later ones work on lines the reader already
 * holds. Tests about files, reused output objects and lenient readings drive the reader directly,
 * because the shared helper starts with fresh objects each time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Zelvora/Core/PlaylistReader.h"
#include "platform/text/Utf.h"
#include "tests/support/TempDir.h"

namespace {

// A network playlist: header lines 1-12 (defaults overridable by line
// number), then the given part lines.
std::string Network(std::vector<std::pair<int, std::string>> headerOverrides,
                    std::vector<std::string> partLines, const char* eol = "\n") {
    std::vector<std::string> header = {"0", "", "", "10", "", "", "", "", "", "", "", ""};
    // Overrides use the playlist's own numbering, from 1 to 12, so {6, "128|40"} lands in
    // header[5]. A number outside that range would write past the vector.
    for (auto& [line, text] : headerOverrides) header[static_cast<size_t>(line - 1)] = text;
    std::string text;
    // The line end follows every line, the last one included. A caller that needs an unterminated
    // last line appends it to the result, as the row with Network(...) + kUrl does.
    for (auto& l : header) text += l + eol;
    for (auto& l : partLines) text += l + eol;
    return text;
}

// Everything one run of the reader produces, copied out so that a check can look at it after the
// reader is gone.
struct Outcome {
    PlaylistError error = PlaylistError::None;
    // Counted from 1. A 0 means that no single line is to blame, which holds for success and also
    // for errors about the whole file, such as too few lines.
    size_t errorLine = 0;
    PlaylistOptions options;
    std::vector<PlaylistPart> parts;
};

// Runs the three stages in their required order and stops at the first error, so a failed header
// leaves parts empty simply because BuildParts was not called. When BuildParts itself fails, empty
// parts are the reader's own doing.
Outcome ReadText(const std::string& text) {
    Outcome o;
    PlaylistReader reader;
    o.error = reader.ReadText(text);
    if (o.error == PlaylistError::None) o.error = reader.ParsePlaylistHeader(&o.options);
    if (o.error == PlaylistError::None) o.error = reader.BuildParts(&o.options, &o.parts);
    // Read after the last stage that ran, as any of them may have set the line.
    o.errorLine = reader.ErrorLine();
    return o;
}

// One table row. For a row that expects an error, check is nullptr, and the error with its line is
// what gets compared.
struct Case {
    const char* name;
    std::string text;
    PlaylistError error;
    size_t errorLine;
    std::function<void(const Outcome&)> check;  ///< run on success
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Puts the row's name into each failure message of this round; without it a failure inside
        // the shared loop could not be traced to its row.
        SCOPED_TRACE(c.name);
        Outcome o = ReadText(c.text);
        // EXPECT and not ASSERT, so one failing row does not hide the results of the rows after
        // it.
        EXPECT_EQ(o.error, c.error) << PlaylistErrorText(o.error);
        EXPECT_EQ(o.errorLine, c.errorLine);
        // A row may expect success and still have no check: an empty std::function tests as false
        // and is not called.
        if (c.error == PlaylistError::None && c.check) c.check(o);
        if (c.error != PlaylistError::None) {
            EXPECT_TRUE(o.parts.empty()) << "a rejected playlist keeps no part";
        }
    }
}

const std::string kUrl = "http://h/p0.flv";

TEST(PlaylistReader, LineCountsAndKinds) {
    RunCases({
        {"empty file", "", PlaylistError::TooFewLines, 0, nullptr},
        {"one line", "LOCAL\n", PlaylistError::TooFewLines, 0, nullptr},
        {"network of 12 lines", Network({}, {}), PlaylistError::NetworkTooFewLines, 0, nullptr},
        {"network of 13 lines", Network({}, {"100|1000"}), PlaylistError::NetworkTooFewLines, 0,
         nullptr},
        {"network of 14 lines: one part", Network({}, {"100|1000", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             // The size must be settled before parts[0] is touched. ASSERT returns from this
             // lambda only, so the table carries on with its next row.
             ASSERT_EQ(o.parts.size(), 1u);
             EXPECT_EQ(o.parts[0].location, kUrl);
             EXPECT_EQ(o.parts[0].accessToken, "");
             EXPECT_EQ(o.options.local, 0);
         }},
        {"network of 15 lines: the odd line is ignored",
         Network({}, {"100|1000", kUrl, "200|2000"}), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.parts.size(), 1u); }},
        {"last line without LF counts", Network({}, {"100|1000"}) + kUrl, PlaylistError::None, 0,
         [](const Outcome& o) {
             ASSERT_EQ(o.parts.size(), 1u);
             EXPECT_EQ(o.parts[0].location, kUrl);
         }},
        {"local with one path", "LOCAL\n/media/a.flv\n", PlaylistError::None, 0,
         [](const Outcome& o) {
             ASSERT_EQ(o.parts.size(), 1u);
             EXPECT_EQ(o.parts[0].location, "/media/a.flv");
             EXPECT_EQ(o.options.local, 1);
             EXPECT_EQ(o.options.localWithAccessToken, 0);
             // A local playlist has no line for FULL, yet the option comes out as 1. The total
             // stays 0 as well, since a local part has a path but no size or duration.
             EXPECT_EQ(o.options.full, 1);
             EXPECT_EQ(o.options.totalDurationMs, 0u);
             EXPECT_EQ(o.parts[0].size, 0u);
             EXPECT_EQ(o.parts[0].duration, 0.0);
         }},
        {"local keyword in any case", "lOcAl\n/a\n/b\n", PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.parts.size(), 2u); }},
        {"local with token: every part gets a copy",
         "LOCAL_WITH_ACCESS_TOKEN\ntok-1\n/a/0.qdx\n/a/1.qdx\n", PlaylistError::None, 0,
         [](const Outcome& o) {
             ASSERT_EQ(o.parts.size(), 2u);
             EXPECT_EQ(o.options.localWithAccessToken, 1);
             EXPECT_EQ(o.parts[0].location, "/a/0.qdx");
             EXPECT_EQ(o.parts[1].accessToken, "tok-1");
             EXPECT_EQ(o.parts[0].accessToken, "tok-1");
         }},
        {"local with token but no path", "LOCAL_WITH_ACCESS_TOKEN\ntok\n", PlaylistError::NoParts,
         0, nullptr},
        {"a final LF starts no empty line", "LOCAL\n/a\n", PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.parts.size(), 1u); }},
        {"an empty last line is a part line", "LOCAL\n/a\n\n", PlaylistError::LocationMissing, 3,
         nullptr},
        {"a NUL ends the line", std::string("LOCAL\0trailing\n/a\n", 18), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.local, 1); }},
    });
}

TEST(PlaylistReader, HeaderValues) {
    RunCases({
        {"FULL in mixed case", Network({{2, "fUlL"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.full, 1); }},
        {"FULL followed by a blank", Network({{2, "FULL "}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.full, 0); }},
        {"keywords of lines 3 and 5",
         Network({{3, "nextuseduration"}, {5, "RECONNECT"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             EXPECT_EQ(o.options.nextUseDuration, 1);
             EXPECT_EQ(o.options.reconnect, 1);
         }},
        {"look-ahead read like atoi", Network({{4, "  -12abc"}}, {"1|1", kUrl}),
         PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.lookAheadSeconds, -12); }},
        {"look-ahead without digits", Network({{4, "abc"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.lookAheadSeconds, 0); }},
        {"look-ahead beyond 32 bits saturates",
         Network({{4, "99999999999999999999999"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.lookAheadSeconds, 2147483647); }},
        {"block geometry 128|40", Network({{6, "128|40"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             // The raw fields hold what the line said; the Effective functions give what is to be
             // used. They agree here because both numbers are above 0.
             EXPECT_EQ(o.options.httpBlockKiB, 128u);
             EXPECT_EQ(o.options.httpBlockCount, 40u);
             EXPECT_EQ(o.options.EffectiveHttpBlockKiB(), 128u);
             EXPECT_EQ(o.options.EffectiveHttpBlockCount(), 40u);
         }},
        {"block geometry 128 alone", Network({{6, "128"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             // Without "|count" the 128 is not stored either: the line counts as a pair or not at
             // all. The defaults of 64 KiB x 80 blocks then apply.
             EXPECT_EQ(o.options.httpBlockKiB, 0u);
             EXPECT_EQ(o.options.EffectiveHttpBlockKiB(), 64u);
             EXPECT_EQ(o.options.EffectiveHttpBlockCount(), 80u);
         }},
        {"block geometry 0|40", Network({{6, "0|40"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             // A 0 on one side drops the other side too. Combining the stated 40 with the default
             // 64 KiB would give a ring that nobody asked for.
             EXPECT_EQ(o.options.EffectiveHttpBlockKiB(), 64u);
             EXPECT_EQ(o.options.EffectiveHttpBlockCount(), 80u);
         }},
        {"block geometry 128|0", Network({{6, "128|0"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             // The same rule from the other side: a usable 128 KiB is ignored because its count is
             // 0.
             EXPECT_EQ(o.options.EffectiveHttpBlockKiB(), 64u);
             EXPECT_EQ(o.options.EffectiveHttpBlockCount(), 80u);
         }},
        {"strings of lines 7-12",
         Network({{7, "/tmp/cache"},
                  {8, "a=1; b=2"},
                  {9, "http://r/"},
                  {10, "Agent/1"},
                  {11, "tag-7"},
                  {12, "/tmp/copy.mkv"}},
                 {"1|1", kUrl}),
         PlaylistError::None, 0,
         [](const Outcome& o) {
             // These texts come through unchanged, including the blank, the semicolon and the
             // equals signs inside the cookie.
             EXPECT_STREQ(o.options.cacheDirectory, "/tmp/cache");
             EXPECT_STREQ(o.options.cookie, "a=1; b=2");
             EXPECT_STREQ(o.options.referer, "http://r/");
             EXPECT_STREQ(o.options.userAgent, "Agent/1");
             EXPECT_EQ(o.options.tag, "tag-7");
             EXPECT_EQ(o.options.copyPath, "/tmp/copy.mkv");
         }},
        {"empty strings stay empty", Network({}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             // An empty header line must give an empty string here, not some default text.
             EXPECT_STREQ(o.options.cacheDirectory, "");
             EXPECT_EQ(o.options.tag, "");
             EXPECT_EQ(o.options.copyPath, "");
         }},
    });
}

TEST(PlaylistReader, PartLinesAndDerivedDuration) {
    RunCases({
        {"size and duration", Network({}, {"1048576|5500", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             EXPECT_EQ(o.parts[0].size, 1048576u);
             // 5500 ms becomes 5.5 s.
             EXPECT_DOUBLE_EQ(o.parts[0].duration, 5.5);
         }},
        {"size alone", Network({}, {"1048576", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             EXPECT_EQ(o.parts[0].size, 1048576u);
             // 0.0 stands for an unknown duration, and is exact because nothing is calculated to
             // reach it.
             EXPECT_EQ(o.parts[0].duration, 0.0);
         }},
        {"size stops at other characters", Network({}, {"1500abc|x", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             // The size ends at the "a", but the "|" is still found and the text behind it read as
             // a duration; "x" has no digits, so that gives 0.
             EXPECT_EQ(o.parts[0].size, 1500u);
             EXPECT_EQ(o.parts[0].duration, 0.0);
         }},
        {"size above 2 GiB", Network({}, {"3000000000|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.parts[0].size, 3000000000u); }},
        {"quoted location", Network({}, {"1|1", "\"http://h/a b.flv\""}), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.parts[0].location, "http://h/a b.flv"); }},
        {"opening quote only: the last character goes all the same",
         Network({}, {"1|1", "\"http://h/ab"}), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.parts[0].location, "http://h/a"); }},
        {"derived total", Network({}, {"1|1500", "http://h/0", "1|2250", "http://h/1"}),
         PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.totalDurationMs, 3750u); }},
        {"derived total skips unknown durations",
         Network({}, {"1", "http://h/0", "1|2250", "http://h/1"}), PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.totalDurationMs, 2250u); }},
        {"FULL keeps line 1",
         Network({{2, "FULL"}}, {"1|1500", "http://h/0", "1|2250", "http://h/1"}),
         PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.totalDurationMs, 0u); }},
        {"a given total is kept", Network({{1, "9000"}}, {"1|1500", "http://h/0"}),
         PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.totalDurationMs, 9000u); }},
        {"derived total saturates",
         Network({}, {"1|4294967295", "http://h/0", "1|4294967295", "http://h/1"}),
         PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(o.options.totalDurationMs, 4294967295u); }},
    });
}

TEST(PlaylistReader, RejectsLocationsAndValuesThatDoNotFit) {
    // 1 slash + 2046 letters = 2047 bytes. Put in quotes, the line has 2049 bytes and is still
    // accepted, so the limit applies to the location after its quotes are taken off. One more
    // letter makes 2048 and is refused.
    const std::string path2047 = "/" + std::string(2046, 'p');
    RunCases({
        {"location line of 1 byte", Network({}, {"1|1", "x"}), PlaylistError::LocationTooShort, 14,
         nullptr},
        {"second part's location of 1 byte", Network({}, {"1|1", kUrl, "1|1", "y"}),
         PlaylistError::LocationTooShort, 16, nullptr},
        {"local path of 1 byte", "LOCAL\n/ok\nx\n", PlaylistError::LocationTooShort, 3, nullptr},
        {"quotes around nothing", "LOCAL\n\"\"\n", PlaylistError::LocationEmpty, 2, nullptr},
        {"location of 2047 bytes", "LOCAL\n" + path2047 + "\n", PlaylistError::None, 0,
         [&](const Outcome& o) { EXPECT_EQ(o.parts[0].location.size(), 2047u); }},
        {"quoted location of 2047 bytes", "LOCAL\n\"" + path2047 + "\"\n", PlaylistError::None, 0,
         nullptr},
        {"location of 2048 bytes", "LOCAL\n" + path2047 + "q\n", PlaylistError::LocationTooLong, 2,
         nullptr},
        {"network location of 2048 bytes", Network({}, {"1|1", "http://" + std::string(2041, 'u')}),
         PlaylistError::LocationTooLong, 14, nullptr},
        {"token of 127 bytes", "LOCAL_WITH_ACCESS_TOKEN\n" + std::string(127, 't') + "\n/a\n",
         PlaylistError::None, 0, nullptr},
        {"token of 128 bytes", "LOCAL_WITH_ACCESS_TOKEN\n" + std::string(128, 't') + "\n/a\n",
         PlaylistError::AccessTokenTooLong, 2, nullptr},
        {"cache directory of 511 bytes", Network({{7, std::string(511, 'c')}}, {"1|1", kUrl}),
         PlaylistError::None, 0, nullptr},
        {"cache directory of 512 bytes", Network({{7, std::string(512, 'c')}}, {"1|1", kUrl}),
         PlaylistError::CacheDirectoryTooLong, 7, nullptr},
        {"cookie of 1023 bytes", Network({{8, std::string(1023, 'k')}}, {"1|1", kUrl}),
         PlaylistError::None, 0,
         [](const Outcome& o) { EXPECT_EQ(std::strlen(o.options.cookie), 1023u); }},
        {"cookie of 1024 bytes", Network({{8, std::string(1024, 'k')}}, {"1|1", kUrl}),
         PlaylistError::CookieTooLong, 8, nullptr},
        {"referer of 2048 bytes", Network({{9, std::string(2048, 'r')}}, {"1|1", kUrl}),
         PlaylistError::RefererTooLong, 9, nullptr},
        {"user agent of 511 bytes", Network({{10, std::string(511, 'a')}}, {"1|1", kUrl}),
         PlaylistError::None, 0, nullptr},
        {"user agent of 512 bytes", Network({{10, std::string(512, 'a')}}, {"1|1", kUrl}),
         PlaylistError::UserAgentTooLong, 10, nullptr},
    });
    // A sample of the error texts: each must have something to show the user.
    for (PlaylistError e :
         {PlaylistError::CookieTooLong, PlaylistError::LocationTooLong, PlaylistError::NoParts}) {
        EXPECT_GT(std::strlen(PlaylistErrorText(e)), 0u);
    }
}

// What lines moved by a missing or an extra line look like: refused at the
// line where the playlist stops making sense, with what was expected there.
// The lenient readings around them still hold.
TEST(PlaylistReader, RefusesLinesAWellPlacedPlaylistNeverHas) {
    const std::vector<std::string> threeParts = {"136136|2000", "http://h/p0.flv",
                                                 "140000|2000", "http://h/p1.flv",
                                                 "138000|2000", "http://h/p2.flv"};
    // The header without its last lines (tag, copy path), then the parts.
    auto shortHeader = [&](size_t headerLines) {
        std::string text = "6000\nFULL\n\n4\nReconnect\n64|80\nNULL\n\n\nagent\ntag\n\n";
        std::string kept;
        size_t start = 0;
        for (size_t i = 0; i < headerLines; ++i) {
            size_t end = text.find('\n', start);
            // The + 1 keeps the LF with its line. headerLines must not exceed 12, as find has no
            // further LF to return after that.
            kept += text.substr(start, end - start + 1);
            start = end + 1;
        }
        for (const std::string& l : threeParts) kept += l + "\n";
        return kept;
    };
    const auto accepted = [](size_t count) {
        // count is captured by value because the returned lambda is called long after accepted has
        // returned.
        return [count](const Outcome& o) { EXPECT_EQ(o.parts.size(), count); };
    };
    RunCases({
        {"ten header lines instead of twelve", shortHeader(10), PlaylistError::CopyPathNotAbsolute,
         12, nullptr},
        {"eleven header lines", shortHeader(11), PlaylistError::CopyPathNotAbsolute, 12, nullptr},
        {"twelve header lines", shortHeader(12), PlaylistError::None, 0, accepted(3)},
        {"an extra header line", Network({{7, "NULL\n"}}, threeParts),
         PlaylistError::PartSizeExpected, 13, nullptr},
        {"a list of URLs alone", "http://h/p0.flv\nhttp://h/p1.flv\nhttp://h/p2.flv\n",
         PlaylistError::FirstLineUnknown, 1, nullptr},
        {"a mistyped local keyword", "LOCALL\n/a.flv\n/b.flv\n", PlaylistError::FirstLineUnknown, 1,
         nullptr},
        {"an empty first line", Network({{1, ""}}, {"1|1", kUrl}), PlaylistError::FirstLineUnknown,
         1, nullptr},
        {"a first line with a blank before the number", Network({{1, " 6000"}}, {"1|1", kUrl}),
         PlaylistError::FirstLineUnknown, 1, nullptr},
        {"a part's lines swapped", Network({}, {kUrl, "1|1"}), PlaylistError::PartSizeExpected, 13,
         nullptr},
        {"the second part's size line empty", Network({}, {"1|1", kUrl, "", kUrl}),
         PlaylistError::PartSizeExpected, 15, nullptr},
        {"a size line of words", Network({}, {"size|2000", kUrl}), PlaylistError::PartSizeExpected,
         13, nullptr},
        {"an empty location line", Network({}, {"1|1", ""}), PlaylistError::LocationMissing, 14,
         nullptr},
        {"an empty local path line", "LOCAL\n/a.flv\n\n/c.flv\n", PlaylistError::LocationMissing, 3,
         nullptr},
        {"an empty path line after the token", "LOCAL_WITH_ACCESS_TOKEN\ntok\n\n",
         PlaylistError::LocationMissing, 3, nullptr},
        {"a copy path that is a URL", Network({{12, kUrl}}, {"1|1", kUrl}),
         PlaylistError::CopyPathNotAbsolute, 12, nullptr},
        {"a relative copy path", Network({{12, "copy.mkv"}}, {"1|1", kUrl}),
         PlaylistError::CopyPathNotAbsolute, 12, nullptr},
        {"a copy path with a drive letter", Network({{12, "C:\\copy.mkv"}}, {"1|1", kUrl}),
         PlaylistError::CopyPathNotAbsolute, 12, nullptr},
        {"an absolute copy path", Network({{12, "/tmp/copy.mkv"}}, {"1|1", kUrl}),
         PlaylistError::None, 0, accepted(1)},
        {"an absolute copy path with backslashes",
         Network({{12, "\\tmp\\copy.mkv"}}, {"1|1", kUrl}), PlaylistError::None, 0, accepted(1)},
        // Lenient readings that stay.
        {"keywords of another word read as no",
         Network({{2, "NO"}, {3, "yes"}, {5, "reconnect please"}}, {"1|1", kUrl}),
         PlaylistError::None, 0,
         [](const Outcome& o) {
             // None of these words is an error; each just leaves its option at 0. "reconnect
             // please" shows that beginning with the keyword is not enough.
             EXPECT_EQ(o.options.full, 0);
             EXPECT_EQ(o.options.nextUseDuration, 0);
             EXPECT_EQ(o.options.reconnect, 0);
         }},
        {"sizes and durations of 0", Network({}, {"0|0", kUrl, "0", kUrl}), PlaylistError::None, 0,
         accepted(2)},
        {"a duration that is no number", Network({}, {"1500|abc", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             // The size keeps its value when only the duration behind it cannot be read.
             EXPECT_EQ(o.parts[0].size, 1500u);
             EXPECT_EQ(o.parts[0].duration, 0.0);
         }},
        {"a header line of any text where no keyword is due", Network({{4, "soon"}}, {"1|1", kUrl}),
         PlaylistError::None, 0, accepted(1)},
    });
}

// The ring line asks for block KiB x count of memory per part being read:
// up to 64 MiB is taken, more is refused at line 6; a line that leaves
// either value 0 is not used at all (the defaults are), whatever the other.
TEST(PlaylistReader, BoundsTheDownloadRingOfLineSix) {
    // Checks the effective values, since those decide how much memory is asked for.
    const auto ring = [](uint32_t kib, uint32_t count) {
        return [kib, count](const Outcome& o) {
            EXPECT_EQ(o.options.EffectiveHttpBlockKiB(), kib);
            EXPECT_EQ(o.options.EffectiveHttpBlockCount(), count);
        };
    };
    // The limit is 65536 KiB: 64 x 1024 reaches it exactly, while 64 x 1025 = 65600 is over. 64 x
    // 300000000 KiB no longer fits in 32 bits, and the row with two values of 4294967295 no longer
    // fits in 64 bits once counted in bytes, so a product that wrapped round could look small
    // enough. With 0 KiB there is no ring to measure and the defaults of 64 x 80 are used.
    RunCases({
        {"64|1024 is 64 MiB", Network({{6, "64|1024"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         ring(64, 1024)},
        {"64|1025", Network({{6, "64|1025"}}, {"1|1", kUrl}), PlaylistError::RingTooLarge, 6,
         nullptr},
        {"one block of 64 MiB", Network({{6, "65536|1"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         ring(65536, 1)},
        {"one block of 64 MiB + 1 KiB", Network({{6, "65537|1"}}, {"1|1", kUrl}),
         PlaylistError::RingTooLarge, 6, nullptr},
        {"64|300000000", Network({{6, "64|300000000"}}, {"1|1", kUrl}), PlaylistError::RingTooLarge,
         6, nullptr},
        {"products beyond 64 bits of bytes", Network({{6, "4294967295|4294967295"}}, {"1|1", kUrl}),
         PlaylistError::RingTooLarge, 6, nullptr},
        {"a huge count with 0 KiB is not used", Network({{6, "0|300000000"}}, {"1|1", kUrl}),
         PlaylistError::None, 0, ring(64, 80)},
    });
}

// What --check shows beside what was understood: each lenient reading on its
// line; a playlist read exactly as written has none.
TEST(PlaylistReader, NamesItsLenientReadings) {
    // Uses its own row type and loop because the notes come from the reader object itself, which
    // ReadText does not hand back.
    struct NoteCase {
        const char* name;
        std::string text;
        std::vector<std::pair<size_t, std::string>> notes;  // line, part of the text
    };
    // Expected notes stand in the order the reader gives them, by line, and on one line the size
    // before the duration. In the first row the total of 4000 equals 1500 + 2500, so there is
    // nothing to say. A total that differs from the sum is mentioned only if every part states a
    // duration; with one unknown, the sum proves nothing.
    const NoteCase cases[] = {
        {"a playlist read as written",
         Network({{1, "4000"}, {2, "FULL"}, {5, "Reconnect"}, {6, "128|40"}},
                 {"10|1500", kUrl, "20|2500", "\"http://h/q.flv\""}),
         {}},
        {"keywords in another case are taken, no note",
         Network({{2, "full"}, {5, "RECONNECT"}}, {"10|1500", kUrl}),
         {}},
        {"keywords read as no",
         Network({{2, "NO"}, {3, "NextUseDuration "}, {5, "yes"}}, {"10|1500", kUrl}),
         {{2, "read as no: only \"FULL\""},
          {3, "read as no: only \"NextUseDuration\""},
          {5, "read as no: only \"Reconnect\""}}},
        {"an odd last line",
         Network({}, {"10|1500", kUrl, "20|2500"}),
         {{15, "ignored: a part needs a size line and a location line"}}},
        {"a total that differs from the parts'",
         Network({{1, "12240"}}, {"10|1500", kUrl, "10|2000", kUrl}),
         {{1, "the total duration is 12240 ms, the parts' durations add up to 3500 ms"}}},
        {"no total when a part states no duration",
         Network({{1, "12240"}}, {"10|1500", kUrl, "10", kUrl}),
         {{15, "part 2: no \"|duration\": the duration is unknown"}}},
        {"unreadable numbers",
         Network({{4, "four"}, {6, "128"}}, {"0|x", kUrl, "7kB|100", kUrl}),
         {{4, "read as 0: the look-ahead is a number of seconds"},
          {6, "not used: the ring needs \"KiB|count\""},
          {13, "part 1: size 0 reads as unknown"},
          {13, "part 1: the duration after \"|\" is no number"},
          {15, "part 2: the text after the size is ignored"}}},
        {"an unclosed quote",
         "LOCAL\n\"/a/0.flv\n/a/1.flv\n",
         {{2, "starts with a quote but does not end with one"}}},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        PlaylistReader reader;
        PlaylistOptions options;
        std::vector<PlaylistPart> parts;
        // These three must succeed before notes can be asked for: LenientReadings compares the
        // lines the reader holds with the options and parts made from them.
        ASSERT_EQ(reader.ReadText(c.text), PlaylistError::None);
        ASSERT_EQ(reader.ParsePlaylistHeader(&options), PlaylistError::None);
        ASSERT_EQ(reader.BuildParts(&options, &parts), PlaylistError::None);
        std::vector<PlaylistNote> notes = reader.LenientReadings(options, parts);
        // All notes in one string, so that a failure shows the whole list and not just the one
        // that differs.
        std::string all;
        for (const PlaylistNote& n : notes) all += std::to_string(n.line) + ": " + n.text + "\n";
        // The counts must match before the loop, which uses one index for both lists.
        ASSERT_EQ(notes.size(), c.notes.size()) << all;
        for (size_t i = 0; i < notes.size(); ++i) {
            EXPECT_EQ(notes[i].line, c.notes[i].first) << all;
            // A fragment is enough, so the rest of the wording may change without breaking the
            // test.
            EXPECT_NE(notes[i].text.find(c.notes[i].second), std::string::npos) << all;
        }
    }
}

// Reads one playlist with both line ends and expects equal results. A CR left on a line would do
// quiet harm: "FULL" would no longer match, and a closing quote would not be the last character
// any more.
TEST(PlaylistReader, CrLfReadsLikeLf) {
    const std::vector<std::string> parts = {"1048576|5500", "\"http://h/q.flv\"", "20|250",
                                            "http://h/1"};
    Outcome lf =
        ReadText(Network({{2, "FULL"}, {6, "128|40"}, {8, "c=1"}, {11, "t"}}, parts, "\n"));
    Outcome crlf =
        ReadText(Network({{2, "FULL"}, {6, "128|40"}, {8, "c=1"}, {11, "t"}}, parts, "\r\n"));
    ASSERT_EQ(lf.error, PlaylistError::None);
    ASSERT_EQ(crlf.error, PlaylistError::None);
    // Compared with 1 and not with the LF result, so the test cannot pass with both readings
    // equally wrong.
    EXPECT_EQ(crlf.options.full, 1);
    EXPECT_STREQ(crlf.options.cookie, lf.options.cookie);
    EXPECT_EQ(crlf.options.tag, "t");
    EXPECT_EQ(crlf.options.httpBlockCount, 40u);
    ASSERT_EQ(crlf.parts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(crlf.parts[i].location, lf.parts[i].location);
        EXPECT_EQ(crlf.parts[i].size, lf.parts[i].size);
        // Exact comparison of doubles is right here, as both come from the same digits by the same
        // calculation.
        EXPECT_EQ(crlf.parts[i].duration, lf.parts[i].duration);
    }
    // Removing the quotes takes off the first and the last character. Had the CR still been there,
    // it would have gone in place of the closing quote.
    EXPECT_EQ(crlf.parts[0].location, "http://h/q.flv");

    Outcome local = ReadText("LOCAL\r\n/a/0.flv\r\n\"/a/1.flv\"\r\n");
    ASSERT_EQ(local.error, PlaylistError::None);
    EXPECT_EQ(local.parts[0].location, "/a/0.flv");
    EXPECT_EQ(local.parts[1].location, "/a/1.flv");
}

TEST(PlaylistReader, ByteOrderMarkIsNoPartOfTheFirstLine) {
    const std::string bom = "\xEF\xBB\xBF";
    Outcome local = ReadText(bom + "LOCAL\n/a/0.flv\n/a/1.flv\n");
    ASSERT_EQ(local.error, PlaylistError::None) << PlaylistErrorText(local.error);
    EXPECT_EQ(local.options.local, 1);
    ASSERT_EQ(local.parts.size(), 2u);
    EXPECT_EQ(local.parts[0].location, "/a/0.flv");

    Outcome network = ReadText(bom + Network({{1, "5000"}, {2, "FULL"}}, {"10|2500", kUrl}, "\r\n"));
    ASSERT_EQ(network.error, PlaylistError::None) << PlaylistErrorText(network.error);
    EXPECT_EQ(network.options.local, 0);
    EXPECT_EQ(network.options.totalDurationMs, 5000);

    // Only a mark at the very start is one.
    Outcome inside = ReadText("LOCAL\n" + bom + "/a/0.flv\n");
    ASSERT_EQ(inside.error, PlaylistError::None);
    // On a later line the same bytes are ordinary content and remain part of the path.
    EXPECT_EQ(inside.parts[0].location, bom + "/a/0.flv");
}

TEST(PlaylistReader, NothingOfAPreviousPlaylistSurvives) {
    // One options object and one parts vector serve all the playlists below, while each playlist
    // gets a new reader. Anything left over could therefore only come from these outputs not being
    // reset.
    PlaylistOptions options;
    std::vector<PlaylistPart> parts;
    PlaylistReader network;
    ASSERT_EQ(network.ReadText(Network({{5, "Reconnect"}, {6, "128|40"}, {8, "c=1"}, {11, "tag"}},
                                       {"1|1", kUrl})),
              PlaylistError::None);
    ASSERT_EQ(network.ParsePlaylistHeader(&options), PlaylistError::None);
    ASSERT_EQ(network.BuildParts(&options, &parts), PlaylistError::None);

    PlaylistReader local;
    ASSERT_EQ(local.ReadText("LOCAL\n/a\n/b\n"), PlaylistError::None);
    ASSERT_EQ(local.ParsePlaylistHeader(&options), PlaylistError::None);
    ASSERT_EQ(local.BuildParts(&options, &parts), PlaylistError::None);
    // The local form has no lines for these settings, so nothing in the second playlist overwrites
    // them. They are back at their defaults only because reading a header clears the options
    // first.
    EXPECT_EQ(options.reconnect, 0);
    EXPECT_EQ(options.httpBlockKiB, 0u);
    EXPECT_STREQ(options.cookie, "");
    EXPECT_EQ(options.tag, "");
    EXPECT_EQ(parts.size(), 2u);

    // A failing part list leaves no part behind.
    PlaylistReader bad;
    ASSERT_EQ(bad.ReadText("LOCAL\n/a\nx\n"), PlaylistError::None);
    ASSERT_EQ(bad.ParsePlaylistHeader(&options), PlaylistError::None);
    EXPECT_EQ(bad.BuildParts(&options, &parts), PlaylistError::LocationTooShort);
    // Two things must be gone: the two parts of the previous playlist and "/a", which was valid
    // and came before the faulty line.
    EXPECT_TRUE(parts.empty());
}

// The number reader works in 64 bits and holds values beyond that at the nearest limit. A sign
// must be followed directly by a digit, so "- 5" is 0. The lowest 64-bit value has a row of its
// own because its digits without the sign do not fit in a signed 64-bit number.
TEST(PlaylistReader, ReadsNumbersLikeAtoi) {
    struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"42", 42},
        {"  \t42", 42},
        {"+7", 7},
        {"-7", -7},
        {"1500|abc", 1500},
        {"- 5", 0},
        {"007", 7},
        {"12 34", 12},
        {"99999999999999999999999", INT64_MAX},
        {"-99999999999999999999999", INT64_MIN},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadPlaylistNumber(c.text), c.value) << '"' << c.text << '"';
}

TEST(PlaylistReader, ReadsFilesWithWidePathsWhileAWriterHasThemOpen) {
    TempDir dir;
    // The name is UTF-8 here and is converted to UTF-16 for the reader, so the accented letters
    // must survive the way there and back to the file system.
    std::string path = dir.File("liste \xC3\xA9t\xC3\xA9.txt");  // non-ASCII name
    std::ofstream writer(path, std::ios::binary);
    // The flush matters: without it the text could still sit in the stream's buffer and the reader
    // would find an empty file.
    writer << "LOCAL_WITH_ACCESS_TOKEN\r\ntok\r\n/x/s_1/0/1/0.qdx\r\n" << std::flush;  // still open

    PlaylistOptions options;
    std::vector<PlaylistPart> parts;
    // Starts at a value no result here would give, so the 0 checked below proves that the function
    // wrote to it.
    size_t line = 99;
    ASSERT_EQ(ReadPlaylist(ToUtf16(path).c_str(), &options, &parts, &line), PlaylistError::None);
    EXPECT_EQ(line, 0u);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].location, "/x/s_1/0/1/0.qdx");
    EXPECT_EQ(parts[0].accessToken, "tok");

    // The argument for the error line may be left out.
    EXPECT_EQ(ReadPlaylist(ToUtf16(dir.File("missing.txt")).c_str(), &options, &parts),
              PlaylistError::CannotOpen);
    EXPECT_EQ(ReadPlaylist(ToUtf16(dir.Path()).c_str(), &options, &parts),
              PlaylistError::NotAFile);
    EXPECT_EQ(ReadPlaylist(nullptr, &options, &parts), PlaylistError::CannotOpen);
    // The file opens and reads well but has a single line, so this is an error of content, not of
    // access.
    EXPECT_EQ(ReadPlaylist(ToUtf16(dir.Write("short.txt", "LOCAL")).c_str(), &options, &parts),
              PlaylistError::TooFewLines);

    // A bigger file than one read chunk.
    std::string big = "LOCAL\n";
    // Gives about 62 KB of text. Since each path carries its own number, a line lost, doubled or
    // cut where two chunks meet would change the part count or the last path.
    for (int i = 0; i < 3000; ++i) big += "/media/part-" + std::to_string(i) + ".flv\n";
    ASSERT_EQ(ReadPlaylist(ToUtf16(dir.Write("big.txt", big)).c_str(), &options, &parts),
              PlaylistError::None);
    ASSERT_EQ(parts.size(), 3000u);
    EXPECT_EQ(parts[2999].location, "/media/part-2999.flv");
}

// A playlist names at most kMaxParts parts, in either form; the first part
// too many is the line the refusal names. Checked from the line count before
// any part is read, so a faulty line past the bound does not matter.
TEST(PlaylistReader, NamesAtMostTheTablesPartCount) {
    constexpr size_t kMax = PlaylistReader::kMaxParts;
    // A day has 86400 / 2 = 43200 such segments, so 50000 leaves some room. Lowering the constant
    // below that stops the build.
    static_assert(kMax >= 50000, "a day of 2 s segments");
    // Repeats the same path line count times after the given first line or lines; path has to
    // bring its own LF.
    auto local = [](const std::string& first, size_t count, const std::string& path) {
        std::string text = first;
        for (size_t i = 0; i < count; ++i) text += path;
        return text;
    };
    // Two lines for each part, with tail added as it is, so that a row can end in half a part.
    auto network = [](size_t count, const std::string& tail) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < count; ++i) {
            lines.push_back("1000|200");
            lines.push_back("http://h/" + std::to_string(i) + ".flv");
        }
        return Network({}, lines) + tail;
    };
    auto hasAll = [](size_t count) {
        // Also looks at the last part, which a mistake at the bound would hit first.
        return [count](const Outcome& o) {
            ASSERT_EQ(o.parts.size(), count);
            EXPECT_FALSE(o.parts.back().location.empty());
        };
    };
    RunCases({
        {"local at the bound", local("LOCAL\n", kMax, "/p.flv\n"), PlaylistError::None, 0, hasAll(kMax)},
        {"local one over", local("LOCAL\n", kMax + 1, "/p.flv\n"), PlaylistError::TooManyParts,
         2 + kMax, nullptr},
        {"local with token, one over", local("LOCAL_WITH_ACCESS_TOKEN\nt\n", kMax + 1, "/p.flv\n"),
         PlaylistError::TooManyParts, 3 + kMax, nullptr},
        {"local one over, every line faulty", local("LOCAL\n", kMax + 1, "\n"),
         PlaylistError::TooManyParts, 2 + kMax, nullptr},
        {"network at the bound", network(kMax, ""), PlaylistError::None, 0, hasAll(kMax)},
        {"network at the bound and an odd last line", network(kMax, "1000|200\n"),
         PlaylistError::None, 0, hasAll(kMax)},
        {"network one over", network(kMax + 1, ""), PlaylistError::TooManyParts, 14 + 2 * kMax,
         nullptr},
    });
    // Built from the constant, so the message has to follow when the bound changes.
    EXPECT_STREQ(PlaylistErrorText(PlaylistError::TooManyParts),
                 ("more than " + std::to_string(kMax) + " parts").c_str());
}

// Lines past what the most parts need are not kept: a file of empty lines
// costs its bytes, not a string per line, and is refused as too many parts.
TEST(PlaylistReader, KeepsNoMoreLinesThanTheMostPartsNeed) {
    constexpr size_t kMaxLines = PlaylistReader::kMaxLines;
    // Both forms are tried, as they need different numbers of lines for each part.
    for (const std::string& first : {std::string("LOCAL\n"), std::string("0\n")}) {
        SCOPED_TRACE(first);
        // One first line plus 3 * kMaxLines empty ones, far more than may be kept.
        const std::string text = first + std::string(3 * kMaxLines, '\n');
        PlaylistReader reader;
        ASSERT_EQ(reader.ReadText(text), PlaylistError::None);
        // ReadText itself reports no error for the surplus; it just stops storing lines. Enough
        // must be kept for the later stages to see at least one part too many, or the file would
        // pass as shorter than it is.
        EXPECT_EQ(reader.LineCount(), kMaxLines);
        Outcome o = ReadText(text);
        // The empty lines would be refused as parts too, so this error also shows that the count
        // is checked before their content.
        EXPECT_EQ(o.error, PlaylistError::TooManyParts) << PlaylistErrorText(o.error);
        EXPECT_TRUE(o.parts.empty());
    }
}

// The file is bounded before it is read (room for the most parts with long
// locations), so anything past 32 MiB is refused unread; only regular files
// are opened, so a FIFO or device never blocks or feeds the reader without end.
TEST(PlaylistReader, ReadsRegularFilesUpToTheSizeBoundOnly) {
    TempDir dir;
    const size_t limit = static_cast<size_t>(PlaylistReader::kMaxFileBytes);
    std::string text = "LOCAL\n/part.flv\n";
    // Fills the file to exactly the limit, which is still accepted. The last line is far too long
    // for a location, but ReadFile only splits lines and leaves that to BuildParts.
    text.resize(limit, 'x');  // one long last line
    PlaylistReader reader;
    EXPECT_EQ(reader.ReadFile(ToUtf16(dir.Write("limit.txt", text)).c_str()), PlaylistError::None);
    EXPECT_EQ(reader.LineCount(), 3u);
    // A single byte more is enough for the refusal.
    text += 'x';
    EXPECT_EQ(reader.ReadFile(ToUtf16(dir.Write("over.txt", text)).c_str()),
              PlaylistError::TooLarge);
    // The same reader held three lines from the file before; a failed read must drop them, so that
    // later calls cannot work on the old playlist.
    EXPECT_EQ(reader.LineCount(), 0u);
    EXPECT_STREQ(PlaylistErrorText(PlaylistError::TooLarge), "the playlist file is larger than 32 MiB");

    const std::string fifo = dir.File("fifo");
    // ASSERT, because without the FIFO the loop below would test a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing ever writes to the FIFO, so opening it for reading in the ordinary way would hang
    // the test. /dev/zero would open but never end, and the directory completes the list.
    for (const std::string& special : {fifo, std::string("/dev/zero"), dir.Path()}) {
        SCOPED_TRACE(special);
        EXPECT_EQ(reader.ReadFile(ToUtf16(special).c_str()), PlaylistError::NotAFile);
    }
    EXPECT_STREQ(PlaylistErrorText(PlaylistError::NotAFile), "the playlist is not a regular file");
    EXPECT_EQ(reader.ReadFile(ToUtf16(dir.File("missing.txt")).c_str()), PlaylistError::CannotOpen);
    // CannotOpen alone does not say why; the system's error number is kept beside it, here for a
    // file that does not exist.
    EXPECT_EQ(reader.SystemError(), ENOENT);
}

// Malformed input of every shape: the reader must answer without reading out
// of bounds (the sanitizer build checks), and what it accepts must hold.
TEST(PlaylistReader, MalformedInputIsAnsweredSafely) {
    // The fixed seed gives the same texts on every run, so the round number in a failure message
    // is enough to repeat it.
    std::mt19937 random(12345);
    static const char kAlphabet[] = "0123456789|\"\r\n\n\n\0 -+aFULLOCAL_WITH_ACCESS_TOKEN";
    // The length is passed because the alphabet contains a NUL, at which a plain C string would
    // end; the - 1 drops only the terminating one. LF is listed three times to get more and
    // shorter lines.
    const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        size_t length = random() % 400;
        for (size_t i = 0; i < length; ++i) {
            // About one character in eight is any byte at all, which brings in control characters
            // and bytes that are not valid UTF-8.
            if (random() % 8 == 0) {
                text += static_cast<char>(random() % 256);
            } else {
                text += alphabet[random() % alphabet.size()];
            }
        }
        // Every third round gets a valid first line, because random text hardly ever starts with a
        // keyword. Of those, even rounds take the token form and odd ones the plain form: 0 the
        // token, 3 plain, 6 the token again.
        if (round % 3 == 0) text = (round % 2 ? "LOCAL\n" : "LOCAL_WITH_ACCESS_TOKEN\n") + text;
        Outcome o = ReadText(text);
        if (o.error == PlaylistError::None) {
            ++accepted;
            ASSERT_FALSE(o.parts.empty()) << round;
            // Whatever the text was, an accepted part must have a location of 1 to 2047 bytes and
            // a token of at most 127, the same limits that the tables test one by one.
            for (const PlaylistPart& p : o.parts) {
                ASSERT_FALSE(p.location.empty()) << round;
                ASSERT_LT(p.location.size(), 2048u) << round;
                ASSERT_LT(p.accessToken.size(), 128u) << round;
            }
        } else {
            ASSERT_TRUE(o.parts.empty()) << round;
        }
    }
    // Without this the test would still pass if every text were refused and the checks on accepted
    // parts never ran.
    EXPECT_GT(accepted, 100) << "the generator must reach the accepting paths too";
}

}  // namespace

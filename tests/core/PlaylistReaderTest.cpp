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
    for (auto& [line, text] : headerOverrides) header[static_cast<size_t>(line - 1)] = text;
    std::string text;
    for (auto& l : header) text += l + eol;
    for (auto& l : partLines) text += l + eol;
    return text;
}

struct Outcome {
    PlaylistError error = PlaylistError::None;
    size_t errorLine = 0;
    PlaylistOptions options;
    std::vector<PlaylistPart> parts;
};

Outcome ReadText(const std::string& text) {
    Outcome o;
    PlaylistReader reader;
    o.error = reader.ReadText(text);
    if (o.error == PlaylistError::None) o.error = reader.ParsePlaylistHeader(&o.options);
    if (o.error == PlaylistError::None) o.error = reader.BuildParts(&o.options, &o.parts);
    o.errorLine = reader.ErrorLine();
    return o;
}

struct Case {
    const char* name;
    std::string text;
    PlaylistError error;
    size_t errorLine;
    std::function<void(const Outcome&)> check;  ///< run on success
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = ReadText(c.text);
        EXPECT_EQ(o.error, c.error) << PlaylistErrorText(o.error);
        EXPECT_EQ(o.errorLine, c.errorLine);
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
        {"an empty last line is a part line", "LOCAL\n/a\n\n", PlaylistError::LocationTooShort, 3,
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
             EXPECT_EQ(o.options.httpBlockKiB, 128u);
             EXPECT_EQ(o.options.httpBlockCount, 40u);
             EXPECT_EQ(o.options.EffectiveHttpBlockKiB(), 128u);
             EXPECT_EQ(o.options.EffectiveHttpBlockCount(), 40u);
         }},
        {"block geometry 128 alone", Network({{6, "128"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             EXPECT_EQ(o.options.httpBlockKiB, 0u);
             EXPECT_EQ(o.options.EffectiveHttpBlockKiB(), 64u);
             EXPECT_EQ(o.options.EffectiveHttpBlockCount(), 80u);
         }},
        {"block geometry 0|40", Network({{6, "0|40"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             EXPECT_EQ(o.options.EffectiveHttpBlockKiB(), 64u);
             EXPECT_EQ(o.options.EffectiveHttpBlockCount(), 80u);
         }},
        {"block geometry 128|0", Network({{6, "128|0"}}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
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
             EXPECT_STREQ(o.options.cacheDirectory, "/tmp/cache");
             EXPECT_STREQ(o.options.cookie, "a=1; b=2");
             EXPECT_STREQ(o.options.referer, "http://r/");
             EXPECT_STREQ(o.options.userAgent, "Agent/1");
             EXPECT_EQ(o.options.tag, "tag-7");
             EXPECT_EQ(o.options.copyPath, "/tmp/copy.mkv");
         }},
        {"empty strings stay empty", Network({}, {"1|1", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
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
             EXPECT_DOUBLE_EQ(o.parts[0].duration, 5.5);
         }},
        {"size alone", Network({}, {"1048576", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
             EXPECT_EQ(o.parts[0].size, 1048576u);
             EXPECT_EQ(o.parts[0].duration, 0.0);
         }},
        {"size stops at other characters", Network({}, {"1500abc|x", kUrl}), PlaylistError::None, 0,
         [](const Outcome& o) {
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
    for (PlaylistError e :
         {PlaylistError::CookieTooLong, PlaylistError::LocationTooLong, PlaylistError::NoParts}) {
        EXPECT_GT(std::strlen(PlaylistErrorText(e)), 0u);
    }
}

TEST(PlaylistReader, CrLfReadsLikeLf) {
    const std::vector<std::string> parts = {"1048576|5500", "\"http://h/q.flv\"", "20|250",
                                            "http://h/1"};
    Outcome lf =
        ReadText(Network({{2, "FULL"}, {6, "128|40"}, {8, "c=1"}, {11, "t"}}, parts, "\n"));
    Outcome crlf =
        ReadText(Network({{2, "FULL"}, {6, "128|40"}, {8, "c=1"}, {11, "t"}}, parts, "\r\n"));
    ASSERT_EQ(lf.error, PlaylistError::None);
    ASSERT_EQ(crlf.error, PlaylistError::None);
    EXPECT_EQ(crlf.options.full, 1);
    EXPECT_STREQ(crlf.options.cookie, lf.options.cookie);
    EXPECT_EQ(crlf.options.tag, "t");
    EXPECT_EQ(crlf.options.httpBlockCount, 40u);
    ASSERT_EQ(crlf.parts.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(crlf.parts[i].location, lf.parts[i].location);
        EXPECT_EQ(crlf.parts[i].size, lf.parts[i].size);
        EXPECT_EQ(crlf.parts[i].duration, lf.parts[i].duration);
    }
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
    EXPECT_EQ(inside.parts[0].location, bom + "/a/0.flv");
}

TEST(PlaylistReader, NothingOfAPreviousPlaylistSurvives) {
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
    EXPECT_TRUE(parts.empty());
}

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
    std::string path = dir.File("liste \xC3\xA9t\xC3\xA9.txt");  // non-ASCII name
    std::ofstream writer(path, std::ios::binary);
    writer << "LOCAL_WITH_ACCESS_TOKEN\r\ntok\r\n/x/s_1/0/1/0.qdx\r\n" << std::flush;  // still open

    PlaylistOptions options;
    std::vector<PlaylistPart> parts;
    size_t line = 99;
    ASSERT_EQ(ReadPlaylist(ToUtf16(path).c_str(), &options, &parts, &line), PlaylistError::None);
    EXPECT_EQ(line, 0u);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].location, "/x/s_1/0/1/0.qdx");
    EXPECT_EQ(parts[0].accessToken, "tok");

    EXPECT_EQ(ReadPlaylist(ToUtf16(dir.File("missing.txt")).c_str(), &options, &parts),
              PlaylistError::CannotOpen);
    EXPECT_EQ(ReadPlaylist(ToUtf16(dir.Path()).c_str(), &options, &parts),
              PlaylistError::NotAFile);
    EXPECT_EQ(ReadPlaylist(nullptr, &options, &parts), PlaylistError::CannotOpen);
    EXPECT_EQ(ReadPlaylist(ToUtf16(dir.Write("short.txt", "LOCAL")).c_str(), &options, &parts),
              PlaylistError::TooFewLines);

    // A bigger file than one read chunk.
    std::string big = "LOCAL\n";
    for (int i = 0; i < 3000; ++i) big += "/media/part-" + std::to_string(i) + ".flv\n";
    ASSERT_EQ(ReadPlaylist(ToUtf16(dir.Write("big.txt", big)).c_str(), &options, &parts),
              PlaylistError::None);
    ASSERT_EQ(parts.size(), 3000u);
    EXPECT_EQ(parts[2999].location, "/media/part-2999.flv");
}

// The file is bounded before it is read: a playlist names at most 128 parts,
// so anything past 4 MiB is refused unread; only regular files are opened, so
// a FIFO or device never blocks or feeds the reader without end.
TEST(PlaylistReader, ReadsRegularFilesUpToFourMebibytesOnly) {
    TempDir dir;
    const size_t limit = static_cast<size_t>(PlaylistReader::kMaxFileBytes);
    std::string text = "LOCAL\n/part.flv\n";
    text.resize(limit, 'x');  // one long last line
    PlaylistReader reader;
    EXPECT_EQ(reader.ReadFile(ToUtf16(dir.Write("limit.txt", text)).c_str()), PlaylistError::None);
    EXPECT_EQ(reader.LineCount(), 3u);
    text += 'x';
    EXPECT_EQ(reader.ReadFile(ToUtf16(dir.Write("over.txt", text)).c_str()),
              PlaylistError::TooLarge);
    EXPECT_EQ(reader.LineCount(), 0u);
    EXPECT_STREQ(PlaylistErrorText(PlaylistError::TooLarge), "the playlist file is larger than 4 MiB");

    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& special : {fifo, std::string("/dev/zero"), dir.Path()}) {
        SCOPED_TRACE(special);
        EXPECT_EQ(reader.ReadFile(ToUtf16(special).c_str()), PlaylistError::NotAFile);
    }
    EXPECT_STREQ(PlaylistErrorText(PlaylistError::NotAFile), "the playlist is not a regular file");
    EXPECT_EQ(reader.ReadFile(ToUtf16(dir.File("missing.txt")).c_str()), PlaylistError::CannotOpen);
    EXPECT_EQ(reader.SystemError(), ENOENT);
}

// Malformed input of every shape: the reader must answer without reading out
// of bounds (the sanitizer build checks), and what it accepts must hold.
TEST(PlaylistReader, MalformedInputIsAnsweredSafely) {
    std::mt19937 random(12345);
    static const char kAlphabet[] = "0123456789|\"\r\n\n\n\0 -+aFULLOCAL_WITH_ACCESS_TOKEN";
    const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        size_t length = random() % 400;
        for (size_t i = 0; i < length; ++i) {
            if (random() % 8 == 0) {
                text += static_cast<char>(random() % 256);
            } else {
                text += alphabet[random() % alphabet.size()];
            }
        }
        if (round % 3 == 0) text = (round % 2 ? "LOCAL\n" : "LOCAL_WITH_ACCESS_TOKEN\n") + text;
        Outcome o = ReadText(text);
        if (o.error == PlaylistError::None) {
            ++accepted;
            ASSERT_FALSE(o.parts.empty()) << round;
            for (const PlaylistPart& p : o.parts) {
                ASSERT_FALSE(p.location.empty()) << round;
                ASSERT_LT(p.location.size(), 2048u) << round;
                ASSERT_LT(p.accessToken.size(), 128u) << round;
            }
        } else {
            ASSERT_TRUE(o.parts.empty()) << round;
        }
    }
    EXPECT_GT(accepted, 100) << "the generator must reach the accepting paths too";
}

}  // namespace

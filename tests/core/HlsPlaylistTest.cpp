// The HLS playlist reader: a table of playlist forms and what each gives,
// a table of refusals with their reasons and lines, the variant choice, and
// RFC 3986's own examples of reference resolution.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zelvora/Core/HlsAttributes.h"
#include "Zelvora/Core/HlsPlaylist.h"
#include "Zelvora/Core/HlsPlaylistLoader.h"
#include "Zelvora/Core/UriReference.h"

namespace {

const HlsBase kNet{"https://cdn.example/v/main/index.m3u8?sig=1", false};
// The true marks the base as a path on this machine, so relative references come out as paths in
// /media/show rather than as URLs.
const HlsBase kLocal{"/media/show/list.m3u8", true};

// A refusal is recorded with EXPECT, which does not stop the test, and the playlist is returned as
// it stands. Callers therefore assert the number of entries before they index into it. Reader and
// playlist are new on each call, so nothing carries over between texts.
HlsPlaylist Read(const std::string& text, const HlsBase& base = kNet) {
    HlsPlaylistReader reader;
    HlsPlaylist playlist;
    HlsError error = reader.Read(text, base, &playlist);
    EXPECT_EQ(error, HlsError::None) << HlsErrorText(error) << " at line " << reader.ErrorLine();
    return playlist;
}

std::string Media(const std::string& body) {
    return "#EXTM3U\n#EXT-X-TARGETDURATION:4\n" + body + "#EXT-X-ENDLIST\n";
}

// Builds the 16-byte big-endian form of a 64-bit number: the first eight bytes stay zero through
// the value initialisation, and the loop fills from byte 15 backwards. Iv(0x0102) has 0x01 in byte
// 14 and 0x02 in byte 15.
HlsIv Iv(uint64_t low) {
    HlsIv iv{};
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(low >> (8 * i));
    return iv;
}

}  // namespace

TEST(HlsPlaylistTest, SegmentsTakeTheirTagsAddressesAndNumbers) {
    // One text mixes the forms that must not disturb the parse: a byte order mark before the first
    // tag, CRLF line ends, a comment, an unknown tag, an empty line, and EXTINF with a title, with
    // a bare comma and with no comma.
    HlsPlaylist p = Read(
        "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-VERSION:7\r\n#EXT-X-TARGETDURATION:4\r\n#EXT-X-MEDIA-"
        "SEQUENCE:41\r\n"
        "#EXT-X-PLAYLIST-TYPE:VOD\r\n"
        "# a comment, then a tag nobody knows\r\n#EXT-X-FUTURE-TAG:X=1\r\n\r\n"
        "#EXTINF:3.96,first\r\nseg41.ts\r\n"
        "#EXT-X-DISCONTINUITY\r\n#EXTINF:4,\r\n../other/seg42.ts?x=1\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"/keys/k1\",IV=0X0102\r\n#EXTINF:2.5\r\nhttp://"
        "other.example/s43.ts\r\n"
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k2\"\r\n#EXTINF:1.0,\r\nseg44.ts\r\n"
        "#EXT-X-KEY:METHOD=NONE\r\n#EXTINF:1.0,\r\nseg45.ts\r\n"
        "#EXT-X-ENDLIST");  // no line end after the last tag
    // ASSERT rather than EXPECT, because the lines below index up to s[4].
    ASSERT_EQ(p.segments.size(), 5u);
    EXPECT_FALSE(p.master);
    EXPECT_EQ(p.targetDuration, 4u);
    EXPECT_EQ(p.playlistType, "VOD");
    const HlsSegmentList& s = p.segments;
    EXPECT_EQ(s[0].uri, "https://cdn.example/v/main/seg41.ts");
    // The reference climbs from /v/main/ to /v/ and keeps its own query, not the sig of the base.
    EXPECT_EQ(s[1].uri, "https://cdn.example/v/other/seg42.ts?x=1");
    EXPECT_EQ(s[2].uri, "http://other.example/s43.ts");
    EXPECT_EQ(s[3].uri, "https://cdn.example/v/main/seg44.ts");
    // The numbers count on by one from the 41 of EXT-X-MEDIA-SEQUENCE, so the last segment is 45.
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i].mediaSequence, 41 + i);
    EXPECT_DOUBLE_EQ(s[0].duration, 3.96);
    EXPECT_DOUBLE_EQ(s[1].duration, 4.0);
    EXPECT_DOUBLE_EQ(s[2].duration, 2.5);
    EXPECT_FALSE(s[0].discontinuity);
    // The tag marks the segment that follows it and is spent there; the next one is clear again.
    EXPECT_TRUE(s[1].discontinuity);
    EXPECT_FALSE(s[2].discontinuity);
    // A key holds from its tag onwards, so the segments listed before the first EXT-X-KEY have
    // none.
    EXPECT_EQ(s[1].key.method, HlsKeyMethod::None);
    EXPECT_EQ(s[2].key.method, HlsKeyMethod::Aes128);
    EXPECT_EQ(s[2].key.uri, "https://cdn.example/keys/k1");
    // The playlist writes this IV with an upper-case 0X, which has to be accepted like 0x.
    EXPECT_TRUE(s[2].key.explicitIv);
    // A short hexadecimal IV is the number's low bytes.
    EXPECT_EQ(s[2].key.IvFor(43), Iv(0x0102));
    EXPECT_EQ(s[3].key.uri, "https://cdn.example/v/main/k2");
    EXPECT_FALSE(s[3].key.explicitIv);
    // Without an IV attribute the media sequence number of the segment serves as the IV, here 41 +
    // 3 = 44.
    EXPECT_EQ(s[3].key.IvFor(44), Iv(44));
    // Eight different bytes would expose a number cut to 32 bits or written in the wrong byte
    // order, which a small number such as 44 could partly hide.
    EXPECT_EQ(s[3].key.IvFor(0x0102030405060708), Iv(0x0102030405060708));
    // METHOD=NONE ends the key before it; otherwise k2 would still apply to this segment.
    EXPECT_EQ(s[4].key.method, HlsKeyMethod::None);
    for (const HlsSegment& segment : s) EXPECT_TRUE(segment.range.Whole());
}

// What the engine is given: a part per segment with its EXTINF duration and
// no size, the total of the durations, resumes on, one segment ahead.
TEST(HlsPlaylistTest, TheEngineGetsOnePartPerSegment) {
    HlsPlaylist p = Read(Media("#EXTINF:3.96,\na.ts\n#EXTINF:4.004,\nb.ts\n#EXTINF:0.5,\nc.ts\n"));
    HlsStreamRecords records;
    ASSERT_TRUE(MakeHlsRecords(p, &records));
    ASSERT_EQ(records.parts.size(), 3u);
    ASSERT_EQ(records.segments->size(), 3u);
    EXPECT_EQ(records.parts[1].location, "https://cdn.example/v/main/b.ts");
    EXPECT_DOUBLE_EQ(records.parts[1].duration, 4.004);
    for (const PlaylistPart& part : records.parts) EXPECT_EQ(part.size, 0u);
    // 3.96 + 4.004 + 0.5 = 8.464 seconds, given in milliseconds.
    EXPECT_EQ(records.options.totalDurationMs, 8464u);
    EXPECT_EQ(records.options.reconnect, 1);
    EXPECT_EQ(records.options.lookAheadSeconds, 4);  // the target duration
    EXPECT_EQ(records.options.full, 0);
    EXPECT_EQ(records.options.local, 0);
    EXPECT_TRUE(records.options.tag.empty());

    // Written out in full because Media() would add a target duration. The look-ahead then has to
    // come from the segments: 5.2 seconds rounds up to 6. The same records object is filled a
    // second time, so the 4 from the first playlist must be replaced.
    HlsPlaylist untargeted = Read("#EXTM3U\n#EXTINF:5.2,\na.ts\n#EXT-X-ENDLIST\n");
    ASSERT_TRUE(MakeHlsRecords(untargeted, &records));
    EXPECT_EQ(records.options.lookAheadSeconds, 6);  // the longest segment, up
}

TEST(HlsPlaylistTest, ByteRangesAndInitialisationSections) {
    // The tag writes length@offset, and a range with no offset starts where the previous one in
    // the same file ended: 720 + 1000 = 1720, then 1720 + 500 = 2220.
    HlsPlaylist p =
        Read(Media("#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
                   "#EXTINF:2,\n#EXT-X-BYTERANGE:1000@720\nall.mp4\n"
                   "#EXTINF:2,\n#EXT-X-BYTERANGE:500\nall.mp4\n"
                   "#EXT-X-MAP:URI=\"init2.mp4\"\n"
                   "#EXTINF:2,\n#EXT-X-BYTERANGE:300\nall.mp4\n"
                   "#EXTINF:2,\nother.mp4\n"));
    ASSERT_EQ(p.segments.size(), 4u);
    const HlsSegmentList& s = p.segments;
    // The record holds the offset first and the length second, the reverse of the order in the
    // tag.
    EXPECT_EQ(s[0].range, (HlsByteRange{720, 1000}));
    EXPECT_EQ(s[1].range, (HlsByteRange{1720, 500})) << "follows the range before";
    EXPECT_EQ(s[2].range, (HlsByteRange{2220, 300})) << "a new section does not break the run";
    // A segment with no EXT-X-BYTERANGE is the whole resource, even when the segments before it
    // had ranges.
    EXPECT_TRUE(s[3].range.Whole());
    EXPECT_EQ(s[0].init.uri, "https://cdn.example/v/main/init.mp4");
    EXPECT_EQ(s[0].init.range, (HlsByteRange{0, 720}));
    // A section stays in force until the next EXT-X-MAP, so neighbours share an equal record, with
    // address and range alike.
    EXPECT_EQ(s[1].init, s[0].init);
    EXPECT_EQ(s[2].init.uri, "https://cdn.example/v/main/init2.mp4");
    EXPECT_TRUE(s[2].init.range.Whole());
    EXPECT_EQ(s[3].init, s[2].init);
}

// An initialisation section has no sequence number to derive an IV from, so its key must state
// one. The section keeps the key that was in force at its own tag, while the later EXT-X-KEY
// without an IV changes the segment alone.
TEST(HlsPlaylistTest, AnEncryptedSectionTakesTheKeyBeforeItsTag) {
    HlsPlaylist p = Read(Media(
        "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x0f0e0d0c0b0a09080706050403020100\n"
        "#EXT-X-MAP:URI=\"init.enc\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:2,\na.enc\n"));
    ASSERT_EQ(p.segments.size(), 1u);
    const HlsSegment& s = p.segments[0];
    EXPECT_EQ(s.init.key.method, HlsKeyMethod::Aes128);
    EXPECT_TRUE(s.init.key.explicitIv);
    // The IV bytes count down from 0x0f to 0x00, so checking both ends shows that they are stored
    // in the order written.
    EXPECT_EQ(s.init.key.iv[0], 0x0f);
    EXPECT_EQ(s.init.key.iv[15], 0x00);
    EXPECT_FALSE(s.key.explicitIv);
}

TEST(HlsPlaylistTest, ALocalPlaylistNamesPathsInItsFolderAndUrls) {
    HlsPlaylist p =
        Read(Media("#EXTINF:2,\nseg0.ts\n#EXTINF:2,\nsub/seg1.ts\n#EXTINF:2,\n/abs/seg2.ts\n"
                   "#EXTINF:2,\nHTTPS://cdn.example/seg3.ts\n"),
             kLocal);
    ASSERT_EQ(p.segments.size(), 4u);
    EXPECT_EQ(p.segments[0].uri, "/media/show/seg0.ts");
    EXPECT_EQ(p.segments[1].uri, "/media/show/sub/seg1.ts");
    EXPECT_EQ(p.segments[2].uri, "/abs/seg2.ts");
    // The scheme is recognised whatever its case, and the address is kept as written instead of
    // being joined to the folder.
    EXPECT_EQ(p.segments[3].uri, "HTTPS://cdn.example/seg3.ts");
}

TEST(HlsPlaylistTest, AMasterPlaylistListsItsVariants) {
    // The two audio groups differ in one point: "apart" has a URI, so its sound lives in another
    // playlist, while "inside" has none, so the sound is in the variant's own stream.
    HlsPlaylist p = Read(
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"apart\",NAME=\"en\",URI=\"audio/en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"inside\",NAME=\"main\",DEFAULT=YES\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\"\n"
        "low/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080,CODECS=\"avc1.640028\",AUDIO="
        "\"apart\"\n"
        "high/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720,AUDIO=\"inside\"\n"
        "mid/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\n"
        "audio-only.m3u8\n");
    ASSERT_TRUE(p.master);
    ASSERT_EQ(p.variants.size(), 4u);
    EXPECT_EQ(p.variants[0].uri, "https://cdn.example/v/main/low/index.m3u8");
    EXPECT_EQ(p.variants[1].height, 1080u);
    EXPECT_TRUE(p.variants[1].audioInRendition);
    EXPECT_FALSE(p.variants[2].audioInRendition);
    // CODECS lists nothing but an audio codec. The 720p variant has no CODECS at all and must
    // still count as having video, since the choices below expect it.
    EXPECT_TRUE(p.variants[3].videoless);
    EXPECT_FALSE(p.variants[0].videoless);

    // A maxHeight of 0 means no limit. The text in why is looked for inside the description, which
    // may say more around it.
    struct Case {
        uint32_t maxHeight;
        int64_t index;
        const char* why;
    };
    // The 1080p variant's audio is only in its rendition, the last has no video.
    for (const Case& c : {Case{0, 2, "the highest bandwidth"}, Case{720, 2, "of at most 720 lines"},
                          Case{719, 0, "of at most 719 lines"}, Case{200, 0, "the fewest lines"}}) {
        // Variants 0 and 2 remain as candidates. With no limit, 2500000 beats 800000. A limit of
        // 720 includes 720 itself, while 719 leaves the 360-line variant. A limit of 200 fits
        // neither, so the one with the fewest lines is taken instead of failing.
        HlsVariantChoice choice = ChooseHlsVariant(p.variants, c.maxHeight);
        EXPECT_EQ(choice.index, c.index) << c.maxHeight;
        EXPECT_NE(choice.description.find(c.why), std::string::npos) << choice.description;
    }
    // Alone in the list, this variant is refused for its separate audio, a more exact reason than
    // the NoVariant that the audio-only one gets.
    HlsVariantChoice apart = ChooseHlsVariant({p.variants[1]}, 0);
    EXPECT_EQ(apart.error, HlsError::AudioRendition);
    EXPECT_EQ(ChooseHlsVariant({p.variants[3]}, 0).error, HlsError::NoVariant);
    // With no size stated, a height limit cannot be applied, and the description has to say so.
    HlsVariant unsized = p.variants[0];
    unsized.width = unsized.height = 0;
    EXPECT_NE(ChooseHlsVariant({unsized}, 480).description.find("no variant states its size"),
              std::string::npos);
}

// Every refusal names its reason and, where one line is at fault, that line.
TEST(HlsPlaylistTest, RefusalsSayWhy) {
    struct Case {
        const char* name;
        std::string text;
        HlsError error;
        size_t line;
        HlsBase base = kNet;
    };
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    const std::vector<Case> cases = {
        {"not hls", "#EXTM3UX\n#EXTINF:1,\na.ts\n", HlsError::NotHls, 1},
        {"a plist playlist", "LOCAL\n/a.flv\n", HlsError::NotHls, 1},
        {"live", head + "#EXTINF:2,\na.ts\n", HlsError::Live, 0},
        {"growing event", head + "#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:2,\na.ts\n", HlsError::Live,
         0},
        {"sample-aes",
         head + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\"\n#EXTINF:2,\na.ts\n#EXT-X-ENDLIST\n",
         HlsError::SampleAes, 3},
        {"sample-aes-ctr", head + "#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k\"\n",
         HlsError::SampleAes, 3},
        {"other method", head + "#EXT-X-KEY:METHOD=AES-256,URI=\"k\"\n", HlsError::KeyMethod, 3},
        {"key format", head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.vendor.drm\"\n",
         HlsError::KeyFormat, 3},
        {"key without uri", head + "#EXT-X-KEY:METHOD=AES-128\n", HlsError::KeyWithoutUri, 3},
        {"section without iv",
         head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"i.mp4\"\n",
         HlsError::InitWithoutIv, 4},
        {"attribute syntax", head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\n", HlsError::BadAttributes,
         3},
        {"lower-case name", head + "#EXT-X-KEY:method=NONE\n", HlsError::BadAttributes, 3},
        {"name twice", head + "#EXT-X-MAP:URI=\"a\",URI=\"b\"\n", HlsError::BadAttributes, 3},
        {"trailing comma", head + "#EXT-X-KEY:METHOD=NONE,\n", HlsError::BadAttributes, 3},
        {"bad iv", head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n", HlsError::BadAttributes,
         3},
        {"iv too long",
         head + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x" + std::string(33, '1') + "\n",
         HlsError::BadAttributes, 3},
        {"map without uri", head + "#EXT-X-MAP:BYTERANGE=\"10@0\"\n", HlsError::BadAttributes, 3},
        {"negative duration", head + "#EXTINF:-2,\na.ts\n", HlsError::BadValue, 3},
        {"huge duration", head + "#EXTINF:1e9,\na.ts\n", HlsError::BadValue, 3},
        {"duration over a day", head + "#EXTINF:86401,\na.ts\n", HlsError::BadValue, 3},
        {"empty range", head + "#EXT-X-BYTERANGE:0@0\n", HlsError::BadValue, 3},
        {"range past 2^63", head + "#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775807@9\na.ts\n",
         HlsError::BadValue, 4},
        {"range without previous", head + "#EXTINF:1,\n#EXT-X-BYTERANGE:100\na.ts\n",
         HlsError::ByteRangeNoPrevious, 5},
        {"range after another resource",
         head +
             "#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\na.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\nb.ts\n",
         HlsError::ByteRangeNoPrevious, 8},
        {"range after a whole segment",
         head + "#EXTINF:1,\na.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\na.ts\n",
         HlsError::ByteRangeNoPrevious, 7},
        {"segment without extinf", head + "a.ts\n#EXT-X-ENDLIST\n", HlsError::SegmentWithoutInfo,
         3},
        {"extinf at the end", head + "#EXTINF:1,\n", HlsError::TagWithoutUri, 3},
        {"sequence after a segment", head + "#EXTINF:1,\na.ts\n#EXT-X-MEDIA-SEQUENCE:4\n",
         HlsError::SequenceAfterSegment, 5},
        {"sequence past 2^64", head + "#EXT-X-MEDIA-SEQUENCE:18446744073709551616\n",
         HlsError::BadValue, 3},
        {"sequence that wraps",
         head + "#EXT-X-MEDIA-SEQUENCE:18446744073709551615\n#EXTINF:1,\na.ts\n#EXTINF:1,\nb.ts\n",
         HlsError::BadValue, 7},
        {"no segments", head + "#EXT-X-ENDLIST\n", HlsError::NoSegments, 0},
        {"i-frames only", head + "#EXT-X-I-FRAMES-ONLY\n", HlsError::IFramesOnly, 3},
        {"playlist type", head + "#EXT-X-PLAYLIST-TYPE:LIVE\n", HlsError::BadValue, 3},
        {"file scheme", head + "#EXTINF:1,\nfile:///etc/passwd\n", HlsError::UriScheme, 4},
        {"ftp key", head + "#EXT-X-KEY:METHOD=AES-128,URI=\"ftp://h/k\"\n", HlsError::UriScheme, 3},
        {"local file scheme", head + "#EXTINF:1,\nfile:///etc/passwd\n", HlsError::UriScheme, 4,
         kLocal},
        {"uri too long", head + "#EXTINF:1,\n" + std::string(2100, 'a') + "\n",
         HlsError::UriTooLong, 4},
        {"line too long", head + "#" + std::string(70000, 'x') + "\n", HlsError::LineTooLong, 3},
        {"mixed", head + "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", HlsError::MixedTags, 3},
        {"stream-inf without bandwidth", "#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1x1\nv.m3u8\n",
         HlsError::BadAttributes, 2},
        {"bad resolution", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1280\nv.m3u8\n",
         HlsError::BadAttributes, 2},
        {"stream-inf at the end", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n",
         HlsError::TagWithoutUri, 2},
        {"media without group", "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"a\"\n",
         HlsError::BadAttributes, 2},
    };
    for (const Case& c : cases) {
        // A new reader for each row, so an error line cannot be left over from the row before.
        HlsPlaylistReader reader;
        HlsPlaylist playlist;
        EXPECT_EQ(reader.Read(c.text, c.base, &playlist), c.error) << c.name;
        EXPECT_EQ(reader.ErrorLine(), c.line) << c.name;
        // A length above ten catches an error value whose text is empty or a mere stub.
        EXPECT_GT(std::string(HlsErrorText(c.error)).size(), 10u) << c.name;
    }
    // Bounds: one segment more than the part table holds.
    std::string many = head;
    many.reserve(12 * (HlsPlaylistReader::kMaxParts + 2));
    // The <= gives kMaxParts + 1 segments of two lines each.
    for (size_t i = 0; i <= HlsPlaylistReader::kMaxParts; ++i) many += "#EXTINF:1,\na.ts\n";
    HlsPlaylistReader reader;
    HlsPlaylist playlist;
    EXPECT_EQ(reader.Read(many, kNet, &playlist), HlsError::TooManySegments);
    // The head takes two lines and the allowed segments 2 * kMaxParts. The extra EXTINF is on the
    // next line, 3 + 2 * kMaxParts, and its address, where the segment would be added, is one
    // further.
    EXPECT_EQ(reader.ErrorLine(), 3 + 2 * HlsPlaylistReader::kMaxParts + 1);
}

TEST(HlsPlaylistTest, TheReasonsNameWhatIsRefused) {
    // These look for a key phrase, so the wording around it may change without breaking the test.
    EXPECT_NE(std::string(HlsErrorText(HlsError::Live)).find("live playlist"), std::string::npos);
    EXPECT_NE(std::string(HlsErrorText(HlsError::SampleAes)).find("SAMPLE-AES"), std::string::npos);
    EXPECT_NE(std::string(HlsErrorText(HlsError::AudioRendition)).find("separate rendition"),
              std::string::npos);
}

TEST(HlsAttributesTest, ValuesOfEachType) {
    HlsAttributes a;
    // The comma inside the quoted CODECS value must not split the list, or the attributes after it
    // would be misread.
    ASSERT_TRUE(
        a.Parse("BANDWIDTH=1280000,CODECS=\"avc1.4d401e,mp4a.40.2\",RESOLUTION=640x360,"
                "NAME=\"\",IV=0xffffffffffffffffffffffffffffffff,TYPE=AUDIO"));
    EXPECT_EQ(a.Integer("BANDWIDTH"), 1280000u);
    EXPECT_EQ(a.Quoted("CODECS"), "avc1.4d401e,mp4a.40.2");
    // Each getter answers for its own form of value: a bare number is not a quoted string, and a
    // quoted string is not an enumerated word.
    EXPECT_FALSE(a.Quoted("BANDWIDTH"));
    EXPECT_FALSE(a.Enumerated("CODECS"));
    EXPECT_EQ(a.Quoted("NAME"), "");
    auto resolution = a.Resolution("RESOLUTION");
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->second, 360u);
    uint8_t iv[16];
    // 32 hexadecimal digits fill the 16 bytes exactly; one more digit is refused, as the table of
    // refusals shows.
    ASSERT_TRUE(a.Hex16("IV", iv));
    EXPECT_EQ(iv[0], 0xff);
    EXPECT_EQ(a.Enumerated("TYPE"), "AUDIO");
    EXPECT_FALSE(a.Has("URI"));
    // 2^64 is one past the range and must be refused, not wrapped to 0; the next line shows that
    // the largest 64-bit value still fits.
    EXPECT_FALSE(ParseHlsInteger("18446744073709551616"));
    EXPECT_EQ(ParseHlsInteger("18446744073709551615"), UINT64_MAX);
    // A decimal takes at most one point and needs a digit; a point at the end, as in "10.", is
    // accepted.
    EXPECT_FALSE(ParseHlsDecimal("1.2.3"));
    EXPECT_FALSE(ParseHlsDecimal("."));
    EXPECT_EQ(ParseHlsDecimal("10."), 10.0);
}

// RFC 3986 5.4: the base http://a/b/c/d;p?q and its normal and abnormal examples.
TEST(UriReferenceTest, TheRfcExamplesResolve) {
    // The last segment d;p and the query are replaced by most references, but "" keeps both and
    // "?y" keeps the segment. Steps above the root are dropped: "../../../g" has one more than
    // /b/c/ can give and still ends at /g. Dots after ? or # are left alone, and "http:g" stays as
    // it is because a reference with a scheme is already complete.
    const char* base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, target] : cases) {
        std::string got;
        ASSERT_TRUE(ResolveUriReference(base, reference, &got)) << reference;
        EXPECT_EQ(got, target) << reference;
    }
    std::string got;
    // A base without a scheme cannot give an absolute address, so the call returns false.
    EXPECT_FALSE(ResolveUriReference("relative/base", "g", &got));
    EXPECT_EQ(UriScheme("HTTPS://x"), "https");
    // The slash before the colon makes this a path, so a local file name with a colon is not taken
    // for a URL.
    EXPECT_EQ(UriScheme("/path:with/colon"), "");
}

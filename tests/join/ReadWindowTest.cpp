#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Zelvora/Core/ReadWindow.h"

namespace {

// One step of what the muxer does to its output: write bytes, or seek (back
// to patch a size, or beyond the end).
struct Step {
    const char* write;  ///< null: a seek
    uint32_t seekTo;
};

// The bytes a plain MemoryStream ends up holding after the steps.
std::string Plain(const std::vector<Step>& steps) {
    MemoryStream stream;
    for (const Step& s : steps) {
        if (s.write) {
            stream.Write(s.write, static_cast<uint32_t>(std::strlen(s.write)));
        } else {
            stream.Seek(s.seekTo);
        }
    }
    return std::string(reinterpret_cast<const char*>(stream.Data()), stream.Length());
}

// The same steps through a window of size bytes: the buffer's bytes, then
// the spill's, and where the window said it stood.
std::string Windowed(const std::vector<Step>& steps, uint32_t size, uint32_t* lengthSeen) {
    std::vector<uint8_t> buffer(size + 1, 0xEE);  // one guard byte
    MemoryStream spill;
    ReadWindow window;
    window.Open(buffer.data(), size, &spill);
    for (const Step& s : steps) {
        if (s.write) {
            const auto n = static_cast<uint32_t>(std::strlen(s.write));
            EXPECT_EQ(window.Write(s.write, n), n);
        } else {
            EXPECT_TRUE(window.Seek(s.seekTo));
            EXPECT_EQ(window.Tell(), s.seekTo);
        }
    }
    *lengthSeen = window.Length();
    const uint32_t inBuffer = window.Close();
    EXPECT_FALSE(window.IsOpen());
    EXPECT_EQ(buffer[size], 0xEE) << "wrote past the reader's buffer";
    EXPECT_EQ(spill.Position(), 0u) << "the next read starts at the spill's start";
    std::string bytes(reinterpret_cast<const char*>(buffer.data()), inBuffer);
    bytes.append(reinterpret_cast<const char*>(spill.Data()), spill.Length());
    return bytes;
}

TEST(ReadWindow, HoldsWhatTheOutputAloneWouldWhereverTheReadersBufferEnds) {
    const std::vector<std::vector<Step>> cases = {
        // Writes only.
        {{"cluster", 0}, {"-block-", 0}, {"tail", 0}},
        // A size placeholder patched after the content, as a cluster closes.
        {{"ID", 0}, {"????", 0}, {"content of the cluster", 0}, {nullptr, 2}, {"SIZE", 0},
         {nullptr, 28}, {"next", 0}},
        // A seek beyond the end extends with zeros.
        {{"abc", 0}, {nullptr, 9}, {"xyz", 0}},
        {{nullptr, 5}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        const std::string expected = Plain(cases[c]);
        for (uint32_t size = 1; size <= expected.size() + 2; ++size) {
            SCOPED_TRACE("case " + std::to_string(c) + ", buffer of " + std::to_string(size));
            uint32_t length = 0;
            EXPECT_EQ(Windowed(cases[c], size, &length), expected);
            EXPECT_EQ(length, expected.size());
        }
    }
}

TEST(ReadWindow, RefusesWritesOnceClosed) {
    uint8_t buffer[4] = {};
    MemoryStream spill;
    ReadWindow window;
    EXPECT_EQ(window.Write("ab", 2), 0u);
    window.Open(buffer, sizeof buffer, &spill);
    EXPECT_EQ(window.Write("ab", 2), 2u);
    EXPECT_EQ(window.Close(), 2u);
    EXPECT_EQ(window.Write("cd", 2), 0u);
    EXPECT_FALSE(window.Seek(0));
    EXPECT_EQ(std::memcmp(buffer, "ab\0\0", 4), 0);
}

}  // namespace

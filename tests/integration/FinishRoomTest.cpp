// A COM host asks for the room to finish a saved stream with the scheme
// handler's FinishRoomKey attribute: its byte streams hold the plain
// stream plus the room, and the file it writes of one is finished by
// zelvora_finish_file, exported from the same library. Without the
// attribute (or with 0) the stream is the plain one.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/TempDir.h"
#include "zelvora/stream.h"

namespace {

// The whole stream of the playlist through a handler whose FinishRoomKey
// is room (absent when negative).
std::string Joined(ZelvoraLibrary& library, const std::string& playlist, int room) {
    ComPtr<IMFSchemeHandler> handler;
    EXPECT_EQ(library.ActivateHandler(&handler), S_OK);
    if (!handler) return "";
    ComPtr<IMFAttributes> attributes;
    EXPECT_EQ(handler.As(IID_IMFAttributes, &attributes), S_OK);
    if (room >= 0) {
        EXPECT_EQ(attributes->SetUINT32(FinishRoomKey, static_cast<UINT32>(room)), S_OK);
    }
    OpenOutcome open = OpenUrl(handler.Get(), PlistUrl(playlist), kAwaitMs);
    EXPECT_TRUE(open.stream);
    if (!open.stream) return "";
    std::string bytes = ReadToEnd(open.stream.Get(), 65536);
    EXPECT_EQ(open.stream->Close(), S_OK);
    return bytes;
}

TEST(FinishRoom, TheHandlerAttributeGivesStreamsAFileCanBeFinishedFrom) {
    TempDir dir;
    const std::string playlist = WriteLocalPlaylist(
        dir.Path(), "three.plist",
        {MediaPath("join-part0.flv"), MediaPath("join-part1.flv"), MediaPath("join-part2.flv")});
    ZelvoraLibrary library{kTestLibrary};
    ASSERT_TRUE(library.Loaded());
    const std::string plain = Joined(library, playlist, -1);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(Joined(library, playlist, 0).size(), plain.size());
    const std::string roomy = Joined(library, playlist, 1);
    EXPECT_EQ(roomy.size(), plain.size() + 96);

    void* handle = dlopen(kTestLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto finish = reinterpret_cast<int (*)(const char*)>(dlsym(handle, "zelvora_finish_file"));
    ASSERT_NE(finish, nullptr);
    const std::string saved = dir.Write("saved.mkv", roomy);
    EXPECT_EQ(finish(saved.c_str()), 0);
    EXPECT_GT(ReadFileBytes(saved).size(), roomy.size()) << "the index is added";
    EXPECT_EQ(finish(dir.Write("plain.mkv", plain).c_str()), ZELVORA_ERR_UNSUPPORTED);
    dlclose(handle);
}

}  // namespace

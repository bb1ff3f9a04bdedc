// What BeginCreateObject makes of URLs: scheme, path rules, application data
// folders (and the deletion of playlists found there), refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/text/Utf.h"
#include "tests/integration/ZelvoraHost.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> TwoParts() {
    return {MediaPath("join-part0.flv"), MediaPath("join-part1.flv")};
}

class UrlRules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded());
        appdata = dir.File("appdata");
        ::setenv("ZELVORA_APPDATA", appdata.c_str(), 1);
        for (const char* folder : {"TempState", "LocalState/sub", "RoamingState"}) {
            fs::create_directories(appdata + "/" + folder);
        }
        previous = fs::current_path();
        fs::current_path(dir.Path());
    }
    void TearDown() override {
        fs::current_path(previous);
        ::unsetenv("ZELVORA_APPDATA");
    }

    TempDir dir;
    ZelvoraLibrary library{kTestLibrary};
    std::string appdata;
    fs::path previous;
};

// The refusal the handler's attributes describe: "STATUS REASON", or "" when
// they hold none.
std::string Refusal(IMFSchemeHandler* handler) {
    ComPtr<IMFAttributes> attributes;
    if (FAILED(ComPtr<IMFSchemeHandler>(handler).As(IID_IMFAttributes, &attributes))) return "?";
    UINT32 status = 0;
    if (FAILED(attributes->GetUINT32(ZELVORA_LOSS_STATUS, &status))) return "";
    WCHAR text[1024] = {};
    UINT32 length = 0;
    attributes->GetString(ZELVORA_LOSS_REASON, text, 1024, &length);
    char code[16];
    std::snprintf(code, sizeof code, "%08X ", status);
    return code + ToUtf8(text);
}

TEST_F(UrlRules, ResolveProbeOpenAndDeleteAsTheTableSays) {
    std::string plain = WriteLocalPlaylist(dir.Path(), "plain.plist", TwoParts());
    fs::create_directories(dir.File("C:/data"));
    WriteLocalPlaylist(dir.File("C:/data"), "list.plist", TwoParts());
    std::string temp = WriteLocalPlaylist(appdata + "/TempState", "x.plist", TwoParts());
    std::string local = WriteLocalPlaylist(appdata + "/LocalState/sub", "y.plist", TwoParts());
    std::string roaming = WriteLocalPlaylist(appdata + "/RoamingState", "r.plist", TwoParts());
    std::string outside = WriteLocalPlaylist(appdata, "outside.plist", TwoParts());
    std::string broken =
        dir.Write("appdata/TempState/bad.plist", "LOCAL\n" + MediaPath("join-text.txt") + "\n");
    // Links inside an application data folder that lead out of it: to a
    // playlist, and through a folder.
    std::string link = appdata + "/LocalState/link.plist";
    fs::create_symlink(outside, link);
    fs::create_directories(dir.File("elsewhere"));
    std::string behindLink = WriteLocalPlaylist(dir.File("elsewhere"), "z.plist", TwoParts());
    fs::create_directory_symlink(dir.File("elsewhere"), appdata + "/LocalState/folder");
    // Special files never block the caller: refused before any read.
    std::string fifo = dir.File("fifo.plist");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string huge = dir.Write("huge.plist", "LOCAL\n" + MediaPath("join-part0.flv") + "\n" +
                                                   std::string(33 * 1024 * 1024, '#'));

    struct Case {
        std::u16string url;
        HRESULT begin;
        HRESULT end;         // when begun
        std::string file;    // playlist to check afterwards
        bool fileRemains;
        std::string reason;  // the handler's record after a refusal ("" when none)
    };
    const Case cases[] = {
        {PlistUrl(plain), S_OK, S_OK, plain, true, ""},
        {u"PLIST://" + PlistUrl(plain).substr(8), S_OK, S_OK, plain, true,
         ""},                                                   // scheme in any case
        {PlistUrl(plain) + u"/", S_OK, S_OK, plain, true, ""},  // trailing separator
        {u"plist://C_-data-list.plist", S_OK, S_OK, dir.File("C:/data/list.plist"), true, ""},
        {u"plist://WinRT-TemporaryFolder_x.plist", S_OK, S_OK, temp, false, ""},
        {u"plist://WinRT-LocalFolder_sub\\y.plist", S_OK, S_OK, local, false, ""},
        {u"plist://winrt-RoamingFolder_r.plist", S_OK, S_OK, roaming, false, ""},
        // Failed opens delete nothing.
        {u"plist://WinRT-TemporaryFolder_bad.plist", S_OK, MF_E_INVALID_FILE_FORMAT, broken, true,
         "C00D36BE not a media file FFmpeg can read"},
        {u"plist://WinRT-LocalFolder_..\\outside.plist", E_ACCESSDENIED, S_OK, outside, true,
         "80070005 the playlist path leaves its application data folder"},
        {u"plist://WinRT-LocalFolder_sub/../../outside.plist", E_ACCESSDENIED, S_OK, outside, true,
         "80070005 the playlist path leaves its application data folder"},
        {u"plist://WinRT-LocalFolder_link.plist", E_ACCESSDENIED, S_OK, link, true,
         "80070005 the playlist path passes a symbolic link inside its application data folder"},
        {u"plist://WinRT-LocalFolder_folder/z.plist", E_ACCESSDENIED, S_OK, behindLink, true,
         "80070005 the playlist path passes a symbolic link inside its application data folder"},
        // A probe's refusal names the path it resolved, a relative one from
        // the current folder.
        {u"plist://WinRT-Elsewhere_x.plist", E_ACCESSDENIED, S_OK, temp, false,
         "80070002 the playlist file does not exist: " + dir.File("WinRT-Elsewhere_x.plist")},
        {PlistUrl(plain + ".missing"), E_ACCESSDENIED, S_OK, plain, true,
         "80070002 the playlist file does not exist: " + plain + ".missing"},
        {PlistUrl(fifo), E_ACCESSDENIED, S_OK, fifo, true,
         "800700DE the playlist is not a regular file: " + fifo},
        {u"plist:///dev/zero", E_ACCESSDENIED, S_OK, plain, true,
         "800700DE the playlist is not a regular file: /dev/zero"},
        // A path inside an application data folder that does not fit is
        // refused, never opened by its text from the current folder.
        {u"plist://WinRT-TemporaryFolder_" + std::u16string(259 - 23 - 1, u'q'), E_INVALIDARG, S_OK,
         plain, true, "80070057 the playlist path is too long"},
        {PlistUrl(huge), S_OK, ZELVORA_E_PLAYLIST, huge, true,
         "8007000D the playlist file is larger than 32 MiB"},
        {PlistUrl(dir.File(std::string(260, 'p'))), E_INVALIDARG, S_OK, plain, true,
         "80070057 the playlist path is 260 UTF-16 units or longer"},
        {u"plist://x", E_INVALIDARG, S_OK, plain, true,
         "80070057 not a plist:// URL"},  // 9 characters
        {u"plist:" + PlistUrl(plain).substr(8), E_INVALIDARG, S_OK, plain, true,
         "80070057 not a plist:// URL"},  // one slash
        {u"http://" + PlistUrl(plain).substr(8), E_INVALIDARG, S_OK, plain, true,
         "80070057 not a plist:// URL"},
    };
    ComPtr<IMFSchemeHandler> handler;
    ASSERT_EQ(library.ActivateHandler(&handler), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.url).substr(0, 120));
        OpenOutcome open = OpenUrl(handler.Get(), c.url, kAwaitMs);
        EXPECT_EQ(open.begin, c.begin);
        if (c.begin == S_OK) {
            EXPECT_EQ(open.status, c.end);
            EXPECT_EQ(open.end, c.end);
            EXPECT_EQ(static_cast<bool>(open.stream), c.end == S_OK);
            if (open.stream) {
                EXPECT_EQ(open.stream->Close(), S_OK);
            }
        }
        EXPECT_EQ(fs::exists(fs::symlink_status(c.file)), c.fileRemains);
        EXPECT_EQ(Refusal(handler.Get()), c.reason);
    }
    // What the refused links point at was neither read nor deleted.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(behindLink));
}

TEST_F(UrlRules, OneRequestAtATimeAndNullArgumentsRefused) {
    std::string plain = WriteLocalPlaylist(dir.Path(), "plain.plist", TwoParts());
    ComPtr<IMFSchemeHandler> handler;
    ASSERT_EQ(library.ActivateHandler(&handler), S_OK);
    auto callback = CompletionCallback::Make();
    std::u16string url = PlistUrl(plain);
    IUnknown* cookie = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(handler->BeginCreateObject(nullptr, 0, nullptr, &cookie, callback.Get(), nullptr),
              E_INVALIDARG);
    EXPECT_EQ(handler->BeginCreateObject(url.c_str(), 0, nullptr, &cookie, nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(handler->CancelObjectCreation(nullptr), E_NOTIMPL);

    ASSERT_EQ(handler->BeginCreateObject(url.c_str(), 0, nullptr, &cookie, callback.Get(), nullptr),
              S_OK);
    EXPECT_EQ(cookie, nullptr);
    ASSERT_TRUE(callback->Await(kAwaitMs));
    // Finished but not collected: the handler takes no second request.
    auto second = CompletionCallback::Make();
    EXPECT_EQ(handler->BeginCreateObject(url.c_str(), 0, nullptr, nullptr, second.Get(), nullptr),
              E_FAIL);

    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    ComPtr<IUnknown> object;
    EXPECT_EQ(handler->EndCreateObject(nullptr, &type, object.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(handler->EndCreateObject(callback->result.Get(), nullptr, object.GetAddressOf()),
              E_INVALIDARG);
    ASSERT_EQ(handler->EndCreateObject(callback->result.Get(), &type, object.GetAddressOf()), S_OK);
    EXPECT_EQ(type, MF_OBJECT_BYTESTREAM);
    EXPECT_EQ(handler->EndCreateObject(callback->result.Get(), &type, object.GetAddressOf()),
              E_FAIL);
    callback->result.Reset();
    ComPtr<IMFByteStream> stream;
    ASSERT_EQ(object.As(IID_IMFByteStream, &stream), S_OK);
    EXPECT_EQ(stream->Close(), S_OK);

    // Collected: the next request is taken.
    OpenOutcome next = OpenUrl(handler.Get(), url, kAwaitMs);
    EXPECT_EQ(next.end, S_OK);
    if (next.stream) {
        EXPECT_EQ(next.stream->Close(), S_OK);
    }
}

}  // namespace

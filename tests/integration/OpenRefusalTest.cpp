// Every refusal at open says why: through the library the scheme handler's
// attributes hold the record (status, reason, part or playlist line), and
// zelvora-cat prints it in one line and exits 1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/FaultServer.h"
#include "tests/support/LoopbackEnv.h"
#include "tests/support/TempDir.h"
#include "tools/common/LossText.h"

namespace {

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

// Wraps s for the shell that std::system starts: inside single quotes a backslash, a space or "|"
// reaches zelvora-cat unchanged. s must hold no single quote itself, since that would end the
// quoting.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// The twelve header lines of a network playlist; line 8 (the cookie) as given.
std::string NetworkHeader(const std::string& cookie = "") {
    return "2000\n\n\n1\n\n\nNULL\n" + cookie + "\n\n\n\n\n";
}

// One refused open, checked through the library and again through zelvora-cat. begin and status
// can differ: a missing playlist fails BeginCreateObject with E_ACCESSDENIED, while the record
// keeps the narrower ZELVORA_E_NOT_FOUND.
struct Refusal {
    const char* name;
    std::string url;      // plist:// URL
    HRESULT begin;        // BeginCreateObject's answer
    HRESULT status;       // the record's status (EndCreateObject's answer once begun)
    std::string record;   // LossText of the handler's record
    std::string message;  // zelvora-cat's line, without "zelvora-cat: " and the line end
};

// Builds the inputs first, then runs one table over them. Rows whose begin is S_OK are refused for
// the playlist's content or its parts, so the answer comes from EndCreateObject; the other rows
// are refused for the path or the playlist file itself, before an asynchronous open is under way.
TEST(OpenRefusal, EveryRefusalSaysWhy) {
    KeepLoopbackOffProxies();
    TempDir dir;
    // The variable is set before the library is loaded, and each zelvora-cat started through
    // std::system inherits it, so both work with the same application data folder.
    const std::string appdata = dir.File("appdata");
    std::filesystem::create_directories(appdata + "/LocalState");
    ::setenv("ZELVORA_APPDATA", appdata.c_str(), 1);
    FaultServer server;
    ASSERT_TRUE(server.Start());
    FaultRoute missing;
    missing.status = 404;
    server.Set("/missing.flv", missing);

    auto plist = [](const std::string& path) { return "plist://" + path; };
    auto write = [&](const std::string& name, const std::string& text) {
        return dir.Write(name, text);
    };
    std::string binary;
    for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
    std::string many = NetworkHeader();
    for (int i = 0; i <= 100000; ++i) many += "1000|1000\nhttp://127.0.0.1:1/p" + std::to_string(i) + ".flv\n";
    const std::string part0 = MediaPath("join-part0.flv");
    const std::string gone = dir.File("gone.flv");
    const std::string fifoPart = dir.File("fifo-part.flv");
    // Nothing opens the write end of either FIFO, so an ordinary blocking open for reading would
    // wait forever. The refusal has to come from the file's type, not from trying to read it.
    ASSERT_EQ(::mkfifo(fifoPart.c_str(), 0600), 0);
    const std::string fifoList = dir.File("fifo.plist");
    ASSERT_EQ(::mkfifo(fifoList.c_str(), 0600), 0);
    const std::string hevc = MediaPath("join-hevc.mp4");
    const std::string url404 = server.Url("/missing.flv");

    const std::string empty = write("empty.plist", "");
    const std::string bin = write("binary.plist", binary);
    const std::string blank = write("blank.plist", "LOCAL\n" + part0 + "\n\n");
    const std::string tooMany = write("many.plist", many);
    // 1024 bytes is the shortest cookie the message covers, so this row sits right on the limit.
    const std::string cookie =
        write("cookie.plist", NetworkHeader(std::string(1024, 'c')) + "1000|1000\n" + url404 + "\n");
    // gone is never created. The first part is good, yet a missing second file still refuses the
    // whole open.
    const std::string noPart = write("gone.plist", "LOCAL\n" + part0 + "\n" + gone + "\n");
    const std::string http = write("http.plist", NetworkHeader() + "1000|1000\n" + url404 + "\n");
    // The unsupported file is the only part, so there is nothing to join and the open itself
    // fails.
    const std::string codec = write("hevc.plist", "LOCAL\n" + hevc + "\n");
    const std::string fifo = write("fifo-part.plist", "LOCAL\n" + fifoPart + "\n");
    // The file name alone is 260 units, so the path is over the limit whatever the temporary
    // folder is called.
    const std::string longPath = dir.File(std::string(260, 'p'));
    const std::string traversal = "plist://WinRT-LocalFolder_..\\x.plist";
    // Fits as text, not once the folder's path is put in front.
    const std::string longAppData = "plist://WinRT-LocalFolder_" + std::string(230, 'q');
    const std::string urls = write("urls.plist", url404 + "\n" + url404 + "\n");
    const std::string thirteen = write("thirteen.plist", NetworkHeader() + "1000|1000\n");
    const std::string tenLines = write("ten.plist", "2000\n\n\n1\n\n\nNULL\n\n\n\n1000|1000\n" +
                                                        url404 + "\n1000|1000\n" + url404 + "\n");
    const std::string words = write("words.plist", NetworkHeader() + "size|1000\n" + url404 + "\n");
    std::string ringHeader = NetworkHeader();
    ringHeader.replace(ringHeader.find("\n\n\nNULL"), 3, "\n\n64|1025\n");
    const std::string ring = write("ring.plist", ringHeader + "1000|1000\n" + url404 + "\n");
    const std::string relativePart = write("relative.plist", "LOCAL\n" + part0 + "\ngone.flv\n");
    // zelvora-cat inherits the test's current folder, so one expected text fits both the library
    // and the tool.
    const std::string here = std::filesystem::current_path().string();
    auto fromHere = [&](const std::string& name) {
        return " (a relative path is taken from the current folder, not the playlist's: " + here +
               "/" + name + ")";
    };
    const std::string firstLine =
        "playlist line 1: expected \"LOCAL\", \"LOCAL_WITH_ACCESS_TOKEN\" or the total duration in "
        "milliseconds (a number; 0 when unknown)";
    const std::string copyLine =
        "playlist line 12: expected the absolute path of the stream copy file, or an empty line (a "
        "URL or a part's line here means that header lines are missing)";

    // zelvora-cat puts this before the record's text in the rows where BeginCreateObject succeeds.
    // The rows refused earlier spell out their own wording, which names the URL.
    const std::string notOpened = "the playlist could not be opened: ";
    const Refusal cases[] = {
        {"empty playlist", plist(empty), S_OK, ZELVORA_E_PLAYLIST,
         "the playlist has fewer than 2 lines", notOpened + "the playlist has fewer than 2 lines"},
        {"binary playlist", plist(bin), S_OK, ZELVORA_E_PLAYLIST, firstLine, notOpened + firstLine},
        {"URLs alone", plist(urls), S_OK, ZELVORA_E_PLAYLIST, firstLine, notOpened + firstLine},
        {"a network playlist of 13 lines", plist(thirteen), S_OK, ZELVORA_E_PLAYLIST,
         "a network playlist needs at least 14 lines: 12 header lines, then a size line and a "
         "location line per part",
         notOpened + "a network playlist needs at least 14 lines: 12 header lines, then a size "
                     "line and a location line per part"},
        {"ten header lines", plist(tenLines), S_OK, ZELVORA_E_PLAYLIST, copyLine,
         notOpened + copyLine},
        {"a size line of words", plist(words), S_OK, ZELVORA_E_PLAYLIST,
         "playlist line 13: expected a part's size line: its size in bytes, then \"|\" and its "
         "duration in milliseconds",
         notOpened + "playlist line 13: expected a part's size line: its size in bytes, then "
                     "\"|\" and its duration in milliseconds"},
        {"a ring over 64 MiB", plist(ring), S_OK, ZELVORA_E_PLAYLIST,
         "playlist line 6: the download ring (block KiB times block count) is larger than 64 MiB",
         notOpened + "playlist line 6: the download ring (block KiB times block count) is larger "
                     "than 64 MiB"},
        {"trailing blank line", plist(blank), S_OK, ZELVORA_E_PLAYLIST,
         "playlist line 3: expected a part's location, found an empty line",
         notOpened + "playlist line 3: expected a part's location, found an empty line"},
        {"more than 100000 parts", plist(tooMany), S_OK, ZELVORA_E_PLAYLIST,
         "playlist line 200014: more than 100000 parts",
         notOpened + "playlist line 200014: more than 100000 parts"},
        {"over-long cookie", plist(cookie), S_OK, ZELVORA_E_PLAYLIST,
         "playlist line 8: the cookie is 1024 bytes or longer",
         notOpened + "playlist line 8: the cookie is 1024 bytes or longer"},
        {"missing part", plist(noPart), S_OK, ZELVORA_E_NOT_FOUND,
         "part 2 of 2 (" + gone + "): the part file does not exist",
         notOpened + "part 2 of 2 (" + gone + "): the part file does not exist"},
        {"HTTP error", plist(http), S_OK, ZelvoraHttpStatusResult(404),
         "part 1 of 1 (" + url404 + "): HTTP status 404",
         notOpened + "part 1 of 1 (" + url404 + "): HTTP status 404"},
        {"unsupported codec", plist(codec), S_OK, MF_E_INVALIDMEDIATYPE,
         "part 1 of 1 (" + hevc + "): unsupported video codec hevc",
         notOpened + "part 1 of 1 (" + hevc + "): unsupported video codec hevc"},
        {"FIFO part", plist(fifo), S_OK, ZELVORA_E_NOT_A_FILE,
         "part 1 of 1 (" + fifoPart + "): the part is not a regular file",
         notOpened + "part 1 of 1 (" + fifoPart + "): the part is not a regular file"},
        {"relative missing part", plist(relativePart), S_OK, ZELVORA_E_NOT_FOUND,
         "part 2 of 2 (gone.flv): the part file does not exist" + fromHere("gone.flv"),
         notOpened + "part 2 of 2 (gone.flv): the part file does not exist" + fromHere("gone.flv")},
        {"FIFO playlist", plist(fifoList), E_ACCESSDENIED, ZELVORA_E_NOT_A_FILE,
         "the playlist is not a regular file: " + fifoList,
         "cannot read the playlist named by " + plist(fifoList) +
             ": the playlist is not a regular file: " + fifoList},
        {"missing playlist", plist(dir.File("none.plist")), E_ACCESSDENIED, ZELVORA_E_NOT_FOUND,
         "the playlist file does not exist: " + dir.File("none.plist"),
         "cannot read the playlist named by " + plist(dir.File("none.plist")) +
             ": the playlist file does not exist: " + dir.File("none.plist")},
        {"relative missing playlist", "plist://no-such-folder/none.plist", E_ACCESSDENIED,
         ZELVORA_E_NOT_FOUND,
         "the playlist file does not exist: " + here + "/no-such-folder/none.plist",
         "cannot read the playlist named by plist://no-such-folder/none.plist: the playlist file "
         "does not exist: " +
             here + "/no-such-folder/none.plist"},
        {"path of 260 units", plist(longPath), E_INVALIDARG, E_INVALIDARG,
         "the playlist path is 260 UTF-16 units or longer",
         "the playlist path is 260 UTF-16 units or longer: " + plist(longPath)},
        {"application data path of 260 units", longAppData, E_INVALIDARG, E_INVALIDARG,
         "the playlist path is too long", "the playlist path is too long: " + longAppData},
        {"application data traversal", traversal, E_ACCESSDENIED, E_ACCESSDENIED,
         "the playlist path leaves its application data folder",
         "cannot read the playlist named by " + traversal +
             ": the playlist path leaves its application data folder"},
    };

    ZelvoraLibrary library(kTestLibrary);
    ASSERT_TRUE(library.Loaded());
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // A new handler for each row: the record is read from the handler's attributes, so a
        // reused one could still show the previous row's refusal.
        ComPtr<IMFSchemeHandler> handler;
        ComPtr<IInspectable> instance;
        ASSERT_EQ(library.ActivateHandler(&handler, &instance), S_OK);
        ComPtr<IMFAttributes> attributes;
        ASSERT_EQ(instance.As(IID_IMFAttributes, &attributes), S_OK);
        OpenOutcome open = OpenUrl(handler.Get(), PlistUrl(c.url.substr(8)), kAwaitMs);
        EXPECT_EQ(open.begin, c.begin);
        // When BeginCreateObject fails there is no EndCreateObject answer to compare; the record's
        // status is still checked below for such rows.
        if (SUCCEEDED(c.begin)) {
            EXPECT_EQ(open.end, c.status) << std::hex << open.end;
        }
        EXPECT_FALSE(open.stream);
        EXPECT_EQ(LossStatus(attributes.Get()), c.status);
        EXPECT_EQ(LossText(attributes.Get()), c.record);

        std::string err = dir.File("err.txt");
        std::string command = Quote(kCat) + " -o " + Quote(dir.File("out.mkv")) + " " +
                              Quote(c.url) + " 2> " + Quote(err);
        // std::system returns a wait status, so it is decoded first. The shell passes on
        // zelvora-cat's exit code, and a tool killed by a signal would show as a value other than
        // 1.
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
        // The whole of stderr is compared, so an extra line from the tool or a library under it
        // fails the row. The shell empties err.txt on each run, which keeps the rows apart.
        EXPECT_EQ(ReadFileBytes(err), "zelvora-cat: " + c.message + "\n");
        EXPECT_EQ(ReadFileBytes(dir.File("out.mkv")), "");
    }
    ::unsetenv("ZELVORA_APPDATA");
    server.Stop();
}

}  // namespace

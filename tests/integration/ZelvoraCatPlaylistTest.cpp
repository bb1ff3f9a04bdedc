// zelvora-cat as a new user meets it: a playlist made with --make-playlist,
// read back with --check and joined (over nginx as locally); the mistakes a
// newcomer makes, each answered with what to do; a reader that closes the
// pipe early; the progress line on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/LoopbackEnv.h"
#include "tests/support/NginxServer.h"
#include "tests/support/TempDir.h"
#include "tools/zelvora-cat/Progress.h"
#include "tools/zelvora-cat/StreamClock.h"

// Drives the program through Cat, which captures exit code, stdout and stderr, and through a shell
// or a pseudo-terminal where a pipe or a screen matters. The expected values come from ffmpeg,
// ffprobe and the media files themselves, so the program is measured against an outside reading.
// Playlist texts are written by hand for the checking and mistake tests, and made by the program
// for the nginx test. The last test leaves the process boundary and calls StreamClock and Progress
// directly, using a file the program has just joined.
extern char** environ;

namespace {

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

struct CatRun {
    int exitCode = -1;  ///< -1: ended by a signal
    std::string out;
    std::string err;
};

// zelvora-cat with these arguments (no shell), in folder cwd.
CatRun Cat(const std::vector<std::string>& arguments, const TempDir& io, const std::string& cwd) {
    // args owns the strings that argv points into, so it is filled completely before the first
    // pointer is taken and must live until the fork.
    std::vector<std::string> args = {kCat};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Both files are overwritten by the next run in the same folder; a test must not use run.out
    // or run.err for its own files.
    const std::string outPath = io.File("run.out"), errPath = io.File("run.err");
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        // The child gets the environment as it stands at the fork, so a test that changes
        // variables must do so before calling Cat.
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    CatRun run;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.out = ReadFileBytes(outPath);
    run.err = ReadFileBytes(errPath);
    return run;
}

// Returns what the command wrote to stdout. Its exit status is dropped and a failed start gives an
// empty string, so callers have to check the text itself.
std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Adds the quotes without escaping, so s must not contain a single quote.
std::string Quote(const std::string& s) {
    return "'" + s + "'";
}

// Per stream, the size and hash of every packet in order (ffmpeg's framemd5).
std::map<int, std::vector<std::string>> PacketHashes(const std::string& path) {
    // A framemd5 row reads stream, dts, pts, duration, size, hash. Only the size and the hash are
    // kept, so two files compare equal when their packets match in content and order, even if
    // their timestamps differ. Stream copy leaves the packets undecoded.
    std::map<int, std::vector<std::string>> streams;
    std::istringstream lines(
        Capture("ffmpeg -v error -i " + Quote(path) + " -c copy -f framemd5 - 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        // The rows that begin with "#" are framemd5's header, not packets.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream row(line);
        std::string field;
        while (std::getline(row, field, ',')) fields.push_back(field);
        // The fields keep the blanks that pad the columns. std::stoi skips them in the stream
        // number, and in the size and hash they are the same for equal rows.
        if (fields.size() >= 6) streams[std::stoi(fields[0])].push_back(fields[4] + fields[5]);
    }
    return streams;
}

// ffprobe prints seconds as a decimal text. Rounding, not cutting, keeps a product that lands just
// under a whole millisecond from losing one. If ffprobe prints nothing, the result is 0.
int64_t DurationMs(const std::string& path) {
    return std::llround(1000.0 * std::atof(Capture("ffprobe -v error -show_entries format=duration "
                                                   "-of csv=p=0 " +
                                                   Quote(path))
                                               .c_str()));
}

// std::getline takes off the line ends, and a final line end does not add an empty last line; the
// line counts checked below rely on that.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::vector<std::string> kParts = {"join-part0.flv", "join-part1.flv", "join-part2.flv"};

// The network form measured from the server, the local form from the files:
// both read back by --check as written, and both join to the same packets.
TEST(ZelvoraCatPlaylist, MadeCheckedAndJoinedOverNginxAsLocally) {
    KeepLoopbackOffProxies();
    TempDir dir;
    const std::string media = MediaPath(kParts[0]).substr(0, MediaPath(kParts[0]).rfind('/'));
    // nginx serves the very folder the local paths point into, so sizes and durations read from
    // the files are the right answers for the URLs.
    NginxServer nginx(media);
    ASSERT_TRUE(nginx.Start()) << nginx.Error();
    std::vector<std::string> urls, files;
    for (const std::string& p : kParts) {
        urls.push_back(nginx.Url(p));
        files.push_back(MediaPath(p));
    }

    std::vector<std::string> make = {
        "--make-playlist", "--reconnect", "--look-ahead",      "3",  "--user-agent",
        "made/1",          "--referer",   "http://r.example/", "-o", dir.File("net.plist")};
    make.insert(make.end(), urls.begin(), urls.end());
    CatRun made = Cat(make, dir, dir.Path());
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.err, "");
    std::vector<std::string> lines = Lines(ReadFileBytes(dir.File("net.plist")));
    // Twelve header lines, then two lines for each of the three parts: 12 + 2 * 3 = 18.
    ASSERT_EQ(lines.size(), 18u);
    int64_t total = 0;
    for (size_t k = 0; k < kParts.size(); ++k) {
        struct stat st {};
        ASSERT_EQ(stat(files[k].c_str(), &st), 0);
        const int64_t ms = DurationMs(files[k]);
        total += ms;
        EXPECT_EQ(lines[12 + 2 * k], std::to_string(st.st_size) + "|" + std::to_string(ms));
        EXPECT_EQ(lines[13 + 2 * k], urls[k]);
    }
    // The total is the sum of the parts' rounded milliseconds, so that it agrees exactly with the
    // part lines.
    EXPECT_EQ(lines[0], std::to_string(total));
    EXPECT_EQ(lines[3], "3");
    EXPECT_EQ(lines[4], "Reconnect");
    EXPECT_EQ(lines[8], "http://r.example/");
    EXPECT_EQ(lines[9], "made/1");
    // The header lines no option has filled must still be there, but empty. Together with entries
    // 0, 3, 4, 8 and 9 these seven make up the twelve.
    for (size_t i : {1u, 2u, 5u, 6u, 7u, 10u, 11u}) EXPECT_EQ(lines[i], "") << "line " << i + 1;

    // A part that cannot be measured: one line, and the file named stays as it was.
    const std::string made0 = ReadFileBytes(dir.File("net.plist"));
    // The first URL is good and the second is not, so the run fails after one part has been
    // measured. The output names the playlist made above, which must survive the failure.
    CatRun missing =
        Cat({"--make-playlist", "-o", dir.File("net.plist"), urls[0], nginx.Url("missing.flv")},
            dir, dir.Path());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "zelvora-cat: cannot measure " + nginx.Url("missing.flv") +
                               ": Server returned 404 Not Found\n");
    EXPECT_EQ(ReadFileBytes(dir.File("net.plist")), made0);

    CatRun checked = Cat({"--check", dir.File("net.plist")}, dir, dir.Path());
    ASSERT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_NE(checked.out.find("a network playlist of 3 parts"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("resume transfers   yes"), std::string::npos) << checked.out;
    EXPECT_NE(checked.out.find("accepted, 0 warnings"), std::string::npos) << checked.out;
    for (const std::string& url : urls) EXPECT_NE(checked.out.find(url), std::string::npos);

    std::vector<std::string> makeLocal = {"--make-playlist", "-o", dir.File("local.plist")};
    makeLocal.insert(makeLocal.end(), files.begin(), files.end());
    ASSERT_EQ(Cat(makeLocal, dir, dir.Path()).exitCode, 0);
    // The local form puts each path in quotes and has no header beyond its keyword, hence no
    // durations to compare.
    EXPECT_EQ(ReadFileBytes(dir.File("local.plist")),
              "LOCAL\n\"" + files[0] + "\"\n\"" + files[1] + "\"\n\"" + files[2] + "\"\n");

    CatRun net =
        Cat({"-o", dir.File("net.mkv"), "plist://" + dir.File("net.plist")}, dir, dir.Path());
    ASSERT_EQ(net.exitCode, 0) << net.err;
    CatRun local =
        Cat({"-o", dir.File("local.mkv"), "plist://" + dir.File("local.plist")}, dir, dir.Path());
    ASSERT_EQ(local.exitCode, 0) << local.err;
    const auto netPackets = PacketHashes(dir.File("net.mkv"));
    // Guards the comparison below: two empty maps would also be equal if ffmpeg had failed on both
    // files. The joined file has two streams, and the first must hold a fair number of packets.
    ASSERT_EQ(netPackets.size(), 2u);
    EXPECT_GT(netPackets.at(0).size(), 100u);
    EXPECT_EQ(netPackets, PacketHashes(dir.File("local.mkv")));
    // The same bytes but for the header's duration: the playlist's against
    // the parts' own.
    EXPECT_EQ(ReadFileBytes(dir.File("net.mkv")).size(),
              ReadFileBytes(dir.File("local.mkv")).size());

    // The header values went with every request: the measuring and the join.
    const std::string log = nginx.AccessLog();
    // Counts the requests whose log entry shows the user agent in quotes. Six is the least for
    // three parts, one request each for measuring and for joining. The run with the missing file
    // was given no --user-agent, so it does not add to the count.
    size_t withAgent = 0;
    for (size_t at = log.find("\"made/1\""); at != std::string::npos;
         at = log.find("\"made/1\"", at + 1))
        ++withAgent;
    EXPECT_GE(withAgent, 2 * kParts.size()) << log;
}

TEST(ZelvoraCatPlaylist, CheckPrintsWhatItUnderstoodOrWhyAnOpenWouldRefuse) {
    TempDir dir;
    const std::string header = "6000\nFULL\n\n4\nReconnect\n64|80\nNULL\n\n\nagent\ntag\n\n";
    const std::string parts = "136136|2000\nhttp://h/p0.flv\n140000|2000\nhttp://h/p1.flv\n";
    std::string tenLines = header.substr(0, header.rfind("tag\n"));  // lines 1-10
    struct Case {
        const char* name;
        std::string text;
        int exitCode;
        std::vector<std::string> out;  // in stdout (exit 0) or stderr (exit 1)
    } cases[] = {
        {"as written",
         header + parts,
         0,
         {"a network playlist of 2 parts", "line 2    probe every part   yes (\"FULL\")",
          "line 11   tag                \"tag\"", "part 2    line 16     140000 bytes, 2.000 s",
          "warning: line 1: the total duration is 6000 ms, the parts' durations add up to 4000 ms",
          "accepted, 1 warning\n"}},
        {"lenient readings",
         "4000\nNO\n\nsoon\nreconnect please\n128\n\n\n\n\n\n\n" + parts + "odd\n",
         0,
         {"warning: line 2: read as no: only \"FULL\"", "warning: line 4: read as 0",
          "warning: line 5: read as no: only \"Reconnect\"", "warning: line 6: not used",
          "warning: line 17: ignored", "accepted, 5 warnings"}},
        {"ten header lines",
         tenLines + parts,
         1,
         {"playlist line 12: expected the absolute path of the stream copy file"}},
        {"URLs alone",
         "http://h/p0.flv\nhttp://h/p1.flv\n",
         1,
         {"playlist line 1: expected \"LOCAL\", \"LOCAL_WITH_ACCESS_TOKEN\" or the total "
          "duration"}},
        {"a relative local part",
         "LOCAL\nsub/gone.flv\n",
         0,
         {"part 1    line 2      sub/gone.flv (from the current folder: " +
              dir.File("sub/gone.flv"),
          "warning: line 2: part 1: the file does not exist: " + dir.File("sub/gone.flv")}},
        {"a ring over 64 MiB",
         "0\n\n\n\n\n64|2048\n\n\n\n\n\n\n" + parts,
         1,
         {"playlist line 6: the download ring (block KiB times block count) is larger than 64 "
          "MiB"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("list.plist", c.text);
        // The run happens in dir, which is why the relative part "sub/gone.flv" is expected to be
        // spelled out as a path below dir.
        CatRun run = Cat({"--check", path}, dir, dir.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // A playlist that is accepted is described on stdout, even with warnings; a refusal goes
        // to stderr.
        const std::string& shown = c.exitCode == 0 ? run.out : run.err;
        for (const std::string& expected : c.out)
            EXPECT_NE(shown.find(expected), std::string::npos) << expected << "\n" << shown;
        // A refused playlist must leave stdout empty, so that a caller reading it never gets half
        // a report.
        if (c.exitCode != 0) {
            EXPECT_EQ(run.out, "");
        }
    }
}

// Each mistake gets one line that says what was wrong where and what to do.
TEST(ZelvoraCatPlaylist, NewcomersMistakesAreAnsweredWithWhatToDo) {
    TempDir dir;
    const std::string part = MediaPath("join-part0.flv");
    const std::string list = dir.Write("list.plist", "LOCAL\n" + part + "\n");
    const std::string typo = dir.Write("typo.plist", "LOCALL\n" + part + "\n");
    const std::string relative = dir.Write("relative.plist", "LOCAL\n" + part + "\ngone.flv\n");
    // A second working folder: run from here, "gone.flv" is looked for in elsewhere although the
    // playlist that names it lies in dir. The two folders must differ for the message to prove
    // which one is used.
    ASSERT_EQ(mkdir(dir.File("elsewhere").c_str(), 0700), 0);
    // As the table has it, exit code 2 stands for options or arguments that do not go together,
    // and 1 for a sound command line whose input is refused. The seek message stops at "lasts 2."
    // so that the decimals of the part's duration are left open.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string cwd;
        int exitCode;
        std::string message;
    } cases[] = {
        {"a part over HTTP",
         {"http://127.0.0.1:1/part1.flv"},
         dir.Path(),
         1,
         "a part over HTTP needs a playlist that states its size and duration (zelvora-cat "
         "--make-playlist URL... > list.plist makes one): http://127.0.0.1:1/part1.flv"},
        {"a playlist named without plist://",
         {"list.plist"},
         dir.Path(),
         1,
         "list.plist is a playlist, not a media file: open it as plist://" + list},
        {"a mistyped keyword",
         {"plist://" + typo},
         dir.Path(),
         1,
         "the playlist could not be opened: playlist line 1: expected \"LOCAL\", "
         "\"LOCAL_WITH_ACCESS_TOKEN\" or the total duration in milliseconds"},
        {"a relative playlist path",
         {"plist://sub/none.plist"},
         dir.Path(),
         1,
         "cannot read the playlist named by plist://sub/none.plist: the playlist file does not "
         "exist: " +
             dir.File("sub/none.plist")},
        {"a seek past the end",
         {"--seek", "60", "-o", "/dev/null", "plist://" + list},
         dir.Path(),
         1,
         "seek to 60 s: past the end of the stream, which lasts 2."},
        {"a relative part taken from elsewhere",
         {"-o", "/dev/null", "plist://" + relative},
         dir.File("elsewhere"),
         1,
         "the playlist could not be opened: part 2 of 2 (gone.flv): the part file does not "
         "exist (a relative path is taken from the current "
         "folder, not the playlist's: " +
             dir.File("elsewhere/gone.flv") + ")"},
        {"a header option without --make-playlist",
         {"--reconnect", "plist://" + list},
         dir.Path(),
         2,
         "--reconnect is an option of --make-playlist"},
        {"URLs and files mixed",
         {"--make-playlist", "http://127.0.0.1:1/a.flv", part},
         dir.Path(),
         2,
         "a playlist is either network (URLs) or local (files): give one kind"},
        {"header options for files",
         {"--make-playlist", "--cookie", "a=1", part},
         dir.Path(),
         2,
         "a local playlist has no header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatRun run = Cat(c.arguments, dir, c.cwd);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // The prefix is part of the search, so the message must follow directly after the
        // program's name.
        EXPECT_NE(run.err.find("zelvora-cat: " + c.message), std::string::npos) << run.err;
        // Exactly one line end: the whole answer, including anything a library might print, has to
        // fit on one line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// A reader that has what it wants closes the pipe: zelvora-cat then ends as
// cat does, by SIGPIPE (141 in the shell) and without a word.
TEST(ZelvoraCatPlaylist, AClosedPipeEndsItAsCatWithoutAWord) {
    TempDir dir;
    std::vector<std::string> files;
    for (const std::string& p : kParts) files.push_back(MediaPath(p));
    const std::string list = WriteLocalPlaylist(dir.Path(), "three.plist", files);
    // More than a pipe holds, so that the writer meets the closed end.
    ASSERT_GT(ReadFileBytes(files[0]).size() * 3, 128u * 1024);
    const std::string err = dir.File("err.txt");
    // The real cat runs through the same pipeline as a reference. If it did not give 141 as well,
    // the pipeline and not zelvora-cat would be to blame.
    for (const std::string& writer :
         {Quote(kCat) + " " + Quote("plist://" + list),
          "cat " + Quote(files[0]) + " " + Quote(files[1]) + " " + Quote(files[2])}) {
        SCOPED_TRACE(writer);
        // PIPESTATUS belongs to bash, while popen starts sh, hence the explicit bash. Its first
        // entry is the writer's status; the pipeline's own status would be that of head, which
        // succeeds. 141 is 128 plus 13, the number of SIGPIPE.
        std::string status = Capture("bash -c " + Quote(writer + " 2>" + err +
                                                        " | head -c 1000 >/dev/null; "
                                                        "echo ${PIPESTATUS[0]}"));
        EXPECT_EQ(status, "141\n");
        EXPECT_EQ(ReadFileBytes(err), "");
    }
}

// On a terminal the progress line tells the time reached in the stream, its
// share of the whole and the part; elsewhere nothing is drawn.
TEST(ZelvoraCatPlaylist, TheProgressLineTellsTheTimeReached) {
    TempDir dir;
    std::vector<std::string> files;
    for (const std::string& p : kParts) files.push_back(MediaPath(p));
    const std::string list = WriteLocalPlaylist(dir.Path(), "three.plist", files);
    const std::string out = dir.File("out.mkv");
    int master = -1;
    // The child gets the new terminal as its stdin, stdout and stderr, and the parent reads what
    // is drawn from master.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The stream goes to a file by -o, so only what the program tells its user reaches the
        // terminal.
        execl(kCat.c_str(), kCat.c_str(), "-o", out.c_str(), ("plist://" + list).c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string terminal;
    char buffer[4096];
    // The terminal is drained before waitpid: its buffer is small, and a child blocked on writing
    // to it would never end.
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO once the program has ended
        terminal.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << terminal;
    // The last line drawn: the stream's last block against its duration (the
    // terminal turns the final line end into CR LF).
    std::string last = terminal.substr(0, terminal.find_last_not_of("\r\n") + 1);
    // Each redraw begins with a carriage return, so the text after the last one is the final
    // state: "10 s\r20 s" gives "20 s". Without one, rfind returns npos, and adding 1 wraps it to
    // 0, which keeps the whole text.
    last = last.substr(last.rfind('\r') + 1);
    // The matches point into last, so it must stay alive and unchanged until they have been read.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        last, m, std::regex(R"(([0-9.]+) s of ([0-9.]+) s \(([0-9]+)%\), ([0-9.]+) MiB)")))
        << terminal;
    // The pattern expects plain seconds on both sides of "of". Progress writes 120 s as 2:00, so
    // media of that length would not match here.
    const double duration = DurationMs(out) / 1000.0;
    // The line shows one decimal, so rounding alone can move the value by 0.05; the rest is slack.
    EXPECT_NEAR(std::stod(m[2]), duration, 0.051);
    // The time reached is that of the last block, which lies somewhat before the end of the
    // stream; the share of the whole therefore may stay below 100%.
    EXPECT_GT(std::stod(m[1]), duration - 0.5);
    EXPECT_GE(std::stoi(m[3]), 90);
    // The same join with stderr going to a file must print nothing. It writes out again, which is
    // why the duration was read before.
    EXPECT_EQ(Cat({"-o", out, "plist://" + list}, dir, dir.Path()).err, "");
}

// The clock reads the written stream in pieces of any size: the last block's
// time and the Segment's duration, as ffprobe reads them from the file.
TEST(ZelvoraCatPlaylist, TheStreamClockFollowsTheBytesInAnyPieces) {
    TempDir dir;
    std::vector<std::string> files;
    for (const std::string& p : kParts) files.push_back(MediaPath(p));
    const std::string out = dir.File("out.mkv");
    ASSERT_EQ(Cat({"-o", out, "plist://" + WriteLocalPlaylist(dir.Path(), "l.plist", files)}, dir,
                  dir.Path())
                  .exitCode,
              0);
    const std::string bytes = ReadFileBytes(out);
    const double duration = DurationMs(out) / 1000.0;
    // ffprobe lists packets in file order, where the latest presentation time need not come last,
    // so the times are sorted as numbers and the largest is taken.
    const std::string lastPts =
        Capture("ffprobe -v error -show_entries packet=pts_time -of csv=p=0 " + Quote(out) +
                " | sort -g | tail -1");
    const double last = std::atof(lastPts.c_str());
    // One byte at a time splits every field that is longer than a byte, 3 puts the cuts at odd
    // places, 4096 is an ordinary buffer, and the full size gives the whole file in one call.
    for (size_t piece : {1ul, 3ul, 4096ul, bytes.size()}) {
        SCOPED_TRACE(piece);
        StreamClock clock;
        // Before any bytes the position is negative, which tells "not known yet" from a block at
        // time 0.
        EXPECT_LT(clock.Position(), 0.0);
        // The last piece is shortened to what is left: 10 bytes in pieces of 4 are handed over as
        // 4, 4 and 2.
        for (size_t at = 0; at < bytes.size(); at += piece)
            clock.Take(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                       std::min(piece, bytes.size() - at));
        // The reference was rounded to whole milliseconds, so an exact match cannot be asked for.
        EXPECT_NEAR(clock.Duration(), duration, 0.0011);
        // Blocks come in decode order: the last one lies at most a frame or
        // two before the latest presentation.
        EXPECT_LE(clock.Position(), last + 0.0011);
        EXPECT_GT(clock.Position(), last - 0.1);
    }
    // 1048576 bytes in 2 s give 0.5 MiB/s, and 30 s of 120 s give 25%. The part index counts from
    // 0, so 1 of 3 is shown as part 2/3.
    EXPECT_EQ(Progress::Line(1048576, 2.0, 30.0, 120.0, 45.0, 1, 3),
              "30.0 s of 2:00 (25%), 1.0 MiB, part 2/3, 0.5 MiB/s, 45.0 s left");
    // 3725 s is 1 hour, 2 minutes and 5 seconds. A total of 0, a remaining time of -1 and a part
    // count of 0 each mean unknown, and their pieces are left out.
    EXPECT_EQ(Progress::Line(3 * 1048576, 1.0, 3725.0, 0.0, -1.0, 0, 0),
              "1:02:05, 3.0 MiB, 3.0 MiB/s");
    // A negative position drops the time and the share even though the total is known, and an
    // elapsed time of 0 must give a rate of 0.0, not a division by zero.
    EXPECT_EQ(Progress::Line(0, 0.0, -1.0, 6.6, -1.0, 0, 0), "0.0 MiB, 0.0 MiB/s");
}

}  // namespace

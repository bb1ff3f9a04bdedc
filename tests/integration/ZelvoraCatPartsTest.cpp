// zelvora-cat PART...: local files named on the command line give the bytes a
// local playlist naming them gives, whatever their names hold, and the
// temporary playlist never outlives the run.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/integration/ZelvoraHost.h"
#include "tests/support/TempDir.h"

// Runs zelvora-cat as a child process and judges it by exit code, stdout and stderr. RunCat takes
// the arguments, the working folder and the TMPDIR, and hands the three results back as one value.
// The fixture owns the scratch folder, and ThroughPlaylist supplies the reference bytes from a
// hand-written playlist. The tests that join or refuse parts then list the TMPDIR folder with
// Entries, so anything a run leaves there fails the test that caused it.
extern char** environ;

namespace {

const std::string kCat = TEST_BIN_DIR "/zelvora-cat";

// exitCode stays -1 when the fork fails or the child ends by a signal. 127 means the child could
// not set up its files or folder, or could not start the program.
struct CatRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs zelvora-cat with these arguments (no shell: names pass as they are),
// in folder cwd, with TMPDIR set to tmp.
CatRun RunCat(const std::vector<std::string>& arguments, const TempDir& io, const std::string& cwd,
           const std::string& tmp) {
    // The inherited TMPDIR is dropped before the new one is added: with two entries of that name,
    // which one the child sees would depend on its lookup. The "=" in the test keeps variables
    // whose names merely begin with TMPDIR.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
    }
    env.push_back("TMPDIR=" + tmp);
    // The pointers are taken only once env is complete, since a later push_back could move the
    // strings and leave them dangling. The same order holds for args and argv below, and both
    // lists must end in a null pointer for execve.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {kCat};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Output goes to files and not to pipes, so the child can write any amount while the parent
    // just waits. Each run truncates the same two files, so only the returned CatRun keeps the
    // earlier results.
    std::string outPath = io.File("out.bin"), errPath = io.File("err.txt");
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The output files are opened before chdir, so their paths are not affected by cwd. _exit
        // leaves without flushing the stdio buffers or running the exit handlers copied from the
        // test process.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        // execve does not search PATH: argv[0] is the full path built in kCat. It returns only on
        // failure, which the next line turns into 127.
        execve(argv[0], argv.data(), envp.data());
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

// Gives the names in a folder without "." and "..". A folder that cannot be opened gives an empty
// list too, so a check for emptiness counts only because SetUp asserts that the folder was made.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// googletest builds a new fixture object for each test, so no files are shared between tests. The
// checks in SetUp are fatal: without these two folders the tests would measure nothing.
class ZelvoraCatParts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(files.c_str(), 0700), 0);
    }
    // The bytes zelvora-cat gives for a local playlist of these paths.
    std::string ThroughPlaylist(const std::vector<std::string>& paths) {
        // The playlist is written to the scratch folder and not to tmp, so it does not show up in
        // the emptiness check. The checks here are EXPECT because ASSERT can only be used in a
        // function that returns void.
        std::string playlist = WriteLocalPlaylist(io.Path(), "list.plist", paths);
        CatRun run = RunCat({"plist://" + playlist}, io, io.Path(), tmp);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(run.out.empty());
        return run.out;
    }
    // Must stay declared before tmp and files: members are initialised in the order of
    // declaration, and both paths are built from io.
    TempDir io;
    std::string tmp = io.File("tmp");      // TMPDIR of the runs: must stay empty
    std::string files = io.File("files");  // parts under odd names
};

TEST_F(ZelvoraCatParts, JoinsTheNamedFilesInTheOrderGiven) {
    std::vector<std::string> p = {MediaPath("join-part0.flv"), MediaPath("join-part1.flv"),
                                  MediaPath("join-part2.flv")};
    // The folder that holds the media files. The last case runs in it and reaches part 2 by
    // stepping up and back down through the folder's own name, so three spellings of a relative
    // path are tried in one run.
    std::string media = p[0].substr(0, p[0].rfind('/'));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> playlist;
        std::string cwd;
    } cases[] = {
        {"absolute paths", {p[0], p[1], p[2]}, {p[0], p[1], p[2]}, io.Path()},
        {"another order", {p[2], p[0]}, {p[2], p[0]}, io.Path()},
        {"one part", {p[1]}, {p[1]}, io.Path()},
        {"relative paths, to stdout by name",
         {"-o", "-", "join-part0.flv", "./join-part1.flv", "../" + media.substr(media.rfind('/') + 1) +
                                                               "/join-part2.flv"},
         {p[0], p[1], p[2]},
         media},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected = ThroughPlaylist(c.playlist);
        CatRun run = RunCat(c.arguments, io, c.cwd, tmp);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // The sizes are compared first because they read well in a failure. The bytes are compared
        // inside EXPECT_TRUE, which keeps megabytes of binary data out of the log.
        EXPECT_EQ(run.out.size(), expected.size());
        EXPECT_TRUE(run.out == expected);
        EXPECT_TRUE(Entries(tmp).empty());
    }
}

TEST_F(ZelvoraCatParts, OddNamesNameTheirOwnFiles) {
    std::vector<std::string> sources = {MediaPath("join-part0.flv"), MediaPath("join-part1.flv"),
                                        MediaPath("join-part2.flv")};
    // Quotes at either end are what a playlist line takes off; the others are
    // what a shell or a URL would read into.
    const std::vector<std::string> names = {
        "\"quoted\".flv", "ends in a quote\"", "'single' $HOME %20 #1 ?.flv", "-dash.flv",
        "tab\there.flv", "trailing space .flv", "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 part.flv",
        "carriage\rreturn.flv", "\"", "\"\"", "plist:x.flv"};
    // The reference uses the plain source paths, so a match below also shows that a part's name
    // leaves no trace in the joined bytes.
    std::string expected = ThroughPlaylist({sources[0], sources[1], sources[2]});
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The odd name holds part 1; a file named after its unquoted form, if
        // it were read instead, would hold other bytes.
        std::string path = files + "/" + name;
        // A link gives the odd name without copying the media. Names here may hold any byte but a
        // slash, and must differ from each other, as the links pile up in one folder.
        ASSERT_EQ(symlink(sources[1].c_str(), path.c_str()), 0);
        CatRun run = RunCat({"--", sources[0], path, sources[2]}, io, io.Path(), tmp);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.out == expected);
        // Relative to the current folder, a leading dash after "--".
        run = RunCat({"--", sources[0], name, sources[2]}, io, files, tmp);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(run.out == expected);
        EXPECT_TRUE(Entries(tmp).empty());
    }
}

TEST_F(ZelvoraCatParts, RefusesWhatItCannotJoinWithOneLine) {
    std::string part = MediaPath("join-part0.flv");
    std::string random = MediaPath("join-random.bin");
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {{part, files + "/missing.flv"},
         1,
         "part 2 of 2 (" + files + "/missing.flv): the part file does not exist"},
        {{part, random}, 1, "part 2 of 2 (" + random + "): "},
        {{part, "line\nbreak.flv"},
         1,
         "zelvora-cat: a part name with a line break or a backslash cannot be joined: line\nbreak"},
        {{part, "back\\slash.flv"}, 1, "zelvora-cat: a part name with a line break or a backslash"},
        {{part, "http://127.0.0.1:1/a.flv"},
         1,
         "zelvora-cat: a part over HTTP needs a playlist that states its size and duration "
         "(zelvora-cat --make-playlist URL... > list.plist makes one): http://127.0.0.1:1/a.flv"},
        {{part, "ftp://127.0.0.1:1/a.flv"},
         1,
         "zelvora-cat: a part is a local file, or an http or https URL in a playlist: "
         "ftp://127.0.0.1:1/a.flv"},
        {{part, ""}, 1, "zelvora-cat: an empty part name"},
        {{part, "plist:///x.plist"}, 2, "zelvora-cat: give one plist:// URL or local files"},
        {{"plist:///x.plist", part}, 2, "zelvora-cat: give one plist:// URL or local files"},
        {{"-dash.flv"}, 2, "zelvora-cat: unknown option -dash.flv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CatRun run = RunCat(c.arguments, io, io.Path(), tmp);
        EXPECT_EQ(run.exitCode, c.exitCode);
        // One line of ours (FFmpeg may report at error level what it made of
        // bytes that are no media before it).
        EXPECT_NE(run.err.find("zelvora-cat: "), std::string::npos) << run.err;
        // The first and the last occurrence being at the same place means that there is exactly
        // one.
        EXPECT_EQ(run.err.find("zelvora-cat: "), run.err.rfind("zelvora-cat: ")) << run.err;
        // The message is searched for as a piece of the output, so an entry may stop early: the
        // one for the random file ends at "): " and leaves the reason open.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(Entries(tmp).empty());
    }
}

TEST_F(ZelvoraCatParts, VersionIsOneLineOnStdout) {
    CatRun run = RunCat({"--version"}, io, io.Path(), tmp);
    EXPECT_EQ(run.exitCode, 0);
    // The compiler joins the three pieces into one string, so ZELVORA_TEST_VERSION must be defined
    // as a quoted string.
    EXPECT_EQ(run.out, "zelvora-cat " ZELVORA_TEST_VERSION "\n");
    EXPECT_EQ(run.err, "");
}

}  // namespace

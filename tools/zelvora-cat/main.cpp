// zelvora-cat: opens a "plist://" URL through libzelvora and writes the joined
// Matroska stream to a file or to standard output.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Check.h"
#include "Info.h"
#include "Interrupts.h"
#include "MakePlaylist.h"
#include "PartList.h"
#include "PartUrlCommand.h"
#include "PlaylistCheck.h"
#include "Progress.h"
#include "tools/common/FfmpegLog.h"
#include "tools/common/MemoryPolicy.h"
#include "tools/common/ProgramInfo.h"
#include "tools/common/StreamLibrary.h"
#include "tools/common/WriteAll.h"

namespace {

constexpr size_t kReadSize = 256 * 1024;  // bytes asked per read
// The first read before a time seek asks for this much, so that it takes the
// whole head (the header and the first cluster) as a player's first read does.
constexpr size_t kHeadReadSize = 16 * 1024 * 1024;
// Seek targets are kept below this many seconds (what a 64-bit count of
// 100 ns units holds, with room).
constexpr double kMaxSeekSeconds = 9.0e11;

struct Options {
    std::string url;
    std::vector<std::string> parts;  ///< local files to join, when no URL is given
    std::string output = "-";
    std::string library;
    std::string partUrlCommand;
    std::string report;  ///< file for the seam report; empty: none
    bool info = false;
    bool seek = false;
    double seekSeconds = 0.0;  ///< where to seek after the head, >= 0
    std::string seekText;      ///< as given, for messages
    bool verbose = false;
    bool check = false;         ///< --check: url names the playlist file to check
    bool makePlaylist = false;  ///< --make-playlist: parts are the inputs
    MakePlaylistOptions make;   ///< --make-playlist's header options
};

void Usage(FILE* to) {
    std::fprintf(
        to,
        "usage: zelvora-cat [options] plist://PATH\n"
        "       zelvora-cat [options] [--] PART...    join local files in this order\n"
        "       zelvora-cat --check PLAYLIST          print what the playlist says, or why an\n"
        "                                             open would refuse it\n"
        "       zelvora-cat --make-playlist [header options] URL...|FILE... > list.plist\n"
        "                                             the playlist that joins them (URLs: sizes\n"
        "                                             and durations measured)\n"
        "  -o FILE                   write the stream to FILE (default, or \"-\": stdout)\n"
        "  --sync                    accepted for older scripts (reads are always synchronous)\n"
        "  --info                    print the stream's attributes and statistics to stderr\n"
        "  --seek SECONDS            after the first read (the head), seek to SECONDS by time\n"
        "                            and write the rest from there, as a player does\n"
        "  --report FILE.json        write the seam report (per part: holes, A/V offset,\n"
        "                            packets left out, bytes, reconnects) to FILE.json\n"
        "  --part-url-command CMD    answer part-location questions by running CMD with\n"
        "                            tag, reason, part index, part count, location;\n"
        "                            its first output line is the new location\n"
        "  --verbose                 let FFmpeg's warnings through (default: errors only)\n"
        "header options of --make-playlist with URLs:\n"
        "  --reconnect               resume broken transfers (\"Reconnect\")\n"
        "  --look-ahead SECONDS      open the next part this long before the current ends\n"
        "  --cookie TEXT, --referer URL, --user-agent TEXT\n"
        "                            sent with every request (and while measuring)\n"
        "The playlist format: man zelvora-playlist (docs/man/zelvora-playlist.5).\n"
        "  --library PATH            load this libzelvora.so (default: the installed one,\n"
        "                            or ../lib beside the program)\n"
        "  -h, --help                show this help\n"
        "  --version                 show the version\n");
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "zelvora-cat: %s\n", message.c_str());
    return 1;
}

// 0 on success, 2 on a usage error (after printing it).
int ParseArguments(int argc, char** argv, Options* o) {
    std::vector<std::string> operands;
    bool optionsEnded = false;
    std::string headerOption;  ///< the last header option of --make-playlist given
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnded) {
            operands.push_back(a);
            continue;
        }
        auto value = [&](std::string* into) {
            if (i + 1 >= argc) return false;
            *into = argv[++i];
            return true;
        };
        bool ok = true;
        if (a == "-h" || a == "--help") {
            Usage(stdout);
            std::exit(0);
        } else if (a == "--version") {
            std::printf("zelvora-cat %s\n", ProjectVersion());
            std::exit(0);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "-o") {
            ok = value(&o->output);
        } else if (a == "--library") {
            ok = value(&o->library);
        } else if (a == "--part-url-command") {
            ok = value(&o->partUrlCommand);
        } else if (a == "--report") {
            ok = value(&o->report);
        } else if (a == "--seek") {
            ok = value(&o->seekText);
            if (ok) {
                char* end = nullptr;
                errno = 0;
                double v = std::strtod(o->seekText.c_str(), &end);
                if (o->seekText.empty() || *end != 0 || errno != 0 || !(v >= 0.0) ||
                    v >= kMaxSeekSeconds) {
                    std::fprintf(stderr,
                                 "zelvora-cat: --seek needs a number of seconds >= 0, not %s\n",
                                 o->seekText.c_str());
                    return 2;
                }
                o->seek = true;
                o->seekSeconds = v;
            }
        } else if (a == "--check") {
            o->check = true;
        } else if (a == "--make-playlist") {
            o->makePlaylist = true;
        } else if (a == "--reconnect") {
            o->make.reconnect = true;
            headerOption = a;
        } else if (a == "--look-ahead") {
            std::string text;
            ok = value(&text);
            if (ok) {
                char* end = nullptr;
                errno = 0;
                long v = std::strtol(text.c_str(), &end, 10);
                if (text.empty() || *end != 0 || errno != 0 || v < 0 || v > 86400) {
                    std::fprintf(stderr,
                                 "zelvora-cat: --look-ahead needs whole seconds from 0 "
                                 "to 86400, not %s\n",
                                 text.c_str());
                    return 2;
                }
                o->make.lookAheadSeconds = static_cast<int32_t>(v);
                headerOption = a;
            }
        } else if (a == "--cookie") {
            ok = value(&o->make.cookie);
            headerOption = a;
        } else if (a == "--referer") {
            ok = value(&o->make.referer);
            headerOption = a;
        } else if (a == "--user-agent") {
            ok = value(&o->make.userAgent);
            headerOption = a;
        } else if (a == "--sync") {
            // Kept so that scripts written for it still run.
        } else if (a == "--info") {
            o->info = true;
        } else if (a == "--verbose") {
            o->verbose = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "zelvora-cat: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        } else {
            operands.push_back(a);
        }
        if (!ok) {
            std::fprintf(stderr, "zelvora-cat: %s needs a value\n", a.c_str());
            return 2;
        }
    }
    if (operands.empty()) {
        Usage(stderr);
        return 2;
    }
    o->make.verbose = o->verbose;
    if (o->check && o->makePlaylist) {
        std::fprintf(stderr,
                     "zelvora-cat: --check and --make-playlist are two commands: give one\n");
        return 2;
    }
    if (!headerOption.empty() && !o->makePlaylist) {
        std::fprintf(stderr, "zelvora-cat: %s is an option of --make-playlist\n",
                     headerOption.c_str());
        return 2;
    }
    if (o->makePlaylist) {
        o->parts = std::move(operands);
        return 0;
    }
    if (o->check) {
        if (operands.size() != 1) {
            std::fprintf(stderr, "zelvora-cat: --check takes one playlist\n");
            return 2;
        }
        // The file a "plist://" URL with an absolute path names.
        o->url = operands.front();
        if (IsPlaylistUrl(o->url) && o->url.size() > 8 && o->url[8] == '/') o->url.erase(0, 8);
        return 0;
    }
    // One URL, or local files to join.
    bool firstIsUrl = IsPlaylistUrl(operands.front());
    for (size_t k = 1; k < operands.size(); ++k) {
        if (firstIsUrl || IsPlaylistUrl(operands[k])) {
            std::fprintf(stderr,
                         "zelvora-cat: give one plist:// URL or local files, not both "
                         "nor several URLs\n");
            return 2;
        }
    }
    if (firstIsUrl) {
        o->url = operands.front();
    } else {
        o->parts = std::move(operands);
    }
    return 0;
}

// Writes the stream's seam report to path; false with a reason.
bool WriteSeamReport(const StreamApi& api, zelvora_stream* stream, const std::string& path,
                     std::string* why) {
    const size_t size = api.seamReport(stream, nullptr, 0);
    if (size == 0) {
        *why = "the stream has no seam report";
        return false;
    }
    std::string text(size + 1, '\0');
    text.resize(api.seamReport(stream, text.data(), text.size()));
    text += "\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && WriteAll(fd, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) *why = "cannot write the report " + path + ": " + std::strerror(errno);
    return ok;
}

// Why a time seek gave nothing: past the end, when the duration says so.
std::string SeekFailure(const StreamApi& api, zelvora_stream* stream, const Options& o,
                        const std::string& what) {
    const double duration = api.duration(stream);
    if (duration > 0.0 && o.seekSeconds >= duration) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f s", duration);
        return "seek to " + o.seekText + " s: past the end of the stream, which lasts " + text;
    }
    return "seek to " + o.seekText + " s failed: " + what;
}

// Redraws the progress line with the part being read, as the stream tells it.
void UpdateProgress(const StreamApi& api, zelvora_stream* stream, Progress* progress, bool final) {
    zelvora_stats_info stats{};
    stats.struct_size = sizeof stats;
    if (api.stats(stream, &stats) != 0) stats.part_count = 0;
    progress->Update(static_cast<int32_t>(stats.part_index), stats.part_count, final);
}

// path from the current folder when it is relative, with '/' for '\\'.
std::string AbsolutePath(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    if (path.empty() || path.front() == '/') return path;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + (cwd[1] ? "/" : "") + path;
}

// Why the open was refused, as one line naming the URL where it helps.
std::string OpenRefusal(const StreamApi& api, zelvora_stream* stream, int status,
                        const std::string& url) {
    zelvora_loss_info loss{};
    loss.struct_size = sizeof loss;
    const bool recorded = api.loss(stream, &loss) == 1;
    const std::string text = recorded ? StreamLossText(loss) : std::string(api.strerror(status));
    const bool ofPlaylist = !recorded || loss.part_index < 0;
    // The URL itself is refused before any file is read.
    if (ofPlaylist && status == ZELVORA_ERR_INVALID) return text + ": " + url;
    // The playlist file cannot be read at all.
    if (ofPlaylist && (status == ZELVORA_ERR_NOT_FOUND || status == ZELVORA_ERR_ACCESS ||
                       status == ZELVORA_ERR_NOT_A_FILE || status == ZELVORA_ERR_READ_FAULT))
        // Where the path was looked for: a relative one is taken from the
        // current folder.
        return "cannot read the playlist named by " + url + ": " + text +
               (recorded && loss.location[0]
                    ? ": " + AbsolutePath(EscapeControlBytes(loss.location))
                    : "");
    return "the playlist could not be opened: " + text;
}

// A part given without "plist://" that is a playlist: the usual slip.
bool NamesAPlaylist(const std::vector<std::string>& parts, const std::string& libraryPath,
                    std::string* message) {
    for (const std::string& part : parts) {
        if (!StartsLikeAPlaylist(part)) continue;
        PlaylistChecker checker(libraryPath);
        if (!checker.Loaded() || !checker.Read(part).accepted) continue;
        std::string path = part;
        if (path.front() != '/') {
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
        }
        *message = part + " is a playlist, not a media file: open it as plist://" + path;
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    KeepFreedMemoryForReuse();
    Options options;
    if (int rc = ParseArguments(argc, argv, &options)) return rc;
    // Before any thread exists, so that every thread leaves the signals to it.
    Interrupts::Start();
    // A closed pipe shows as EPIPE, so that the stream is closed properly
    // before the process ends as cat would (see below).
    signal(SIGPIPE, SIG_IGN);
    // The library logs through this same shared libavutil.
    if (!options.verbose) LogFfmpegErrorsOnly();
    std::string libraryPath = options.library.empty() ? DefaultLibraryPath() : options.library;

    if (options.check) {
        PlaylistChecker checker(libraryPath);
        if (!checker.Loaded()) return Fail(checker.Error());
        return RunCheck(checker, options.url, stdout);
    }
    std::string madePlaylist;
    if (options.makePlaylist) {
        PlaylistChecker checker(libraryPath);
        if (!checker.Loaded()) return Fail(checker.Error());
        if (int rc = MakePlaylist(checker, options.make, options.parts, &madePlaylist)) return rc;
    }

    // The library writes nothing to the standard streams: the data goes
    // straight to standard output (or the file named).
    int dataFd = STDOUT_FILENO;
    if (options.output != "-") {
        dataFd = open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (dataFd < 0)
            return Fail("cannot open output " + options.output + ": " + std::strerror(errno));
    }

    if (options.makePlaylist) {
        const bool written = WriteAll(dataFd, reinterpret_cast<const uint8_t*>(madePlaylist.data()),
                                      madePlaylist.size());
        if (!written)
            return Fail(std::string("cannot write the playlist: ") + std::strerror(errno));
        if (close(dataFd) != 0)
            return Fail(std::string("cannot finish the output: ") + std::strerror(errno));
        return 0;
    }

    // Local files given directly are joined through a playlist naming them.
    TemporaryPlaylist partList;
    if (!options.parts.empty()) {
        std::string why;
        if (NamesAPlaylist(options.parts, libraryPath, &why)) return Fail(why);
        if (!partList.Write(options.parts, &why)) return Fail(why);
        options.url = partList.Url();
        Interrupts::RemoveOnEnd(partList.Path().c_str());
    }

    StreamLibrary library(libraryPath);
    if (!library.Loaded()) return Fail(library.Error());
    const StreamApi& api = library.Api();

    int status = 0;
    bool readerGone = false;  // the pipe's reader closed it
    zelvora_stream* stream = api.create();
    if (!stream) return Fail("out of memory");
    // Ends zelvora-cat after a signal cancelled the stream: the stream is
    // closed first, so that no library thread is left in the middle of a part.
    Progress progress(isatty(STDERR_FILENO) != 0);
    auto endByInterrupt = [&]() {
        progress.Update(0, 0, true);
        Interrupts::Watch(nullptr, nullptr);
        partList.Remove();
        api.close(stream);
        close(dataFd);
        Interrupts::End(Interrupts::Received());
    };
    PartUrlCommand command{options.partUrlCommand, options.info};
    zelvora_options settings{};
    settings.struct_size = sizeof settings;
    if (!command.program.empty()) {
        settings.part_location = AnswerFromCommand;
        settings.user = &command;
    }
    Interrupts::Watch(&api, stream);
    const int opened = api.open(stream, options.url.c_str(), &settings);
    partList.Remove();  // read once, while the stream opened
    Interrupts::RemoveOnEnd("");
    if (Interrupts::Received()) endByInterrupt();
    if (opened != 0) {
        const std::string why = OpenRefusal(api, stream, opened, options.url);
        Interrupts::Watch(nullptr, nullptr);
        api.close(stream);
        return Fail(why);
    }
    if (options.info) PrintOpened(api, stream, options.url);

    // seekState: 0 no seek asked or done, 1 head still to read, 2 seek done,
    // nothing read after it yet.
    int seekState = options.seek ? 1 : 0;
    std::vector<uint8_t> buffer(options.seek ? kHeadReadSize : kReadSize);
    uint64_t total = 0;
    for (;;) {
        if (Interrupts::Received()) endByInterrupt();
        const size_t want = seekState == 1 ? kHeadReadSize : kReadSize;
        const int64_t n = api.read(stream, buffer.data(), want);
        if (n < 0) {
            if (Interrupts::Received()) endByInterrupt();
            // Every good byte has been written; the stream names what was lost.
            std::string lost = StreamLossText(api, stream);
            status =
                Fail(lost.empty() ? std::string("read failed: ") + api.strerror(static_cast<int>(n))
                                  : lost);
            break;
        }
        if (n == 0) {
            if (seekState == 2)
                status = Fail(SeekFailure(api, stream, options, "no data after it"));
            break;
        }
        if (seekState == 2) seekState = 0;
        if (!WriteAll(dataFd, buffer.data(), static_cast<size_t>(n))) {
            // A reader that has what it wants closes the pipe: its choice,
            // not a failure to report.
            if (errno == EPIPE) {
                readerGone = true;
            } else {
                status = Fail(std::string("cannot write the output: ") + std::strerror(errno));
            }
            break;
        }
        total += static_cast<uint64_t>(n);
        progress.Wrote(buffer.data(), static_cast<size_t>(n));
        UpdateProgress(api, stream, &progress, false);
        if (seekState == 1) {
            // A cancel before the seek would be taken by it as the seek's own.
            if (Interrupts::Received()) endByInterrupt();
            const int sought = api.seekTime(stream, options.seekSeconds);
            if (sought != 0) {
                if (Interrupts::Received()) endByInterrupt();
                status = Fail(SeekFailure(api, stream, options, api.strerror(sought)));
                break;
            }
            seekState = 2;
        }
    }
    UpdateProgress(api, stream, &progress, true);
    if (options.info) PrintStatistics(api, stream, total);
    // The copy the playlist asks for is no part of the stream: told apart,
    // once the stream was written.
    zelvora_loss_info copy{};
    copy.struct_size = sizeof copy;
    if (api.copyFailure(stream, &copy) == 1)
        status = Fail("the copy file " + EscapeControlBytes(copy.location) + " " + copy.reason);
    // The report also tells where a stream that failed had got to.
    std::string reportFailure;
    if (!options.report.empty() && !WriteSeamReport(api, stream, options.report, &reportFailure) &&
        status == 0)
        status = Fail(reportFailure);
    Interrupts::Watch(nullptr, nullptr);
    api.close(stream);
    if (close(dataFd) != 0 && status == 0 && !readerGone)
        status = Fail(std::string("cannot finish the output: ") + std::strerror(errno));
    if (readerGone && status == 0) {
        // Ended as cat ends when its reader goes: by SIGPIPE, silently.
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    return status;
}

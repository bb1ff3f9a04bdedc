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
#include "MakePlaylist.h"
#include "PartList.h"
#include "PartUrlCommand.h"
#include "PlaylistCheck.h"
#include "Progress.h"
#include "tools/common/CommandRunner.h"
#include "tools/common/CompletionCallback.h"
#include "tools/common/FfmpegLog.h"
#include "tools/common/HostText.h"
#include "tools/common/LossText.h"
#include "tools/common/MemoryPolicy.h"
#include "tools/common/ProgramInfo.h"
#include "tools/common/WriteAll.h"
#include "tools/common/ZelvoraLibrary.h"

namespace {

constexpr ULONG kReadSize = 256 * 1024;  // bytes asked per read
// The first read before a time seek asks for this much, so that it takes the
// whole head (the header and the first cluster) as a player's first read does.
constexpr ULONG kHeadReadSize = 16 * 1024 * 1024;
constexpr double kTicksPerSecond = 10000000.0;  // 100 ns units

struct Options {
    std::string url;
    std::vector<std::string> parts;  ///< local files to join, when no URL is given
    std::string output = "-";
    std::string library;
    std::string partUrlCommand;
    std::string report;  ///< file for the seam report; empty: none
    bool sync = false;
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
        "  --sync                    read with Read instead of BeginRead/EndRead\n"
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
                    v * kTicksPerSecond >= 9.0e18) {
                    std::fprintf(stderr, "zelvora-cat: --seek needs a number of seconds >= 0, not %s\n",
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
            o->sync = true;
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
            std::fprintf(stderr, "zelvora-cat: give one plist:// URL or local files, not both "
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

// Writes the stream's seam report attribute to path; false with a reason.
bool WriteSeamReport(IMFByteStream* stream, const std::string& path, std::string* why) {
    ComPtr<IMFAttributes> attributes;
    LPWSTR value = nullptr;
    UINT32 length = 0;
    if (FAILED(stream->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(attributes.GetAddressOf()))) ||
        FAILED(attributes->GetAllocatedString(SeamReportKey, &value, &length))) {
        *why = "the stream has no seam report";
        return false;
    }
    std::string text = WideToUtf8(value) + "\n";
    std::free(value);  // task memory is the C heap
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && WriteAll(fd, reinterpret_cast<const BYTE*>(text.data()), text.size());
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) *why = "cannot write the report " + path + ": " + std::strerror(errno);
    return ok;
}

// An interrupted zelvora-cat ends the part-location command it is running
// (in a process group of its own, that command does not get the terminal's
// signals), then ends as the signal would have ended it.
void EndOnSignal(int signalNumber) {
    EndRunningCommands();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Why a time seek gave nothing: past the end, when the duration says so.
std::string SeekFailure(IMFByteStream* stream, const Options& o, const std::string& what) {
    double duration = 0.0;
    if (StreamDuration(stream, &duration) && duration > 0.0 && o.seekSeconds >= duration) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f s", duration);
        return "seek to " + o.seekText + " s: past the end of the stream, which lasts " + text;
    }
    return "seek to " + o.seekText + " s failed: " + what;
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
        const bool written = WriteAll(dataFd, reinterpret_cast<const BYTE*>(madePlaylist.data()),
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
    }

    ZelvoraLibrary library(libraryPath);
    if (!library.Loaded()) return Fail(library.Error());

    int status = 0;
    bool readerGone = false;  // the pipe's reader closed it
    {
        ComPtr<IMFSchemeHandler> handler;
        ComPtr<IInspectable> instance;
        std::string why;
        if (FAILED(library.ActivateHandler(&handler, &instance, &why))) return Fail(why);
        // The callback answers from the command when one is given; otherwise
        // it only follows which part is being asked about, for the progress line.
        PartUrlCallbackEx callback = PartUrlObserverCallback;
        if (!options.partUrlCommand.empty()) {
            SetPartUrlCommand(options.partUrlCommand, options.info);
            callback = PartUrlCommandCallback;
            for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, EndOnSignal);
        }
        ComPtr<IMFAttributes> handlerAttributes;
        instance.As(IID_IMFAttributes, &handlerAttributes);
        if (!handlerAttributes ||
            FAILED(handlerAttributes->SetUINT64(PartUrlCallbackExKey,
                                                reinterpret_cast<uintptr_t>(callback)))) {
            return Fail("cannot install the part-location callback");
        }

        // Open: the handler resolves and probes here, then opens on its own
        // thread. A refusal's record is on the handler.
        OpenOutcome open = OpenUrl(handler.Get(), Utf8ToWide(options.url));
        partList.Remove();  // read once, while the stream opened
        std::string refusal = LossText(handlerAttributes.Get());
        if (FAILED(open.begin)) {
            if (open.begin == E_INVALIDARG)
                return Fail((refusal.empty() ? std::string("not a plist:// URL") : refusal) +
                            ": " + options.url);
            if (open.begin == E_ACCESSDENIED)
                return Fail("cannot read the playlist named by " + options.url +
                            (refusal.empty() ? "" : ": " + refusal));
            return Fail("cannot open " + options.url + ": " + HresultText(open.begin));
        }
        if (FAILED(open.end))
            return Fail("the playlist could not be opened: " +
                        (refusal.empty() ? HresultText(open.end) : refusal));
        ComPtr<IMFByteStream> stream = std::move(open.stream);
        if (!stream) return Fail("the handler returned no byte stream");
        if (options.info) PrintAttributes(stream.Get());

        ComPtr<IMFByteStreamTimeSeek> timeSeek;
        if (options.seek && FAILED(stream.As(IID_IMFByteStreamTimeSeek, &timeSeek))) {
            stream->Close();
            return Fail("the stream cannot seek by time");
        }
        // seekState: 0 no seek asked or done, 1 head still to read, 2 seek done,
        // nothing read after it yet.
        int seekState = options.seek ? 1 : 0;
        std::vector<BYTE> buffer(options.seek ? kHeadReadSize : kReadSize);
        uint64_t total = 0;
        Progress progress(isatty(STDERR_FILENO) != 0);
        int32_t askedPart = 0;  // the part being read, as the library's questions tell
        uint32_t partCount = 0;
        auto reader = CompletionCallback::Make();
        HRESULT hr = S_OK;
        for (;;) {
            ULONG n = 0;
            ULONG want = seekState == 1 ? kHeadReadSize : kReadSize;
            if (options.sync) {
                hr = stream->Read(buffer.data(), want, &n);
            } else {
                hr = stream->BeginRead(buffer.data(), want, reader.Get(), nullptr);
                if (SUCCEEDED(hr)) {
                    reader->Await(kWaitForever);
                    ComPtr<IMFAsyncResult> r = std::move(reader->result);
                    hr = stream->EndRead(r.Get(), &n);
                }
            }
            if (FAILED(hr)) {
                // Every good byte has been written; the stream names what was lost.
                std::string lost = LossTextOf(stream.Get());
                status = Fail(lost.empty() ? "read failed: " + HresultText(hr) : lost);
                break;
            }
            if (n == 0) {
                // A network seek's failure shows as nothing after it.
                if (seekState == 2)
                    status = Fail(SeekFailure(stream.Get(), options, "no data after it"));
                break;
            }
            if (seekState == 2) seekState = 0;
            if (!WriteAll(dataFd, buffer.data(), n)) {
                // A reader that has what it wants closes the pipe: its choice,
                // not a failure to report.
                if (errno == EPIPE) {
                    readerGone = true;
                } else {
                    status = Fail(std::string("cannot write the output: ") + std::strerror(errno));
                }
                break;
            }
            total += n;
            progress.Wrote(buffer.data(), n);
            LastAskedPart(&askedPart, &partCount);
            progress.Update(askedPart, partCount);
            if (seekState == 1) {
                auto ticks = static_cast<QWORD>(std::llround(options.seekSeconds * kTicksPerSecond));
                hr = timeSeek->TimeSeek(ticks);
                if (FAILED(hr)) {
                    status = Fail(SeekFailure(stream.Get(), options, HresultText(hr)));
                    break;
                }
                seekState = 2;
            }
        }
        LastAskedPart(&askedPart, &partCount);
        progress.Update(askedPart, partCount, true);
        if (options.info) PrintStatistics(stream.Get(), total);
        // The report also tells where a stream that failed had got to.
        std::string reportFailure;
        if (!options.report.empty() && !WriteSeamReport(stream.Get(), options.report, &reportFailure) &&
            status == 0)
            status = Fail(reportFailure);
        stream->Close();
    }
    if (close(dataFd) != 0 && status == 0 && !readerGone)
        status = Fail(std::string("cannot finish the output: ") + std::strerror(errno));
    // Every object is released; the library stays mapped until the process
    // ends, since its worker threads may still be leaving its code.
    if (status == 0 && library.CanUnloadNow() != S_OK)
        status = Fail("objects of the library are still alive at the end");
    if (readerGone && status == 0) {
        // Ended as cat ends when its reader goes: by SIGPIPE, silently.
        signal(SIGPIPE, SIG_DFL);
        raise(SIGPIPE);
    }
    return status;
}

// zelvora-cat: opens a "plist://" URL through libzelvora and writes the joined
// Matroska stream to a file or to standard output.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PartList.h"
#include "PartUrlCommand.h"
#include "tools/common/CompletionCallback.h"
#include "tools/common/FfmpegLog.h"
#include "tools/common/HostText.h"
#include "tools/common/LossText.h"
#include "tools/common/MemoryPolicy.h"
#include "tools/common/WriteAll.h"
#include "tools/common/ProgramInfo.h"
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
};

void Usage(FILE* to) {
    std::fprintf(
        to,
        "usage: zelvora-cat [options] plist://PATH\n"
        "       zelvora-cat [options] [--] PART...    join local files in this order\n"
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


void PrintAttributes(IMFByteStream* stream) {
    ComPtr<IMFAttributes> attributes;
    if (SUCCEEDED(stream->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(attributes.GetAddressOf())))) {
        auto text = [&](REFGUID key) {
            LPWSTR value = nullptr;
            UINT32 length = 0;
            if (FAILED(attributes->GetAllocatedString(key, &value, &length)))
                return std::string("(none)");
            std::string s = WideToUtf8(value);
            std::free(value);  // task memory is the C heap
            return s;
        };
        UINT64 duration = 0;
        bool hasDuration = SUCCEEDED(attributes->GetUINT64(MF_BYTESTREAM_DURATION, &duration));
        std::fprintf(stderr, "content type: %s\n", text(MF_BYTESTREAM_CONTENT_TYPE).c_str());
        if (hasDuration) {
            std::fprintf(stderr, "duration:     %.3f s\n", static_cast<double>(duration) / 1e7);
        } else {
            std::fprintf(stderr, "duration:     (none)\n");
        }
        std::fprintf(stderr, "origin:       %s\n", text(MF_BYTESTREAM_ORIGIN_NAME).c_str());
    }
    QWORD length = 0;
    if (SUCCEEDED(stream->GetLength(&length))) {
        std::fprintf(stderr, "length:       %llu bytes\n", static_cast<unsigned long long>(length));
    } else {
        std::fprintf(stderr, "length:       unknown\n");
    }
}

void PrintStatistics(IMFByteStream* stream) {
    ComPtr<IMFGetService> service;
    ComPtr<IPropertyStore> statistics;
    if (FAILED(stream->QueryInterface(IID_IMFGetService, reinterpret_cast<void**>(service.GetAddressOf()))) ||
        FAILED(service->GetService(MFNETSOURCE_STATISTICS_SERVICE, IID_IPropertyStore,
                                   reinterpret_cast<void**>(statistics.GetAddressOf())))) {
        return;
    }
    DWORD count = 0;
    statistics->GetCount(&count);
    for (DWORD i = 0; i < count; ++i) {
        PROPERTYKEY key{};
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(statistics->GetAt(i, &key)) || FAILED(statistics->GetValue(key, &value)))
            continue;
        const char* name = key.pid == MFNETSOURCE_BYTESRECEIVED_ID      ? "received:"
                           : key.pid == MFNETSOURCE_PROTOCOL_ID         ? "protocol:"
                           : key.pid == MFNETSOURCE_TRANSPORT_ID        ? "transport:"
                           : key.pid == MFNETSOURCE_CACHE_STATE_ID      ? "cache state:"
                           : key.pid == MFNETSOURCE_DOWNLOADPROGRESS_ID ? "download %:"
                                                                        : "statistic:";
        if (value.vt == VT_UI8) {
            std::fprintf(stderr, "%-13s %llu\n", name,
                         static_cast<unsigned long long>(value.uhVal.QuadPart));
        } else if (value.vt == VT_I4) {
            std::fprintf(stderr, "%-13s %d\n", name, value.lVal);
        }
        // Only numeric values come back: nothing owned to free.
    }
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

class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled), start_(Clock::now()), last_(start_) {}
    void Update(uint64_t bytes, bool final = false) {
        if (!enabled_) return;
        auto now = Clock::now();
        if (!final && now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        double seconds = std::chrono::duration<double>(now - start_).count();
        double rate = seconds > 0 ? static_cast<double>(bytes) / seconds / (1024.0 * 1024.0) : 0.0;
        int32_t part = 0;
        uint32_t parts = 0;
        LastAskedPart(&part, &parts);
        std::string partText =
            parts ? ", part " + std::to_string(part + 1) + "/" + std::to_string(parts) : "";
        std::fprintf(stderr, "\r%llu bytes%s, %.1f MiB/s%s", static_cast<unsigned long long>(bytes),
                     partText.c_str(), rate, final ? "\n" : "");
    }

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    Clock::time_point start_;
    Clock::time_point last_;
};

}  // namespace

int main(int argc, char** argv) {
    KeepFreedMemoryForReuse();
    Options options;
    if (int rc = ParseArguments(argc, argv, &options)) return rc;
    signal(SIGPIPE, SIG_IGN);
    // The library logs through this same shared libavutil.
    if (!options.verbose) LogFfmpegErrorsOnly();

    // The library writes nothing to the standard streams: the data goes
    // straight to standard output (or the file named).
    int dataFd = STDOUT_FILENO;
    if (options.output != "-") {
        dataFd = open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (dataFd < 0)
            return Fail("cannot open output " + options.output + ": " + std::strerror(errno));
    }

    // Local files given directly are joined through a playlist naming them.
    TemporaryPlaylist partList;
    if (!options.parts.empty()) {
        std::string why;
        if (!partList.Write(options.parts, &why)) return Fail(why);
        options.url = partList.Url();
    }

    std::string libraryPath = options.library.empty() ? DefaultLibraryPath() : options.library;
    ZelvoraLibrary library(libraryPath);
    if (!library.Loaded()) return Fail(library.Error());

    int status = 0;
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
                if (seekState == 2) status = Fail("seek to " + options.seekText + " s failed: no data after it");
                break;
            }
            if (seekState == 2) seekState = 0;
            if (!WriteAll(dataFd, buffer.data(), n)) {
                status = Fail(std::string("cannot write the output: ") + std::strerror(errno));
                break;
            }
            total += n;
            progress.Update(total);
            if (seekState == 1) {
                auto ticks = static_cast<QWORD>(std::llround(options.seekSeconds * kTicksPerSecond));
                hr = timeSeek->TimeSeek(ticks);
                if (FAILED(hr)) {
                    status = Fail("seek to " + options.seekText + " s failed: " + HresultText(hr));
                    break;
                }
                seekState = 2;
            }
        }
        progress.Update(total, true);
        if (options.info) {
            // Next to what the parts hold: a stream that lost data shows it here too.
            QWORD length = 0;
            if (SUCCEEDED(stream->GetLength(&length))) {
                std::fprintf(stderr, "written:      %llu bytes (the parts hold %llu bytes)\n",
                             static_cast<unsigned long long>(total),
                             static_cast<unsigned long long>(length));
            } else {
                std::fprintf(stderr, "written:      %llu bytes\n",
                             static_cast<unsigned long long>(total));
            }
            PrintStatistics(stream.Get());
        }
        // The report also tells where a stream that failed had got to.
        std::string reportFailure;
        if (!options.report.empty() && !WriteSeamReport(stream.Get(), options.report, &reportFailure) &&
            status == 0)
            status = Fail(reportFailure);
        stream->Close();
    }
    if (close(dataFd) != 0 && status == 0)
        status = Fail(std::string("cannot finish the output: ") + std::strerror(errno));
    // Every object is released; the library stays mapped until the process
    // ends, since its worker threads may still be leaving its code.
    if (status == 0 && library.CanUnloadNow() != S_OK)
        status = Fail("objects of the library are still alive at the end");
    return status;
}

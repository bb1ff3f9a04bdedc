/*
 * Parses the decoder program's command line and supplies its usage and version texts. ParseOptions
 * walks the arguments once and writes into the caller's Options as it goes, then checks the
 * combinations that can be judged only when all options are known. Help and version end the walk
 * at once, so arguments after them are not looked at, while a mistake before them is still
 * reported. After an error the Options may be partly filled.
 */
#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/ProgramInfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// An FFmpeg library version (AV_VERSION_INT) as major.minor.micro.
std::string VersionOf(unsigned v) {
    // The major number sits above bit 16, the other two take 8 bits each: 0x3C1F66 gives
    // "60.31.102".
    return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
           std::to_string(v & 0xFF);
}

}  // namespace

// Nothing ties this text to ParseOptions, so a new or changed option has to be entered in both.
const char* Usage() {
    return "usage: tarnick-decode [options] INPUT\n"
           "Decodes the best video (or audio) stream of INPUT (\"-\": standard input;\n"
           "plist://PATH: the playlist's parts joined by libzelvora) through libtarnick.\n"
           "  -o FILE          write to FILE (default, or \"-\": standard output)\n"
           "  -f FORMAT        raw (default): NV12 frames, or interleaved PCM / 32-bit float;\n"
           "                   y4m: YUV4MPEG2 video; wav: WAVE audio\n"
           "  --audio          decode the best audio stream (default: the best video stream)\n"
           "  --md5            write one line per output: time duration md5 (times in 100 ns)\n"
           "  --frames N       stop after N outputs\n"
           "  --allocator      supply the output samples from this program (video)\n"
           "  --library PATH   load the transform library from PATH\n"
           "  -q, --quiet      do not say what is written\n"
           "  -h, --help       show this help\n"
           "  --version        show the version\n"
           "What is written is said on standard error, e.g. \"1280x720 nv12 25/1 fps\".\n";
}

std::string VersionText() {
    std::string text = "tarnick-decode ";
    text += ProjectVersion();
    text += " (libavformat ";
    text += VersionOf(avformat_version());
    text += ", libavcodec ";
    text += VersionOf(avcodec_version());
    text += ")\n";
    return text;
}

// An option given twice keeps its last value: "--frames 5 --frames 9" leaves 9. A second INPUT is
// an error instead.
ParseResult ParseOptions(int argc, char** argv, Options* o, std::string* error) {
    bool formatGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Moves i onto the value, so the loop does not read it again as an option. The value is
        // taken whatever it looks like: "-o -q" sets the output to "-q" and does not turn on
        // quiet.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            return ParseResult::Help;
        } else if (!std::strcmp(a, "--version")) {
            return ParseResult::Version;
        } else if (!std::strcmp(a, "-o")) {
            const char* v = value(a);
            if (!v) return ParseResult::Error;
            o->output = v;
        } else if (!std::strcmp(a, "-f")) {
            const char* v = value(a);
            if (!v) return ParseResult::Error;
            if (!std::strcmp(v, "raw")) {
                o->format = OutputFormat::Raw;
            } else if (!std::strcmp(v, "y4m")) {
                o->format = OutputFormat::Y4m;
            } else if (!std::strcmp(v, "wav")) {
                o->format = OutputFormat::Wav;
            } else {
                *error = std::string("-f takes raw, y4m or wav, not \"") + v + "\"";
                return ParseResult::Error;
            }
            formatGiven = true;
        } else if (!std::strcmp(a, "--library")) {
            const char* v = value(a);
            if (!v) return ParseResult::Error;
            o->library = v;
        } else if (!std::strcmp(a, "--frames")) {
            const char* v = value(a);
            if (!v) return ParseResult::Error;
            char* end = nullptr;
            // strtoll reports overflow through errno but never clears it, so an older error would
            // make a good number fail. The test below then refuses "" (nothing read), "12x" (text
            // left over) and "-3"; 0 passes.
            errno = 0;
            long long n = std::strtoll(v, &end, 10);
            if (errno || end == v || *end || n < 0) {
                *error = std::string("--frames takes a count, not \"") + v + "\"";
                return ParseResult::Error;
            }
            o->frames = n;
        } else if (!std::strcmp(a, "--audio")) {
            o->audio = true;
        } else if (!std::strcmp(a, "--md5")) {
            o->md5 = true;
        } else if (!std::strcmp(a, "--allocator")) {
            o->allocator = true;
        } else if (!std::strcmp(a, "-q") || !std::strcmp(a, "--quiet")) {
            o->quiet = true;
        } else if (a[0] == '-' && a[1] != 0) {
            *error = std::string("unknown option ") + a;
            return ParseResult::Error;
        } else if (o->input.empty()) {
            // A lone "-" gets here because the option test above wants a second character. An
            // empty argument gets here too, but leaves the input empty and so counts as none
            // given.
            o->input = a;
        } else {
            *error = "only one INPUT is taken";
            return ParseResult::Error;
        }
    }
    // Checked after the loop, so INPUT may stand before, between or after the options.
    if (o->input.empty()) {
        *error = "no INPUT given";
        return ParseResult::Error;
    }
    // An explicit "-f raw" is accepted beside --md5. This comes before the checks on video and
    // audio, so "--md5 -f wav" is told about the checksum lines and not about a missing --audio.
    if (o->md5 && formatGiven && o->format != OutputFormat::Raw) {
        *error = "--md5 writes checksum lines, not a container: leave out -f";
        return ParseResult::Error;
    }
    // Because this waits for the end of the walk, "--audio -f y4m" and "-f y4m --audio" are
    // refused alike.
    if (o->format == OutputFormat::Y4m && o->audio) {
        *error = "-f y4m holds video; for --audio use -f wav";
        return ParseResult::Error;
    }
    if (o->format == OutputFormat::Wav && !o->audio) {
        *error = "-f wav holds audio: add --audio, or use -f y4m for video";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

#include "Options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

const char* Usage() {
    return "usage: tarnick-decode [options] INPUT\n"
           "  -o FILE          write the decoded payload to FILE (default: standard output)\n"
           "  --md5            write one line per output: time duration md5 (times in 100 ns)\n"
           "  --frames N       stop after N outputs\n"
           "  --audio          decode the best audio stream (default: the best video stream)\n"
           "  --allocator      supply the output samples from the host (video)\n"
           "  --library PATH   load the transform library from PATH\n"
           "Video comes out as raw NV12 frames, audio as interleaved PCM or 32-bit float.\n";
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            error->clear();
            return false;
        } else if (!std::strcmp(a, "-o")) {
            const char* v = value(a);
            if (!v) return false;
            o->output = v;
        } else if (!std::strcmp(a, "--library")) {
            const char* v = value(a);
            if (!v) return false;
            o->library = v;
        } else if (!std::strcmp(a, "--frames")) {
            const char* v = value(a);
            if (!v) return false;
            char* end = nullptr;
            errno = 0;
            long long n = std::strtoll(v, &end, 10);
            if (errno || end == v || *end || n < 0) {
                *error = std::string("--frames takes a count, not \"") + v + "\"";
                return false;
            }
            o->frames = n;
        } else if (!std::strcmp(a, "--audio")) {
            o->audio = true;
        } else if (!std::strcmp(a, "--md5")) {
            o->md5 = true;
        } else if (!std::strcmp(a, "--allocator")) {
            o->allocator = true;
        } else if (a[0] == '-' && a[1] != 0) {
            *error = std::string("unknown option ") + a;
            return false;
        } else if (o->input.empty()) {
            o->input = a;
        } else {
            *error = "only one INPUT is taken";
            return false;
        }
    }
    if (o->input.empty()) {
        *error = "no INPUT given";
        return false;
    }
    return true;
}

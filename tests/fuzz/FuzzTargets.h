// The fuzz targets: each takes one input of any bytes and drives a piece of
// the libraries with it, checking what must hold whatever the input. Built
// twice: as libFuzzer programs (clang, ./run fuzz) and into the replay test,
// which runs every committed seed and every input that once failed through
// its target in the ordinary builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A property every input must keep: a broken one stops the process, which
// both libFuzzer and the replay test report with the input that broke it.
#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__,  \
                         #condition);                                                    \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

using FuzzTarget = int (*)(const uint8_t* data, size_t size);

int FuzzPlaylist(const uint8_t* data, size_t size);
int FuzzPlaylistUrl(const uint8_t* data, size_t size);
int FuzzAvcSps(const uint8_t* data, size_t size);
int FuzzAacConfig(const uint8_t* data, size_t size);
int FuzzJoinPart(const uint8_t* data, size_t size);
int FuzzHttpResponse(const uint8_t* data, size_t size);
int FuzzDecoder(const uint8_t* data, size_t size);
int FuzzHlsPlaylist(const uint8_t* data, size_t size);

struct FuzzTargetEntry {
    const char* name;  ///< also the folder of its seeds and regression inputs
    FuzzTarget run;
};

// Every target, once.
inline constexpr FuzzTargetEntry kFuzzTargets[] = {
    {"playlist", FuzzPlaylist},
    {"playlist_url", FuzzPlaylistUrl},
    {"avc_sps", FuzzAvcSps},
    {"aac_config", FuzzAacConfig},
    {"join_part", FuzzJoinPart},
    {"http_response", FuzzHttpResponse},
    {"decoder", FuzzDecoder},
    {"hls_playlist", FuzzHlsPlaylist},
};

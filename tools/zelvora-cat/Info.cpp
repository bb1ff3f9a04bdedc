/*
 * Describes an open stream on stderr, leaving stdout untouched. PrintOpened is for the time right
 * after opening, PrintStatistics for the end of reading, and both query the stream through the
 * StreamApi, so it must still be open when they run. They share PrintLength, each with its own
 * wording for a length that is not known yet.
 */
#include "Info.h"

#include <cstdio>

namespace {

// The C API serves the joined stream as Matroska, whatever the parts are.
constexpr char kContentType[] = "video/x-matroska";

void PrintLength(const StreamApi& api, zelvora_stream* stream, const char* unknown) {
    // A negative length means unknown; 0 is a real length and is printed.
    const int64_t length = api.length(stream);
    if (length >= 0) {
        std::fprintf(stderr, "length:       %lld bytes\n", static_cast<long long>(length));
    } else {
        std::fprintf(stderr, "length:       %s\n", unknown);
    }
}

}  // namespace

void PrintOpened(const StreamApi& api, zelvora_stream* stream, const std::string& url) {
    std::fprintf(stderr, "content type: %s\n", kContentType);
    const double seconds = api.duration(stream);
    if (seconds > 0.0) {
        std::fprintf(stderr, "duration:     %.3f s\n", seconds);
    } else {
        std::fprintf(stderr, "duration:     unknown\n");
    }
    std::fprintf(stderr, "origin:       %s\n", url.c_str());
    // The stream is made as it is read: its exact length is known at its end.
    PrintLength(api, stream, "known once the stream is read to its end");
}

void PrintStatistics(const StreamApi& api, zelvora_stream* stream, uint64_t written) {
    std::fprintf(stderr, "written:      %llu bytes\n", static_cast<unsigned long long>(written));
    PrintLength(api, stream, "unknown (the stream was not read to its end)");
    zelvora_stats_info stats{};
    // The size has to be set before the call; the other fields start at zero.
    stats.struct_size = sizeof stats;
    // If the statistics cannot be had, the report ends after the written and length lines.
    if (api.stats(stream, &stats) != 0) return;
    // part_index counts from 0: index 0 with a count of 3 prints "1 of 3".
    if (stats.part_count > 0)
        std::fprintf(stderr, "part:         %u of %u\n", stats.part_index + 1, stats.part_count);
    std::fprintf(stderr, "received:     %llu bytes\n",
                 static_cast<unsigned long long>(stats.bytes_read));
    std::fprintf(stderr, "ahead:        %llu bytes downloaded beyond what was read\n",
                 static_cast<unsigned long long>(stats.bytes_ahead));
    std::fprintf(stderr, "buffering:    %u%%\n", stats.buffering_percent);
    std::fprintf(stderr, "reconnects:   %u\n", stats.reconnects);
    std::fprintf(stderr, "refreshes:    %u part locations renewed\n", stats.location_refreshes);
}

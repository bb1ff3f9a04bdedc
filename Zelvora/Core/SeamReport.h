// The seam report: per part as it was joined, where it landed against the
// part before (holes, A/V offset), what was left out and why, and what its
// transfer took. A host reads it as JSON (the byte stream's seam report
// attribute, zelvora-cat --report).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Zelvora/Core/PacketPump.h"

// How a part came onto the joined timeline.
namespace seamkind {
constexpr char kStart[] = "start";  ///< the first part of the stream (or of a restart)
constexpr char kSeam[] = "seam";    ///< after the part before it had ended
constexpr char kSeek[] = "seek";    ///< placed by a time seek
}  // namespace seamkind

struct SeamRecord {
    uint32_t part = 0;
    const char* joined = seamkind::kStart;
    PartSeam seam;
    int64_t bytes = 0;               ///< bytes of the part read
    int64_t size = 0;                ///< the part's size, 0 when unknown
    uint64_t statedSize = 0;         ///< the size the playlist states, 0 when none
    std::vector<std::string> notes;  ///< what the part's header or the playlist overstate
    uint32_t reconnects = 0;
    uint32_t locationRefreshes = 0;
};

// {"parts":N,"seams":[{...}, ...]}: holes and offsets in milliseconds, null
// where nothing was measured; packets left out by reason; hidden packets
// shown (the part before lacks them) and written as decoded but not shown.
// variant, when not empty, says how an HLS master playlist's variant was
// chosen ("variant":"...", after "parts").
std::string SeamReportJson(uint32_t partCount, const std::vector<SeamRecord>& records,
                           const std::string& variant = {});

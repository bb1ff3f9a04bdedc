/*
 * Builds the report as one compact JSON string by appending to a single buffer, without a JSON
 * library. The helpers add a key with its value, or one list entry, but no comma after it.
 * SeamReportJson therefore places the separators and braces itself, and a field added there needs
 * its own comma. Records appear in the order the vector holds them.
 */
#include "Zelvora/Core/SeamReport.h"

#include <cmath>
#include <cstdio>

namespace {

// Writes three decimals, so 12.3456 becomes 12.346. JSON has no notation for NaN or infinity,
// hence null for both.
void Number(std::string& out, const char* key, double value) {
    out += '"';
    out += key;
    out += "\":";
    if (std::isnan(value) || std::isinf(value)) {
        out += "null";
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    out += text;
}

void Integer(std::string& out, const char* key, int64_t value) {
    out += '"';
    out += key;
    out += "\":";
    out += std::to_string(value);
}

// A zero count adds nothing, so the caller can't know which entry comes first. The shared first
// flag tracks that: it stays true until an entry is written, and later entries put a comma before
// themselves.
void LeftOut(std::string& out, uint32_t count, const char* reason, bool* first) {
    if (count == 0) return;
    if (!*first) out += ',';
    *first = false;
    out += "{\"packets\":" + std::to_string(count) + ",\"reason\":\"" + reason + "\"}";
}

// text as a JSON string's contents.
void Escaped(std::string& out, const std::string& text) {
    // The unsigned type matters: as a negative char, a UTF-8 byte of 0x80 or above would pass the
    // c < 0x20 test and be escaped as a control character.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
}

}  // namespace

std::string SeamReportJson(uint32_t partCount, const std::vector<SeamRecord>& records,
                           const std::string& variant) {
    std::string out = "{\"parts\":" + std::to_string(partCount);
    if (!variant.empty()) {
        out += ",\"variant\":\"";
        Escaped(out, variant);
        out += '"';
    }
    out += ",\"seams\":[";
    for (size_t i = 0; i < records.size(); ++i) {
        const SeamRecord& r = records[i];
        if (i) out += ',';
        out += '{';
        Integer(out, "part", r.part);
        out += ",\"joined\":\"";
        out += r.joined;
        out += "\",";
        Number(out, "videoHoleMs", r.seam.videoHoleMs);
        out += ',';
        Number(out, "audioHoleMs", r.seam.audioHoleMs);
        out += ',';
        Number(out, "avOffsetBeforeMs", r.seam.avOffsetBeforeMs);
        out += ',';
        Number(out, "avOffsetAfterMs", r.seam.avOffsetAfterMs);
        out += ",\"leftOut\":[";
        // Starts afresh for each record, as every leftOut array needs its own first entry without
        // a comma.
        bool first = true;
        LeftOut(out, r.seam.leftOutBeforeStart, leftout::kBeforeStart, &first);
        LeftOut(out, r.seam.leftOutOverlap, leftout::kOverlap, &first);
        LeftOut(out, r.seam.leftOutAfterEnd, leftout::kAfterEnd, &first);
        LeftOut(out, r.seam.leftOutAudioOverlap, leftout::kAudioOverlap, &first);
        LeftOut(out, r.seam.leftOutRepeat, leftout::kRepeat, &first);
        LeftOut(out, r.seam.leftOutCutShort, leftout::kCutShort, &first);
        out += "],";
        Integer(out, "hiddenShown", r.seam.hiddenShown);
        out += ',';
        Integer(out, "decodedNotShown", r.seam.decodedNotShown);
        out += ',';
        Integer(out, "packets", r.seam.packetsWritten);
        out += ',';
        Integer(out, "bytes", r.bytes);
        out += ',';
        Integer(out, "size", r.size);
        out += ',';
        Integer(out, "statedSize", static_cast<int64_t>(r.statedSize));
        out += ",\"notes\":[";
        for (size_t n = 0; n < r.notes.size(); ++n) {
            if (n) out += ',';
            out += '"' + r.notes[n] + '"';
        }
        out += ']';
        out += ',';
        Integer(out, "reconnects", r.reconnects);
        out += ',';
        Integer(out, "locationRefreshes", r.locationRefreshes);
        out += '}';
    }
    out += "]}";
    return out;
}

// The records of the part source table: the state of a slot, the fixed-size
// record the engine fills to add or update a part, and the slot itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Zelvora/base/FixedText.h"
#include "Zelvora/source/PartDataSource.h"

enum class PartState : int32_t {
    Empty = 0,   ///< slot unused
    Closed = 1,  ///< part known, no transfer
    Opened = 2,  ///< source created and opened
    Paused = 3,  ///< source kept, transfer held
};

// Filled by the engine to add or update a part. Every text field is
// NUL-terminated within its size; a field without a terminator makes the
// table refuse the record.
struct PartSourceRecord {
    char location[2048];       ///< URL or file path (UTF-8); must not be empty
    char accessToken[128];     ///< access token of a local part, or empty
    char referer[2048];        ///< Referer header value, or empty
    char cookie[1024];         ///< Cookie header value, or empty
    char userAgent[512];       ///< User-Agent value, or empty
    const char* extraHeaders;  ///< extra request header lines, not owned, or null
    int32_t timeoutSeconds;    ///< network timeout in seconds
};

// Copies value into a fixed record field. False, leaving the field empty, when
// the value with its terminator does not fit; values are never cut.
template <size_t N>
bool SetRecordField(char (&field)[N], std::string_view value) {
    return CopyFixedText(field, value);
}

// One slot of the table. Strings are owned copies; an empty string stands for
// "none". The slot is in use exactly when location is not empty.
struct PartSourceEntry {
    std::string location;
    std::string accessToken;
    std::string referer;
    std::string cookie;
    std::string userAgent;
    std::string extraHeaders;
    int32_t timeoutSeconds = 0;  ///< seconds
    PartState state = PartState::Empty;
    // Created by the OpenPartSource hook, destroyed by ClosePartSource; a
    // source left in a Closed slot after a failed Open is reused by the next
    // OpenPart and freed at the latest with the slot.
    std::unique_ptr<PartDataSource> source;
    // Why the OpenPartSource hook last failed when it left no source (the
    // local table's file open); None otherwise.
    PartSourceFailure openFailure;

    bool InUse() const { return !location.empty(); }
};

// A string field as the C-style "string or null" the sources take.
inline const char* TextOrNull(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

// The record of lost data or a refused open, as the engine keeps it and the
// byte stream publishes it (the attribute keys and statuses are in
// zelvora/PartLoss.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/ComBase.h"

struct LossRecord {
    static constexpr int64_t kNoPart = -1;

    HRESULT status = S_OK;      ///< S_OK: nothing lost; else a status of zelvora/PartLoss.h
    int64_t partIndex = kNoPart;  ///< zero-based part concerned, kNoPart for the playlist itself
    uint32_t partCount = 0;     ///< parts of the playlist; 0 before it was read
    std::string location;       ///< the part's location (host-visible only, never logged)
    uint64_t bytesReached = 0;  ///< bytes of the part read when it was lost
    uint64_t partSize = 0;      ///< the part's size in bytes; 0 when unknown
    uint32_t playlistLine = 0;  ///< 1-based playlist line of a playlist fault; 0 when none
    std::string reason;         ///< one line, without playlist header values

    bool Lost() const { return FAILED(status); }
};

// Why something failed, before it is tied to a part.
struct LossCause {
    HRESULT status = E_FAIL;
    std::string reason;
};

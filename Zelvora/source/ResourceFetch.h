// Fetching a small resource whole into memory: an HLS key, an initialisation
// section, a playlist. Over HTTP (a windowed HttpDataSource on the stream's
// transfer thread, resumed where a transfer breaks off, cancelled with the
// stream) or from a local file. Bounded: a resource larger than asked for is
// refused, never read on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Zelvora/source/HlsSegment.h"
#include "Zelvora/source/HttpDataSource.h"

struct FetchedResource {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::string finalUrl;  ///< where an HTTP answer came from, after redirects; the path for a file
    PartSourceFailure failure;  ///< why it failed (kind Cancelled when the stream was cancelled)
};

// True for an absolute http:// or https:// URL (scheme in any case).
bool IsHttpLocation(std::string_view location);

// Fetches range of the resource at location, at most maxBytes (more fails
// with PartFailure::TooLarge). http: the URL of location is requested with
// the request settings of http (its url and window are replaced). A location
// that is no http(s) URL is a local path, read only when localAllowed (else
// BadSettings).
FetchedResource FetchResource(const std::string& location, const HlsByteRange& range,
                              size_t maxBytes, const HttpSourceSettings& http, bool localAllowed);

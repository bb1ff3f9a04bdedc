// The host side of libzelvora for the source element: activating the URL
// handler, opening a plist:// URL through it, and what the opened byte stream
// tells about itself (duration, network or local, download progress, why a
// read failed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/ComPtr.h"
#include "tools/common/HostText.h"
#include "zelvora/Zelvora.h"

enum class OpenFailure {
    None,
    BadUrl,      ///< the handler refused the URL's form
    NoPlaylist,  ///< the playlist file named by the URL cannot be read
    Library,     ///< the library could not be loaded or activated
    Refused,     ///< the playlist or its first part could not be opened
};

struct OpenedStream {
    ComPtr<IMFByteStream> stream;
    OpenFailure failure = OpenFailure::None;
    std::string error;  ///< one line, set with failure
};

// Opens url through the library's scheme handler, with callback (may be null)
// installed for part-location questions. Blocks until the open completes.
OpenedStream OpenZelvoraUrl(void* library, const std::string& url, PartUrlCallbackEx callback);

// Duration of the content in nanoseconds, when the stream states one.
std::optional<uint64_t> StreamDurationNs(IMFByteStream* stream);
// True when the byte stream's statistics say its parts come over HTTP.
bool StreamIsNetwork(IMFByteStream* stream);
// The download progress the stream reports (0-100), when it has statistics.
std::optional<int> StreamDownloadPercent(IMFByteStream* stream);
// The bytes the stream says it has received, when it has statistics.
std::optional<uint64_t> StreamBytesReceived(IMFByteStream* stream);

// One line saying why a read failed with status, naming the part when the
// stream publishes where its data was lost.
std::string ReadFailureText(IMFByteStream* stream, HRESULT status);


// Splitting an http or https URL into the pieces a request needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct HttpUrlParts {
    bool secure = false;   ///< scheme is https (TLS whatever the port)
    std::string host;      ///< as written, without user info or port
    uint16_t port = 0;     ///< explicit port, else 80 / 443 by scheme
    std::string pathAndQuery;  ///< path plus whatever follows it ("" when the URL has none), ready to
                               ///< send: bytes a request line cannot carry are percent-encoded
};

// False for anything but an absolute http:// or https:// URL with a host and a
// valid port. User info ("user:pass@") is refused: requests carry no credentials.
bool CrackHttpUrl(std::string_view url, HttpUrlParts* out);

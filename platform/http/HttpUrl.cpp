/*
 * Splits an absolute http or https URL into scheme flag, host, port and the text to put on the
 * request line. CrackHttpUrl cuts from left to right: scheme, then the authority up to the first
 * slash, question mark or hash, then the tail, which loses its fragment and goes through
 * EncodeForRequest. The pieces collect in a local struct that is moved to the caller only at the
 * end, so a refused URL leaves *out untouched.
 */
#include "platform/http/HttpUrl.h"

#include <algorithm>
#include <cctype>

namespace {

// Only text is lowered, so prefix must already be lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// Percent-encodes what a browser encodes before it sends a URL: control
// bytes, space, DEL, bytes of non-ASCII characters, quotes and angle
// brackets, and in the path also the backtick and braces. Everything else
// (reserved characters, existing %XX escapes) stays as written.
std::string EncodeForRequest(std::string_view pathAndQuery) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(pathAndQuery.size());
    bool inQuery = false;
    for (char c : pathAndQuery) {
        auto u = static_cast<unsigned char>(c);
        if (c == '?') inQuery = true;
        // The backtick and braces are escaped only before the first question mark: "/{a}?{b}"
        // becomes "/%7Ba%7D?{b}".
        bool encode = u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' ||
                      (!inQuery && (c == '`' || c == '{' || c == '}'));
        if (encode) {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool CrackHttpUrl(std::string_view url, HttpUrlParts* out) {
    if (!out) return false;
    HttpUrlParts parts;
    std::string_view rest;
    if (StartsWithNoCase(url, "https://")) {
        parts.secure = true;
        parts.port = 443;
        rest = url.substr(8);
    } else if (StartsWithNoCase(url, "http://")) {
        parts.port = 80;
        rest = url.substr(7);
    } else {
        return false;
    }
    size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    // Only the authority is searched, so an @ in the path or query is accepted.
    if (authority.find('@') != std::string_view::npos) return false;
    if (authority.empty()) return false;

    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host contains colons itself, so the port is looked for after the bracket:
    // "[::1]:8080" gives host "[::1]", brackets kept, and port "8080".
    if (authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            port = after.substr(1);
        }
    } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return false;
    // An empty port, as in "host:", keeps the scheme's default.
    if (!port.empty()) {
        // Five digits at most and no other characters, so std::stoul cannot throw; 99999 gets this
        // far and fails the range check below.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        unsigned long value = std::stoul(std::string(port));
        if (value == 0 || value > 65535) return false;
        parts.port = static_cast<uint16_t>(value);
    }
    parts.host.assign(host);
    // A fragment is never sent.
    size_t hash = tail.find('#');
    parts.pathAndQuery = EncodeForRequest(tail.substr(0, hash));
    *out = std::move(parts);
    return true;
}

/*
 * Gathers header lines into block_ until an empty line closes the block, then either keeps it as
 * the final head or drops it and waits for the next response. Once a block is kept, done_ makes
 * AddLine ignore what follows, so status_ and final_ no longer change.
 */
#include "platform/http/HttpResponseHead.h"

#include <algorithm>
#include <cctype>

#include "platform/text/Utf.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

}  // namespace

uint32_t ParseHttpStatusLine(std::string_view line) {
    // "HTTP/1.1 200 OK"
    if (line.size() < 12 || line.substr(0, 5) != "HTTP/") return 0;
    size_t space = line.find(' ');
    // In "HTTP/1.1 404 Not Found" space is 8, the digits sit at 9 to 11, and code grows 4, 40,
    // 404.
    if (space == std::string_view::npos || space + 4 > line.size()) return 0;
    uint32_t code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + static_cast<uint32_t>(line[i] - '0');
    }
    return code;
}

void HttpResponseHead::AddLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (done_) return;  // trailers of a chunked body
    if (!line.empty()) {
        if (line.substr(0, 5) == "HTTP/") block_.clear();
        block_.emplace_back(line);
        return;
    }
    // End of one response's head: decide whether it is the final one.
    uint32_t status = block_.empty() ? 0 : ParseHttpStatusLine(block_.front());
    bool hasLocation = std::any_of(block_.begin(), block_.end(), [](const std::string& l) {
        return StartsWithNoCase(l, "Location:");
    });
    bool interim = status >= 100 && status < 200;
    // A 302 with Location is dropped when redirects are followed and final otherwise; a 304, or a
    // 301 without Location, is final either way. A block without a status line has status 0 and is
    // final too.
    bool followed =
        followRedirects_ && status >= 300 && status < 400 && status != 304 && hasLocation;
    if (!interim && !followed) {
        final_ = std::move(block_);
        status_ = status;
        done_ = true;
    }
    block_.clear();
}

std::u16string HttpResponseHead::RawText() const {
    std::u16string raw;
    for (const std::string& line : final_) {
        raw += ToUtf16(line);
        raw += u'\0';
    }
    // With no lines this is the only NUL.
    raw += u'\0';
    return raw;
}

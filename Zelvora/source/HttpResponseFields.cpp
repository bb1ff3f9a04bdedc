/*
 * Reads single facts out of a response head held as NUL-separated lines. Two functions walk those
 * lines, one to find a header's value and one to detect chunked coding; the others parse such a
 * value or judge from it where a body starts. Nothing is kept between calls.
 */
#include "Zelvora/source/HttpResponseFields.h"

#include <algorithm>

namespace {

char16_t LowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

}  // namespace

const char16_t* FindResponseHeader(const std::u16string& raw, std::u16string_view name) {
    if (raw.empty() || name.empty()) return nullptr;
    const char16_t* base = raw.c_str();
    size_t start = 0;
    // Each view stops at its line's NUL, and c_str supplies one even after the last line. With
    // lines of 4 characters, start goes 0, 5, 10; an empty line or the end of raw ends the walk.
    while (start < raw.size() && base[start] != u'\0') {
        std::u16string_view line(base + start);
        if (line.size() >= name.size() &&
            std::equal(name.begin(), name.end(), line.begin(),
                       [](char16_t a, char16_t b) { return LowerAscii(a) == LowerAscii(b); })) {
            size_t colon = line.find(u':');
            if (colon == std::u16string_view::npos) return nullptr;
            size_t value = colon + 1;
            while (value < line.size() && line[value] == u' ') ++value;
            return base + start + value;
        }
        start += line.size() + 1;
    }
    return nullptr;
}

bool IsChunkedResponse(const std::u16string& raw) {
    const char16_t* base = raw.c_str();
    size_t start = 0;
    while (start < raw.size() && base[start] != u'\0') {
        std::u16string_view line(base + start);
        if (line.substr(0, 17) == u"Transfer-Encoding") {
            size_t colon = line.find(u':');
            if (colon == std::u16string_view::npos) return false;
            size_t at = colon + 1;
            while (at < line.size() && line[at] == u' ') ++at;
            // at never passes line.size(), so substr cannot throw, and a line with nothing after
            // the colon gives an empty value. The search below finds chunked anywhere in it, as in
            // "gzip, chunked".
            std::u16string value(line.substr(at, 127));
            for (char16_t& c : value) c = LowerAscii(c);
            return value.find(u"chunked") != std::u16string::npos;
        }
        start += line.size() + 1;
    }
    return false;
}

int64_t ContentLengthValue(const char16_t* value) {
    int64_t length = 0;
    if (!value) return 0;
    // The bound is tested before each digit: a length of at most 922337203685477570 becomes at
    // most 9223372036854775709, which still fits.
    for (; *value >= u'0' && *value <= u'9' && length < INT64_MAX / 10 - 9; ++value)
        length = length * 10 + (*value - u'0');
    return length;
}

int64_t ContentRangeStart(const char16_t* value) {
    if (!value) return -1;
    std::u16string_view v(value);
    if (v.size() < 6) return -1;
    for (size_t i = 0; i < 5; ++i) {
        if (LowerAscii(v[i]) != u"bytes"[i]) return -1;
    }
    size_t at = 5;
    while (at < v.size() && v[at] == u' ') ++at;
    int64_t start = 0;
    bool any = false;
    while (at < v.size() && v[at] >= u'0' && v[at] <= u'9' && start < (INT64_MAX / 10 - 9)) {
        start = start * 10 + (v[at++] - u'0');
        any = true;
    }
    return any && at < v.size() && v[at] == u'-' ? start : -1;
}

bool AcceptRangeAnswer(int32_t status, const char16_t* contentRange, int64_t expectedOffset,
                       uint64_t* discard) {
    *discard = 0;
    if (expectedOffset <= 0) return true;
    if (status == 200) {
        *discard = static_cast<uint64_t>(expectedOffset);  // Range ignored: the body starts at 0
        return true;
    }
    if (status != 206) return false;
    int64_t start = ContentRangeStart(contentRange);
    // For expectedOffset 1000, a body from 900 has 100 bytes to drop, while one from 1200 lacks
    // bytes 1000 to 1199 and is refused.
    if (start < 0 || start > expectedOffset) return false;
    *discard = static_cast<uint64_t>(expectedOffset - start);
    return true;
}

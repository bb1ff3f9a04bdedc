/*
 * Converts text between UTF-8 and UTF-16 and puts an HRESULT into words. Both conversions go one
 * code point at a time, decoding it and then appending it in the other encoding. Malformed input
 * does not fail a conversion: U+FFFD takes its place.
 */
#include "tools/common/HostText.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(std::u16string* out, char32_t cp) {
    // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper bits
    // give 0xD83D and whose lower ten give 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        *out += static_cast<char16_t>(0xD800 + (cp >> 10));
        *out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        *out += static_cast<char16_t>(cp);
    }
}

// Decodes one UTF-8 sequence at text[*i], moving *i past it; kReplacement for
// a byte that starts no valid sequence (which is then passed over alone).
char32_t NextCodePoint(std::string_view text, size_t* i) {
    auto c = static_cast<unsigned char>(text[*i]);
    ++*i;
    if (c < 0x80) return c;
    // Number of continuation bytes the lead byte calls for. 0x80 to 0xC1 give 0, but 0xF5 and
    // above fall through to 2, so the next line must reject them by value.
    size_t extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
    if (extra == 0 || c >= 0xF5) return kReplacement;
    // Keeps the lead byte's payload bits: the mask is 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes.
    char32_t cp = c & (0x3F >> extra);
    // A separate index: on failure *i stays just behind the lead byte, and decoding resumes there.
    size_t at = *i;
    for (size_t k = 0; k < extra; ++k, ++at) {
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as E0 80 80, which decodes to 0 where three bytes need at least
    // 0x800, and also surrogates and values past U+10FFFF.
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) return kReplacement;
    *i = at;
    return cp;
}

void AppendUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | (c >> 6));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out += static_cast<char>(0xE0 | (c >> 12));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (c >> 18));
        *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) AppendUtf16(&out, NextCodePoint(text, &i));
    return out;
}

std::string WideToUtf8(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) {
        char32_t c = *text;
        // text[1] is at worst the terminator, which fails the range test and leaves the lone
        // surrogate to the next branch.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = kReplacement;
        }
        AppendUtf8(&out, c);
    }
    return out;
}

std::string HresultText(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    const char* name = nullptr;
    switch (static_cast<uint32_t>(hr)) {
        case 0x80070057:
            name = "invalid argument";
            break;
        case 0x80070005:
            name = "access denied";
            break;
        case 0x80004005:
            name = "failed";
            break;
        case 0x8007000E:
            name = "out of memory";
            break;
        case 0x8000FFFF:
            name = "unexpected";
            break;
        case 0x80040111:
            name = "class not available";
            break;
        default:
            break;
    }
    return name ? std::string(name) + " (" + code + ")" : std::string(code);
}

/*
 * Converts text between UTF-8 and UTF-16. Each direction decodes one code point at a time,
 * replaces malformed input with U+FFFD and appends the re-encoded form to a local string, which
 * reaches the caller only when complete. Bad input is therefore not a failure; a null output or an
 * exceeded size limit is. The remaining converters wrap these two loops.
 */
#include "platform/text/Utf.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; malformed input yields U+FFFD
// and consumes one byte.
char32_t DecodeUtf8(std::string_view text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    // Smallest code point that needs this sequence length; anything below it is an overlong form.
    // C0 80 decodes to 0, below 0x80, and is rejected.
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte or a lead byte of F8 and above.
        ++i;
        return kReplacement;
    }
    if (i + static_cast<size_t>(extra) >= text.size()) {  // truncated sequence
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is consumed, so the byte that broke the sequence is decoded again
            // on its own: E2 41 42 gives U+FFFD, A, B.
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

// Expects a valid code point. 0x1F600 less 0x10000 is 0xF600, which splits into 0x3D and 0x200 and
// gives D83D DE00.
void AppendUtf16(char32_t cp, std::u16string& out) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The lead byte takes the high bits and each further byte six more: 0x20AC becomes E2 82 AC.
void AppendUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

bool Utf8ToUtf16(std::string_view text, std::u16string* out, size_t maxUnits) {
    if (!out) return false;
    out->clear();
    std::u16string result;
    // One reservation suffices, as no input byte yields more than one unit: four bytes make at
    // most a surrogate pair.
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        AppendUtf16(DecodeUtf8(text, i), result);
        // Tested in each round, so oversized input stops early and out stays empty. A result of
        // exactly maxUnits is accepted.
        if (result.size() > maxUnits) return false;
    }
    *out = std::move(result);
    return true;
}

bool Utf16ToUtf8(std::u16string_view text, std::string* out, size_t maxBytes) {
    if (!out) return false;
    out->clear();
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // Joins a high and a low surrogate: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600. A surrogate without its partner becomes U+FFFD below.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(cp, result);
        if (result.size() > maxBytes) return false;
    }
    *out = std::move(result);
    return true;
}

// Capacity counts the terminator, so 4 leaves room for 3 units. Text that does not fit is not
// truncated: dest becomes an empty string and the result is -1.
int Utf8ToUtf16(std::string_view text, char16_t* dest, size_t capacity) {
    if (!dest || capacity == 0) return -1;
    std::u16string wide;
    if (!Utf8ToUtf16(text, &wide, capacity - 1)) {
        dest[0] = 0;
        return -1;
    }
    wide.copy(dest, wide.size());
    // copy writes no terminator, so it is added here.
    dest[wide.size()] = 0;
    return static_cast<int>(wide.size());
}

// The result is ignored because a failed conversion leaves out empty, and that is what the caller
// gets.
std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    Utf8ToUtf16(text, &out);
    return out;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    Utf16ToUtf8(text, &out);
    return out;
}

// Counts units, not characters, so a surrogate pair adds 2. The text must be zero-terminated; null
// counts as empty.
size_t WideLength(const char16_t* text) {
    if (!text) return 0;
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

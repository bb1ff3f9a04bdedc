/*
 * Splits the attribute list of an HLS tag into name and value pairs and converts single values to
 * numbers, sizes or bytes on request. Parse checks the whole syntax in one pass and fills
 * attributes_; the getters then look a name up through Find and read the stored value. Integer,
 * Resolution and Hex16 go through Enumerated, so a quoted value counts as absent for them. The
 * stored pairs are views, so the text given to Parse has to outlive the object's use.
 */
#include "Zelvora/Core/HlsAttributes.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace {

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Leading zeros count towards the 20 characters, and a sign or a space is refused like any other
// non-digit.
std::optional<uint64_t> ParseHlsInteger(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap unnoticed. With value
        // 1844674407370955161 a last digit 5 just gives 2^64-1, while a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::optional<double> ParseHlsDecimal(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    bool point = false;
    bool digits = false;
    for (char c : text) {
        // A second '.' falls through to the refusal below. Signs, exponents and words such as
        // "inf", which from_chars could take, are refused here too.
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
        } else {
            return std::nullopt;
        }
    }
    // "5." and ".5" pass, a lone "." does not.
    if (!digits) return std::nullopt;
    // from_chars: the host's locale (its decimal mark) never applies.
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0)
        return std::nullopt;
    return value;
}

// An empty text is a valid list without attributes. After a false return the pairs read before the
// error are still stored, so the result decides whether the getters may be used.
bool HlsAttributes::Parse(std::string_view text) {
    attributes_.clear();
    size_t i = 0;
    while (i < text.size()) {
        size_t nameStart = i;
        while (i < text.size() && IsNameChar(text[i])) ++i;
        // Spaces are no name characters: "A=1, B=2" fails here at the space after the comma.
        if (i == nameStart || i >= text.size() || text[i] != '=') return false;
        Attribute attribute;
        attribute.name = text.substr(nameStart, i - nameStart);
        ++i;  // '='
        // A quoted value runs to the next '"' and may hold commas: CODECS="avc1,mp4a" is one
        // attribute. There is no escape for a quote inside it.
        if (i < text.size() && text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) return false;
            attribute.value = text.substr(i + 1, close - i - 1);
            attribute.quoted = true;
            i = close + 1;
            if (i < text.size() && text[i] != ',') return false;
        } else {
            size_t comma = text.find(',', i);
            // The last value runs to the end of the text; an empty one ("A=") is accepted.
            if (comma == std::string_view::npos) comma = text.size();
            attribute.value = text.substr(i, comma - i);
            if (attribute.value.find('"') != std::string_view::npos) return false;
            i = comma;
        }
        // Find searches only the pairs stored so far, so this has to come before push_back or each
        // name would find itself.
        if (Find(attribute.name) || attributes_.size() >= kMaxAttributes) return false;
        attributes_.push_back(attribute);
        if (i < text.size()) {
            ++i;                                 // ','
            if (i == text.size()) return false;  // a list does not end in a comma
        }
    }
    return true;
}

const HlsAttributes::Attribute* HlsAttributes::Find(std::string_view name) const {
    for (const Attribute& attribute : attributes_) {
        if (attribute.name == name) return &attribute;
    }
    return nullptr;
}

std::optional<std::string_view> HlsAttributes::Raw(std::string_view name) const {
    const Attribute* found = Find(name);
    if (!found) return std::nullopt;
    return found->value;
}

std::optional<std::string_view> HlsAttributes::Quoted(std::string_view name) const {
    const Attribute* found = Find(name);
    if (!found || !found->quoted) return std::nullopt;
    return found->value;
}

std::optional<std::string_view> HlsAttributes::Enumerated(std::string_view name) const {
    const Attribute* found = Find(name);
    if (!found || found->quoted) return std::nullopt;
    return found->value;
}

std::optional<uint64_t> HlsAttributes::Integer(std::string_view name) const {
    std::optional<std::string_view> value = Enumerated(name);
    if (!value) return std::nullopt;
    return ParseHlsInteger(*value);
}

std::optional<std::pair<uint32_t, uint32_t>> HlsAttributes::Resolution(
    std::string_view name) const {
    std::optional<std::string_view> value = Enumerated(name);
    if (!value) return std::nullopt;
    size_t x = value->find('x');
    if (x == std::string_view::npos) return std::nullopt;
    std::optional<uint64_t> width = ParseHlsInteger(value->substr(0, x));
    std::optional<uint64_t> height = ParseHlsInteger(value->substr(x + 1));
    // Both numbers are parsed as 64 bits, so each is checked before the narrowing. "1920x1080"
    // gives 1920 and 1080; "1920x" fails because its height is empty.
    if (!width || !height || *width > UINT32_MAX || *height > UINT32_MAX) return std::nullopt;
    return std::make_pair(static_cast<uint32_t>(*width), static_cast<uint32_t>(*height));
}

bool HlsAttributes::Hex16(std::string_view name, uint8_t (&out)[16]) const {
    std::optional<std::string_view> value = Enumerated(name);
    if (!value || value->size() < 3 || (*value)[0] != '0' ||
        ((*value)[1] != 'x' && (*value)[1] != 'X'))
        return false;
    std::string_view digits = value->substr(2);
    // Fewer digits than 32 are the number's low bytes.
    if (digits.empty() || digits.size() > 32) return false;
    uint8_t bytes[16] = {};
    size_t nibble = 0;
    // Walks from the last digit to the first, two digits a byte. For "0x1A2" the 2 and the A make
    // bytes[15] = 0xA2, the 1 makes bytes[14] = 0x01, and the rest stay 0.
    for (size_t i = digits.size(); i-- > 0; ++nibble) {
        int v = HexValue(digits[i]);
        if (v < 0) return false;
        bytes[15 - nibble / 2] |= static_cast<uint8_t>(nibble % 2 ? v << 4 : v);
    }
    // Copied only once every digit has proved valid, so out is untouched on failure.
    for (int i = 0; i < 16; ++i) out[i] = bytes[i];
    return true;
}

// The attribute lists of HLS tags (RFC 8216, 4.2): NAME=value pairs
// separated by commas, a value either a quoted string or a run of characters
// up to the next comma. Bounded: at most kMaxAttributes per list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class HlsAttributes {
public:
    static constexpr size_t kMaxAttributes = 64;

    // False for a list that breaks the syntax: a name outside [A-Z0-9-], no
    // '=', an unterminated quoted string, something after a quoted string
    // other than a comma, a name given twice, more than kMaxAttributes.
    bool Parse(std::string_view text);

    bool Has(std::string_view name) const { return Find(name) != nullptr; }
    // The value as written (a quoted string without its quotes).
    std::optional<std::string_view> Raw(std::string_view name) const;
    // A quoted-string value; nullopt when absent or not quoted.
    std::optional<std::string_view> Quoted(std::string_view name) const;
    // An enumerated-string value (unquoted); nullopt when absent or quoted.
    std::optional<std::string_view> Enumerated(std::string_view name) const;
    // decimal-integer (0 to 2^64-1); nullopt when absent or malformed.
    std::optional<uint64_t> Integer(std::string_view name) const;
    // decimal-resolution WxH; nullopt when absent or malformed.
    std::optional<std::pair<uint32_t, uint32_t>> Resolution(std::string_view name) const;
    // hexadecimal-sequence 0x... of exactly 16 bytes; nullopt when absent or malformed.
    bool Hex16(std::string_view name, uint8_t (&out)[16]) const;

private:
    struct Attribute {
        std::string_view name;
        std::string_view value;
        bool quoted = false;
    };
    const Attribute* Find(std::string_view name) const;
    std::vector<Attribute> attributes_;  ///< views into the parsed text
};

// A decimal-integer of at most 20 digits that fits 64 bits; nullopt otherwise.
std::optional<uint64_t> ParseHlsInteger(std::string_view text);
// A decimal-floating-point (digits with at most one '.'), finite and >= 0.
std::optional<double> ParseHlsDecimal(std::string_view text);

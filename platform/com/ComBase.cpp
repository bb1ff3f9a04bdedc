/*
 * Parses braced GUID text in UTF-16 or UTF-8 through one template and maps task memory onto the C
 * heap. The public parsers differ in character type and in how they report bad text:
 * CO_E_CLASSSTRING, E_INVALIDARG or false. The output GUID is written only after the whole text
 * has passed.
 */
#include "platform/com/ComBase.h"

#include <cstdlib>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

int HexValue(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Reads `digits` hex digits at text[pos]; false on any non-hex character.
template <class Char>
bool ReadHex(const Char* text, size_t pos, int digits, uint64_t* value) {
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int h = HexValue(static_cast<char32_t>(text[pos + i]));
        if (h < 0) return false;
        // Each digit shifts the earlier ones up by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
        v = (v << 4) | static_cast<uint64_t>(h);
    }
    *value = v;
    return true;
}

// Layout: {8-4-4-4-12}, 38 characters, nothing after the closing brace.
template <class Char>
bool ParseBraced(const Char* text, GUID* out) {
    // Counting stops at 39, enough to tell that the text is too long without reading on. The fixed
    // indexes below rely on the length being exactly 38.
    size_t len = 0;
    while (len < 39 && text[len] != 0) ++len;
    if (len != 38) return false;
    if (text[0] != '{' || text[37] != '}') return false;
    if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return false;
    uint64_t v = 0;
    GUID g{};
    if (!ReadHex(text, 1, 8, &v)) return false;
    g.Data1 = static_cast<uint32_t>(v);
    if (!ReadHex(text, 10, 4, &v)) return false;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 15, 4, &v)) return false;
    g.Data3 = static_cast<uint16_t>(v);
    // Offsets of the two-digit pairs for Data4, kept in text order; the step from 22 to 25 passes
    // over the dash at 24.
    const size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, bytePos[i], 2, &v)) return false;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    *out = g;
    return true;
}

}  // namespace

HRESULT CLSIDFromString(LPCWSTR text, CLSID* out) {
    if (!text || !out) return E_INVALIDARG;
    return ParseBraced(text, out) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCWSTR text, IID* out) {
    if (!text || !out) return E_INVALIDARG;
    return ParseBraced(text, out) ? S_OK : E_INVALIDARG;
}

bool ParseGuid(const char* text, GUID* out) { return text && out && ParseBraced(text, out); }

// A size of 0 becomes 1 because malloc(0) may return null, which callers would take for lack of
// memory.
void* CoTaskMemAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* CoTaskMemRealloc(void* block, size_t bytes) { return std::realloc(block, bytes ? bytes : 1); }
void CoTaskMemFree(void* block) { std::free(block); }

/*
 * Writes error reports as one line of debug output and copies interface id lists into task memory;
 * the two functions share no state.
 */
#include "platform/winrt/RuntimeClass.h"

#include <cstdio>
#include <string>

#include "platform/debug/DebugOutput.h"

BOOL RoOriginateError(HRESULT error, HSTRING message) {
    char code[32];
    // The cast prints a negative HRESULT as plain hex digits, such as 0x8000000E for
    // E_ILLEGAL_METHOD_CALL.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(error));
    std::u16string text = u"RoOriginateError ";
    for (const char* c = code; *c; ++c) text += static_cast<char16_t>(*c);
    UINT32 length = 0;
    const char16_t* chars = WindowsGetStringRawBuffer(message, &length);
    if (length) {
        text += u": ";
        text.append(chars, length);
    }
    text += u"\n";
    OutputDebugStringW(text.c_str());
    return 1;
}

HRESULT CopyIids(const IID* ids, ULONG count, ULONG* outCount, IID** outIids) {
    if (!outCount || !outIids) return E_POINTER;
    *outCount = 0;
    *outIids = nullptr;
    // An empty list succeeds with a null array, so no allocation is made.
    if (count == 0) return S_OK;
    auto* copy = static_cast<IID*>(CoTaskMemAlloc(sizeof(IID) * count));
    if (!copy) return E_OUTOFMEMORY;
    for (ULONG i = 0; i < count; ++i) copy[i] = ids[i];
    *outCount = count;
    *outIids = copy;
    return S_OK;
}

/*
 * Finds a class by exact name in a table and lets the first matching entry make the factory,
 * passing its HRESULT through.
 */
#include "platform/winrt/ModuleObjectCount.h"

#include <string_view>

HRESULT GetActivationFactoryFromTable(std::span<const ActivatableClassEntry> table,
                                      HSTRING className, IActivationFactory** factory) {
    if (!factory) return E_INVALIDARG;
    *factory = nullptr;
    UINT32 length = 0;
    const char16_t* name = WindowsGetStringRawBuffer(className, &length);
    if (length == 0) return E_INVALIDARG;
    // Keeps the stored length, so an embedded NUL takes part in the comparison.
    std::u16string_view wanted(name, length);
    for (const ActivatableClassEntry& entry : table) {
        if (wanted == entry.className) return entry.createFactory(entry, factory);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

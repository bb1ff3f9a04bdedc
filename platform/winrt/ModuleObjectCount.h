// Module support for an in-process runtime server: the count of live objects
// that decides whether the library may be unloaded, and the lookup of an
// activatable class by name.
#pragma once

#include <atomic>
#include <span>

#include "platform/com/ComBase.h"
#include "platform/winrt/RuntimeClass.h"

class ModuleObjectCount {
public:
    ULONG Increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    ULONG Value() const { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<ULONG> count_{0};
};

// One activatable class: its name, trust level and the maker of its factory.
struct ActivatableClassEntry {
    const char16_t* className;
    TrustLevel trustLevel;
    HRESULT (*createFactory)(const ActivatableClassEntry& entry, IActivationFactory** factory);
};

// Finds className in the table and makes that class's factory. E_INVALIDARG
// for a null out pointer or an empty name, CLASS_E_CLASSNOTAVAILABLE for a
// name not in the table.
HRESULT GetActivationFactoryFromTable(std::span<const ActivatableClassEntry> table,
                                      HSTRING className, IActivationFactory** factory);

// Weak references for runtime objects. An object with weak-reference support
// keeps its strong count in a WeakReferenceBlock shared with the weak
// references it hands out; a weak reference resolves to the object only while
// the strong count is above zero, so it never revives a dying object.
#pragma once

#include <atomic>

#include "platform/com/ComBase.h"
#include "platform/winrt/RuntimeClass.h"

class IWeakReference : public IUnknown {
public:
    // *object is the object's riid interface, or null once the object is gone
    // (S_OK either way).
    virtual HRESULT Resolve(REFIID riid, IInspectable** object) = 0;

protected:
    ~IWeakReference() = default;
};

class IWeakReferenceSource : public IUnknown {
public:
    virtual HRESULT GetWeakReference(IWeakReference** weakReference) = 0;

protected:
    ~IWeakReferenceSource() = default;
};

inline constexpr IID IID_IWeakReference = {
    0x59154037, 0x051C, 0x44FC, {0x87, 0xEA, 0x29, 0x35, 0x01, 0x9E, 0x8D, 0xCD}};
inline constexpr IID IID_IWeakReferenceSource = {
    0x75569D4A, 0x8F05, 0x4CA0, {0xB3, 0x46, 0x93, 0x2E, 0x40, 0xB0, 0x34, 0x25}};

// The shared block: its own COM count covers the object's hold on it plus
// every weak reference handed out; strong counts the object's references.
class WeakReferenceBlock final : public IWeakReference {
public:
    // Made by the object's constructor with a strong count of 1; target is
    // the object's IInspectable face (not AddRef'd).
    static WeakReferenceBlock* Create(IInspectable* target);

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override;
    HRESULT Resolve(REFIID riid, IInspectable** object) override;

    ULONG AddStrong() { return strong_.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Returns the strong count left; at 0 the caller destroys the object
    // (and then releases its hold on this block).
    ULONG ReleaseStrong() { return strong_.fetch_sub(1, std::memory_order_acq_rel) - 1; }

private:
    explicit WeakReferenceBlock(IInspectable* target) : target_(target) {}
    ~WeakReferenceBlock() = default;

    RefCount refs_;
    std::atomic<ULONG> strong_{1};
    IInspectable* const target_;  ///< valid only while strong_ > 0
};

// The free-threaded marshaler: an aggregated helper that makes its outer object
// agile. There are no apartments on this platform, so every interface pointer
// is already usable on any thread and nothing is ever marshalled; the helper
// exists so that objects answer IMarshal and IAgileObject as callers expect.
#pragma once

#include "platform/com/ComBase.h"

class IStream;

class IMarshal : public IUnknown {
public:
    virtual HRESULT GetUnmarshalClass(REFIID riid, void* object, DWORD destContext, void* reserved,
                                      DWORD flags, CLSID* clsid) = 0;
    virtual HRESULT GetMarshalSizeMax(REFIID riid, void* object, DWORD destContext, void* reserved,
                                      DWORD flags, DWORD* size) = 0;
    virtual HRESULT MarshalInterface(IStream* stream, REFIID riid, void* object, DWORD destContext,
                                     void* reserved, DWORD flags) = 0;
    virtual HRESULT UnmarshalInterface(IStream* stream, REFIID riid, void** object) = 0;
    virtual HRESULT ReleaseMarshalData(IStream* stream) = 0;
    virtual HRESULT DisconnectObject(DWORD reserved) = 0;

protected:
    ~IMarshal() = default;
};

// Marker interface: the object may be called from any thread.
class IAgileObject : public IUnknown {
protected:
    ~IAgileObject() = default;
};

inline constexpr IID IID_IMarshal = {
    0x2F734487, 0x89E2, 0x4B84, {0xBC, 0x96, 0xAA, 0xB1, 0x5B, 0xC6, 0xB5, 0xCF}};
inline constexpr IID IID_IAgileObject = {
    0xF05A25D9, 0x596E, 0x4281, {0x9E, 0x79, 0x26, 0x8E, 0xF0, 0xD7, 0x94, 0xE0}};

// Creates the marshaler aggregated into outer (required, not AddRef'd: the
// outer object owns the marshaler). *marshaler is the non-delegating IUnknown
// the outer object keeps; its QueryInterface answers IMarshal and IAgileObject
// with an interface whose IUnknown methods go to outer.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* outer, IUnknown** marshaler);

// The factory behind the export: makes one transform on first request and
// hands out that same transform on every later one.
#pragma once

#include <mutex>

#include "platform/com/ComPtr.h"
#include "tarnick/Tarnick.h"

class DecoderFactory final : public IDecoderFactory {
public:
    DecoderFactory() = default;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override;
    HRESULT GetTransform(REFIID riid, void** object) override;

private:
    ~DecoderFactory() = default;

    RefCount ref_;
    ComPtr<IUnknown> transform_;  ///< the one transform, once made
    std::recursive_mutex mutex_;
};

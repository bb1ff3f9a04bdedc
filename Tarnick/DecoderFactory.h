// The factory behind the export: makes one transform on first request and
// hands out that same transform on every later one.
#pragma once

#include <mutex>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "tarnick/Tarnick.h"

class DecoderFactory final : public ComObject<DecoderFactory, IDecoderFactory> {
public:
    DecoderFactory() = default;

    HRESULT QueryInterface(REFIID riid, void** object) override;
    HRESULT GetTransform(REFIID riid, void** object) override;

private:
    friend class ComObject<DecoderFactory, IDecoderFactory>;
    ~DecoderFactory() = default;

    ComPtr<IUnknown> transform_;  ///< the one transform, once made
    std::recursive_mutex mutex_;
};

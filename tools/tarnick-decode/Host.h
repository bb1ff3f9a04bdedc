// The host side of tarnick-decode: loads the library, makes the transform, and
// supplies input samples and (optionally) output samples.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "tarnick/Tarnick.h"

// The loaded library; stays loaded for the life of the process.
class TransformLibrary {
public:
    // path empty: libtarnick.so in the install's library folder, or
    // ../lib beside this executable (LibraryBesideProgram).
    bool Load(const std::string& path, std::string* error);
    // A new factory's transform, as both interfaces.
    HRESULT CreateTransform(ComPtr<IDecoderTransform>* transform,
                            ComPtr<IDecoderProcessor>* processor);

private:
    CreateAVCodecTarnickFunction create_ = nullptr;
};

// An input sample holding a copy of data, with the time (when hasTime) and
// the duration (when positive), both in 100 ns units.
HRESULT MakeInputSample(const uint8_t* data, size_t size, bool hasTime, int64_t time,
                        int64_t duration, bool cleanPoint, IMFSample** sample);

// Output samples of one fixed size, recycled once the host lets go of them.
class HostSampleAllocator final : public IOutputSampleAllocator {
public:
    explicit HostSampleAllocator(DWORD bytes) : bytes_(bytes) {}
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override;
    HRESULT AllocateSample(IMFSample** sample) override;
    size_t Allocated() const { return allocated_; }

private:
    ~HostSampleAllocator() = default;
    RefCount ref_;
    DWORD bytes_;
    std::vector<ComPtr<IMFSample>>
        pool_;  ///< every sample made; reused when only the pool holds it
    size_t allocated_ = 0;
};

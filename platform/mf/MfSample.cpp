/*
 * Implements a media sample: an attribute store plus flags, an optional time and duration, and an
 * ordered list of buffers it shares by reference. One mutex guards everything but the attributes,
 * and each sample method takes it before touching that state. The methods that need the bytes as a
 * whole go through two private helpers, one that adds up the lengths and one that copies the
 * buffers end to end into a destination.
 */
#include "platform/mf/MfSample.h"

#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/mf/AttributeStore.h"
#include "platform/mf/BufferReadLock.h"

namespace {

class Sample final : public ComObject<Sample, AttributesImpl<IMFSample>> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return QueryFor(riid, object, static_cast<IMFSample*>(this),
                        {&IID_IUnknown, &IID_IMFAttributes, &IID_IMFSample});
    }

    HRESULT GetSampleFlags(DWORD* flags) override {
        if (!flags) return E_POINTER;
        Lock lock(mutex_);
        *flags = flags_;
        return S_OK;
    }
    HRESULT SetSampleFlags(DWORD flags) override {
        Lock lock(mutex_);
        flags_ = flags;
        return S_OK;
    }
    // An unset time is an error and leaves the caller's variable untouched; a time of 0 is a valid
    // value.
    HRESULT GetSampleTime(LONGLONG* time) override {
        if (!time) return E_POINTER;
        Lock lock(mutex_);
        if (!time_) return MF_E_NO_SAMPLE_TIMESTAMP;
        *time = *time_;
        return S_OK;
    }
    HRESULT SetSampleTime(LONGLONG time) override {
        Lock lock(mutex_);
        time_ = time;
        return S_OK;
    }
    HRESULT GetSampleDuration(LONGLONG* duration) override {
        if (!duration) return E_POINTER;
        Lock lock(mutex_);
        if (!duration_) return MF_E_NO_SAMPLE_DURATION;
        *duration = *duration_;
        return S_OK;
    }
    HRESULT SetSampleDuration(LONGLONG duration) override {
        Lock lock(mutex_);
        duration_ = duration;
        return S_OK;
    }
    HRESULT GetBufferCount(DWORD* count) override {
        if (!count) return E_POINTER;
        Lock lock(mutex_);
        *count = static_cast<DWORD>(buffers_.size());
        return S_OK;
    }
    // Indexes follow the order of adding and are valid only until the list changes.
    HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
        if (!buffer) return E_POINTER;
        Lock lock(mutex_);
        if (index >= buffers_.size()) return E_INVALIDARG;
        return buffers_[index].CopyTo(buffer);
    }
    // A single buffer is returned as it is, without a copy, so the caller shares it with the
    // sample. With several, a new buffer is filled first and the list replaced only after the copy
    // succeeded, so a failure leaves the sample as it was. An empty sample gives E_UNEXPECTED.
    HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
        if (!buffer) return E_POINTER;
        *buffer = nullptr;
        Lock lock(mutex_);
        if (buffers_.empty()) return E_UNEXPECTED;
        if (buffers_.size() == 1) return buffers_[0].CopyTo(buffer);
        DWORD total = 0;
        HRESULT hr = TotalLength(&total);
        if (FAILED(hr)) return hr;
        ComPtr<IMFMediaBuffer> joined;
        hr = MFCreateMemoryBuffer(total, joined.GetAddressOf());
        if (FAILED(hr)) return hr;
        hr = CopyInto(joined.Get());
        if (FAILED(hr)) return hr;
        buffers_.clear();
        // Needs no allocation: clear keeps the vector's capacity, which held at least two entries.
        buffers_.push_back(joined);
        return joined.CopyTo(buffer);
    }
    // Appends without looking for duplicates, so a buffer added twice is counted and copied twice.
    HRESULT AddBuffer(IMFMediaBuffer* buffer) override {
        if (!buffer) return E_POINTER;
        Lock lock(mutex_);
        try {
            // An exception must not leave a COM method, hence the translation to an HRESULT.
            buffers_.emplace_back(buffer);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // Later buffers move down by one: after removing index 0 of three, the former index 1 is index
    // 0.
    HRESULT RemoveBufferByIndex(DWORD index) override {
        Lock lock(mutex_);
        if (index >= buffers_.size()) return E_INVALIDARG;
        buffers_.erase(buffers_.begin() + index);
        return S_OK;
    }
    HRESULT RemoveAllBuffers() override {
        Lock lock(mutex_);
        buffers_.clear();
        return S_OK;
    }
    HRESULT GetTotalLength(DWORD* length) override {
        if (!length) return E_POINTER;
        Lock lock(mutex_);
        return TotalLength(length);
    }
    // The sample's own buffer list stays as it is, unlike in ConvertToContiguousBuffer.
    HRESULT CopyToBuffer(IMFMediaBuffer* buffer) override {
        if (!buffer) return E_POINTER;
        Lock lock(mutex_);
        return CopyInto(buffer);
    }

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    // Caller holds mutex_.
    HRESULT TotalLength(DWORD* total) {
        // Summed in 64 bits so that overflow is seen: two buffers of 0x80000000 bytes give
        // 0x100000000, which would be 0 in a DWORD, and are refused with E_INVALIDARG.
        uint64_t sum = 0;
        for (const auto& b : buffers_) {
            DWORD n = 0;
            HRESULT hr = b->GetCurrentLength(&n);
            if (FAILED(hr)) return hr;
            sum += n;
        }
        if (sum > 0xFFFFFFFFu) return E_INVALIDARG;
        *total = static_cast<DWORD>(sum);
        return S_OK;
    }
    // Caller holds mutex_. Writes every buffer's current bytes, in order.
    HRESULT CopyInto(IMFMediaBuffer* dest) {
        DWORD total = 0;
        HRESULT hr = TotalLength(&total);
        if (FAILED(hr)) return hr;
        BYTE* out = nullptr;
        DWORD max = 0;
        hr = dest->Lock(&out, &max, nullptr);
        if (FAILED(hr)) return hr;
        // Checked before the first byte is written, so a destination that is too small keeps its
        // contents.
        if (max < total) {
            dest->Unlock();
            return MF_E_BUFFERTOOSMALL;
        }
        DWORD at = 0;
        for (const auto& b : buffers_) {
            BufferReadLock in(b.Get());
            hr = in.Result();
            // Leaves the loop instead of returning, so that the destination is still unlocked
            // below.
            if (FAILED(hr)) break;
            std::memcpy(out + at, in.Data(), in.Length());
            at += in.Length();
        }
        dest->Unlock();
        // The new length is set only after a full copy; buffers of 100 and 50 bytes land at
        // offsets 0 and 100 and give a length of 150. After a failed read, dest may hold some
        // copied bytes but its length is not updated here.
        return FAILED(hr) ? hr : dest->SetCurrentLength(at);
    }

    // Recursive, so a buffer call made under the lock may re-enter the sample on the same thread.
    std::recursive_mutex mutex_;
    DWORD flags_ = 0;
    // Empty until the setter runs; no method empties it again.
    std::optional<LONGLONG> time_;      ///< 100 ns units
    std::optional<LONGLONG> duration_;  ///< 100 ns units
    std::vector<ComPtr<IMFMediaBuffer>> buffers_;
};

}  // namespace

HRESULT MFCreateSample(IMFSample** sample) {
    if (!sample) return E_POINTER;
    *sample = new (std::nothrow) Sample();
    return *sample ? S_OK : E_OUTOFMEMORY;
}

/*
 * Gives the decoder program its transform and its sample memory. TransformLibrary loads the
 * library and keeps just the creation export, so Load must succeed before CreateTransform is
 * called. MakeInputSample wraps a copy of the caller's bytes in a new sample each time.
 * HostSampleAllocator is a reference-counted heap object that hands out output samples from a pool
 * and tells a free one by its reference count.
 */
#include "Host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "tools/common/ProgramInfo.h"

bool TransformLibrary::Load(const std::string& given, std::string* error) {
    std::string path = given;
    if (path.empty()) {
        path = LibraryBesideProgram("libtarnick.so");
        if (path.empty()) {
            *error = "cannot find the program's own path";
            return false;
        }
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *error = std::string("cannot load ") + path + ": " + dlerror();
        return false;
    }
    create_ = reinterpret_cast<CreateAVCodecTarnickFunction>(dlsym(handle, "CreateAVCodecTarnick"));
    if (!create_) {
        *error = path + " does not export CreateAVCodecTarnick";
        return false;
    }
    return true;
}

HRESULT TransformLibrary::CreateTransform(ComPtr<IDecoderTransform>* transform,
                                          ComPtr<IDecoderProcessor>* processor) {
    // The factory is needed only to get the transform and is released on return; the caller is
    // left holding the two interfaces.
    ComPtr<IDecoderFactory> factory;
    HRESULT hr = create_(reinterpret_cast<void**>(factory.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        hr = factory->GetTransform(IID_IDecoderTransform,
                                   reinterpret_cast<void**>(transform->ReleaseAndGetAddressOf()));
    }
    if (SUCCEEDED(hr)) hr = transform->As(IID_IDecoderProcessor, processor);
    return hr;
}

HRESULT MakeInputSample(const uint8_t* data, size_t size, bool hasTime, int64_t time,
                        int64_t duration, bool cleanPoint, IMFSample** out) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    // Each step runs only while hr is still good, so the first failure falls through to the one
    // return below and *out is not written.
    HRESULT hr = MFCreateSample(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(static_cast<DWORD>(size), buffer.GetAddressOf());
    BYTE* p = nullptr;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&p, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        // memcpy must not be given a null pointer even for 0 bytes, so empty input skips it.
        if (size) std::memcpy(p, data, size);
        buffer->Unlock();
        // A new buffer has a current length of 0; without this the copied bytes would not count as
        // content.
        hr = buffer->SetCurrentLength(static_cast<DWORD>(size));
    }
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr) && hasTime) hr = sample->SetSampleTime(time);
    if (SUCCEEDED(hr) && duration > 0) hr = sample->SetSampleDuration(duration);
    if (SUCCEEDED(hr) && cleanPoint) hr = sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
    if (FAILED(hr)) return hr;
    *out = sample.Detach();
    return S_OK;
}

HRESULT HostSampleAllocator::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown) {
        *object = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG HostSampleAllocator::Release() {
    // The count is kept in a local because the members are gone after the delete.
    ULONG left = ref_.Release();
    if (left == 0) delete this;
    return left;
}

HRESULT HostSampleAllocator::AllocateSample(IMFSample** out) {
    if (!out) return E_POINTER;
    // The pool grows to the largest number of samples held at once. With three in use, a call
    // makes a fourth; once one is let go, a later call hands it out again.
    for (auto& s : pool_) {
        // Only the pool's reference left: AddRef makes 2, Release back to 1.
        s->AddRef();
        if (s->Release() == 1) {
            // Attributes set during the last use would otherwise show up on the next output.
            s->DeleteAllItems();
            return s.CopyTo(out);
        }
    }
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateSample(sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(bytes_, buffer.GetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    if (FAILED(hr)) return hr;
    // The pool keeps its own reference beside the one given to the caller; that is what the count
    // test above relies on.
    pool_.push_back(sample);
    ++allocated_;
    return sample.CopyTo(out);
}

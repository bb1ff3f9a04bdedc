#include "Zelvora/mf/UrlHandler.h"

#include <cerrno>
#include <new>

#include "Zelvora/Core/LossReasons.h"
#include "Zelvora/mf/LossAttributes.h"
#include "Zelvora/mf/ZelvoraModule.h"
#include "platform/file/File.h"
#include "platform/mf/AsyncResult.h"
#include "platform/winrt/FreeThreadedMarshaler.h"
#include "zelvora/Zelvora.h"

namespace {

constexpr size_t kMinUrlUnits = 10;

bool HasSchemePrefix(LPCWSTR url) {
    size_t n = 0;
    while (url[n] != 0 && n < kMinUrlUnits) ++n;
    if (n < kMinUrlUnits) return false;
    for (size_t i = 0; kZelvoraScheme[i] != 0; ++i) {
        char16_t c = url[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != kZelvoraScheme[i]) return false;
    }
    return true;
}

constexpr size_t kSchemeUnits = sizeof(kZelvoraScheme) / sizeof(kZelvoraScheme[0]) - 1;

constexpr char kOpenFailed[] = "the playlist could not be opened";

// A refusal that concerns no part.
LossRecord RefusalRecord(HRESULT status, const std::string& reason) {
    LossRecord record;
    record.status = status;
    record.reason = reason;
    return record;
}

}  // namespace

UrlHandler* UrlHandler::Create(AppDataFolderLookup lookup) {
    auto* handler = new (std::nothrow) UrlHandler(lookup);
    if (!handler) return nullptr;
    if (!handler->weak_) {
        delete handler;
        return nullptr;
    }
    if (!handler->marshaler_) {
        handler->Release();
        return nullptr;
    }
    return handler;
}

UrlHandler::UrlHandler(AppDataFolderLookup lookup) : lookup_(lookup) {
    ZelvoraModule().Increment();
    weak_ = WeakReferenceBlock::Create(static_cast<IMediaExtension*>(this));
    if (!weak_) return;
    CoCreateFreeThreadedMarshaler(static_cast<IMediaExtension*>(this), &marshaler_);
}

UrlHandler::~UrlHandler() {
    ThreadWait();
    stream_.Reset();
    pendingResult_.Reset();
    if (marshaler_) marshaler_->Release();
    if (weak_) weak_->Release();
    ZelvoraModule().Decrement();
}

HRESULT UrlHandler::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IInspectable || riid == IID_IMediaExtension) {
        *object = static_cast<IMediaExtension*>(this);
    } else if (riid == IID_IWeakReferenceSource) {
        *object = static_cast<IWeakReferenceSource*>(this);
    } else if (riid == IID_IMarshal || riid == IID_IAgileObject) {
        return marshaler_->QueryInterface(riid, object);
    } else if (riid == IID_IMFSchemeHandler) {
        *object = static_cast<IMFSchemeHandler*>(this);
    } else if (riid == IID_IMFAttributes) {
        *object = static_cast<IMFAttributes*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG UrlHandler::AddRef() {
    return weak_->AddStrong();
}

ULONG UrlHandler::Release() {
    ULONG left = weak_->ReleaseStrong();
    if (left == 0) delete this;
    return left;
}

HRESULT UrlHandler::GetIids(ULONG* count, IID** iids) {
    const IID ids[] = {IID_IMediaExtension, IID_IWeakReferenceSource, IID_IMFSchemeHandler,
                       IID_IMFAttributes};
    return CopyIids(ids, 4, count, iids);
}

HRESULT UrlHandler::GetRuntimeClassName(HSTRING* className) {
    if (!className) return E_POINTER;
    return WindowsCreateString(kZelvoraUrlHandlerClass, className);
}

HRESULT UrlHandler::GetTrustLevel(TrustLevel* trustLevel) {
    if (!trustLevel) return E_POINTER;
    *trustLevel = BaseTrust;
    return S_OK;
}

HRESULT UrlHandler::SetProperties(IPropertySet*) {
    return S_OK;
}

HRESULT UrlHandler::GetWeakReference(IWeakReference** weakReference) {
    if (!weakReference) return E_POINTER;
    weak_->AddRef();
    *weakReference = weak_;
    return S_OK;
}

HRESULT UrlHandler::Refuse(HRESULT answer, const LossRecord& why) {
    // A request in progress keeps its record; this one is refused all the
    // same. Not under the handler lock, which an open holds throughout: a
    // refusal never waits for another request's open.
    if (!requestOpen_.load(std::memory_order_acquire)) PublishLossAttributes(store_, why);
    return answer;
}

HRESULT UrlHandler::BeginCreateObject(LPCWSTR url, DWORD, IPropertyStore*, IUnknown** cancelCookie,
                                      IMFAsyncCallback* callback, IUnknown* state) {
    if (!url || !callback) return E_INVALIDARG;
    if (cancelCookie) *cancelCookie = nullptr;
    if (!HasSchemePrefix(url)) return Refuse(E_INVALIDARG, RefusalRecord(E_INVALIDARG, kNotAPlaylistUrl));

    // Resolved into a local first: a refused second request must not touch
    // the path of the one in progress.
    ResolvedPlaylist resolved;
    HRESULT hr = ResolvePlaylistPath(url + kSchemeUnits, lookup_, &resolved);
    if (FAILED(hr)) return Refuse(hr, RefusalRecord(hr, resolved.refusal));
    // Opening for reading never waits: a FIFO or device is refused here, at
    // once, rather than blocking the caller.
    FileHandle probe = FileHandle::Open(std::u16string_view(resolved.path),
                                        FileHandle::Mode::ReadExisting);
    if (!probe.IsValid()) {
        const int error = probe.LastError();
        LossCause why = PlaylistCause(error == kNotARegularFile || error == EISDIR
                                          ? PlaylistError::NotAFile
                                          : PlaylistError::CannotOpen,
                                      0, error);
        // The path as resolved: a relative one is taken from the current folder.
        return Refuse(
            E_ACCESSDENIED,
            RefusalRecord(why.status, why.reason + ": " + PlaylistPathForMessage(resolved.path)));
    }
    probe.Close();

    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (pendingResult_) return E_FAIL;
    hr = MFCreateAsyncResult(nullptr, callback, state, pendingResult_.GetAddressOf());
    if (FAILED(hr)) return hr;
    PublishLossAttributes(store_, LossRecord{});
    requestOpen_.store(true, std::memory_order_release);
    playlistPath_ = std::move(resolved.path);
    openFinished_ = false;
    // The worker's reference is taken before its thread exists: a host that
    // releases the handler right after this call cannot make it go away
    // under the worker. OnThreadExit gives it back.
    AddRef();
    if (!ThreadStart(resolved.deletePlaylist ? 1 : 0)) {
        Release();  // never the last one: the caller holds the handler
        pendingResult_.Reset();
        requestOpen_.store(false, std::memory_order_release);
        return E_UNEXPECTED;
    }
    return S_OK;
}

void UrlHandler::Run(uintptr_t deletePlaylist) {
    // BeginCreateObject took the reference this worker holds.
    ComPtr<IMFAsyncResult> result;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        result = pendingResult_;
        result->SetStatus(S_OK);
        auto stream =
            ComPtr<MultipartStream>::Attach(MultipartStream::Create(playlistPath_.c_str()));
        if (!stream) {
            result->SetStatus(E_OUTOFMEMORY);
            PublishLossAttributes(store_, RefusalRecord(E_OUTOFMEMORY, OutOfMemoryCause().reason));
        } else if (stream->Open(static_cast<IMFAttributes*>(this), deletePlaylist != 0)) {
            stream_ = std::move(stream);
        } else {
            // The refusal's record goes where the host can read it: on this
            // handler, whose attributes it holds anyway.
            LossRecord why = stream->Refusal();
            if (!why.Lost()) why = RefusalRecord(E_FAIL, kOpenFailed);
            result->SetStatus(why.status);
            PublishLossAttributes(store_, why);
        }
        openFinished_ = true;
    }
    MFInvokeCallback(result.Get());
}

void UrlHandler::OnThreadExit() {
    Release();
}

HRESULT UrlHandler::EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* objectType,
                                    IUnknown** object) {
    if (!result || !objectType || !object) return E_INVALIDARG;
    HRESULT outcome = S_OK;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!pendingResult_ || !openFinished_) return E_FAIL;
        HRESULT status = pendingResult_->GetStatus();
        if (FAILED(status) || !stream_) {
            // The failed request is collected too, so the handler takes new ones.
            outcome = FAILED(status) ? status : E_FAIL;
        } else {
            *objectType = MF_OBJECT_BYTESTREAM;
            *object = static_cast<IMFByteStream*>(stream_.Detach());
        }
        pendingResult_.Reset();
        requestOpen_.store(false, std::memory_order_release);
    }
    // The open worker has nothing left to do but end; once it has, no thread
    // of this request holds the handler any more.
    ThreadWait();
    return outcome;
}

HRESULT UrlHandler::CancelObjectCreation(IUnknown*) {
    return E_NOTIMPL;
}

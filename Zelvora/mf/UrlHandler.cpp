#include "Zelvora/mf/UrlHandler.h"

#include <cerrno>
#include <new>

#include "Zelvora/Core/LossReasons.h"
#include "Zelvora/mf/FailureStatus.h"
#include "Zelvora/mf/LossAttributes.h"
#include "Zelvora/mf/ZelvoraModule.h"
#include "platform/file/File.h"
#include "platform/mf/AsyncResult.h"
#include "platform/winrt/FreeThreadedMarshaler.h"
#include "zelvora/Zelvora.h"

namespace {

constexpr char kOpenFailed[] = "the playlist could not be opened";

// A refusal the handler itself makes: its status and a record that
// concerns no part.
struct HandlerRefusal {
    HRESULT status;
    StreamFailure record;
};

HandlerRefusal RefusalRecord(HRESULT status, const std::string& reason) {
    HandlerRefusal refusal{status, {}};
    refusal.record.kind = FailureKind::Other;
    refusal.record.reason = reason;
    return refusal;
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

HRESULT UrlHandler::Refuse(HRESULT answer, HRESULT status, const StreamFailure& why) {
    // A request in progress keeps its record; this one is refused all the
    // same. Not under the handler lock, which an open holds throughout: a
    // refusal never waits for another request's open.
    if (!requestOpen_.load(std::memory_order_acquire)) PublishLossAttributes(store_, why, status);
    return answer;
}

HRESULT UrlHandler::BeginCreateObject(LPCWSTR url, DWORD, IPropertyStore*, IUnknown** cancelCookie,
                                      IMFAsyncCallback* callback, IUnknown* state) {
    if (!url || !callback) return E_INVALIDARG;
    if (cancelCookie) *cancelCookie = nullptr;
    if (!HasPlaylistScheme(url)) {
        HandlerRefusal why = RefusalRecord(E_INVALIDARG, kNotAPlaylistUrl);
        return Refuse(E_INVALIDARG, why.status, why.record);
    }

    // Resolved into a local first: a refused second request must not touch
    // the path of the one in progress.
    ResolvedPlaylist resolved;
    const PathRefusal refused = ResolvePlaylistPath(url + kSchemeUnits, lookup_, &resolved);
    HRESULT hr = refused == PathRefusal::None      ? S_OK
                 : refused == PathRefusal::TooLong ? E_INVALIDARG
                                                   : E_ACCESSDENIED;
    if (FAILED(hr)) {
        HandlerRefusal why = RefusalRecord(hr, resolved.refusal);
        return Refuse(hr, why.status, why.record);
    }
    // Opening for reading never waits: a FIFO or device is refused here, at
    // once, rather than blocking the caller.
    FileHandle probe = FileHandle::Open(std::u16string_view(resolved.path),
                                        FileHandle::Mode::ReadExisting);
    if (!probe.IsValid()) {
        const int error = probe.LastError();
        FailureCause cause =
            PlaylistCause(error == kNotARegularFile || error == EISDIR ? PlaylistError::NotAFile
                                                                       : PlaylistError::CannotOpen,
                          0, error);
        StreamFailure why;
        why.kind = cause.kind;
        why.source = cause.source;
        // The path as resolved: a relative one is taken from the current folder.
        why.reason = cause.reason + ": " + PlaylistPathForMessage(resolved.path);
        return Refuse(E_ACCESSDENIED, FailureStatus(why), why);
    }
    probe.Close();

    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (pendingResult_) return E_FAIL;
    hr = MFCreateAsyncResult(nullptr, callback, state, pendingResult_.GetAddressOf());
    if (FAILED(hr)) return hr;
    PublishLossAttributes(store_, StreamFailure{});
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
            HandlerRefusal why = RefusalRecord(E_OUTOFMEMORY, OutOfMemoryCause().reason);
            PublishLossAttributes(store_, why.record, why.status);
        } else if (stream->Open(static_cast<IMFAttributes*>(this), deletePlaylist != 0)) {
            stream_ = std::move(stream);
        } else {
            // The refusal's record goes where the host can read it: on this
            // handler, whose attributes it holds anyway.
            HandlerRefusal why{FailureStatus(stream->Refusal()), stream->Refusal()};
            if (!why.record.Failed()) why = RefusalRecord(E_FAIL, kOpenFailed);
            result->SetStatus(why.status);
            PublishLossAttributes(store_, why.record, why.status);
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

// The "plist://" scheme handler, activatable as "Zelvora.UrlHandler". It
// resolves and probes the playlist path on the caller's thread, then opens a
// MultipartStream on its open worker (its ThreadImpl thread) and completes
// the request through the caller's callback. It is also an attribute store,
// on which the host sets its part-location callbacks and reads why the last
// request was refused (the loss record of zelvora/PartLoss.h).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "Zelvora/Core/PlaylistUrl.h"
#include "Zelvora/base/ThreadImpl.h"
#include "Zelvora/mf/MultipartStream.h"
#include "platform/com/ComPtr.h"
#include "platform/mf/AttributeStore.h"
#include "platform/mf/MfAttributes.h"
#include "platform/mf/SchemeHandler.h"
#include "platform/winrt/RuntimeClass.h"
#include "platform/winrt/WeakReference.h"

class IPropertySet;

// The media extension interface the runtime class exposes by default.
class IMediaExtension : public IInspectable {
public:
    virtual HRESULT SetProperties(IPropertySet* configuration) = 0;

protected:
    ~IMediaExtension() = default;
};
inline constexpr IID IID_IMediaExtension = {
    0xABBAD15F, 0x6EC7, 0x42FB, {0x8D, 0x85, 0x15, 0x25, 0x8E, 0x21, 0x53, 0x82}};

class UrlHandler final : public IMediaExtension,
                         public IWeakReferenceSource,
                         public IMFSchemeHandler,
                         public AttributesImpl<IMFAttributes>,
                         public ThreadImpl {
public:
    // A new handler with one reference, or null when out of memory. lookup
    // finds the application data folders (LookUpAppDataFolder by default).
    static UrlHandler* Create(AppDataFolderLookup lookup = LookUpAppDataFolder);

    // IUnknown, IInspectable, IMediaExtension
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetIids(ULONG* count, IID** iids) override;
    HRESULT GetRuntimeClassName(HSTRING* className) override;
    HRESULT GetTrustLevel(TrustLevel* trustLevel) override;
    HRESULT SetProperties(IPropertySet* configuration) override;

    // IWeakReferenceSource
    HRESULT GetWeakReference(IWeakReference** weakReference) override;

    // IMFSchemeHandler
    HRESULT BeginCreateObject(LPCWSTR url, DWORD flags, IPropertyStore* properties,
                              IUnknown** cancelCookie, IMFAsyncCallback* callback,
                              IUnknown* state) override;
    HRESULT EndCreateObject(IMFAsyncResult* result, MF_OBJECT_TYPE* objectType,
                            IUnknown** object) override;
    HRESULT CancelObjectCreation(IUnknown* cancelCookie) override;

protected:
    // Open worker: argument is deletePlaylist (0 or 1).
    void Run(uintptr_t argument) override;
    void OnThreadExit() override;

private:
    explicit UrlHandler(AppDataFolderLookup lookup);
    ~UrlHandler() override;

    // Refuses a request with answer; why becomes the handler's loss
    // attributes unless a request is in progress.
    HRESULT Refuse(HRESULT answer, HRESULT status, const StreamFailure& why);

    WeakReferenceBlock* weak_ = nullptr;  ///< holds the strong count
    IUnknown* marshaler_ = nullptr;       ///< owned non-delegating free-threaded marshaler
    const AppDataFolderLookup lookup_;

    std::recursive_mutex lock_;  ///< guards the fields below
    std::u16string playlistPath_;
    ComPtr<MultipartStream> stream_;        ///< opened, waiting for EndCreateObject
    ComPtr<IMFAsyncResult> pendingResult_;  ///< request in progress or not collected
    bool openFinished_ = false;             ///< the open worker has set the outcome
    // A request was accepted and not yet collected: refusals of other
    // requests leave its record alone. Read without the lock.
    std::atomic<bool> requestOpen_{false};
};

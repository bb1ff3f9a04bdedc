// The byte stream a host reads: the joined Matroska stream of one playlist
// behind the byte-stream interfaces. The logic lives in MultipartStreamCore;
// this class adds the COM identity, the attribute store, asynchronous reads
// (served by the read worker, its ThreadImpl thread) and the statistics.
#pragma once

#include <memory>
#include <mutex>

#include "Zelvora/base/ThreadImpl.h"
#include "Zelvora/mf/MultipartStreamCore.h"
#include "Zelvora/mf/SeekWorker.h"
#include "platform/com/ComPtr.h"
#include "platform/com/PropertyStore.h"
#include "platform/mf/AttributeStore.h"
#include "platform/mf/ByteStream.h"
#include "platform/mf/MfAttributes.h"
#include "platform/sync/Event.h"

class MultipartStream final : public IMFByteStream,
                              public IMFByteStreamTimeSeek,
                              public IMFByteStreamBuffering,
                              public IMFByteStreamCacheControl,
                              public AttributesImpl<IMFAttributes>,
                              public IMFGetService,
                              public ThreadImpl,
                              public MultipartStreamCore {
public:
    // A new, unopened stream with one reference, or null when out of memory.
    static MultipartStream* Create(const char16_t* playlistPath);

    // Loads the host callbacks from the handler's attributes (may be null),
    // opens the playlist and publishes the stream attributes.
    bool Open(IMFAttributes* handlerAttributes, bool deletePlaylist);

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IMFByteStream
    HRESULT GetCapabilities(DWORD* capabilities) override;
    HRESULT GetLength(QWORD* length) override;
    HRESULT SetLength(QWORD length) override;
    HRESULT GetCurrentPosition(QWORD* position) override;
    HRESULT SetCurrentPosition(QWORD position) override;
    HRESULT IsEndOfStream(BOOL* endOfStream) override;
    HRESULT Read(BYTE* buffer, ULONG count, ULONG* bytesRead) override;
    HRESULT BeginRead(BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                      IUnknown* state) override;
    HRESULT EndRead(IMFAsyncResult* result, ULONG* bytesRead) override;
    HRESULT Write(const BYTE* buffer, ULONG count, ULONG* bytesWritten) override;
    HRESULT BeginWrite(const BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                       IUnknown* state) override;
    HRESULT EndWrite(IMFAsyncResult* result, ULONG* bytesWritten) override;
    HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                 QWORD* position) override;
    HRESULT Flush() override;
    HRESULT Close() override;

    // IMFByteStreamTimeSeek (MultipartStreamTimeSeek.cpp)
    HRESULT IsTimeSeekSupported(BOOL* supported) override;
    HRESULT TimeSeek(QWORD time) override;
    HRESULT GetTimeSeekResult(QWORD* startTime, QWORD* stopTime, QWORD* duration) override;

    // IMFByteStreamBuffering, IMFByteStreamCacheControl
    HRESULT SetBufferingParams(MFBYTESTREAM_BUFFERING_PARAMS* params) override;
    HRESULT EnableBuffering(BOOL enable) override;
    HRESULT StopBuffering() override;
    HRESULT StopBackgroundTransfer() override;

    // IMFGetService
    HRESULT GetService(REFGUID service, REFIID riid, void** object) override;

    // Marker value of MF_BYTESTREAM_TRANSCODED on network streams.
    static constexpr UINT32 kNetworkMarker = 1234;

protected:
    // Read worker (ThreadImpl).
    void Run(uintptr_t argument) override;
    void OnThreadExit() override;
    // Takes note of the seam report for the attribute; RefreshItems
    // writes it out when the attributes are next read.
    void OnSeamRecorded() override;
    void RefreshItems(const GUID* key) override;
    // Publishes the loss record as the stream's attributes.
    void OnLossChanged() override;
    // Publishes why the copy file is incomplete (CopyFailureKey).
    void OnCopyFailed() override;

private:
    explicit MultipartStream(const char16_t* playlistPath);
    ~MultipartStream() override;

    // Ends the read worker without the stream lock; keepStopped leaves the
    // stop signal set (after Close) so a later worker ends at once.
    void StopReadWorker(bool keepStopped);
    HRESULT PublishAttributes();
    // Waits for an outstanding seek worker and frees it; its result, or true
    // when there was none. Caller holds engineGate_ and not the stream lock
    // (the worker takes the stream lock for short moments).
    bool JoinSeekWorker();
    // For a call that must have the engine at once (a seek, stopping the
    // transfer): takes engineGate_, cancelling a read that holds it and a
    // time seek still on its worker (their outcomes no longer matter), and
    // joins the worker. The stream is then cancelled until a seek re-arms it.
    std::unique_lock<std::mutex> TakeEngine();
    // Cancels the stream when a call holds engineGate_ now.
    void CancelIfDriven();

    // The seam report as of the last OnSeamRecorded. Completed records are
    // appended as parts end, so that following a playlist of thousands of
    // parts costs each part its own record, not a copy of all before it;
    // the JSON is made only when a host reads the attributes.
    struct SeamReportCopy {
        std::mutex lock;  ///< taken after the attribute store's lock, never before
        std::vector<SeamRecord> records;
        SeamRecord open;
        bool hasOpen = false;
        uint32_t partCount = 0;
        bool stale = false;  ///< the attribute lags behind records
    };
    SeamReportCopy seamCopy_;

    // The one outstanding asynchronous read; all zero when none.
    struct PendingRead {
        BYTE* buffer = nullptr;
        ULONG count = 0;
        ComPtr<IMFAsyncCallback> callback;
        ComPtr<IUnknown> state;
        ULONG bytesRead = 0;
        HRESULT status = S_OK;  ///< the read's outcome, given back by EndRead
    };

    // The network statistics as a property store. A member rather than a base:
    // its GetCount would share one signature with the attribute store's. Its
    // identity and lifetime are the stream's.
    class Statistics final : public IPropertyStore {
    public:
        explicit Statistics(MultipartStream* stream) : stream_(stream) {}
        HRESULT QueryInterface(REFIID riid, void** object) override;
        ULONG AddRef() override;
        ULONG Release() override;
        HRESULT GetCount(DWORD* count) override;
        HRESULT GetAt(DWORD index, PROPERTYKEY* key) override;
        HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
        HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
        HRESULT Commit() override;

    private:
        MultipartStream* const stream_;
    };

    RefCount refs_;
    Statistics statistics_{this};
    PendingRead pendingRead_;
    // Under the stream lock: a read worker runs that will serve the next
    // stored request (false once it has decided to end).
    bool readWorkerServes_ = false;
    Event readEvent_{Event::Reset::Auto};
    Event stopEvent_{Event::Reset::Manual};
    std::mutex stopLock_;  ///< one StopReadWorker at a time; taken before the gate
    int32_t downloadPercent_ = 100;

    // Held by every operation that drives the engine, from joining the seek
    // worker to the end of the operation, and by TimeSeek while it starts a
    // worker: the engine is never driven by two threads. Taken before the
    // stream lock, never while holding it.
    std::mutex engineGate_;
    std::unique_ptr<SeekWorker> seekWorker_;  ///< null when none is outstanding
    Event seekStartedEvent_{Event::Reset::Auto};
};

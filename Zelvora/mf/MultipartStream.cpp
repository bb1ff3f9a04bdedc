#include "Zelvora/mf/MultipartStream.h"

#include <new>

#include "Zelvora/mf/LossAttributes.h"
#include "platform/mf/AsyncResult.h"
#include "platform/text/Utf.h"

namespace {

constexpr char16_t kContentTypeMatroska[] = u"video/x-matroska";
constexpr char16_t kContentTypeNetwork[] = u"video/force-network-stream";

// The host stores each callback as a UINT64 function address under a key
// kept as text; a missing or zero value leaves the callback as it was.
template <class Fn>
void LoadCallback(IMFAttributes* attributes, const char16_t* keyText, Fn* callback) {
    GUID key{};
    if (FAILED(CLSIDFromString(keyText, &key))) return;
    UINT64 address = 0;
    if (SUCCEEDED(attributes->GetUINT64(key, &address)) && address != 0) {
        *callback = reinterpret_cast<Fn>(static_cast<uintptr_t>(address));
    }
}

}  // namespace

MultipartStream* MultipartStream::Create(const char16_t* playlistPath) {
    return new (std::nothrow) MultipartStream(playlistPath);
}

MultipartStream::MultipartStream(const char16_t* playlistPath)
    : MultipartStreamCore(playlistPath) {}

MultipartStream::~MultipartStream() {
    Close();
}

bool MultipartStream::Open(IMFAttributes* handlerAttributes, bool deletePlaylist) {
    std::lock_guard<std::recursive_mutex> lock(StreamLock());
    PartUrlCallbacks callbacks;
    bool finishRoom = false;
    if (handlerAttributes) {
        LoadCallback(handlerAttributes, kPartUrlCallbackKeyText, &callbacks.plain);
        LoadCallback(handlerAttributes, kPartUrlCallbackExKeyText, &callbacks.ex);
        UINT32 room = 0;
        finishRoom = SUCCEEDED(handlerAttributes->GetUINT32(FinishRoomKey, &room)) && room != 0;
    }
    if (!MultipartStreamCore::Open(callbacks, deletePlaylist, finishRoom)) return false;
    return SUCCEEDED(PublishAttributes());
}

void MultipartStream::OnSeamRecorded() {
    std::lock_guard<std::mutex> lock(seamCopy_.lock);
    const std::vector<SeamRecord>& done = Engine().CompletedSeams();
    std::vector<SeamRecord>& copy = seamCopy_.records;
    // A new Init starts the records over; otherwise only new ones are added.
    if (copy.size() > done.size()) copy.clear();
    copy.insert(copy.end(), done.begin() + static_cast<std::ptrdiff_t>(copy.size()), done.end());
    seamCopy_.hasOpen = Engine().OpenSeamRecord(&seamCopy_.open);
    seamCopy_.partCount = Engine().PartCount();
    seamCopy_.stale = true;
}

void MultipartStream::RefreshItems(const GUID* key) {
    if (key && !(*key == SeamReportKey)) return;
    // The store's lock first, as every reader of the store takes it: a
    // host holding LockStore may read from another thread meanwhile.
    store_.LockStore();
    {
        std::lock_guard<std::mutex> lock(seamCopy_.lock);
        if (seamCopy_.stale) {
            std::vector<SeamRecord>& records = seamCopy_.records;
            if (seamCopy_.hasOpen) records.push_back(seamCopy_.open);
            // The variant choice is set once by the open, before any report.
            std::string json =
                SeamReportJson(seamCopy_.partCount, records, Engine().VariantChoice());
            if (seamCopy_.hasOpen) records.pop_back();
            // Best effort: a report that cannot be stored leaves the previous one.
            store_.SetString(SeamReportKey, ToUtf16(json).c_str());
            seamCopy_.stale = false;
        }
    }
    store_.UnlockStore();
}

HRESULT MultipartStream::PublishAttributes() {
    OnSeamRecorded();
    RefreshItems(nullptr);
    HRESULT hr = store_.SetUINT64(MF_BYTESTREAM_DURATION, Facts().duration);
    if (SUCCEEDED(hr)) hr = store_.SetString(MF_BYTESTREAM_ORIGIN_NAME, PlaylistPath());
    if (SUCCEEDED(hr)) hr = store_.SetString(MF_BYTESTREAM_CONTENT_TYPE, kContentTypeMatroska);
    if (SUCCEEDED(hr) && Facts().network) {
        hr = store_.SetString(MF_BYTESTREAM_CONTENT_TYPE, kContentTypeNetwork);
        if (SUCCEEDED(hr)) hr = store_.SetUINT32(MF_BYTESTREAM_TRANSCODED, kNetworkMarker);
    }
    return hr;
}

HRESULT MultipartStream::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IMFByteStream) {
        *object = static_cast<IMFByteStream*>(this);
    } else if (riid == IID_IMFByteStreamTimeSeek) {
        *object = static_cast<IMFByteStreamTimeSeek*>(this);
    } else if (riid == IID_IMFByteStreamBuffering) {
        *object = static_cast<IMFByteStreamBuffering*>(this);
    } else if (riid == IID_IMFByteStreamCacheControl) {
        *object = static_cast<IMFByteStreamCacheControl*>(this);
    } else if (riid == IID_IMFAttributes) {
        *object = static_cast<IMFAttributes*>(this);
    } else if (riid == IID_IMFGetService) {
        *object = static_cast<IMFGetService*>(this);
    } else if (riid == IID_IPropertyStore) {
        *object = static_cast<IPropertyStore*>(&statistics_);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG MultipartStream::AddRef() {
    return refs_.Add();
}

ULONG MultipartStream::Release() {
    ULONG left = refs_.Release();
    if (left == 0) delete this;
    return left;
}

HRESULT MultipartStream::GetCapabilities(DWORD* capabilities) {
    if (!capabilities) return E_POINTER;
    *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE | MFBYTESTREAM_IS_REMOTE;
    if (downloadPercent_ <= 99) *capabilities |= MFBYTESTREAM_IS_PARTIALLY_DOWNLOADED;
    return S_OK;
}

HRESULT MultipartStream::GetLength(QWORD* length) {
    if (!length) return E_POINTER;
    *length = Length();
    return *length == kUnknownLength ? E_FAIL : S_OK;
}

HRESULT MultipartStream::SetLength(QWORD) {
    return E_NOTIMPL;
}

HRESULT MultipartStream::GetCurrentPosition(QWORD* position) {
    if (!position) return E_POINTER;
    *position = Position();
    return S_OK;
}

HRESULT MultipartStream::SetCurrentPosition(QWORD position) {
    return Seek(msoBegin, static_cast<LONGLONG>(position), 0, nullptr);
}

HRESULT MultipartStream::IsEndOfStream(BOOL* endOfStream) {
    if (!endOfStream) return E_POINTER;
    *endOfStream = EndOfStream() ? 1 : 0;
    return S_OK;
}

HRESULT MultipartStream::Read(BYTE* buffer, ULONG count, ULONG* bytesRead) {
    if (!buffer || count == 0) return S_OK;
    if (bytesRead) *bytesRead = 0;
    std::lock_guard<std::mutex> gate(engineGate_);
    // A failed time seek shows as one read of 0 bytes; a cancelled one as E_ABORT.
    if (!JoinSeekWorker()) return Engine().Cancelled() ? E_ABORT : S_OK;
    HRESULT status = S_OK;
    ULONG n = ReadData(buffer, count, &status);
    if (bytesRead) *bytesRead = n;
    return status;
}

void MultipartStream::OnLossChanged() {
    PublishLossAttributes(store_, Engine().Loss());
}

void MultipartStream::OnCopyFailed() {
    // Best effort: an attribute that cannot be stored leaves the copy untold.
    store_.SetString(CopyFailureKey, ToUtf16(CopyFile::Line(Engine().CopyFailure())).c_str());
}

HRESULT MultipartStream::Write(const BYTE*, ULONG, ULONG*) {
    return E_NOTIMPL;
}
HRESULT MultipartStream::BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) {
    return E_NOTIMPL;
}
HRESULT MultipartStream::EndWrite(IMFAsyncResult*, ULONG*) {
    return E_NOTIMPL;
}

HRESULT MultipartStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                              QWORD* position) {
    if (origin == kSeekOriginLength) return SeekBytes(origin, offset, position);
    if ((flags & MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO) && HasThread()) {
        // The worker finishes the read it performs before it stops: that
        // read is cancelled first.
        CancelIfDriven();
        StopReadWorker(false);
    }
    std::unique_lock<std::mutex> gate = TakeEngine();
    return SeekBytes(origin, offset, position);
}

HRESULT MultipartStream::Flush() {
    return S_OK;
}

HRESULT MultipartStream::Close() {
    if (Closed()) return S_OK;
    // Whatever drives the engine gives up at once: a read in progress (the
    // worker's too) and a time seek still on its worker.
    Engine().Cancel();
    StopReadWorker(true);
    std::lock_guard<std::mutex> gate(engineGate_);
    JoinSeekWorker();
    ReleaseResources();
    return S_OK;
}

void MultipartStream::CancelIfDriven() {
    if (engineGate_.try_lock()) {
        engineGate_.unlock();
        return;
    }
    Engine().Cancel();
}

std::unique_lock<std::mutex> MultipartStream::TakeEngine() {
    std::unique_lock<std::mutex> gate(engineGate_, std::try_to_lock);
    if (!gate.owns_lock()) {
        Engine().Cancel();
        gate.lock();
    }
    // A time seek still under way is of no use any more either.
    if (seekWorker_ && !seekWorker_->Finished()) Engine().Cancel();
    JoinSeekWorker();
    return gate;
}

void MultipartStream::StopReadWorker(bool keepStopped) {
    // One stopper at a time: another's reset must not clear this stop while
    // it waits for a worker that a BeginRead started meanwhile (that worker
    // would then never end). After Close the stop stays set.
    std::lock_guard<std::mutex> stopping(stopLock_);
    stopEvent_.Set();
    ThreadWait();
    if (!keepStopped && !Closed()) stopEvent_.Reset();
}

HRESULT MultipartStream::SetBufferingParams(MFBYTESTREAM_BUFFERING_PARAMS*) {
    return S_OK;
}

HRESULT MultipartStream::EnableBuffering(BOOL enable) {
    return enable ? S_OK : StopBackgroundTransfer();
}

HRESULT MultipartStream::StopBuffering() {
    return StopBackgroundTransfer();
}

HRESULT MultipartStream::StopBackgroundTransfer() {
    std::unique_lock<std::mutex> gate = TakeEngine();
    MultipartStreamCore::StopBackgroundTransfer();
    return S_OK;
}

HRESULT MultipartStream::GetService(REFGUID service, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (service == MFNETSOURCE_STATISTICS_SERVICE) return QueryInterface(riid, object);
    *object = nullptr;
    return MF_E_UNSUPPORTED_SERVICE;
}

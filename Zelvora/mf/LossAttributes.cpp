/*
 * Rewrites a store's loss attributes from one failure record, leaving out the fields the record
 * does not fill in.
 */
#include "Zelvora/mf/LossAttributes.h"

#include "Zelvora/mf/FailureStatus.h"
#include "platform/text/Utf.h"
#include "zelvora/PartLoss.h"

HRESULT PublishLossAttributes(AttributeStore& store, const StreamFailure& record, HRESULT status) {
    store.LockStore();
    for (const GUID& key : {ZELVORA_LOSS_STATUS, ZELVORA_LOSS_REASON, ZELVORA_LOSS_PART_INDEX,
                            ZELVORA_LOSS_PART_COUNT, ZELVORA_LOSS_LOCATION,
                            ZELVORA_LOSS_BYTES_REACHED, ZELVORA_LOSS_PART_SIZE,
                            ZELVORA_LOSS_PLAYLIST_LINE}) {
        store.DeleteItem(key);
    }
    HRESULT hr = S_OK;
    if (FAILED(status)) {
        // The attribute is unsigned, so the HRESULT keeps its bits but not its sign: E_ABORT,
        // 0x80004004, is stored as 2147500036 and must be cast back.
        hr = store.SetUINT32(ZELVORA_LOSS_STATUS, static_cast<UINT32>(status));
        if (SUCCEEDED(hr)) hr = store.SetString(ZELVORA_LOSS_REASON, ToUtf16(record.reason).c_str());
        if (SUCCEEDED(hr) && record.partCount > 0)
            hr = store.SetUINT32(ZELVORA_LOSS_PART_COUNT, record.partCount);
        // Index 0 is published, so absence needs the marker kNoPart; for count, size and line,
        // zero means absent.
        if (SUCCEEDED(hr) && record.partIndex != StreamFailure::kNoPart) {
            hr = store.SetUINT32(ZELVORA_LOSS_PART_INDEX, static_cast<UINT32>(record.partIndex));
            if (SUCCEEDED(hr))
                hr = store.SetString(ZELVORA_LOSS_LOCATION, ToUtf16(record.location).c_str());
            if (SUCCEEDED(hr)) hr = store.SetUINT64(ZELVORA_LOSS_BYTES_REACHED, record.bytesReached);
            if (SUCCEEDED(hr) && record.partSize > 0)
                hr = store.SetUINT64(ZELVORA_LOSS_PART_SIZE, record.partSize);
        }
        if (SUCCEEDED(hr) && record.playlistLine > 0)
            hr = store.SetUINT32(ZELVORA_LOSS_PLAYLIST_LINE, record.playlistLine);
    }
    // A failed set skips the later ones but still arrives here, so the lock is released; keys
    // already set stay.
    store.UnlockStore();
    return hr;
}

// A record of kind None maps to S_OK, so this call just clears the keys.
HRESULT PublishLossAttributes(AttributeStore& store, const StreamFailure& record) {
    return PublishLossAttributes(store, record, FailureStatus(record));
}

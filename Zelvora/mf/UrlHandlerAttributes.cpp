// The handler's IMFAttributes members: each forwards unchanged to its own store.
#include "Zelvora/mf/UrlHandler.h"

// The PROPVARIANT filled here belongs to the caller, who must release it with PropVariantClear,
// because a string, blob or object item brings its own allocation or reference.
HRESULT UrlHandler::GetItem(REFGUID key, PROPVARIANT* value) {
    return attributes_->GetItem(key, value);
}
HRESULT UrlHandler::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
    return attributes_->GetItemType(key, type);
}
HRESULT UrlHandler::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
    return attributes_->CompareItem(key, value, result);
}
// The handler's store is the "ours" side of the comparison, so one-sided match types such as
// MF_ATTRIBUTES_MATCH_OUR_ITEMS can answer differently when the two stores are swapped.
HRESULT UrlHandler::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                            BOOL* result) {
    return attributes_->Compare(theirs, matchType, result);
}
HRESULT UrlHandler::GetUINT32(REFGUID key, UINT32* value) {
    return attributes_->GetUINT32(key, value);
}
HRESULT UrlHandler::GetUINT64(REFGUID key, UINT64* value) {
    return attributes_->GetUINT64(key, value);
}
HRESULT UrlHandler::GetDouble(REFGUID key, double* value) {
    return attributes_->GetDouble(key, value);
}
HRESULT UrlHandler::GetGUID(REFGUID key, GUID* value) {
    return attributes_->GetGUID(key, value);
}
HRESULT UrlHandler::GetStringLength(REFGUID key, UINT32* length) {
    return attributes_->GetStringLength(key, length);
}
// bufferChars counts the terminating null but length does not: a 5-character string needs a buffer
// of at least 6.
HRESULT UrlHandler::GetString(REFGUID key, LPWSTR buffer, UINT32 bufferChars, UINT32* length) {
    return attributes_->GetString(key, buffer, bufferChars, length);
}
// The string is allocated for the caller, who frees it with CoTaskMemFree.
HRESULT UrlHandler::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
    return attributes_->GetAllocatedString(key, value, length);
}
HRESULT UrlHandler::GetBlobSize(REFGUID key, UINT32* size) {
    return attributes_->GetBlobSize(key, size);
}
HRESULT UrlHandler::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) {
    return attributes_->GetBlob(key, buffer, bufferSize, size);
}
HRESULT UrlHandler::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
    return attributes_->GetAllocatedBlob(key, buffer, size);
}
// A successful call hands out a reference that the caller must release.
HRESULT UrlHandler::GetUnknown(REFGUID key, REFIID riid, void** object) {
    return attributes_->GetUnknown(key, riid, object);
}
HRESULT UrlHandler::SetItem(REFGUID key, REFPROPVARIANT value) {
    return attributes_->SetItem(key, value);
}
HRESULT UrlHandler::DeleteItem(REFGUID key) {
    return attributes_->DeleteItem(key);
}
// The host's part-location callbacks and the record of the last refusal live in this same store,
// so clearing it drops them too.
HRESULT UrlHandler::DeleteAllItems() {
    return attributes_->DeleteAllItems();
}
HRESULT UrlHandler::SetUINT32(REFGUID key, UINT32 value) {
    return attributes_->SetUINT32(key, value);
}
HRESULT UrlHandler::SetUINT64(REFGUID key, UINT64 value) {
    return attributes_->SetUINT64(key, value);
}
HRESULT UrlHandler::SetDouble(REFGUID key, double value) {
    return attributes_->SetDouble(key, value);
}
HRESULT UrlHandler::SetGUID(REFGUID key, REFGUID value) {
    return attributes_->SetGUID(key, value);
}
HRESULT UrlHandler::SetString(REFGUID key, LPCWSTR value) {
    return attributes_->SetString(key, value);
}
HRESULT UrlHandler::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
    return attributes_->SetBlob(key, buffer, size);
}
// The store holds a reference until the item is replaced or deleted, so an object that itself
// holds this handler strongly forms a cycle that keeps both alive.
HRESULT UrlHandler::SetUnknown(REFGUID key, IUnknown* unknown) {
    return attributes_->SetUnknown(key, unknown);
}
// This locks the attribute store and does not take lock_, so the request fields guarded by lock_
// can still change meanwhile. Pair it with UnlockStore.
HRESULT UrlHandler::LockStore() {
    return attributes_->LockStore();
}
HRESULT UrlHandler::UnlockStore() {
    return attributes_->UnlockStore();
}
HRESULT UrlHandler::GetCount(UINT32* items) {
    return attributes_->GetCount(items);
}
// Valid indices run from 0 to the count less one; hold LockStore across GetCount and the loop, or
// another thread's change can shift the items.
HRESULT UrlHandler::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
    return attributes_->GetItemByIndex(index, key, value);
}
HRESULT UrlHandler::CopyAllItems(IMFAttributes* dest) {
    return attributes_->CopyAllItems(dest);
}

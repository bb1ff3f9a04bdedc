// The stream's IMFAttributes members: each forwards unchanged to the inner store.
#include "Zelvora/mf/MultipartStream.h"

// The forwards here take neither the stream lock nor engineGate_, so they do not themselves wait
// for a read that is driving the engine.
HRESULT MultipartStream::GetItem(REFGUID key, PROPVARIANT* value) {
    return attributes_->GetItem(key, value);
}
HRESULT MultipartStream::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
    return attributes_->GetItemType(key, type);
}
HRESULT MultipartStream::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
    return attributes_->CompareItem(key, value, result);
}
// The inner store is our side of the comparison, so match types that name our items or theirs keep
// their meaning. A mismatch is told through result, not through the HRESULT.
HRESULT MultipartStream::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                                 BOOL* result) {
    return attributes_->Compare(theirs, matchType, result);
}
// Getters do not convert between types: a value set as UINT64, such as MF_BYTESTREAM_DURATION, has
// to be read with GetUINT64.
HRESULT MultipartStream::GetUINT32(REFGUID key, UINT32* value) {
    return attributes_->GetUINT32(key, value);
}
HRESULT MultipartStream::GetUINT64(REFGUID key, UINT64* value) {
    return attributes_->GetUINT64(key, value);
}
HRESULT MultipartStream::GetDouble(REFGUID key, double* value) {
    return attributes_->GetDouble(key, value);
}
HRESULT MultipartStream::GetGUID(REFGUID key, GUID* value) {
    return attributes_->GetGUID(key, value);
}
HRESULT MultipartStream::GetStringLength(REFGUID key, UINT32* length) {
    return attributes_->GetStringLength(key, length);
}
// bufferChars counts the terminator, while the length given back does not: video/x-matroska has 16
// characters and needs room for 17.
HRESULT MultipartStream::GetString(REFGUID key, LPWSTR buffer, UINT32 bufferChars, UINT32* length) {
    return attributes_->GetString(key, buffer, bufferChars, length);
}
// The caller owns the returned string and frees it with CoTaskMemFree; the same goes for
// GetAllocatedBlob.
HRESULT MultipartStream::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
    return attributes_->GetAllocatedString(key, value, length);
}
HRESULT MultipartStream::GetBlobSize(REFGUID key, UINT32* size) {
    return attributes_->GetBlobSize(key, size);
}
HRESULT MultipartStream::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) {
    return attributes_->GetBlob(key, buffer, bufferSize, size);
}
HRESULT MultipartStream::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
    return attributes_->GetAllocatedBlob(key, buffer, size);
}
// On success the caller holds a reference of its own and must release it.
HRESULT MultipartStream::GetUnknown(REFGUID key, REFIID riid, void** object) {
    return attributes_->GetUnknown(key, riid, object);
}
HRESULT MultipartStream::SetItem(REFGUID key, REFPROPVARIANT value) {
    return attributes_->SetItem(key, value);
}
HRESULT MultipartStream::DeleteItem(REFGUID key) {
    return attributes_->DeleteItem(key);
}
HRESULT MultipartStream::DeleteAllItems() {
    return attributes_->DeleteAllItems();
}
HRESULT MultipartStream::SetUINT32(REFGUID key, UINT32 value) {
    return attributes_->SetUINT32(key, value);
}
HRESULT MultipartStream::SetUINT64(REFGUID key, UINT64 value) {
    return attributes_->SetUINT64(key, value);
}
HRESULT MultipartStream::SetDouble(REFGUID key, double value) {
    return attributes_->SetDouble(key, value);
}
HRESULT MultipartStream::SetGUID(REFGUID key, REFGUID value) {
    return attributes_->SetGUID(key, value);
}
HRESULT MultipartStream::SetString(REFGUID key, LPCWSTR value) {
    return attributes_->SetString(key, value);
}
HRESULT MultipartStream::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
    return attributes_->SetBlob(key, buffer, size);
}
// The store keeps a reference to the object. One that itself holds a reference to this stream
// would form a cycle and keep both alive until the item is removed.
HRESULT MultipartStream::SetUnknown(REFGUID key, IUnknown* unknown) {
    return attributes_->SetUnknown(key, unknown);
}
// Hold this across several reads that must agree with each other, and pair each call with
// UnlockStore, or other threads stay blocked.
HRESULT MultipartStream::LockStore() {
    return attributes_->LockStore();
}
HRESULT MultipartStream::UnlockStore() {
    return attributes_->UnlockStore();
}
// Counts attributes; the count of network statistics comes from the Statistics member, whose
// GetCount would otherwise clash with this one.
HRESULT MultipartStream::GetCount(UINT32* items) {
    return attributes_->GetCount(items);
}
// An index is good only while the store is unchanged, so lock the store from GetCount to the end
// of a walk.
HRESULT MultipartStream::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
    return attributes_->GetItemByIndex(index, key, value);
}
HRESULT MultipartStream::CopyAllItems(IMFAttributes* dest) {
    return attributes_->CopyAllItems(dest);
}

/*
 * Keeps a list of GUID-keyed PROPVARIANT values and implements typed reads, writes, comparison and
 * copying on it. Setters for values with outside data go through SetItem, which makes a deep copy,
 * while plain numbers go directly to Put; either way Put stores the value and owns it from then
 * on. Readers look the key up with Find under the recursive mutex and hand out copies or new
 * references, never pointers into the list. Compare and CopyAllItems work on a Snapshot instead,
 * so this store is not locked by them while they call another one.
 */
#include "platform/mf/AttributeStore.h"

#include <algorithm>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Gatekeeper for SetItem: other variant types, VT_EMPTY included, are refused, so the typed
// getters need to know only these seven.
bool IsAttributeType(VARTYPE vt) {
    switch (vt) {
        case MF_ATTRIBUTE_UINT32:
        case MF_ATTRIBUTE_UINT64:
        case MF_ATTRIBUTE_DOUBLE:
        case MF_ATTRIBUTE_GUID:
        case MF_ATTRIBUTE_STRING:
        case MF_ATTRIBUTE_BLOB:
        case MF_ATTRIBUTE_IUNKNOWN:
            return true;
        default:
            return false;
    }
}

// Counts characters without the terminator. s must not be null, which holds for stored strings
// because SetItem refuses null ones.
UINT32 WideLength(LPCWSTR s) {
    UINT32 n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// Clears the values of a snapshot.
struct ItemsGuard {
    template <class V>
    static void Clear(V& items) {
        // Item does not free its value; dropping the elements without this would leak strings,
        // blobs and GUIDs and leave interfaces unreleased.
        for (auto& it : items) PropVariantClear(&it.value);
        items.clear();
    }
};

}  // namespace

AttributeStore::~AttributeStore() {
    ItemsGuard::Clear(items_);
}

// Linear search, null when the key is absent. The pointer goes into the vector, so it is good only
// until the next insertion or removal and only while the mutex is held.
AttributeStore::Item* AttributeStore::Find(REFGUID key) {
    auto it =
        std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.key == key; });
    return it == items_.end() ? nullptr : &*it;
}

// Appends only when Find fails, which keeps keys unique. The caller must not clear value
// afterwards: it is either stored or, when the vector cannot grow, freed here.
HRESULT AttributeStore::Put(REFGUID key, PROPVARIANT& value) {
    if (Item* item = Find(key)) {
        PropVariantClear(&item->value);
        // A plain struct copy hands over the pointers inside the variant; nothing is duplicated.
        item->value = value;
        return S_OK;
    }
    try {
        items_.push_back(Item{key, value});
    } catch (const std::bad_alloc&) {
        PropVariantClear(&value);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT AttributeStore::Snapshot(std::vector<Item>* out) {
    Lock lock(mutex_);
    try {
        // Reserving up front means push_back below cannot throw, which would leak the copy just
        // made.
        out->reserve(items_.size());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (const Item& item : items_) {
        Item copy{item.key, {}};
        HRESULT hr = PropVariantCopy(&copy.value, &item.value);
        if (FAILED(hr)) {
            // A failed copy undoes the earlier ones, so the caller gets an empty vector and has
            // nothing to free.
            ItemsGuard::Clear(*out);
            return hr;
        }
        out->push_back(copy);
    }
    return S_OK;
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) {
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    // A null value turns the call into a test for whether the key exists.
    return value ? PropVariantCopy(value, &item->value) : S_OK;
}

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
    if (!type) return E_POINTER;
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    *type = static_cast<MF_ATTRIBUTE_TYPE>(item->value.vt);
    return S_OK;
}

// A missing key is not an error: the call succeeds with FALSE.
HRESULT AttributeStore::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) {
    if (!result) return E_POINTER;
    Lock lock(mutex_);
    Item* item = Find(key);
    *result = item && PropVariantEqual(item->value, value);
    return S_OK;
}

HRESULT AttributeStore::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType,
                                BOOL* result) {
    if (!theirs || !result) return E_POINTER;
    // MF_ATTRIBUTES_MATCH_SMALLER is the last value of the enumeration.
    if (matchType > MF_ATTRIBUTES_MATCH_SMALLER) return E_INVALIDARG;
    std::vector<Item> ours;
    // From here on every return must clear ours first.
    HRESULT hr = Snapshot(&ours);
    if (FAILED(hr)) return hr;
    UINT32 theirCount = 0;
    hr = theirs->GetCount(&theirCount);
    if (FAILED(hr)) {
        ItemsGuard::Clear(ours);
        return hr;
    }
    // Our items checked against theirs (all must be present, or only shared keys must agree).
    auto oursIn = [&](bool sharedOnly) {
        for (const Item& item : ours) {
            PROPVARIANT v;
            PropVariantInit(&v);
            if (FAILED(theirs->GetItem(item.key, &v))) {
                // For an intersection a key they lack is no mismatch; only a shared key with a
                // different value is.
                if (sharedOnly) continue;
                return false;
            }
            bool same = PropVariantEqual(item.value, v);
            PropVariantClear(&v);
            if (!same) return false;
        }
        return true;
    };
    // Their items checked against ours.
    auto theirsIn = [&]() {
        for (UINT32 i = 0; i < theirCount; ++i) {
            GUID key;
            PROPVARIANT v;
            PropVariantInit(&v);
            if (FAILED(theirs->GetItemByIndex(i, &key, &v))) return false;
            // Items are paired by key, not by index, since the two stores may have been filled in
            // a different order.
            auto it =
                std::find_if(ours.begin(), ours.end(), [&](const Item& o) { return o.key == key; });
            bool same = it != ours.end() && PropVariantEqual(it->value, v);
            PropVariantClear(&v);
            if (!same) return false;
        }
        return true;
    };
    bool match = false;
    switch (matchType) {
        case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
            match = oursIn(false);
            break;
        case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
            match = theirsIn();
            break;
        case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
            // Keys are unique, so equal counts plus all of ours found in theirs means the sets are
            // the same; no second pass is needed.
            match = ours.size() == theirCount && oursIn(false);
            break;
        case MF_ATTRIBUTES_MATCH_INTERSECTION:
            match = oursIn(true);
            break;
        case MF_ATTRIBUTES_MATCH_SMALLER:
            // The store with fewer items decides: with 2 of ours and 5 of theirs, our 2 must be
            // found in theirs. On a tie ours are checked.
            match = ours.size() <= theirCount ? oursIn(false) : theirsIn();
            break;
    }
    ItemsGuard::Clear(ours);
    *result = match;
    return S_OK;
}

// Shared body of the fixed-size getters. The type must match exactly, with no conversion: a UINT32
// item read through GetUINT64 gives MF_E_INVALIDTYPE. read runs only after that check, so it may
// use the union member of vt, and runs under the lock.
template <class T, class Read>
HRESULT AttributeStore::GetTyped(REFGUID key, VARTYPE vt, T* value, Read read) {
    if (!value) return E_POINTER;
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != vt) return MF_E_INVALIDTYPE;
    *value = read(item->value);
    return S_OK;
}

HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) {
    return GetTyped(key, VT_UI4, value, [](const PROPVARIANT& v) { return v.ulVal; });
}
HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) {
    return GetTyped(key, VT_UI8, value, [](const PROPVARIANT& v) { return v.uhVal.QuadPart; });
}
HRESULT AttributeStore::GetDouble(REFGUID key, double* value) {
    return GetTyped(key, VT_R8, value, [](const PROPVARIANT& v) { return v.dblVal; });
}
HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) {
    // Copies the GUID itself while the lock is held. puuid cannot be null here because SetItem
    // refuses such items.
    return GetTyped(key, VT_CLSID, value, [](const PROPVARIANT& v) { return *v.puuid; });
}

// The terminator is not counted: "abc" gives 3, so GetString then needs a buffer of 4 characters.
HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length) {
    if (!length) return E_POINTER;
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != VT_LPWSTR) return MF_E_INVALIDTYPE;
    *length = WideLength(item->value.pwszVal);
    return S_OK;
}

HRESULT AttributeStore::GetString(REFGUID key, LPWSTR buffer, UINT32 bufferChars, UINT32* length) {
    if (!buffer) return E_POINTER;
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != VT_LPWSTR) return MF_E_INVALIDTYPE;
    UINT32 n = WideLength(item->value.pwszVal);
    // Written before the size check, so a caller whose buffer is too small still learns the
    // length.
    if (length) *length = n;
    if (bufferChars < n + 1) return E_NOT_SUFFICIENT_BUFFER;
    std::memcpy(buffer, item->value.pwszVal, (n + 1) * sizeof(WCHAR));
    return S_OK;
}

// On success the caller owns the string and frees it with CoTaskMemFree; on failure *value is
// null.
HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
    if (!value) return E_POINTER;
    *value = nullptr;
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != VT_LPWSTR) return MF_E_INVALIDTYPE;
    UINT32 n = WideLength(item->value.pwszVal);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((static_cast<size_t>(n) + 1) * sizeof(WCHAR)));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, item->value.pwszVal, (n + 1) * sizeof(WCHAR));
    *value = copy;
    if (length) *length = n;
    return S_OK;
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size) {
    if (!size) return E_POINTER;
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != (VT_VECTOR | VT_UI1)) return MF_E_INVALIDTYPE;
    *size = item->value.caub.cElems;
    return S_OK;
}

HRESULT AttributeStore::GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size) {
    if (!buffer) return E_POINTER;
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != (VT_VECTOR | VT_UI1)) return MF_E_INVALIDTYPE;
    UINT32 n = item->value.caub.cElems;
    if (size) *size = n;
    if (bufferSize < n) return E_NOT_SUFFICIENT_BUFFER;
    // An empty blob may have a null data pointer, which must not reach memcpy.
    if (n) std::memcpy(buffer, item->value.caub.pElems, n);
    return S_OK;
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
    // Unlike the string version, the size is required, because a blob has no terminator to show
    // its end.
    if (!buffer || !size) return E_POINTER;
    *buffer = nullptr;
    *size = 0;
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != (VT_VECTOR | VT_UI1)) return MF_E_INVALIDTYPE;
    UINT32 n = item->value.caub.cElems;
    auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(n));
    if (!copy) return E_OUTOFMEMORY;
    if (n) std::memcpy(copy, item->value.caub.pElems, n);
    *buffer = copy;
    *size = n;
    return S_OK;
}

HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    Lock lock(mutex_);
    Item* item = Find(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != VT_UNKNOWN) return MF_E_INVALIDTYPE;
    // SetItem accepts a null interface pointer, so an item of the right type can still have
    // nothing to query.
    if (!item->value.punkVal) return E_NOINTERFACE;
    return item->value.punkVal->QueryInterface(riid, object);
}

// Validates, deep-copies, then stores. The copy is made before the lock is taken, so a failed copy
// leaves the old item in place and other threads do not wait for the allocation.
HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value) {
    if (!IsAttributeType(value.vt)) return MF_E_INVALIDTYPE;
    // A GUID or string item must carry its data.
    if ((value.vt == VT_CLSID && !value.puuid) || (value.vt == VT_LPWSTR && !value.pwszVal) ||
        (value.vt == (VT_VECTOR | VT_UI1) && value.caub.cElems && !value.caub.pElems)) {
        return E_INVALIDARG;
    }
    PROPVARIANT copy;
    HRESULT hr = PropVariantCopy(&copy, &value);
    if (FAILED(hr)) return hr;
    Lock lock(mutex_);
    return Put(key, copy);
}

// Deleting an absent key also succeeds. Later items move down one index.
HRESULT AttributeStore::DeleteItem(REFGUID key) {
    Lock lock(mutex_);
    auto it =
        std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.key == key; });
    if (it != items_.end()) {
        // Must come before erase, which would drop the pointers without freeing what they refer
        // to.
        PropVariantClear(&it->value);
        items_.erase(it);
    }
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
    Lock lock(mutex_);
    ItemsGuard::Clear(items_);
    return S_OK;
}

// A number owns no outside memory, so there is nothing to copy and SetItem can be bypassed. The
// same holds for the UINT64 and double setters.
HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    Lock lock(mutex_);
    return Put(key, v);
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UI8;
    v.uhVal.QuadPart = value;
    Lock lock(mutex_);
    return Put(key, v);
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = value;
    Lock lock(mutex_);
    return Put(key, v);
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_CLSID;
    // The variant only borrows the caller's GUID; SetItem copies it and never writes through the
    // pointer, which makes the const_cast harmless. v must not be cleared here, as that would free
    // the caller's memory. SetString and SetBlob rely on the same arrangement.
    v.puuid = const_cast<GUID*>(&value);
    return SetItem(key, v);
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value) {
    if (!value) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_LPWSTR;
    v.pwszVal = const_cast<LPWSTR>(value);
    return SetItem(key, v);
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
    // A null buffer is fine for an empty blob.
    if (!buffer && size) return E_POINTER;
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = size;
    v.caub.pElems = const_cast<UINT8*>(buffer);
    return SetItem(key, v);
}

HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* unknown) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = VT_UNKNOWN;
    // No AddRef here: the PropVariantCopy inside SetItem takes the store's own reference.
    v.punkVal = unknown;
    return SetItem(key, v);
}

// Leaves the mutex held on return. The same thread can go on calling methods because the mutex is
// recursive, while other threads block; each call needs one UnlockStore from that same thread.
HRESULT AttributeStore::LockStore() {
    mutex_.lock();
    return S_OK;
}

HRESULT AttributeStore::UnlockStore() {
    mutex_.unlock();
    return S_OK;
}

HRESULT AttributeStore::GetCount(UINT32* items) {
    if (!items) return E_POINTER;
    Lock lock(mutex_);
    *items = static_cast<UINT32>(items_.size());
    return S_OK;
}

// Indexes follow insertion order and shift on deletion, so a loop over them should hold LockStore
// if other threads may change the store.
HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
    if (!key) return E_POINTER;
    Lock lock(mutex_);
    if (index >= items_.size()) return E_INVALIDARG;
    *key = items_[index].key;
    return value ? PropVariantCopy(value, &items_[index].value) : S_OK;
}

HRESULT AttributeStore::CopyAllItems(IMFAttributes* dest) {
    if (!dest) return E_POINTER;
    // Copy out first: the destination is written without holding this store,
    // so two stores copied into each other from two threads cannot deadlock.
    std::vector<Item> items;
    HRESULT hr = Snapshot(&items);
    if (FAILED(hr)) return hr;
    // Keeps the destination locked across the delete and the inserts, so other threads do not see
    // it half filled. Copying a store onto itself also works, since the snapshot was taken before
    // the delete.
    dest->LockStore();
    hr = dest->DeleteAllItems();
    for (const Item& item : items) {
        // Stops at the first failure but still unlocks and clears below. The destination's old
        // items are gone by then and it may hold only some of the new ones.
        if (FAILED(hr)) break;
        hr = dest->SetItem(item.key, item.value);
    }
    dest->UnlockStore();
    ItemsGuard::Clear(items);
    return hr;
}

// The storage behind every IMFAttributes of the platform layer, and a mix-in
// that implements the IMFAttributes methods of any interface derived from it
// (media type, sample, or a system object that also answers IMFAttributes).
#pragma once

#include <mutex>
#include <vector>

#include "platform/mf/MfAttributes.h"

// Thread-safe: every method takes the store's recursive mutex, which
// LockStore/UnlockStore hold across calls. Items keep insertion order;
// overwriting a key keeps its position and may change its type.
class AttributeStore {
public:
    AttributeStore() = default;
    ~AttributeStore();
    AttributeStore(const AttributeStore&) = delete;
    AttributeStore& operator=(const AttributeStore&) = delete;

    HRESULT GetItem(REFGUID key, PROPVARIANT* value);
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type);
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result);
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE matchType, BOOL* result);
    HRESULT GetUINT32(REFGUID key, UINT32* value);
    HRESULT GetUINT64(REFGUID key, UINT64* value);
    HRESULT GetDouble(REFGUID key, double* value);
    HRESULT GetGUID(REFGUID key, GUID* value);
    HRESULT GetStringLength(REFGUID key, UINT32* length);
    HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 bufferChars, UINT32* length);
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length);
    HRESULT GetBlobSize(REFGUID key, UINT32* size);
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* size);
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size);
    HRESULT GetUnknown(REFGUID key, REFIID riid, void** object);
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID key);
    HRESULT DeleteAllItems();
    HRESULT SetUINT32(REFGUID key, UINT32 value);
    HRESULT SetUINT64(REFGUID key, UINT64 value);
    HRESULT SetDouble(REFGUID key, double value);
    HRESULT SetGUID(REFGUID key, REFGUID value);
    HRESULT SetString(REFGUID key, LPCWSTR value);
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size);
    HRESULT SetUnknown(REFGUID key, IUnknown* unknown);
    HRESULT LockStore();
    HRESULT UnlockStore();
    HRESULT GetCount(UINT32* items);
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value);
    HRESULT CopyAllItems(IMFAttributes* dest);

private:
    struct Item {
        GUID key;
        PROPVARIANT value;  ///< owned; cleared on removal
    };
    // Caller holds mutex_.
    Item* Find(REFGUID key);
    // Caller holds mutex_. Takes ownership of value (already a private copy).
    HRESULT Put(REFGUID key, PROPVARIANT& value);
    // Copies every item (deep) under the lock, so that a caller can read them
    // without holding this store while touching another one.
    HRESULT Snapshot(std::vector<Item>* items);
    template <class T, class Read>
    HRESULT GetTyped(REFGUID key, VARTYPE vt, T* value, Read read);

    std::recursive_mutex mutex_;
    std::vector<Item> items_;
};

template <class Base>
class AttributesImpl : public Base {
public:
    HRESULT GetItem(REFGUID k, PROPVARIANT* v) override {
        RefreshItems(&k);
        return store_.GetItem(k, v);
    }
    HRESULT GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override {
        RefreshItems(&k);
        return store_.GetItemType(k, t);
    }
    HRESULT CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override {
        RefreshItems(&k);
        return store_.CompareItem(k, v, r);
    }
    HRESULT Compare(IMFAttributes* a, MF_ATTRIBUTES_MATCH_TYPE m, BOOL* r) override {
        RefreshItems(nullptr);
        return store_.Compare(a, m, r);
    }
    HRESULT GetUINT32(REFGUID k, UINT32* v) override {
        RefreshItems(&k);
        return store_.GetUINT32(k, v);
    }
    HRESULT GetUINT64(REFGUID k, UINT64* v) override {
        RefreshItems(&k);
        return store_.GetUINT64(k, v);
    }
    HRESULT GetDouble(REFGUID k, double* v) override {
        RefreshItems(&k);
        return store_.GetDouble(k, v);
    }
    HRESULT GetGUID(REFGUID k, GUID* v) override {
        RefreshItems(&k);
        return store_.GetGUID(k, v);
    }
    HRESULT GetStringLength(REFGUID k, UINT32* n) override {
        RefreshItems(&k);
        return store_.GetStringLength(k, n);
    }
    HRESULT GetString(REFGUID k, LPWSTR b, UINT32 c, UINT32* n) override {
        RefreshItems(&k);
        return store_.GetString(k, b, c, n);
    }
    HRESULT GetAllocatedString(REFGUID k, LPWSTR* v, UINT32* n) override {
        RefreshItems(&k);
        return store_.GetAllocatedString(k, v, n);
    }
    HRESULT GetBlobSize(REFGUID k, UINT32* n) override {
        RefreshItems(&k);
        return store_.GetBlobSize(k, n);
    }
    HRESULT GetBlob(REFGUID k, UINT8* b, UINT32 c, UINT32* n) override {
        RefreshItems(&k);
        return store_.GetBlob(k, b, c, n);
    }
    HRESULT GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* n) override {
        RefreshItems(&k);
        return store_.GetAllocatedBlob(k, b, n);
    }
    HRESULT GetUnknown(REFGUID k, REFIID riid, void** o) override {
        RefreshItems(&k);
        return store_.GetUnknown(k, riid, o);
    }
    HRESULT SetItem(REFGUID k, REFPROPVARIANT v) override { return store_.SetItem(k, v); }
    HRESULT DeleteItem(REFGUID k) override { return store_.DeleteItem(k); }
    HRESULT DeleteAllItems() override { return store_.DeleteAllItems(); }
    HRESULT SetUINT32(REFGUID k, UINT32 v) override { return store_.SetUINT32(k, v); }
    HRESULT SetUINT64(REFGUID k, UINT64 v) override { return store_.SetUINT64(k, v); }
    HRESULT SetDouble(REFGUID k, double v) override { return store_.SetDouble(k, v); }
    HRESULT SetGUID(REFGUID k, REFGUID v) override { return store_.SetGUID(k, v); }
    HRESULT SetString(REFGUID k, LPCWSTR v) override { return store_.SetString(k, v); }
    HRESULT SetBlob(REFGUID k, const UINT8* b, UINT32 n) override {
        return store_.SetBlob(k, b, n);
    }
    HRESULT SetUnknown(REFGUID k, IUnknown* u) override { return store_.SetUnknown(k, u); }
    HRESULT LockStore() override { return store_.LockStore(); }
    HRESULT UnlockStore() override { return store_.UnlockStore(); }
    HRESULT GetCount(UINT32* n) override {
        RefreshItems(nullptr);
        return store_.GetCount(n);
    }
    HRESULT GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override {
        RefreshItems(nullptr);
        return store_.GetItemByIndex(i, k, v);
    }
    HRESULT CopyAllItems(IMFAttributes* dest) override {
        RefreshItems(nullptr);
        return store_.CopyAllItems(dest);
    }

protected:
    // Runs before every read of the items (of key, or of all when null): a
    // derived class whose items are costly to keep current brings them up
    // to date here when they are read rather than on every change.
    virtual void RefreshItems(const GUID* /*key*/) {}

    AttributeStore store_;
};

// Reference counting and QueryInterface for a COM-style object that hands out
// one interface: Base is what the object derives from (the interface, or a
// mix-in over it). The object starts with one reference, the creator's, and
// deletes itself when the last one is released.
#pragma once

#include <initializer_list>

#include "platform/com/ComBase.h"

template <class Derived, class Base>
class ComObject : public Base {
public:
    ULONG AddRef() override { return ref_.Add(); }
    ULONG Release() override {
        ULONG left = ref_.Release();
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    // Answers QueryInterface: `exposed`, with a new reference, when riid is
    // one of iids; E_NOINTERFACE (and null) otherwise.
    template <class Interface>
    HRESULT QueryFor(REFIID riid, void** object, Interface* exposed,
                     std::initializer_list<const IID*> iids) {
        if (!object) return E_POINTER;
        for (const IID* iid : iids) {
            if (riid == *iid) {
                *object = exposed;
                AddRef();
                return S_OK;
            }
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    RefCount ref_;
};

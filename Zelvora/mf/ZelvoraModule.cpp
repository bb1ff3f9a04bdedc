// The two exports of the library and the activation factory of its one
// class. Factories are made per request and not cached, so "no live objects"
// (count 0) is all DllCanUnloadNow has to see.
#include "Zelvora/mf/ZelvoraModule.h"

#include <new>

#include "Zelvora/mf/UrlHandler.h"
#include "zelvora/Zelvora.h"

#define ZELVORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class UrlHandlerFactory final : public IActivationFactory {
public:
    explicit UrlHandlerFactory(const ActivatableClassEntry& entry) : entry_(entry) {
        ZelvoraModule().Increment();
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IInspectable || riid == IID_IActivationFactory) {
            *object = static_cast<IActivationFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override {
        ULONG left = refs_.Release();
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetIids(ULONG* count, IID** iids) override {
        const IID ids[] = {IID_IActivationFactory};
        return CopyIids(ids, 1, count, iids);
    }
    HRESULT GetRuntimeClassName(HSTRING*) override {
        RoOriginateError(E_ILLEGAL_METHOD_CALL, nullptr);
        return E_ILLEGAL_METHOD_CALL;
    }
    HRESULT GetTrustLevel(TrustLevel* trustLevel) override {
        if (!trustLevel) return E_POINTER;
        *trustLevel = entry_.trustLevel;
        return S_OK;
    }
    HRESULT ActivateInstance(IInspectable** instance) override {
        if (!instance) return E_POINTER;
        UrlHandler* handler = UrlHandler::Create();
        *instance = handler ? static_cast<IMediaExtension*>(handler) : nullptr;
        return handler ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~UrlHandlerFactory() { ZelvoraModule().Decrement(); }

    RefCount refs_;
    const ActivatableClassEntry& entry_;
};

HRESULT CreateUrlHandlerFactory(const ActivatableClassEntry& entry, IActivationFactory** factory) {
    *factory = new (std::nothrow) UrlHandlerFactory(entry);
    return *factory ? S_OK : E_OUTOFMEMORY;
}

constexpr ActivatableClassEntry kClasses[] = {
    {kZelvoraUrlHandlerClass, BaseTrust, CreateUrlHandlerFactory},
};

}  // namespace

ModuleObjectCount& ZelvoraModule() {
    static ModuleObjectCount count;
    return count;
}

ZELVORA_EXPORT HRESULT DllGetActivationFactory(HSTRING className, IActivationFactory** factory) {
    return GetActivationFactoryFromTable(kClasses, className, factory);
}

ZELVORA_EXPORT HRESULT DllCanUnloadNow() {
    return ZelvoraModule().Value() == 0 ? S_OK : S_FALSE;
}

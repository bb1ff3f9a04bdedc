// The two exports of the library and the activation factory of its one
// class. Factories are made per request and not cached, so "no live objects"
// (count 0) is all DllCanUnloadNow has to see.
#include "Zelvora/mf/ZelvoraModule.h"

#include <new>

#include "Zelvora/mf/UrlHandler.h"
#include "platform/com/ComObject.h"
#include "zelvora/Zelvora.h"

#define ZELVORA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A live factory counts as a module object from constructor to destructor, so the library stays
// loaded while a caller can still reach the factory's code.
class UrlHandlerFactory final : public ComObject<UrlHandlerFactory, IActivationFactory> {
public:
    explicit UrlHandlerFactory(const ActivatableClassEntry& entry) : entry_(entry) {
        ZelvoraModule().Increment();
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        return QueryFor(riid, object, static_cast<IActivationFactory*>(this),
                        {&IID_IUnknown, &IID_IInspectable, &IID_IActivationFactory});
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
    // The single reference that Create returns passes to the caller. The cast goes through
    // IMediaExtension, the base that supplies IInspectable; on failure the output is null.
    HRESULT ActivateInstance(IInspectable** instance) override {
        if (!instance) return E_POINTER;
        UrlHandler* handler = UrlHandler::Create();
        *instance = handler ? static_cast<IMediaExtension*>(handler) : nullptr;
        return handler ? S_OK : E_OUTOFMEMORY;
    }

private:
    // The destructor is private so that outside code cannot delete a factory directly; the base
    // needs this access to destroy it.
    friend class ComObject<UrlHandlerFactory, IActivationFactory>;
    ~UrlHandlerFactory() { ZelvoraModule().Decrement(); }

    // Held by reference, so the entry must outlive the factory; those in kClasses have static
    // storage.
    const ActivatableClassEntry& entry_;
};

// If the allocation fails, the constructor does not run and the module count is unchanged.
HRESULT CreateUrlHandlerFactory(const ActivatableClassEntry& entry, IActivationFactory** factory) {
    *factory = new (std::nothrow) UrlHandlerFactory(entry);
    return *factory ? S_OK : E_OUTOFMEMORY;
}

constexpr ActivatableClassEntry kClasses[] = {
    {kZelvoraUrlHandlerClass, BaseTrust, CreateUrlHandlerFactory},
};

}  // namespace

ModuleObjectCount& ZelvoraModule() {
    // A function-local static is built on first use, so the count is ready whenever the first
    // object asks for it, and concurrent first calls are synchronized.
    static ModuleObjectCount count;
    return count;
}

ZELVORA_EXPORT HRESULT DllGetActivationFactory(HSTRING className, IActivationFactory** factory) {
    return GetActivationFactoryFromTable(kClasses, className, factory);
}

ZELVORA_EXPORT HRESULT DllCanUnloadNow() {
    return ZelvoraModule().Value() == 0 ? S_OK : S_FALSE;
}

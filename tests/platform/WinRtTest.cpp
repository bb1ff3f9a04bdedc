/*
 * Exercises the platform layer's string handles, weak references, free-threaded marshaler,
 * activation table lookup and error reporting. Widget is the shared test object: its strong count
 * lives in a WeakReferenceBlock, and its marshaling queries go to a marshaler made for it. The
 * lifetime tests release their references in a chosen order and read Widget::alive to see which
 * one was still holding the object.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/ComPtr.h"
#include "platform/debug/DebugOutput.h"
#include "platform/text/Utf.h"
#include "platform/winrt/FreeThreadedMarshaler.h"
#include "platform/winrt/HString.h"
#include "platform/winrt/ModuleObjectCount.h"
#include "platform/winrt/WeakReference.h"

namespace {

TEST(HString, CopiesTextAndTreatsNullAsEmpty) {
    HSTRING s = nullptr;
    ASSERT_EQ(WindowsCreateString(u"Zelvora", &s), S_OK);
    UINT32 length = 0;
    EXPECT_EQ(std::u16string(WindowsGetStringRawBuffer(s, &length)), u"Zelvora");
    EXPECT_EQ(length, 7u);
    WindowsDeleteString(s);

    // An empty string has no handle of its own. The result is null, so nothing needs deleting
    // here, and reading the null handle still gives a usable empty buffer with length 0.
    ASSERT_EQ(WindowsCreateString(u"", &s), S_OK);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(std::u16string(WindowsGetStringRawBuffer(nullptr, &length)), u"");
    EXPECT_EQ(length, 0u);
    // A null source is an error once a length is claimed for it.
    EXPECT_EQ(WindowsCreateString(nullptr, 3, &s), E_POINTER);

    // Embedded units are kept exactly, up to the given length.
    ASSERT_EQ(WindowsCreateString(u"ab\0cd", 5, &s), S_OK);
    // The length is passed because a string built from the pointer alone would stop at the
    // embedded zero, after "ab".
    EXPECT_EQ(std::u16string(WindowsGetStringRawBuffer(s, nullptr), WindowsGetStringLen(s)),
              std::u16string(u"ab\0cd", 5));
    WindowsDeleteString(s);
}

// A runtime object with weak-reference support and the free-threaded marshaler.
class Widget final : public IInspectable, public IWeakReferenceSource {
public:
    // The result carries one strong reference, which the tests hand to ComPtr through Attach
    // without adding another. block_ is set before the marshaler is made because AddRef and
    // Release on the widget go through it.
    static Widget* Create() {
        auto* w = new Widget;
        w->block_ = WeakReferenceBlock::Create(static_cast<IInspectable*>(w));
        CoCreateFreeThreadedMarshaler(static_cast<IInspectable*>(w), &w->marshaler_);
        return w;
    }
    // Both IUnknown and IInspectable answer with the same pointer, since COM compares objects by
    // their IUnknown address. The cast names IInspectable because IUnknown is reachable through
    // two bases here.
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IInspectable) {
            *out = static_cast<IInspectable*>(this);
        } else if (riid == IID_IWeakReferenceSource) {
            *out = static_cast<IWeakReferenceSource*>(this);
        } else if (riid == IID_IMarshal || riid == IID_IAgileObject) {
            // Returns at once, since the marshaler's own QueryInterface counts the reference it
            // hands out. Falling through to AddRef would count it twice, and the widget would not
            // die.
            return marshaler_->QueryInterface(riid, out);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return block_->AddStrong(); }
    // The count is copied to a local because the destructor gives up block_, so no member may be
    // touched after the delete.
    ULONG Release() override {
        ULONG left = block_->ReleaseStrong();
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT GetTrustLevel(TrustLevel* level) override {
        *level = BaseTrust;
        return S_OK;
    }
    // Adds a reference to the block and not to the widget, which is why a weak reference can
    // outlive the object it names.
    HRESULT GetWeakReference(IWeakReference** weak) override {
        block_->AddRef();
        *weak = block_;
        return S_OK;
    }

    // Widgets constructed and not yet destroyed. The tests expect it to be back at 0 when they
    // end.
    static int alive;

private:
    Widget() { ++alive; }
    // Gives up the widget's own reference to the block. A weak reference still held by a caller
    // keeps the block usable afterwards.
    ~Widget() {
        marshaler_->Release();
        block_->Release();
        --alive;
    }
    WeakReferenceBlock* block_ = nullptr;
    IUnknown* marshaler_ = nullptr;
};
int Widget::alive = 0;

TEST(WeakReference, ResolvesWhileAliveAndToNullAfterTheLastRelease) {
    auto widget = ComPtr<IInspectable>::Attach(Widget::Create());
    ComPtr<IWeakReferenceSource> source;
    ASSERT_EQ(widget.As(IID_IWeakReferenceSource, &source), S_OK);
    ComPtr<IWeakReference> weak;
    ASSERT_EQ(source->GetWeakReference(weak.GetAddressOf()), S_OK);
    // This interface is a strong reference too. If it stayed, the widget would survive
    // widget.Reset() below.
    source.Reset();

    ComPtr<IInspectable> resolved;
    ASSERT_EQ(weak->Resolve(IID_IInspectable, resolved.GetAddressOf()), S_OK);
    EXPECT_EQ(resolved.Get(), widget.Get());
    // A resolved pointer is strong, so it is dropped before the next step for the same reason.
    resolved.Reset();

    EXPECT_EQ(weak->Resolve(IID_IMarshal, resolved.GetAddressOf()), S_OK);  // via the marshaler
    resolved.Reset();

    widget.Reset();
    EXPECT_EQ(Widget::alive, 0);  // the weak reference does not keep it
    // Resolving a dead object succeeds and gives null, so callers have to look at the pointer and
    // not just at the result code.
    ASSERT_EQ(weak->Resolve(IID_IInspectable, resolved.GetAddressOf()), S_OK);
    EXPECT_EQ(resolved.Get(), nullptr);
}

TEST(FreeThreadedMarshaler, AnswersForTheOuterObjectAndSharesItsLifetime) {
    auto widget = ComPtr<IInspectable>::Attach(Widget::Create());
    ComPtr<IUnknown> marshal, agile, back;
    ASSERT_EQ(
        widget->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(marshal.GetAddressOf())),
        S_OK);
    ASSERT_EQ(
        widget->QueryInterface(IID_IAgileObject, reinterpret_cast<void**>(agile.GetAddressOf())),
        S_OK);
    EXPECT_EQ(marshal.Get(), agile.Get());
    // Identity goes back to the outer object.
    ASSERT_EQ(marshal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(back.GetAddressOf())),
              S_OK);
    EXPECT_EQ(back.Get(), static_cast<IUnknown*>(widget.Get()));
    // From here the references are dropped until marshal is the last one. The widget must live on
    // that alone and die with it.
    back.Reset();
    agile.Reset();
    widget.Reset();
    EXPECT_EQ(Widget::alive, 1);  // the marshaler's interface holds the outer object
    marshal.Reset();
    EXPECT_EQ(Widget::alive, 0);

    IUnknown* m = nullptr;
    EXPECT_EQ(CoCreateFreeThreadedMarshaler(nullptr, &m), E_INVALIDARG);
}

HRESULT MakeNoFactory(const ActivatableClassEntry&, IActivationFactory** f) {
    *f = nullptr;
    return E_ABORT;  // recognisable: proves the entry was chosen
}

TEST(ModuleSupport, FindsClassesByExactNameOnly) {
    const ActivatableClassEntry table[] = {{u"Zelvora.UrlHandler", BaseTrust, MakeNoFactory}};
    struct Case {
        const char16_t* name;
        HRESULT expected;
    } cases[] = {
        {u"Zelvora.UrlHandler", E_ABORT},
        {u"zelvora.urlhandler", CLASS_E_CLASSNOTAVAILABLE},
        {u"Zelvora.UrlHandler2", CLASS_E_CLASSNOTAVAILABLE},
        {u"Zelvora", CLASS_E_CLASSNOTAVAILABLE},
        {u"", E_INVALIDARG},
    };
    // E_ABORT can only come from MakeNoFactory, so it tells a found class from a failed lookup. A
    // change of case, an added character or a mere prefix finds nothing, and an empty name is a
    // bad argument, not an unknown class.
    for (const Case& c : cases) {
        HStringHolder name(c.name);
        IActivationFactory* f = nullptr;
        EXPECT_EQ(GetActivationFactoryFromTable(table, name.Get(), &f), c.expected)
            << ToUtf8(c.name);
    }
    ModuleObjectCount count;
    // Both calls return the count after the change: 0 to 1, then back to 0.
    EXPECT_EQ(count.Increment(), 1u);
    EXPECT_EQ(count.Decrement(), 0u);
}

TEST(RoOriginateError, ReportsCodeAndMessageOnTheDebugOutput) {
    std::string seen;
    DebugOutputCapture capture([&](const std::string& text) { seen += text; });
    HStringHolder message(u"no class name");
    EXPECT_EQ(RoOriginateError(E_ILLEGAL_METHOD_CALL, message.Get()), 1);
    // The code is written as eight hexadecimal digits, then the message and a newline, all of it
    // through the debug output that capture listens to.
    EXPECT_EQ(seen, "RoOriginateError 0x8000000E: no class name\n");
}

}  // namespace

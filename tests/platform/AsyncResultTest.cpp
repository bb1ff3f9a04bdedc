/*
 * Runs MFCreateAsyncResult and MFInvokeCallback against a reference-counted callback that records
 * how it was called. A result ties together an object, a callback and a state; invoking it queues
 * the callback for another thread, which sets an event when finished. Tests wait for that event
 * before they read the recorded fields. Reference counts show who still holds what.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/com/ComPtr.h"
#include "platform/mf/AsyncResult.h"
#include "platform/sync/Event.h"

namespace {

constexpr uint32_t kWaitMs = 10000;  // upper bound for awaited events, never asserted on

// Records where and with what it was invoked; runs an optional body.
class RecordingCallback final : public IMFAsyncCallback {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
            *out = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs.Add(); }
    ULONG Release() override {
        // The count is kept in a local because the members are gone after delete.
        ULONG left = refs.Release();
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // Sets done last, so whoever has waited for it finds the fields filled in and the body
    // finished. A body that blocks therefore holds done back as well.
    HRESULT Invoke(IMFAsyncResult* result) override {
        thread = std::this_thread::get_id();
        status = result->GetStatus();
        state = result->GetStateNoAddRef();
        if (body) body();
        ++calls;
        done.Set();
        return S_OK;
    }

    RefCount refs;
    std::thread::id thread;
    // Starts as a failure code so that a callback that never ran cannot pass for one that saw
    // S_OK.
    HRESULT status = E_UNEXPECTED;
    // Borrowed without a reference; fit for comparing addresses, not for calls once the result is
    // gone.
    IUnknown* state = nullptr;
    std::function<void()> body;
    std::atomic<int> calls{0};
    Event done{Event::Reset::Manual};

private:
    // Private, so instances must come from new and end through Release.
    ~RecordingCallback() = default;
};

TEST(MFInvokeCallback, RunsTheCallbackOnAnotherThreadWithStatusAndState) {
    auto callback = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
    auto state = ComPtr<RecordingCallback>::Attach(new RecordingCallback);  // any IUnknown
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, callback.Get(), state.Get(), result.GetAddressOf()),
              S_OK);
    // A status other than the initial S_OK proves that the value travels with the result.
    ASSERT_EQ(result->SetStatus(E_ABORT), S_OK);

    // The caller's reference goes away at once: the queued item keeps the result.
    ASSERT_EQ(MFInvokeCallback(result.Get()), S_OK);
    result.Reset();

    ASSERT_TRUE(callback->done.Wait(kWaitMs));
    EXPECT_NE(callback->thread, std::this_thread::get_id());
    EXPECT_EQ(callback->status, E_ABORT);
    EXPECT_EQ(callback->state, static_cast<IUnknown*>(state.Get()));
    EXPECT_EQ(callback->calls.load(), 1);
}

// Both refusals come back from the call itself, with nothing to wait for.
TEST(MFInvokeCallback, RefusesResultsWithoutCallback) {
    EXPECT_EQ(MFInvokeCallback(nullptr), E_INVALIDARG);
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, result.GetAddressOf()), S_OK);
    EXPECT_EQ(MFInvokeCallback(result.Get()), E_INVALIDARG);
}

// r1 is queued first and its body blocks until second has run. If a single worker took items
// strictly in turn, second could not start, the wait would time out and sawSecond would stay
// false.
TEST(MFInvokeCallback, ACallbackWaitingForALaterCallbackDoesNotStarveIt) {
    auto second = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
    auto first = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
    std::atomic<bool> sawSecond{false};
    // Captures locals by reference, so first must finish before they go out of scope.
    first->body = [&] { sawSecond = second->done.Wait(kWaitMs); };

    ComPtr<IMFAsyncResult> r1, r2;
    ASSERT_EQ(MFCreateAsyncResult(nullptr, first.Get(), nullptr, r1.GetAddressOf()), S_OK);
    ASSERT_EQ(MFCreateAsyncResult(nullptr, second.Get(), nullptr, r2.GetAddressOf()), S_OK);
    ASSERT_EQ(MFInvokeCallback(r1.Get()), S_OK);
    ASSERT_EQ(MFInvokeCallback(r2.Get()), S_OK);
    ASSERT_TRUE(first->done.Wait(kWaitMs));
    EXPECT_TRUE(sawSecond.load());
}

// The count of object runs 1 after Attach, 2 once the result holds it, 3 after GetObject, 2 after
// got.Reset and 1 when the result is released.
TEST(MFCreateAsyncResult, HandsOutObjectAndStateWithTheirOwnReferences) {
    auto object = ComPtr<RecordingCallback>::Attach(new RecordingCallback);
    ComPtr<IMFAsyncResult> result;
    ASSERT_EQ(MFCreateAsyncResult(object.Get(), nullptr, nullptr, result.GetAddressOf()), S_OK);
    EXPECT_EQ(object->refs.Value(), 2u);
    EXPECT_EQ(result->GetStatus(), S_OK);

    ComPtr<IUnknown> got;
    ASSERT_EQ(result->GetObject(got.GetAddressOf()), S_OK);
    EXPECT_EQ(got.Get(), static_cast<IUnknown*>(object.Get()));
    EXPECT_EQ(object->refs.Value(), 3u);
    got.Reset();

    ComPtr<IUnknown> state;
    // Without a state, GetState reports an error while GetStateNoAddRef just returns null.
    EXPECT_EQ(result->GetState(state.GetAddressOf()), E_POINTER);
    EXPECT_EQ(result->GetStateNoAddRef(), nullptr);
    result.Reset();
    EXPECT_EQ(object->refs.Value(), 1u);
}

}  // namespace

// Work queues: a work item is a callback and a state object; the platform runs
// callback->Invoke(result) on a queue thread, where result->GetStateNoAddRef()
// is the state. While an item is queued or running the platform holds one
// reference on the callback and one on the state.
//
// A serial queue runs its items one after the other, in posting order, on a
// thread of its own. The standard queues (MFASYNC_CALLBACK_QUEUE_*) share one
// pool of two threads that lives as long as the process.
#pragma once

#include "platform/mf/MfAsync.h"
#include "platform/mf/MfError.h"

constexpr DWORD MFASYNC_CALLBACK_QUEUE_STANDARD = 1;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_RT = 2;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_IO = 3;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_TIMER = 4;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_MULTITHREADED = 5;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION = 7;

constexpr HRESULT MF_E_INVALID_WORKQUEUE = MakeHresult(0xC00D36FF);

// Platform use count; each successful MFLockPlatform needs one MFUnlockPlatform.
HRESULT MFLockPlatform();
HRESULT MFUnlockPlatform();

// A new serial queue with one lock; targetQueue must be a standard queue.
HRESULT MFAllocateSerialWorkQueue(DWORD targetQueue, DWORD* queue);
HRESULT MFLockWorkQueue(DWORD queue);
// Dropping the last lock lets the queue finish the items already posted and
// ends its thread; the identifier is invalid from then on. Waits for the thread
// unless called on that thread itself.
HRESULT MFUnlockWorkQueue(DWORD queue);
// Queues one item. Fails with MF_E_INVALID_WORKQUEUE for an unknown or
// released queue, E_POINTER without a callback; the item then never runs.
HRESULT MFPutWorkItem2(DWORD queue, LONG priority, IMFAsyncCallback* callback, IUnknown* state);

// What a host program needs to use libzelvora: the two exports, the class it
// activates, the part-location callbacks with their attribute keys, the
// record of lost data and refused opens (PartLoss.h), the scheme and the reason
// words of the callbacks (Words.h), and the interfaces it
// talks to (byte stream, scheme handler, attributes, runtime class basics).
//
// Memory handed between host and library: strings returned by the host's
// callbacks are task memory, which on this platform is the C heap: allocate
// them with malloc (or ZelvoraTaskMemAlloc below); the library frees them.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/com/ComBase.h"
#include "platform/com/PropertyStore.h"
#include "platform/mf/ByteStream.h"
#include "platform/mf/MfAttributes.h"
#include "platform/mf/SchemeHandler.h"
#include "platform/winrt/FreeThreadedMarshaler.h"
#include "platform/winrt/HString.h"
#include "platform/winrt/RuntimeClass.h"
#include "platform/winrt/WeakReference.h"
#include "zelvora/PartLoss.h"
#include "zelvora/Words.h"

// The activatable class behind the "plist://" scheme.
inline constexpr char16_t kZelvoraUrlHandlerClass[] = u"Zelvora.UrlHandler";

// Exports of libzelvora.so, as looked up with dlsym.
extern "C" {
using DllGetActivationFactoryFn = HRESULT (*)(HSTRING className, IActivationFactory** factory);
using DllCanUnloadNowFn = HRESULT (*)();
}
inline constexpr char kDllGetActivationFactoryName[] = "DllGetActivationFactory";
inline constexpr char kDllCanUnloadNowName[] = "DllCanUnloadNow";

// The same exports for a host that links libzelvora (pkg-config zelvora,
// find_package(Zelvora)) instead of loading it.
extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetActivationFactory(
    HSTRING className, IActivationFactory** factory);
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow();
}

// Answer of a PartUrlCallbackEx; the library zeroes it before each call.
struct PartUrlReply {
    char* location;           ///< new location (task memory), or null to keep it
    char* extraHeaders;       ///< extra request header text (task memory), or null
    uint32_t timeoutSeconds;  ///< network timeout; below 2 keeps the default of 35
};

// Asked for a part's new location. tag: the playlist's tag; reason: one of the
// reason words below; partIndex: zero-based; currentLocation: the part's
// location now. Returns a new location in task memory, or null to keep it.
// Called on whatever thread drives the stream; must not call back into it.
using PartUrlCallback = char* (*)(const char* tag, const char* reason, int32_t partIndex,
                                  uint32_t partCount, const char* currentLocation);
// The same question with a richer answer; nonzero return means the reply is valid.
using PartUrlCallbackEx = int32_t (*)(const char* tag, const char* reason, int32_t partIndex,
                                      uint32_t partCount, const char* currentLocation,
                                      PartUrlReply* reply);

// Attribute keys of the scheme handler object under which the host stores the
// callbacks, as UINT64 values holding the function address.
inline constexpr char16_t kPartUrlCallbackKeyText[] = u"{402A3476-507D-42A7-AC34-E69E199C1A9D}";
inline constexpr char16_t kPartUrlCallbackExKeyText[] = u"{502A3476-507D-42A7-AC34-E69E199C1A9D}";
inline constexpr GUID PartUrlCallbackKey = {
    0x402A3476, 0x507D, 0x42A7, {0xAC, 0x34, 0xE6, 0x9E, 0x19, 0x9C, 0x1A, 0x9D}};
inline constexpr GUID PartUrlCallbackExKey = {
    0x502A3476, 0x507D, 0x42A7, {0xAC, 0x34, 0xE6, 0x9E, 0x19, 0x9C, 0x1A, 0x9D}};

// Attribute key of the scheme handler object (a UINT32): nonzero makes the
// byte streams it opens keep room for an index after their segment
// information (96 bytes more, the stream otherwise the same), so that a
// file the host writes of a stream, from its first byte, can be finished
// by zelvora_finish_file (zelvora/stream.h) once the stream has ended.
// Missing or 0: the plain layout.
inline constexpr char16_t kFinishRoomKeyText[] = u"{702A3476-507D-42A7-AC34-E69E199C1A9D}";
inline constexpr GUID FinishRoomKey = {
    0x702A3476, 0x507D, 0x42A7, {0xAC, 0x34, 0xE6, 0x9E, 0x19, 0x9C, 0x1A, 0x9D}};

// Attribute of the byte stream (IMFAttributes, a string): the seam report, as
// JSON text. One record per part in the order the parts were joined (a time
// seek or a restart begins a new record): {"parts":N,"seams":[{"part":k,
// "joined":"start"|"seam"|"seek","videoHoleMs":..,"audioHoleMs":..,
// "avOffsetBeforeMs":..,"avOffsetAfterMs":..,"leftOut":[{"packets":n,
// "reason":".."}],"packets":n,"bytes":n,"size":n,"reconnects":n,
// "locationRefreshes":n}]}. Holes are the first presentation time of a part
// minus where the part before ended, per stream (negative: overlap); the A/V
// offset is the part's first audio minus first video presentation, in the
// part and as written; null where nothing was measured. Updated whenever a
// part's record is complete and when the stream ends.
inline constexpr char16_t kSeamReportKeyText[] = u"{602A3476-507D-42A7-AC34-E69E199C1A9D}";
inline constexpr GUID SeamReportKey = {
    0x602A3476, 0x507D, 0x42A7, {0xAC, 0x34, 0xE6, 0x9E, 0x19, 0x9C, 0x1A, 0x9D}};

// Attribute of the byte stream (IMFAttributes, a string): why the playlist's
// copy file is incomplete, one line naming it: "the copy file PATH cannot be
// created: REASON" or "the copy file PATH cannot be written past byte N:
// REASON". Absent while the copy is complete so far, or when the playlist
// asks for none. Set once, when the copy fails; the stream goes on (this is
// no loss, and the loss attributes say nothing of it).
inline constexpr char16_t kCopyFailureKeyText[] = u"{702A3476-507D-42A7-AC34-E69E199C1A9D}";
inline constexpr GUID CopyFailureKey = {
    0x702A3476, 0x507D, 0x42A7, {0xAC, 0x34, 0xE6, 0x9E, 0x19, 0x9C, 0x1A, 0x9D}};

inline void* ZelvoraTaskMemAlloc(size_t bytes) {
    return std::malloc(bytes ? bytes : 1);
}

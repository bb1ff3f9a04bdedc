// Byte-stream interfaces: the stream itself, time seeking, buffering and
// cache control, the service query, and the byte-stream attribute keys.
#pragma once

#include "platform/com/ComBase.h"
#include "platform/mf/AsyncResult.h"
#include "platform/mf/MfError.h"

enum MFBYTESTREAM_SEEK_ORIGIN : int32_t {
    msoBegin = 0,
    msoCurrent = 1,
};

// Capability bits of IMFByteStream::GetCapabilities.
constexpr DWORD MFBYTESTREAM_IS_READABLE = 0x1;
constexpr DWORD MFBYTESTREAM_IS_WRITABLE = 0x2;
constexpr DWORD MFBYTESTREAM_IS_SEEKABLE = 0x4;
constexpr DWORD MFBYTESTREAM_IS_REMOTE = 0x8;
constexpr DWORD MFBYTESTREAM_IS_PARTIALLY_DOWNLOADED = 0x200;

// Seek flag: stop outstanding asynchronous reads before seeking.
constexpr DWORD MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO = 0x1;

constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = MakeHresult(0xC00D36BA);

class IMFByteStream : public IUnknown {
public:
    virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT GetLength(QWORD* length) = 0;
    virtual HRESULT SetLength(QWORD length) = 0;
    virtual HRESULT GetCurrentPosition(QWORD* position) = 0;
    virtual HRESULT SetCurrentPosition(QWORD position) = 0;
    virtual HRESULT IsEndOfStream(BOOL* endOfStream) = 0;
    virtual HRESULT Read(BYTE* buffer, ULONG count, ULONG* bytesRead) = 0;
    virtual HRESULT BeginRead(BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                              IUnknown* state) = 0;
    virtual HRESULT EndRead(IMFAsyncResult* result, ULONG* bytesRead) = 0;
    virtual HRESULT Write(const BYTE* buffer, ULONG count, ULONG* bytesWritten) = 0;
    virtual HRESULT BeginWrite(const BYTE* buffer, ULONG count, IMFAsyncCallback* callback,
                               IUnknown* state) = 0;
    virtual HRESULT EndWrite(IMFAsyncResult* result, ULONG* bytesWritten) = 0;
    virtual HRESULT Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                         QWORD* position) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT Close() = 0;

protected:
    ~IMFByteStream() = default;
};

class IMFByteStreamTimeSeek : public IUnknown {
public:
    virtual HRESULT IsTimeSeekSupported(BOOL* supported) = 0;
    // time in 100 ns units from the start of the stream.
    virtual HRESULT TimeSeek(QWORD time) = 0;
    virtual HRESULT GetTimeSeekResult(QWORD* startTime, QWORD* stopTime, QWORD* duration) = 0;

protected:
    ~IMFByteStreamTimeSeek() = default;
};

struct MFBYTESTREAM_BUFFERING_PARAMS {
    QWORD totalFileSize;                 ///< bytes, all ones when unknown
    QWORD playableDataSize;              ///< bytes
    QWORD netBufferingTime;              ///< 100 ns units
    QWORD extraBufferingTimeDuringSeek;  ///< 100 ns units
    QWORD playDuration;                  ///< 100 ns units
    float rate;
};

class IMFByteStreamBuffering : public IUnknown {
public:
    virtual HRESULT SetBufferingParams(MFBYTESTREAM_BUFFERING_PARAMS* params) = 0;
    virtual HRESULT EnableBuffering(BOOL enable) = 0;
    virtual HRESULT StopBuffering() = 0;

protected:
    ~IMFByteStreamBuffering() = default;
};

class IMFByteStreamCacheControl : public IUnknown {
public:
    virtual HRESULT StopBackgroundTransfer() = 0;

protected:
    ~IMFByteStreamCacheControl() = default;
};

class IMFGetService : public IUnknown {
public:
    virtual HRESULT GetService(REFGUID service, REFIID riid, void** object) = 0;

protected:
    ~IMFGetService() = default;
};

inline constexpr IID IID_IMFByteStream = {
    0x7F8C39D4, 0x595A, 0x4B46, {0xAB, 0x13, 0x6D, 0x0F, 0x08, 0x25, 0xB5, 0x3C}};
inline constexpr IID IID_IMFByteStreamTimeSeek = {
    0x25345A14, 0xEC8C, 0x4CAF, {0xB9, 0x0B, 0x59, 0x67, 0x80, 0xC1, 0x9F, 0xF2}};
inline constexpr IID IID_IMFByteStreamBuffering = {
    0x15424B2E, 0x3627, 0x419F, {0x83, 0x2E, 0xAC, 0x84, 0x55, 0x47, 0x18, 0x6A}};
inline constexpr IID IID_IMFByteStreamCacheControl = {
    0xE7AFE338, 0xE986, 0x416E, {0x9E, 0x2F, 0x44, 0x7A, 0x39, 0xAB, 0x84, 0x0E}};
inline constexpr IID IID_IMFGetService = {
    0x1DEB850D, 0x44D1, 0x4ECB, {0xAA, 0x2D, 0xB4, 0x5B, 0x7B, 0xF9, 0xD5, 0xD6}};

// Byte-stream attributes.
/// UINT64: duration of the content in 100 ns units.
inline constexpr GUID MF_BYTESTREAM_DURATION = {
    0xE3EED1BC, 0xC77B, 0x4DB5, {0xBC, 0x6A, 0x1F, 0xC1, 0x77, 0xE9, 0xA8, 0x7C}};
/// STRING: where the content comes from.
inline constexpr GUID MF_BYTESTREAM_ORIGIN_NAME = {
    0xAD049C4E, 0xB5D3, 0x46AF, {0xB4, 0xED, 0x3C, 0xF8, 0xE8, 0x43, 0xC2, 0xB7}};
/// STRING: MIME type of the content.
inline constexpr GUID MF_BYTESTREAM_CONTENT_TYPE = {
    0xF821A670, 0xD260, 0x4384, {0xBE, 0xC7, 0x76, 0xF8, 0x08, 0x88, 0x68, 0x73}};
/// UINT32: set (to a marker value) on streams that come over the network.
inline constexpr GUID MF_BYTESTREAM_TRANSCODED = {
    0xB6C5C282, 0x4DC9, 0x4DB9, {0xAB, 0x48, 0xCF, 0x3B, 0x6D, 0x8B, 0xC5, 0xE0}};

// Network statistics: the service id and the format id of its property keys.
inline constexpr GUID MFNETSOURCE_STATISTICS_SERVICE = {
    0x3CB1F275, 0x0505, 0x4C5D, {0xAE, 0x71, 0x0A, 0x55, 0x63, 0x44, 0xEF, 0xA1}};
inline constexpr GUID MFNETSOURCE_STATISTICS = {
    0x3CB1F274, 0x0505, 0x4C5D, {0xAE, 0x71, 0x0A, 0x55, 0x63, 0x44, 0xEF, 0xA1}};
constexpr DWORD MFNETSOURCE_BYTESRECEIVED_ID = 9;
constexpr DWORD MFNETSOURCE_PROTOCOL_ID = 10;
constexpr DWORD MFNETSOURCE_TRANSPORT_ID = 11;
constexpr DWORD MFNETSOURCE_CACHE_STATE_ID = 12;
constexpr DWORD MFNETSOURCE_DOWNLOADPROGRESS_ID = 28;

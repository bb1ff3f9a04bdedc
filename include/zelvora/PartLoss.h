// How libzelvora tells a host that data was lost or an open was refused.
//
// The byte stream never passes a loss off as a clean end. When a part's data
// is lost (the part cannot be opened or attached, its codec is refused, or it
// ends early: a read error, a broken transfer that was not resumed, a refused
// resume, a stall, data cut short), the stream records the loss:
//   - when the stream ends there, every good byte is delivered first; the
//     read that finds nothing more fails with the loss's status (Read returns
//     it; BeginRead's completion carries it and EndRead returns it, with 0
//     bytes), and so does every later read until the stream starts over;
//   - when the stream goes on after a part that ended early, the end of the
//     stream is reported the same way instead of as a clean end.
// The first loss is kept until the stream starts over from its beginning (a
// byte seek that restarts it, or a time seek to 0), and is readable at any
// time as the attributes below on the byte stream (IMFAttributes); starting
// over removes them. A playlist read to its end without a loss ends as
// before: a read of 0 bytes with S_OK.
//
// A refused open carries the same attributes on the scheme handler object
// (its IMFAttributes, where the host also sets its callbacks): after
// BeginCreateObject or EndCreateObject has failed, they describe why, until
// the handler accepts its next request, which clears them. The failing status
// is ZELVORA_LOSS_STATUS (BeginCreateObject keeps its own answers: E_INVALIDARG
// for a URL it refuses, E_ACCESSDENIED for a playlist file it cannot read).
#pragma once

#include <cstdint>

#include "platform/com/ComBase.h"
#include "platform/mf/MfError.h"

// Attribute keys. A key that does not apply is absent.
//
// UINT32: the failing status (an HRESULT, one of those below).
inline constexpr GUID ZELVORA_LOSS_STATUS = {
    0xd5520234, 0x1044, 0x400b, {0x9f, 0xe5, 0x04, 0x64, 0x67, 0xa4, 0xc6, 0x02}};
// STRING: one line saying why, e.g. "HTTP status 404", "transfer stalled",
// "unsupported video codec hevc", "codec configuration differs from part 0",
// "playlist line 8: the cookie is 1024 bytes or longer". It never holds a
// playlist header value (cookie, referer, user agent).
inline constexpr GUID ZELVORA_LOSS_REASON = {
    0x365c592b, 0x4212, 0x483f, {0x95, 0x3d, 0xa3, 0x93, 0x6a, 0x09, 0x43, 0x7a}};
// UINT32: zero-based index of the part concerned; absent when the loss
// concerns no single part (the playlist itself).
inline constexpr GUID ZELVORA_LOSS_PART_INDEX = {
    0xb16ad367, 0xe3e1, 0x44ae, {0x9f, 0xf9, 0x49, 0x6c, 0x81, 0x5d, 0xad, 0x20}};
// UINT32: the number of parts of the playlist; absent before it was read.
inline constexpr GUID ZELVORA_LOSS_PART_COUNT = {
    0x067b98cd, 0x804f, 0x4e2c, {0x95, 0x10, 0xf0, 0xc8, 0x7a, 0x39, 0x3c, 0x77}};
// STRING: the part's location (URL or path) as the playlist or the host's
// last answer gave it; with ZELVORA_LOSS_PART_INDEX.
inline constexpr GUID ZELVORA_LOSS_LOCATION = {
    0x93b3a210, 0x34e7, 0x4be9, {0x8d, 0x0b, 0xf6, 0xde, 0xfc, 0x09, 0x81, 0x0e}};
// UINT64: bytes of the part read when it was lost (its offset reached);
// with ZELVORA_LOSS_PART_INDEX.
inline constexpr GUID ZELVORA_LOSS_BYTES_REACHED = {
    0xf6289d07, 0x9bb6, 0x43f5, {0xbe, 0x03, 0x9e, 0xc3, 0xa8, 0x58, 0x0c, 0xbd}};
// UINT64: the part's size in bytes as its source reports it (or the playlist
// states it); absent when unknown.
inline constexpr GUID ZELVORA_LOSS_PART_SIZE = {
    0x877d171b, 0x4236, 0x4722, {0xab, 0x06, 0x21, 0x43, 0x64, 0x6b, 0xb6, 0x54}};
// UINT32: 1-based line of the playlist that made it refused; absent when the
// refusal concerns no single line.
inline constexpr GUID ZELVORA_LOSS_PLAYLIST_LINE = {
    0x9b993161, 0xc240, 0x4951, {0xb9, 0x2f, 0xb7, 0x48, 0x04, 0x5b, 0x35, 0x66}};

// Statuses of a loss or a refusal, and what holds when each is given.
//
// The playlist was refused: unreadable structure, a value too long for its
// field, more than 128 parts, a file over 4 MiB, or no part sizes where the
// stream's length needs them. Nothing was opened.
inline constexpr HRESULT ZELVORA_E_PLAYLIST = MakeHresult(0x8007000D);
// The playlist file or a local part file does not exist.
inline constexpr HRESULT ZELVORA_E_NOT_FOUND = MakeHresult(0x80070002);
// E_ACCESSDENIED (0x80070005): a file may not be read, or the playlist path
// leaves its application data folder or passes a symbolic link there.
// The playlist or a local part is no regular file (a directory, FIFO, device
// or socket); it was never read.
inline constexpr HRESULT ZELVORA_E_NOT_A_FILE = MakeHresult(0x800700DE);
// Reading a local part file failed (an I/O error).
inline constexpr HRESULT ZELVORA_E_READ_FAULT = MakeHresult(0x8007001E);
// The part's data ends before its container says it does (a truncated file,
// damaged data the demuxer gave up on); its packets up to there were joined.
inline constexpr HRESULT ZELVORA_E_ENDED_EARLY = MakeHresult(0x80070026);
// MF_E_INVALID_FILE_FORMAT (0xC00D36BE): the part is no container FFmpeg can
// read (random bytes, an error page, an MP4 cut before its index).
// MF_E_INVALIDMEDIATYPE (0xC00D36B4): the part's streams cannot be joined: no
// H.264 video or no AAC audio stream, another codec, or a codec configuration
// that differs from part 0's.
// The server answered the part's request with an error status S: the status
// is 0x80190000 + S (e.g. 0x80190194 for 404); see ZelvoraHttpStatusResult.
// Nothing arrived within twice the part's network timeout (a stall), or no
// answer came in time.
inline constexpr HRESULT ZELVORA_E_NET_TIMEOUT = MakeHresult(0x80072EE2);
// No connection could be made: the name did not resolve, the connection or
// TLS handshake failed, or the request was refused before it was sent (a
// redirect to another scheme, too many redirects, a malformed URL).
inline constexpr HRESULT ZELVORA_E_NET_CANNOT_CONNECT = MakeHresult(0x80072EFD);
// The transfer broke off before the part's end and was not (or could not be)
// resumed.
inline constexpr HRESULT ZELVORA_E_NET_CONNECTION = MakeHresult(0x80072EFE);
// The server's answer to a resume started later than the byte asked for.
inline constexpr HRESULT ZELVORA_E_NET_BAD_RESPONSE = MakeHresult(0x80072F78);
// E_OUTOFMEMORY: a buffer or object could not be allocated.
// E_FAIL: anything else; the reason says what.

// Status of an HTTP error answer with the given status code (100-999).
constexpr HRESULT ZelvoraHttpStatusResult(int32_t status) {
    return MakeHresult(0x80190000u + static_cast<uint32_t>(status));
}

// What the HTTP source reads from the head of a response: header values,
// chunked coding, the body's length and where the body of a ranged answer
// starts. Pure functions over the head as HttpRequest::RawHeaders gives it
// (lines, each followed by one NUL, one more NUL at the end), so that any
// head a server may send can be tried on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Value of the first line whose start equals name (ignoring ASCII case),
// after the ':' and any spaces; null when there is none, or when that line
// has no ':'. Points into raw.
const char16_t* FindResponseHeader(const std::u16string& raw, std::u16string_view name);

// The first "Transfer-Encoding" line (exact case) names chunked coding.
bool IsChunkedResponse(const std::u16string& raw);

// The decimal digits at the start of a Content-Length value; 0 for none or
// null. Saturates below INT64_MAX rather than wrapping.
int64_t ContentLengthValue(const char16_t* value);

// "bytes S-E/T" -> S; -1 for null or anything else.
int64_t ContentRangeStart(const char16_t* value);

// Judges the answer to a request for the body from expectedOffset: status
// 200 means the range was ignored and the body starts at 0; 206 starts where
// contentRange says. True with *discard the bytes to drop before the
// expected offset; false when the body cannot give it (another status, no
// usable Content-Range, or a start past the expected offset). Any answer
// is right for expectedOffset <= 0 (nothing dropped).
bool AcceptRangeAnswer(int32_t status, const char16_t* contentRange, int64_t expectedOffset,
                       uint64_t* discard);

// What the HTTP layer makes of a response, over any bytes a server may send.
// The status line and header lines go, one line per call as the engine
// delivers them, into the head judge (interim answers and followed redirects
// passed over); what follows the head is the body, and the same bytes once
// more as trailers, which must change nothing. From the final head the HTTP
// source reads its header values, chunked coding, the length and the start
// of a ranged answer; the body then goes through the downloader's ring the
// way the request thread stores it and the source reads it, and must come
// out whole, less what the answer to the range says to drop.
//
// Input: byte 0 chooses the offset the body must start at (0 for none),
// byte 1 the ring's geometry and the read size, the rest is the response.
// The chunked framing itself is decoded by the engine and never reaches
// this code; its trace here is the Transfer-Encoding header and the
// trailers.
#include <string>
#include <vector>

#include "Zelvora/source/BufferRing.h"
#include "Zelvora/source/HttpDownloader.h"
#include "Zelvora/source/HttpResponseFields.h"
#include "platform/http/HttpResponseHead.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTargets.h"

namespace {

// A header value points into the head and ends at one of its NULs.
void CheckValue(const std::u16string& raw, const char16_t* value) {
    if (!value) return;
    FUZZ_CHECK(value >= raw.data() && value < raw.data() + raw.size());
    size_t offset = static_cast<size_t>(value - raw.data());
    FUZZ_CHECK(raw.find(u'\0', offset) != std::u16string::npos);
}

// Every line of body as the header callback would see it, line end included.
void AddLines(HttpResponseHead& head, std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
        head.AddLine(text.substr(at, end - at));
        at = end;
    }
}

// Reads everything the ring holds, in reads of at most chunk bytes.
void Drain(BufferRing& ring, uint32_t chunk, std::string* out) {
    std::vector<uint8_t> buffer(chunk);
    for (;;) {
        uint32_t n = ring.Read(buffer.data(), chunk);
        if (n == 0) return;
        out->append(reinterpret_cast<const char*>(buffer.data()), n);
    }
}

void CheckBody(std::string_view body, uint64_t discard, uint8_t geometry) {
    const uint32_t slotBytes = 1024 + (geometry & 0x0F) * 64u;
    const uint32_t count = 2 + ((geometry >> 4) & 3);
    const uint32_t readChunk = 1 + (geometry >> 6) * 700u;
    BufferRing ring;
    FUZZ_CHECK(ring.Create(slotBytes, count));
    std::string delivered;
    size_t at = 0;
    uint64_t drop = discard;
    size_t step = 0;
    while (at < body.size()) {
        if (ring.Full()) {
            // The request thread waits at the gate until the reader frees a slot.
            std::vector<uint8_t> buffer(readChunk);
            uint32_t n = ring.Read(buffer.data(), readChunk);
            FUZZ_CHECK(n > 0);
            delivered.append(reinterpret_cast<const char*>(buffer.data()), n);
            continue;
        }
        // Network reads of varying sizes, never more than the ring has room for.
        size_t want = 1 + (static_cast<uint8_t>(body[at]) + step++ * 131) % 1500;
        size_t ready = std::min<size_t>({want, body.size() - at, std::max<uint32_t>(ring.Room(), 1)});
        std::string_view chunk = body.substr(at, ready);
        at += ready;
        size_t dropped = static_cast<size_t>(std::min<uint64_t>(drop, chunk.size()));
        drop -= dropped;
        chunk.remove_prefix(dropped);
        if (!chunk.empty()) {
            FUZZ_CHECK(ring.Store(reinterpret_cast<const uint8_t*>(chunk.data()),
                                  static_cast<uint32_t>(chunk.size())));
        }
        FUZZ_CHECK(ring.HeldBytes() <= uint64_t{slotBytes} * count);
        if (step % 3 == 0) {
            std::vector<uint8_t> buffer(readChunk);
            uint32_t n = ring.Read(buffer.data(), readChunk);
            delivered.append(reinterpret_cast<const char*>(buffer.data()), n);
        }
    }
    Drain(ring, readChunk, &delivered);
    std::string_view expected = body.substr(static_cast<size_t>(std::min<uint64_t>(discard, body.size())));
    FUZZ_CHECK(delivered == expected);
}

}  // namespace

int FuzzHttpResponse(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const uint8_t offsetChoice = input.Byte();
    const uint8_t geometry = input.Byte();
    const int64_t expectedOffset = int64_t{offsetChoice & 0x7F} * 61;
    std::string_view response = input.Rest();

    HttpResponseHead head;
    size_t at = 0;
    while (!head.Done() && at < response.size()) {
        size_t lf = response.find('\n', at);
        size_t end = lf == std::string_view::npos ? response.size() : lf + 1;
        head.AddLine(response.substr(at, end - at));
        at = end;
    }
    if (!head.Done()) return 0;  // the transfer ended before a final head
    std::string_view body = response.substr(at);
    const uint32_t status = head.Status();
    FUZZ_CHECK(status <= 999);
    FUZZ_CHECK(status == ParseHttpStatusLine(head.Lines().empty() ? "" : head.Lines().front()));
    for (const std::string& line : head.Lines()) {
        FUZZ_CHECK(!line.empty() && line.back() != '\n');
    }

    // Trailers of a chunked body arrive through the same callback.
    const std::vector<std::string> lines = head.Lines();
    AddLines(head, body);
    FUZZ_CHECK(head.Done() && head.Status() == status && head.Lines() == lines);

    const std::u16string raw = head.RawText();
    FUZZ_CHECK(!raw.empty() && raw.back() == u'\0');
    const char16_t* length = FindResponseHeader(raw, u"Content-Length");
    const char16_t* type = FindResponseHeader(raw, u"Content-Type");
    const char16_t* range = FindResponseHeader(raw, u"Content-Range");
    CheckValue(raw, length);
    CheckValue(raw, type);
    CheckValue(raw, range);
    FUZZ_CHECK(ContentLengthValue(length) >= 0);
    IsChunkedResponse(raw);

    uint64_t discard = 0;
    bool accepted = AcceptRangeAnswer(static_cast<int32_t>(status), range, expectedOffset, &discard);
    if (expectedOffset == 0) FUZZ_CHECK(accepted && discard == 0);
    if (accepted) FUZZ_CHECK(discard <= static_cast<uint64_t>(expectedOffset));
    if (accepted && status == 206 && expectedOffset > 0)
        FUZZ_CHECK(ContentRangeStart(range) + static_cast<int64_t>(discard) == expectedOffset);
    if (HttpDownloader::IsErrorStatus(static_cast<int32_t>(status)) || !accepted) return 0;
    CheckBody(body, discard, geometry);
    return 0;
}

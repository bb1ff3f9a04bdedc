// The part source of one HLS media segment: its bytes read as one part, the
// initialisation section (if the playlist names one) followed by the
// segment's own bytes (a byte range of its resource, or the whole), decrypted
// where the playlist says AES-128. Over the stream's HTTP transfer thread, or
// from local files for a local playlist.
//
//   part:     [ init section ][ segment bytes, decrypted .................. ]
//   position: 0              initSize                                  Size()
//
// The part's size is known once its end has been read (the padding of an
// encrypted segment tells its plaintext length only there).
//
// Broken transfers resume at the segment byte reached (the cipher keeps its
// state, so an encrypted segment resumes at any byte); a seek into an
// encrypted segment starts its request one block before the target's block,
// whose ciphertext is the IV of the next.
//
// Expiry: a segment, key or section address answered with 401, 403, 404 or
// 410 asks the refresh hook for the segment as a fresh copy of the playlist
// names it, and goes on from its new address where it stopped, at most
// kMaxRefreshes times per part (then PartFailure::Expired with the last
// status). The fresh answer must describe a resource of the same total
// length as the first (else PartFailure::Changed); validators are compared
// only between requests to one address (the HTTP source's own resumes),
// since the nodes behind two addresses differ.
//
// Threads: one thread opens, reads and seeks (and runs the refresh hook);
// Close, Pause and Resume may come from another one at any time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zelvora/source/Aes128Cbc.h"
#include "Zelvora/source/HlsResourceCache.h"
#include "Zelvora/source/HlsSegment.h"
#include "Zelvora/source/HttpDataSource.h"
#include "Zelvora/source/PartDataSource.h"

struct HlsSourceSettings {
    // The request settings of every transfer (url and window set per request).
    HttpSourceSettings http;
    bool reconnect = true;      ///< resume broken transfers
    bool localAllowed = false;  ///< local paths may be read (a local playlist's)
    // Keys and sections of the stream; null: the source keeps its own.
    std::shared_ptr<HlsResourceCache> cache;
    // Asked for a fresh copy of the segment when an address expires; empty: never.
    HlsRefreshHook refresh;
};

class HlsSegmentSource final : public PartDataSource {
public:
    static constexpr int kMaxRefreshes = 3;

    HlsSegmentSource(HlsSegment segment, HlsSourceSettings settings);
    ~HlsSegmentSource() override;
    HlsSegmentSource(const HlsSegmentSource&) = delete;
    HlsSegmentSource& operator=(const HlsSegmentSource&) = delete;

    // Fetches the section and the key (from the stream's cache) and starts
    // the segment's transfer. Failure with LastFailure saying why.
    PartStatus Open() override;
    // Success with 0 bytes: the end of the part, or a stop LastFailure
    // describes. Failure (0 bytes) when the stream's cancel met the read.
    PartStatus Read(void* buffer, uint32_t count, uint32_t* bytesRead) override;
    PartStatus Seek(int64_t position) override;
    // The part's exact size once its end was read; INT64_MAX before.
    PartStatus GetSize(int64_t* size) override;
    int32_t GetKind() override;
    const char* GetName() override { return "hls"; }
    // A new transfer from offset of the part.
    PartStatus ReopenAt(int64_t offset) override;
    PartStatus Close() override;
    PartStatus Pause() override;
    PartStatus Resume() override;
    PartSourceFailure LastFailure() override { return failure_; }

    // The reading thread: the segment as last refreshed, and how often.
    const HlsSegment& Segment() const { return segment_; }
    int Refreshes() const { return refreshes_; }

private:
    int64_t InitSize() const { return init_ ? static_cast<int64_t>(init_->size()) : 0; }
    bool Encrypted() const { return segment_.key.method == HlsKeyMethod::Aes128; }
    // 401, 403, 404, 410: the address has expired.
    static bool Expired(const PartSourceFailure& failure);
    // Asks the hook for a fresh copy of the segment after staleUri failed
    // with failure_; false with failure_ saying why there is none.
    bool Refresh(const std::string& staleUri);
    // Fetches the section and the key, refreshing expired addresses.
    bool FetchSection();
    bool FetchKey();
    // A new transfer of the segment from segment byte at, refreshing
    // expired addresses; false with failure_.
    bool StartBody(int64_t at);
    bool OpenBody(int64_t at);
    void ReplaceBody(std::unique_ptr<PartDataSource> body, HttpDataSource* http);
    // Segment bytes from the transfer: > 0, or 0 once the body has ended
    // (bodyEnded_) or stopped (stopped_, failure_ says why).
    uint32_t ReadBody(uint8_t* destination, uint32_t count);
    // Reads exactly count segment bytes (a seek's IV block); false when the body stops first.
    bool ReadExactly(uint8_t* destination, uint32_t count);
    // Decrypted bytes into destination; 0 at the end or a stop.
    uint32_t ReadPlain(uint8_t* destination, uint32_t count);
    // Makes segment byte target the next one delivered.
    bool PositionBody(int64_t target);
    void Stop(PartSourceFailure failure);

    HlsSegment segment_;
    HlsSourceSettings settings_;
    std::shared_ptr<HlsResourceCache> cache_;

    bool opened_ = false;
    SharedBytes init_;  ///< the section, decrypted; null when none
    HlsKeyBytes key_{};

    std::mutex bodyMutex_;  ///< guards body_ against Close/Pause/Resume (never held while waiting)
    std::unique_ptr<PartDataSource> body_;  ///< the segment's current transfer (or file window)
    HttpDataSource* bodyHttp_ = nullptr;    ///< body_ when it is HTTP
    std::atomic<bool> closed_{false};       ///< Close was called: nothing more until Open
    int64_t bodyBase_ = 0;                  ///< segment byte at position 0 of body_
    int64_t segmentPos_ =
        0;  ///< segment bytes taken from the transfers so far (the cipher's input)
    bool bodyEnded_ = false;  ///< every segment byte is in
    bool stopped_ = false;    ///< the body stopped for failure_; nothing more until a seek
    bool cancelled_ = false;  ///< the stop was the stream's cancel

    Aes128Cbc cipher_;
    bool finished_ = false;          ///< the padding has been taken off: nothing more to decrypt
    std::vector<uint8_t> cipherIn_;  ///< ciphertext read from the transfer
    std::vector<uint8_t> plain_;     ///< decrypted bytes not delivered yet, from plainAt_
    size_t plainAt_ = 0;
    int64_t discard_ = 0;  ///< decrypted bytes still to drop (a seek inside a block)

    int64_t position_ = 0;  ///< part byte of the next byte Read delivers
    int64_t size_ = -1;     ///< the part's size once known
    int64_t firstTotal_ =
        0;  ///< total length of the segment's resource as first answered; 0 unknown
    int refreshes_ = 0;
    PartSourceFailure failure_;
};

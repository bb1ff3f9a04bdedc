/*
 * Answers requests for keys and initialisation sections from memory and fetches them on a miss.
 * Keys are kept by address, while only the latest section is remembered. mutex_ guards the stored
 * data and the counters but is not held during a fetch, so threads missing the same entry may each
 * fetch it, and the last to finish is stored. InitSection calls Key for an encrypted section and
 * must not hold mutex_ then, because Key locks it itself.
 */
#include "Zelvora/source/HlsResourceCache.h"

#include <algorithm>
#include <new>

#include "Zelvora/source/Aes128Cbc.h"
#include "Zelvora/source/ResourceFetch.h"

namespace {
// A key resource is 16 bytes; one byte more tells a wrong one.
constexpr size_t kMaxKeyResource = 64;
}  // namespace

HlsResourceCache::HlsResourceCache(HttpSourceSettings http, bool localAllowed)
    : http_(std::move(http)), localAllowed_(localAllowed) {}

bool HlsResourceCache::Key(const std::string& uri, HlsKeyBytes* key, PartSourceFailure* failure) {
    {
        std::lock_guard lock(mutex_);
        auto found = keys_.find(uri);
        if (found != keys_.end()) {
            *key = found->second;
            return true;
        }
        ++keyFetches_;
    }
    FetchedResource fetched =
        FetchResource(uri, HlsByteRange{}, kMaxKeyResource, http_, localAllowed_);
    if (!fetched.ok) {
        *failure = fetched.failure.kind == PartFailure::TooLarge
                       ? PartSourceFailure{.kind = PartFailure::Undecryptable}
                       : fetched.failure;
        return false;
    }
    // Catches a wrong size within the fetch limit, such as 20 bytes; a resource over 64 bytes has
    // already failed as TooLarge and was turned into the same Undecryptable.
    if (fetched.bytes.size() != key->size()) {
        *failure = {.kind = PartFailure::Undecryptable};
        return false;
    }
    std::copy(fetched.bytes.begin(), fetched.bytes.end(), key->begin());
    std::lock_guard lock(mutex_);
    // A full map is emptied whole rather than trimmed. The caller has its copy already, and a
    // dropped key is simply fetched again when next asked for.
    if (keys_.size() >= kMaxKeys) keys_.clear();
    keys_[uri] = *key;
    return true;
}

bool HlsResourceCache::InitSection(const HlsInitSection& init, uint64_t sequence,
                                   SharedBytes* bytes, PartSourceFailure* failure) {
    {
        std::lock_guard lock(mutex_);
        // An IV taken from the sequence number makes each segment's copy its own.
        bool sameIv = init.key.method != HlsKeyMethod::Aes128 || init.key.explicitIv ||
                      lastInitSequence_ == sequence;
        // With an implicit IV, a section decrypted for sequence 7 is fetched and decrypted anew
        // for 8; with an explicit IV or no AES-128 it is reused.
        if (lastInitBytes_ && lastInit_ == init && sameIv) {
            *bytes = lastInitBytes_;
            return true;
        }
        ++initFetches_;
    }
    FetchedResource fetched =
        FetchResource(init.uri, init.range, kMaxInitBytes, http_, localAllowed_);
    if (!fetched.ok) {
        *failure = fetched.failure;
        return false;
    }
    std::vector<uint8_t> section = std::move(fetched.bytes);
    if (init.key.method == HlsKeyMethod::Aes128) {
        HlsKeyBytes key{};
        if (!Key(init.key.uri, &key, failure)) return false;
        Aes128Cbc cipher;
        const HlsIv iv = init.key.IvFor(sequence);
        std::vector<uint8_t> plain;
        size_t made = 0;
        size_t last = 0;
        try {
            // Leaves one spare block for Update and one for Finish. A 48-byte section gets 80
            // bytes: Update writes 32, Finish adds 11 when the padding is 5, and the resize below
            // leaves 43.
            plain.resize(section.size() + 2 * Aes128Cbc::kBlockBytes);
        } catch (const std::bad_alloc&) {
            *failure = {.kind = PartFailure::OutOfMemory};
            return false;
        }
        if (!cipher.Start(key.data(), iv.data()) ||
            !cipher.Update(section.data(), section.size(), plain.data(), &made) ||
            !cipher.Finish(plain.data() + made, &last)) {
            *failure = {.kind = PartFailure::Undecryptable};
            return false;
        }
        plain.resize(made + last);
        section = std::move(plain);
    }
    SharedBytes shared;
    try {
        shared = std::make_shared<const std::vector<uint8_t>>(std::move(section));
    } catch (const std::bad_alloc&) {
        *failure = {.kind = PartFailure::OutOfMemory};
        return false;
    }
    std::lock_guard lock(mutex_);
    // The three fields describe one section and change under one lock, so a lookup cannot pair one
    // section's bytes with another's record. Callers holding the earlier bytes keep them alive
    // through their own reference.
    lastInit_ = init;
    lastInitSequence_ = sequence;
    lastInitBytes_ = shared;
    *bytes = std::move(shared);
    return true;
}

// Counts fetches begun, failed ones included, because the counter rises before the request.
uint32_t HlsResourceCache::KeyFetches() const {
    std::lock_guard lock(mutex_);
    return keyFetches_;
}

uint32_t HlsResourceCache::InitFetches() const {
    std::lock_guard lock(mutex_);
    return initFetches_;
}

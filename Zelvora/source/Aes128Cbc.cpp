/*
 * Runs one libcrypto cipher context as a stream decryptor, with started_ as the gate: a successful
 * Start opens it, Update works only while it is open, and Finish or a cipher failure closes it, so
 * each stream needs its own Start. The cipher context is made on the first Start that gets that
 * far and reused by later ones.
 */
#include "Zelvora/source/Aes128Cbc.h"

#include <openssl/evp.h>

#include <climits>
#include <new>

struct Aes128Cbc::Context {
    EVP_CIPHER_CTX* cipher = nullptr;
    ~Context() { EVP_CIPHER_CTX_free(cipher); }
};

Aes128Cbc::Aes128Cbc() : context_(new (std::nothrow) Context) {}

// Defined here because unique_ptr needs the complete Context type to delete it.
Aes128Cbc::~Aes128Cbc() = default;

bool Aes128Cbc::Start(const uint8_t* key, const uint8_t* iv) {
    started_ = false;
    if (!context_ || !key || !iv) return false;
    if (!context_->cipher) context_->cipher = EVP_CIPHER_CTX_new();
    if (!context_->cipher) return false;
    // Padding stays on: the decryptor keeps the last block until the end.
    if (EVP_DecryptInit_ex(context_->cipher, EVP_aes_128_cbc(), nullptr, key, iv) != 1)
        return false;
    started_ = true;
    return true;
}

bool Aes128Cbc::Update(const uint8_t* in, size_t size, uint8_t* out, size_t* produced) {
    *produced = 0;
    if (!started_) return false;
    while (size > 0) {
        // The cipher takes int lengths: feed it in pieces that fit.
        const int piece = size > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(size);
        int written = 0;
        if (EVP_DecryptUpdate(context_->cipher, out + *produced, &written, in, piece) != 1) {
            started_ = false;
            return false;
        }
        *produced += static_cast<size_t>(written);
        in += piece;
        size -= static_cast<size_t>(piece);
    }
    return true;
}

bool Aes128Cbc::Finish(uint8_t* out, size_t* produced) {
    *produced = 0;
    if (!started_) return false;
    // Cleared before the padding check, so a second Finish or a late Update fails whether or not
    // the padding was good.
    started_ = false;
    int written = 0;
    if (EVP_DecryptFinal_ex(context_->cipher, out, &written) != 1) return false;
    *produced = static_cast<size_t>(written);
    return true;
}

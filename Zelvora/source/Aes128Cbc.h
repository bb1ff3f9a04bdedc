// AES-128 in CBC mode with PKCS#7 padding, decrypting a stream of any
// length in pieces of any size (OpenSSL's libcrypto underneath). The last
// block is held back until Finish, which checks and removes the padding, so
// that no padding byte is ever delivered as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class Aes128Cbc {
public:
    static constexpr size_t kKeyBytes = 16;
    static constexpr size_t kBlockBytes = 16;

    Aes128Cbc();
    ~Aes128Cbc();
    Aes128Cbc(const Aes128Cbc&) = delete;
    Aes128Cbc& operator=(const Aes128Cbc&) = delete;

    // Starts a stream with key and iv (16 bytes each); forgets any stream
    // begun before. False when the cipher cannot be set up.
    bool Start(const uint8_t* key, const uint8_t* iv);
    // Decrypts size bytes of ciphertext. out must hold size + kBlockBytes
    // bytes; *produced receives the plaintext written (less than size while
    // blocks are held back). False on a failure of the cipher.
    bool Update(const uint8_t* in, size_t size, uint8_t* out, size_t* produced);
    // The end of the ciphertext: the held-back block less its padding into
    // out (kBlockBytes at least). False when the ciphertext was no whole
    // number of blocks or the padding is not PKCS#7.
    bool Finish(uint8_t* out, size_t* produced);
    bool Started() const { return started_; }

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool started_ = false;
};

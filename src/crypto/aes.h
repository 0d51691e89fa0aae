// AES (FIPS 197) in a constant-time bitsliced form, and AES-256-CBC (SP 800-38A) with
// optional PKCS#7 padding for the wallet's key encryption.
#ifndef TVR_CRYPTO_AES_H
#define TVR_CRYPTO_AES_H

#include <cstddef>
#include <cstdint>

static constexpr int AES_BLOCKSIZE = 16;
static constexpr int AES256_KEYSIZE = 32;

// Slice k holds bit k of each of the sixteen state bytes; the byte in row r and
// column c sits at bit 4r + c of every slice.
struct AesState {
    uint16_t slice[8];
};

// Round keys, one per round plus one. They are key material: wiped on destruction.
struct Aes128Context {
    AesState rk[11];
    ~Aes128Context();
};
struct Aes192Context {
    AesState rk[13];
    ~Aes192Context();
};
struct Aes256Context {
    AesState rk[15];
    ~Aes256Context();
};

void Aes128Init(Aes128Context* ctx, const unsigned char* key16);
void Aes192Init(Aes192Context* ctx, const unsigned char* key24);
void Aes256Init(Aes256Context* ctx, const unsigned char* key32);

// Each of the `blocks` consecutive 16-byte blocks on its own (no chaining).
void Aes128Encrypt(const Aes128Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in);
void Aes128Decrypt(const Aes128Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in);
void Aes192Encrypt(const Aes192Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in);
void Aes192Decrypt(const Aes192Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in);
void Aes256Encrypt(const Aes256Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in);
void Aes256Decrypt(const Aes256Context* ctx, size_t blocks, unsigned char* out, const unsigned char* in);

class Aes256BlockEncryptor
{
public:
    explicit Aes256BlockEncryptor(const unsigned char key[AES256_KEYSIZE]);
    void Encrypt(unsigned char out[AES_BLOCKSIZE], const unsigned char in[AES_BLOCKSIZE]) const;

private:
    Aes256Context m_ctx;
};

class Aes256BlockDecryptor
{
public:
    explicit Aes256BlockDecryptor(const unsigned char key[AES256_KEYSIZE]);
    void Decrypt(unsigned char out[AES_BLOCKSIZE], const unsigned char in[AES_BLOCKSIZE]) const;

private:
    Aes256Context m_ctx;
};

// Every call chains from the IV given at construction, so one object encrypts any
// number of independent messages under one key and IV.
class Aes256CbcEncryptor
{
public:
    Aes256CbcEncryptor(const unsigned char key[AES256_KEYSIZE], const unsigned char iv[AES_BLOCKSIZE], bool pad);
    ~Aes256CbcEncryptor();
    Aes256CbcEncryptor(const Aes256CbcEncryptor&) = delete;
    Aes256CbcEncryptor& operator=(const Aes256CbcEncryptor&) = delete;

    // Returns the bytes written (16 * (size / 16 + 1) with padding), 0 on refusal: an
    // empty or negative size, a null pointer, or unpadded input not a multiple of 16.
    int Encrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    Aes256Context m_cipher;
    bool m_pad;
    unsigned char m_iv[AES_BLOCKSIZE];
};

class Aes256CbcDecryptor
{
public:
    Aes256CbcDecryptor(const unsigned char key[AES256_KEYSIZE], const unsigned char iv[AES_BLOCKSIZE], bool pad);
    ~Aes256CbcDecryptor();
    Aes256CbcDecryptor(const Aes256CbcDecryptor&) = delete;
    Aes256CbcDecryptor& operator=(const Aes256CbcDecryptor&) = delete;

    // Returns the plaintext length, 0 on refusal or bad padding. The padding is checked
    // in constant time; the decrypted bytes stay in out either way. out holds at least
    // size bytes and must not overlap data.
    int Decrypt(const unsigned char* data, int size, unsigned char* out) const;

private:
    Aes256Context m_cipher;
    bool m_pad;
    unsigned char m_iv[AES_BLOCKSIZE];
};

#endif // TVR_CRYPTO_AES_H

// Cipher throughput, each measured against OpenSSL in the same run ("vs_openssl" is
// OpenSSL's time divided by ours). OpenSSL's AES uses the processor's AES instructions;
// ours is the constant-time bitsliced form.
#include <crypto/aes.h>
#include <crypto/chacha20.h>

#include "crypto_compare.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace {

// Times AES-256-CBC in both directions and ChaCha20 on a short and a 64 KiB buffer, ours and
// OpenSSL's taking turns through CompareThroughput. Both sides of a comparison read the same input
// and write to the same buffer, and the results are not compared. Our cipher objects are keyed
// once before the loop, while OpenSSL's context is created, keyed and freed inside its timed call,
// which weighs most at the short sizes.
const unsigned char KEY[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char IV[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

void OpenSslCipher(const EVP_CIPHER* cipher, bool encrypt, bool pad, const unsigned char* in, int len,
                   unsigned char* out)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, KEY, IV, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    int n1 = 0, n2 = 0;
    // Update reports in n1 what it wrote, and Final must continue from there. Encrypting 48 bytes
    // with padding gives 48 from Update and a 16-byte padding block from Final.
    EVP_CipherUpdate(ctx, out, &n1, in, len);
    EVP_CipherFinal_ex(ctx, out + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
}

void BM_Aes256CbcEncrypt(benchmark::State& state)
{
    const int len = static_cast<int>(state.range(0));
    const std::vector<unsigned char> plain(len, 0x33);
    // Padding adds 1 to 16 bytes, so a length that is a multiple of 16 grows by a whole block: 48
    // becomes 64.
    std::vector<unsigned char> out(len + 16);
    const Aes256CbcEncryptor enc(KEY, IV, true);
    CompareThroughput(
        state, len,
        [&] { benchmark::DoNotOptimize(enc.Encrypt(plain.data(), len, out.data())); },
        [&] {
            OpenSslCipher(EVP_aes_256_cbc(), true, true, plain.data(), len, out.data());
            benchmark::DoNotOptimize(out.data());
        });
}

void BM_Aes256CbcDecrypt(benchmark::State& state)
{
    const int len = static_cast<int>(state.range(0));
    std::vector<unsigned char> plain(len, 0x33), cipher(len + 16), out(len + 16);
    const int clen = Aes256CbcEncryptor(KEY, IV, true).Encrypt(plain.data(), len, cipher.data());
    const Aes256CbcDecryptor dec(KEY, IV, true);
    // The rate counts the clen ciphertext bytes, which both sides decrypt, not the len plaintext
    // bytes.
    CompareThroughput(
        state, clen,
        [&] { benchmark::DoNotOptimize(dec.Decrypt(cipher.data(), clen, out.data())); },
        [&] {
            OpenSslCipher(EVP_aes_256_cbc(), false, true, cipher.data(), clen, out.data());
            benchmark::DoNotOptimize(out.data());
        });
}

void BM_ChaCha20(benchmark::State& state)
{
    const size_t len = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> in(len, 0), out(len);
    ChaCha20Stream stream(KEY, 32);
    // OpenSSL's 16-byte ChaCha20 IV includes the starting block counter, so zeros start at block
    // 0, matching Seek(0).
    const unsigned char openssl_iv[16] = {};
    CompareThroughput(
        state, static_cast<double>(len),
        [&] {
            // Crypt moves the stream on; rewinding makes every iteration process the same
            // keystream range.
            stream.Seek(0);
            stream.Crypt(in.data(), out.data(), len);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            int n = 0;
            EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, KEY, openssl_iv);
            // A stream cipher holds back no partial block, so Update writes all len bytes and no
            // Final call is needed.
            EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len));
            EVP_CIPHER_CTX_free(ctx);
            benchmark::DoNotOptimize(out.data());
        });
}

} // namespace

BENCHMARK(BM_Aes256CbcEncrypt)->Arg(48)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Aes256CbcDecrypt)->Arg(48)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChaCha20)->Arg(64)->Arg(1 << 16)->Unit(benchmark::kMicrosecond);

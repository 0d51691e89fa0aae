/*
 * Checks the AES block functions and the AES-256 CBC classes against published vectors, against
 * OpenSSL and against their own inverses. Block tests expand a key into a context, encrypt,
 * compare, then decrypt the result back to the input. CBC tests fix key, IV and padding mode in
 * the constructor and judge a call by the byte count it returns as well as by its output, with 0
 * standing for a refusal. Random inputs come from generators with fixed seeds, so a failing case
 * comes back on the next run. The last test looks at the storage that objects leave after their
 * destructor.
 */
#include <crypto/aes.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

using namespace crypto_test;

namespace {

// Gives the reference result for the CBC tests. An empty result means that the final step failed,
// as it does with padding off and an input that is not a multiple of 16 bytes.
Bytes OpenSslCbc(bool encrypt, const Bytes& key, const Bytes& iv, bool pad, const Bytes& in)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
    // OpenSSL pads by default, so raw CBC has to switch it off, and this must happen before the
    // data is finished.
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    // Update and Final together can write up to one block more than the input when padding, so 32
    // spare bytes are ample.
    Bytes out(in.size() + 32);
    int n1 = 0, n2 = 0;
    EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    // Final writes behind what Update produced, hence the offset n1. For 16 padded input bytes
    // Update yields 16 and Final another 16, giving 32 in all.
    const int ok = EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return {};
    out.resize(n1 + n2);
    return out;
}

} // namespace

TEST(AesTest, Fips197Examples)
{
    const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
    // One 32-byte string serves the three key sizes, because the standard's 128-bit and 192-bit
    // example keys are its first 16 and 24 bytes.
    const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    unsigned char out[16], back[16];

    Aes128Context c128;
    Aes128Init(&c128, key.data());
    // The second argument counts 16-byte blocks, not bytes, and the output pointer comes before
    // the input.
    Aes128Encrypt(&c128, 1, out, plain.data());
    EXPECT_EQ(ToHex(out, 16), "69c4e0d86a7b0430d8cdb78070b4c55a");
    Aes128Decrypt(&c128, 1, back, out);
    EXPECT_EQ(ToHex(back, 16), ToHex(plain));

    Aes192Context c192;
    Aes192Init(&c192, key.data());
    Aes192Encrypt(&c192, 1, out, plain.data());
    EXPECT_EQ(ToHex(out, 16), "dda97ca4864cdfe06eaf70a0ec0d7191");
    Aes192Decrypt(&c192, 1, back, out);
    EXPECT_EQ(ToHex(back, 16), ToHex(plain));

    Aes256Context c256;
    Aes256Init(&c256, key.data());
    Aes256Encrypt(&c256, 1, out, plain.data());
    EXPECT_EQ(ToHex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
    Aes256Decrypt(&c256, 1, back, out);
    EXPECT_EQ(ToHex(back, 16), ToHex(plain));

    // The block classes expand the key in their constructor and take a single block per call, so
    // they must give the same result as the context functions above.
    const Aes256BlockEncryptor enc(key.data());
    const Aes256BlockDecryptor dec(key.data());
    enc.Encrypt(out, plain.data());
    EXPECT_EQ(ToHex(out, 16), "8ea2b7ca516745bfeafc49904b496089");
    dec.Decrypt(back, out);
    EXPECT_EQ(ToHex(back, 16), ToHex(plain));
}

TEST(AesTest, BlockFunctionsAgreeWithOpenSslEcb)
{
    std::mt19937_64 rng(21);
    struct Case {
        size_t key_len;
        // Pointer to the OpenSSL function that returns the cipher, so each row ties a key length
        // to its matching ECB mode.
        const EVP_CIPHER* (*cipher)();
    };
    for (const Case c : {Case{16, EVP_aes_128_ecb}, Case{24, EVP_aes_192_ecb}, Case{32, EVP_aes_256_ecb}}) {
        for (int round = 0; round < 10; ++round) {
            const Bytes key = RandomBytes(rng, c.key_len);
            const Bytes in = RandomBytes(rng, 16 * 5);
            Bytes ref(in.size() + 16);
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            int n = 0;
            EVP_EncryptInit_ex(ctx, c.cipher(), nullptr, key.data(), nullptr);
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            // Five whole blocks leave nothing buffered, so Update delivers all 80 bytes and no
            // Final call is needed.
            EVP_EncryptUpdate(ctx, ref.data(), &n, in.data(), static_cast<int>(in.size()));
            EVP_CIPHER_CTX_free(ctx);
            ref.resize(in.size());
            Bytes out(in.size()), back(in.size());
            // The branches test for 16 and 24, and the last one takes whatever is left, which is
            // 32 in this table. A row with a new key length needs its own branch, or Aes256Init
            // would be handed a key of the wrong size.
            if (c.key_len == 16) {
                Aes128Context k;
                Aes128Init(&k, key.data());
                // Five blocks in one call also exercise the multi-block path, which the
                // single-block examples do not reach.
                Aes128Encrypt(&k, 5, out.data(), in.data());
                Aes128Decrypt(&k, 5, back.data(), out.data());
            } else if (c.key_len == 24) {
                Aes192Context k;
                Aes192Init(&k, key.data());
                Aes192Encrypt(&k, 5, out.data(), in.data());
                Aes192Decrypt(&k, 5, back.data(), out.data());
            } else {
                Aes256Context k;
                Aes256Init(&k, key.data());
                Aes256Encrypt(&k, 5, out.data(), in.data());
                Aes256Decrypt(&k, 5, back.data(), out.data());
            }
            EXPECT_EQ(ToHex(out), ToHex(ref)) << c.key_len;
            EXPECT_EQ(back, in);
        }
    }
}

TEST(AesCbcTest, Sp80038aCbcAes256)
{
    const Bytes key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const Bytes iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipher = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
                               "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b";
    // With padding off the ciphertext is exactly as long as the plaintext, so four blocks give 64
    // bytes.
    const Aes256CbcEncryptor enc(key.data(), iv.data(), false);
    Bytes out(plain.size());
    ASSERT_EQ(enc.Encrypt(plain.data(), static_cast<int>(plain.size()), out.data()), 64);
    EXPECT_EQ(ToHex(out), cipher);
    // The IV does not advance between calls.
    Bytes again(plain.size());
    ASSERT_EQ(enc.Encrypt(plain.data(), static_cast<int>(plain.size()), again.data()), 64);
    EXPECT_EQ(again, out);

    const Aes256CbcDecryptor dec(key.data(), iv.data(), false);
    Bytes back(out.size());
    ASSERT_EQ(dec.Decrypt(out.data(), static_cast<int>(out.size()), back.data()), 64);
    EXPECT_EQ(back, plain);
}

TEST(AesCbcTest, PaddedSizesAndRefusals)
{
    std::mt19937_64 rng(22);
    const Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16);
    const Aes256CbcEncryptor padded(key.data(), iv.data(), true);
    const Aes256CbcEncryptor unpadded(key.data(), iv.data(), false);
    const Bytes data = RandomBytes(rng, 64);
    Bytes out(96);
    struct Case {
        int size;
        bool pad;
        int want;
    };
    // Padding adds 1 to 16 bytes: 15 grows to 16, while 16 already fills a block and grows to 32.
    // Empty input gives 0 even with padding on, where PKCS#7 would produce a whole block. Without
    // padding, 20 is refused because it is not a multiple of 16, and a negative size is refused
    // too.
    const Case cases[] = {{15, true, 16}, {16, true, 32}, {17, true, 32}, {32, true, 48},
                          {0, true, 0},   {0, false, 0},  {20, false, 0}, {48, false, 48}, {-16, true, 0}};
    for (const auto& c : cases) {
        const Aes256CbcEncryptor& enc = c.pad ? padded : unpadded;
        EXPECT_EQ(enc.Encrypt(data.data(), c.size, out.data()), c.want) << c.size << " pad " << c.pad;
    }
    EXPECT_EQ(padded.Encrypt(nullptr, 16, out.data()), 0);
    EXPECT_EQ(padded.Encrypt(data.data(), 16, nullptr), 0);

    // A 16-byte plaintext ends in a block of sixteen 16s chained as usual.
    ASSERT_EQ(padded.Encrypt(data.data(), 16, out.data()), 32);
    Bytes with_block(data.begin(), data.begin() + 16);
    // The first 16 is the number of bytes to insert and the second is their value.
    with_block.insert(with_block.end(), 16, 16);
    Bytes raw(32);
    ASSERT_EQ(unpadded.Encrypt(with_block.data(), 32, raw.data()), 32);
    EXPECT_EQ(ToHex(out.data(), 32), ToHex(raw));

    const Aes256CbcDecryptor dec(key.data(), iv.data(), true);
    Bytes back(64);
    // The buffer holds 32 bytes of valid ciphertext, so each refusal here is due to the one
    // argument that is wrong: an empty, partial or negative size, or a null pointer.
    EXPECT_EQ(dec.Decrypt(out.data(), 0, back.data()), 0);
    EXPECT_EQ(dec.Decrypt(out.data(), 31, back.data()), 0);
    EXPECT_EQ(dec.Decrypt(nullptr, 32, back.data()), 0);
    EXPECT_EQ(dec.Decrypt(out.data(), 32, nullptr), 0);
    EXPECT_EQ(dec.Decrypt(out.data(), -32, back.data()), 0);
}

TEST(AesCbcTest, PaddingCheck)
{
    std::mt19937_64 rng(23);
    const Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16);
    // Encrypting without padding lets the test choose the final plaintext block freely, including
    // endings that a padding encryptor would not produce.
    const Aes256CbcEncryptor raw(key.data(), iv.data(), false);
    const Aes256CbcDecryptor dec(key.data(), iv.data(), true);
    // Last plaintext block as the decryptor will see it; expected result for 32 bytes.
    struct Case {
        const char* last_block;
        int want;
    };
    // The last byte names the pad length and must lie in 1 to 16, and that many trailing bytes
    // must hold the same value. An ending of 13 03 03 03 gives 32 - 3 = 29, while 13 04 03 03
    // claims three bytes but has a 4 among them and gives 0.
    const Case cases[] = {
        {"0102030405060708090a0b0c0d0e0f00", 0},           // pad byte 0
        {"0102030405060708090a0b0c0d0e0f11", 0},           // 17
        {"01020304050607080910111213030303", 32 - 3},      // three 3s
        {"01020304050607080910111213040303", 0},           // a different byte inside
        {"01020304050607080910111213141501", 32 - 1},      // one 1
        {"10101010101010101010101010101010", 32 - 16},     // a whole block of padding
        {"11101010101010101010101010101010", 0},           // the first of sixteen differs
        {"ffffffffffffffffffffffffffffffff", 0},           // 255
    };
    for (const auto& c : cases) {
        Bytes plain = RandomBytes(rng, 16);
        const Bytes last = FromHex(c.last_block);
        plain.insert(plain.end(), last.begin(), last.end());
        Bytes cipher(32), out(32);
        ASSERT_EQ(raw.Encrypt(plain.data(), 32, cipher.data()), 32);
        EXPECT_EQ(dec.Decrypt(cipher.data(), 32, out.data()), c.want) << c.last_block;
        // The decrypted bytes stay in the buffer whatever the verdict.
        EXPECT_EQ(out, plain);
    }
    // One block that is all padding decrypts to nothing.
    const Bytes sixteen(16, 16);
    Bytes cipher(16), out(16);
    ASSERT_EQ(raw.Encrypt(sixteen.data(), 16, cipher.data()), 16);
    // This 0 is the valid length 16 - 16. The return value alone does not tell it from a refusal.
    EXPECT_EQ(dec.Decrypt(cipher.data(), 16, out.data()), 0);
}

TEST(AesCbcTest, AgreesWithOpenSslAcrossLengths)
{
    std::mt19937_64 rng(24);
    for (int len = 0; len <= 100; ++len) {
        const Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16), plain = RandomBytes(rng, len);
        const Aes256CbcEncryptor enc(key.data(), iv.data(), true);
        // The worst case is a length that is a multiple of 16, which gains a full block.
        Bytes out(len + 16);
        const int n = enc.Encrypt(plain.data(), len, out.data());
        // OpenSSL would turn an empty plaintext into one block of padding, so there is nothing to
        // compare for this length.
        if (len == 0) {
            EXPECT_EQ(n, 0);
            continue;
        }
        // Rounds up to the next multiple of 16 and goes a full block further when already on one:
        // 15 gives 16, 16 gives 32 and 100 gives 112.
        ASSERT_EQ(n, 16 * (len / 16 + 1));
        out.resize(n);
        EXPECT_EQ(ToHex(out), ToHex(OpenSslCbc(true, key, iv, true, plain))) << len;
        const Aes256CbcDecryptor dec(key.data(), iv.data(), true);
        // Sized for the padded length, since the decryptor writes the padding bytes too. The
        // return value then says where to cut.
        Bytes back(out.size());
        ASSERT_EQ(dec.Decrypt(out.data(), n, back.data()), len);
        back.resize(len);
        EXPECT_EQ(back, plain);
        if (len % 16 == 0) {
            const Aes256CbcEncryptor raw(key.data(), iv.data(), false);
            Bytes r(len);
            ASSERT_EQ(raw.Encrypt(plain.data(), len, r.data()), len);
            EXPECT_EQ(ToHex(r), ToHex(OpenSslCbc(true, key, iv, false, plain)));
        }
    }
}

TEST(AesCbcTest, KeyMaterialIsWipedOnDestruction)
{
    // Fill values other than zero make leftover key, IV or data bytes show up in the count.
    const Bytes key(32, 0xa5), iv(16, 0x5a), data(40, 0x77);
    Bytes out(48), plain(48);
    // Only the padding flag (true) may remain.
    const Bytes enc = BytesLeftAfterDestruction<Aes256CbcEncryptor>(
        [&](Aes256CbcEncryptor& e) { e.Encrypt(data.data(), 40, out.data()); }, key.data(), iv.data(), true);
    EXPECT_LE(NonZeroBytes(enc), 1u);
    // Works on the ciphertext that the encryptor's callback put in the shared buffer, so it has to
    // come second.
    const Bytes dec = BytesLeftAfterDestruction<Aes256CbcDecryptor>(
        [&](Aes256CbcDecryptor& d) { d.Decrypt(out.data(), 48, plain.data()); },
        key.data(), iv.data(), true);
    EXPECT_LE(NonZeroBytes(dec), 1u);
    // A bare context holds no padding flag, so here the limit is zero.
    const Bytes ctx = BytesLeftAfterDestruction<Aes256Context>([&](Aes256Context& c) { Aes256Init(&c, key.data()); });
    EXPECT_EQ(NonZeroBytes(ctx), 0u);
}

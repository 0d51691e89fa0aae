/*
 * Checks the ChaCha20 key stream against RFC 8439 vectors, against OpenSSL and against itself. A
 * stream gets its key first, then a block position through Seek and a nonce through SetIV, and
 * Generate or Crypt moves it forward in whole blocks. Because the class has a 64-bit block number
 * and a 64-bit nonce, a helper repacks the RFC's layout before the vectors can be used. Further
 * tests cover block boundaries, the counter's carry, 16-byte keys and the wiping of the object.
 */
#include <crypto/chacha20.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

using namespace crypto_test;

namespace {
// Reads four bytes, lowest first, into a 64-bit value so that callers can shift it by 32 without
// losing bits. The caller must make sure that pos + 3 is inside the vector.
uint64_t ReadLe(const Bytes& b, size_t pos)
{
    return uint64_t{b[pos]} | uint64_t{b[pos + 1]} << 8 | uint64_t{b[pos + 2]} << 16 | uint64_t{b[pos + 3]} << 24;
}

const Bytes RFC_KEY = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

// The RFC's 32-bit counter and 96-bit nonce occupy words 12 to 15: the low word of our
// 64-bit block number is the RFC counter and the nonce's first word its high word.
ChaCha20Stream RfcStream(const Bytes& key, uint32_t counter, const Bytes& nonce12)
{
    ChaCha20Stream s(key.data(), key.size());
    const uint64_t n0 = ReadLe(nonce12, 0), n1 = ReadLe(nonce12, 4), n2 = ReadLe(nonce12, 8);
    // With counter 1 and a nonce starting 00 00 00 09, n0 is 0x09000000 and the block number
    // becomes 0x0900000000000001.
    s.Seek(counter | (n0 << 32));
    s.SetIV(n1 | (n2 << 32));
    return s;
}
} // namespace

TEST(ChaCha20Test, Rfc8439BlockFunction)
{
    ChaCha20Stream s = RfcStream(RFC_KEY, 1, FromHex("000000090000004a00000000"));
    unsigned char out[64];
    s.Generate(out, 64);
    EXPECT_EQ(ToHex(out, 64), "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b"
                              "02a2b5129cd1de164eb9cbd083e8a2503c4e");
}

TEST(ChaCha20Test, Rfc8439Encryption)
{
    const Bytes plain = FromText("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
                                 "future, sunscreen would be it.");
    // The text is 114 bytes long, so the second block is used only in part.
    ChaCha20Stream s = RfcStream(RFC_KEY, 1, FromHex("000000000000004a00000000"));
    Bytes cipher(plain.size());
    s.Crypt(plain.data(), cipher.data(), plain.size());
    EXPECT_EQ(ToHex(cipher), "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd"
                             "62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce9"
                             "1ab77937365af90bbf74a35be6b40b8eedf2785e42874d");
    // Crypting again from the same position restores the text, also in place.
    ChaCha20Stream again = RfcStream(RFC_KEY, 1, FromHex("000000000000004a00000000"));
    again.Crypt(cipher.data(), cipher.data(), cipher.size());
    EXPECT_EQ(cipher, plain);
}

TEST(ChaCha20Test, ZeroKeyStreamAndBlockBoundaries)
{
    const Bytes zero_key(32, 0);
    const char* block0 = "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d84"
                         "a376a43b8f41518a11cc387b669b2ee6586";
    ChaCha20Stream a;
    a.LoadKey(zero_key.data(), 32);
    unsigned char full[128];
    a.Generate(full, 128);
    EXPECT_EQ(ToHex(full, 64), block0);

    // Two draws of 32 bytes: the second starts at block 1, not at byte 32 of block 0.
    ChaCha20Stream b(zero_key.data(), 32);
    unsigned char half[32];
    b.Generate(half, 32);
    EXPECT_EQ(ToHex(half, 32), ToHex(full, 32));
    b.Generate(half, 32);
    EXPECT_EQ(ToHex(half, 32), ToHex(full + 64, 32));

    // 0 bytes leave the counter, 1 byte uses a block, 65 bytes two.
    struct Case {
        size_t first;
        uint64_t blocks_used;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{64, 1}, Case{65, 2}}) {
        ChaCha20Stream s(zero_key.data(), 32);
        // One spare byte gives the empty draw a real buffer to point to.
        Bytes skip(c.first + 1);
        s.Generate(skip.data(), c.first);
        unsigned char next[64], want[64];
        s.Generate(next, 64);
        ChaCha20Stream ref(zero_key.data(), 32);
        // Jumping straight to the expected block gives an independent reference for where the
        // first draw left the counter.
        ref.Seek(c.blocks_used);
        ref.Generate(want, 64);
        EXPECT_EQ(ToHex(next, 64), ToHex(want, 64)) << c.first;
    }

    // Reloading the key restarts the stream at block 0 with nonce 0.
    a.SetIV(77);
    a.LoadKey(zero_key.data(), 32);
    a.Generate(full, 64);
    EXPECT_EQ(ToHex(full, 64), block0);
}

TEST(ChaCha20Test, CounterCarriesIntoTheHighWord)
{
    std::mt19937_64 rng(15);
    const Bytes key = RandomBytes(rng, 32);
    ChaCha20Stream s(key.data(), 32);
    // The first block takes the largest 32-bit number, so the second must be number 0x100000000. A
    // lost carry would repeat block 0 instead.
    s.Seek(0xffffffffULL);
    unsigned char two[128];
    s.Generate(two, 128);
    ChaCha20Stream t(key.data(), 32);
    t.Seek(0x100000000ULL);
    unsigned char second[64];
    t.Generate(second, 64);
    EXPECT_EQ(ToHex(two + 64, 64), ToHex(second, 64));
}

TEST(ChaCha20Test, AgreesWithOpenSslOnRandomInputs)
{
    std::mt19937_64 rng(16);
    for (int round = 0; round < 20; ++round) {
        const Bytes key = RandomBytes(rng, 32);
        Bytes iv = RandomBytes(rng, 16);
        // Byte 3 is the top byte of the little-endian counter, so the start is below 0x01000000,
        // and at most 299 bytes add no more than five blocks.
        iv[3] = 0; // keep the 32-bit counter far from wrapping
        const Bytes msg = RandomBytes(rng, rng() % 300);
        Bytes ref(msg.size() + 1);
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0;
        // OpenSSL takes a 16-byte IV whose first 4 bytes are the counter and whose other 12 are
        // the nonce, which is why the same bytes are split that way for RfcStream.
        EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv.data());
        EVP_EncryptUpdate(ctx, ref.data(), &len, msg.data(), static_cast<int>(msg.size()));
        EVP_CIPHER_CTX_free(ctx);
        ref.resize(msg.size());
        ChaCha20Stream s = RfcStream(key, static_cast<uint32_t>(ReadLe(iv, 0)), Bytes(iv.begin() + 4, iv.end()));
        Bytes out(msg.size());
        s.Crypt(msg.data(), out.data(), msg.size());
        EXPECT_EQ(ToHex(out), ToHex(ref));
        // Crypting zeros gives the key stream itself.
        ChaCha20Stream g = RfcStream(key, static_cast<uint32_t>(ReadLe(iv, 0)), Bytes(iv.begin() + 4, iv.end()));
        // The copy is taken before any output is drawn, so both streams start at the same
        // position.
        ChaCha20Stream c = g;
        Bytes stream(msg.size()), zeros(msg.size(), 0), crypted(msg.size());
        g.Generate(stream.data(), stream.size());
        c.Crypt(zeros.data(), crypted.data(), zeros.size());
        EXPECT_EQ(stream, crypted);
    }
}

TEST(ChaCha20Test, ShortKeyUsesItsOwnConstantsAndRepeatsTheKey)
{
    std::mt19937_64 rng(17);
    const Bytes key16 = RandomBytes(rng, 16); // exactly 16 readable bytes
    ChaCha20Stream s(key16.data(), 16);
    unsigned char a[64];
    s.Generate(a, 64);
    Bytes doubled = key16;
    // Copies from key16 and not from doubled itself, since inserting a vector's own range into it
    // is not allowed.
    doubled.insert(doubled.end(), key16.begin(), key16.end());
    ChaCha20Stream t(doubled.data(), 32);
    unsigned char b[64];
    t.Generate(b, 64);
    // Same key words, other constants: the two streams differ.
    EXPECT_NE(ToHex(a, 64), ToHex(b, 64));
    // A second stream from the same short key must match, which rules out that the difference
    // above came from bytes read beyond the key.
    ChaCha20Stream again(key16.data(), 16);
    unsigned char c[64];
    again.Generate(c, 64);
    EXPECT_EQ(ToHex(a, 64), ToHex(c, 64));
}

TEST(ChaCha20Test, KeyIsWipedOnDestruction)
{
    const Bytes key(32, 0xa5);
    const Bytes left = BytesLeftAfterDestruction<ChaCha20Stream>(
        [](ChaCha20Stream& s) {
            // A hundred bytes end inside the second block, so the wipe is also checked after a
            // partly used block.
            unsigned char out[100];
            s.Generate(out, sizeof(out));
        },
        key.data(), key.size());
    EXPECT_EQ(NonZeroBytes(left), 0u);
}

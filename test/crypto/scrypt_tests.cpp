/*
 * Tests scrypt from the inside out: the Salsa20/8 core, the block mix made of two core calls,
 * ROMix over a table, PBKDF2-HMAC-SHA256, and finally the complete proof-of-work hash. The inner
 * steps work on 32-bit words, so Words and FromWords convert between those and the byte strings of
 * the vectors. Fixed vectors check the single steps, while OpenSSL serves as the reference for
 * random input. One test runs the hash in a caller's scratch area and watches the bytes around it.
 */
#include <crypto/scrypt.h>

#include "crypto_test_util.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

using namespace crypto_test;

namespace {

// Reads four bytes per word with the lowest byte first, so 7e 87 9a 21 becomes 0x219a877e,
// whatever the byte order of the host. Bytes beyond the last multiple of four are dropped.
std::vector<uint32_t> Words(const Bytes& b)
{
    std::vector<uint32_t> w(b.size() / 4);
    for (size_t i = 0; i < w.size(); ++i) {
        w[i] = uint32_t{b[4 * i]} | uint32_t{b[4 * i + 1]} << 8 | uint32_t{b[4 * i + 2]} << 16 |
               uint32_t{b[4 * i + 3]} << 24;
    }
    return w;
}

// The inverse of Words: shifts by 0, 8, 16 and 24 bits put the lowest byte out first.
Bytes FromWords(const uint32_t* w, size_t n)
{
    Bytes b;
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(w[i] >> (8 * k)));
    }
    return b;
}

// Runs scrypt with r = 1 and p = 1; the 0 after them selects OpenSSL's default memory limit. A
// failed call is reported by the expectation but does not end the test, and the buffer is still
// returned.
Bytes OpenSslScrypt(const Bytes& pass, const Bytes& salt, uint64_t n, size_t length)
{
    Bytes out(length);
    EXPECT_EQ(1, EVP_PBE_scrypt(reinterpret_cast<const char*>(pass.data()), pass.size(), salt.data(), salt.size(), n, 1,
                                1, 0, out.data(), out.size()));
    return out;
}

// 128 bytes, the block size for r = 1: two halves of 64 bytes, or 32 words. BlockMix and RoMix
// start from the same input.
const char* ROMIX_INPUT = "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad"
                          "89f68f4811d1e87bcc3bd7400a9ffd29094f0184639574f39ae5a1315217bcd7"
                          "894991447213bb226c25b54da86370fbcd984380374666bb8ffcb5bf40c254b0"
                          "67d27c51ce4ad5fed829c90b505a571b7f4d1cad6a523cda770e67bceaaf7e89";

} // namespace

TEST(ScryptTest, Salsa20_8Core)
{
    // Salsa20/8 of B alone is XorSalsa8 with a zero second block.
    std::vector<uint32_t> b = Words(FromHex("7e879a214f3ec9867ca940e641718f26baee555b8c61c1b50df846116dcd3b1d"
                                            "ee24f319df9b3d8514121e4b5ac5aa3276021d2909c74829edebc68db8b8c25e"));
    // The input above is the XOR of the two halves of ROMIX_INPUT, for example f7ce0b65 ^ 89499144
    // = 7e879a21. With zero as the second block it goes into the core unchanged, which is why the
    // result equals the first half of the BlockMix vector.
    const uint32_t zero[16] = {};
    XorSalsa8(b.data(), zero);
    EXPECT_EQ(ToHex(FromWords(b.data(), 16)), "a41f859c6608cc993b81cacb020cef05044b2181a2fd337dfd7b1c6396682f29"
                                              "b4393168e3c9e6bcfe6bc5b7a06d96bae424cc102c91745c24ad673dc7618f81");
}

TEST(ScryptTest, BlockMix)
{
    std::vector<uint32_t> x = Words(FromHex(ROMIX_INPUT));
    // The order matters: the first call replaces the first half with the core of both halves
    // XORed, and the second call mixes that new half into the other one. With r = 1 the two
    // results are already in output order, so no shuffle follows.
    XorSalsa8(&x[0], &x[16]);
    XorSalsa8(&x[16], &x[0]);
    EXPECT_EQ(ToHex(FromWords(x.data(), 32)), "a41f859c6608cc993b81cacb020cef05044b2181a2fd337dfd7b1c6396682f29"
                                              "b4393168e3c9e6bcfe6bc5b7a06d96bae424cc102c91745c24ad673dc7618f81"
                                              "20edc975323881a80540f64c162dcd3c21077cfe5f8d5fe2b1a4168f953678b7"
                                              "7d3b3d803b60e4ab920996e59b4d53b65d2a225877d5edf5842cb9f14eefe425");
}

TEST(ScryptTest, RoMix)
{
    std::vector<uint32_t> x = Words(FromHex(ROMIX_INPUT));
    // Room for N = 16 copies of the 32-word state.
    std::vector<uint32_t> v(16 * 32);
    scrypt_internal::RoMix(x.data(), v.data(), 16);
    EXPECT_EQ(ToHex(FromWords(x.data(), 32)), "79ccc193629debca047f0b70604bf6b62ce3dd4a9626e355fafc6198e6ea2b46"
                                              "d58413673b99b029d665c357601fb426a0b2f4bba200ee9f0a43d19b571a9c71"
                                              "ef1142e65d5a266fddca832ce59faa7cac0b9cf1be2bffca300d01ee387619c4"
                                              "ae12fd4438f203a0e4e1c47ec314861f4e9087cb33396a6873e8f9d2539a4b8e");
}

TEST(ScryptTest, Pbkdf2Vectors)
{
    unsigned char out[64];
    const Bytes passwd = FromText("passwd"), salt = FromText("salt");
    Pbkdf2HmacSha256(passwd.data(), passwd.size(), salt.data(), salt.size(), 1, out, 64);
    EXPECT_EQ(ToHex(out, 64), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    const Bytes password = FromText("Password"), nacl = FromText("NaCl");
    // The high iteration count covers the repeated HMAC loop, which a count of 1 does not enter;
    // 64 bytes of output take two 32-byte PBKDF2 blocks.
    Pbkdf2HmacSha256(password.data(), password.size(), nacl.data(), nacl.size(), 80000, out, 64);
    EXPECT_EQ(ToHex(out, 64), "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
                              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(ScryptTest, Pbkdf2LengthsAndKeySizes)
{
    std::mt19937_64 rng(41);
    // A key of exactly 64 bytes is used as it is, 65 bytes are hashed first; output
    // lengths that are not a multiple of 32 write only what is needed.
    for (size_t key_len : {0, 1, 63, 64, 65, 80}) {
        for (size_t out_len : {0, 1, 31, 32, 33, 100}) {
            const Bytes key = RandomBytes(rng, key_len), salt = RandomBytes(rng, 20);
            // One byte more than asked for, so the vector is not empty when out_len is 0.
            Bytes ref(out_len + 1);
            PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()), salt.data(),
                              static_cast<int>(salt.size()), 3, EVP_sha256(), static_cast<int>(out_len), ref.data());
            // The extra last byte is a marker that shows a write past out_len. With out_len 33,
            // one byte of the second PBKDF2 block is wanted and the other 31 must not reach the
            // buffer.
            Bytes out(out_len + 1, 0x5a);
            Pbkdf2HmacSha256(key.data(), key.size(), salt.data(), salt.size(), 3, out.data(), out_len);
            EXPECT_EQ(ToHex(out.data(), out_len), ToHex(ref.data(), out_len)) << key_len << " " << out_len;
            EXPECT_EQ(out[out_len], 0x5a);
        }
    }
}

TEST(ScryptTest, PowHashEqualsOpenSslScrypt)
{
    std::mt19937_64 rng(42);
    std::vector<Bytes> inputs = {Bytes(80, 0), Bytes(80, 0xff)};
    for (int i = 0; i < 6; ++i) inputs.push_back(RandomBytes(rng, 80));
    for (const auto& in : inputs) {
        unsigned char out[32];
        // The 80-byte input is both password and salt, with N = 1024 and a 32-byte result, as the
        // reference call spells out.
        ScryptPowHash(in.data(), out);
        EXPECT_EQ(ToHex(out, 32), ToHex(OpenSslScrypt(in, in, 1024, 32)));
    }
}

TEST(ScryptTest, ScratchAlignmentStaysInsideTheArea)
{
    std::mt19937_64 rng(43);
    const Bytes in = RandomBytes(rng, 80);
    const Bytes want = OpenSslScrypt(in, in, 1024, 32);
    // Guard bytes on both sides of areas starting at every offset from a 64-byte boundary.
    const size_t guard = 64;
    // Room to align, the front guard, the largest offset, the area and the back guard.
    const size_t total = 63 + guard + 63 + SCRYPT_SCRATCHPAD_SIZE + guard;
    auto storage = std::make_unique<unsigned char[]>(total);
    // Rounds up to a multiple of 64 by adding 63 and clearing the low six bits: an address ending
    // in 0x01 moves on to 0x40, and one ending in 0x00 stays. At most 63 bytes are skipped, the
    // first term of total.
    const uintptr_t base = (reinterpret_cast<uintptr_t>(storage.get()) + 63) & ~uintptr_t{63};
    for (size_t offset : {0, 1, 17, 63}) {
        unsigned char* area = reinterpret_cast<unsigned char*>(base) + guard + offset;
        // Refilled for each offset, because the previous run left its table in the storage and the
        // areas overlap.
        std::memset(storage.get(), 0xcc, total);
        unsigned char out[32];
        ScryptPowHashWithScratch(in.data(), out, area);
        EXPECT_EQ(ToHex(out, 32), ToHex(want)) << offset;
        // Counts backwards from the area, so index -64 is the first byte of the front guard.
        for (size_t i = 1; i <= guard; ++i) EXPECT_EQ(area[-static_cast<ptrdiff_t>(i)], 0xcc);
        for (size_t i = 0; i < guard; ++i) EXPECT_EQ(area[SCRYPT_SCRATCHPAD_SIZE + i], 0xcc);
        // A table that starts on the boundary leaves the last 63 bytes of the area alone.
        if (offset == 0) {
            // 131072 is 1024 entries of 128 bytes, the size of the table itself.
            for (size_t i = 131072; i < SCRYPT_SCRATCHPAD_SIZE; ++i) EXPECT_EQ(area[i], 0xcc);
        }
    }
}

TEST(ScryptTest, Rfc7914FirstVectorFromThePieces)
{
    // scrypt("", "", N=16, r=1, p=1, 64) built from PBKDF2 and ROMix.
    unsigned char b[128];
    // An empty password and salt, stretched to the 128 bytes that ROMix takes for r = 1 and p = 1.
    Pbkdf2HmacSha256(nullptr, 0, nullptr, 0, 1, b, 128);
    std::vector<uint32_t> x = Words(Bytes(b, b + 128));
    std::vector<uint32_t> v(16 * 32);
    scrypt_internal::RoMix(x.data(), v.data(), 16);
    const Bytes mixed = FromWords(x.data(), 32);
    unsigned char out[64];
    // The mixed block now serves as the salt and the password stays the same, here empty; a single
    // iteration gives the final key.
    Pbkdf2HmacSha256(nullptr, 0, mixed.data(), mixed.size(), 1, out, 64);
    EXPECT_EQ(ToHex(out, 64), "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442"
                              "fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3628cf35e20c38d18906");
}

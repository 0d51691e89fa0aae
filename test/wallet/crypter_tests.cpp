/*
 * Checks how a passphrase becomes a key, how that key encrypts a master key, and how the master
 * key in turn encrypts private keys. A passphrase, an 8-byte salt and a round count are stretched
 * into a 32-byte key and a 16-byte IV, which a WalletCrypter then uses for AES-256-CBC. For
 * private keys the master key is the AES key and the IV comes from the public key, so a secret can
 * only be opened together with the public key it was stored for. A crypter needs a successful
 * derivation or SetKeyMaterial call before it can encrypt or decrypt.
 */
#include <wallet/crypter.h>

#include <hash.h>
#include <key.h>
#include <pubkey.h>
#include <util/strencodings.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace storage_test;

// Two hex digits give one byte, so a 32-byte key takes 64 digits.
MasterKeyMaterial Material(const std::string& hex)
{
    const std::vector<unsigned char> bytes = HexToBytes(hex);
    return MasterKeyMaterial(bytes.begin(), bytes.end());
}

// The reserve comes before the assign so that the text, at most 13 characters in these tests, fits
// without the string growing.
LockedString Pass(const char* text)
{
    LockedString pass;
    pass.reserve(100);
    pass.assign(text);
    return pass;
}

// Key and IV for known stretching inputs, computed independently (SHA-512 of pass phrase
// and salt, rehashed rounds - 1 times).
TEST(CrypterTest, StretchPassphrase)
{
    struct Case {
        const char* pass;
        const char* salt;
        unsigned int rounds;
        const char* key;
        const char* iv;
    };
    // One round means the first hash is used as it is, while 25000 rounds rehash it 24999 times;
    // the two cases share pass phrase and salt, so only the round count separates their results.
    const Case cases[] = {
        {"correct horse", "0102030405060708", 1, "82039b3891c3582aa0239b85bff8fdc8335832f75382df93a23f1de9c1ab486f",
         "def84f466c7e03910f32e6363735b961"},
        {"correct horse", "0102030405060708", 25000,
         "947affcb4c06c59c6b16d8a75a315e5c14cdece8fee92976ab8cf9fb092c3e83", "3003aa25502338cfb1314d5a27faf305"},
        {"", "0000000000000000", 2, "d6f117761cef5715fcb3fe49a3cf2ebb268acec9e9d87a1e8812a8aa811a1d02",
         "ed636b9d04694c160fd071e687772d0c"},
    };
    for (const Case& c : cases) {
        unsigned char key[32];
        unsigned char iv[16];
        // The return value is the key length in bytes, and 0 stands for a refusal, as the two
        // calls after the loop show.
        ASSERT_EQ(WalletCrypter::StretchPassphrase(HexToBytes(c.salt), Pass(c.pass), c.rounds, key, iv), 32);
        EXPECT_EQ(EncodeHex(key, 32), c.key) << c.rounds;
        EXPECT_EQ(EncodeHex(iv, 16), c.iv) << c.rounds;

        // The crypter derived from the same inputs encrypts as one made from that key and IV.
        WalletCrypter derived;
        ASSERT_TRUE(derived.DeriveKeyFromPassphrase(Pass(c.pass), HexToBytes(c.salt), c.rounds, 0));
        WalletCrypter direct;
        ASSERT_TRUE(direct.SetKeyMaterial(MasterKeyMaterial(key, key + 32), std::vector<unsigned char>(iv, iv + 16)));
        std::vector<unsigned char> a, b;
        // CBC has no randomness of its own, so equal key, IV and plaintext must give equal
        // ciphertext; comparing a and b therefore compares the key material that the two crypters
        // hold.
        ASSERT_TRUE(derived.EncryptBytes(Material("00112233"), a));
        ASSERT_TRUE(direct.EncryptBytes(Material("00112233"), b));
        EXPECT_EQ(a, b);
    }
    unsigned char key[32];
    unsigned char iv[16];
    // Zero rounds and a missing key buffer are each refused with otherwise good arguments.
    EXPECT_EQ(WalletCrypter::StretchPassphrase(HexToBytes("0102030405060708"), Pass("x"), 0, key, iv), 0);
    EXPECT_EQ(WalletCrypter::StretchPassphrase(HexToBytes("0102030405060708"), Pass("x"), 1, nullptr, iv), 0);
}

TEST(CrypterTest, DerivationRefusals)
{
    const std::vector<unsigned char> salt8 = HexToBytes("0102030405060708");
    WalletCrypter crypter;
    // The salt must be exactly 8 bytes: 7 and 9 both fail, and so do zero rounds with a good salt.
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(Pass("p"), HexToBytes("01020304050607"), 1, 0));
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(Pass("p"), HexToBytes("010203040506070809"), 1, 0));
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(Pass("p"), salt8, 0, 0));
    std::vector<unsigned char> out;
    EXPECT_FALSE(crypter.EncryptBytes(Material("00"), out)) << "no key set";

    // An unknown method fails, and a crypter whose derivation failed encrypts nothing
    // (rather than with the wiped, all-zero key).
    ASSERT_TRUE(crypter.DeriveKeyFromPassphrase(Pass("p"), salt8, 1, 0));
    // Only the last argument, the method, differs from the successful call before it. That call
    // matters: the crypter held a usable key, so the refusals below show that a failed derivation
    // also drops the earlier key.
    EXPECT_FALSE(crypter.DeriveKeyFromPassphrase(Pass("p"), salt8, 1, 1));
    EXPECT_FALSE(crypter.EncryptBytes(Material("00"), out));
    MasterKeyMaterial plain;
    EXPECT_FALSE(crypter.DecryptBytes(std::vector<unsigned char>(16, 0), plain));

    // Each call has one wrong size: 62 digits make a 31-byte key beside a good IV, then a 32-byte
    // key comes with a 15-byte IV.
    EXPECT_FALSE(crypter.SetKeyMaterial(Material(std::string(62, '1')), std::vector<unsigned char>(16)));
    EXPECT_FALSE(crypter.SetKeyMaterial(Material(std::string(64, '1')), std::vector<unsigned char>(15)));
}

// NIST SP 800-38A F.2.5 (AES-256-CBC) with PKCS#7 padding: the four blocks of the
// published vector, then the padding block (checked with the openssl tool).
TEST(CrypterTest, EncryptsAes256Cbc)
{
    WalletCrypter crypter;
    ASSERT_TRUE(crypter.SetKeyMaterial(Material("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
                                       HexToBytes("000102030405060708090a0b0c0d0e0f")));
    // These 64 bytes fill four blocks exactly, yet the padding still adds a whole block of 16, so
    // the ciphertext is 80 bytes.
    const MasterKeyMaterial plain = Material(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f"
        "9b17ad2b417be66c3710");
    std::vector<unsigned char> cipher;
    ASSERT_TRUE(crypter.EncryptBytes(plain, cipher));
    EXPECT_EQ(EncodeHex(cipher.data(), cipher.size()),
              "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05"
              "e2c39be9fcda6c19078c6a9d1b3f461796d6b0d6b2e0c2a72b4d80e644");
    MasterKeyMaterial back;
    ASSERT_TRUE(crypter.DecryptBytes(cipher, back));
    EXPECT_EQ(back, plain);
}

TEST(CrypterTest, CiphertextSizesAndBadInput)
{
    WalletCrypter crypter;
    ASSERT_TRUE(crypter.DeriveKeyFromPassphrase(Pass("pw"), HexToBytes("0102030405060708"), 10, 0));
    // The ciphertext length is the next multiple of 16 strictly above the plaintext length: 33
    // grows by 15 to 48, while 32 is already a multiple and grows by a full 16 to 48.
    for (const auto& [plain_len, cipher_len] : {std::pair{32, 48}, {33, 48}, {48, 64}, {1, 16}}) {
        std::vector<unsigned char> cipher;
        ASSERT_TRUE(crypter.EncryptBytes(MasterKeyMaterial(plain_len, 0x42), cipher));
        EXPECT_EQ(int(cipher.size()), cipher_len) << plain_len;
        MasterKeyMaterial back;
        ASSERT_TRUE(crypter.DecryptBytes(cipher, back));
        EXPECT_EQ(back, MasterKeyMaterial(plain_len, 0x42));
    }
    std::vector<unsigned char> cipher;
    ASSERT_TRUE(crypter.EncryptBytes(MasterKeyMaterial(32, 0x42), cipher));
    MasterKeyMaterial back;
    std::vector<unsigned char> short_cipher(cipher.begin(), cipher.end() - 1);
    EXPECT_FALSE(crypter.DecryptBytes(short_cipher, back)) << "not whole blocks";

    // Flipping a bit of the second block flips the same bit of the last plaintext
    // block, which then no longer ends in valid padding.
    std::vector<unsigned char> bad = cipher;
    // Byte 31 ends the second block and so acts on the last byte of the third, which is all
    // padding for a 32-byte plaintext. That byte turns from 0x10 into 0x45, or 69, more than the
    // 16 that padding can be.
    bad[31] ^= 0x55;
    EXPECT_FALSE(crypter.DecryptBytes(bad, back));
}

TEST(CrypterTest, WrongPassphraseIsRefused)
{
    const MasterKeyMaterial master = Material("5e1c66ae0e04d62f182e24f96a3b7b87e5c3e8b407b7c7898a9b587940b1a49a");
    const std::vector<unsigned char> salt = HexToBytes("a1a2a3a4a5a6a7a8");
    // The salt and round count are kept beside the encrypted key because the same key can only be
    // derived again from the same three inputs.
    CMasterKey record;
    record.vchSalt = salt;
    record.nDeriveIterations = 100;
    {
        // This crypter ends with its block, so the opening below depends on the record and the
        // passphrase alone.
        WalletCrypter crypter;
        ASSERT_TRUE(crypter.DeriveKeyFromPassphrase(Pass("right"), salt, 100, 0));
        ASSERT_TRUE(crypter.EncryptBytes(master, record.vchCryptedKey));
    }
    ASSERT_EQ(record.vchCryptedKey.size(), 48u);

    WalletCrypter right;
    ASSERT_TRUE(right.DeriveKeyFromPassphrase(Pass("right"), record.vchSalt, record.nDeriveIterations, 0));
    MasterKeyMaterial opened;
    ASSERT_TRUE(right.DecryptBytes(record.vchCryptedKey, opened));
    EXPECT_EQ(opened, master);

    // The wrong passphrases include near misses in case and in a trailing space, so neither may be
    // normalised away.
    for (const char* wrong : {"wrong", "Right", "right ", ""}) {
        WalletCrypter crypter;
        ASSERT_TRUE(crypter.DeriveKeyFromPassphrase(Pass(wrong), record.vchSalt, record.nDeriveIterations, 0));
        MasterKeyMaterial attempt;
        const bool decrypted = crypter.DecryptBytes(record.vchCryptedKey, attempt);
        // A wrong key can by chance leave bytes that look like valid padding, so DecryptBytes may
        // return true with garbage. Success alone proves nothing about the passphrase; the test
        // only demands that the master key does not come out.
        EXPECT_FALSE(decrypted && attempt == master) << wrong;
    }
}

class KeyCrypterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureSigningContext(); }
};

TEST_F(KeyCrypterTest, KeySecretsRoundTripUnderTheMasterKey)
{
    const MasterKeyMaterial master(32, 0x17);
    // The compression flag changes the serialised public key and with it the IV, so both forms are
    // run.
    for (bool compressed : {true, false}) {
        CKey key;
        key.GenerateRandom(compressed);
        const CPubKey pubkey = key.DerivePubKey();
        const MasterKeyMaterial secret(key.begin(), key.end());
        std::vector<unsigned char> crypted;
        ASSERT_TRUE(EncryptKeySecret(master, secret, KeySecretIvSource(pubkey), crypted));
        EXPECT_EQ(crypted.size(), 48u);

        // The IV is the first 16 bytes of the double SHA-256 of the public key.
        const uint256 iv_source = DoubleSha256OfBytes(std::span<const unsigned char>(pubkey.data(), pubkey.size()));
        WalletCrypter direct;
        ASSERT_TRUE(direct.SetKeyMaterial(master, std::vector<unsigned char>(iv_source.begin(), iv_source.begin() + 16)));
        MasterKeyMaterial plain;
        ASSERT_TRUE(direct.DecryptBytes(crypted, plain));
        EXPECT_EQ(plain, secret);

        CKey decrypted;
        ASSERT_TRUE(DecryptPrivateKey(master, crypted, pubkey, decrypted));
        EXPECT_EQ(decrypted, key);
        // The 32 encrypted bytes hold no compression flag, so it has to be recovered from the
        // public key passed in.
        EXPECT_EQ(decrypted.IsCompressed(), compressed);

        // Another public key gives another IV: the secret no longer belongs to it.
        CKey other;
        other.GenerateRandom(compressed);
        CKey wrong;
        // In CBC a wrong IV garbles only the first block and leaves the padding block intact.
        // Padding cannot catch this case, so the refusal has to come from checking the recovered
        // secret against the public key.
        EXPECT_FALSE(DecryptPrivateKey(master, crypted, other.DerivePubKey(), wrong));
        // So does another master key.
        EXPECT_FALSE(DecryptPrivateKey(MasterKeyMaterial(32, 0x18), crypted, pubkey, wrong));
    }
}

TEST_F(KeyCrypterTest, DecryptedSecretMustBe32Bytes)
{
    const MasterKeyMaterial master(32, 0x21);
    CKey key;
    key.GenerateRandom(true);
    const CPubKey pubkey = key.DerivePubKey();
    std::vector<unsigned char> crypted;
    // A 31-byte secret is padded to 32 bytes and decrypts without a padding error, so only a check
    // of the decrypted length can refuse it.
    ASSERT_TRUE(EncryptKeySecret(master, MasterKeyMaterial(31, 0x01), KeySecretIvSource(pubkey), crypted));
    CKey out;
    EXPECT_FALSE(DecryptPrivateKey(master, crypted, pubkey, out));
    // Here the master key is the short one, and encryption itself fails.
    EXPECT_FALSE(EncryptKeySecret(MasterKeyMaterial(31, 0x01), MasterKeyMaterial(32, 0x01), uint256(), crypted));
}

} // namespace

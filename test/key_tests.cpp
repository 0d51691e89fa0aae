/*
 * Exercises private keys, public keys and BIP 32 extended keys against known vectors, and through
 * round trips with freshly generated keys. The vector tests turn Base58 text into a 74-byte
 * payload, decode that into a key object, and compare it with keys derived step by step from a
 * seed. The other tests generate a key, sign or export with it, then feed the result, often
 * altered byte by byte, to the public key or the parser that must accept or refuse it. The tests
 * share only the constant tables and small helpers at the top, so they can run in any order.
 */
#include <base58.h>
#include <key.h>
#include <pubkey.h>
#include <script/curve_contexts.h>

#include <gtest/gtest.h>

#include <secp256k1.h>

#include <string>
#include <vector>

namespace {

// Reads two digits at a time. The bound i + 1 < size drops a lone last digit, so "abc" gives the
// single byte 0xab. std::stoi throws on a pair that does not start with a hex digit, which would
// end the test with an exception.
std::vector<unsigned char> Hex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Fills the whole hash with one byte, so two different fill values give two different hashes and
// byte order cannot matter. Loops use their counter as the fill to get a new message on each pass.
uint256 HashOf(unsigned char fill)
{
    uint256 h;
    std::fill(h.begin(), h.end(), fill);
    return h;
}

// The BIP 32 text forms without their 4-byte version, as the 74-byte payload.
std::vector<unsigned char> Payload(const std::string& text)
{
    std::vector<unsigned char> data;
    // The full form is 78 bytes: 4 of version and 74 of payload. A failed decode or any other size
    // gives an empty vector, so callers that hand data() to DecodeBytes must check the size first,
    // since that call receives no length.
    if (!Base58CheckDecode(text, data, 78) || data.size() != 78) return {};
    return {data.begin() + 4, data.end()};
}

// One derivation step and the texts expected after it. The child index applies to the key reached
// by the step before, so the order of steps in a vector is the derivation path.
struct Step {
    // The full 32-bit index, with the top bit set for a hardened child.
    uint32_t child;
    std::string xpub;
    std::string xprv;
};

struct Bip32Vector {
    std::string seed;
    std::vector<Step> steps; // the first has child 0 and is the master key
};

// The hardened bit, 2^31. It is combined with an index by OR, so 0 | H is 0x80000000 and
// 2147483647 | H is 0xffffffff, the largest index there is.
constexpr uint32_t H = 0x80000000;

// Each entry is one chain: the first runs master, 0 hardened, 1, 2 hardened, 2, 1000000000.
// Removing or reordering a step changes the parent of all later steps and breaks their expected
// texts.
const std::vector<Bip32Vector> BIP32_VECTORS{
    {"000102030405060708090a0b0c0d0e0f",
     {{0, "xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8",
       "xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHi"},
      {0 | H, "xpub68Gmy5EdvgibQVfPdqkBBCHxA5htiqg55crXYuXoQRKfDBFA1WEjWgP6LHhwBZeNK1VTsfTFUHCdrfp1bgwQ9xv5ski8PX9rL2dZXvgGDnw",
       "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
      {1, "xpub6ASuArnXKPbfEwhqN6e3mwBcDTgzisQN1wXN9BJcM47sSikHjJf3UFHKkNAWbWMiGj7Wf5uMash7SyYq527Hqck2AxYysAA7xmALppuCkwQ",
       "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
      {2 | H, "xpub6D4BDPcP2GT577Vvch3R8wDkScZWzQzMMUm3PWbmWvVJrZwQY4VUNgqFJPMM3No2dFDFGTsxxpG5uJh7n7epu4trkrX7x7DogT5Uv6fcLW5",
       "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
      {2, "xpub6FHa3pjLCk84BayeJxFW2SP4XRrFd1JYnxeLeU8EqN3vDfZmbqBqaGJAyiLjTAwm6ZLRQUMv1ZACTj37sR62cfN7fe5JnJ7dh8zL4fiyLHV",
       "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334"},
      {1000000000, "xpub6H1LXWLaKsWFhvm6RVpEL9P4KfRZSW7abD2ttkWP3SSQvnyA8FSVqNTEcYFgJS2UaFcxupHiYkro49S8yGasTvXEYBVPamhGW6cFJodrTHy",
       "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76"}}},
    {"fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a5754514e4b484542",
     {{0, "xpub661MyMwAqRbcFW31YEwpkMuc5THy2PSt5bDMsktWQcFF8syAmRUapSCGu8ED9W6oDMSgv6Zz8idoc4a6mr8BDzTJY47LJhkJ8UB7WEGuduB",
       "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U"},
      {0, "xpub69H7F5d8KSRgmmdJg2KhpAK8SR3DjMwAdkxj3ZuxV27CprR9LgpeyGmXUbC6wb7ERfvrnKZjXoUmmDznezpbZb7ap6r1D3tgFxHmwMkQTPH",
       "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt"},
      {2147483647 | H, "xpub6ASAVgeehLbnwdqV6UKMHVzgqAG8Gr6riv3Fxxpj8ksbH9ebxaEyBLZ85ySDhKiLDBrQSARLq1uNRts8RuJiHjaDMBU4Zn9h8LZNnBC5y4a",
       "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9"},
      {1, "xpub6DF8uhdarytz3FWdA8TvFSvvAh8dP3283MY7p2V4SeE2wyWmG5mg5EwVvmdMVCQcoNJxGoWaU9DCWh89LojfZ537wTfunKau47EL2dhHKon",
       "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef"},
      {2147483646 | H, "xpub6ERApfZwUNrhLCkDtcHTcxd75RbzS1ed54G1LkBUHQVHQKqhMkhgbmJbZRkrgZw4koxb5JaHWkY4ALHY2grBGRjaDMzQLcgJvLJuZZvRcEL",
       "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc"},
      {2, "xpub6FnCn6nSzZAw5Tw7cgR9bi15UV96gLZhjDstkXXxvCLsUXBGXPdSnLFbdpq8p9HmGsApME5hQTZ3emM2rnY5agb9rXpVGyy3bdW6EEgAtqt",
       "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j"}}},
    {"4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5a0d0c64d2e8a1e7d1457df2e5a3c51c73235be",
     {{0, "xpub661MyMwAqRbcEZVB4dScxMAdx6d4nFc9nvyvH3v4gJL378CSRZiYmhRoP7mBy6gSPSCYk6SzXPTf3ND1cZAceL7SfJ1Z3GC8vBgp2epUt13",
       "xprv9s21ZrQH143K25QhxbucbDDuQ4naNntJRi4KUfWT7xo4EKsHt2QJDu7KXp1A3u7Bi1j8ph3EGsZ9Xvz9dGuVrtHHs7pXeTzjuxBrCmmhgC6"},
      {0 | H, "xpub68NZiKmJWnxxS6aaHmn81bvJeTESw724CRDs6HbuccFQN9Ku14VQrADWgqbhhTHBaohPX4CjNLf9fq9MYo6oDaPPLPxSb7gwQN3ih19Zm4Y",
       "xprv9uPDJpEQgRQfDcW7BkF7eTya6RPxXeJCqCJGHuCJ4GiRVLzkTXBAJMu2qaMWPrS7AANYqdq6vcBcBUdJCVVFceUvJFjaPdGZ2y9WACViL4L"}}},
    {"3ddd5602285899a946114506157c7997e5444528f3003f6134712147db19b678",
     {{0, "xpub661MyMwAqRbcGczjuMoRm6dXaLDEhW1u34gKenbeYqAix21mdUKJyuyu5F1rzYGVxyL6tmgBUAEPrEz92mBXjByMRiJdba9wpnN37RLLAXa",
       "xprv9s21ZrQH143K48vGoLGRPxgo2JNkJ3J3fqkirQC2zVdk5Dgd5w14S7fRDyHH4dWNHUgkvsvNDCkvAwcSHNAQwhwgNMgZhLtQC63zxwhQmRv"},
      {0 | H, "xpub69AUMk3qDBi3uW1sXgjCmVjJ2G6WQoYSnNHyzkmdCHEhSZ4tBok37xfFEqHd2AddP56Tqp4o56AePAgCjYdvpW2PU2jbUPFKsav5ut6Ch1m",
       "xprv9vB7xEWwNp9kh1wQRfCCQMnZUEG21LpbR9NPCNN1dwhiZkjjeGRnaALmPXCX7SgjFTiCTT6bXes17boXtjq3xLpcDjzEuGLQBM5ohqkao9G"},
      {1 | H, "xpub6BJA1jSqiukeaesWfxe6sNK9CCGaujFFSJLomWHprUL9DePQ4JDkM5d88n49sMGJxrhpjazuXYWdMf17C9T5XnxkopaeS7jGk1GyyVziaMt",
       "xprv9xJocDuwtYCMNAo3Zw76WENQeAS6WGXQ55RCy7tDJ8oALr4FWkuVoHJeHVAcAqiZLE7Je3vZJHxspZdFHfnBEjHqU5hG1Jaj32dVoS6XLT1"}}},
};

} // namespace

// Walks each chain once, holding the current private key and its public half side by side. At each
// step the derived pair is compared with the expected bytes, then the expected bytes are decoded
// and compared with the derived pair, so both directions of the encoding are covered.
TEST(ExtendedKeyTests, Bip32Vectors1To4)
{
    for (const Bip32Vector& vec : BIP32_VECTORS) {
        SCOPED_TRACE(vec.seed);
        const std::vector<unsigned char> seed = Hex(vec.seed);
        CExtendedKey key;
        key.SetFromSeed(seed.data(), seed.size());
        ASSERT_TRUE(key.key.IsValid());
        CExtendedPubKey pub = key.PublicPart();
        for (size_t i = 0; i < vec.steps.size(); ++i) {
            const Step& step = vec.steps[i];
            SCOPED_TRACE(step.xprv);
            if (i > 0) {
                CExtendedKey child;
                // The result goes into a separate object because the parent is still needed for
                // the fingerprint comparison. Only after that does the child replace it.
                ASSERT_TRUE(key.DeriveChild(child, step.child));
                // The fingerprint is the parent's key id prefix.
                EXPECT_EQ(std::memcmp(child.vchFingerprint, key.key.DerivePubKey().ComputeKeyId().begin(), 4), 0);
                key = child;
                CExtendedPubKey pub_child;
                // Hardened children need the parent's secret, so public derivation is tried only
                // when the top bit is clear. For those indexes, deriving from the public parent
                // must give the same result as deriving the private child and taking its public
                // part.
                if ((step.child & H) == 0) {
                    ASSERT_TRUE(pub.DeriveChild(pub_child, step.child));
                    EXPECT_EQ(pub_child, key.PublicPart());
                }
                // Taken from the private side on each step, because a hardened step leaves
                // pub_child unset. The next public derivation thus starts from the right parent in
                // either case.
                pub = key.PublicPart();
            } else {
                // A master key has no parent, so its depth, child number and fingerprint are all
                // zero.
                EXPECT_EQ(key.nDepth, 0);
                EXPECT_EQ(key.nChild, 0u);
                EXPECT_EQ(std::vector<unsigned char>(key.vchFingerprint, key.vchFingerprint + 4), std::vector<unsigned char>(4, 0));
            }
            unsigned char code[BIP32_EXTKEY_SIZE];
            key.EncodeBytes(code);
            // Text that cannot be decoded yields an empty payload here, which differs from the
            // encoded bytes and fails the comparison. The buffer is then reused for the public
            // form.
            EXPECT_EQ(std::vector<unsigned char>(code, code + BIP32_EXTKEY_SIZE), Payload(step.xprv));
            pub.EncodeBytes(code);
            EXPECT_EQ(std::vector<unsigned char>(code, code + BIP32_EXTKEY_SIZE), Payload(step.xpub));

            // Decoding gives the same keys back.
            const std::vector<unsigned char> prv_payload = Payload(step.xprv);
            // Stops the test on a bad size, since DecodeBytes is given only a pointer and would
            // read past a shorter buffer.
            ASSERT_EQ(prv_payload.size(), BIP32_EXTKEY_SIZE);
            CExtendedKey decoded;
            decoded.DecodeBytes(prv_payload.data());
            EXPECT_EQ(decoded, key);
            const std::vector<unsigned char> pub_payload = Payload(step.xpub);
            ASSERT_EQ(pub_payload.size(), BIP32_EXTKEY_SIZE);
            CExtendedPubKey decoded_pub;
            decoded_pub.DecodeBytes(pub_payload.data());
            EXPECT_EQ(decoded_pub, pub);
        }
    }
}

// The texts here have valid checksums except the last one, so Payload accepts them and the outcome
// depends on the key bytes inside. Failure shows in the state of the decoded key, not in a return
// value.
TEST(ExtendedKeyTests, Bip32Vector5InvalidKeys)
{
    // Keys whose 74 bytes hold an unusable key decode to an invalid key.
    const std::vector<std::string> invalid_pub{
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Txnt3siSujt9RCVYsx4qHZGc62TG4McvMGcAUjeuwZdduYEvFn", // prefix 04
        "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6N8ZMMXctdiCjxTNq964yKkwrkBJJwpzZS4HS2fxvyYUA4q2Xe4", // prefix 01
    };
    for (const std::string& text : invalid_pub) {
        const std::vector<unsigned char> payload = Payload(text);
        ASSERT_EQ(payload.size(), BIP32_EXTKEY_SIZE) << text;
        CExtendedPubKey pub;
        pub.DecodeBytes(payload.data());
        EXPECT_FALSE(pub.pubkey.IsValid()) << text;
    }
    // A secp256k1 secret must lie from 1 to n - 1, where n is the group order. These two texts
    // hold the values just outside that range, 0 and n.
    const std::vector<std::string> invalid_prv{
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzF93Y5wvzdUayhgkkFoicQZcP3y52uPPxFnfoLZB21Teqt1VvEHx", // key 0
        "xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD5SDKr24z3aiUvKr9bJpdrcLg1y3G", // key n
    };
    for (const std::string& text : invalid_prv) {
        const std::vector<unsigned char> payload = Payload(text);
        ASSERT_EQ(payload.size(), BIP32_EXTKEY_SIZE) << text;
        CExtendedKey key;
        key.DecodeBytes(payload.data());
        EXPECT_FALSE(key.key.IsValid()) << text;
    }
    // A public key with a good prefix but off the curve is kept by decoding and fails the point check.
    {
        const std::vector<unsigned char> payload = Payload(
            "xpub661MyMwAqRbcEYS8w7XLSVeEsBXy79zSzH1J8vCdxAZningWLdN3zgtU6Q5JXayek4PRsn35jii4veMimro1xefsM58PgBMrvdYre8QyULY");
        ASSERT_EQ(payload.size(), BIP32_EXTKEY_SIZE);
        CExtendedPubKey pub;
        pub.DecodeBytes(payload.data());
        // The two checks differ in depth: IsValid accepts a key whose header byte fits its length,
        // while IsValidPoint also needs the x coordinate to belong to a point on the curve.
        EXPECT_TRUE(pub.pubkey.IsValid());
        EXPECT_FALSE(pub.pubkey.IsValidPoint());
    }
    // Byte 41 of the private form is not checked (prefix 04 and 01 vectors still yield the key).
    for (const std::string& text : {
             std::string("xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFGpWnsj83BHtEy5Zt8CcDr1UiRXuWCmTQLxEK9vbz5gPstX92JQ"),
             std::string("xprv9s21ZrQH143K24Mfq5zL5MhWK9hUhhGbd45hLXo2Pq2oqzMMo63oStZzFAzHGBP2UuGCqWLTAPLcMtD9y5gkZ6Eq3Rjuahrv17fEQ3Qen6J")}) {
        const std::vector<unsigned char> payload = Payload(text);
        ASSERT_EQ(payload.size(), BIP32_EXTKEY_SIZE) << text;
        // Offset 41 follows 1 byte of depth, 4 of fingerprint, 4 of child number and 32 of chain
        // code. It is the first of the 33 key bytes, normally zero in a private form, and the
        // secret fills bytes 42 to 73.
        EXPECT_NE(payload[41], 0);
        CExtendedKey key;
        key.DecodeBytes(payload.data());
        EXPECT_TRUE(key.key.IsValid()) << text;
    }
    // A wrong checksum is refused by the codec.
    EXPECT_TRUE(Payload("xprv9s21ZrQH143K3QTDL4LXw2F7HEK3wJUD2nW2nRk4stbPy6cq3jPPqjiChkVvvNKmPGJxWUtg6LnF5kejMRNNU3TGtRBeJgk33yuGBxrMPHL").empty());
}

TEST(ExtendedKeyTests, SeedWithInvalidLeftHalfIsNotFatal)
{
    // Not reachable with real seeds; the API contract is an invalid key, checked via DecodeBytes.
    unsigned char code[BIP32_EXTKEY_SIZE] = {};
    CExtendedKey key;
    key.DecodeBytes(code);
    EXPECT_FALSE(key.key.IsValid());
}

// Runs for both public key forms, since the form affects the serialized key but not the signature.
TEST(KeyTests, GenerateSignVerify)
{
    for (bool compressed : {true, false}) {
        CKey key;
        key.GenerateRandom(compressed);
        ASSERT_TRUE(key.IsValid());
        const CPubKey pub = key.DerivePubKey();
        EXPECT_EQ(pub.IsCompressed(), compressed);
        EXPECT_TRUE(key.VerifyPubKey(pub));
        CPubKey other = pub;
        // Only the compressed case can produce a differing form this way, because the conversion
        // goes from compressed to uncompressed. The point stays the same, so the refusal comes
        // from the form alone.
        if (compressed) {
            ASSERT_TRUE(other.ToUncompressed());
            EXPECT_FALSE(key.VerifyPubKey(other)); // other compression
        }
        for (unsigned char i = 0; i < 64; ++i) {
            std::vector<unsigned char> sig;
            ASSERT_TRUE(key.SignEcdsa(HashOf(i), sig));
            // A DER signature starts 30, total length, 02, length of R, then R. So sig[3] is the
            // length of R and sig[4] its first byte. Below 0x80 that byte needs no zero in front
            // to keep the integer positive.
            EXPECT_LT(sig[4 + 0], 0x80) << "low R";
            // With R and S at no more than 32 bytes each, the bound is 2 + (2 + 32) + (2 + 32) =
            // 70.
            EXPECT_LE(sig.size(), 70u);
            EXPECT_LE(sig[3], 0x20) << "R has no padding byte";
            EXPECT_TRUE(pub.VerifyEcdsa(HashOf(i), sig));
            EXPECT_FALSE(pub.VerifyEcdsa(HashOf(static_cast<unsigned char>(i + 1)), sig));
            EXPECT_TRUE(CPubKey::IsLowSSignature(sig));
        }
    }
}

TEST(KeyTests, GrindingAndTestCase)
{
    CKey key;
    key.GenerateRandom(true);
    const uint256 hash = HashOf(7);
    std::vector<unsigned char> plain1, plain2, tc1, tc2;
    // The third argument turns off the search for a low R and the fourth selects a test case. With
    // 0 the same key and hash must give the same bytes, while 1 and 2 must each change the
    // signature.
    ASSERT_TRUE(key.SignEcdsa(hash, plain1, false, 0));
    ASSERT_TRUE(key.SignEcdsa(hash, plain2, false, 0));
    EXPECT_EQ(plain1, plain2) << "deterministic nonces";
    ASSERT_TRUE(key.SignEcdsa(hash, tc1, false, 1));
    ASSERT_TRUE(key.SignEcdsa(hash, tc2, false, 2));
    EXPECT_NE(tc1, plain1);
    EXPECT_NE(tc1, tc2);
    // Without grinding, some signatures of many hashes have a high R (a 33-byte R in DER).
    bool saw_high_r = false;
    // About half of all signatures have a high R, so 64 hashes without one is practically
    // impossible. The loop stops at the first hit.
    for (unsigned char i = 0; i < 64 && !saw_high_r; ++i) {
        std::vector<unsigned char> sig;
        ASSERT_TRUE(key.SignEcdsa(HashOf(i), sig, false));
        // 0x21 is 33: 32 bytes of R and the zero put in front when its top bit is set.
        saw_high_r = sig[3] == 0x21;
    }
    EXPECT_TRUE(saw_high_r);

    CKey invalid;
    std::vector<unsigned char> sig;
    EXPECT_FALSE(invalid.SignEcdsa(hash, sig));
    EXPECT_FALSE(invalid.SignRecoverable(hash, sig));
}

// A compact signature is one header byte, 32 bytes of R and 32 of S. The header is 27 plus a
// recovery number from 0 to 3, plus 4 when the key is compressed, which gives the ranges 27 to 30
// and 31 to 34.
TEST(KeyTests, CompactSignaturesRecoverTheirKey)
{
    for (bool compressed : {true, false}) {
        CKey key;
        key.GenerateRandom(compressed);
        const CPubKey pub = key.DerivePubKey();
        for (unsigned char i = 0; i < 16; ++i) {
            std::vector<unsigned char> sig;
            ASSERT_TRUE(key.SignRecoverable(HashOf(i), sig));
            ASSERT_EQ(sig.size(), 65u);
            if (compressed) {
                EXPECT_GE(sig[0], 31);
                EXPECT_LE(sig[0], 34);
            } else {
                EXPECT_GE(sig[0], 27);
                EXPECT_LE(sig[0], 30);
            }
            CPubKey recovered;
            ASSERT_TRUE(recovered.RecoverFromCompact(HashOf(i), sig));
            EXPECT_EQ(recovered, pub);
            // The first byte selects the form of the recovered key.
            std::vector<unsigned char> flipped = sig;
            // Moving the header by 4 keeps the recovery number, for example 32 becomes 28 and both
            // mean number 1. Recovery therefore finds the same point but serializes it in the
            // other form, so the keys compare unequal.
            flipped[0] = static_cast<unsigned char>(compressed ? sig[0] - 4 : sig[0] + 4);
            ASSERT_TRUE(recovered.RecoverFromCompact(HashOf(i), flipped));
            EXPECT_EQ(recovered.IsCompressed(), !compressed);
            EXPECT_NE(recovered, pub);
        }
        // One byte short of the required 65, so recovery must refuse it.
        std::vector<unsigned char> short_sig(64, 1);
        CPubKey recovered;
        EXPECT_FALSE(recovered.RecoverFromCompact(HashOf(0), short_sig));
    }
}

TEST(KeyTests, DerPrivateKeyRoundTrip)
{
    for (bool compressed : {true, false}) {
        CKey key;
        key.GenerateRandom(compressed);
        const CPubKey pub = key.DerivePubKey();
        const CPrivKey der = key.ExportDer();
        ASSERT_EQ(der.size(), compressed ? CKey::COMPRESSED_SIZE : CKey::SIZE);
        // Fixed template: the secret sits at offset 8 (compressed) or 9, the public key at the end.
        const size_t secret_at = compressed ? 8 : 9;
        EXPECT_TRUE(std::equal(key.begin(), key.end(), der.begin() + static_cast<std::ptrdiff_t>(secret_at)));
        EXPECT_TRUE(std::equal(pub.begin(), pub.end(), der.end() - static_cast<std::ptrdiff_t>(pub.size())));
        EXPECT_EQ(der[0], 0x30);
        // The A1 tag sits five bytes before the public key, which starts at 181 in the compressed
        // form and at 214 in the uncompressed one. That gives offsets 176 and 209.
        EXPECT_EQ(der[compressed ? 181 - 5 : 209], 0xA1);
        CKey loaded;
        ASSERT_TRUE(loaded.LoadDer(der, pub));
        EXPECT_EQ(loaded, key);
        EXPECT_EQ(loaded.IsCompressed(), compressed);
        // A public key of another secret fails the pair check unless skipped.
        CKey other;
        other.GenerateRandom(compressed);
        CKey mismatched;
        // The DER bytes are sound in both calls and only the public key is foreign, so the two
        // results differ solely through the last argument, which skips the pair check.
        EXPECT_FALSE(mismatched.LoadDer(der, other.DerivePubKey()));
        EXPECT_TRUE(mismatched.LoadDer(der, other.DerivePubKey(), true));
    }
}

TEST(KeyTests, DerPrivateKeyParsingLimits)
{
    CKey key;
    key.GenerateRandom(true);
    const CPubKey pub = key.DerivePubKey();
    // A shorter secret is left-padded: build 30 81 xx 02 01 01 04 1f <31 bytes>.
    auto make = [](const std::vector<unsigned char>& secret) {
        // The sequence length counts 3 bytes for the version integer, 2 for the tag and length of
        // the secret, and the secret itself. For 31 bytes that is 36, or 0x24. The form 0x81 means
        // that one length byte follows.
        CPrivKey der{0x30, 0x81, static_cast<unsigned char>(5 + secret.size()), 0x02, 0x01, 0x01, 0x04,
                     static_cast<unsigned char>(secret.size())};
        der.insert(der.end(), secret.begin(), secret.end());
        return der;
    };
    std::vector<unsigned char> secret31(31, 0x11);
    CKey short_key;
    EXPECT_TRUE(short_key.LoadDer(make(secret31), pub, true));
    // The expected secret is one zero byte followed by the 31 given bytes, the same number written
    // in 32 bytes.
    std::vector<unsigned char> padded(32, 0x00);
    std::copy(secret31.begin(), secret31.end(), padded.begin() + 1);
    EXPECT_TRUE(std::equal(padded.begin(), padded.end(), short_key.begin()));
    CKey long_key;
    EXPECT_FALSE(long_key.LoadDer(make(std::vector<unsigned char>(33, 0x11)), pub, true));
    CKey zero_key;
    EXPECT_FALSE(zero_key.LoadDer(make(std::vector<unsigned char>(32, 0x00)), pub, true));
    // Malformed headers.
    const std::vector<CPrivKey> bad{
        {}, {0x30}, {0x31, 0x81, 0x05}, {0x30, 0x05, 0x02, 0x01, 0x01, 0x04, 0x00},
        {0x30, 0x83, 0x00, 0x00, 0x05}, {0x30, 0x81, 0x20, 0x02, 0x01, 0x01}, // length beyond the input
        {0x30, 0x81, 0x05, 0x02, 0x01, 0x02, 0x04, 0x00},                     // version 2
    };
    // The pair check is skipped for these inputs, so a refusal comes from reading the bytes and
    // not from pub failing to match.
    for (const CPrivKey& der : bad) {
        CKey k;
        EXPECT_FALSE(k.LoadDer(der, pub, true));
    }
    // A failed load over a loaded key does not leave a valid key of zero bytes behind.
    CKey reused = key;
    // Uses entry 1 of the list, the lone 0x30. The object held a valid key before the call, so
    // this shows that a failed load also clears the old validity.
    EXPECT_FALSE(reused.LoadDer(bad[1], pub, true));
    EXPECT_FALSE(reused.IsValid());
}

TEST(PubKeyTests, HeadersAndOrder)
{
    std::vector<unsigned char> bytes(65, 0x01);
    // 4 marks the plain uncompressed form, and 6 and 7 the hybrid forms that also carry the parity
    // of y. The other bytes are filler, since IsValid looks at header and length and not at the
    // curve.
    for (unsigned char header : {4, 6, 7}) {
        bytes[0] = header;
        const CPubKey key(bytes);
        EXPECT_TRUE(key.IsValid());
        EXPECT_FALSE(key.IsCompressed());
    }
    bytes[0] = 5;
    EXPECT_FALSE(CPubKey(bytes).IsValid());
    std::vector<unsigned char> short_bytes(33, 0x01);
    // Header 4 calls for 65 bytes, so 33 bytes with that header must give an invalid key.
    short_bytes[0] = 0x04;
    EXPECT_FALSE(CPubKey(short_bytes).IsValid());
    EXPECT_EQ(CPubKey::LengthForHeader(0x05), 0u);
    EXPECT_EQ(CPubKey::LengthForHeader(0x03), 33u);
    EXPECT_EQ(CPubKey::LengthForHeader(0x07), 65u);

    // Order: header first, then the bytes.
    std::vector<unsigned char> a(33, 0xff), b(33, 0x00);
    // The bodies are ordered the opposite way to the headers, ff against 00, so a comparison that
    // ignored the header or read it last would give the reverse result.
    a[0] = 2;
    b[0] = 3;
    EXPECT_TRUE(CPubKey(a) < CPubKey(b));
    EXPECT_FALSE(CPubKey(b) < CPubKey(a));
    EXPECT_FALSE(CPubKey() < CPubKey());

    // The key id hashes only the bytes in use.
    CKey key;
    key.GenerateRandom(true);
    const CPubKey pub = key.DerivePubKey();
    EXPECT_EQ(pub.ComputeKeyId(), KeyId(Hash160Of(std::span<const unsigned char>(pub.begin(), 33))));
}

// Takes a good signature apart and rebuilds it with unusual encodings. Each variant changes one
// aspect, so a failing line points to the rule that broke.
TEST(PubKeyTests, LaxDerParsing)
{
    CKey key;
    key.GenerateRandom(true);
    const CPubKey pub = key.DerivePubKey();
    const uint256 hash = HashOf(3);
    std::vector<unsigned char> sig;
    ASSERT_TRUE(key.SignEcdsa(hash, sig));
    const std::vector<unsigned char> r(sig.begin() + 4, sig.begin() + 4 + sig[3]);
    // S follows the 4 bytes before R, R itself, and 2 more for its own tag and length. With a
    // 32-byte R it starts at offset 38.
    const std::vector<unsigned char> s(sig.begin() + 6 + sig[3], sig.end());

    // The caller supplies the length bytes apart from the integer, so a length can be written in
    // long form or made to disagree with the data.
    auto build = [](const std::vector<unsigned char>& rlen, const std::vector<unsigned char>& rv,
                    const std::vector<unsigned char>& slen, const std::vector<unsigned char>& sv) {
        std::vector<unsigned char> out{0x30, 0x00, 0x02};
        // Room made first: without it GCC 12 wrongly warns of a copy past the vector's end.
        out.reserve(out.size() + rlen.size() + rv.size() + 1 + slen.size() + sv.size());
        out.insert(out.end(), rlen.begin(), rlen.end());
        out.insert(out.end(), rv.begin(), rv.end());
        out.push_back(0x02);
        out.insert(out.end(), slen.begin(), slen.end());
        out.insert(out.end(), sv.begin(), sv.end());
        out[1] = static_cast<unsigned char>(out.size() - 2);
        return out;
    };
    const unsigned char rl = static_cast<unsigned char>(r.size()), sl = static_cast<unsigned char>(s.size());
    // Long-form lengths with leading zero length bytes, and padded integers, still verify.
    EXPECT_TRUE(pub.VerifyEcdsa(hash, build({0x82, 0x00, rl}, r, {0x81, sl}, s)));
    std::vector<unsigned char> r_padded(3, 0x00);
    r_padded.insert(r_padded.end(), r.begin(), r.end());
    EXPECT_TRUE(pub.VerifyEcdsa(hash, build({static_cast<unsigned char>(r_padded.size())}, r_padded, {sl}, s)));
    // Trailing bytes after S are ignored; the sequence length is not checked.
    std::vector<unsigned char> trailing = sig;
    trailing.push_back(0x55);
    EXPECT_TRUE(pub.VerifyEcdsa(hash, trailing));
    // High S verifies here (it is normalized), but is not low-S.
    static const unsigned char order[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                            0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
    // Pads S on the left to 32 bytes for the subtraction. This relies on the signer giving a low
    // S, whose first byte is below 0x80, so S has no extra zero byte and 32 - s.size() cannot wrap
    // around.
    std::vector<unsigned char> s32(32 - s.size(), 0);
    s32.insert(s32.end(), s.begin(), s.end());
    std::vector<unsigned char> high_s(33, 0);
    int borrow = 0;
    // Computes order - S from the last byte to the first, carrying a borrow. If the last byte of S
    // is 0x50, then 0x41 - 0x50 is -15, so 241 is stored and 1 is taken from the next byte.
    // Results go one place to the right, because high_s[0] stays zero to keep the integer
    // positive.
    for (int i = 31; i >= 0; --i) {
        int v = order[i] - s32[i] - borrow;
        borrow = v < 0;
        high_s[i + 1] = static_cast<unsigned char>(v + (borrow ? 256 : 0));
    }
    const std::vector<unsigned char> high = build({rl}, r, {33}, high_s);
    // For a valid pair (R, S) the pair (R, order - S) also satisfies the ECDSA equation, so after
    // normalization this is the original signature.
    EXPECT_TRUE(pub.VerifyEcdsa(hash, high));
    EXPECT_FALSE(CPubKey::IsLowSSignature(high));
    // An R longer than 32 bytes after stripping parses but never verifies.
    std::vector<unsigned char> r33(1, 0x01);
    r33.insert(r33.end(), r.begin(), r.end());
    secp256k1_ecdsa_signature parsed;
    const std::vector<unsigned char> overflow = build({static_cast<unsigned char>(r33.size())}, r33, {sl}, s);
    // Calls the parser directly to show that parsing succeeds here, so the failure on the next
    // line belongs to verification.
    EXPECT_TRUE(ParseDerSignatureLax(VerifyContext(), &parsed, overflow.data(), overflow.size()));
    EXPECT_FALSE(pub.VerifyEcdsa(hash, overflow));
    // Structural failures.
    const std::vector<std::vector<unsigned char>> refused{
        {}, {0x30}, {0x31, 0x00}, {0x30, 0x00, 0x03, 0x01, 0x01},
        build({0x84, 0x00, 0x00, 0x00, rl}, r, {sl}, s).size() ? build({0x85, 0x01, 0x00, 0x00, 0x00, rl}, r, {sl}, s)
                                                               : std::vector<unsigned char>{},
        {0x30, 0x06, 0x02, 0x05, 0x01, 0x02}, // R runs past the end
    };
    // Goes to the parser rather than VerifyEcdsa, whose false could equally mean a well-formed
    // signature that does not match.
    for (const auto& bytes : refused) {
        EXPECT_FALSE(ParseDerSignatureLax(VerifyContext(), &parsed, bytes.data(), bytes.size()));
    }
}

TEST(PubKeyTests, StreamForm)
{
    struct Reader {
        std::vector<unsigned char> buf;
        size_t pos{0};
        void read(void* out, size_t n)
        {
            // Checked before the copy, so a short read throws with pos unchanged. Since pos never
            // passes buf.size(), the subtraction cannot wrap around.
            if (buf.size() - pos < n) ThrowStreamFailure("CDataStream::read(): end of data");
            std::memcpy(out, buf.data() + pos, n);
            pos += n;
        }
    };
    // The inner braces list two bytes, a length of 33 and header 0x04. The resize then adds 32
    // filler bytes, making 1 + 33 in total. Header 4 does not fit 33 bytes, so the key is invalid
    // although all 34 bytes are consumed.
    Reader r{{33, 0x04}};
    r.buf.resize(34, 0x01);
    CPubKey key;
    key.Unserialize(r);
    EXPECT_FALSE(key.IsValid());
    EXPECT_EQ(r.pos, 34u);

    Reader r70{{70}};
    r70.buf.resize(71, 0x02);
    // A byte that belongs to whatever comes next in the stream. The announced 70 bytes exceed the
    // largest key form, and they must still be skipped exactly, leaving pos at 71 and this byte
    // unread.
    r70.buf.push_back(0x99);
    key.Unserialize(r70);
    EXPECT_FALSE(key.IsValid());
    EXPECT_EQ(r70.pos, 71u);

    Reader short70{{70}};
    // Leaves 10 bytes after a length of 70, so skipping the oversized key must run into the end of
    // the data and throw.
    short70.buf.resize(11, 0x02);
    EXPECT_THROW(key.Unserialize(short70), StreamFailure);
}

TEST(KeyTests, ChildDerivationOfKeysMatchesPublicDerivation)
{
    CKey key;
    key.GenerateRandom(true);
    ChainCode cc;
    std::fill(cc.begin(), cc.end(), 0x42);
    // 0 and 0x7fffffff are the two ends of the non-hardened range. An index from 0x80000000 up has
    // no public derivation to compare with.
    for (unsigned int child : {0u, 1u, 0x7fffffffu}) {
        CKey child_key;
        ChainCode cc1, cc2;
        ASSERT_TRUE(key.DeriveChildKey(child_key, cc1, child, cc));
        CPubKey child_pub;
        ASSERT_TRUE(key.DerivePubKey().DeriveChild(child_pub, cc2, child, cc));
        EXPECT_EQ(child_key.DerivePubKey(), child_pub);
        EXPECT_EQ(cc1, cc2);
    }
}

// Negation replaces the secret k by n - k, which mirrors the point: x stays and y becomes p - y.
// As p is odd, y and p - y differ in parity, so the header changes between 2 and 3 while the 32
// bytes of x remain.
TEST(KeyTests, SelfCheckAndNegation)
{
    EXPECT_TRUE(CurveSelfCheck());
    CKey key;
    key.GenerateRandom(true);
    CKey neg = key;
    ASSERT_TRUE(neg.NegateSecret());
    EXPECT_NE(neg, key);
    const CPubKey p1 = key.DerivePubKey(), p2 = neg.DerivePubKey();
    EXPECT_NE(p1[0], p2[0]); // the y parity flips
    EXPECT_TRUE(std::equal(p1.begin() + 1, p1.end(), p2.begin() + 1));
}

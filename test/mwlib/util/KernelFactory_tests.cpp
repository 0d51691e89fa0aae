/*
 * Checks how a kernel is built, hashed and signed against message bytes put together by hand. The
 * main test runs a table of kernels, rebuilds the expected message and signing key of each from
 * the fixed blinds, and compares them with what Create, ComputeMessage and a round trip through
 * the wire format give. The other tests cover extra data and the values and keys that must be
 * refused.
 */
#include <mw/models/tx/Kernel.h>

#include <mw/common/Hasher.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/crypto/SecretKeyOps.h>

#include "mwlib/crypto/mw_crypto_test_util.h"

#include <streams.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

using namespace mwtest;

namespace {

const BlindingFactor EXCESS_BLIND = Blind("3c0ffee3c0ffee3c0ffee3c0ffee3c0ffee3c0ffee3c0ffee3c0ffee3c0ffee1");
const BlindingFactor STEALTH_BLIND = Blind("5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed");

// The first vector is taken by value and extended, so calls can be nested to append several parts
// in order.
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

CScript Script(size_t len)
{
    CScript script;
    // The bytes count up, so Script(22) runs from 0x51 to 0x66 and a lost or swapped byte would
    // change the hash.
    for (size_t i = 0; i < len; ++i) script.push_back(uint8_t(0x51 + i));
    return script;
}

Kernel ReadBack(const std::vector<uint8_t>& bytes)
{
    CDataStream stream(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    Kernel kernel;
    kernel.ReadFrom(stream);
    // Bytes left over would mean that the reader and the writer disagree on the layout.
    EXPECT_TRUE(stream.empty());
    return kernel;
}

} // namespace

TEST(MwKernelFactory, FeaturesMessageAndSignaturePerPart)
{
    const CScript script22 = Script(22);
    const std::vector<uint8_t> script22_bytes(script22.begin(), script22.end());
    // An empty optional means the part is absent: a fee of 0 still sets its bit and adds a 0x00
    // byte. Each part has its own features bit, so the last case has 0x01 + 0x02 + 0x04 + 0x08 +
    // 0x10 = 0x1f. Numbers in the tail are in the VARINT form of Bitcoin's serialization: 0x86
    // 0x68 is (6 + 1) * 128 + 104 = 1000, and 0x81 0x2c is (1 + 1) * 128 + 44 = 300. Peg-outs are
    // a count, then amount, script length and script for each.
    const struct {
        const char* name;
        std::optional<int64_t> fee, pegin;
        std::vector<PegOutCoin> pegouts;
        std::optional<int32_t> lock_height;
        bool stealth;
        uint8_t features;
        // What the message hashes after the features byte and the excess, the stealth
        // excess left out.
        std::vector<uint8_t> tail;
    } cases[] = {
        {"nothing", {}, {}, {}, {}, false, 0x00, {}},
        {"fee of 0", 0, {}, {}, {}, false, 0x01, {0x00}},
        {"fee of 1000", 1000, {}, {}, {}, false, 0x01, {0x86, 0x68}},
        {"peg-in and fee", 3, 10, {}, {}, false, 0x03, {0x03, 0x0a}},
        {"one peg-out, 22-byte script", {}, {}, {PegOutCoin(5000, script22)}, {}, false, 0x04,
         Cat({0x01, 0xa6, 0x08, 0x16}, script22_bytes)},
        {"lock height 300", {}, {}, {}, 300, false, 0x08, {0x81, 0x2c}},
        {"stealth excess", {}, {}, {}, {}, true, 0x10, {}},
        {"everything", 1, 2, {PegOutCoin(3, CScript() << OP_TRUE)}, 4, true, 0x1f,
         {0x01, 0x02, 0x01, 0x03, 0x01, 0x51, 0x04}},
    };
    for (const auto& c : cases) {
        const std::optional<BlindingFactor> stealth_blind =
            c.stealth ? std::optional<BlindingFactor>(STEALTH_BLIND) : std::nullopt;
        const Kernel kernel = Kernel::Create(EXCESS_BLIND, stealth_blind, c.fee, c.pegin, c.pegouts, c.lock_height);
        EXPECT_EQ(kernel.GetFeatures(), c.features) << c.name;
        EXPECT_EQ(kernel.GetExcess(), Commitment::CommitBlinded(EXCESS_BLIND, 0)) << c.name;
        EXPECT_EQ(kernel.GetFee(), c.fee) << c.name;
        EXPECT_EQ(kernel.GetPegIn(), c.pegin) << c.name;
        EXPECT_EQ(kernel.GetPegOuts(), c.pegouts) << c.name;
        EXPECT_EQ(kernel.GetLockHeight(), c.lock_height) << c.name;
        EXPECT_TRUE(kernel.GetExtraData().empty()) << c.name;

        // The excess commits to 0, so as a public key it is x·G.
        const PublicKey excess_pubkey = PublicKeyOps::Calculate(EXCESS_BLIND.GetBigInt());
        std::vector<uint8_t> preimage = Cat(Cat({c.features}, kernel.GetExcess().vec()), c.tail);
        // Without a stealth excess the kernel is signed with the excess blind alone.
        PublicKey signer = excess_pubkey;
        if (c.stealth) {
            const PublicKey e = PublicKeyOps::Calculate(STEALTH_BLIND.GetBigInt());
            ASSERT_EQ(kernel.GetStealthExcess(), e) << c.name;
            // The stealth excess is hashed last, after the lock height, although its features bit
            // is not the highest one defined.
            preimage = Cat(preimage, e.vec());
            // The signing key is x * h + s, with x the excess blind, s the stealth blind and h the
            // hash of both public keys. One signature thus covers both keys, and the order of the
            // two in the hash matters.
            const SecretKey h(HashBytes(Cat(excess_pubkey.vec(), e.vec())));
            signer = PublicKeyOps::Calculate(
                SecretKeyOps::From(EXCESS_BLIND.ToSecretKey()).Mul(h).Add(STEALTH_BLIND.ToSecretKey()).GetKey());
        } else {
            EXPECT_FALSE(kernel.GetStealthExcess()) << c.name;
        }
        const mw::Hash message = HashBytes(preimage);
        // The same hand-made hash is held against the static function here and against the built
        // kernel below, so the two cannot drift apart unnoticed.
        EXPECT_EQ(Kernel::ComputeMessage(c.features, kernel.GetExcess(), kernel.GetStealthExcess(), c.fee, c.pegin,
                                         c.pegouts, c.lock_height, {}),
                  message)
            << c.name;

        const SignedMessage signed_message = kernel.BuildSignedMessage();
        EXPECT_EQ(signed_message.GetMsgHash(), message) << c.name;
        EXPECT_EQ(signed_message.GetPublicKey(), signer) << c.name;
        // Verified with the signer and message derived in this test, not with those the kernel
        // reports.
        EXPECT_TRUE(SchnorrOps::Verify(kernel.GetSignature(), signer, message)) << c.name;

        // What a reader makes of the bytes is the same kernel with the same message.
        const Kernel read = ReadBack(kernel.WriteTo());
        EXPECT_EQ(read.GetKernelID(), kernel.GetKernelID()) << c.name;
        EXPECT_EQ(read.BuildSignedMessage().GetMsgHash(), message) << c.name;
    }
}

TEST(MwKernelFactory, ExtraDataIsHashedWithItsLength)
{
    const Commitment excess = Commitment::CommitBlinded(EXCESS_BLIND, 0);
    const std::vector<uint8_t> extra{0xde, 0xad};
    // Features bit 0x20 announces the extra data, which goes in as its length 0x02 followed by its
    // two bytes.
    EXPECT_EQ(Kernel::ComputeMessage(0x20, excess, std::nullopt, {}, {}, {}, {}, extra),
              HashBytes(Cat(Cat({0x20}, excess.vec()), {0x02, 0xde, 0xad})));
}

TEST(MwKernelFactory, RefusesWhatNoKernelMayHold)
{
    const CScript empty;
    // Each call has a single bad value, in the order fee, peg-in, lock height and peg-out script,
    // so one refusal cannot hide that another is gone.
    EXPECT_THROW(Kernel::Create(EXCESS_BLIND, {}, -1, {}, {}, {}), std::invalid_argument);
    EXPECT_THROW(Kernel::Create(EXCESS_BLIND, {}, {}, -1, {}, {}), std::invalid_argument);
    EXPECT_THROW(Kernel::Create(EXCESS_BLIND, {}, {}, {}, {}, -1), std::invalid_argument);
    EXPECT_THROW(Kernel::Create(EXCESS_BLIND, {}, {}, {}, {PegOutCoin(1, empty)}, {}), std::invalid_argument);
    // ComputeMessage has to refuse a negative fee by itself, as it can be called without Create.
    EXPECT_THROW(Kernel::ComputeMessage(0x01, Commitment(), std::nullopt, -5, {}, {}, {}, {}), std::invalid_argument);

    // A zero excess commits to the point at infinity; a stealth factor that is no scalar
    // has no public key.
    EXPECT_EQ(CryptoFailure([] { Kernel::Create(BlindingFactor(), {}, 1, {}, {}, {}); }),
              "Failed to create commitment. @ Commit");
    // The excess blind is valid here, so the error can only come from the stealth blind, which
    // equals the group order.
    EXPECT_EQ(CryptoFailure([] { Kernel::Create(EXCESS_BLIND, Blind(ORDER_HEX), 1, {}, {}, {}); }),
              "Failed to verify secret key @ Calculate");
}

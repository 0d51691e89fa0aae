#include <mw/models/tx/Input.h>

#include <mw/common/Hasher.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/crypto/SecretKeyOps.h>

#include "mwlib/crypto/mw_crypto_test_util.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mwtest;

namespace {

const SecretKey INPUT_KEY = Key("1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f809");
const SecretKey OUTPUT_KEY = Key("0b1c2d3e4f5061728394a5b6c7d8e9fa0b1c2d3e4f5061728394a5b6c7d8e9fa");
const mw::Hash OUTPUT_ID(Hex("c0ffee00112233445566778899aabbccddeeff00112233445566778899aabbcc"));

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool Verifies(const SignedMessage& m) { return SchnorrOps::Verify(m.GetSignature(), m.GetPublicKey(), m.GetMsgHash()); }

} // namespace

TEST(MwInputFactory, CreatesASignedStealthInput)
{
    const Commitment commitment = Commitment::CommitBlinded(Blind(std::string(63, '0') + "7"), 1000);
    const Input input = Input::Create(OUTPUT_ID, commitment, INPUT_KEY, OUTPUT_KEY);

    EXPECT_EQ(input.GetFeatures(), Input::STEALTH_KEY_FEATURE_BIT);
    EXPECT_EQ(input.GetOutputID(), OUTPUT_ID);
    EXPECT_EQ(input.GetCommitment(), commitment);
    ASSERT_TRUE(input.GetInputPubKey());
    EXPECT_EQ(*input.GetInputPubKey(), PublicKeyOps::Calculate(INPUT_KEY));
    EXPECT_EQ(input.GetOutputPubKey(), PublicKeyOps::Calculate(OUTPUT_KEY));
    EXPECT_TRUE(input.GetExtraData().empty());
    EXPECT_EQ(input.WriteTo().size(), 196u);
    EXPECT_EQ(input.GetHash(), HashBytes(input.WriteTo()));

    // The message is BLAKE3(features, output id); the key is k_o·h + k_i with
    // h = BLAKE3(K_i, K_o), whose public key is K_o·h + K_i.
    const SignedMessage signed_message = input.BuildSignedMessage();
    std::vector<uint8_t> preimage{0x01};
    // Room made first: without it GCC 12 wrongly warns of a copy past the vector's end.
    preimage.reserve(1 + OUTPUT_ID.size());
    preimage.insert(preimage.end(), OUTPUT_ID.begin(), OUTPUT_ID.end());
    EXPECT_EQ(signed_message.GetMsgHash(), HashBytes(preimage));
    const SecretKey h(HashBytes(Cat(PublicKeyOps::Calculate(INPUT_KEY).vec(), PublicKeyOps::Calculate(OUTPUT_KEY).vec())));
    const SecretKey signing_key = SecretKeyOps::From(OUTPUT_KEY).Mul(h).Add(INPUT_KEY).GetKey();
    EXPECT_EQ(signed_message.GetPublicKey(), PublicKeyOps::Calculate(signing_key));
    EXPECT_EQ(signed_message.GetSignature(), input.GetSignature());
    EXPECT_TRUE(Verifies(signed_message));

    // Deterministic: the same keys sign the same message the same way.
    EXPECT_EQ(Input::Create(OUTPUT_ID, commitment, INPUT_KEY, OUTPUT_KEY).GetHash(), input.GetHash());
}

TEST(MwInputFactory, SignatureCoversTheSpentOutputIdButNotTheCommitment)
{
    const Commitment commitment = Commitment::CommitTransparent(5);
    const Input input = Input::Create(OUTPUT_ID, commitment, INPUT_KEY, OUTPUT_KEY);

    mw::Hash other_id = OUTPUT_ID;
    other_id.data()[31] ^= 1;
    const auto rebuilt = [&](const mw::Hash& id, const Commitment& c) {
        return Input(input.GetFeatures(), id, c, input.GetInputPubKey(), input.GetOutputPubKey(), {},
                     input.GetSignature())
            .BuildSignedMessage();
    };
    EXPECT_FALSE(Verifies(rebuilt(other_id, commitment)));
    // The commitment is bound by the kernel sums, not by the input's signature.
    EXPECT_TRUE(Verifies(rebuilt(OUTPUT_ID, Commitment::CommitTransparent(6))));
}

TEST(MwInputFactory, SignedMessageFollowsTheFeatureBits)
{
    const PublicKey ko = PublicKeyOps::Calculate(OUTPUT_KEY);
    const PublicKey ki = PublicKeyOps::Calculate(INPUT_KEY);
    const std::vector<uint8_t> extra{0xaa, 0xbb, 0xcc};
    auto message_of = [&](uint8_t features, const std::vector<uint8_t>& tail) {
        std::vector<uint8_t> preimage{features};
        // Room made first: without it GCC 12 wrongly warns of a copy past the vector's end.
        preimage.reserve(1 + OUTPUT_ID.size() + tail.size());
        preimage.insert(preimage.end(), OUTPUT_ID.begin(), OUTPUT_ID.end());
        preimage.insert(preimage.end(), tail.begin(), tail.end());
        return HashBytes(preimage);
    };

    // Without an input key the signer is the output key itself.
    const Input plain(0x00, OUTPUT_ID, Commitment(), std::nullopt, ko, {}, Signature());
    EXPECT_EQ(plain.BuildSignedMessage().GetPublicKey(), ko);
    EXPECT_EQ(plain.BuildSignedMessage().GetMsgHash(), message_of(0x00, {}));

    // Extra data is covered with its length; extra data the features byte does not
    // announce is not.
    const Input with_extra(0x02, OUTPUT_ID, Commitment(), std::nullopt, ko, extra, Signature());
    EXPECT_EQ(with_extra.BuildSignedMessage().GetMsgHash(), message_of(0x02, {0x03, 0xaa, 0xbb, 0xcc}));
    const Input unannounced(0x00, OUTPUT_ID, Commitment(), std::nullopt, ko, extra, Signature());
    EXPECT_EQ(unannounced.BuildSignedMessage().GetMsgHash(), message_of(0x00, {}));

    const Input both(0x03, OUTPUT_ID, Commitment(), ki, ko, extra, Signature());
    EXPECT_EQ(both.BuildSignedMessage().GetPublicKey(),
              PublicKeyOps::Calculate(
                  SecretKeyOps::From(OUTPUT_KEY).Mul(SecretKey(HashBytes(Cat(ki.vec(), ko.vec())))).Add(INPUT_KEY).GetKey()));
}

TEST(MwInputFactory, InvalidKeysThrow)
{
    const SecretKey zero;
    const SecretKey order = Key(ORDER_HEX);
    EXPECT_EQ(CryptoFailure([&] { Input::Create(OUTPUT_ID, Commitment(), zero, OUTPUT_KEY); }),
              "Failed to verify secret key @ Calculate");
    EXPECT_EQ(CryptoFailure([&] { Input::Create(OUTPUT_ID, Commitment(), INPUT_KEY, order); }),
              "Failed to verify secret key @ Calculate");
    // An output public key that is no curve point cannot be verified against.
    const Input bad(0x00, OUTPUT_ID, Commitment(), std::nullopt, PublicKey(), {}, Signature());
    const Input bad_stealth(0x01, OUTPUT_ID, Commitment(), PublicKey(), PublicKeyOps::Calculate(OUTPUT_KEY), {},
                            Signature());
    EXPECT_NO_THROW(bad.BuildSignedMessage());
    EXPECT_EQ(CryptoFailure([&] { bad_stealth.BuildSignedMessage(); }).rfind("Failed to parse pubkey: 00", 0), 0u);
}

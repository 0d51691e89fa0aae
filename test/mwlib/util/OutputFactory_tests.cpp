/*
 * Builds outputs from fixed keys and checks them from two sides. The receiving keychain has to
 * recover amount, blind and spend key, while signature, range proof and serialized form have to
 * hold up for somebody who sees the output alone. Output::Create picks its proof nonces itself;
 * CreateOutputWithNonces is given both, which makes the whole output reproducible. A Receiver
 * supplies the stealth addresses, and the later tests swap the message or pass bad keys to see
 * what is bound and what stays unwritten.
 */
#include <mw/util/OutputFactory.h>

#include <mw/common/Hasher.h>
#include <mw/crypto/ProofData.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/RangeProofOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/wallet/Keychain.h>

#include "mwlib/crypto/mw_crypto_test_util.h"
#include "mwlib/wallet/mw_wallet_test_util.h"

#include <gtest/gtest.h>

#include <vector>

using namespace mwtest;

namespace {

const SecretKey SCAN_SECRET = Key("3141592653589793238462643383279502884197169399375105820974944592");
const SecretKey SPEND_SECRET = Key("2718281828459045235360287471352662497757247093699959574966967627");
const SecretKey SENDER_KEY = Key("1618033988749894848204586834365638117720309179805762862135448622");
constexpr uint64_t AMOUNT = 31415926;

// A wallet whose key manager knows its first four addresses.
struct Receiver {
    // Declared before the keychain because members are built in this order and the keychain's
    // constructor is handed the manager.
    FakeKeyManager manager;
    mw::Keychain keychain;

    Receiver(const SecretKey& scan, const SecretKey& spend) : keychain(manager, scan, spend)
    {
        // Has to run in the constructor body, as the addresses come from the finished keychain.
        // Tests that expect recognition must use an index from 0 to 3.
        for (uint32_t i = 0; i < 4; ++i) manager.AddIndexedAddress(keychain, i);
    }
};

// Rebuilds the signed hash from the output's present fields, so an output put together with an old
// signature and a changed field fails here.
bool SignatureVerifies(const Output& output)
{
    const SignedMessage m = output.BuildSignedMessage();
    return SchnorrOps::Verify(m.GetSignature(), m.GetPublicKey(), m.GetMsgHash());
}

} // namespace

TEST(MwOutputFactory, OnlyTheReceivingKeychainRecognizesTheOutput)
{
    const Receiver receiver(SCAN_SECRET, SPEND_SECRET);
    // The same two secrets with their roles swapped: a complete wallet with four addresses of its
    // own, yet none that matches the output.
    const Receiver stranger(SPEND_SECRET, SCAN_SECRET);
    const StealthAddress address = receiver.keychain.DeriveStealthAddress(2);

    BlindingFactor blind;
    const Output output = Output::Create(&blind, SENDER_KEY, address, AMOUNT);

    mw::Coin coin;
    ASSERT_TRUE(receiver.keychain.RecognizeOutput(output, coin));
    EXPECT_EQ(coin.address_index, 2u);
    EXPECT_EQ(coin.amount, int64_t(AMOUNT));
    EXPECT_EQ(coin.output_id, output.GetOutputID());
    // Both are tested before they are dereferenced below.
    ASSERT_TRUE(coin.blind && coin.spend_key);
    EXPECT_EQ(*coin.blind, blind);
    // The spend key is secret, so it is checked through its public key, which has to be the one
    // the output pays to.
    EXPECT_EQ(PublicKeyOps::Calculate(*coin.spend_key), output.GetReceiverPubKey());

    // Compared by its serialized form with a new coin: a refused output must leave no partly
    // filled fields behind.
    mw::Coin untouched;
    EXPECT_FALSE(stranger.keychain.RecognizeOutput(output, untouched));
    EXPECT_EQ(untouched.WriteTo(), mw::Coin().WriteTo());

    // The raw blind comes back: switched, it opens the commitment; as it is, it does not.
    EXPECT_EQ(Commitment::CommitSwitched(blind, AMOUNT), output.GetCommitment());
    EXPECT_NE(Commitment::CommitBlinded(blind, AMOUNT), output.GetCommitment());
    EXPECT_EQ(output.GetSenderPubKey(), PublicKeyOps::Calculate(SENDER_KEY));
    EXPECT_TRUE(SignatureVerifies(output));
    EXPECT_TRUE(RangeProofOps::BatchVerify({output.BuildProofData()}));
    // 33 bytes each for commitment, sender key and receiver key, 59 for the message, 675 for the
    // range proof and 64 for the signature: 99 + 59 + 675 + 64 = 897.
    EXPECT_EQ(output.WriteTo().size(), 897u);
}

TEST(MwOutputFactory, OnlyTheProofNoncesAreFresh)
{
    const Receiver receiver(SCAN_SECRET, SPEND_SECRET);
    const StealthAddress address = receiver.keychain.DeriveStealthAddress(0);
    const Output a = Output::Create(nullptr, SENDER_KEY, address, AMOUNT);
    const Output b = Output::Create(nullptr, SENDER_KEY, address, AMOUNT);

    // Commitment, receiver key and message follow from sender key, address and amount alone. The
    // proof differs with its nonces, and the signature and output id differ with the proof.
    EXPECT_EQ(a.GetCommitment(), b.GetCommitment());
    EXPECT_EQ(a.GetReceiverPubKey(), b.GetReceiverPubKey());
    EXPECT_EQ(a.GetOutputMessage().WriteTo(), b.GetOutputMessage().WriteTo());
    EXPECT_NE(a.GetRangeProof()->HashRef(), b.GetRangeProof()->HashRef());
    EXPECT_NE(a.GetSignature(), b.GetSignature());
    EXPECT_NE(a.GetOutputID(), b.GetOutputID());
}

TEST(MwOutputFactory, TheRewindNonceOpensTheProof)
{
    const Receiver receiver(SCAN_SECRET, SPEND_SECRET);
    const StealthAddress address = receiver.keychain.DeriveStealthAddress(1);
    // The two nonces must differ, or the last check of the loop could not tell which of them opens
    // the proof.
    const SecretKey rewind_nonce = Key("7777777777777777777777777777777777777777777777777777777777777777");
    const SecretKey private_nonce = Key("8888888888888888888888888888888888888888888888888888888888888888");
    for (const uint64_t amount : {uint64_t(0), AMOUNT}) {
        const Output output = CreateOutputWithNonces(nullptr, SENDER_KEY, address, amount, rewind_nonce, private_nonce);
        // The same nonces give the same proof, so the same output.
        EXPECT_EQ(CreateOutputWithNonces(nullptr, SENDER_KEY, address, amount, rewind_nonce, private_nonce).WriteTo(),
                  output.WriteTo());
        EXPECT_TRUE(SignatureVerifies(output)) << amount;
        const ProofData record = output.BuildProofData();
        EXPECT_TRUE(RangeProofOps::BatchVerify({record})) << amount;

        // Rewinding needs the same extra data the proof was made with, here the serialized message
        // taken from the proof record.
        const auto opened = RangeProofOps::Rewind(output.GetCommitment(), *output.GetRangeProof(), record.extraData,
                                                  rewind_nonce);
        ASSERT_TRUE(opened) << amount;
        // With a private nonce of its own the proof gives back amount and message only.
        EXPECT_EQ(opened->amount, amount);
        EXPECT_EQ(opened->message, BigInt<20>());
        EXPECT_FALSE(RangeProofOps::Rewind(output.GetCommitment(), *output.GetRangeProof(), record.extraData,
                                           private_nonce));
    }
}

TEST(MwOutputFactory, ProofDataCarriesTheSerializedMessage)
{
    const Receiver receiver(SCAN_SECRET, SPEND_SECRET);
    const Output output = Output::Create(nullptr, SENDER_KEY, receiver.keychain.DeriveStealthAddress(0), AMOUNT);
    const OutputMessage& m = output.GetOutputMessage();

    const ProofData record = output.BuildProofData();
    EXPECT_EQ(record.commitment, output.GetCommitment());
    EXPECT_EQ(record.pRangeProof, output.GetRangeProof());
    // One features byte, a 33-byte key, a one-byte view tag, 8 bytes of masked value and 16 of
    // masked nonce: 59.
    ASSERT_EQ(record.extraData.size(), 59u);
    EXPECT_EQ(record.extraData, m.WriteTo());
    EXPECT_EQ(record.extraData[0], 0x01);

    // Keeps proof and signature as they are, so the message is the one thing that differs from the
    // original output.
    auto with_message = [&](const OutputMessage& message) {
        return Output(output.GetCommitment(), output.GetSenderPubKey(), output.GetReceiverPubKey(), message,
                      output.GetRangeProof(), output.GetSignature());
    };
    // Features 0x03 keeps the original bit 0x01 and adds 0x02, which announces the extra data. The
    // expected bytes grow from 59 to 62: a length of 2, then aa and bb.
    const OutputMessage extra(0x03, m.GetKeyExchangePubKey(), m.GetViewTag(), m.GetMaskedValue(), m.GetMaskedNonce(),
                              {0xaa, 0xbb});
    std::vector<uint8_t> expected = m.WriteTo();
    expected[0] = 0x03;
    expected.insert(expected.end(), {0x02, 0xaa, 0xbb});
    EXPECT_EQ(with_message(extra).BuildProofData().extraData, expected);
    EXPECT_EQ(with_message(OutputMessage()).BuildProofData().extraData, std::vector<uint8_t>{0x00});

    // The proof is bound to the message: under another one it no longer verifies, and
    // the signature covers the message too.
    EXPECT_FALSE(RangeProofOps::BatchVerify({with_message(extra).BuildProofData()}));
    EXPECT_FALSE(SignatureVerifies(with_message(extra)));
}

TEST(MwOutputFactory, FailuresLeaveTheBlindAlone)
{
    const Receiver receiver(SCAN_SECRET, SPEND_SECRET);
    const StealthAddress address = receiver.keychain.DeriveStealthAddress(0);
    // Keeps the good second key, so the failure can come from the first one only.
    const StealthAddress no_point(PublicKey(), address.B());
    const BlindingFactor before = Blind("4242424242424242424242424242424242424242424242424242424242424242");

    // Starts from a known value, so that a write before the exception would show.
    BlindingFactor blind = before;
    EXPECT_EQ(CryptoFailure([&] { Output::Create(&blind, SecretKey(), address, AMOUNT); }),
              "Failed to verify secret key @ Calculate");
    EXPECT_EQ(blind, before);
    // rfind from position 0 matches at the start or nowhere, which leaves the rest of the printed
    // key out of the comparison.
    EXPECT_EQ(CryptoFailure([&] { Output::Create(&blind, SENDER_KEY, no_point, AMOUNT); }).rfind(
                  "Failed to parse pubkey: 00", 0),
              0u);
    EXPECT_EQ(blind, before);
}

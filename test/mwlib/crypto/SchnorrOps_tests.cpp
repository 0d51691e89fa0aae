/*
 * Checks Schnorr signing, single and batch verification, and the cache of verified signatures that
 * both kinds of verification fill. Helpers create random signed messages, look into the cache, and
 * hold the context lock to show that cached batches get by without it. A signature that does not
 * match makes verification return false, while a key that cannot be parsed throws.
 */
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/SchnorrOps.h>

#include "mw_crypto_test_util.h"

#include <random.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

using namespace mwtest;

namespace {

mw::Hash RandomHash()
{
    mw::Hash hash;
    RandomBytes(hash.data(), 32);
    return hash;
}

SecretKey RandomKey()
{
    SecretKey key;
    RandomBytes(key.data(), 32);
    return key;
}

// Each message gets its own random key and hash, so a new batch starts out uncached.
std::vector<SignedMessage> SignedBatch(size_t count)
{
    std::vector<SignedMessage> batch;
    for (size_t i = 0; i < count; ++i) batch.push_back(SchnorrOps::SignMessage(RandomKey(), RandomHash()));
    return batch;
}

// The lookup takes the whole message, meaning hash, key and signature together, so the same key
// and hash with another signature is a different entry.
bool Cached(const SignedMessage& message)
{
    return SchnorrOps::GetVerifiedSignatures().MakeWriter()->Contains(message);
}

// Runs the batch verification on another thread while this one holds the Schnorr
// context exclusively: it finishes only if it never needs the context.
bool VerifiesWithoutTheContext(const std::vector<SignedMessage>& batch)
{
    std::future<bool> result;
    bool finished;
    {
        // The lock has to be gone before result.get() below, or a verification waiting for the
        // context would never finish.
        const auto context = SchnorrOps::GetContext().MakeWriter();
        result = std::async(std::launch::async, [&batch] { return SchnorrOps::BatchVerify(batch); });
        finished = result.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }
    EXPECT_TRUE(result.get());
    return finished;
}

} // namespace

TEST(MwSchnorrOps, SignIsDeterministicAndVerifies)
{
    const SecretKey key = RandomKey();
    const mw::Hash hash = RandomHash();
    const Signature signature = SchnorrOps::Sign(key, hash);
    // No fresh randomness goes into a signature: the same key and hash give the same bytes again.
    EXPECT_EQ(SchnorrOps::Sign(key, hash), signature);

    const PublicKey public_key = PublicKeyOps::Calculate(key);
    EXPECT_TRUE(SchnorrOps::Verify(signature, public_key, hash));
    EXPECT_TRUE(SchnorrOps::BatchVerify({SignedMessage(hash, public_key, signature)}));

    std::vector<uint8_t> other_hash = hash.vec();
    // Flips a single bit, the lowest of byte 5, which is enough to make the signature invalid.
    other_hash[5] ^= 1;
    EXPECT_FALSE(SchnorrOps::Verify(signature, public_key, mw::Hash(other_hash)));
    EXPECT_FALSE(SchnorrOps::Verify(signature, PublicKeyOps::Calculate(RandomKey()), hash));
    // The original triple was verified above, but the changed hash makes this another triple, so
    // the cache cannot vouch for it.
    EXPECT_FALSE(SchnorrOps::BatchVerify({SignedMessage(mw::Hash(other_hash), public_key, signature)}));

    const SignedMessage message = SchnorrOps::SignMessage(key, hash);
    EXPECT_EQ(message.GetMsgHash(), hash);
    EXPECT_EQ(message.GetPublicKey(), public_key);
    EXPECT_EQ(message.GetSignature(), signature);
}

TEST(MwSchnorrOps, SigningRefusesInvalidKeys)
{
    // A zero key and a key equal to the group order both lie outside the valid range from 1 to n -
    // 1.
    EXPECT_EQ(CryptoFailure([] { SchnorrOps::Sign(SecretKey(), RandomHash()); }), "Failed to sign message. @ Sign");
    EXPECT_EQ(CryptoFailure([] { SchnorrOps::Sign(Key(ORDER_HEX), RandomHash()); }), "Failed to sign message. @ Sign");
    // The refusal leaves the context free for the next signer.
    EXPECT_NO_THROW(SchnorrOps::Sign(RandomKey(), RandomHash()));
}

TEST(MwSchnorrOps, BatchVerificationUsesTheCache)
{
    EXPECT_TRUE(VerifiesWithoutTheContext({}));

    const std::vector<SignedMessage> batch = SignedBatch(5);
    for (const auto& m : batch) EXPECT_FALSE(Cached(m));
    EXPECT_TRUE(SchnorrOps::BatchVerify(batch));
    for (const auto& m : batch) EXPECT_TRUE(Cached(m));
    // All cached: no curve work at all.
    EXPECT_TRUE(VerifiesWithoutTheContext(batch));

    // A single verification is remembered as well.
    const SignedMessage single = SchnorrOps::SignMessage(RandomKey(), RandomHash());
    // Verify takes the three parts separately but must store them as the same triple that Cached
    // looks up.
    EXPECT_TRUE(SchnorrOps::Verify(single.GetSignature(), single.GetPublicKey(), single.GetMsgHash()));
    EXPECT_TRUE(Cached(single));
}

TEST(MwSchnorrOps, OneBadSignatureFailsTheBatchAndCachesNothing)
{
    std::vector<SignedMessage> batch = SignedBatch(4);
    // A copy, so it can be verified alone after the batch has failed.
    const SignedMessage good = batch[1];
    // The signature of another message under the same key.
    const SignedMessage& victim = batch[2];
    // Built as a separate object first, because victim refers to batch[2], which the next line
    // overwrites. Its hash, key and signature are each well formed, so the batch fails by
    // returning false and not by throwing.
    const SignedMessage forged(victim.GetMsgHash(), victim.GetPublicKey(), batch[3].GetSignature());
    batch[2] = forged;

    EXPECT_FALSE(SchnorrOps::BatchVerify(batch));
    // The three valid messages are checked here too: a failed batch does not say which member was
    // at fault, so none may be stored.
    for (const auto& m : batch) EXPECT_FALSE(Cached(m));
    EXPECT_TRUE(SchnorrOps::BatchVerify({good}));
    EXPECT_TRUE(Cached(good));
    // A batch mixing cached and new triples verifies only the new ones, and stores them.
    const std::vector<SignedMessage> fresh = SignedBatch(2);
    // The good message is already cached at this point, so the two fresh ones are what remains to
    // be verified.
    EXPECT_TRUE(SchnorrOps::BatchVerify({good, fresh[0], fresh[1]}));
    EXPECT_TRUE(Cached(fresh[0]) && Cached(fresh[1]));
}

TEST(MwSchnorrOps, UnparsableKeysThrowRatherThanFail)
{
    const SignedMessage valid = SchnorrOps::SignMessage(RandomKey(), RandomHash());
    const PublicKey zero_key;
    const SignedMessage bad(valid.GetMsgHash(), zero_key, valid.GetSignature());
    const std::string expected = "Failed to parse pubkey: " + std::string(66, '0') + " @ ToSecp256k1";
    // The valid message comes first, yet the bad key makes the whole call throw. The single
    // verification below reports the same text.
    EXPECT_EQ(CryptoFailure([&] { SchnorrOps::BatchVerify({valid, bad}); }), expected);
    EXPECT_EQ(CryptoFailure([&] { SchnorrOps::Verify(valid.GetSignature(), zero_key, valid.GetMsgHash()); }), expected);
}

/*
 * Checks the range proof operations from end to end: generating a proof for an amount and blind,
 * verifying batches of records, and rewinding a proof to recover what was put into it. A record
 * ties together a commitment, its proof and the extra data, and changing one of them must make
 * verification fail. Successful batches are remembered in a cache that the whole process shares,
 * so the tests use fresh random blinds to start with uncached commitments. Some tests look into
 * that cache directly, and others hold the context lock to prove that a cached batch needs no
 * context.
 */
#include <mw/crypto/PedersenOps.h>
#include <mw/crypto/RangeProofOps.h>

#include "mw_crypto_test_util.h"

#include <random.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <thread>
#include <vector>

using namespace mwtest;

namespace {

// Serves for nonces as well as blinds. Zero or a value at or above the group order would be
// invalid, but the chance of drawing one is negligible.
SecretKey RandomKey()
{
    SecretKey key;
    RandomBytes(key.data(), 32);
    return key;
}

BlindingFactor RandomBlind() { return BlindingFactor(RandomKey()); }

// Consecutive bytes starting at fill, so Message(3) is 3, 4, 5 and so on; different fills give
// different messages, and a shifted byte would show.
BigInt<20> Message(uint8_t fill)
{
    BigInt<20> message;
    for (size_t i = 0; i < message.size(); ++i) message.data()[i] = uint8_t(fill + i);
    return message;
}

// Keeps the amount and blind next to the public parts, so a test can build a second proof or a
// near miss for the same commitment.
struct Made {
    uint64_t amount;
    BlindingFactor blind;
    Commitment commitment;
    std::vector<uint8_t> extra;
    RangeProof::CPtr proof;

    // The proof is shared by pointer, while the commitment and extra data are copied into the
    // record.
    ProofData Record() const { return ProofData{commitment, proof, extra}; }
};

// The private and rewind nonces are drawn separately and thrown away, so these proofs serve for
// verification and not for rewinding.
Made Make(uint64_t amount, std::vector<uint8_t> extra = {1, 2, 3})
{
    BlindingFactor blind = RandomBlind();
    RangeProof::CPtr proof = RangeProofOps::Generate(amount, blind, RandomKey(), RandomKey(), BigInt<20>(), extra);
    // The commitment has to be computed here, since the next line moves the blind away.
    const Commitment commitment = PedersenOps::Commit(amount, blind);
    return Made{amount, std::move(blind), commitment, std::move(extra), std::move(proof)};
}

// The lookup goes by commitment alone: true means that some record for it was verified, not which
// proof it had. The cache lock is released when the expression ends.
bool Cached(const Commitment& commitment)
{
    return RangeProofOps::GetVerifiedProofs().MakeWriter()->Contains(commitment);
}

// Runs the batch verification on another thread while this one holds the range-proof
// context exclusively: it finishes only if it never needs the context.
bool VerifiesWithoutTheContext(const std::vector<ProofData>& batch)
{
    std::future<bool> result;
    bool finished;
    {
        // The inner block must close before result.get(). A verification that does need the
        // context waits for this lock, and getting its result while still holding it would never
        // return.
        const auto context = RangeProofOps::GetContext().MakeWriter();
        result = std::async(std::launch::async, [&batch] { return RangeProofOps::BatchVerify(batch); });
        // Two seconds are ample for cache lookups. A timeout makes the function return false, but
        // the result is still collected and must be true.
        finished = result.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }
    EXPECT_TRUE(result.get());
    return finished;
}

// Works on a copy, so the original proof stays valid. The byte index must be below the proof's
// size; a mask of 1 flips the lowest bit and 0x80 the highest.
RangeProof::CPtr Flipped(const RangeProof& proof, size_t byte, uint8_t mask)
{
    std::vector<uint8_t> bytes = proof.vec();
    bytes[byte] ^= mask;
    return std::make_shared<const RangeProof>(std::move(bytes));
}

} // namespace

TEST(MwRangeProofOps, ProofsOfEdgeAmountsVerifyAloneAndTogether)
{
    // Covers both ends of the 64-bit range, a value just beyond 32 bits and a random amount.
    const std::vector<uint64_t> amounts = {0, 1, uint64_t{1} << 32, std::numeric_limits<uint64_t>::max(),
                                           GetUniformRandom(std::numeric_limits<uint64_t>::max())};
    std::vector<ProofData> all;
    for (uint64_t amount : amounts) {
        const Made made = Make(amount);
        ASSERT_EQ(made.proof->vec().size(), RangeProof::SIZE);
        EXPECT_TRUE(RangeProofOps::BatchVerify({made.Record()})) << amount;
        // The batch gets proofs of its own: the cache answers for those verified alone.
        const Made fresh = Make(amount);
        EXPECT_FALSE(Cached(fresh.commitment)) << amount;
        all.push_back(fresh.Record());
    }
    // None of these records was verified before, so the batch has to check five proofs together
    // and not answer from the cache.
    EXPECT_TRUE(RangeProofOps::BatchVerify(all));
    for (const ProofData& record : all) EXPECT_TRUE(Cached(record.commitment));
}

TEST(MwRangeProofOps, SameNoncesGiveTheSameProof)
{
    // Generation draws no randomness of its own: amount, blind, nonces, message and extra data fix
    // the proof. The third proof changes the private nonce alone and must differ.
    const BlindingFactor blind = RandomBlind();
    const SecretKey private_nonce = RandomKey(), rewind_nonce = RandomKey();
    const auto first = RangeProofOps::Generate(42, blind, private_nonce, rewind_nonce, Message(7), {9});
    const auto second = RangeProofOps::Generate(42, blind, private_nonce, rewind_nonce, Message(7), {9});
    EXPECT_EQ(*first, *second);
    const auto other = RangeProofOps::Generate(42, blind, RandomKey(), rewind_nonce, Message(7), {9});
    EXPECT_FALSE(*first == *other);
}

TEST(MwRangeProofOps, MismatchedRecordsFail)
{
    // The amounts are equal but the blinds are not, so the two commitments differ and their proofs
    // cannot be exchanged.
    const Made made = Make(5000);
    const Made other = Make(5000);
    struct Case {
        const char* name;
        ProofData record;
    };
    // Each case departs from the valid record in a single field. Even the parity bit that carries
    // no meaning has to be as generated, so that a proof has one accepted encoding.
    const std::vector<Case> cases = {
        {"other commitment", ProofData{other.commitment, made.proof, made.extra}},
        {"other proof", ProofData{made.commitment, other.proof, made.extra}},
        {"other extra data", ProofData{made.commitment, made.proof, {1, 2, 4}}},
        {"no extra data", ProofData{made.commitment, made.proof, {}}},
        {"longer extra data", ProofData{made.commitment, made.proof, {1, 2, 3, 0}}},
        {"commitment to another amount", ProofData{PedersenOps::Commit(5001, made.blind), made.proof, made.extra}},
        {"no proof", ProofData{made.commitment, nullptr, made.extra}},
        {"flipped last bit", ProofData{made.commitment, Flipped(*made.proof, RangeProof::SIZE - 1, 1), made.extra}},
        {"flipped unused parity bit", ProofData{made.commitment, Flipped(*made.proof, 64, 0x80), made.extra}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(RangeProofOps::BatchVerify({c.record})) << c.name;
        // A valid neighbour must not hide the bad record. These batches fail and store nothing, so
        // the closing check of the unchanged record is a real verification.
        EXPECT_FALSE(RangeProofOps::BatchVerify({made.Record(), c.record})) << c.name;
    }
    EXPECT_TRUE(RangeProofOps::BatchVerify({made.Record()}));
}

TEST(MwRangeProofOps, EmptyExtraDataBindsNothing)
{
    // The holder passes no extra data for an empty list, so the empty list and a proof made
    // without extra data are one and the same.
    const Made made = Make(77, {});
    EXPECT_TRUE(RangeProofOps::BatchVerify({made.Record()}));
    // One zero byte is not the same as no extra data.
    EXPECT_FALSE(RangeProofOps::BatchVerify({ProofData{made.commitment, made.proof, {0}}}));
}

TEST(MwRangeProofOps, ZeroOrOverflowingBlindThrows)
{
    // A blind of zero or of the group order is not a valid scalar, and the prover reports both
    // with the return value 0 that ends up in the text.
    const std::string failure = "secp256k1_bulletproof_rangeproof_prove failed with error: 0 @ Generate";
    EXPECT_EQ(CryptoFailure([] { RangeProofOps::Generate(1, BlindingFactor(), RandomKey(), RandomKey(), {}, {}); }),
              failure);
    EXPECT_EQ(CryptoFailure([] {
                  RangeProofOps::Generate(1, Blind(ORDER_HEX), RandomKey(), RandomKey(), {}, {});
              }),
              failure);
}

TEST(MwRangeProofOps, RewindRecoversAmountBlindAndMessage)
{
    const BlindingFactor blind = RandomBlind();
    const SecretKey nonce = RandomKey();
    const std::vector<uint8_t> extra = {4, 5, 6};
    const uint64_t amount = 1234567890123ULL;
    const Commitment commitment = PedersenOps::Commit(amount, blind);

    // The blinding factor comes back when the private nonce is the rewind nonce.
    const auto proof = RangeProofOps::Generate(amount, blind, nonce, nonce, Message(3), extra);
    const auto rewound = RangeProofOps::Rewind(commitment, *proof, extra, nonce);
    // The assertion has to be fatal, because the lines below read through the optional.
    ASSERT_TRUE(rewound.has_value());
    EXPECT_EQ(rewound->amount, amount);
    EXPECT_EQ(rewound->blind.GetBigInt(), blind.GetBigInt());
    EXPECT_EQ(rewound->message, Message(3));

    // With a private nonce of its own, amount and message still come back.
    const auto separate = RangeProofOps::Generate(amount, blind, RandomKey(), nonce, Message(9), extra);
    const auto partly = RangeProofOps::Rewind(commitment, *separate, extra, nonce);
    ASSERT_TRUE(partly.has_value());
    EXPECT_EQ(partly->amount, amount);
    // The blind is left unchecked here, since the private nonce differs from the rewind nonce.
    EXPECT_EQ(partly->message, Message(9));

    // Fixed inputs make these deterministic: another nonce or other extra data does not open.
    const SecretKey other = Key("0101010101010101010101010101010101010101010101010101010101010101");
    EXPECT_FALSE(RangeProofOps::Rewind(commitment, *proof, extra, other).has_value());
    // The extra data must match in full; a prefix of it or an empty list does not open the proof.
    EXPECT_FALSE(RangeProofOps::Rewind(commitment, *proof, {4, 5}, nonce).has_value());
    EXPECT_FALSE(RangeProofOps::Rewind(commitment, *proof, {}, nonce).has_value());

    // An unparsable commitment throws, whereas a wrong nonce or wrong extra data gives an empty
    // optional.
    EXPECT_EQ(CryptoFailure([&] { RangeProofOps::Rewind(Commit33(std::string(66, '0')), *proof, extra, nonce); }),
              "Failed to parse commitment: " + std::string(66, '0') + " @ ToSecp256k1");
}

TEST(MwRangeProofOps, BatchVerificationUsesTheCache)
{
    // An empty batch counts as verified and takes no context lock.
    EXPECT_TRUE(VerifiesWithoutTheContext({}));

    const Made a = Make(10), b = Make(20);
    EXPECT_FALSE(Cached(a.commitment));
    ASSERT_TRUE(RangeProofOps::BatchVerify({a.Record(), b.Record()}));
    EXPECT_TRUE(Cached(a.commitment));
    EXPECT_TRUE(Cached(b.commitment));
    // Unchanged records are not verified again.
    EXPECT_TRUE(VerifiesWithoutTheContext({a.Record(), b.Record()}));

    // The same commitment with another valid proof is verified again and replaces the entry.
    RangeProof::CPtr again = RangeProofOps::Generate(10, a.blind, RandomKey(), RandomKey(), {}, a.extra);
    // Same amount and blind, hence the same commitment, but new nonces give different proof bytes.
    // A hit therefore has to compare the whole record and not just the commitment.
    const ProofData changed{a.commitment, again, a.extra};
    EXPECT_TRUE(RangeProofOps::BatchVerify({changed}));
    EXPECT_TRUE(RangeProofOps::GetVerifiedProofs().MakeWriter()->Lookup(a.commitment) == changed);
    // A changed record that does not verify fails, even though its commitment is cached.
    EXPECT_FALSE(RangeProofOps::BatchVerify({ProofData{a.commitment, b.proof, a.extra}}));
}

TEST(MwRangeProofOps, OneBadProofFailsTheBatchAndCachesNothing)
{
    const Made a = Make(1), b = Make(2), c = Make(3);
    // Joins b's commitment to c's proof. Both parse, so the batch returns false and does not
    // throw.
    const ProofData bad{b.commitment, c.proof, b.extra};
    EXPECT_FALSE(RangeProofOps::BatchVerify({a.Record(), bad, c.Record()}));
    EXPECT_FALSE(Cached(a.commitment));
    EXPECT_FALSE(Cached(b.commitment));
    EXPECT_FALSE(Cached(c.commitment));
    // The two good records pass once the bad one is gone, and only then do they enter the cache.
    EXPECT_TRUE(RangeProofOps::BatchVerify({a.Record(), c.Record()}));
    EXPECT_TRUE(Cached(a.commitment));
    EXPECT_TRUE(Cached(c.commitment));
}

TEST(MwRangeProofOps, UnparsableCommitmentThrows)
{
    // The proof and extra data are valid, so the prefix 0xff of the commitment is what makes the
    // call throw.
    const Made made = Make(8);
    EXPECT_EQ(CryptoFailure([&] {
                  RangeProofOps::BatchVerify({ProofData{Commit33(std::string(66, 'f')), made.proof, made.extra}});
              }),
              "Failed to parse commitment: " + std::string(66, 'f') + " @ ToSecp256k1");
}

TEST(MwRangeProofOpsThreads, ConcurrentGenerateRewindAndVerify)
{
    // Verified by all six tasks at once, so cache lookups and insertions for the same commitment
    // overlap.
    const Made shared = Make(99);
    std::vector<std::future<bool>> results;
    for (int t = 0; t < 6; ++t) {
        // launch::async forces a thread of its own; a deferred task would run one after another
        // inside get().
        results.push_back(std::async(std::launch::async, [t, &shared] {
            bool ok = true;
            for (int i = 0; i < 3; ++i) {
                // One nonce fills both nonce roles and then opens the proof again.
                const SecretKey nonce = RandomKey();
                const BlindingFactor blind = RandomBlind();
                const uint64_t amount = uint64_t(t) * 1000 + i;
                const auto proof = RangeProofOps::Generate(amount, blind, nonce, nonce, Message(uint8_t(t)), {});
                const Commitment commitment = PedersenOps::Commit(amount, blind);
                const auto rewound = RangeProofOps::Rewind(commitment, *proof, {}, nonce);
                // The optional is tested before its amount is read, and a failure in one round
                // sticks for the rest.
                ok = ok && rewound && rewound->amount == amount;
                ok = ok && RangeProofOps::BatchVerify({ProofData{commitment, proof, {}}, shared.Record()});
            }
            return ok;
        }));
    }
    // get() waits for the task and rethrows an exception from it, so a throwing worker fails the
    // test too.
    for (auto& result : results) EXPECT_TRUE(result.get());
}

/*
 * Checks that the six crypto holders each have a context of their own while pointing at one shared
 * bulletproof generator table, and that randomizing a context keeps its address. A stress test
 * then drives the holders from twelve threads, three for each of four kinds of work, with
 * signature checks or algebraic identities as the pass condition. Workers report through an atomic
 * counter, and the main thread asserts on it once they have been joined.
 */
#include <mw/crypto/Context.h>
#include <mw/crypto/ConversionOps.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/RangeProofOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/crypto/SecretKeyOps.h>

#include "mw_crypto_test_util.h"

#include <random.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace mwtest;

TEST(MwContext, SixHoldersShareOneGeneratorTable)
{
    const std::vector<Locked<Context>*> holders = {
        &ConversionOps::GetContext(), &PedersenOps::GetContext(),  &RangeProofOps::GetContext(),
        &SchnorrOps::GetContext(),    &PublicKeyOps::GetContext(), &SecretKeyOps::GetContext(),
    };
    // Sets collapse equal pointers, so their sizes count distinct objects: six contexts, but one
    // table when it is shared.
    std::set<const zkp::secp256k1_context*> contexts;
    std::set<const zkp::secp256k1_bulletproof_generators*> tables;
    for (const Locked<Context>* holder : holders) {
        // The Reader lives for one loop pass, so both pointers are read under that holder's shared
        // lock.
        const auto reader = holder->MakeReader();
        ASSERT_NE(reader->Get(), nullptr);
        ASSERT_NE(reader->GetBulletproofGenerators(), nullptr);
        contexts.insert(reader->Get());
        tables.insert(reader->GetBulletproofGenerators());
    }
    EXPECT_EQ(contexts.size(), 6u);
    EXPECT_EQ(tables.size(), 1u);

    // A later context still shares the same table.
    const Context another;
    EXPECT_EQ(another.GetBulletproofGenerators(), *tables.begin());
}

TEST(MwContext, RandomizedReturnsTheHoldersOwnContext)
{
    const auto writer = SchnorrOps::GetContext().MakeWriter();
    const zkp::secp256k1_context* first = writer->Randomized();
    EXPECT_EQ(first, writer->Get());
    EXPECT_EQ(writer->Randomized(), first);
}

// Every holder from many threads at once; ThreadSanitizer runs this in CI.
TEST(MwCryptoStress, HoldersFromManyThreads)
{
    // Filled before the first worker starts and only read afterwards, so the threads can share it
    // without a lock.
    std::vector<SignedMessage> shared_batch;
    for (int i = 0; i < 8; ++i) {
        SecretKey key;
        mw::Hash hash;
        RandomBytes(key.data(), 32);
        RandomBytes(hash.data(), 32);
        shared_batch.push_back(SchnorrOps::SignMessage(key, hash));
    }

    constexpr int THREADS = 12;
    constexpr int ROUNDS = 12;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &shared_batch, &failures] {
            auto check = [&failures](bool ok) {
                if (!ok) ++failures;
            };
            for (int round = 0; round < ROUNDS; ++round) {
                // n is never zero, which would be an invalid key, and it differs for each thread
                // and round: t = 2, round = 0 gives 2001, and the largest value is 11 * 1000 + 11
                // + 1 = 11012.
                const uint64_t n = uint64_t(t * 1000 + round + 1);
                switch (t % 4) {
                case 0: { // signing excludes verification of its own holder
                    const SecretKey key = Scalar(n);
                    mw::Hash hash;
                    RandomBytes(hash.data(), 32);
                    const Signature sig = SchnorrOps::Sign(key, hash);
                    check(SchnorrOps::Verify(sig, PublicKeyOps::Calculate(key), hash));
                    break;
                }
                case 1: // batches, cached and not
                    check(SchnorrOps::BatchVerify(shared_batch));
                    // A new n gives a new signed message, so this batch needs real verification,
                    // while shared_batch can be answered from the cache once it has passed.
                    check(SchnorrOps::BatchVerify({SchnorrOps::SignMessage(Scalar(n), mw::Hash(Scalar(n).vec()))}));
                    break;
                case 2: { // commitments and sums
                    const BlindingFactor r(Scalar(n).GetBigInt());
                    const Commitment c = PedersenOps::Commit(n, r);
                    // Amounts and blinds add separately: for n = 2001, r is 2001 too, and both
                    // sides commit to 2002 under the blind 4002.
                    check(PedersenOps::SumCommitments({c, PedersenOps::Commit(1, r)}, {}) ==
                          PedersenOps::Commit(n + 1, PedersenOps::PedersenBlindSum({r, r}, {})));
                    check(Commitment::CommitSwitched(r, n) == PedersenOps::Commit(n, PedersenOps::BlindSwitch(r, n)));
                    check(ConversionOps::ToCommitment(ConversionOps::ToSecp256k1(c)) == c);
                    break;
                }
                default: { // key arithmetic and conversions
                    const PublicKey p = PublicKeyOps::Calculate(Scalar(n));
                    check(PublicKeyOps::DivideKey(PublicKeyOps::MultiplyKey(p, Scalar(7)), Scalar(7)) == p);
                    check(PublicKeyOps::Calculate(SecretKeyOps::From(Scalar(n)).Add(Scalar(1)).GetKey()) ==
                          PublicKeyOps::Add({p, PublicKeyOps::Calculate(Scalar(1))}, {}));
                    check(ConversionOps::ToPublicKey(ConversionOps::ToSecp256k1(p)) == p);
                    break;
                }
                }
            }
        });
    }
    // The workers hold references to shared_batch and failures, so they must end before those go
    // out of scope; destroying a std::thread that is still joinable would also terminate the
    // program.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

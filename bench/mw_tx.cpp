// MWEB transactions: building one, and validating a block body, in units of one ECDSA
// verification of the system libsecp256k1 measured in the same run.
#include <mw/crypto/ProofData.h>
#include <mw/crypto/RangeProofOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/models/tx/TxBody.h>
#include <mw/util/Aggregation.h>
#include <mw/wallet/Keychain.h>
#include <mw/wallet/TxBuilder.h>

#include <random.h>

#include "support/beside_reference.h"

#include <benchmark/benchmark.h>

#include <secp256k1.h>

#include <memory>
#include <stdexcept>
#include <optional>
#include <vector>

namespace {


SecretKey RandomKey()
{
    SecretKey key;
    RandomBytes(key.data(), 32);
    return key;
}

// ECDSA verifications of the system library, the unit the figures are read in.
class EcdsaReference
{
public:
    EcdsaReference() : m_ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE))
    {
        const SecretKey key = RandomKey();
        RandomBytes(m_msg, sizeof(m_msg));
        if (!secp256k1_ec_pubkey_create(m_ctx, &m_pub, key.data()) ||
            !secp256k1_ecdsa_sign(m_ctx, &m_sig, m_msg, key.data(), nullptr, nullptr)) {
            throw std::runtime_error("ECDSA reference setup failed");
        }
    }
    ~EcdsaReference() { secp256k1_context_destroy(m_ctx); }

    // Seconds for `count` verifications.
    double Time(int count)
    {
        const auto start = bench_support::Clock::now();
        for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(secp256k1_ecdsa_verify(m_ctx, &m_sig, m_msg, &m_pub));
        return bench_support::SecondsSince(start);
    }

private:
    secp256k1_context* m_ctx;
    secp256k1_pubkey m_pub;
    secp256k1_ecdsa_signature m_sig;
    unsigned char m_msg[32];
};

// Runs `work` once per iteration, after the untimed `prepare`, with a batch of reference
// verifications beside it, and reports the work's time per item in ECDSA-verify units
// as `counter`. The benchmark's own time is the work's alone (manual time).
template <typename Work, typename Prepare = void (*)()>
void MeasureInEcdsaUnits(benchmark::State& state, double items, const char* counter, Work work,
                         Prepare prepare = [] {})
{
    static EcdsaReference reference;
    constexpr int REFERENCE_COUNT = 500;
    const auto times = bench_support::TimeBesideReference(
        state, work, [] { return reference.Time(REFERENCE_COUNT); }, prepare);
    const double n = times.iterations;
    const double reference_time = times.reference_seconds;
    const double work_time = times.work_seconds;
    const double ecdsa = reference_time / (n * REFERENCE_COUNT);
    state.counters[counter] = work_time / (n * items) / ecdsa;
    state.counters["ecdsa_verify_us"] = ecdsa * 1e6;
}

// A coin the builder can spend: it needs the amount, the raw blind, the spend key and an
// id, not an output that exists.
mw::Coin SpendableCoin(int64_t amount)
{
    mw::Coin coin;
    coin.amount = amount;
    coin.blind = BlindingFactor(RandomKey());
    coin.spend_key = RandomKey();
    coin.output_id = mw::Hash(RandomKey().GetBigInt());
    return coin;
}

class NoKeys : public mw::KeychainKeyManager
{
public:
    std::optional<Metadata> KeyMetadataForAddress(const StealthAddress&) const override { return std::nullopt; }
    std::optional<SecretKey> LookupPrivateKey(const KeyId&) const override { return std::nullopt; }
};

std::vector<MwebRecipient> TwoRecipients(int64_t first, int64_t second)
{
    static const NoKeys manager;
    static const mw::Keychain keychain(manager, RandomKey(), RandomKey());
    return {{first, keychain.DeriveStealthAddress(1)}, {second, keychain.DeriveStealthAddress(2)}};
}

// Two coins to a payee and to change, with a fee.
mw::Transaction::CPtr TwoInTwoOut()
{
    std::vector<mw::Coin> created;
    return TxBuilder::BuildTx({SpendableCoin(60000), SpendableCoin(45000)}, TwoRecipients(70000, 34000), {}, {},
                              1000, created);
}

void BM_BuildTx_2In2Out(benchmark::State& state)
{
    MeasureInEcdsaUnits(state, 1, "ecdsa_verifies_per_tx", [] { benchmark::DoNotOptimize(TwoInTwoOut()); });
}
BENCHMARK(BM_BuildTx_2In2Out)->UseManualTime()->Unit(benchmark::kMillisecond);

// A block body of 1,000 outputs: 500 aggregated 2-in, 2-out transactions.
const mw::Transaction& BlockOf1000Outputs()
{
    static const mw::Transaction::CPtr aggregate = [] {
        std::vector<mw::Transaction::CPtr> txs;
        for (int i = 0; i < 500; ++i) txs.push_back(TwoInTwoOut());
        return AggregateTransactions(txs);
    }();
    return *aggregate;
}

// Fills both verification caches with entries of nothing, so that everything validated
// before is evicted and verified again.
void EvictVerifiedItems()
{
    const auto proof = std::make_shared<const RangeProof>(std::vector<uint8_t>(RangeProof::SIZE, 0));
    const auto proofs = RangeProofOps::GetVerifiedProofs().MakeWriter();
    for (size_t i = 0; i < RangeProofOps::CACHE_SIZE; ++i) {
        std::vector<uint8_t> bytes(Commitment::SIZE, 0x08);
        RandomBytes(bytes.data() + 1, 32);
        const Commitment key(bytes);
        proofs->Store(key, ProofData{key, proof, {}});
    }
    const auto signatures = SchnorrOps::GetVerifiedSignatures().MakeWriter();
    for (size_t i = 0; i < SchnorrOps::CACHE_SIZE; ++i) {
        signatures->Store(SignedMessage(mw::Hash(RandomKey().GetBigInt()), PublicKey(), Signature()), true);
    }
}

void ValidateBlock(const mw::Transaction& block)
{
    block.GetBody().Validate();
    block.GetBody().ValidateBlockKernelSums(block.GetKernelOffset(), BlindingFactor());
}

// Every signature and range proof verified: all signatures in one batch, all proofs in
// another.
void BM_ValidateBlockBody_1000Outputs(benchmark::State& state)
{
    const mw::Transaction& block = BlockOf1000Outputs();
    MeasureInEcdsaUnits(
        state, 1000, "ecdsa_verifies_per_output", [&] { ValidateBlock(block); }, EvictVerifiedItems);
}
BENCHMARK(BM_ValidateBlockBody_1000Outputs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// For comparison: the same body again, its signatures and proofs all in the caches.
void BM_ValidateBlockBody_1000Outputs_Cached(benchmark::State& state)
{
    const mw::Transaction& block = BlockOf1000Outputs();
    ValidateBlock(block);
    MeasureInEcdsaUnits(state, 1000, "ecdsa_verifies_per_output", [&] { ValidateBlock(block); });
}
BENCHMARK(BM_ValidateBlockBody_1000Outputs_Cached)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

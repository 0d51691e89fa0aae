// MWEB crypto holders and keychain: start-up tables, output recognition and Schnorr
// batch verification with and without cache hits.
#include <mw/common/Hasher.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/models/tx/OutputMask.h>
#include <mw/wallet/Keychain.h>

#include <random.h>

#include <benchmark/benchmark.h>

#include <secp256k1_bulletproofs.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

// Measures building the bulletproof generator tables and contexts, recognizing outputs with a
// keychain, and verifying batches of Schnorr signatures, all on freshly drawn random keys and
// hashes. The recognition benchmarks share one fixture, in which SendTo builds outputs for the
// keychain under test and for an unrelated one. The Schnorr benchmarks differ in whether a batch
// was verified recently enough to be found in the cache. Outputs and signatures are prepared
// before the timed loops, whereas the start-up benchmarks time creation and destruction together.
SecretKey RandomKey()
{
    SecretKey key;
    RandomBytes(key.data(), 32);
    return key;
}

mw::Hash RandomHash()
{
    mw::Hash hash;
    RandomBytes(hash.data(), 32);
    return hash;
}

// What a process pays for tables at start-up now: one shared table, six contexts.
void BM_StartupTables_Shared(benchmark::State& state)
{
    for (auto _ : state) {
        zkp::secp256k1_context* ctx = zkp::secp256k1_context_create(Context::FLAGS);
        auto* table = zkp::secp256k1_bulletproof_generators_create(ctx, &zkp::secp256k1_generator_const_g,
                                                                   Context::NUM_GENERATORS);
        // Declared inside the loop body, so the six contexts are destroyed within the timed
        // iteration too, after the table and ctx below.
        std::vector<std::unique_ptr<Context>> contexts;
        for (int i = 0; i < 6; ++i) contexts.push_back(std::make_unique<Context>());
        benchmark::DoNotOptimize(contexts.data());
        // The table goes first because destroying it still takes the context.
        zkp::secp256k1_bulletproof_generators_destroy(ctx, table);
        zkp::secp256k1_context_destroy(ctx);
    }
}
BENCHMARK(BM_StartupTables_Shared)->Unit(benchmark::kMillisecond);

// For comparison: a table of its own for each of the six holders.
void BM_StartupTables_PerHolder(benchmark::State& state)
{
    for (auto _ : state) {
        // Each table is freed before the next is built, so this shows the time of six builds but
        // not the memory of six tables held together.
        for (int i = 0; i < 6; ++i) {
            zkp::secp256k1_context* ctx = zkp::secp256k1_context_create(Context::FLAGS);
            auto* table = zkp::secp256k1_bulletproof_generators_create(ctx, &zkp::secp256k1_generator_const_g,
                                                                       Context::NUM_GENERATORS);
            benchmark::DoNotOptimize(table);
            zkp::secp256k1_bulletproof_generators_destroy(ctx, table);
            zkp::secp256k1_context_destroy(ctx);
        }
    }
}
BENCHMARK(BM_StartupTables_PerHolder)->Unit(benchmark::kMillisecond);

// Key manager backed by a plain map: an address counts as known once the fixture has entered it in
// addresses, and an unknown one gives nullopt.
class KnownAddresses : public mw::KeychainKeyManager
{
public:
    std::optional<Metadata> KeyMetadataForAddress(const StealthAddress& address) const override
    {
        const auto found = addresses.find(address);
        if (found == addresses.end()) return std::nullopt;
        return found->second;
    }
    // Holds no private keys, so every lookup misses; the owned outputs go to addresses that the
    // keychain derives itself.
    std::optional<SecretKey> LookupPrivateKey(const KeyId&) const override { return std::nullopt; }

    std::map<StealthAddress, Metadata> addresses;
};

// Writes the low byte first whatever the host's byte order: 1000 (0x03E8) becomes E8 03 followed
// by six zero bytes.
std::array<uint8_t, 8> Le64(uint64_t v)
{
    std::array<uint8_t, 8> out;
    for (size_t i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
    return out;
}

// The sender's side of the protocol with a placeholder proof and signature, which
// recognition does not read.
Output SendTo(const StealthAddress& address, uint64_t amount)
{
    // A new sender key for each output makes the nonce, and everything derived from it below,
    // differ even when address and amount repeat.
    const SecretKey sender_key = RandomKey();
    const BigInt<16> nonce(HashTagged('N', sender_key).data());
    const std::array<uint8_t, 8> amount_bytes = Le64(amount);
    // The hash binds s to both address keys, the amount and the nonce. The steps then form a
    // chain: s gives the shared point, the shared point gives t and the view tag, and t gives the
    // mask and the output's one-time key. Changing a tag letter, a length or the order of the
    // fields here would produce outputs that the keychain no longer recognizes.
    const SecretKey s(Blake3Writer('S')
                          .AppendBytes(address.A().data(), 33)
                          .AppendBytes(address.B().data(), 33)
                          .AppendBytes(amount_bytes.data(), 8)
                          .AppendBytes(nonce.data(), 16)
                          .Finish());
    const PublicKey shared_point = PublicKeyOps::MultiplyKey(address.A(), s);
    const SecretKey t(Blake3Writer('D').AppendBytes(shared_point.data(), 33).Finish());
    const OutputMask mask = OutputMask::FromShared(t);
    // The message carries B times s, from which a receiver whose A is its scan secret times B can
    // reach the same shared point. The view tag is just the first byte of its hash, so a wrong key
    // still matches about once in 256.
    const OutputMessage message(OutputMessage::STANDARD_FIELDS_FEATURE_BIT, PublicKeyOps::MultiplyKey(address.B(), s),
                                Blake3Writer('T').AppendBytes(shared_point.data(), 33).Finish()[0],
                                mask.MaskValue(amount), mask.MaskNonce(nonce), {});
    // The commitment uses the raw blind from the same mask that hid the amount and nonce, so a
    // receiver who derives t can recompute it and check the amount.
    return Output(Commitment::CommitSwitched(mask.GetRawBlind(), amount), PublicKeyOps::Calculate(sender_key),
                  PublicKeyOps::MultiplyKey(address.B(), SecretKey(HashTagged('O', t))), message,
                  std::make_shared<const RangeProof>(std::vector<uint8_t>(RangeProof::SIZE, 0)), Signature());
}

// The manager is declared before the keychain because members are initialized in that order and
// the keychain's initializer uses it.
struct RecognitionFixture {
    KnownAddresses manager;
    mw::Keychain keychain{manager, RandomKey(), RandomKey()};
    std::vector<Output> owned;
    std::vector<Output> foreign;

    RecognitionFixture()
    {
        // Registers the four addresses that the owned outputs cycle through, 16 outputs each, with
        // the index as metadata.
        for (uint32_t i = 0; i < 4; ++i) manager.addresses[keychain.DeriveStealthAddress(i)] = {i};
        KnownAddresses other_manager;
        // This keychain and its empty manager are needed just to derive addresses; the outputs
        // sent to them outlive both.
        const mw::Keychain other(other_manager, RandomKey(), RandomKey());
        for (uint32_t i = 0; i < 64; ++i) owned.push_back(SendTo(keychain.DeriveStealthAddress(i % 4), 1000 + i));
        // Enough foreign outputs that the one in 256 whose view tag matches by chance is
        // represented.
        for (uint32_t i = 0; i < 512; ++i) foreign.push_back(SendTo(other.DeriveStealthAddress(i % 8), 1000 + i));
    }
};

RecognitionFixture& Recognition()
{
    // Built on the first call and kept, so the cost is paid once even though the benchmark library
    // may call a benchmark function several times to settle its iteration count.
    static RecognitionFixture fixture;
    return fixture;
}

// The common case on a rescan: an output of somebody else.
void BM_RecognizeOutput_Foreign(benchmark::State& state)
{
    RecognitionFixture& f = Recognition();
    size_t i = 0;
    for (auto _ : state) {
        mw::Coin coin;
        benchmark::DoNotOptimize(f.keychain.RecognizeOutput(f.foreign[i++ % f.foreign.size()], coin));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecognizeOutput_Foreign);

// An output of the wallet, recognized with amount, blind and spend key.
void BM_RecognizeOutput_Owned(benchmark::State& state)
{
    RecognitionFixture& f = Recognition();
    size_t i = 0;
    for (auto _ : state) {
        mw::Coin coin;
        // A miss must stop the run, since it would time a rejection instead of the full recovery.
        if (!f.keychain.RecognizeOutput(f.owned[i++ % f.owned.size()], coin)) state.SkipWithError("not recognized");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecognizeOutput_Owned);

// Every signature has its own random key and message, so a batch holds no repeats that could hit
// the cache among themselves.
std::vector<SignedMessage> SignedBatch(size_t count)
{
    std::vector<SignedMessage> batch;
    batch.reserve(count);
    for (size_t i = 0; i < count; ++i) batch.push_back(SchnorrOps::SignMessage(RandomKey(), RandomHash()));
    return batch;
}

// Batches taken in turn from a pool larger than the cache: every triple misses.
void BM_SchnorrBatchVerify_Uncached(benchmark::State& state)
{
    const size_t batch_size = size_t(state.range(0));
    // Makes the pool larger than the cache plus one batch, so more than CACHE_SIZE other
    // signatures pass before a batch comes round again. With a cache of 1000 and batches of 100
    // this would give 1100 / 100 + 1 = 12 batches, 1200 signatures.
    const size_t batches = (SchnorrOps::CACHE_SIZE + batch_size) / batch_size + 1;
    std::vector<std::vector<SignedMessage>> pool;
    // Signed anew on each call of the function, so entries cached by an earlier run cannot match.
    for (size_t i = 0; i < batches; ++i) pool.push_back(SignedBatch(batch_size));
    size_t next = 0;
    for (auto _ : state) {
        if (!SchnorrOps::BatchVerify(pool[next++ % pool.size()])) state.SkipWithError("batch failed");
    }
    // Counts signatures, not batches, which makes the rates for sizes 1 and 100 directly
    // comparable.
    state.SetItemsProcessed(state.iterations() * int64_t(batch_size));
    state.SetLabel("items = signatures");
}
BENCHMARK(BM_SchnorrBatchVerify_Uncached)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// The same batch again: every triple is a cache hit.
void BM_SchnorrBatchVerify_Cached(benchmark::State& state)
{
    const size_t batch_size = size_t(state.range(0));
    const std::vector<SignedMessage> batch = SignedBatch(batch_size);
    // Fills the cache before timing starts; the result can be ignored because the loop checks the
    // same batch.
    SchnorrOps::BatchVerify(batch);
    for (auto _ : state) {
        if (!SchnorrOps::BatchVerify(batch)) state.SkipWithError("batch failed");
    }
    state.SetItemsProcessed(state.iterations() * int64_t(batch_size));
    state.SetLabel("items = signatures");
}
BENCHMARK(BM_SchnorrBatchVerify_Cached)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

} // namespace

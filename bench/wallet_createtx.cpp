// Creating and signing a 2-input transaction from a wallet of 10,000 coins (1,000
// addresses with ten coins each) through the wallet's create-transaction front (coin
// listing, selection with its grouped second build, sizing, the MWEB build, signing), and
// the same with the two inputs chosen by coin control, which leaves out the listing and
// selection of the other coins. The legacy wallet's figures are read in units of one
// ECDSA signature of the system libsecp256k1 measured in the same run; the descriptor and
// MWEB wallets are measured beside the legacy one, each iteration paying from both, and
// their figure is the ratio to it. The coin listing alone is measured the same way.
#include <mweb/mweb_wallet.h>
#include <random.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/wallet.h>

#include "../test/wallet/createtx_build_util.h"

#include "support/beside_reference.h"

#include <benchmark/benchmark.h>

#include <secp256k1.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace {

using namespace wallet_test;
using createtx_test::AtRate;

constexpr int COIN_COUNT = 10000;
// Every coin is worth 1; the payment needs two of them.
constexpr CAmount PAYMENT = 15 * COIN / 10;

// ECDSA signatures of the system library, the unit the figures are read in.
class EcdsaSignReference
{
public:
    EcdsaSignReference() : m_ctx(secp256k1_context_create(SECP256K1_CONTEXT_NONE))
    {
        RandomBytes(m_key, sizeof(m_key));
        RandomBytes(m_msg, sizeof(m_msg));
        if (!secp256k1_ec_seckey_verify(m_ctx, m_key)) throw std::runtime_error("bad reference key");
    }
    ~EcdsaSignReference() { secp256k1_context_destroy(m_ctx); }

    double Time(int count)
    {
        secp256k1_ecdsa_signature sig;
        const auto start = bench_support::Clock::now();
        for (int i = 0; i < count; ++i) {
            m_msg[0] = static_cast<unsigned char>(i);
            benchmark::DoNotOptimize(secp256k1_ecdsa_sign(m_ctx, &sig, m_msg, m_key, nullptr, nullptr));
        }
        return bench_support::SecondsSince(start);
    }

private:
    secp256k1_context* m_ctx;
    unsigned char m_key[32];
    unsigned char m_msg[32];
};

// Runs work once per iteration with a batch of reference signatures beside it; the
// benchmark's time is the work's alone, its counter the work in ECDSA-sign units. The
// unit is the fastest batch: a batch that shares the processor with other work only
// looks slower.
template <typename Work>
void MeasureInEcdsaSigns(benchmark::State& state, Work work)
{
    static EcdsaSignReference reference;
    constexpr int REFERENCE_COUNT = 200;
    const auto times =
        bench_support::TimeBesideReference(state, work, [] { return reference.Time(REFERENCE_COUNT); });
    const double n = times.iterations;
    const double sign = times.reference_min_seconds / REFERENCE_COUNT;
    state.counters["ecdsa_signs_per_tx"] = times.work_seconds / n / sign;
    state.counters["ecdsa_sign_us"] = sign * 1e6;
}

enum class WalletKind { LEGACY, DESCRIPTOR, MWEB };

// A wallet on the test chain with 10,000 confirmed coins of 1 on 1,000 of its addresses
// (ten coins each), and a payee. The legacy and descriptor wallets hold transparent coins
// in ten funding transactions; the MWEB one (a legacy wallet) holds MWEB coins.
struct FundedWallet {
    TestChain chain;
    std::unique_ptr<TestWallet> holder;
    CWallet* wallet = nullptr;
    PaymentRecipient payee;

    explicit FundedWallet(WalletKind kind)
    {
        // Small key pools: every created transaction keeps one change key.
        g_options.ForceOption("-keypool", "10");
        chain.MakeChain(120);
        if (kind == WalletKind::DESCRIPTOR) {
            SelectTestChain();
            EnsureSigningContext();
            holder = std::make_unique<TestWallet>(&chain);
            WalletLock lock(holder->wallet->GetWalletMutex());
            if (!holder->wallet->AddWalletFlags(WALLET_FLAG_DESCRIPTORS)) std::abort();
            holder->wallet->SetupDescriptorScriptPubKeyMans();
        } else {
            holder = std::make_unique<LegacyTestWallet>(&chain, 10);
        }
        wallet = holder->wallet.get();
        CWallet& w = *wallet;
        WalletLock lock(w.GetWalletMutex());
        w.SetLastBlockProcessed(chain.Height(), chain.TipHash());
        if (kind == WalletKind::MWEB) {
            // Confirmed at height 100, on addresses 1 to 1,000.
            for (int i = 0; i < COIN_COUNT; ++i) {
                const uint32_t address_index = 1 + static_cast<uint32_t>(i % 1000);
                createtx_test::AddUnchainedMWEBCoin(w, chain, COIN, chain.Height() - 99, address_index);
            }
            payee.receiver = StealthAddress(PublicKey::Random(), PublicKey::Random());
        } else {
            std::vector<CScript> scripts;
            for (int i = 0; i < COIN_COUNT / 10; ++i) scripts.push_back(NewReceivingScript(w));
            for (int round = 0; round < 10; ++round) {
                std::vector<CTxOut> outputs;
                for (const CScript& script : scripts) outputs.emplace_back(COIN, script);
                if (!LoadRecord(w, MakeTx({COutPoint(HashOf(static_cast<uint8_t>(round + 1)), 0)}, outputs),
                                ConfirmedAt(chain, 100 + round))) {
                    std::abort();
                }
            }
            payee.receiver = ScriptOf(9);
        }
        payee.amount = PAYMENT;
    }

    // Two of the wallet's coins, for the runs with coin control.
    CoinControlSettings TwoPresetCoins() const
    {
        CoinControlSettings coin_control = AtRate();
        WalletLock lock(wallet->GetWalletMutex());
        std::vector<WalletOutput> coins;
        wallet->GatherAvailableCoins(coins, true, nullptr, 1, MAX_MONEY, MAX_MONEY, 2);
        for (const WalletOutput& coin : coins) coin_control.m_selected.insert(GetWalletOutputIndex(coin));
        return coin_control;
    }

    CTransactionRef Create(bool sign, const CoinControlSettings& coin_control = AtRate()) const
    {
        return createtx_test::CreateOrThrow(*wallet, {payee}, coin_control, -1, sign).tx;
    }
};

FundedWallet& Transparent()
{
    static FundedWallet funded(WalletKind::LEGACY);
    return funded;
}

FundedWallet& Descriptor()
{
    static FundedWallet funded(WalletKind::DESCRIPTOR);
    return funded;
}

FundedWallet& Mweb()
{
    static FundedWallet funded(WalletKind::MWEB);
    return funded;
}

size_t InputCount(const CTransaction& tx)
{
    return tx.m_mweb_tx ? tx.m_mweb_tx->GetInputs().size() : tx.vin.size();
}

void CreateAndSign(benchmark::State& state, FundedWallet& funded, bool preset)
{
    const CoinControlSettings coin_control = preset ? funded.TwoPresetCoins() : AtRate();
    size_t inputs = 0;
    MeasureInEcdsaSigns(state, [&] {
        const CTransactionRef tx = funded.Create(true, coin_control);
        inputs = InputCount(*tx);
        benchmark::DoNotOptimize(tx.get());
    });
    if (inputs != 2) state.SkipWithError("the transaction does not have two inputs");
}

// Runs work once per iteration with the same step on the legacy wallet beside it (which
// times itself and returns its seconds); the benchmark's time is the work's alone, its
// counter the ratio to the legacy wallet.
template <typename Work, typename Legacy>
bench_support::BesideReference MeasureBesideLegacy(benchmark::State& state, Work work, Legacy legacy)
{
    const auto times = bench_support::TimeBesideReference(state, work, legacy);
    state.counters["legacy_ms"] = times.reference_seconds / times.iterations * 1e3;
    state.counters["per_legacy"] = times.work_seconds / times.reference_seconds;
    return times;
}

// A payment from the wallet, beside the same payment from the legacy wallet.
void CreateAndSignBesideLegacy(benchmark::State& state, FundedWallet& funded)
{
    FundedWallet& legacy = Transparent();
    size_t inputs = 0;
    size_t legacy_inputs = 0;
    MeasureBesideLegacy(
        state,
        [&] {
            const CTransactionRef tx = funded.Create(true);
            inputs = InputCount(*tx);
            benchmark::DoNotOptimize(tx.get());
        },
        [&] {
            const auto start = bench_support::Clock::now();
            const CTransactionRef tx = legacy.Create(true);
            const double seconds = bench_support::SecondsSince(start);
            legacy_inputs = InputCount(*tx);
            benchmark::DoNotOptimize(tx.get());
            return seconds;
        });
    if (inputs != 2 || legacy_inputs != 2) state.SkipWithError("the transaction does not have two inputs");
}

void BM_CreateAndSign_Transparent_2In_10000Coins(benchmark::State& state) { CreateAndSign(state, Transparent(), false); }
void BM_CreateAndSign_Descriptor_2In_10000Coins(benchmark::State& state)
{
    CreateAndSignBesideLegacy(state, Descriptor());
}
void BM_CreateAndSign_MWEB_2In_10000Coins(benchmark::State& state) { CreateAndSignBesideLegacy(state, Mweb()); }
void BM_CreateAndSign_Transparent_2PresetIn_10000Coins(benchmark::State& state)
{
    CreateAndSign(state, Transparent(), true);
}
void BM_CreateAndSign_MWEB_2PresetIn_10000Coins(benchmark::State& state) { CreateAndSign(state, Mweb(), true); }

// The signing alone of a transparent 2-input transaction the wallet created.
void BM_SignOnly_Transparent_2In(benchmark::State& state)
{
    FundedWallet& funded = Transparent();
    const CMutableTransaction unsigned_tx(*funded.Create(false));
    if (unsigned_tx.vin.size() != 2) state.SkipWithError("the transaction does not have two inputs");
    CWallet& w = *funded.wallet;
    MeasureInEcdsaSigns(state, [&] {
        CMutableTransaction tx = unsigned_tx;
        WalletLock lock(w.GetWalletMutex());
        if (!w.SignWithWalletCoins(tx)) std::abort();
        benchmark::DoNotOptimize(tx.vin.data());
    });
}

// The coin listing a payment starts from, as the assembly asks for it, beside the legacy
// wallet's; per coin and as a ratio.
void ListCoinsBesideLegacy(benchmark::State& state, FundedWallet& funded)
{
    FundedWallet& legacy = Transparent();
    const CoinControlSettings coin_control = AtRate();
    const auto list = [&coin_control](CWallet& w) {
        std::vector<WalletOutput> coins;
        WalletLock lock(w.GetWalletMutex());
        w.GatherAvailableCoins(coins, true, &coin_control, 1, MAX_MONEY, MAX_MONEY, 0);
        return coins.size();
    };
    size_t listed = 0;
    size_t legacy_listed = 0;
    const auto times = MeasureBesideLegacy(
        state, [&] { listed = list(*funded.wallet); },
        [&] {
            const auto start = bench_support::Clock::now();
            legacy_listed = list(*legacy.wallet);
            return bench_support::SecondsSince(start);
        });
    if (listed != COIN_COUNT || legacy_listed != COIN_COUNT) state.SkipWithError("not every coin was listed");
    const double coins = times.iterations * COIN_COUNT;
    state.counters["us_per_coin"] = times.work_seconds / coins * 1e6;
    state.counters["legacy_us_per_coin"] = times.reference_seconds / coins * 1e6;
}

void BM_ListCoins_Descriptor_10000Coins(benchmark::State& state) { ListCoinsBesideLegacy(state, Descriptor()); }

} // namespace

BENCHMARK(BM_SignOnly_Transparent_2In)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateAndSign_Transparent_2In_10000Coins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateAndSign_Descriptor_2In_10000Coins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateAndSign_MWEB_2In_10000Coins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCoins_Descriptor_10000Coins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateAndSign_Transparent_2PresetIn_10000Coins)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateAndSign_MWEB_2PresetIn_10000Coins)->UseManualTime()->Unit(benchmark::kMillisecond);

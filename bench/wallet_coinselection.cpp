// Coin selection from 1,000 and 10,000 candidate coins: branch and bound, the knapsack
// and the whole selection driver (grouping and passes) of a wallet. The reference in the
// same run is a plain sort of the same candidates by effective value; the ratios of
// interest are 10,000 against 1,000 coins and each selection against the sort.
#include <random.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/wallet.h>

#include "../test/wallet/wallet_test_fixture.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr int32_t INPUT_SIZE = 68;
// Coins of 0.001 to 1 coin; the target needs a few dozen of them.
constexpr CAmount TARGET = 5 * COIN;

std::vector<CAmount> Amounts(size_t count)
{
    FastRandomGenerator rng(uint256(std::vector<unsigned char>(32, 7)));
    std::vector<CAmount> amounts;
    for (size_t i = 0; i < count; ++i) amounts.push_back(COIN / 1000 + static_cast<CAmount>(rng.UniformBelow(COIN)));
    return amounts;
}

std::vector<CoinGroup> Groups(size_t count)
{
    std::vector<CoinGroup> groups;
    uint32_t id = 0;
    for (const CAmount amount : Amounts(count)) {
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(), id++));
        tx.vout.emplace_back(amount, CScript() << OP_TRUE);
        CandidateCoin coin(MakeTransactionRef(std::move(tx)), 0);
        coin.m_input_size = INPUT_SIZE;
        CoinGroup group;
        group.Insert(coin, 6, false, 0, 0);
        group.ApplyFeeRates(CTxFeeRate(10000), CTxFeeRate(5000));
        groups.push_back(std::move(group));
    }
    return groups;
}

void SortCandidates(benchmark::State& state)
{
    const std::vector<CoinGroup> groups = Groups(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<CoinGroup> work = groups;
        SortGroupsByEffectiveValue(work);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BranchAndBound(benchmark::State& state)
{
    const std::vector<CoinGroup> groups = Groups(static_cast<size_t>(state.range(0)));
    const CAmount cost_of_change = CTxFeeRate(10000).FeeForSize(31) + CTxFeeRate(3000).FeeForSize(INPUT_SIZE);
    bool found = false;
    for (auto _ : state) {
        std::vector<CoinGroup> work = groups;
        CandidateCoinSet selected;
        CAmount total = 0;
        // A miss runs the whole step budget: that is the cost measured then.
        found = SelectByBranchAndBound(work, TARGET, cost_of_change, selected, total, 1000);
        benchmark::DoNotOptimize(total);
    }
    state.counters["found"] = found ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Knapsack(benchmark::State& state)
{
    const std::vector<CoinGroup> groups = Groups(static_cast<size_t>(state.range(0)));
    FastRandomGenerator rng(uint256(std::vector<unsigned char>(32, 9)));
    for (auto _ : state) {
        std::vector<CoinGroup> work = groups;
        CandidateCoinSet selected;
        CAmount total = 0;
        if (!SelectByKnapsack(TARGET, work, selected, total, &rng)) std::abort();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A wallet whose coins all sit in one confirmed transaction, offered to the driver.
struct DriverSetup {
    wallet_test::TestChain chain;
    wallet_test::TestWallet tw{&chain};
    std::vector<WalletOutput> available;

    explicit DriverSetup(size_t count)
    {
        chain.MakeChain(20);
        CWallet& w = *tw.wallet;
        w.SetLastBlockProcessed(20, chain.BlockHashAt(20));
        wallet_test::FakeKeyManager& manager = tw.AddFakeManager();
        const CScript script = wallet_test::ScriptOf(3);
        manager.owned[ScriptOrStealthAddress(script)] = OwnershipType::SPENDABLE;
        std::vector<CTxOut> outputs;
        for (const CAmount amount : Amounts(count)) outputs.emplace_back(amount, script);
        const CWalletTx* wtx = wallet_test::LoadRecord(
            w, wallet_test::MakeTx({COutPoint(wallet_test::HashOf(1), 0)}, outputs), wallet_test::ConfirmedAt(chain, 10));
        if (wtx == nullptr) std::abort();
        for (uint32_t i = 0; i < count; ++i) available.push_back(COutput{wtx, i, 11, INPUT_SIZE, true, true, false, true});
    }
};

void Driver(benchmark::State& state, bool use_bnb)
{
    DriverSetup setup(static_cast<size_t>(state.range(0)));
    CWallet& w = *setup.tw.wallet;
    SelectionParameters params;
    params.m_use_bnb = use_bnb;
    params.m_effective_fee_rate = CTxFeeRate(10000);
    params.m_long_term_fee_rate = CTxFeeRate(5000);
    params.m_discard_fee_rate = CTxFeeRate(3000);
    params.m_change_output_size = 31;
    params.m_change_spend_size = INPUT_SIZE;
    params.m_tx_no_inputs_size = 100;
    const CoinControlSettings cc;
    FastRandomGenerator rng(uint256(std::vector<unsigned char>(32, 11)));
    WalletLock lock(w.GetWalletMutex());
    bool found = false;
    for (auto _ : state) {
        CandidateCoinSet selected;
        CAmount total = 0;
        bool bnb_used = false;
        // Branch and bound may miss in every pass; the assembler then retries with the knapsack.
        found = w.SelectCoinsForTarget(setup.available, TARGET, selected, total, cc, params, bnb_used, &rng);
        if (!found && !use_bnb) std::abort();
        benchmark::DoNotOptimize(total);
    }
    state.counters["found"] = found ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void DriverBranchAndBound(benchmark::State& state) { Driver(state, true); }
void DriverKnapsack(benchmark::State& state) { Driver(state, false); }

} // namespace

BENCHMARK(SortCandidates)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BranchAndBound)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Knapsack)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DriverBranchAndBound)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DriverKnapsack)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

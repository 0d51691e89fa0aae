// Coin selection from 1,000 and 10,000 candidate coins: branch and bound, the knapsack,
// one branch-and-bound pass of the driver and the whole selection driver (grouping and
// passes) of a wallet, transparent and MWEB.
// The reference in the same run is a copy and a plain sort of the same groups by effective
// value; each selection reports its time over the reference's ("per_sort"), and the sort
// benchmark how much of the reference is the copy. Two kinds of pool: random amounts, where
// branch and bound finds nothing and runs its whole step budget, and amounts in whole
// hundredths of a coin, where it finds the target exactly; "found" says which happened.
#include <random.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/wallet.h>

#include "../test/wallet/createtx_build_util.h"

#include "support/beside_reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

constexpr int32_t INPUT_SIZE = 68;
// Coins of 0.001 to 1 coin; the target needs a few dozen of them.
constexpr CAmount TARGET = 5 * COIN;
// The rates every benchmark prices inputs at.
const CTxFeeRate EFFECTIVE_RATE(10000);
const CTxFeeRate LONG_TERM_RATE(5000);
const CAmount INPUT_FEE = EFFECTIVE_RATE.FeeForSize(INPUT_SIZE);
// What the transaction without inputs costs at the effective rate.
constexpr uint64_t TX_NO_INPUTS_SIZE = 100;
const CAmount NOT_INPUT_FEES = EFFECTIVE_RATE.FeeForSize(TX_NO_INPUTS_SIZE);

enum Pool { RANDOM = 0, SOLVABLE = 1 };

// Random amounts of 0.001 to 1 coin; or, for a solvable pool, amounts whose value after
// the input fee is a whole number of hundredths of a coin (0.01 to 1), so that sums meet
// the target exactly. MWEB coins pay no input fee.
std::vector<CAmount> Amounts(size_t count, Pool pool, bool mweb = false)
{
    FastRandomGenerator rng(uint256(std::vector<unsigned char>(32, 7)));
    std::vector<CAmount> amounts;
    for (size_t i = 0; i < count; ++i) {
        if (pool == SOLVABLE) {
            amounts.push_back(static_cast<CAmount>(1 + rng.UniformBelow(100)) * (COIN / 100) + (mweb ? 0 : INPUT_FEE));
        } else {
            amounts.push_back(COIN / 1000 + static_cast<CAmount>(rng.UniformBelow(COIN)));
        }
    }
    return amounts;
}

// The target of a selection whose fees not paid by inputs are `not_input_fees`: a sum of
// exactly TARGET in effective value meets it.
CAmount TargetFor(CAmount not_input_fees) { return TARGET - not_input_fees; }

std::vector<CoinGroup> Groups(size_t count, Pool pool)
{
    std::vector<CoinGroup> groups;
    uint32_t id = 0;
    for (const CAmount amount : Amounts(count, pool)) {
        CMutableTransaction tx;
        tx.vin.emplace_back(COutPoint(uint256(), id++));
        tx.vout.emplace_back(amount, CScript() << OP_TRUE);
        CandidateCoin coin(MakeTransactionRef(std::move(tx)), 0);
        coin.m_input_size = INPUT_SIZE;
        CoinGroup group;
        group.Insert(coin, 6, false, 0, 0);
        group.ApplyFeeRates(EFFECTIVE_RATE, LONG_TERM_RATE);
        groups.push_back(std::move(group));
    }
    return groups;
}

// The reference: a copy of the groups sorted by effective value; its seconds.
double CopyAndSort(const std::vector<CoinGroup>& groups)
{
    const auto start = bench_support::Clock::now();
    std::vector<CoinGroup> work = groups;
    SortGroupsByEffectiveValue(work);
    benchmark::DoNotOptimize(work.data());
    return bench_support::SecondsSince(start);
}

// Runs work beside the reference over `groups`, with the untimed prepare before it.
template <typename Work, typename Prepare = void (*)()>
void MeasureBesideSort(benchmark::State& state, const std::vector<CoinGroup>& groups, Work work,
                       Prepare prepare = [] {})
{
    const auto times =
        bench_support::TimeBesideReference(state, work, [&groups] { return CopyAndSort(groups); }, prepare);
    state.counters["per_sort"] = times.work_seconds / times.reference_seconds;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The copy and the sort, timed apart: "copy_share" is the copy's part of the reference.
void SortCandidates(benchmark::State& state)
{
    const std::vector<CoinGroup> groups = Groups(static_cast<size_t>(state.range(0)), RANDOM);
    double copy_seconds = 0;
    double sort_seconds = 0;
    for (auto _ : state) {
        const auto start = bench_support::Clock::now();
        std::vector<CoinGroup> work = groups;
        const double copied = bench_support::SecondsSince(start);
        SortGroupsByEffectiveValue(work);
        benchmark::DoNotOptimize(work.data());
        const double total = bench_support::SecondsSince(start);
        state.SetIterationTime(total);
        copy_seconds += copied;
        sort_seconds += total - copied;
    }
    state.counters["copy_share"] = copy_seconds / (copy_seconds + sort_seconds);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BranchAndBound(benchmark::State& state)
{
    const Pool pool = static_cast<Pool>(state.range(1));
    const std::vector<CoinGroup> groups = Groups(static_cast<size_t>(state.range(0)), pool);
    const CAmount cost_of_change = EFFECTIVE_RATE.FeeForSize(31) + CTxFeeRate(3000).FeeForSize(INPUT_SIZE);
    bool found = false;
    std::vector<CoinGroup> work;
    MeasureBesideSort(
        state, groups,
        [&] {
            CandidateCoinSet selected;
            CAmount total = 0;
            // A miss runs the whole step budget: that is the cost measured then.
            found = SelectByBranchAndBound(work, TargetFor(NOT_INPUT_FEES), cost_of_change, selected, total,
                                           NOT_INPUT_FEES);
            benchmark::DoNotOptimize(total);
        },
        // The pool is reordered by each run.
        [&] { work = groups; });
    state.counters["found"] = found ? 1 : 0;
}

void Knapsack(benchmark::State& state)
{
    const std::vector<CoinGroup> groups = Groups(static_cast<size_t>(state.range(0)), RANDOM);
    FastRandomGenerator rng(uint256(std::vector<unsigned char>(32, 9)));
    std::vector<CoinGroup> work;
    MeasureBesideSort(
        state, groups,
        [&] {
            CandidateCoinSet selected;
            CAmount total = 0;
            if (!SelectByKnapsack(TARGET, work, selected, total, &rng)) std::abort();
            benchmark::DoNotOptimize(total);
        },
        [&] { work = groups; });
}

// A wallet whose coins all sit in one confirmed transaction (transparent) or in one MWEB
// record each, offered to the driver as the listing offers them.
struct DriverSetup {
    wallet_test::TestChain chain;
    wallet_test::TestWallet tw{&chain};
    std::vector<WalletOutput> available;

    DriverSetup(size_t count, Pool pool, bool mweb)
    {
        chain.MakeChain(20);
        CWallet& w = *tw.wallet;
        w.SetLastBlockProcessed(20, chain.BlockHashAt(20));
        if (mweb) {
            uint32_t n = 0;
            for (const CAmount amount : Amounts(count, pool, true)) {
                // One record holds them all: its depth and debit are all the driver reads.
                mw::Coin coin;
                coin.amount = amount;
                coin.address_index = 1 + n % 1000;
                for (int k = 0; k < 4; ++k) coin.output_id.data()[k] = static_cast<uint8_t>(n >> (8 * k));
                coin.spend_key = createtx_test::RandomSecret();
                coin.blind = BlindingFactor(createtx_test::RandomSecret());
                coin.address = StealthAddress(PublicKey::Random(), PublicKey::Random());
                available.push_back(MWOutput{coin, 11, *coin.address, Record()});
                ++n;
            }
            return;
        }
        wallet_test::FakeKeyManager& manager = tw.AddFakeManager();
        const CScript script = wallet_test::ScriptOf(3);
        manager.owned[ScriptOrStealthAddress(script)] = OwnershipType::SPENDABLE;
        std::vector<CTxOut> outputs;
        for (const CAmount amount : Amounts(count, pool)) outputs.emplace_back(amount, script);
        const CWalletTx* wtx = wallet_test::LoadRecord(
            w, wallet_test::MakeTx({COutPoint(wallet_test::HashOf(1), 0)}, outputs), wallet_test::ConfirmedAt(chain, 10));
        if (wtx == nullptr) std::abort();
        for (uint32_t i = 0; i < count; ++i) available.push_back(COutput{wtx, i, 11, INPUT_SIZE, true, true, false, true});
    }

    const CWalletTx* Record()
    {
        if (m_record == nullptr) {
            m_record = wallet_test::LoadRecord(*tw.wallet,
                                               wallet_test::MakeTx({COutPoint(wallet_test::HashOf(2), 0)}, {}),
                                               wallet_test::ConfirmedAt(chain, 10));
            if (m_record == nullptr) std::abort();
        }
        return m_record;
    }

    // The groups the driver makes of the coins, for the reference.
    std::vector<CoinGroup> Groups()
    {
        WalletLock lock(tw.wallet->GetWalletMutex());
        std::vector<CoinGroup> groups = tw.wallet->GroupWalletOutputs(available, true, 25);
        for (CoinGroup& group : groups) group.ApplyFeeRates(EFFECTIVE_RATE, LONG_TERM_RATE);
        return groups;
    }

private:
    const CWalletTx* m_record = nullptr;
};

SelectionParameters DriverParameters(bool use_bnb, bool mweb)
{
    SelectionParameters params;
    params.m_use_bnb = use_bnb;
    params.m_effective_fee_rate = EFFECTIVE_RATE;
    params.m_long_term_fee_rate = LONG_TERM_RATE;
    params.m_discard_fee_rate = CTxFeeRate(3000);
    params.m_change_output_size = 31;
    params.m_change_spend_size = INPUT_SIZE;
    params.m_tx_no_inputs_size = TX_NO_INPUTS_SIZE;
    params.m_input_kind = mweb ? SelectionInputKind::MWEB_ONLY : SelectionInputKind::CANONICAL_ONLY;
    return params;
}

void Driver(benchmark::State& state, bool use_bnb, bool mweb)
{
    const Pool pool = static_cast<Pool>(state.range(1));
    DriverSetup setup(static_cast<size_t>(state.range(0)), pool, mweb);
    CWallet& w = *setup.tw.wallet;
    const SelectionParameters params = DriverParameters(use_bnb, mweb);
    const CAmount target = TargetFor(NOT_INPUT_FEES);
    const CoinControlSettings cc;
    FastRandomGenerator rng(uint256(std::vector<unsigned char>(32, 11)));
    const std::vector<CoinGroup> groups = setup.Groups();
    WalletLock lock(w.GetWalletMutex());
    bool found = false;
    MeasureBesideSort(state, groups, [&] {
        CandidateCoinSet selected;
        CAmount total = 0;
        bool bnb_used = false;
        // Branch and bound may miss in every pass; the assembler then retries with the knapsack.
        found = w.SelectCoinsForTarget(setup.available, target, selected, total, cc, params, bnb_used, &rng);
        if (!found && !use_bnb) std::abort();
        benchmark::DoNotOptimize(total);
    });
    state.counters["found"] = found ? 1 : 0;
}

// One branch-and-bound pass of the driver (the first, which admits every coin here) over
// the groups the driver made, without the grouping; the groups are made afresh, untimed,
// before each pass.
void Pass(benchmark::State& state, bool mweb)
{
    const Pool pool = static_cast<Pool>(state.range(1));
    DriverSetup setup(static_cast<size_t>(state.range(0)), pool, mweb);
    CWallet& w = *setup.tw.wallet;
    const SelectionParameters params = DriverParameters(true, mweb);
    const std::vector<CoinGroup> groups = setup.Groups();
    std::vector<CoinGroup> work;
    WalletLock lock(w.GetWalletMutex());
    bool found = false;
    MeasureBesideSort(
        state, groups,
        [&] {
            CandidateCoinSet selected;
            CAmount total = 0;
            bool bnb_used = false;
            found = w.SelectWithEligibility(TargetFor(NOT_INPUT_FEES), {1, 6, 0, 0}, work, selected, total, params,
                                            bnb_used);
            benchmark::DoNotOptimize(total);
        },
        [&] { work = groups; });
    state.counters["found"] = found ? 1 : 0;
}

void BranchAndBoundPass(benchmark::State& state) { Pass(state, false); }
void BranchAndBoundPassMWEB(benchmark::State& state) { Pass(state, true); }

void DriverBranchAndBound(benchmark::State& state) { Driver(state, true, false); }
void DriverKnapsack(benchmark::State& state) { Driver(state, false, false); }
void DriverBranchAndBoundMWEB(benchmark::State& state) { Driver(state, true, true); }
void DriverKnapsackMWEB(benchmark::State& state) { Driver(state, false, true); }

void PoolArgs(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"coins", "solvable"});
    for (const int64_t pool : {RANDOM, SOLVABLE}) {
        for (const int64_t count : {1000, 10000}) b->Args({count, pool});
    }
}

} // namespace

BENCHMARK(SortCandidates)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BranchAndBound)->Apply(PoolArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Knapsack)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BranchAndBoundPass)->Apply(PoolArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BranchAndBoundPassMWEB)->Apply(PoolArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DriverBranchAndBound)->Apply(PoolArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DriverKnapsack)->Args({1000, RANDOM})->Args({10000, RANDOM})->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DriverBranchAndBoundMWEB)->Apply(PoolArgs)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(DriverKnapsackMWEB)
    ->Args({1000, RANDOM})
    ->Args({10000, RANDOM})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

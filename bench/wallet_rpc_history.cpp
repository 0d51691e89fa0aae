// listtransactions (every entry) and getbalances through the RPC test host on wallets of
// 1,000 and 10,000 transactions, beside serializing the same transactions to hex; the
// 10,000-transaction runs also report the growth of the cost per transaction from 1,000.
#include <core_io.h>
#include <wallet/lifecycle.h>
#include <wallet/rpcwallet.h>
#include <wallet/wallet.h>

#include "../test/wallet/rpc_host/rpc_host.h"
#include "../test/wallet/wallet_test_fixture.h"

#include "support/beside_reference.h"
#include "support/wallet_chain.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testchain::TestChain;

constexpr int TXS_PER_BLOCK = 100;
constexpr int WALLET_SCRIPTS = 50;

// A wallet whose chain pays it in blocks of 100 transactions: nine in ten pay one of its
// addresses (and someone else), one in ten spends an earlier payment to someone else.
struct HistoryWallet {
    TestChain chain;
    std::unique_ptr<wallet_test::LegacyTestWallet> holder;
    std::shared_ptr<CWallet> served;
    std::unique_ptr<rpc_host::RpcHost> host;

    explicit HistoryWallet(int transactions)
    {
        wallet_test::SelectTestChain();
        bench_support::QuietLogs();

        holder = std::make_unique<wallet_test::LegacyTestWallet>(&chain, WALLET_SCRIPTS);
        CWallet& wallet = *holder->wallet;
        std::vector<CScript> scripts;
        for (int i = 0; i < WALLET_SCRIPTS; ++i) scripts.push_back(wallet_test::NewReceivingScript(wallet));
        chain.MakeChain(1);
        wallet.SetLastBlockProcessed(chain.Height(), chain.TipHash());
        const std::unique_ptr<interfaces::Handler> notifications = chain.RegisterReceiver(wallet);

        std::vector<COutPoint> received;
        size_t next_spend = 0;
        bench_support::MineBlocksOf(chain, transactions / TXS_PER_BLOCK, TXS_PER_BLOCK, [&](uint64_t counter) {
            const bool spend = counter % 10 == 0 && next_spend < received.size();
            CMutableTransaction tx =
                bench_support::WitnessSpend(spend ? received[next_spend++] : bench_support::MadeUpOutPoint(counter, 1));
            if (!spend) tx.vout.emplace_back(COIN, scripts[counter % WALLET_SCRIPTS]);
            tx.vout.emplace_back(COIN / 2, wallet_test::ScriptOf(static_cast<uint8_t>(counter)));
            const CTransactionRef ref = MakeTransactionRef(std::move(tx));
            if (!spend) received.emplace_back(ref->GetHash(), 0);
            return ref;
        });
        if (wallet.mapWallet.size() != static_cast<size_t>(transactions)) std::abort();

        // Served by the host as the one loaded wallet while it is measured; the holder
        // keeps it.
        served = std::shared_ptr<CWallet>(&wallet, [](CWallet*) {});
        host = std::make_unique<rpc_host::RpcHost>(chain);
    }

    double TimeCall(const std::string& method, const std::string& params_text)
    {
        UniValue params;
        params.read(params_text);
        if (!AddLoadedWallet(served)) std::abort();
        const auto start = bench_support::Clock::now();
        const UniValue result = host->Call(method, params);
        const double elapsed = bench_support::SecondsSince(start);
        RemoveLoadedWalletNoWarnings(served, std::nullopt);
        if (result.empty()) std::abort();
        return elapsed;
    }

    // The reference: one pass over the same transactions, each written out as hex.
    double TimeSerialize() const
    {
        WalletLock lock(holder->wallet->GetWalletMutex());
        const auto start = bench_support::Clock::now();
        size_t total = 0;
        for (const auto& [id, wtx] : holder->wallet->mapWallet) total += TransactionToHex(*wtx.tx).size();
        const double elapsed = bench_support::SecondsSince(start);
        benchmark::DoNotOptimize(total);
        return elapsed;
    }
};

// "tx_per_s": transactions listed (or weighed) per second; "vs_serialize": the call's time
// over the time to serialize the same transactions; "growth_per_tx" (10,000 only): the
// time per transaction over that of the 1,000-transaction wallet, 1.0 when linear.
void RunHistoryCall(benchmark::State& state, const std::string& method, const std::string& params)
{
    const int transactions = static_cast<int>(state.range(0));
    HistoryWallet& wallet = bench_support::Shared<HistoryWallet>(transactions);
    // The first call fills the wallet's amount caches; every later one finds them.
    wallet.TimeCall(method, params);
    double small_time = 0;
    const auto times = bench_support::TimeBesideReference(
        state, [&] { return wallet.TimeCall(method, params); },
        [&] {
            const double serialize = wallet.TimeSerialize();
            if (transactions > 1000) small_time += bench_support::Shared<HistoryWallet>(1000).TimeCall(method, params);
            return serialize;
        });
    state.counters["tx_per_s"] = times.iterations * transactions / times.work_seconds;
    state.counters["vs_serialize"] = times.work_seconds / times.reference_seconds;
    if (transactions > 1000) {
        state.counters["growth_per_tx"] =
            bench_support::GrowthPerItem(times.work_seconds, transactions, small_time, 1000);
    }
}

void ListTransactions(benchmark::State& state)
{
    RunHistoryCall(state, "listtransactions", "[\"*\", 100000]");
}

void GetBalances(benchmark::State& state)
{
    RunHistoryCall(state, "getbalances", "[]");
}

} // namespace

BENCHMARK(ListTransactions)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(GetBalances)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// listtransactions (every entry) and getbalances through the RPC test host on wallets of
// 1,000 and 10,000 transactions, beside serializing the same transactions to hex; the
// 10,000-transaction runs also report the growth of the cost per transaction from 1,000.
#include <core_io.h>
#include <logging.h>
#include <wallet/lifecycle.h>
#include <wallet/rpcwallet.h>
#include <wallet/wallet.h>

#include "../test/wallet/rpc_host/rpc_host.h"
#include "../test/wallet/wallet_test_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testchain::BlockTemplate;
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
        // The wallet's log lines would pile up in the logger's start-up buffer.
        GetDebugLogger().DetachOutputs();
        GetDebugLogger().BeginOutput();

        holder = std::make_unique<wallet_test::LegacyTestWallet>(&chain, WALLET_SCRIPTS);
        CWallet& wallet = *holder->wallet;
        std::vector<CScript> scripts;
        for (int i = 0; i < WALLET_SCRIPTS; ++i) scripts.push_back(wallet_test::NewReceivingScript(wallet));
        chain.MakeChain(1);
        wallet.SetLastBlockProcessed(chain.Height(), chain.TipHash());
        const std::unique_ptr<interfaces::Handler> notifications = chain.RegisterReceiver(wallet);

        std::vector<COutPoint> received;
        size_t next_spend = 0;
        uint64_t counter = 0;
        for (int b = 0; b < transactions / TXS_PER_BLOCK; ++b) {
            BlockTemplate contents;
            contents.include_mempool = false;
            for (int t = 0; t < TXS_PER_BLOCK; ++t) {
                ++counter;
                CMutableTransaction tx;
                uint256 prev;
                for (int k = 0; k < 8; ++k) prev.data()[k] = static_cast<unsigned char>(counter >> (8 * k));
                const bool spend = counter % 10 == 0 && next_spend < received.size();
                tx.vin.emplace_back(spend ? received[next_spend++] : COutPoint(prev, 1));
                tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30),
                                                 std::vector<unsigned char>(33, 0x02)};
                if (!spend) tx.vout.emplace_back(COIN, scripts[counter % WALLET_SCRIPTS]);
                tx.vout.emplace_back(COIN / 2, wallet_test::ScriptOf(static_cast<uint8_t>(counter)));
                const CTransactionRef ref = MakeTransactionRef(std::move(tx));
                if (!spend) received.emplace_back(ref->GetHash(), 0);
                contents.txs.push_back(ref);
            }
            chain.MineBlock(contents);
        }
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
        const auto start = Clock::now();
        const UniValue result = host->Call(method, params);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        RemoveLoadedWalletNoWarnings(served, std::nullopt);
        if (result.empty()) std::abort();
        return elapsed.count();
    }

    // The reference: one pass over the same transactions, each written out as hex.
    double TimeSerialize() const
    {
        WalletLock lock(holder->wallet->GetWalletMutex());
        const auto start = Clock::now();
        size_t total = 0;
        for (const auto& [id, wtx] : holder->wallet->mapWallet) total += TransactionToHex(*wtx.tx).size();
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        benchmark::DoNotOptimize(total);
        return elapsed.count();
    }
};

HistoryWallet& WalletOf(int transactions)
{
    // Never destroyed: the wallets' keys live in the locked pool, which may be gone by the
    // time function statics are.
    static auto* wallets = new std::map<int, std::unique_ptr<HistoryWallet>>();
    std::unique_ptr<HistoryWallet>& wallet = (*wallets)[transactions];
    if (!wallet) wallet = std::make_unique<HistoryWallet>(transactions);
    return *wallet;
}

// Seconds per call, measured once per iteration for each wallet size asked.
double MeanTime(int transactions, const std::string& method, const std::string& params, int repeats)
{
    HistoryWallet& wallet = WalletOf(transactions);
    double total = 0;
    for (int i = 0; i < repeats; ++i) total += wallet.TimeCall(method, params);
    return total / repeats;
}

// "tx_per_s": transactions listed (or weighed) per second; "vs_serialize": the call's time
// over the time to serialize the same transactions; "growth_per_tx" (10,000 only): the
// time per transaction over that of the 1,000-transaction wallet, 1.0 when linear.
void RunHistoryCall(benchmark::State& state, const std::string& method, const std::string& params)
{
    const int transactions = static_cast<int>(state.range(0));
    HistoryWallet& wallet = WalletOf(transactions);
    // The first call fills the wallet's amount caches; every later one finds them.
    wallet.TimeCall(method, params);
    double call_time = 0;
    double serialize_time = 0;
    double small_time = 0;
    for (auto _ : state) {
        const double call = wallet.TimeCall(method, params);
        call_time += call;
        serialize_time += wallet.TimeSerialize();
        if (transactions > 1000) small_time += MeanTime(1000, method, params, 1);
        state.SetIterationTime(call);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["tx_per_s"] = iterations * transactions / call_time;
    state.counters["vs_serialize"] = call_time / serialize_time;
    if (transactions > 1000) state.counters["growth_per_tx"] = (call_time / transactions) / (small_time / 1000);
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

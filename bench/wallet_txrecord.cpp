// Building the transaction history of a wallet with 1,000 and 10,000 transactions (half
// received, half sent with change): every row of every record, with its status and
// sort key, from cold amount caches, as a listing does it. The reference in the same
// run is serializing every record of the same wallet; the 10,000 run also times the
// 1,000-transaction wallet, so that the growth of the cost with the wallet's size shows.
#include <streams.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>

#include "../test/wallet/wallet_test_fixture.h"

#include "support/beside_reference.h"
#include "support/wallet_chain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int TIP = 200;
constexpr int WALLET_SCRIPTS = 20;
constexpr OwnershipType ALL = OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE;

struct HistoryWallet {
    wallet_test::TestChain chain;
    wallet_test::LegacyTestWallet lw{&chain, 3};
    CWallet& w = *lw.wallet;
    size_t rows = 0;

    explicit HistoryWallet(int count)
    {
        chain.MakeChain(TIP);
        w.SetLastBlockProcessed(TIP, chain.BlockHashAt(TIP));
        std::vector<CScript> mine;
        for (int i = 0; i < WALLET_SCRIPTS; ++i) mine.push_back(wallet_test::NewReceivingScript(w));
        const CScript change = wallet_test::NewChangeScript(w);
        const CScript other = wallet_test::ScriptOf(0x90);
        uint256 received;
        for (int i = 0; i < count; ++i) {
            CTransactionRef tx;
            if (i % 2 == 0) {
                const COutPoint foreign(wallet_test::HashOf(0xE0), static_cast<uint32_t>(i));
                tx = wallet_test::MakeTx({foreign}, {CTxOut(COIN + i, mine[i % WALLET_SCRIPTS]), CTxOut(2 * COIN, other)});
            } else {
                tx = wallet_test::MakeTx({COutPoint(received, 0)}, {CTxOut(COIN / 2, other), CTxOut(COIN / 4 + i, change)});
            }
            const CWalletTx* wtx = wallet_test::LoadRecord(w, tx, wallet_test::ConfirmedAt(chain, 1 + i % (TIP - 1)),
                                                           std::nullopt, i, static_cast<uint32_t>(1600000000 + i));
            if (wtx == nullptr) std::abort();
            received = wtx->GetHash();
        }
    }

    // Seconds to build every row from cold caches and compute its status.
    double TimeRecords()
    {
        WalletLock lock(w.GetWalletMutex());
        w.ClearAllTransactionCaches();
        const uint256 tip = w.GetLastBlockHash();
        const auto start = bench_support::Clock::now();
        std::vector<TxHistoryRecord> records = ListWalletTransactionRecords(w, ALL);
        const TxHistoryTip tip_status = ReadTxHistoryTip(w);
        for (TxHistoryRecord& record : records) record.UpdateStatusIfNeeded(tip, tip_status);
        const double elapsed = bench_support::SecondsSince(start);
        rows = records.size();
        benchmark::DoNotOptimize(records.data());
        return elapsed;
    }

    // Seconds to serialize every record as the wallet file stores it.
    double TimeSerialize() const
    {
        WalletLock lock(w.GetWalletMutex());
        const auto start = bench_support::Clock::now();
        size_t bytes = 0;
        for (const auto& [id, wtx] : w.mapWallet) {
            CDataStream stream(STREAM_DISK, WIRE_PROTOCOL_VERSION);
            wtx.WriteToStream(stream);
            bytes += stream.size();
        }
        const double elapsed = bench_support::SecondsSince(start);
        benchmark::DoNotOptimize(bytes);
        return elapsed;
    }
};

// "rows_per_s": history rows built (with status) per second; "vs_serialize": the time
// over that of serializing the same records; "growth_per_tx" (10,000 only): the time per
// transaction over that of the 1,000-transaction wallet, 1.0 for linear growth.
void BuildHistoryRecords(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    HistoryWallet& history = bench_support::Shared<HistoryWallet>(count);
    HistoryWallet* small = count > 1000 ? &bench_support::Shared<HistoryWallet>(1000) : nullptr;
    double small_time = 0;
    const auto times = bench_support::TimeBesideReference(
        state, [&] { return history.TimeRecords(); },
        [&] {
            const double serialize = history.TimeSerialize();
            if (small) small_time += small->TimeRecords();
            return serialize;
        });
    state.counters["rows"] = static_cast<double>(history.rows);
    state.counters["rows_per_s"] = times.iterations * history.rows / times.work_seconds;
    state.counters["vs_serialize"] = times.work_seconds / times.reference_seconds;
    if (small) {
        state.counters["growth_per_tx"] = bench_support::GrowthPerItem(times.work_seconds, count, small_time, 1000);
    }
}

} // namespace

BENCHMARK(BuildHistoryRecords)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

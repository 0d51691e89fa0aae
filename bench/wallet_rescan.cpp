// Rescanning a chain of 100-transaction blocks, one in ten of them paying the wallet (or
// none, to show the scan's own share), beside deserializing the same blocks; the
// 1,000-block runs also time their first 100 blocks, so that the growth of the cost
// with the chain's length shows.
#include <primitives/block.h>
#include <streams.h>
#include <wallet/scan.h>
#include <wallet/wallet.h>

#include "../test/wallet/wallet_test_fixture.h"

#include "support/beside_reference.h"
#include "support/wallet_chain.h"

#include <benchmark/benchmark.h>

#include <map>
#include <utility>
#include <vector>

namespace {

using testchain::TestChain;

constexpr int TXS_PER_BLOCK = 100;
constexpr int WALLET_SCRIPTS = 100;

// A chain of the given length and the records of a wallet with the keys it pays.
struct RescanChain {
    TestChain chain;
    std::map<wallet_test::Bytes, wallet_test::Bytes> wallet_records;
    std::vector<std::vector<unsigned char>> serialized_blocks;

    RescanChain(int blocks, int paying_one_in)
    {
        wallet_test::SelectTestChain();
        bench_support::QuietLogs();

        wallet_test::LegacyTestWallet template_wallet(&chain, WALLET_SCRIPTS);
        std::vector<CScript> scripts;
        CWallet& keys = *template_wallet.wallet;
        for (int i = 0; i < WALLET_SCRIPTS; ++i) scripts.push_back(wallet_test::NewReceivingScript(keys));
        wallet_records = template_wallet.db->records;

        // Transactions of a usual shape: one witness input, a payment and change.
        bench_support::MineBlocksOf(chain, blocks, TXS_PER_BLOCK, [&](uint64_t counter) {
            CMutableTransaction tx = bench_support::WitnessSpend(bench_support::MadeUpOutPoint(counter, 1));
            const bool to_wallet = paying_one_in > 0 && counter % paying_one_in == 0;
            const CScript& payee = to_wallet ? scripts[counter % WALLET_SCRIPTS] : wallet_test::ScriptOf(1);
            tx.vout.emplace_back(COIN, payee);
            tx.vout.emplace_back(COIN / 2, wallet_test::ScriptOf(static_cast<uint8_t>(counter)));
            return MakeTransactionRef(std::move(tx));
        });
        for (int h = 0; h < blocks; ++h) {
            CDataStream stream(STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
            stream << chain.BlockAt(h);
            serialized_blocks.emplace_back(stream.begin(), stream.end());
        }
    }

    // The seconds a fresh wallet with the keys takes to scan blocks 0 to last.
    double TimeScan(int last, size_t expected_records)
    {
        wallet_test::TestWallet fresh(&chain, "bench");
        fresh.db->records = wallet_records;
        bool first_run = false;
        fresh.wallet->LoadFromDatabase(first_run);
        fresh.wallet->SetLastBlockProcessed(chain.Height(), chain.TipHash());
        RescanReservation reserver(*fresh.wallet);
        reserver.TryReserve();
        const auto start = bench_support::Clock::now();
        const BlockScanResult result =
            fresh.wallet->ScanBlocksForTransactions(chain.BlockHashAt(0), 0, last, reserver, true);
        const double elapsed = bench_support::SecondsSince(start);
        if (result.status != ScanStatus::COMPLETED || fresh.wallet->mapWallet.size() != expected_records) {
            std::abort();
        }
        return elapsed;
    }

    double TimeDeserialize() const
    {
        const auto start = bench_support::Clock::now();
        for (const std::vector<unsigned char>& bytes : serialized_blocks) {
            CDataStream stream(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
            CBlock block;
            stream >> block;
            benchmark::DoNotOptimize(block.vtx.data());
        }
        return bench_support::SecondsSince(start);
    }
};

// "tx_per_s": transactions the scan gets through per second; "vs_deserialize": the scan's
// time over the time to deserialize the same blocks; "growth_per_block" (1,000 blocks
// only): the time per block of the whole scan over that of its first 100 blocks, 1.0
// for a cost that grows linearly.
void RescanBlocks(benchmark::State& state)
{
    const int blocks = static_cast<int>(state.range(0));
    const int paying_one_in = static_cast<int>(state.range(1));
    RescanChain& rescan = bench_support::Shared<RescanChain>(blocks, paying_one_in);
    const auto records = [&](int scanned_blocks) {
        return paying_one_in == 0 ? size_t{0} : static_cast<size_t>(scanned_blocks * TXS_PER_BLOCK / paying_one_in);
    };
    double prefix_time = 0;
    const auto times = bench_support::TimeBesideReference(
        state, [&] { return rescan.TimeScan(blocks - 1, records(blocks)); },
        [&] {
            const double deserialize = rescan.TimeDeserialize();
            if (blocks > 100) prefix_time += rescan.TimeScan(99, records(100));
            return deserialize;
        });
    const double txs = times.iterations * blocks * (TXS_PER_BLOCK + 1);
    state.counters["tx_per_s"] = txs / times.work_seconds;
    state.counters["vs_deserialize"] = times.work_seconds / times.reference_seconds;
    if (blocks > 100) {
        state.counters["growth_per_block"] = bench_support::GrowthPerItem(times.work_seconds, blocks, prefix_time, 100);
    }
}

} // namespace

// Arguments: blocks, and one in how many transactions pays the wallet (0: none).
BENCHMARK(RescanBlocks)
    ->Args({100, 10})
    ->Args({1000, 10})
    ->Args({100, 0})
    ->Args({1000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

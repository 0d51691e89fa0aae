// Rescanning a chain of 100-transaction blocks, one in ten of them paying the wallet (or
// none, to show the scan's own share), beside deserializing the same blocks; the
// 1,000-block runs also time their first 100 blocks, so that the growth of the cost
// with the chain's length shows.
#include <logging.h>
#include <primitives/block.h>
#include <streams.h>
#include <wallet/scan.h>
#include <wallet/wallet.h>

#include "../test/wallet/wallet_test_fixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testchain::BlockTemplate;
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
        // The wallet's log lines would pile up in the logger's start-up buffer.
        GetDebugLogger().DetachOutputs();
        GetDebugLogger().BeginOutput();

        wallet_test::LegacyTestWallet template_wallet(&chain, WALLET_SCRIPTS);
        std::vector<CScript> scripts;
        for (int i = 0; i < WALLET_SCRIPTS; ++i) {
            DestinationVariant dest;
            BilingualText error;
            template_wallet.wallet->GetNewReceivingDestination(OutputType::BECH32, "", dest, error);
            scripts.push_back(ScriptForDestination(dest));
        }
        wallet_records = template_wallet.db->records;

        // Transactions of a usual shape: one witness input, a payment and change.
        uint64_t counter = 0;
        for (int b = 0; b < blocks; ++b) {
            BlockTemplate contents;
            contents.include_mempool = false;
            for (int t = 0; t < TXS_PER_BLOCK; ++t) {
                ++counter;
                CMutableTransaction tx;
                uint256 prev;
                for (int k = 0; k < 8; ++k) prev.data()[k] = static_cast<unsigned char>(counter >> (8 * k));
                tx.vin.emplace_back(COutPoint(prev, 1));
                tx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 0x30),
                                                 std::vector<unsigned char>(33, 0x02)};
                const bool to_wallet = paying_one_in > 0 && counter % paying_one_in == 0;
                const CScript& payee = to_wallet ? scripts[counter % WALLET_SCRIPTS] : wallet_test::ScriptOf(1);
                tx.vout.emplace_back(COIN, payee);
                tx.vout.emplace_back(COIN / 2, wallet_test::ScriptOf(static_cast<uint8_t>(counter)));
                contents.txs.push_back(MakeTransactionRef(std::move(tx)));
            }
            chain.MineBlock(contents);
        }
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
        const auto start = Clock::now();
        const BlockScanResult result =
            fresh.wallet->ScanBlocksForTransactions(chain.BlockHashAt(0), 0, last, reserver, true);
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        if (result.status != ScanStatus::COMPLETED || fresh.wallet->mapWallet.size() != expected_records) {
            std::abort();
        }
        return elapsed.count();
    }

    double TimeDeserialize() const
    {
        const auto start = Clock::now();
        for (const std::vector<unsigned char>& bytes : serialized_blocks) {
            CDataStream stream(bytes, STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
            CBlock block;
            stream >> block;
            benchmark::DoNotOptimize(block.vtx.data());
        }
        const std::chrono::duration<double> elapsed = Clock::now() - start;
        return elapsed.count();
    }
};

RescanChain& ChainOf(int blocks, int paying_one_in)
{
    // Never destroyed: the faucet's key lives in the locked pool, which may be gone by
    // the time function statics are.
    static auto* chains = new std::map<std::pair<int, int>, std::unique_ptr<RescanChain>>();
    std::unique_ptr<RescanChain>& chain = (*chains)[{blocks, paying_one_in}];
    if (!chain) chain = std::make_unique<RescanChain>(blocks, paying_one_in);
    return *chain;
}

// "tx_per_s": transactions the scan gets through per second; "vs_deserialize": the scan's
// time over the time to deserialize the same blocks; "growth_per_block" (1,000 blocks
// only): the time per block of the whole scan over that of its first 100 blocks, 1.0
// for a cost that grows linearly.
void RescanBlocks(benchmark::State& state)
{
    const int blocks = static_cast<int>(state.range(0));
    const int paying_one_in = static_cast<int>(state.range(1));
    RescanChain& rescan = ChainOf(blocks, paying_one_in);
    const auto records = [&](int scanned_blocks) {
        return paying_one_in == 0 ? size_t{0} : static_cast<size_t>(scanned_blocks * TXS_PER_BLOCK / paying_one_in);
    };
    double scan_time = 0, deserialize_time = 0, prefix_time = 0;
    for (auto _ : state) {
        const double scan = rescan.TimeScan(blocks - 1, records(blocks));
        const double deserialize = rescan.TimeDeserialize();
        if (blocks > 100) prefix_time += rescan.TimeScan(99, records(100));
        scan_time += scan;
        deserialize_time += deserialize;
        state.SetIterationTime(scan);
    }
    const double txs = static_cast<double>(state.iterations()) * blocks * (TXS_PER_BLOCK + 1);
    state.counters["tx_per_s"] = txs / scan_time;
    state.counters["vs_deserialize"] = scan_time / deserialize_time;
    if (blocks > 100) state.counters["growth_per_block"] = (scan_time / blocks) / (prefix_time / 100);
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

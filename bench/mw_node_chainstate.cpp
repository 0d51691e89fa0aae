// The MWEB chain state over LevelDB: appending leaves to the file-backed output range
// and committing them, applying a block's worth of outputs to a coins view, and how the
// append cost grows with the range. Each is timed beside a reference in the same
// iteration: LevelDB's own synced batch of the same records plus a plain synced write
// of the same hash bytes ("vs_reference" is the reference's time over ours).
#include <mw/db/MMRInfo.h>
#include <mw/file/File.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PMMRCache.h>
#include <mw/node/CoinsViewCache.h>

#include "../test/mwlib/support/db_coins_view.h"
#include "../test/mwlib/support/leveldb_store.h"
#include "../test/mwlib/support/mw_node_fixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

mw::Hash LeafId(uint64_t n)
{
    std::vector<uint8_t> bytes(32, 0x5A);
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(n >> (8 * i));
    return mw::Hash(bytes);
}

// A fresh directory per measurement, removed afterwards.
struct Scratch {
    TempDir tmp;
    FilePath dir{mw_node_test::PathOf(tmp)};
    std::shared_ptr<LevelDBStore> db{LevelDBStore::Open(dir.GetChild("db").ToString())};
};

// Appends n leaves through a cache layer and commits them under file index 1.
Seconds AppendAndCommit(uint64_t n)
{
    Scratch s;
    const auto start = Clock::now();
    auto pmmr = PMMR::Open('O', s.dir, 0, s.db, nullptr);
    PMMRCache cache(pmmr);
    for (uint64_t i = 0; i < n; ++i) cache.Add(LeafId(i));
    auto batch = s.db->CreateBatch();
    cache.Flush(1, batch);
    batch->Commit();
    benchmark::DoNotOptimize(pmmr->ComputeRoot());
    return Clock::now() - start;
}

// The same leaf records in one synced LevelDB batch, and the same hash bytes in a synced file.
Seconds ReferenceWrite(uint64_t n)
{
    Scratch s;
    const std::vector<uint8_t> value = [] {
        std::vector<uint8_t> v{32};
        const mw::Hash id = LeafId(0);
        v.insert(v.end(), id.begin(), id.end());
        return v;
    }();
    const std::vector<uint8_t> hashes(mmr::NodeCount(n) * 32, 0x77);
    const auto start = Clock::now();
    auto batch = s.db->CreateBatch();
    for (uint64_t i = 0; i < n; ++i) batch->Write("O" + std::to_string(i), value);
    batch->Commit();
    File file(s.dir.GetChild("reference.dat"));
    file.Write(hashes);
    file.Sync();
    return Clock::now() - start;
}

void Report(benchmark::State& state, Seconds ours, Seconds reference, double items)
{
    const double n = double(state.iterations());
    state.counters["ours_items/s"] = n * items / ours.count();
    state.counters["reference_items/s"] = n * items / reference.count();
    state.counters["vs_reference"] = reference.count() / ours.count();
}

void MMRAppendAndCommit(benchmark::State& state)
{
    const auto n = uint64_t(state.range(0));
    Seconds ours{0}, reference{0};
    for (auto _ : state) {
        ours += AppendAndCommit(n);
        reference += ReferenceWrite(n);
    }
    Report(state, ours, reference, double(n));
}

// Time of 100,000 leaves over time of 10,000: 10 is linear growth.
void MMRAppendGrowth(benchmark::State& state)
{
    Seconds small{0}, large{0};
    for (auto _ : state) {
        small += AppendAndCommit(10000);
        large += AppendAndCommit(100000);
    }
    state.counters["growth_10k_to_100k"] = large.count() / small.count();
}

// A view holding 20,000 committed outputs; each iteration applies 1,000 new ones and
// spends 100 old ones on a cache layer and commits it in one host batch.
void ApplyOutputsOverLevelDB(benchmark::State& state)
{
    Scratch s;
    auto view = DBCoinsView::Open(s.dir, s.db);
    int32_t height = 0;
    uint32_t next_seed = 0;
    const auto commit = [&](uint32_t outputs, uint32_t spends) {
        auto layer = std::make_shared<mw::CoinsViewCache>(view);
        for (uint32_t i = 0; i < outputs; ++i) layer->AddUTXO(height + 1, mw_node_test::MakeOutput(next_seed + i));
        for (uint32_t i = 0; i < spends; ++i) layer->SpendUTXO(mw_node_test::MakeOutput(next_seed - 1 - 7 * i).GetOutputID());
        next_seed += outputs;
        const IMMR::Ptr mmr = layer->AccessMMR();
        ++height;
        layer->ReceiveChanges(nullptr, mw::CoinsViewUpdates(),
                              std::make_shared<const mw::Header>(height, mmr->ComputeRoot(), mw::Hash(),
                                                                 layer->AccessLeafSet()->Root(), BlindingFactor(),
                                                                 BlindingFactor(), mmr->GetNumLeaves(), 0));
        auto batch = s.db->CreateBatch();
        layer->CommitToParent(batch);
        batch->Commit();
        view->Compact();
    };
    commit(20000, 0);

    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 0; i < 1000; ++i) {
        records.push_back(UTXO(1, mmr::LeafIndex::ForLeaf(i), mw_node_test::MakeOutput(i)).WriteTo());
    }
    Seconds ours{0}, reference{0};
    for (auto _ : state) {
        const auto a = Clock::now();
        commit(1000, 100);
        const auto b = Clock::now();
        auto batch = s.db->CreateBatch();
        for (uint32_t i = 0; i < records.size(); ++i) batch->Write("R" + std::to_string(i), records[i]);
        batch->Commit();
        File file(s.dir.GetChild("reference.dat"));
        file.Replace(std::vector<uint8_t>(mmr::NodeCount(next_seed) * 32, 0x77));
        const auto c = Clock::now();
        ours += b - a;
        reference += c - b;
    }
    Report(state, ours, reference, 1000);
}

} // namespace

BENCHMARK(MMRAppendAndCommit)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MMRAppendGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ApplyOutputsOverLevelDB)->Unit(benchmark::kMillisecond)->UseRealTime();

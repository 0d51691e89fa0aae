// The MWEB chain state over LevelDB: appending leaves to the file-backed output range
// and committing them, applying a block of 1,000 outputs to a coins view, how the
// append cost grows with the range (10,000 to 300,000 leaves), and the syncs a commit
// makes, with the output range compacted and without. Each is timed beside a reference in the same iteration: LevelDB's own synced
// batch of the same records plus a plain synced write of the same hash bytes
// ("vs_reference" is the reference's time over ours).
#include <mw/crypto/PedersenOps.h>
#include <mw/db/MMRInfo.h>
#include <mw/file/File.h>
#include <mw/mmr/PMMR.h>
#include <mw/mmr/PMMRCache.h>
#include <mw/node/CoinsViewCache.h>

#include "../test/mwlib/support/db_coins_view.h"
#include "../test/mwlib/support/leveldb_store.h"
#include "../test/mwlib/support/mw_node_fixtures.h"
#include "../test/mwlib/support/recording_store.h"
#include "../test/mwlib/support/sync_recorder.h"

#include "support/beside_reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

void Report(benchmark::State& state, const bench_support::BesideReference& times, double items)
{
    const double n = times.iterations;
    state.counters["ours_items/s"] = n * items / times.work_seconds;
    state.counters["reference_items/s"] = n * items / times.reference_seconds;
    state.counters["vs_reference"] = times.reference_seconds / times.work_seconds;
}

void MMRAppendAndCommit(benchmark::State& state)
{
    const auto n = uint64_t(state.range(0));
    const auto times = bench_support::TimeBesideReference(
        state, [n] { return AppendAndCommit(n).count(); }, [n] { return ReferenceWrite(n).count(); });
    Report(state, times, double(n));
}

// The cost per leaf of 300,000 leaves over that of 10,000 (1.0 is linear growth), ours
// and the reference's, and ours beside the reference at 300,000.
// Each size takes its fastest run: a sync that the device happens to make slow would
// otherwise decide the figure.
void MMRAppendGrowth(benchmark::State& state)
{
    const Seconds none = Seconds::max();
    Seconds small = none, large = none, ref_small = none, ref_large = none;
    for (auto _ : state) {
        small = std::min(small, AppendAndCommit(10000));
        large = std::min(large, AppendAndCommit(300000));
        ref_small = std::min(ref_small, ReferenceWrite(10000));
        ref_large = std::min(ref_large, ReferenceWrite(300000));
    }
    state.counters["growth_10k_to_300k"] = bench_support::GrowthPerItem(large.count(), 300000, small.count(), 10000);
    state.counters["reference_growth"] =
        bench_support::GrowthPerItem(ref_large.count(), 300000, ref_small.count(), 10000);
    state.counters["vs_reference_300k"] = ref_large.count() / large.count();
}

// Output number i of the blocks below: a commitment to 1 with a blinding factor of its own.
BlindingFactor BlindOf(uint32_t i)
{
    std::vector<uint8_t> bytes(32, 0);
    for (int b = 0; b < 4; ++b) bytes[31 - b] = uint8_t((i + 1) >> (8 * b));
    return BlindingFactor(bytes);
}

Output BlockOutput(uint32_t i)
{
    const Output shape = mw_node_test::MakeOutput(i);
    return Output(Commitment::CommitBlinded(BlindOf(i), 1), shape.GetSenderPubKey(), shape.GetReceiverPubKey(),
                  shape.GetOutputMessage(), shape.GetRangeProof(), shape.GetSignature());
}

// A block of n new outputs over the view's current state: commitments to 1 with distinct
// blinding factors and one peg-in kernel that balances them (proofs and signatures are
// not checked when a block is applied), with the header its building gives.
mw::Block::CPtr MakeBlock(const DBCoinsView::Ptr& view, uint32_t first, uint32_t n)
{
    std::vector<Output> outputs;
    std::vector<BlindingFactor> blinds;
    for (uint32_t i = first; i < first + n; ++i) {
        blinds.push_back(BlindOf(i));
        outputs.push_back(BlockOutput(i));
    }
    const Kernel kernel(Kernel::PEGIN_FEATURE_BIT, std::nullopt, int64_t(n), {}, std::nullopt, std::nullopt, {},
                        Commitment::CommitBlinded(PedersenOps::SumBlindingFactors(blinds, {}), 0), Signature());
    const auto tx = mw::Transaction::Create(BlindingFactor(), BlindingFactor(), {}, std::move(outputs), {kernel});
    const int32_t height = view->GetBestHeader() ? view->GetBestHeader()->GetHeight() + 1 : 1;
    return std::make_shared<mw::CoinsViewCache>(view)->BuildNextBlock(uint64_t(height), {tx});
}

void ApplyAndCommit(const DBCoinsView::Ptr& view, const IKeyValueStore::Ptr& db, const mw::Block::CPtr& block)
{
    auto layer = std::make_shared<mw::CoinsViewCache>(view);
    benchmark::DoNotOptimize(layer->ApplyBlock(block));
    auto batch = db->CreateBatch();
    layer->CommitToParent(batch);
    batch->Commit();
    view->Compact();
}

// A view holding 20,000 committed outputs; each iteration applies a block of 1,000 new
// ones on a cache layer (kernel sums, UTXOs, range and leaf-set checks) and commits it
// in one host batch. The reference writes the same 1,000 UTXO records in one synced
// batch and a synced file as long as the new data file.
void ApplyBlockOverLevelDB(benchmark::State& state)
{
    Scratch s;
    auto view = DBCoinsView::Open(s.dir, s.db);
    uint32_t next = 0;
    for (int i = 0; i < 20; ++i, next += 1000) ApplyAndCommit(view, s.db, MakeBlock(view, next, 1000));

    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 0; i < 1000; ++i) {
        records.push_back(UTXO(1, mmr::LeafIndex::ForLeaf(i), mw_node_test::MakeOutput(i)).WriteTo());
    }
    mw::Block::CPtr block;
    const auto times = bench_support::TimeBesideReference(
        state, [&] { ApplyAndCommit(view, s.db, block); },
        [&] {
            const auto start = Clock::now();
            auto batch = s.db->CreateBatch();
            for (uint32_t i = 0; i < records.size(); ++i) batch->Write("R" + std::to_string(i), records[i]);
            batch->Commit();
            File file(s.dir.GetChild("reference.dat"));
            file.WriteNew(std::vector<uint8_t>(mmr::NodeCount(next) * 32, 0x77));
            return bench_support::SecondsSince(start);
        },
        [&] {
            block = MakeBlock(view, next, 1000);
            next += 1000;
        });
    Report(state, times, 1000);
}

// Spends outputs first to first + n - 1 in a commit of its own (a layer's spends under a
// header over its result, as a block without kernels would carry).
void SpendOutputs(const DBCoinsView::Ptr& view, const IKeyValueStore::Ptr& db, uint32_t first, uint32_t n)
{
    auto layer = std::make_shared<mw::CoinsViewCache>(view);
    for (uint32_t i = first; i < first + n; ++i) layer->SpendUTXO(BlockOutput(i).GetOutputID());
    const mw::Header::CPtr& prev = view->GetBestHeader();
    const IMMR::Ptr mmr = layer->AccessMMR();
    layer->ReceiveChanges(nullptr, mw::CoinsViewUpdates(),
                          std::make_shared<const mw::Header>(prev->GetHeight() + 1, mmr->ComputeRoot(), mw::Hash(),
                                                             layer->AccessLeafSet()->Root(), prev->GetKernelOffset(),
                                                             BlindingFactor(), mmr->GetNumLeaves(), 0));
    auto batch = db->CreateBatch();
    layer->CommitToParent(batch);
    batch->Commit();
    view->Compact();
}

// Syncs per commit of a block into the database view, for an output range that was
// never compacted (0) and for one that was (1): ours (files and directories, through
// compat's sync function) and the host's batch commits, each of which syncs the store
// once.
void CommitSyncs(benchmark::State& state)
{
    const bool compacted = state.range(0) != 0;
    Scratch s;
    size_t host_batches = 0;
    const auto store =
        std::make_shared<RecordingStore>(s.db, [&](const std::vector<std::string>&) { ++host_batches; });
    auto view = DBCoinsView::Open(s.dir, store);
    uint32_t next = 0;
    ApplyAndCommit(view, store, MakeBlock(view, next, 100));
    next += 100;
    if (compacted) {
        SpendOutputs(view, store, 0, 64);
        view->PruneSpent();
        if (view->GetPruneList()->GetTotalShift() == 0) state.SkipWithError("nothing was compacted");
    }
    size_t commits = 0, file_syncs = 0, directory_syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const mw::Block::CPtr block = MakeBlock(view, next, 100);
        next += 100;
        host_batches = 0;
        state.ResumeTiming();
        SyncRecorder recorder;
        ApplyAndCommit(view, store, block);
        file_syncs += recorder.Count("file");
        directory_syncs += recorder.Count("directory");
        ++commits;
    }
    state.counters["file_syncs_per_commit"] = double(file_syncs) / double(commits);
    state.counters["directory_syncs_per_commit"] = double(directory_syncs) / double(commits);
    state.counters["syncs_per_commit"] = double(file_syncs + directory_syncs) / double(commits);
    state.counters["host_batches_per_commit"] = double(host_batches);
}

} // namespace

BENCHMARK(MMRAppendAndCommit)->Arg(10000)->Arg(30000)->Arg(100000)->Arg(300000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MMRAppendGrowth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(ApplyBlockOverLevelDB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CommitSyncs)->ArgName("compacted")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

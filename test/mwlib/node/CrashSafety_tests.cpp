#include <mw/db/MMRInfo.h>
#include <mw/file/File.h>
#include <mw/node/CoinsViewCache.h>

#include "mwlib/support/db_coins_view.h"
#include "mwlib/support/leveldb_store.h"
#include "mwlib/support/mw_node_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace mw_node_test;

namespace {

constexpr uint32_t OUTPUTS_PER_COMMIT = 4;

uint32_t Seed(int32_t commit, uint32_t i) { return uint32_t(commit) * 16 + i; }

// Commit number c (1, 2, ...): new outputs, spends of two outputs of commit c - 1 and of
// one made in the same commit, a header over the result, one host batch, then the
// removal of the files the commit made obsolete.
void DoCommit(const DBCoinsView::Ptr& view, const std::shared_ptr<LevelDBStore>& db, int32_t c)
{
    auto layer = std::make_shared<mw::CoinsViewCache>(view);
    for (uint32_t i = 0; i < OUTPUTS_PER_COMMIT; ++i) layer->AddUTXO(c, MakeOutput(Seed(c, i)));
    layer->SpendUTXO(MakeOutput(Seed(c, 3)).GetOutputID());
    if (c > 1) {
        layer->SpendUTXO(MakeOutput(Seed(c - 1, 0)).GetOutputID());
        layer->SpendUTXO(MakeOutput(Seed(c - 1, 2)).GetOutputID());
    }
    const IMMR::Ptr mmr = layer->AccessMMR();
    const auto header =
        std::make_shared<const mw::Header>(c, mmr->ComputeRoot(), mw::Hash(), layer->AccessLeafSet()->Root(),
                                           BlindingFactor(), BlindingFactor(), mmr->GetNumLeaves(), 0);
    layer->ReceiveChanges(nullptr, mw::CoinsViewUpdates(), header);
    auto batch = db->CreateBatch();
    layer->CommitToParent(batch);
    batch->Commit();
    view->Compact();
}

int32_t Height(const DBCoinsView::Ptr& view) { return view->GetBestHeader() ? view->GetBestHeader()->GetHeight() : 0; }

// A child process commits without end until the parent kills it.
[[noreturn]] void RunChild(const FilePath& dir)
{
    try {
        const auto db = LevelDBStore::Open(dir.GetChild("db").ToString());
        const auto view = DBCoinsView::Open(dir, db);
        for (int32_t c = Height(view) + 1;; ++c) DoCommit(view, db, c);
    } catch (...) {
        ::_exit(3);
    }
}

// After SIGKILLs at random points of many commits, the reopened state is exactly that of
// the last commit the database holds: records, data file, leaf set and UTXOs all agree
// with a run that was never interrupted.
TEST(MWEBCrashTest, KilledCommitsLeaveOldOrNewState)
{
    TempDir crashed_tmp;
    TempDir reference_tmp;
    const FilePath crashed = PathOf(crashed_tmp);
    const FilePath reference = PathOf(reference_tmp);
    const auto ref_db = LevelDBStore::Open(reference.GetChild("db").ToString());
    const auto ref_view = DBCoinsView::Open(reference, ref_db);
    std::mt19937 rng(7);
    int32_t last_height = 0;

    for (int round = 0; round < 40; ++round) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) RunChild(crashed);
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child failed before it was killed";

        const auto db = LevelDBStore::Open(crashed.GetChild("db").ToString());
        const auto view = DBCoinsView::Open(crashed, db);
        const int32_t height = Height(view);
        ASSERT_GE(height, last_height) << "a committed state went back";
        while (Height(ref_view) < height) DoCommit(ref_view, ref_db, Height(ref_view) + 1);
        last_height = height;

        ASSERT_EQ(db->Dump(), ref_db->Dump()) << "round " << round << " at height " << height;
        if (height == 0) continue;
        const mw::Header::CPtr header = view->GetBestHeader();
        EXPECT_EQ(view->AccessMMR()->ComputeRoot(), header->GetOutputRoot());
        EXPECT_EQ(view->AccessMMR()->GetNumLeaves(), header->GetNumTXOs());
        EXPECT_EQ(view->AccessLeafSet()->Root(), header->GetLeafsetRoot());
        const uint32_t index = MMRInfoStore(db.get(), nullptr).GetLatest()->file_index;
        for (const auto& path : {PMMR::GetPath(crashed, 'O', index), FileLeafSet::GetPath(crashed, index)}) {
            const FilePath twin = reference.GetChild(path.GetFSPath().filename().string());
            EXPECT_EQ(File(path).ReadBytes(), File(twin).ReadBytes()) << path.Describe();
        }
        for (uint32_t i = 0; i < OUTPUTS_PER_COMMIT; ++i) {
            const mw::Hash id = MakeOutput(Seed(height, i)).GetOutputID();
            EXPECT_EQ(view->LookupUTXO(id) != nullptr, ref_view->LookupUTXO(id) != nullptr);
        }
    }
    EXPECT_GT(last_height, 0) << "no commit landed";
}

} // namespace

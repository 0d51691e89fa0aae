#include <mw/db/MMRInfo.h>
#include <mw/exceptions/FileException.h>
#include <mw/file/File.h>
#include <mw/node/CoinsViewCache.h>

#include "mwlib/support/db_coins_view.h"
#include "mwlib/support/failing_log_env.h"
#include "mwlib/support/leveldb_store.h"
#include "mwlib/support/mw_node_fixtures.h"
#include "mwlib/support/recording_store.h"
#include "mwlib/support/sync_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mw_node_test;

namespace {

constexpr uint32_t OUTPUTS_PER_COMMIT = 4;

uint32_t Seed(int32_t commit, uint32_t i) { return uint32_t(commit) * 16 + i; }

// Commit number c (1, 2, ...): new outputs, spends of two outputs of commit c - 1 and of
// one made in the same commit, a header over the result, one host batch, then the
// removal of the files the commit made obsolete.
void DoCommit(const DBCoinsView::Ptr& view, const IKeyValueStore::Ptr& db, int32_t c, bool compact = true,
              bool host_batch = true)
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
    if (host_batch) {
        auto batch = db->CreateBatch();
        layer->CommitToParent(batch);
        batch->Commit();
    } else {
        layer->CommitToParent(nullptr);
    }
    if (compact) view->Compact();
}

int32_t Height(const DBCoinsView::Ptr& view) { return view->GetBestHeader() ? view->GetBestHeader()->GetHeight() : 0; }

// A child process commits without end until the parent kills it, and writes a byte to
// landed after each commit.
[[noreturn]] void RunChild(const FilePath& dir, int landed)
{
    try {
        const auto db = LevelDBStore::Open(dir.GetChild("db").ToString());
        const auto view = DBCoinsView::Open(dir, db);
        for (int32_t c = Height(view) + 1;; ++c) {
            DoCommit(view, db, c);
            const char byte = 1;
            if (::write(landed, &byte, 1) != 1) ::_exit(4);
        }
    } catch (...) {
        ::_exit(3);
    }
}

// Waits for the child's first landed commit; false when none comes within a bound that
// only a hang reaches.
bool AwaitLanded(int landed)
{
    pollfd fd{landed, POLLIN, 0};
    char byte = 0;
    return ::poll(&fd, 1, 60000) == 1 && ::read(landed, &byte, 1) == 1;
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
        int landed[2];
        ASSERT_EQ(::pipe(landed), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(landed[0]);
            RunChild(crashed, landed[1]);
        }
        ::close(landed[1]);
        // The first round kills only after a commit has landed, so that a loaded machine
        // can't leave every kill before the first one; the others kill at random points.
        const bool awaited = round > 0 || AwaitLanded(landed[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 40000));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ::close(landed[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(awaited) << "no commit landed in the first round";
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
        // A kill among the removals of older files leaves none of them for good.
        view->Compact();
        for (const auto& entry : std::filesystem::directory_iterator(crashed.GetFSPath())) {
            const std::string name = entry.path().filename().string();
            for (uint32_t i = 0; i < index; ++i) {
                EXPECT_NE(name, PMMR::GetPath(crashed, 'O', i).GetFSPath().filename().string());
                EXPECT_NE(name, FileLeafSet::GetPath(crashed, i).GetFSPath().filename().string());
            }
        }
    }
    EXPECT_GT(last_height, 0) << "no commit landed";
}

// Files damaged while the node was down: each is refused on open with a FileException
// that names the damaged file and says what is wrong with it, instead of opening with
// roots the header does not have. One range is compacted (twice, so that its list
// differs from the first compaction's), one is not. The leaf-set cases exercise the test
// support's leaf set, which stands for the host's: the library only reads leaf sets
// through their interface.
TEST(MWEBDamageTest, DamagedFilesAreRefusedOnOpen)
{
    TempDir compacted_tmp, plain_tmp;
    const FilePath compacted = PathOf(compacted_tmp);
    const FilePath plain = PathOf(plain_tmp);
    uint32_t index = 0, compaction_index = 0;
    uint64_t leaves = 0, shift = 0;
    {
        const auto db = LevelDBStore::Open(compacted.GetChild("db").ToString());
        const auto view = DBCoinsView::Open(compacted, db);
        for (int32_t c = 1; c <= 4; ++c) DoCommit(view, db, c, false);
        view->PruneSpent();
        compaction_index = MMRInfoStore(db.get(), nullptr).GetLatest()->file_index;
        for (int32_t c = 5; c <= 7; ++c) DoCommit(view, db, c, false);
        view->PruneSpent();
        for (int32_t c = 8; c <= 9; ++c) DoCommit(view, db, c, false);
        index = MMRInfoStore(db.get(), nullptr).GetLatest()->file_index;
        leaves = view->AccessMMR()->GetNumLeaves();
        shift = view->GetPruneList()->GetTotalShift();
        ASSERT_GT(shift, 0u);
        ASSERT_NE(view->GetPruneList()->GetCompacted(), PruneList::Open(compacted, 'O', compaction_index)->GetCompacted());
    }
    {
        const auto db = LevelDBStore::Open(plain.GetChild("db").ToString());
        const auto view = DBCoinsView::Open(plain, db);
        for (int32_t c = 1; c <= 9; ++c) DoCommit(view, db, c, false);
        ASSERT_EQ(MMRInfoStore(db.get(), nullptr).GetLatest()->file_index, 9u);
    }
    ASSERT_EQ(leaves, 36u) << "the reasons below count leaves of this chain";
    ASSERT_NE(leaves % 8, 0u) << "the raised count must stay within the bitmap's last byte";

    const auto data = [&](const FilePath& dir, uint32_t i) { return File(PMMR::GetPath(dir, 'O', i)); };
    const auto leaf = [&](const FilePath& dir, uint32_t i) { return File(FileLeafSet::GetPath(dir, i)); };
    const auto list = [&](const FilePath& dir, uint32_t i) { return File(PruneList::GetPath(dir, 'O', i)); };
    const auto replace = [](File target, const File& source) { target.WriteNew(source.ReadBytes()); };
    const auto D = [](const File& file) { return file.Describe(); };
    // The data file with the list it was read with.
    const auto ranged = [&](const FilePath& d) { return D(data(d, index)) + " with " + D(list(d, index)); };
    const auto edit_list = [&](const FilePath& d, const std::function<void(std::vector<uint8_t>&)>& edit) {
        std::vector<uint8_t> bytes = list(d, index).ReadBytes();
        edit(bytes);
        list(d, index).WriteNew(bytes);
    };
    struct Case {
        std::string name;
        bool compacted;
        std::function<void(const FilePath&)> damage;
        std::function<std::string(const FilePath&)> reason;
    };
    const std::vector<Case> cases{
        {"data file cut to a valid length", true,
         [&](const FilePath& d) { data(d, index).Truncate((mmr::NodeCount(leaves - 1) - shift) * 32); },
         [&](const FilePath& d) { return ranged(d) + " does not hold the committed range: 35 leaves instead of 36"; }},
        {"data file cut to 0 bytes", true, [&](const FilePath& d) { data(d, index).Truncate(0); },
         [&](const FilePath& d) { return D(data(d, index)) + " is corrupt: its length is no valid range with " + D(list(d, index)); }},
        {"data file zeroed", true,
         [&](const FilePath& d) { data(d, index).WriteNew(std::vector<uint8_t>(data(d, index).GetSize(), 0)); },
         [&](const FilePath& d) { return ranged(d) + " does not hold the committed range: its root differs"; }},
        {"previous commit's data file", true, [&](const FilePath& d) { replace(data(d, index), data(d, index - 1)); },
         [&](const FilePath& d) { return ranged(d) + " does not hold the committed range: 32 leaves instead of 36"; }},
        {"last peak zeroed", true,
         [&](const FilePath& d) { data(d, index).Write(data(d, index).GetSize() - 32, std::vector<uint8_t>(32, 0), true); },
         [&](const FilePath& d) { return ranged(d) + " does not hold the committed range: its root differs"; }},
        {"data file missing", true, [&](const FilePath& d) { data(d, index).GetPath().Remove(); },
         [&](const FilePath& d) { return D(data(d, index)) + " not found"; }},
        {"prune list missing", true, [&](const FilePath& d) { list(d, index).GetPath().Remove(); },
         [&](const FilePath& d) { return D(list(d, index)) + " is missing, but " + D(data(d, index)) + " holds a compacted range"; }},
        {"prune list cut to 0 bytes", true, [&](const FilePath& d) { list(d, index).Truncate(0); },
         [&](const FilePath& d) { return D(list(d, index)) + " is corrupt: it compacts nothing, but " + D(data(d, index)) + " holds a compacted range"; }},
        {"prune list zeroed", true,
         [&](const FilePath& d) { edit_list(d, [](std::vector<uint8_t>& b) { std::fill(b.begin(), b.end(), 0); }); },
         [&](const FilePath& d) { return D(list(d, index)) + " is corrupt: it compacts nothing, but " + D(data(d, index)) + " holds a compacted range"; }},
        {"prune list with one more bit", true,
         [&](const FilePath& d) {
             edit_list(d, [](std::vector<uint8_t>& b) {
                 for (uint8_t& byte : b) {
                     if (byte != 0xFF) {
                         byte |= uint8_t(byte + 1) & uint8_t(~byte);
                         return;
                     }
                 }
             });
         },
         [&](const FilePath& d) { return D(list(d, index)) + " is corrupt: position 7 is compacted, but not its sibling"; }},
        {"prune list with 0xFF appended", true,
         [&](const FilePath& d) { edit_list(d, [](std::vector<uint8_t>& b) { b.push_back(0xFF); }); },
         [&](const FilePath& d) { return D(list(d, index)) + " is corrupt: position 58 is compacted, but not its sibling"; }},
        {"directory in the prune list's place", true,
         [&](const FilePath& d) {
             list(d, index).GetPath().Remove();
             list(d, index).GetPath().CreateDir();
         },
         [&](const FilePath& d) { return D(list(d, index)) + " is not a regular file"; }},
        {"stale prune list", true, [&](const FilePath& d) { replace(list(d, index), list(d, compaction_index)); },
         [&](const FilePath& d) { return ranged(d) + " does not hold the committed range: 33 leaves instead of 36"; }},
        {"leaf-set count raised", true,
         [&](const FilePath& d) {
             std::vector<uint8_t> bytes = leaf(d, index).ReadBytes();
             bytes[0] = uint8_t(bytes[0] + 1);
             leaf(d, index).WriteNew(bytes);
         },
         [&](const FilePath& d) { return D(leaf(d, index)) + " does not hold the committed leaf set: 37 leaves instead of 36"; }},
        {"stale leaf-set file", true, [&](const FilePath& d) { replace(leaf(d, index), leaf(d, index - 1)); },
         [&](const FilePath& d) { return D(leaf(d, index)) + " does not hold the committed leaf set: 32 leaves instead of 36"; }},
        {"uncompacted data file cut to a valid length", false,
         [&](const FilePath& d) { data(d, 9).Truncate(mmr::NodeCount(30) * 32); },
         [&](const FilePath& d) { return D(data(d, 9)) + " does not hold the committed range: 30 leaves instead of 36"; }},
        {"uncompacted data file cut by one hash", false,
         [&](const FilePath& d) { data(d, 9).Truncate(data(d, 9).GetSize() - 32); },
         [&](const FilePath& d) { return D(data(d, 9)) + " is corrupt: its length is no valid range"; }},
        {"uncompacted data file zeroed", false,
         [&](const FilePath& d) { data(d, 9).WriteNew(std::vector<uint8_t>(data(d, 9).GetSize(), 0)); },
         [&](const FilePath& d) { return D(data(d, 9)) + " does not hold the committed range: its root differs"; }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const FilePath dir = PathOf(tmp);
        std::filesystem::copy((c.compacted ? compacted : plain).GetFSPath(), dir.GetFSPath(),
                              std::filesystem::copy_options::recursive);
        const auto db = LevelDBStore::Open(dir.GetChild("db").ToString());
        ASSERT_NO_THROW(DBCoinsView::Open(dir, db)) << "the copy opens before the damage";
        c.damage(dir);
        EXPECT_EQ(ErrorOf<FileException>([&] { DBCoinsView::Open(dir, db); }), "Open: " + c.reason(dir));
    }
}

// The order in which a commit reaches the device, as a crash needs it: its new files,
// each synced once it is complete, then their directory once, then the host batch; the
// older files go only after that. A sync that is left out or does nothing fails it. The
// prune list of a compacted range, which the commit does not change, is not written
// again: its new name, for the content already on the device, is in the directory when
// that is synced.
TEST(MWEBDurabilityTest, CommitSyncsFilesThenDirectoryThenBatchThenRemoves)
{
    TempDir tmp;
    const FilePath dir = PathOf(tmp);
    const std::string canonical_dir = std::filesystem::canonical(dir.GetFSPath()).string();
    const auto canonical = [&](const FilePath& path) { return canonical_dir + "/" + path.GetFSPath().filename().string(); };
    std::unique_ptr<SyncRecorder> recorder;
    uint32_t index = 0;
    std::vector<std::string> present_at_batch;
    const auto db = LevelDBStore::Open(dir.GetChild("db").ToString());
    const auto store = std::make_shared<RecordingStore>(db, [&](const std::vector<std::string>&) {
        if (!recorder) return;
        recorder->Note("batch");
        for (const auto& path : {PMMR::GetPath(dir, 'O', index - 1), FileLeafSet::GetPath(dir, index - 1)}) {
            if (path.Exists()) present_at_batch.push_back(path.Describe());
        }
    });
    const auto view = DBCoinsView::Open(dir, store);
    for (int32_t c = 1; c <= 3; ++c) DoCommit(view, store, c);

    struct Case {
        std::string name;
        bool pruned;
        bool host_batch;
    };
    int32_t height = 3;
    for (const Case& c : {Case{"host batch", false, true}, Case{"own batch", false, false},
                          Case{"pruned range", true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.pruned) view->PruneSpent();
        index = MMRInfoStore(db.get(), nullptr).GetLatest()->file_index + 1;
        present_at_batch.clear();
        recorder = std::make_unique<SyncRecorder>();
        DoCommit(view, store, ++height, true, c.host_batch);
        const std::vector<SyncRecorder::Event> events = recorder->events;
        recorder.reset();
        ASSERT_EQ(MMRInfoStore(db.get(), nullptr).GetLatest()->file_index, index);

        const std::vector<FilePath> files{FileLeafSet::GetPath(dir, index), PMMR::GetPath(dir, 'O', index)};
        ASSERT_EQ(events.size(), files.size() + 2);
        for (const FilePath& file : files) {
            const auto synced = std::find_if(events.begin(), events.end() - 2, [&](const SyncRecorder::Event& e) {
                return e.what == "file" && e.path == canonical(file);
            });
            ASSERT_NE(synced, events.end() - 2) << file.Describe() << " is synced before its directory";
            EXPECT_EQ(synced->size, File(file).GetSize()) << file.Describe() << " is synced complete";
        }
        EXPECT_EQ(events[files.size()].what, "directory");
        EXPECT_EQ(events[files.size()].path, canonical_dir);
        if (c.pruned) {
            const FilePath list = PruneList::GetPath(dir, 'O', index);
            const std::vector<std::string>& names = events[files.size()].names;
            EXPECT_NE(std::find(names.begin(), names.end(), list.GetFSPath().filename().string()), names.end())
                << list.Describe() << " is named before its directory is synced";
            EXPECT_EQ(File(list).ReadBytes(), view->GetPruneList()->GetCompacted().bytes());
            EXPECT_GT(view->GetPruneList()->GetTotalShift(), 0u);
        }
        EXPECT_EQ(events[files.size() + 1].what, "batch");
        EXPECT_EQ(present_at_batch.size(), 2u) << "older files are still there when the batch commits";
        EXPECT_FALSE(PMMR::GetPath(dir, 'O', index - 1).Exists()) << "and gone after";
        EXPECT_FALSE(FileLeafSet::GetPath(dir, index - 1).Exists());
    }
}

// A write of the store that fails inside LevelDB, in its log, as a full or failing
// device makes it fail. What the store holds is then unknown: a host that only reloads
// its view gets its next write refused, instead of commits that are reported done and
// are gone after a restart. The host that follows the contract reopens its store and
// its view, applies the failed block again when it is not there (a log write cut short
// loses it; a complete record, or a sync that failed, may keep it), and goes on; after
// a restart every block is there, exactly as in a run that never failed.
TEST(MWEBStoreFailureTest, FailedLogWriteOrSyncLosesNoCommittedBlock)
{
    constexpr int32_t FAILING = 4, LAST = 6;
    TempDir reference_tmp;
    const FilePath reference = PathOf(reference_tmp);
    const auto ref_db = LevelDBStore::Open(reference.GetChild("db").ToString());
    const auto ref_view = DBCoinsView::Open(reference, ref_db);
    for (int32_t c = 1; c <= LAST; ++c) DoCommit(ref_view, ref_db, c);

    const std::string no_space = "No space left on device";
    const std::string io_error = "Input/output error";
    struct Case {
        std::string name;
        std::function<void(FailingLogEnv&)> arm;
        std::string reason;
        // A crash after the failure takes what the log's last sync did not cover.
        bool crash;
        // The failed block is committed after the reopen.
        bool landed;
    };
    const std::vector<Case> cases{
        {"log write fails at once", [](FailingLogEnv& env) { env.FailNextLogWrite(0); }, no_space, false, false},
        {"log write fails inside the record's header", [](FailingLogEnv& env) { env.FailNextLogWrite(3); }, no_space,
         false, false},
        {"log write fails inside the batch", [](FailingLogEnv& env) { env.FailNextLogWrite(7 + 200); }, no_space, false,
         false},
        {"log write fails after the whole record",
         [](FailingLogEnv& env) { env.FailNextLogWrite(std::numeric_limits<size_t>::max()); }, no_space, false, true},
        {"log sync fails", [](FailingLogEnv& env) { env.FailNextLogSync(); }, io_error, false, true},
        {"log sync fails, then a crash", [](FailingLogEnv& env) { env.FailNextLogSync(); }, io_error, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const FilePath dir = PathOf(tmp);
        const auto env = std::make_shared<FailingLogEnv>();
        const std::string db_dir = dir.GetChild("db").ToString();
        auto db = LevelDBStore::Open(db_dir, env);
        auto view = DBCoinsView::Open(dir, db);
        for (int32_t h = 1; h < FAILING; ++h) DoCommit(view, db, h);

        c.arm(*env);
        const std::string failure = "IO error: " + env->CurrentLog() + ": " + c.reason;
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { DoCommit(view, db, FAILING); }), "LevelDB: " + failure);
        view->Reload();
        EXPECT_EQ(ErrorOf<std::runtime_error>([&] { DoCommit(view, db, FAILING); }),
                  "LevelDB: Write refused until the database is reopened: an earlier write failed (" + failure + ")");

        view.reset();
        db.reset();
        if (c.crash) env->DropUnsyncedLogData();
        db = LevelDBStore::Open(db_dir, env);
        view = DBCoinsView::Open(dir, db);
        EXPECT_EQ(Height(view), c.landed ? FAILING : FAILING - 1);
        if (Height(view) < FAILING) DoCommit(view, db, FAILING);
        for (int32_t h = FAILING + 1; h <= LAST; ++h) DoCommit(view, db, h);

        view.reset();
        db.reset();
        db = LevelDBStore::Open(db_dir);
        ASSERT_NO_THROW(view = DBCoinsView::Open(dir, db)) << "restarted";
        EXPECT_EQ(Height(view), LAST);
        EXPECT_EQ(db->Dump(), ref_db->Dump());
        const uint32_t index = MMRInfoStore(db.get(), nullptr).GetLatest()->file_index;
        for (const auto& path : {PMMR::GetPath(dir, 'O', index), FileLeafSet::GetPath(dir, index)}) {
            const FilePath twin = reference.GetChild(path.GetFSPath().filename().string());
            EXPECT_EQ(File(path).ReadBytes(), File(twin).ReadBytes()) << path.Describe();
        }
    }
}

} // namespace

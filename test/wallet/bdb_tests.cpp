#include <wallet/bdb.h>

#include <support/bounded_child.h>
#include <support/path_cases.h>
#include <support/tempdir.h>
#include <util/system.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace storage_test;

// "version" and its value 210500, as every batch adds them.
const std::string VERSION_KEY = "0776657273696f6e";
const std::string VERSION_VALUE = "44360300";

// A new, empty data file outside any environment.
void MakeDataFile(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
    ASSERT_EQ(db.open(nullptr, file.string().c_str(), "main", DB_BTREE, DB_CREATE, 0600), 0);
    ASSERT_EQ(db.close(0), 0);
}

std::unique_ptr<BerkeleyDatabase> OpenBdb(const fs::path& path, bool verify = true)
{
    DbOpenOptions options;
    options.verify_on_open = verify;
    DbOpenStatus status;
    BilingualText error;
    auto db = LoadBerkeleyDatabase(path, options, status, error);
    EXPECT_EQ(status, DbOpenStatus::OK) << error.original;
    return db;
}

TEST(BerkeleyDbTest, RecordOperations)
{
    TempDir dir;
    auto db = OpenBdb(dir.path() / "w");
    ASSERT_TRUE(db);
    auto batch = db->NewBatch();

    // The first batch gives a file without one its "version" record.
    CDataStream version = MakeRecordStream();
    ASSERT_TRUE(batch->ReadKey(StreamOfHex(VERSION_KEY), version));
    EXPECT_EQ(HexOf(version), VERSION_VALUE);

    EXPECT_TRUE(WriteRaw(*batch, "01aa", "bb"));
    EXPECT_FALSE(WriteRaw(*batch, "01aa", "cc", false)) << "no overwrite keeps the old value";
    CDataStream value = MakeRecordStream();
    ASSERT_TRUE(batch->ReadKey(StreamOfHex("01aa"), value));
    EXPECT_EQ(HexOf(value), "bb");
    EXPECT_TRUE(WriteRaw(*batch, "01aa", "dd", true));

    // Reading appends to what the value stream holds.
    CDataStream appended = StreamOfHex("ff");
    ASSERT_TRUE(batch->ReadKey(StreamOfHex("01aa"), appended));
    EXPECT_EQ(HexOf(appended), "ffdd");

    CDataStream missing = StreamOfHex("ee");
    EXPECT_FALSE(batch->ReadKey(StreamOfHex("02"), missing));
    EXPECT_EQ(HexOf(missing), "ee") << "a missing key leaves the stream alone";

    EXPECT_TRUE(batch->KeyExists(StreamOfHex("01aa")));
    EXPECT_FALSE(batch->KeyExists(StreamOfHex("02")));
    EXPECT_TRUE(batch->EraseKey(StreamOfHex("01aa")));
    EXPECT_TRUE(batch->EraseKey(StreamOfHex("01aa"))) << "erasing a missing key succeeds";
    EXPECT_FALSE(batch->KeyExists(StreamOfHex("01aa")));

    // The cursor walks everything and then reports completion.
    ASSERT_TRUE(WriteRaw(*batch, "03", "04"));
    ASSERT_TRUE(batch->OpenCursor());
    int records = 0;
    while (true) {
        CDataStream key = StreamOfHex("99");
        CDataStream val = StreamOfHex("99");
        bool complete = true;
        const bool ok = batch->ReadAtCursor(key, val, complete);
        if (!ok) {
            EXPECT_TRUE(complete);
            break;
        }
        EXPECT_FALSE(complete);
        EXPECT_NE(HexOf(key).substr(0, 2), "99") << "the cursor replaces the streams' contents";
        ++records;
    }
    EXPECT_EQ(records, 2);
    batch->ReleaseCursor();
    CDataStream k = MakeRecordStream(), v = MakeRecordStream();
    bool complete = true;
    EXPECT_FALSE(batch->ReadAtCursor(k, v, complete));
    EXPECT_FALSE(complete) << "no cursor is not the end of the records";
}

TEST(BerkeleyDbTest, Transactions)
{
    TempDir dir;
    auto db = OpenBdb(dir.path() / "w");
    auto batch = db->NewBatch();
    EXPECT_FALSE(batch->CommitTransaction());
    EXPECT_FALSE(batch->AbortTransaction());
    ASSERT_TRUE(batch->BeginTransaction());
    EXPECT_FALSE(batch->BeginTransaction());
    ASSERT_TRUE(WriteRaw(*batch, "01", "01"));
    batch->FlushBatch(); // does nothing inside a transaction
    ASSERT_TRUE(batch->AbortTransaction());
    EXPECT_FALSE(batch->KeyExists(StreamOfHex("01")));

    ASSERT_TRUE(batch->BeginTransaction());
    ASSERT_TRUE(WriteRaw(*batch, "02", "02"));
    ASSERT_TRUE(batch->CommitTransaction());
    EXPECT_TRUE(batch->KeyExists(StreamOfHex("02")));

    // Closing a batch aborts its open transaction; afterwards it answers false.
    ASSERT_TRUE(batch->BeginTransaction());
    ASSERT_TRUE(WriteRaw(*batch, "03", "03"));
    batch->CloseBatch();
    EXPECT_FALSE(batch->KeyExists(StreamOfHex("02")));
    auto batch2 = db->NewBatch();
    EXPECT_FALSE(batch2->KeyExists(StreamOfHex("03")));
    EXPECT_TRUE(batch2->KeyExists(StreamOfHex("02")));
}

TEST(BerkeleyDbTest, IsBDBFile)
{
    TempDir dir;
    struct Case {
        size_t size;
        std::string magic;
        bool expected;
    };
    const Case cases[] = {
        {4095, std::string("\x62\x31\x05\x00", 4), false},
        {4096, std::string("\x62\x31\x05\x00", 4), true},
        {4096, std::string("\x00\x05\x31\x62", 4), true},
        {8192, std::string("\x62\x31\x05\x01", 4), false},
        {4096, std::string("\x00\x00\x00\x00", 4), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string content(c.size, '\0');
        content.replace(12, 4, c.magic);
        const fs::path file = dir.WriteFile("f" + std::to_string(n++), content);
        EXPECT_EQ(IsBDBFile(file), c.expected) << c.size;
    }
    LogCapture log;
    EXPECT_FALSE(IsBDBFile(dir.path() / "missing"));
    EXPECT_FALSE(log.Contains("IsBDBFile")) << "a missing file is not an error";
}

TEST(BerkeleyDbTest, EnvironmentRegistry)
{
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    std::string name1, name2, name3;
    auto env1 = LookupBerkeleyEnvironment(dir.path() / "a", name1);
    auto env2 = LookupBerkeleyEnvironment(dir.path() / "a", name2);
    auto env3 = LookupBerkeleyEnvironment(dir.path() / "b", name3);
    EXPECT_EQ(env1, env2);
    EXPECT_NE(env1, env3);
    EXPECT_EQ(name1, "wallet.dat");

    // A data file given directly lives in its directory's environment.
    {
        auto db = OpenBdb(dir.path() / "a");
        db->NewBatch();
    }
    std::string direct_name;
    auto env4 = LookupBerkeleyEnvironment(dir.path() / "a" / "wallet.dat", direct_name);
    EXPECT_EQ(env4, env1);
    EXPECT_EQ(direct_name, "wallet.dat");

    // Every spelling of a directory is one environment: two over one directory would
    // lock it against each other, or share its files without knowing.
    for (const fs::path& spelling : test_support::SpellingsOf(dir.path() / "a")) {
        std::string name;
        EXPECT_EQ(LookupBerkeleyEnvironment(spelling, name), env1) << spelling;
    }
}

TEST(BerkeleyDbTest, LoadRefusesAFileLoadedTwice)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    DbOpenOptions options;
    DbOpenStatus status;
    BilingualText error;
    auto first = LoadBerkeleyDatabase(path, options, status, error);
    ASSERT_TRUE(first);
    auto second = LoadBerkeleyDatabase(path, options, status, error);
    EXPECT_FALSE(second);
    EXPECT_EQ(status, DbOpenStatus::IN_USE);
    EXPECT_EQ(error.original, "Refusing to load database. Data file '" + (path / "wallet.dat").string() +
                                  "' is already loaded.");
    EXPECT_EQ(error.translated, error.original);
    // Under any spelling of its directory.
    for (const fs::path& spelling : test_support::SpellingsOf(path)) {
        EXPECT_FALSE(LoadBerkeleyDatabase(spelling, options, status, error)) << spelling;
        EXPECT_EQ(status, DbOpenStatus::IN_USE) << spelling;
        EXPECT_EQ(error.original, "Refusing to load database. Data file '" + (path / "wallet.dat").string() +
                                      "' is already loaded.");
    }
    first.reset();
    EXPECT_TRUE(LoadBerkeleyDatabase(path, options, status, error));
}

TEST(BerkeleyDbTest, CleanCloseLeavesAFileTheToolsAccept)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    std::map<std::string, std::string> written;
    {
        auto db = OpenBdb(path);
        auto batch = db->NewBatch();
        for (int i = 0; i < 50; ++i) {
            const std::string key = EncodeHex(std::vector<unsigned char>{0x03, 'k', 'e', 'y', uint8_t(i)});
            const std::string value = EncodeHex(std::vector<unsigned char>(uint8_t(i + 1), uint8_t(i)));
            ASSERT_TRUE(WriteRaw(*batch, key, value));
            written[key] = value;
        }
        written[VERSION_KEY] = VERSION_VALUE;
        batch.reset();
        db->CloseFile();
        EXPECT_FALSE(fs::exists(path / "database")) << "a clean close removes the log directory";
    }
    EXPECT_TRUE(fs::exists(path / ".walletlock"));
    EXPECT_TRUE(fs::exists(path / "db.log"));
    EXPECT_EQ(FileMode(path / "wallet.dat"), 0600u);

    const fs::path file = path / "wallet.dat";
    auto [verify_rc, verify_out] = RunCommand("db_verify -q " + ShellQuote(file.string()) + " 2>&1");
    EXPECT_EQ(verify_rc, 0) << verify_out;

    auto [dump_rc, dump] = RunCommand("db_dump -s main " + ShellQuote(file.string()) + " 2>&1");
    ASSERT_EQ(dump_rc, 0) << dump;
    EXPECT_EQ(DumpedRecords(dump), written);

    // Reopened, the records are all there.
    auto db = OpenBdb(path);
    EXPECT_EQ(DumpRecords(*db), written);
}

TEST(BerkeleyDbTest, SecondProcessIsRefusedAtOnce)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    { OpenBdb(path)->NewBatch(); }

    DatabaseHeldByAChild child(path);
    ASSERT_TRUE(child.Ready());

    LogCapture log;
    DbOpenOptions options;
    DbOpenStatus status;
    BilingualText error;
    auto db = OpenWalletDatabase(path, options, status, error);
    EXPECT_FALSE(db);
    EXPECT_EQ(status, DbOpenStatus::VERIFY_FAILED);
    // The lock's reason is part of the message, not only of the log.
    EXPECT_EQ(error.original, "Error initializing wallet database environment \"" + path.string() +
                                  "\"! Cannot obtain a lock on wallet directory " + path.string() +
                                  ": Locked by another process.");
    EXPECT_TRUE(log.Contains("Cannot obtain a lock on wallet directory " + path.string() +
                             ". Another instance of tolvamere may be using it."));
}

TEST(BerkeleyDbTest, RewriteDropsPrefixAndResetsVersion)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    auto db = OpenBdb(path);
    {
        auto batch = db->NewBatch();
        // "version" with another value; two pool records; a key equal to the start of
        // the prefix; and a record to keep.
        ASSERT_TRUE(WriteRaw(*batch, VERSION_KEY, "01000000"));
        ASSERT_TRUE(WriteRaw(*batch, "04706f6f6c0100000000000000", "aa"));
        ASSERT_TRUE(WriteRaw(*batch, "04706f6f6c0200000000000000", "bb"));
        ASSERT_TRUE(WriteRaw(*batch, "0470", "cc"));
        ASSERT_TRUE(WriteRaw(*batch, "036b6579", "dd"));
    }
    // A copy left behind by an earlier run must not bring back old records.
    {
        Db stale(db->m_env->m_dbenv.get(), 0);
        ASSERT_EQ(stale.open(nullptr, "wallet.dat.rewrite", "main", DB_BTREE, DB_CREATE, 0600), 0);
        std::string k = "\x03old", v = "zz";
        Dbt dk(k.data(), k.size()), dv(v.data(), v.size());
        ASSERT_EQ(stale.put(nullptr, &dk, &dv, 0), 0);
        stale.close(0);
    }
    ASSERT_TRUE(db->Rewrite("\x04pool"));
    EXPECT_FALSE(fs::exists(path / "wallet.dat.rewrite")) << "right after";
    const std::map<std::string, std::string> expected{{VERSION_KEY, VERSION_VALUE}, {"036b6579", "dd"}};
    EXPECT_EQ(DumpRecords(*db), expected);
    EXPECT_FALSE(fs::exists(path / "wallet.dat.rewrite"));
    EXPECT_EQ(FileMode(path / "wallet.dat"), 0600u);
}

// Rewrites in a child process killed at random moments: the wallet's name always holds
// a complete file afterwards.
TEST(BerkeleyDbTest, RewriteSurvivesACrashAtAnyMoment)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    std::map<std::string, std::string> expected{{VERSION_KEY, VERSION_VALUE}};
    {
        auto db = OpenBdb(path);
        auto batch = db->NewBatch();
        for (int i = 0; i < 300; ++i) {
            const std::string key = EncodeHex(std::vector<unsigned char>{0x02, 'r', uint8_t(i >> 8), uint8_t(i)});
            const std::string value = EncodeHex(std::vector<unsigned char>(100, uint8_t(i)));
            ASSERT_TRUE(WriteRaw(*batch, key, value));
            expected[key] = value;
        }
        batch.reset();
        db->CloseFile();
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 8; ++round) {
        const pid_t pid = fork();
        if (pid == 0) {
            DbOpenOptions options;
            options.verify_on_open = false;
            DbOpenStatus status;
            BilingualText error;
            auto db = LoadBerkeleyDatabase(path, options, status, error);
            if (!db) _exit(1);
            while (true) db->Rewrite();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 200));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        auto db = OpenBdb(path);
        ASSERT_TRUE(db) << "round " << round;
        EXPECT_EQ(DumpRecords(*db), expected) << "round " << round;
        db->CloseFile();
    }
}

TEST(BerkeleyDbTest, Backup)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    auto db = OpenBdb(path);
    { ASSERT_TRUE(WriteRaw(*db->NewBatch(), "0101", "02")); }
    LogCapture log;

    fs::create_directories(dir.path() / "backups");
    ASSERT_TRUE(db->Backup((dir.path() / "backups").string()));
    EXPECT_TRUE(IsBDBFile(dir.path() / "backups" / "wallet.dat"));
    EXPECT_EQ(FileMode(dir.path() / "backups" / "wallet.dat"), 0600u);
    ASSERT_TRUE(db->Backup((dir.path() / "copy.dat").string()));
    EXPECT_TRUE(IsBDBFile(dir.path() / "copy.dat"));

    // A refused or failed backup says why, naming the file.
    std::string reason;
    EXPECT_FALSE(db->Backup((path / "wallet.dat").string(), reason));
    EXPECT_EQ(reason, "'" + (path / "wallet.dat").string() + "' is in use by a loaded wallet");
    EXPECT_TRUE(log.Contains("cannot backup to wallet source file"));
    const fs::path nowhere = dir.path() / "no" / "such" / "dir" / "x.dat";
    EXPECT_FALSE(db->Backup(nowhere.string(), reason));
    EXPECT_EQ(reason, "Cannot write '" + nowhere.string() + "': No such file or directory");
    EXPECT_TRUE(log.Contains("error copying wallet.dat to"));

    // The database works on after a backup.
    auto batch = db->NewBatch();
    EXPECT_TRUE(batch->KeyExists(StreamOfHex("0101")));
}

// Under a file-size limit (SIGXFSZ ignored) the data file cannot take the pages that so far
// only the log and the cache hold: a copy of it would lack those records, so no backup is made.
TEST(BerkeleyDbTest, BackupFailsWhenTheFileCannotBeWrittenOut)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    const fs::path target = dir.path() / "copy.dat";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        auto db = OpenBdb(path);
        {
            auto batch = db->NewBatch(false);
            for (int i = 0; i < 200; ++i) {
                if (!WriteRaw(*batch, tinyformat::composeText("01%04x", i), std::string(1000, 'a'))) _exit(2);
            }
        }
        const uintmax_t size = fs::file_size(path / "wallet.dat");
        const rlimit limit{size, size};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool backed_up = db->Backup(target.string());
        _exit(backed_up ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(BerkeleyDbTest, CopyOfAnOpenFileIsRefused)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    auto db = OpenBdb(path);
    { db->NewBatch(); }
    db->CloseFile();
    fs::copy_file(path / "wallet.dat", path / "copy.dat");
    auto batch = db->NewBatch();

    auto copy = OpenBdb(path / "copy.dat");
    ASSERT_TRUE(copy);
    try {
        copy->NewBatch();
        FAIL() << "a byte-for-byte copy opened beside its original";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("duplicates fileid"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("from wallet.dat"), std::string::npos) << e.what();
    }
    // The failed batch gave its use back: the copy can be backed up without waiting.
    EXPECT_EQ(copy->m_refcount, 0);
}

TEST(BerkeleyDbTest, IdleFlush)
{
    TempDir dir;
    MakeDataFile(dir.path() / "w" / "one.dat");
    MakeDataFile(dir.path() / "w" / "two.dat");
    auto db1 = OpenBdb(dir.path() / "w" / "one.dat");
    auto db2 = OpenBdb(dir.path() / "w" / "two.dat");
    ASSERT_EQ(db1->m_env, db2->m_env);
    {
        auto b1 = db1->NewBatch();
        auto b2 = db2->NewBatch();
        EXPECT_FALSE(db1->FlushIfIdle()) << "a batch of the same directory is open";
    }
    EXPECT_TRUE(db1->FlushIfIdle());
    EXPECT_EQ(db1->m_refcount, -1);
    EXPECT_FALSE(db1->FlushIfIdle()) << "nothing happened since the last flush";
    { db1->NewBatch(); }
    EXPECT_EQ(db1->m_refcount, 0);
    EXPECT_TRUE(db1->FlushIfIdle());
}

TEST(BerkeleyDbTest, FlushWithShutdownKeepsEnvironmentWhileABatchIsOpen)
{
    TempDir dir;
    MakeDataFile(dir.path() / "w" / "one.dat");
    MakeDataFile(dir.path() / "w" / "two.dat");
    auto db1 = OpenBdb(dir.path() / "w" / "one.dat");
    auto db2 = OpenBdb(dir.path() / "w" / "two.dat");
    { db1->NewBatch(); }
    auto b2 = db2->NewBatch();
    db1->CloseFile();
    EXPECT_EQ(db1->m_refcount, -1);
    EXPECT_TRUE(db1->m_env->IsInitialized());
    EXPECT_TRUE(fs::exists(dir.path() / "w" / "database"));
    b2.reset();
    db2->CloseFile();
    EXPECT_FALSE(db2->m_env->IsInitialized());
    EXPECT_FALSE(fs::exists(dir.path() / "w" / "database"));
    // The next batch reopens the environment.
    auto b1 = db1->NewBatch();
    EXPECT_TRUE(db1->m_env->IsInitialized());
}

TEST(BerkeleyDbTest, VerifyOfAMissingFileSucceeds)
{
    TempDir dir;
    auto db = OpenBdb(dir.path() / "new" / "place");
    ASSERT_TRUE(db);
    EXPECT_TRUE(fs::is_directory(dir.path() / "new" / "place"));
}

TEST(BerkeleyDbTest, VerifyFailureNamesTheFile)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    {
        auto db = OpenBdb(path);
        auto batch = db->NewBatch();
        for (int i = 0; i < 200; ++i) WriteRaw(*batch, EncodeHex(std::vector<unsigned char>{uint8_t(i)}), "0011223344");
        batch.reset();
        db->CloseFile();
    }
    // Damage a page beyond the metadata page.
    {
        std::fstream f((path / "wallet.dat").string(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(4096 + 20);
        const std::string junk(200, '\x5a');
        f.write(junk.data(), junk.size());
    }
    DbOpenOptions options;
    DbOpenStatus status;
    BilingualText error;
    auto db = LoadBerkeleyDatabase(path, options, status, error);
    EXPECT_FALSE(db);
    EXPECT_EQ(status, DbOpenStatus::VERIFY_FAILED);
    EXPECT_EQ(error.original, "\"" + (path / "wallet.dat").string() +
                                  "\" corrupt. Try using the wallet tool tolvamere-wallet to salvage or restoring a "
                                  "backup.");
}

// Log files this library cannot replay (a crash of another library version leaves such
// logs behind): the error says what happened and what to do.
TEST(BerkeleyDbTest, UnrecoverableLogsAreExplained)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    const pid_t pid = fork();
    if (pid == 0) {
        DbOpenOptions options;
        DbOpenStatus status;
        BilingualText error;
        auto db = LoadBerkeleyDatabase(path, options, status, error);
        if (!db) _exit(1);
        auto batch = db->NewBatch(false);
        for (int i = 0; i < 100; ++i) WriteRaw(*batch, EncodeHex(std::vector<unsigned char>{uint8_t(i)}), "00");
        _exit(0); // no clean close: the log stays
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const fs::path log = path / "database" / "log.0000000001";
    ASSERT_TRUE(fs::exists(log));
    // Another log format version in the log's header.
    {
        std::fstream f(log.string(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(16);
        f.put('\x0f');
    }
    // The library leaks what it allocated for an environment it gives up on, so the
    // open runs in a child of its own and reports back through a pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t opener = fork();
    if (opener == 0) {
        close(fds[0]);
        DbOpenOptions options;
        DbOpenStatus open_status;
        BilingualText error;
        const bool opened = LoadBerkeleyDatabase(path, options, open_status, error) != nullptr;
        const std::string report = (opened ? "opened" : std::to_string(int(open_status))) + "\n" + error.original;
        if (write(fds[1], report.data(), report.size()) < 0) _exit(2);
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) report.append(buf, size_t(n));
    close(fds[0]);
    waitpid(opener, &status, 0);
    const std::string error = report.substr(report.find('\n') + 1);
    EXPECT_EQ(report.substr(0, report.find('\n')), std::to_string(int(DbOpenStatus::VERIFY_FAILED)));
    EXPECT_EQ(error.rfind("Error initializing wallet database environment \"" + path.string() + "\"!", 0), 0u) << error;
    EXPECT_NE(error.find("cannot recover log files written by Berkeley DB 4.8"), std::string::npos) << error;
}

namespace {

// A write of the library that meets a full file system.
ssize_t WriteToAFullDisk(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

} // namespace

// A recovery that runs out of space says so, naming the directory, instead of suggesting a
// crash of another library version: the wallet loads once there is room.
TEST(BerkeleyDbTest, ARecoveryWithoutSpaceNamesTheCause)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    const std::optional<std::string> written = test_support::RunInBoundedChild([&] {
        DbOpenOptions options;
        DbOpenStatus status;
        BilingualText error;
        auto db = LoadBerkeleyDatabase(path, options, status, error);
        if (!db) return error.original;
        auto batch = db->NewBatch(false);
        for (int i = 0; i < 100; ++i) WriteRaw(*batch, EncodeHex(std::vector<unsigned char>{uint8_t(i)}), "00");
        // No clean close: the log stays for recovery.
        _exit(0);
        return std::string();
    });
    ASSERT_EQ(written, "");
    ASSERT_TRUE(fs::exists(path / "database" / "log.0000000001"));
    // The library's writes fail as on a full disk; the child keeps that to itself.
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        db_env_set_func_write(WriteToAFullDisk);
        DbOpenOptions options;
        DbOpenStatus status;
        BilingualText error;
        if (LoadBerkeleyDatabase(path, options, status, error)) return std::string("opened");
        return std::to_string(static_cast<int>(status)) + " " + error.original;
    });
    EXPECT_EQ(outcome, "8 Error initializing wallet database environment \"" + path.string() +
                           "\"! Cannot write in '" + path.string() + "': No space left on device.");
    // With room again the recovery runs and the records are there.
    DbOpenOptions options;
    DbOpenStatus status;
    BilingualText error;
    auto db = LoadBerkeleyDatabase(path, options, status, error);
    ASSERT_TRUE(db) << error.original;
    EXPECT_EQ(DumpRecords(*db).size(), 101u);
}

namespace {

// Fills the environment's current log file with a record of the library's own log up to a
// few bytes: the next record, whatever writes it, needs the next log file.
bool FillTheLogFile(DbEnv& env)
{
    const auto position = [&env](u_int32_t& file, u_int32_t& offset, u_int32_t& size) {
        DB_LOG_STAT* stat = nullptr;
        if (env.log_stat(&stat, 0) != 0 || stat == nullptr) return false;
        file = stat->st_cur_file;
        offset = stat->st_cur_offset;
        size = stat->st_lg_size;
        std::free(stat);
        return true;
    };
    const auto put = [&env](size_t length) {
        std::string record(length, 'f');
        DbLsn lsn;
        Dbt dbt(record.data(), static_cast<u_int32_t>(record.size()));
        return env.log_put(&lsn, &dbt, 0) == 0;
    };
    u_int32_t file, offset, size, file_after, offset_after;
    if (!position(file, offset, size) || !put(100) || !position(file_after, offset_after, size)) return false;
    // What a record takes beside its bytes.
    const u_int32_t overhead = offset_after - offset - 100;
    if (!put(size - offset_after - overhead - 8) || !position(file, offset, size)) return false;
    return file == file_after && size - offset == 8;
}

} // namespace

// A write can fail in a call that reports nothing, the checkpoint that ends a batch: after
// the directory moved, the checkpoint's record needs a new log file at the old place. The
// library gives up on the environment then, and every later call says only that recovery
// is needed: the later writes, and the reads that fail so, name what the library met. The
// library keeps the buffers of an environment it gave up on, so this runs in a child.
TEST(BerkeleyDbTest, WritesAfterTheLibraryGaveUpNameWhatItMetFirst)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        auto db = OpenBdb(path);
        auto batch = db->NewBatch();
        if (!WriteRaw(*batch, "0101", "aa")) return std::string("no record");
        fs::rename(path, dir.path() / "moved");
        if (!FillTheLogFile(*db->m_env->m_dbenv)) return std::string("log not filled");
        batch->FlushBatch();
        const bool written = WriteRaw(*batch, "0102", "bb");
        const std::string after_write = db->LatestWriteFailure();
        const bool erased = batch->EraseKey(StreamOfHex("0101"));
        const std::string after_erase = db->LatestWriteFailure();
        const WriteFailureWatch watch(*db);
        CDataStream value = MakeRecordStream();
        const bool read = batch->ReadKey(StreamOfHex("0101"), value);
        const std::string after_read = watch.ReasonSince();
        return std::string(written ? "written" : "write refused: ") + after_write + "\n" +
               (erased ? "erased" : "erase refused: ") + after_erase + "\n" + (read ? "read" : "read refused: ") +
               (after_read.empty() ? "nothing noted" : after_read) + "\nfirst: " + db->WriteFailure();
    });
    const std::string cause =
        "Cannot open '" + (path / "database" / "log.0000000002").string() + "': No such file or directory";
    EXPECT_EQ(outcome, "write refused: " + cause + "\nerase refused: " + cause + "\nread refused: " + cause +
                           "\nfirst: " + cause);
}

namespace {

// The path of a descriptor.
std::string PathOf(int fd)
{
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof(target) - 1);
    return length > 0 ? std::string(target, size_t(length)) : std::string();
}

// The system refuses the library's writes of the data files (a full disk), not those of
// its log: the buffer pool fills with pages that cannot go out.
ssize_t RefuseDataFileWrites(int fd, const void* buffer, size_t size)
{
    if (PathOf(fd).ends_with(".dat")) {
        errno = ENOSPC;
        return -1;
    }
    return write(fd, buffer, size);
}

// The same for the writes of the log, while refuse_log_writes holds.
std::atomic<bool> refuse_log_writes{false};
ssize_t RefuseLogWrites(int fd, const void* buffer, size_t size)
{
    if (refuse_log_writes && PathOf(fd).find("/log.") != std::string::npos) {
        errno = ENOSPC;
        return -1;
    }
    return write(fd, buffer, size);
}

} // namespace

// A page that the buffer pool cannot write out because the system refused the write stops
// the environment at once, with the system's reason, in a private environment and in one
// of region files alike: left alone, the library would retry its whole buffer pool for
// seconds and then give up with a reason of its own. Every later write and read of its
// wallets fails for that reason, until the wallet is loaded again: the log, kept, then
// completes the file with every record that was committed. The library keeps the buffers
// of an environment it gave up on, so this runs in a child.
TEST(BerkeleyDbTest, AWriteRefusedStopsTheEnvironmentUntilTheWalletIsLoadedAgain)
{
    for (const bool private_env : {true, false}) {
        SCOPED_TRACE(private_env ? "private environment" : "region files");
        TempDir dir;
        const fs::path path = dir.path() / "w";
        const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
            g_options.ForceOption("-privdb", private_env ? "1" : "0");
            std::string report;
            int committed = 0;
            {
                auto db = OpenBdb(path);
                auto batch = db->NewBatch(false);
                db_env_set_func_write(RefuseDataFileWrites);
                // A page goes out once the pool is full, some 250 of these records in.
                while (committed < 4000 &&
                       WriteRaw(*batch, tinyformat::composeText("01%04x", committed), std::string(2000, 'a'))) {
                    ++committed;
                }
                const WriteFailureWatch watch(*db);
                const bool written = WriteRaw(*batch, "0201", "bb");
                CDataStream value = MakeRecordStream();
                const bool read = batch->ReadKey(StreamOfHex("010000"), value);
                batch.reset();
                db->FlushToDisk();
                report = tinyformat::composeText(
                    "first: %s\nstopped: %s\nafter: %s, %s, %s\n", db->WriteFailure(), db->m_env->WriteRefusal(),
                    written ? "written" : "write refused", read ? "read" : "read refused", watch.ReasonSince());
                if (committed < 200 || committed == 4000) report += tinyformat::composeText("%d committed\n", committed);
            }
            // Unloaded: the log stays, and the region files go.
            db_env_set_func_write(nullptr);
            report += tinyformat::composeText("log kept: %s\n", fs::exists(path / "database" / "log.0000000001"));
            for (const auto& entry : fs::directory_iterator(path)) {
                if (entry.path().filename().string().rfind("__db.", 0) == 0) report += "region file left\n";
            }
            auto db = OpenBdb(path);
            const std::map<std::string, std::string> records = DumpRecords(*db);
            int found = 0;
            for (int i = 0; i < committed; ++i) found += records.count(tinyformat::composeText("01%04x", i)) ? 1 : 0;
            report += tinyformat::composeText("loaded again, committed records missing: %d\n", committed - found);
            auto batch = db->NewBatch();
            report += WriteRaw(*batch, "0201", "bb") ? "written\n" : "write refused\n";
            batch.reset();
            db->CloseFile();
            report += tinyformat::composeText("closed cleanly: %s", !fs::exists(path / "database"));
            g_options.ClearForcedOption("-privdb");
            return report;
        });
        EXPECT_EQ(outcome, "first: No space left on device\nstopped: No space left on device\nafter: write refused, "
                           "read refused, No space left on device\nlog kept: true\nloaded again, committed records "
                           "missing: 0\nwritten\nclosed cleanly: true");
    }
}

// A refused write of the log is handed back at once, and the library undoes its
// transaction (a file it renamed goes back, which a stopped environment could no longer
// do): the environment goes on, and writes once there is room.
TEST(BerkeleyDbTest, ARefusedWriteOfTheLogFailsThatWriteAlone)
{
    TempDir dir;
    const fs::path path = dir.path() / "w";
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        std::string report;
        {
            auto db = OpenBdb(path);
            auto batch = db->NewBatch();
            db_env_set_func_write(RefuseLogWrites);
            refuse_log_writes = true;
            report += WriteRaw(*batch, "0101", "aa") ? "written\n" : "refused: " + db->WriteFailure() + "\n";
            refuse_log_writes = false;
            report += WriteRaw(*batch, "0102", "bb") ? "written\n" : "refused: " + db->LatestWriteFailure() + "\n";
            report += "stopped: " + db->m_env->WriteRefusal() + "\n";
            batch.reset();
            db->CloseFile();
            db_env_set_func_write(nullptr);
        }
        auto db = OpenBdb(path);
        const std::map<std::string, std::string> records = DumpRecords(*db);
        report += tinyformat::composeText("0101: %d, 0102: %d", records.count("0101"), records.count("0102"));
        return report;
    });
    EXPECT_EQ(outcome, "refused: No space left on device\nwritten\nstopped: \n0101: 0, 0102: 1");
}

// Batches of two wallets of one directory on their own threads while the idle flush
// runs beside them: every record arrives and the counters end balanced.
TEST(BerkeleyDbThreadsTest, BatchesBesideIdleFlush)
{
    TempDir dir;
    MakeDataFile(dir.path() / "w" / "one.dat");
    MakeDataFile(dir.path() / "w" / "two.dat");
    auto db1 = OpenBdb(dir.path() / "w" / "one.dat");
    auto db2 = OpenBdb(dir.path() / "w" / "two.dat");
    ASSERT_EQ(db1->m_env, db2->m_env);
    std::atomic<bool> done{false};
    auto writer = [](BerkeleyDatabase& db, uint8_t tag) {
        for (int i = 0; i < 100; ++i) {
            auto batch = db.NewBatch(false);
            WriteRaw(*batch, EncodeHex(std::vector<unsigned char>{tag, uint8_t(i)}), "aa");
        }
    };
    std::thread flusher([&] {
        while (!done) {
            db1->FlushIfIdle();
            db2->FlushIfIdle();
        }
    });
    std::thread t1(writer, std::ref(*db1), uint8_t(1));
    std::thread t2(writer, std::ref(*db2), uint8_t(2));
    t1.join();
    t2.join();
    done = true;
    flusher.join();
    EXPECT_LE(db1->m_refcount, 0);
    EXPECT_LE(db2->m_refcount, 0);
    EXPECT_EQ(DumpRecords(*db1).size(), 101u);
    EXPECT_EQ(DumpRecords(*db2).size(), 101u);
}

// A reload waits for the batch of another thread to end, then reopens the environment
// with the records in place.
TEST(BerkeleyDbThreadsTest, ReloadWaitsForOpenBatches)
{
    TempDir dir;
    auto db = OpenBdb(dir.path() / "w");
    auto batch = db->NewBatch(false);
    ASSERT_TRUE(WriteRaw(*batch, "0101", "02"));
    std::atomic<bool> reloaded{false};
    std::thread reloader([&] {
        db->ReloadEnvironment();
        reloaded = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(reloaded) << "a batch is still open";
    batch.reset();
    reloader.join();
    EXPECT_TRUE(reloaded);
    EXPECT_TRUE(db->m_env->IsInitialized());
    EXPECT_TRUE(db->NewBatch()->KeyExists(StreamOfHex("0101")));
}

TEST(BerkeleyDbTest, MockDatabase)
{
    auto db = NewMockWalletDatabase();
    auto batch = db->NewBatch();
    EXPECT_TRUE(WriteRaw(*batch, "01", "02"));
    EXPECT_TRUE(batch->KeyExists(StreamOfHex("01")));
    EXPECT_EQ(db->FormatName(), "bdb");
    batch.reset();
    // Once closed it stays closed: no environment appears in the working directory.
    db->CloseFile();
    EXPECT_THROW(db->NewBatch(), std::runtime_error);
    EXPECT_FALSE(fs::exists("database"));
}

} // namespace

/*
 * Exercises the SQLite wallet store on real files in a temporary directory. Most tests open a
 * database through the fixture, work on it through batches, and compare the results with what the
 * store returns or logs. Where the bytes on disk matter, the sqlite3 command line tool reads or
 * alters the file from outside. The failure tests first damage, lock or write-protect a file and
 * then compare the status and the exact error text. Handles are closed by ending a scope before
 * the tool or another process opens the same file, because an open database holds an exclusive
 * lock.
 */
#include <wallet/sqlite.h>

#include <tinyformat.h>

#include <chainparams.h>
#include <support/bounded_child.h>
#include <support/path_cases.h>
#include <support/tempdir.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace storage_test;

class SQLiteTest : public ::testing::Test
{
protected:
    // The application id written to and expected in a file comes from the chain parameters, so
    // they must be chosen before the first open.
    void SetUp() override { SelectChainParams("main"); }

    // A failed open is recorded with its error text but does not stop the test; the caller gets
    // the null pointer and must check it before use.
    std::unique_ptr<SQLiteDatabase> Open(const fs::path& path, bool verify = true)
    {
        DbOpenOptions options;
        options.verify_on_open = verify;
        DbOpenStatus status;
        BilingualText error;
        auto db = LoadSQLiteDatabase(path, options, status, error);
        EXPECT_EQ(status, DbOpenStatus::OK) << error.original;
        return db;
    }

    std::string Sql(const fs::path& file, const std::string& statement)
    {
        // Error output is merged into the result, so a failing statement shows its reason in the
        // message below. Quoting keeps the path and the statement one shell word each.
        auto [rc, out] = RunCommand("sqlite3 " + ShellQuote(file.string()) + " " + ShellQuote(statement) + " 2>&1");
        EXPECT_EQ(rc, 0) << out;
        return out;
    }

    // The test framework builds a new fixture for each test, so the tests do not see each other's
    // files.
    TempDir m_dir;
};

TEST_F(SQLiteTest, NewFileHasTheWalletLayout)
{
    const fs::path path = m_dir.path() / "w";
    {
        auto db = Open(path);
        ASSERT_TRUE(db);
        auto batch = db->NewBatch();
        ASSERT_TRUE(WriteRaw(*batch, "0161", "0162"));
    }
    const fs::path file = path / "wallet.dat";
    EXPECT_EQ(FileMode(file), 0600u);
    EXPECT_EQ(Sql(file, "SELECT sql FROM sqlite_master WHERE type='table'"),
              "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)\n");
    // The application id is the main network's message start read big-endian.
    const uint32_t start = GetChainParams().MessageStartNumber();
    // SQLite keeps this id as a signed 32-bit number, hence the cast: a start of 0xffffffff would
    // be printed as -1.
    EXPECT_EQ(Sql(file, "PRAGMA application_id"), std::to_string(int32_t(start)) + "\n");
    EXPECT_EQ(Sql(file, "PRAGMA user_version"), "0\n");
    EXPECT_EQ(Sql(file, "PRAGMA integrity_check"), "ok\n");
    // The tool separates columns with a bar and ends each row with a newline.
    EXPECT_EQ(Sql(file, "SELECT hex(key), hex(value) FROM main"), "0161|0162\n");
    EXPECT_TRUE(IsSQLiteWalletPath(path));
    EXPECT_TRUE(IsSQLiteFile(file));

    // Opening it again creates nothing and verifies.
    auto db = Open(path);
    ASSERT_TRUE(db);
    EXPECT_EQ(DumpRecords(*db).size(), 1u);
}

TEST_F(SQLiteTest, RecordOperations)
{
    auto db = Open(m_dir.path() / "w");
    auto batch = db->NewBatch();
    LogCapture log;

    EXPECT_TRUE(WriteRaw(*batch, "01aa", "bb"));
    EXPECT_FALSE(WriteRaw(*batch, "01aa", "cc", false));
    EXPECT_TRUE(log.Contains("WriteKey: Unable to execute statement: "));
    CDataStream value = StreamOfHex("ff");
    ASSERT_TRUE(batch->ReadKey(StreamOfHex("01aa"), value));
    EXPECT_EQ(HexOf(value), "ffbb") << "reading appends, and no overwrite kept the old value";
    EXPECT_TRUE(WriteRaw(*batch, "01aa", "dd", true));

    // Only the unread bytes of a key stream are bound.
    CDataStream partly_read = StreamOfHex("0001aa");
    uint8_t skipped;
    // Consumes the 00 and leaves 01aa, the key stored above. Were the whole stream bound, the
    // lookup would be for 0001aa, which was never written, and would fail.
    partly_read >> skipped;
    CDataStream v2 = MakeRecordStream();
    ASSERT_TRUE(batch->ReadKey(std::move(partly_read), v2));
    EXPECT_EQ(HexOf(v2), "dd");

    CDataStream missing = MakeRecordStream();
    // The refused write above left a line in the log; without clearing it the check for an empty
    // log would fail.
    log.Clear();
    EXPECT_FALSE(batch->ReadKey(StreamOfHex("02"), missing));
    EXPECT_TRUE(log.Lines().empty()) << "a missing key is not logged";
    // Erasing a key that does not exist counts as success.
    EXPECT_TRUE(batch->EraseKey(StreamOfHex("02")));
    EXPECT_TRUE(batch->KeyExists(StreamOfHex("01aa")));
    EXPECT_TRUE(batch->EraseKey(StreamOfHex("01aa")));
    EXPECT_FALSE(batch->KeyExists(StreamOfHex("01aa")));
}

TEST_F(SQLiteTest, Cursor)
{
    auto db = Open(m_dir.path() / "w");
    auto batch = db->NewBatch();
    ASSERT_TRUE(batch->OpenCursor());
    CDataStream k = MakeRecordStream(), v = MakeRecordStream();
    bool complete = false;
    // The call succeeds and complete carries the news of the end, so the two results have to be
    // checked separately.
    EXPECT_TRUE(batch->ReadAtCursor(k, v, complete));
    EXPECT_TRUE(complete) << "an empty table ends at once";
    batch->ReleaseCursor();

    ASSERT_TRUE(WriteRaw(*batch, "01", "0a"));
    ASSERT_TRUE(WriteRaw(*batch, "02", "0b"));
    // The second pass shows that releasing and reopening rewinds the walk rather than resuming at
    // the end.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(batch->OpenCursor());
        int rows = 0;
        while (true) {
            // New streams for every row, so no bytes of the previous row can be left in them.
            CDataStream key = MakeRecordStream(), value = MakeRecordStream();
            ASSERT_TRUE(batch->ReadAtCursor(key, value, complete));
            if (complete) break;
            ++rows;
        }
        EXPECT_EQ(rows, 2) << "every walk starts at the first row";
        batch->ReleaseCursor();
    }
    // Reading without an open cursor is an error and returns false, unlike reaching the end, which
    // returns true with complete set.
    EXPECT_FALSE(batch->ReadAtCursor(k, v, complete)) << "no cursor open";
}

TEST_F(SQLiteTest, Transactions)
{
    auto db = Open(m_dir.path() / "w");
    auto batch = db->NewBatch();
    // With no transaction begun there is nothing to commit or abort, and both say so.
    EXPECT_FALSE(batch->CommitTransaction());
    EXPECT_FALSE(batch->AbortTransaction());
    EXPECT_TRUE(batch->BeginTransaction());
    // The refused second begin leaves the first transaction running: the write and the abort below
    // still belong to it.
    EXPECT_FALSE(batch->BeginTransaction());
    ASSERT_TRUE(WriteRaw(*batch, "01", "01"));
    EXPECT_TRUE(batch->AbortTransaction());
    EXPECT_FALSE(batch->KeyExists(StreamOfHex("01")));

    // The transaction is the connection's: another batch's close rolls it back.
    LogCapture log;
    ASSERT_TRUE(batch->BeginTransaction());
    ASSERT_TRUE(WriteRaw(*batch, "02", "02"));
    {
        auto other = db->NewBatch();
        // Refused because the first batch's transaction is open on the shared connection. When
        // this batch ends with the scope, it finds that transaction, logs the warning and rolls it
        // back, and record 02 is lost.
        EXPECT_FALSE(other->BeginTransaction());
    }
    EXPECT_TRUE(log.Contains("SQLiteBatch: Batch closed unexpectedly without the transaction being explicitly "
                             "committed or aborted"));
    EXPECT_FALSE(batch->KeyExists(StreamOfHex("02")));

    // A new begin succeeds only because the rollback really ended the old transaction.
    ASSERT_TRUE(batch->BeginTransaction());
    ASSERT_TRUE(WriteRaw(*batch, "03", "03"));
    EXPECT_TRUE(batch->CommitTransaction());
    // Ends the writing batch first, so the check reads through a new one and shows that a
    // committed record survives the close.
    batch.reset();
    EXPECT_TRUE(db->NewBatch()->KeyExists(StreamOfHex("03")));
}

TEST_F(SQLiteTest, IsSQLiteFile)
{
    const fs::path path = m_dir.path() / "w";
    { Open(path); }
    std::string content = TempDir::ReadFile(path / "wallet.dat");
    ASSERT_GE(content.size(), 512u);

    // Lengths on both sides of the limit: 512 bytes, the smallest page size SQLite has, are
    // enough, and 511 are not.
    const fs::path exact = m_dir.WriteFile("exact", content.substr(0, 512));
    const fs::path short_file = m_dir.WriteFile("short", content.substr(0, 511));
    std::string other_net = content;
    // The SQLite header holds the application id big-endian in bytes 68 to 71. Flipping the lowest
    // bit of byte 68 therefore changes the id by 0x01000000 and leaves the rest of the file
    // intact.
    other_net[68] ^= 0x01;
    const fs::path other = m_dir.WriteFile("other", other_net);
    std::string foreign = content;
    // Breaks the first letter of the text "SQLite format 3" with which every SQLite file begins.
    foreign[0] = 'X';
    const fs::path foreign_file = m_dir.WriteFile("foreign", foreign);

    EXPECT_TRUE(IsSQLiteFile(exact));
    EXPECT_FALSE(IsSQLiteFile(short_file));
    EXPECT_FALSE(IsSQLiteFile(other));
    EXPECT_FALSE(IsSQLiteFile(foreign_file));
    EXPECT_FALSE(IsSQLiteFile(m_dir.path() / "missing"));

    // A link named wallet.dat is not followed, even to a valid wallet file.
    fs::create_directories(m_dir.path() / "linked");
    fs::create_symlink(path / "wallet.dat", m_dir.path() / "linked" / "wallet.dat");
    EXPECT_FALSE(IsSQLiteWalletPath(m_dir.path() / "linked"));

    // A file of another network, opened with verification, names both ids.
    fs::create_directories(m_dir.path() / "othernet");
    fs::copy_file(other, m_dir.path() / "othernet" / "wallet.dat");
    DbOpenOptions options;
    DbOpenStatus status;
    BilingualText error;
    EXPECT_FALSE(LoadSQLiteDatabase(m_dir.path() / "othernet", options, status, error));
    EXPECT_EQ(status, DbOpenStatus::VERIFY_FAILED);
    const uint32_t expected = GetChainParams().MessageStartNumber();
    EXPECT_EQ(error.original, "SQLiteDatabase: Unexpected application id. Expected " + std::to_string(expected) +
                                  ", got " + std::to_string(expected ^ 0x01000000));
}

TEST_F(SQLiteTest, VerifyReportsSchemaVersionAndIntegrityProblems)
{
    const fs::path path = m_dir.path() / "w";
    { Open(path); }
    const fs::path file = path / "wallet.dat";
    // The handle opened above was dropped at once, so the file is free for the tool to change.
    Sql(file, "PRAGMA user_version = 1");
    DbOpenOptions options;
    DbOpenStatus status;
    BilingualText error;
    EXPECT_FALSE(LoadSQLiteDatabase(path, options, status, error));
    EXPECT_EQ(status, DbOpenStatus::VERIFY_FAILED);
    EXPECT_EQ(error.original, "SQLiteDatabase: Unknown sqlite wallet schema version 1. Only version 0 is supported");
    // Back to the supported version, so that the next open gets past this check and fails on
    // integrity alone.
    Sql(file, "PRAGMA user_version = 0");

    // Two orphaned index pages: the integrity check reports each, below one heading.
    Sql(file, "CREATE TABLE t(a); CREATE INDEX ti ON t(a); CREATE INDEX tj ON t(a); INSERT INTO t VALUES(1),(2);");
    // Deleting the schema rows leaves the index pages allocated but owned by nothing. DROP INDEX
    // would instead put them on the free list, and the check would find no problem.
    Sql(file, "PRAGMA writable_schema=ON; DELETE FROM sqlite_master WHERE name IN ('ti','tj');");
    // Starts from an empty text, so the version error cannot be mistaken for the new one.
    error = BilingualText();
    EXPECT_FALSE(LoadSQLiteDatabase(path, options, status, error));
    EXPECT_EQ(status, DbOpenStatus::VERIFY_FAILED);
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(error.original.rfind("Failed to verify database\n", 0), 0u) << error.original;
    EXPECT_NE(error.original.find("Page 5 is never used\n"), std::string::npos) << error.original;
    EXPECT_NE(error.original.find("Page 6 is never used\n"), std::string::npos) << error.original;
}

// A table without the key or the value column is no wallet: the open says so (and not
// that another process holds the file), with or without verification.
TEST_F(SQLiteTest, TableWithoutTheWalletColumns)
{
    const uint32_t app_id = GetChainParams().MessageStartNumber();
    struct Case {
        const char* name;
        const char* table;
        const char* missing;
    };
    // With both columns absent, the key column is the one reported.
    const Case cases[] = {
        {"nokey", "CREATE TABLE main(id BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)", "key"},
        {"novalue", "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, data BLOB NOT NULL)", "value"},
        {"neither", "CREATE TABLE main(a, b)", "key"},
    };
    for (const Case& c : cases) {
        const fs::path path = m_dir.path() / c.name;
        fs::create_directories(path);
        // The id has to be right: with a foreign one the file would not be recognised as a wallet,
        // and the column check would not be what fails.
        Sql(path / "wallet.dat", "PRAGMA application_id = " + std::to_string(int32_t(app_id)) + "; " + c.table);
        ASSERT_TRUE(IsSQLiteWalletPath(path)) << c.name;
        for (const bool verify : {true, false}) {
            DbOpenOptions options;
            options.verify_on_open = verify;
            DbOpenStatus status;
            BilingualText error;
            EXPECT_FALSE(OpenWalletDatabase(path, options, status, error)) << c.name;
            EXPECT_EQ(status, DbOpenStatus::LOAD_FAILED) << c.name;
            EXPECT_EQ(error.original, tinyformat::composeText(
                                          "SQLiteDatabase: The table main has no %s column: this is no wallet file\n",
                                          c.missing))
                << c.name;
        }
    }
}

TEST_F(SQLiteTest, ExclusiveLock)
{
    const fs::path path = m_dir.path() / "w";
    // The ending "database is locked" is SQLite's own text for a busy file; the part before it
    // names the file.
    const std::string lock_message =
        "SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by another "
        "tolvamered? Cannot lock '" +
        (path / "wallet.dat").string() + "': database is locked\n";
    {
        // In this process the file is known to be open, under every spelling: the lock
        // would blame another program.
        auto db = Open(path);
        ASSERT_TRUE(db);
        std::vector<fs::path> spellings = test_support::SpellingsOf(path);
        // The plain path is tried too. Whatever spelling is used, the error names the file as it
        // was first opened.
        spellings.push_back(path);
        for (const fs::path& spelling : spellings) {
            DbOpenOptions options;
            DbOpenStatus status;
            BilingualText error;
            EXPECT_FALSE(LoadSQLiteDatabase(spelling, options, status, error)) << spelling;
            EXPECT_EQ(status, DbOpenStatus::IN_USE) << spelling;
            EXPECT_EQ(error.original,
                      "Refusing to load database. Data file '" + (path / "wallet.dat").string() + "' is already loaded.");
        }
    }

    // The handle above is closed by now, so the child can take the file. As it is another process,
    // this one has no record of the file being open, and only the lock can refuse the second open.
    DatabaseHeldByAChild child(path);
    // The child must hold the file before the open below, or that open could succeed.
    ASSERT_TRUE(child.Ready());
    DbOpenOptions options;
    DbOpenStatus status;
    BilingualText error;
    EXPECT_FALSE(OpenWalletDatabase(path, options, status, error));
    EXPECT_EQ(status, DbOpenStatus::LOAD_FAILED);
    EXPECT_EQ(error.original, lock_message);
}

// A file that cannot be opened for writing names itself and the system's reason.
TEST_F(SQLiteTest, OpenFailuresNameTheFileAndTheReason)
{
    // Puts the outcome into one string, which can also be handed back from a child process. The
    // leading number is the status enumerator's value, so reordering the enumeration changes the
    // expected texts.
    const auto outcome_of = [](const fs::path& path) {
        DbOpenOptions options;
        DbOpenStatus status;
        BilingualText error;
        if (LoadSQLiteDatabase(path, options, status, error)) return std::string("opened");
        return std::to_string(static_cast<int>(status)) + " " + error.original;
    };
    // A plain file in the place of a parent directory: nothing can be created below it, whoever
    // runs the test.
    const fs::path file = m_dir.WriteFile("file", "x");
    EXPECT_EQ(outcome_of(file / "w"), "7 SQLiteDatabase: Failed to open database: Cannot create directory '" +
                                          (file / "w").string() + "': Not a directory\n");

    // Root may write any file: the child gives up root.
    const fs::path path = m_dir.path() / "w";
    // Creates a valid wallet while the file is still writable; the temporary handle is closed
    // again at once.
    ASSERT_TRUE(Open(path));
    // Once root is given up, the child needs the directories open to others to reach the file at
    // all. Mode 0444 then lets it read but not write, which is the case wanted here.
    const fs::path data_file = path / "wallet.dat";
    ::chmod(m_dir.path().string().c_str(), 0755);
    ::chmod(path.string().c_str(), 0755);
    ::chmod(data_file.string().c_str(), 0444);
    // Done in a child because this process needs its own rights for the tests that follow.
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        if (!test_support::GiveUpRoot()) return std::string("no other user");
        return outcome_of(path);
    });
    ::chmod(data_file.string().c_str(), 0600);
    // If the child could not change its user or returned nothing, the comparison fails as well, so
    // the case cannot pass unnoticed.
    EXPECT_EQ(outcome, "7 SQLiteDatabase: Database opened in readonly mode but read-write permissions are needed. "
                       "Cannot write '" + data_file.string() + "': Permission denied");
}

TEST_F(SQLiteTest, BackupTakesDestinationAsAPlainFileName)
{
    const fs::path path = m_dir.path() / "w";
    auto db = Open(path);
    ASSERT_TRUE(WriteRaw(*db->NewBatch(), "0101", "02"));

    // The source stays open during the backup. The copy is a file of its own, so the tool can read
    // it while the source is still locked.
    ASSERT_TRUE(db->Backup((m_dir.path() / "copy.dat").string()));
    EXPECT_EQ(FileMode(m_dir.path() / "copy.dat"), 0600u);
    EXPECT_EQ(Sql(m_dir.path() / "copy.dat", "SELECT hex(key) FROM main"), "0101\n");

    // "file:" is no URI: the copy lands in a file of exactly that name, not in memory.
    const fs::path cwd = fs::current_path();
    // The destination below is relative, so the working directory decides where it lands.
    fs::current_path(m_dir.path());
    const bool ok = db->Backup("file:copy2.dat?mode=memory");
    // Restored before the result is asserted: a failed assertion leaves the test at once, and
    // later tests would run in the temporary directory.
    fs::current_path(cwd);
    ASSERT_TRUE(ok);
    const fs::path literal = m_dir.path() / "file:copy2.dat?mode=memory";
    ASSERT_TRUE(fs::exists(literal));
    EXPECT_EQ(Sql(literal, "SELECT hex(key) FROM main"), "0101\n");
}

TEST_F(SQLiteTest, DatabaseOperations)
{
    auto db = Open(m_dir.path() / "w");
    EXPECT_EQ(db->FormatName(), "sqlite");
    EXPECT_FALSE(db->FlushIfIdle());
    EXPECT_EQ(db->DatabaseFileName(), (m_dir.path() / "w" / "wallet.dat").string());
    {
        auto batch = db->NewBatch();
        // The key is the length byte 04, the letters "pool" and then 01, so it matches the prefix
        // given to Rewrite below, while key 02 does not. Both have to survive.
        ASSERT_TRUE(WriteRaw(*batch, "04706f6f6c01", "01"));
        ASSERT_TRUE(WriteRaw(*batch, "02", "02"));
    }
    EXPECT_TRUE(db->Rewrite("\x04pool"));
    EXPECT_EQ(DumpRecords(*db).size(), 2u) << "the prefix is ignored";

    // A closed database answers false without a connection.
    db->CloseFile();
    // A second close must do no harm: the connection is already null.
    db->CloseFile();
    EXPECT_EQ(db->m_db, nullptr);
    // The same object can be opened again after a close, and it finds both records in the file.
    db->OpenFile();
    EXPECT_EQ(DumpRecords(*db).size(), 2u);
}

} // namespace

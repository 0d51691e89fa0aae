/*
 * Checks how wallet databases are opened, recognised, refused and flushed, with Berkeley DB and
 * SQLite files made in a temporary directory. Most opens go through a fixture that keeps the
 * status and message of the last attempt, and the tests compare both exactly, since the message
 * has to name the path and the reason. Cases that could block, or that change process-wide state
 * such as mounts, user or file-size limits, run in a child process that reports back as text. The
 * remaining tests cover the dummy database, typed records, the splitting of a path into directory
 * and file, and the timing of the idle flush under a mock clock.
 */
#include <wallet/db.h>

#include <chainparams.h>
#include <support/tempdir.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>
#include <wallet/storage_test_util.h>

#include <support/bounded_child.h>
#include <support/path_cases.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using namespace storage_test;

TEST(DatabaseTest, DummyDatabase)
{
    auto db = NewDummyWalletDatabase();
    EXPECT_EQ(db->FormatName(), "dummy");
    EXPECT_EQ(db->DatabaseFileName(), "dummy");
    EXPECT_TRUE(db->Rewrite());
    EXPECT_TRUE(db->Backup("anywhere"));
    EXPECT_TRUE(db->FlushIfIdle());
    auto batch = db->NewBatch();
    // The preset 7 shows that a failed read leaves the caller's variable alone.
    int32_t value = 7;
    EXPECT_FALSE(batch->ReadRecord(std::string("minversion"), value)) << "nothing to decode";
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(batch->WriteRecord(std::string("minversion"), int32_t{1}));
    EXPECT_TRUE(batch->EraseRecord(std::string("minversion")));
    // The lookup answers true even straight after the erase: the dummy agrees to each write, erase
    // and lookup here without keeping a record.
    EXPECT_TRUE(batch->HasRecord(std::string("minversion")));
    ASSERT_TRUE(batch->OpenCursor());
    CDataStream k = MakeRecordStream(), v = MakeRecordStream();
    bool complete = false;
    EXPECT_TRUE(batch->ReadAtCursor(k, v, complete));
    // The first read succeeds and reports the end at once, so a caller walking the records has to
    // look at this flag and not only at the return value.
    EXPECT_TRUE(complete);
    db->CountUpdate();
    EXPECT_EQ(db->m_update_count, 1u);
}

TEST(DatabaseTest, TypedReadOfAShortValueFails)
{
    auto db = NewMockWalletDatabase();
    auto batch = db->NewBatch();
    // Two bytes are stored, but an int32_t needs four, so the typed read runs out of data and
    // fails. The same record then reads well as the type it was written with.
    ASSERT_TRUE(batch->WriteRecord(std::string("x"), uint16_t{5}));
    int32_t value = -1;
    EXPECT_FALSE(batch->ReadRecord(std::string("x"), value));
    uint16_t small = 0;
    EXPECT_TRUE(batch->ReadRecord(std::string("x"), small));
    EXPECT_EQ(small, 5);
    EXPECT_TRUE(batch->HasRecord(std::string("x")));
    EXPECT_TRUE(batch->EraseRecord(std::string("x")));
    EXPECT_FALSE(batch->HasRecord(std::string("x")));
}

TEST(DatabaseTest, SplitWalletLocation)
{
    TempDir dir;
    fs::create_directories(dir.path() / "d");
    dir.WriteFile("file.dat", "x");
    struct Case {
        fs::path path;
        fs::path env;
        std::string file;
    };
    // A directory, or a path where nothing exists yet, is itself the environment and gets the
    // default name wallet.dat. Only an existing regular file is split into its parent directory
    // and its own name.
    const Case cases[] = {
        {dir.path() / "d", dir.path() / "d", "wallet.dat"},
        {dir.path() / "missing", dir.path() / "missing", "wallet.dat"},
        {dir.path() / "file.dat", dir.path(), "file.dat"},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(SplitWalletLocation(c.path, name), c.env) << c.path;
        EXPECT_EQ(name, c.file) << c.path;
    }
}

// Gives each test a fresh temporary directory and the main network's parameters; the last of these
// matters because files of another network must be told apart.
class OpenDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override { SelectChainParams("main"); }

    // The old message is cleared so that text from an earlier refusal cannot pass for the result
    // of this call. Neither result is returned, so tests read m_status and m_error before they
    // call Open again.
    std::unique_ptr<WalletDatabase> Open(const fs::path& path, DbOpenOptions options)
    {
        m_error = BilingualText();
        return OpenWalletDatabase(path, options, m_status, m_error);
    }

    // A Berkeley DB wallet written once and closed, so that its environment's files exist.
    void MakeBerkeleyWallet(const fs::path& path)
    {
        // Default options create a Berkeley DB wallet. A failed assertion leaves only this helper,
        // not the test that called it, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        auto db = Open(path, DbOpenOptions{});
        ASSERT_TRUE(db) << m_error.original;
        db->NewBatch();
        db->CloseFile();
    }

    static DbOpenOptions MustExist()
    {
        DbOpenOptions o;
        o.must_exist = true;
        return o;
    }

    // The format must hold exactly one %s, which takes the path.
    std::string Msg(const char* fmt, const fs::path& path) { return tinyformat::composeText(fmt, path.string()); }

    TempDir m_dir;
    DbOpenStatus m_status = DbOpenStatus::OK;
    BilingualText m_error;
};

TEST_F(OpenDatabaseTest, FormatDetection)
{
    const fs::path bdb = m_dir.path() / "bdb";
    const fs::path sqlite = m_dir.path() / "sqlite";
    {
        DbOpenOptions o;
        auto db = Open(bdb, o);
        ASSERT_TRUE(db);
        EXPECT_EQ(db->FormatName(), "bdb");
        db->NewBatch();
        db->CloseFile();
        // The same options are used again with one change: without a required format a new wallet
        // is Berkeley DB, so SQLite has to be asked for.
        o.required_format = DbFormat::SQLITE;
        auto db2 = Open(sqlite, o);
        ASSERT_TRUE(db2);
        EXPECT_EQ(db2->FormatName(), "sqlite");
    }
    // An SQLite file of another network and a foreign file.
    fs::create_directories(m_dir.path() / "othernet");
    // Both databases were destroyed at the end of the block above, so the file is read after its
    // handle is gone.
    std::string content = TempDir::ReadFile(sqlite / "wallet.dat");
    // Offset 68 is where the SQLite file header keeps its application id. One flipped bit there
    // leaves a file that is still SQLite but carries the wrong mark for this network.
    content[68] ^= 0x01;
    m_dir.WriteFile("othernet/wallet.dat", content);
    fs::create_directories(m_dir.path() / "foreign");
    m_dir.WriteFile("foreign/wallet.dat", std::string(8192, 'x'));

    auto db = Open(bdb, MustExist());
    ASSERT_TRUE(db) << m_error.original;
    EXPECT_EQ(db->FormatName(), "bdb");
    db.reset();
    db = Open(sqlite, MustExist());
    ASSERT_TRUE(db) << m_error.original;
    EXPECT_EQ(db->FormatName(), "sqlite");
    db.reset();

    for (const char* name : {"othernet", "foreign"}) {
        const fs::path path = m_dir.path() / name;
        EXPECT_FALSE(Open(path, MustExist()));
        EXPECT_EQ(m_status, DbOpenStatus::BAD_FORMAT);
        EXPECT_EQ(m_error.original, Msg("Failed to load database path '%s'. Data is not in recognized format.", path));
        EXPECT_EQ(m_error.translated, m_error.original);
    }

    // An SQLite file given as the path itself is not an SQLite wallet.
    EXPECT_FALSE(Open(sqlite / "wallet.dat", MustExist()));
    EXPECT_EQ(m_status, DbOpenStatus::BAD_FORMAT);
}

TEST_F(OpenDatabaseTest, Refusals)
{
    const fs::path missing = m_dir.path() / "missing";
    EXPECT_FALSE(Open(missing, MustExist()));
    EXPECT_EQ(m_status, DbOpenStatus::MISSING);
    EXPECT_EQ(m_error.original, Msg("Failed to load database path '%s'. Path does not exist.", missing));
    // A refused load must not leave a new directory behind.
    EXPECT_FALSE(fs::exists(missing));

    const fs::path sqlite = m_dir.path() / "sqlite";
    {
        DbOpenOptions o;
        o.required_format = DbFormat::SQLITE;
        // The returned database is a temporary that is destroyed with this statement, so the opens
        // below are refused for their options and not because the wallet is still in use.
        ASSERT_TRUE(Open(sqlite, o));
    }
    DbOpenOptions create;
    create.must_create = true;
    EXPECT_FALSE(Open(sqlite, create));
    EXPECT_EQ(m_status, DbOpenStatus::EXISTS);
    EXPECT_EQ(m_error.original, Msg("Failed to create database path '%s'. Database already exists.", sqlite));

    // The file is recognised as SQLite first and only then compared with the wanted format, hence
    // a message about the required format and not about an unknown one.
    DbOpenOptions want_bdb;
    want_bdb.required_format = DbFormat::BDB;
    EXPECT_FALSE(Open(sqlite, want_bdb));
    EXPECT_EQ(m_status, DbOpenStatus::BAD_FORMAT);
    EXPECT_EQ(m_error.original, Msg("Failed to load database path '%s'. Data is not in required format.", sqlite));

    // An empty directory without must_exist becomes a new Berkeley DB wallet.
    fs::create_directories(m_dir.path() / "empty");
    auto db = Open(m_dir.path() / "empty", DbOpenOptions{});
    ASSERT_TRUE(db);
    EXPECT_EQ(db->FormatName(), "bdb");

    // The directory exists but holds no data file, so the status is BAD_FORMAT, where a path that
    // does not exist gives MISSING.
    fs::create_directories(m_dir.path() / "emptydir");
    EXPECT_FALSE(Open(m_dir.path() / "emptydir", MustExist()));
    EXPECT_EQ(m_status, DbOpenStatus::BAD_FORMAT);
}

// Opening a FIFO waits for a writer, a device reads what is no wallet: whatever stands
// where a data file should be and is no regular file is refused before it is opened, by
// the opener and by both backends.
TEST_F(OpenDatabaseTest, NonRegularFilesAreRefused)
{
    // A hang fails the test instead of stalling the run.
    alarm(60);
    const fs::path fifo_dir = m_dir.path() / "fifo";
    fs::create_directories(fifo_dir);
    ASSERT_EQ(mkfifo((fifo_dir / "wallet.dat").c_str(), 0600), 0);
    const fs::path fifo_path = m_dir.path() / "fifo-itself";
    ASSERT_EQ(mkfifo(fifo_path.c_str(), 0600), 0);
    const fs::path device_dir = m_dir.path() / "device";
    fs::create_directories(device_dir);
    // A link to the device serves here because making a device node takes root rights.
    fs::create_symlink("/dev/zero", device_dir / "wallet.dat");
    const fs::path socket_dir = m_dir.path() / "socket";
    fs::create_directories(socket_dir);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socket_file = (socket_dir / "wallet.dat").string();
    // The array in sockaddr_un is short, and the name has to leave room for its closing zero,
    // which the zeroed addr supplies. A longer temporary path stops the test here instead of
    // writing past the array.
    ASSERT_LT(socket_file.size(), sizeof(addr.sun_path));
    std::copy(socket_file.begin(), socket_file.end(), addr.sun_path);
    // Binding is what creates the socket file in the directory.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    const auto data_file_error = [](const char* verb, const fs::path& dir) {
        return tinyformat::composeText("Failed to %s database path '%s'. Its data file '%s' is not a regular file.",
                                       verb, dir.string(), (dir / "wallet.dat").string());
    };
    // Here the special file is the wallet path itself, so the message speaks of the path and names
    // no data file.
    const std::string fifo_itself = tinyformat::composeText(
        "Failed to load database path '%s'. It is neither a directory nor a regular file.", fifo_path.string());
    struct Case {
        fs::path path;
        std::string load_error;
        std::string create_error;
    };
    const Case cases[] = {
        {fifo_dir, data_file_error("load", fifo_dir), data_file_error("create", fifo_dir)},
        {device_dir, data_file_error("load", device_dir), data_file_error("create", device_dir)},
        {socket_dir, data_file_error("load", socket_dir), data_file_error("create", socket_dir)},
        {fifo_path, fifo_itself, tinyformat::composeText("Failed to create database path '%s'. It is neither a "
                                                         "directory nor a regular file.",
                                                         fifo_path.string())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        DbOpenOptions create;
        create.must_create = true;
        // Only must_create turns the verb into "create"; default options, which would allow a new
        // wallet, still say "load".
        for (const auto& [options, expected] :
             {std::pair{MustExist(), c.load_error}, std::pair{DbOpenOptions{}, c.load_error},
              std::pair{create, c.create_error}}) {
            EXPECT_FALSE(Open(c.path, options));
            EXPECT_EQ(m_status, DbOpenStatus::BAD_PATH);
            EXPECT_EQ(m_error.original, expected);
            // Both backends are called directly as well, so each has to refuse on its own and
            // cannot lean on the check made by OpenWalletDatabase.
            DbOpenStatus status;
            BilingualText error;
            EXPECT_FALSE(LoadBerkeleyDatabase(c.path, options, status, error));
            EXPECT_EQ(error.original, expected);
            error = BilingualText();
            EXPECT_FALSE(LoadSQLiteDatabase(c.path, options, status, error));
            EXPECT_EQ(status, DbOpenStatus::BAD_PATH);
            EXPECT_EQ(error.original, expected);
        }
        // The functions that recognise wallets must say no too, and must do so without waiting on
        // the FIFO.
        EXPECT_FALSE(IsBDBWalletPath(c.path));
        EXPECT_FALSE(IsSQLiteWalletPath(c.path));
    }
    // Even the attempts with must_create may not replace what stands there.
    EXPECT_EQ(fs::status(fifo_dir / "wallet.dat").type(), fs::fifo_file) << "left as it was";
    close(sock);
    alarm(0);
}

// The libraries open the files beside a data file (the lock, the error file, the
// configuration, the logs, the journals) without a look at what they are. Whatever stands
// there and is no regular file is refused at once, naming it: nothing waits for the other
// end of a FIFO or reads a device without end.
TEST_F(OpenDatabaseTest, SpecialFilesBesideTheDataFileNeverBlock)
{
    const fs::path bdb = m_dir.path() / "bdb";
    ASSERT_NO_FATAL_FAILURE(MakeBerkeleyWallet(bdb));
    const fs::path sqlite = m_dir.path() / "sqlite";
    {
        DbOpenOptions o;
        o.required_format = DbFormat::SQLITE;
        ASSERT_TRUE(Open(sqlite, o)) << m_error.original;
    }
    // The expected text starts with the number of the DbOpenStatus value, so one string comparison
    // covers both status and message.
    struct Place {
        fs::path wallet;
        std::string file;
        std::string expected;
    };
    std::vector<Place> places;
    for (const char* file : {".walletlock", "db.log", "DB_CONFIG", "__db.001", "database/log.0000000001"}) {
        places.push_back({bdb, file,
                          tinyformat::composeText("8 Error initializing wallet database environment \"%s\"! '%s' is "
                                                  "not a regular file.",
                                                  bdb.string(), (bdb / file).string())});
    }
    for (const char* file : {"wallet.dat-journal", "wallet.dat-wal", "wallet.dat-shm"}) {
        places.push_back({sqlite, file,
                          tinyformat::composeText("7 SQLiteDatabase: Failed to open database: '%s' is not a regular "
                                                  "file\n",
                                                  (sqlite / file).string())});
    }
    for (const Place& place : places) {
        for (const test_support::SpecialFile& kind : test_support::SpecialFiles()) {
            SCOPED_TRACE(place.file + " as " + kind.kind);
            const fs::path special = place.wallet / place.file;
            // The log file lives in the database subdirectory, which the clean-up at the end of
            // each round removes, so the parent is made again. Then any real file of that name is
            // cleared to let the special one take its place.
            fs::create_directories(special.parent_path());
            fs::remove_all(special);
            ASSERT_TRUE(kind.make(special));
            // Open sets m_status and m_error in the child's own memory, where the parent cannot
            // see them, so the outcome is returned as text. An open that blocks ends as a mismatch
            // instead of a hang.
            const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
                auto db = Open(place.wallet, MustExist());
                // A batch is taken as well, so that a wait at this later step would also show.
                if (db) db->NewBatch();
                return db ? std::string("opened") : std::to_string(static_cast<int>(m_status)) + " " + m_error.original;
            });
            EXPECT_EQ(outcome, place.expected);
            fs::remove_all(special);
            fs::remove_all(bdb / "database");
        }
    }
    // A link loop cannot be looked at: the reason is given instead of the library's bare
    // complaint beside a success.
    fs::create_symlink("DB_CONFIG.loop", bdb / "DB_CONFIG");
    // The two links point at each other, so following either one never reaches a file and the
    // system reports a loop.
    fs::create_symlink("DB_CONFIG", bdb / "DB_CONFIG.loop");
    EXPECT_FALSE(Open(bdb, MustExist()));
    EXPECT_EQ(std::to_string(static_cast<int>(m_status)) + " " + m_error.original,
              tinyformat::composeText("8 Error initializing wallet database environment \"%s\"! Cannot access '%s': "
                                      "Too many levels of symbolic links.",
                                      bdb.string(), (bdb / "DB_CONFIG").string()));
    // Removing a link acts on the link itself, so the loop does no harm here; both must go before
    // the wallet can open again.
    fs::remove(bdb / "DB_CONFIG");
    fs::remove(bdb / "DB_CONFIG.loop");

    // Nothing was touched, and the wallets open as before.
    EXPECT_TRUE(Open(bdb, MustExist())) << m_error.original;
    // Both wallets went through all the refusals above, so a successful open shows that their data
    // files are still usable.
    EXPECT_TRUE(Open(sqlite, MustExist())) << m_error.original;
}

// A configuration file that the library cannot read (binary data, a name it does not know)
// is refused with the library's reason, naming the file; the wallet opens once it is gone.
TEST_F(OpenDatabaseTest, AConfigurationTheLibraryRefusesIsNamedWithItsReason)
{
    const fs::path bdb = m_dir.path() / "bdb";
    ASSERT_NO_FATAL_FAILURE(MakeBerkeleyWallet(bdb));
    const fs::path config = bdb / "DB_CONFIG";
    const std::string refused = tinyformat::composeText(
        "8 Error initializing wallet database environment \"%s\"! Cannot use '%s': ", bdb.string(), config.string());
    // The start of a program file, and a line whose name holds bytes that are no text.
    const std::string binary = std::string("\x7f" "ELF\x02\x01\x01\0\0", 9) + "\x03\x00\x3e\xff\n";
    const std::string odd_name = std::string("set_") + "\x01\xfe" + " 1\n";
    const std::pair<std::string, std::string> cases[] = {
        {binary, "incorrect name-value pair in line 1."},
        {"set_cachesize 0 1048576 1\nset_foo bar\n", "unrecognized name-value pair 'set_foo'."},
        {odd_name, "unrecognized name-value pair 'set_?" "?'."},
    };
    for (const auto& [content, reason] : cases) {
        SCOPED_TRACE(reason);
        // Each round overwrites the same file, so only the content changes between refusals.
        m_dir.WriteFile("bdb/DB_CONFIG", content);
        EXPECT_FALSE(Open(bdb, MustExist()));
        EXPECT_EQ(std::to_string(static_cast<int>(m_status)) + " " + m_error.original, refused + reason);
    }
    fs::remove(config);
    EXPECT_TRUE(Open(bdb, MustExist())) << m_error.original;
}

// A wallet directory mounted a second time (a bind mount) holds the same files: opening it
// there gets the answer for a wallet that is open already, on both backends, not a lock
// held by "another process". Needs a mount namespace of its own (root).
TEST_F(OpenDatabaseTest, ABindMountOfAnOpenWalletIsThatWallet)
{
    const fs::path bdb = m_dir.path() / "bdb";
    const fs::path sqlite = m_dir.path() / "sqlite";
    const fs::path mounted = m_dir.path() / "mounted";
    fs::create_directories(mounted);
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        // A mount namespace of its own keeps the mounts below out of the rest of the system, and
        // marking the whole tree private stops them from spreading back. Without the rights for
        // this the child reports "no mount" and the test is skipped.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("no mount");
        }
        std::string outcomes;
        for (const fs::path& wallet : {bdb, sqlite}) {
            DbOpenOptions options;
            if (wallet == sqlite) options.required_format = DbFormat::SQLITE;
            // This handle stays open until the end of the round, since the second open has to meet
            // a wallet that is in use.
            auto db = Open(wallet, options);
            if (!db) return m_error.original;
            db->NewBatch();
            // The same mount point serves both wallets, so it is unmounted again before the next
            // round.
            if (::mount(wallet.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::string("no mount");
            outcomes += Open(mounted, MustExist()) ? std::string("opened")
                                                   : std::to_string(static_cast<int>(m_status)) + " " + m_error.original;
            outcomes += "\n";
            ::umount(mounted.c_str());
        }
        return outcomes;
    });
    if (outcome == "no mount") GTEST_SKIP() << "no mount namespace";
    // The message names the data file by the path it was first opened under, not by the mounted
    // one, so the match is made on the file and not on its name.
    EXPECT_EQ(outcome, Msg("3 Refusing to load database. Data file '%s' is already loaded.\n", bdb / "wallet.dat") +
                           Msg("3 Refusing to load database. Data file '%s' is already loaded.\n", sqlite / "wallet.dat"));
}

// The library opens every region file to remove an environment it closes: one that became
// a FIFO or a device while the environment was open is left alone, and the close (an
// unload, the end of a tool command) does not wait for it.
TEST_F(OpenDatabaseTest, AClosingEnvironmentLeavesASpecialRegionFile)
{
    const fs::path bdb = m_dir.path() / "bdb";
    for (const test_support::SpecialFile& kind : test_support::SpecialFiles()) {
        SCOPED_TRACE(kind.kind);
        const std::optional<std::string> outcome = test_support::RunInBoundedChild(
            [&] {
                auto db = Open(bdb, DbOpenOptions{});
                if (!db) return m_error.original;
                db->NewBatch();
                // The special file is put in place only once the environment is open; had it been
                // there before, the open itself would have been refused.
                if (!kind.make(bdb / "__db.001")) return std::string("no special file");
                db->CloseFile();
                return std::string("closed");
            },
            10);
        EXPECT_EQ(outcome, "closed");
        // The close leaves the special file where it is, so it has to be removed here or the next
        // round could not open the environment.
        fs::remove_all(bdb / "__db.001");
    }
}

// A path the system cannot look at is answered with the system's reason alone, in one line
// naming the path.
TEST_F(OpenDatabaseTest, PathsThatCannotBeLookedAtNameTheReason)
{
    // A single name of 300 characters is over the 255 that common Linux file systems allow, so the
    // system refuses even to look the path up.
    const fs::path long_path = m_dir.path() / std::string(300, 'a');
    EXPECT_FALSE(Open(long_path, MustExist()));
    EXPECT_EQ(m_status, DbOpenStatus::BAD_PATH);
    EXPECT_EQ(m_error.original, Msg("Failed to access database path '%s': File name too long", long_path));

    // Root may enter any directory: the child gives it up.
    const fs::path closed = m_dir.path() / "closed";
    fs::create_directories(closed / "x");
    ::chmod(closed.string().c_str(), 0);
    // The directory has mode 0 while the child runs, which stops an ordinary user but not root.
    // Only the child gives up its rights; the parent keeps its own and restores the mode
    // afterwards so that the directory can be entered again.
    const std::optional<std::string> outcome = test_support::RunInBoundedChild([&] {
        if (!test_support::GiveUpRoot()) return std::string("no other user");
        DbOpenOptions create;
        create.must_create = true;
        std::string both;
        // Loading and creating must give the same answer, because the failure comes before it is
        // known whether anything exists at the path.
        for (const DbOpenOptions& options : {MustExist(), create}) {
            if (Open(closed / "x", options)) return std::string("opened");
            both += std::to_string(static_cast<int>(m_status)) + " " + m_error.original + "\n";
        }
        return both;
    });
    ::chmod(closed.string().c_str(), 0700);
    const std::string denied = Msg("1 Failed to access database path '%s': Permission denied\n", closed / "x");
    EXPECT_EQ(outcome, denied + denied);
}

TEST_F(OpenDatabaseTest, NamedWallets)
{
    // The option is global to the process, so the end of the test sets it back to keep later tests
    // from seeing this directory.
    g_options.ForceOption("-walletdir", m_dir.path().string());
    {
        DbOpenOptions o;
        DbOpenStatus status;
        BilingualText error;
        auto db = OpenNamedWalletDatabase("sub", o, status, error);
        ASSERT_TRUE(db) << error.original;
        db->NewBatch();
        // The database is closed before its file is copied, so that the copy is made from a file
        // no longer in use.
        db->CloseFile();
    }
    fs::copy_file(m_dir.path() / "sub" / "wallet.dat", m_dir.path() / "top.dat");
    fs::create_symlink(m_dir.path() / "top.dat", m_dir.path() / "link.dat");
    fs::create_symlink(m_dir.path() / "sub", m_dir.path() / "linkdir");

    struct Case {
        std::string name;
        bool valid;
    };
    const Case cases[] = {
        {"top.dat", true},      // a data file directly in the wallet directory
        {"linkdir", true},      // a link to a directory
        {"sub/wallet.dat", false}, // a data file given with a directory
        {"link.dat", false},    // a link to a file
    };
    for (const Case& c : cases) {
        DbOpenOptions o;
        o.must_exist = true;
        DbOpenStatus status = DbOpenStatus::OK;
        BilingualText error;
        auto db = OpenNamedWalletDatabase(c.name, o, status, error);
        EXPECT_EQ(db != nullptr, c.valid) << c.name << ": " << error.original;
        if (!c.valid) {
            EXPECT_EQ(status, DbOpenStatus::BAD_PATH) << c.name;
            // All refused names share this one message, which lists the accepted forms; only the
            // name and the wallet directory vary.
            EXPECT_EQ(error.original,
                      "Invalid -wallet path '" + c.name +
                          "'. -wallet path should point to a directory where wallet.dat and database/log.?????????? "
                          "files can be stored, a location where such a directory could be created, or (for "
                          "backwards compatibility) the name of an existing data file in -walletdir (\"" +
                          m_dir.path().string() + "\")");
        }
    }
    g_options.ForceOption("-walletdir", "");
}

// Under a file-size limit (SIGXFSZ ignored) the writes fail: each backend keeps the
// system's reason, whether a write fails at once or only when the file is written out.
TEST_F(OpenDatabaseTest, WriteFailuresKeepTheSystemReason)
{
    for (const DbFormat format : {DbFormat::BDB, DbFormat::SQLITE}) {
        const std::string name = format == DbFormat::BDB ? "bdb" : "sqlite";
        SCOPED_TRACE(name);
        const fs::path path = m_dir.path() / ("limited-" + name);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        // The size limit and the ignored signal hold for a whole process, so they are set in a
        // child that ends with the round.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(report[0]);
            // By default SIGXFSZ would kill the child at the limit. Ignored, it lets the write
            // return an error whose text is "File too large".
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{256 * 1024, 256 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
            DbOpenOptions o;
            o.required_format = format;
            DbOpenStatus status;
            BilingualText error;
            auto db = OpenWalletDatabase(path, o, status, error);
            std::string result = db ? "" : "open failed: " + error.original;
            if (db) {
                {
                    auto batch = db->NewBatch();
                    // The limit is 262144 bytes, while 2000 values of 500 characters come to
                    // 1000000, so the data cannot fit. The loop stops at the first failed write,
                    // but a backend may also accept them all and fail later.
                    for (int i = 0; i < 2000; ++i) {
                        if (!batch->WriteRecord(std::make_pair(std::string("name"), std::to_string(i)),
                                                std::string(500, 'x'))) {
                            break;
                        }
                    }
                }
                // The batch has ended with its block, and closing writes out what is still held
                // back. The reason is read only after that, or a failure at this last step would
                // be missed.
                db->CloseFile();
                result = db->WriteFailure();
            }
            const ssize_t n = write(report[1], result.data(), result.size());
            // Leaving with _exit skips the exit handlers and buffered output copied from the
            // parent, so the child does not act as a second test run.
            _exit(n == static_cast<ssize_t>(result.size()) ? 0 : 1);
        }
        // The parent has to close its own copy of the write end, or the loop below would never see
        // the end of the pipe.
        close(report[1]);
        std::string reason;
        char buf[256];
        for (ssize_t n; (n = read(report[0], buf, sizeof(buf))) > 0;) reason.append(buf, n);
        close(report[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // This tells a child that was killed, or could not send its whole answer, from one that
        // merely reported another reason.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(reason, "File too large");
    }
}

// A database whose flushes and update counter the idle flush can be watched on.
class CountingDatabase : public DummyDatabase
{
public:
    int flush_calls = 0;
    bool flush_result = true;
    // Counts how often a flush is asked for and answers with whatever the test has set, so that
    // success and refusal can both be played.
    bool FlushIfIdle() override
    {
        ++flush_calls;
        return flush_result;
    }
};

TEST(DatabaseTest, IdleFlush)
{
    SetMockClock(1000);
    CountingDatabase db;
    const std::vector<WalletDatabase*> dbs{&db};

    // The update count is still zero, so there is nothing to flush.
    FlushIdleDatabases(dbs);
    EXPECT_EQ(db.flush_calls, 0) << "nothing written yet";

    db.CountUpdate();
    FlushIdleDatabases(dbs); // sees the change at 1000
    SetMockClock(1001);
    FlushIdleDatabases(dbs);
    EXPECT_EQ(db.flush_calls, 0) << "one second after the change is too soon";
    // Two seconds have passed since the change was seen at 1000, and that is enough.
    SetMockClock(1002);
    FlushIdleDatabases(dbs);
    EXPECT_EQ(db.flush_calls, 1);
    // The clock stands still and no update came in, so the successful flush must have been
    // remembered.
    FlushIdleDatabases(dbs);
    EXPECT_EQ(db.flush_calls, 1) << "flushed already";

    db.CountUpdate();
    db.flush_result = false;
    // This call only notices the new change, at 1002, and asks for nothing yet.
    FlushIdleDatabases(dbs);
    SetMockClock(1010);
    FlushIdleDatabases(dbs);
    // At 1010 the wait is long over, and as the database keeps answering false, both calls ask:
    // one flush from before and these two make 3.
    FlushIdleDatabases(dbs);
    EXPECT_EQ(db.flush_calls, 3) << "asked again while it does not flush";
    // An empty list must be accepted.
    FlushIdleDatabases({});
    SetMockClock(0);
}

} // namespace

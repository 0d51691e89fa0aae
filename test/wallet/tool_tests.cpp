// The wallet tool's commands run in-process: the info block of an SQLite wallet checked
// against sqlite3, refusals and their exact messages, and the release of the tool's wallet.
#include <wallet/wallettool.h>

#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include "wallet_test_fixture.h"

#include <support/tempdir.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <sstream>

using namespace wallet_test;

namespace {

// Standard output and error of the commands while it lives.
class StreamCapture
{
public:
    StreamCapture() : m_out_buf(std::cout.rdbuf(m_out.rdbuf())), m_err_buf(std::cerr.rdbuf(m_err.rdbuf())) {}
    ~StreamCapture()
    {
        std::cout.rdbuf(m_out_buf);
        std::cerr.rdbuf(m_err_buf);
    }
    std::string Out() const { return m_out.str(); }
    std::string Err() const { return m_err.str(); }

private:
    std::ostringstream m_out;
    std::ostringstream m_err;
    std::streambuf* m_out_buf;
    std::streambuf* m_err_buf;
};

std::string RunShell(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    pclose(pipe);
    return output;
}

std::string InfoBlock(const std::string& name, const std::string& format, unsigned int pool)
{
    return "Wallet info\n===========\nName: " + name + "\nFormat: " + format +
           "\nDescriptors: no\nEncrypted: no\nHD (hd seed available): yes\nKeypool Size: " + std::to_string(pool) +
           "\nTransactions: 0\nAddress Book: 0\n";
}

// An SQLite wallet set up the way "create" sets one up; a pool size other than 0 keeps
// the pools small.
void CreateSQLiteWallet(const fs::path& path, unsigned int pool = 3)
{
    DbOpenOptions options;
    options.must_create = true;
    options.required_format = DbFormat::SQLITE;
    DbOpenStatus status;
    BilingualText error;
    std::unique_ptr<WalletDatabase> database = OpenWalletDatabase(path, options, status, error);
    ASSERT_TRUE(database) << error.original;
    std::shared_ptr<CWallet> wallet(new CWallet(nullptr, "sq", std::move(database)), WalletTool::ReleaseToolWallet);
    bool first_run;
    ASSERT_EQ(wallet->LoadFromDatabase(first_run), WalletLoadResult::OK);
    EXPECT_TRUE(first_run);
    StreamCapture capture;
    WalletTool::SetUpNewWallet(*wallet, pool);
    EXPECT_EQ(capture.Out(), "Topping up keypool...\n");
}

// Writes one raw record into a closed wallet.
template <typename K, typename V>
void PutRecord(const fs::path& path, const K& key, const V& value)
{
    DbOpenOptions options;
    options.must_exist = true;
    DbOpenStatus status;
    BilingualText error;
    std::unique_ptr<WalletDatabase> database = OpenWalletDatabase(path, options, status, error);
    ASSERT_TRUE(database) << error.original;
    std::unique_ptr<DatabaseBatch> batch = database->NewBatch();
    ASSERT_TRUE(batch->WriteRecord(key, value));
    batch.reset();
    database->CloseFile();
}

class WalletToolTest : public ::testing::Test
{
protected:
    TempDir dir;
    void SetUp() override
    {
        SelectTestChain();
        EnsureSigningContext();
    }
};

} // namespace

TEST_F(WalletToolTest, SQLiteWalletInfoMatchesItsRecords)
{
    const fs::path path = dir.path() / "sq";
    CreateSQLiteWallet(path, 0);
    const fs::path file = path / "wallet.dat";
    ASSERT_TRUE(fs::exists(file));

    StreamCapture capture;
    EXPECT_TRUE(WalletTool::RunWalletToolCommand("info", path.string()));
    EXPECT_EQ(capture.Out(), InfoBlock(path.string(), "sqlite", 2000));
    EXPECT_EQ(capture.Err(), "");

    const auto count = [&file](const std::string& prefix_hex) {
        return RunShell("sqlite3 '" + file.string() + "' \"SELECT count(*) FROM main WHERE substr(key, 1, " +
                        std::to_string(prefix_hex.size() / 2) + ") = x'" + prefix_hex + "'\"");
    };
    EXPECT_EQ(count("036b6579"), "3003\n");           // "key"
    EXPECT_EQ(count("04706f6f6c"), "3000\n");         // "pool"
    EXPECT_EQ(count("076b65796d657461"), "3003\n");   // "keymeta"
    EXPECT_EQ(count("076864636861696e"), "1\n");      // "hdchain"
    EXPECT_EQ(RunShell("sqlite3 '" + file.string() + "' 'PRAGMA integrity_check'"), "ok\n");
    // 210000, little-endian.
    EXPECT_EQ(RunShell("sqlite3 '" + file.string() +
                       "' \"SELECT hex(value) FROM main WHERE key = x'0a6d696e76657273696f6e'\""),
              "50340300\n");
}

TEST_F(WalletToolTest, InfoOnAnOpenSQLiteWalletGivesTheLockMessage)
{
    const fs::path path = dir.path() / "held";
    CreateSQLiteWallet(path);
    // Held by another process (this one knows its own open files).
    storage_test::DatabaseHeldByAChild held(path);
    ASSERT_TRUE(held.Ready());

    StreamCapture capture;
    EXPECT_FALSE(WalletTool::RunWalletToolCommand("info", path.string()));
    EXPECT_EQ(capture.Out(), "");
    EXPECT_EQ(capture.Err(),
              "SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by another "
              "tolvamered? Cannot lock '" +
                  (path / "wallet.dat").string() + "': database is locked\n");
}

TEST_F(WalletToolTest, CreateOverAnExistingWalletIsAFailure)
{
    const fs::path path = dir.path() / "twice";
    CreateSQLiteWallet(path);
    StreamCapture capture;
    EXPECT_FALSE(WalletTool::RunWalletToolCommand("create", path.string()));
    EXPECT_EQ(capture.Out(), "");
    EXPECT_EQ(capture.Err(), "Failed to create database path '" + path.string() + "'. Database already exists.\n");
}

TEST_F(WalletToolTest, LoadFailuresPrintTheirMessage)
{
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
        std::string message;
    };
    const std::vector<Case> cases{
        {"damaged", [](const fs::path& p) { PutRecord(p, std::make_pair(DBKeys::TX, HashOf(1)), uint8_t{0}); },
         "Error reading %s! All keys read correctly, but transaction data or address book entries might be missing "
         "or incorrect.\n"},
        {"toonew", [](const fs::path& p) { PutRecord(p, DBKeys::FLAGS, uint64_t{1} << 40); },
         "Error loading %s: Wallet requires newer version of Tolvamere Core\n"},
        {"corrupt", [](const fs::path& p) { PutRecord(p, std::make_pair(DBKeys::KEY, CPubKey()), uint8_t{0}); },
         "Error loading %s: Wallet corrupted\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / c.name;
        CreateSQLiteWallet(path);
        c.damage(path);
        for (const char* command : {"info", "create"}) {
            StreamCapture capture;
            EXPECT_FALSE(WalletTool::RunWalletToolCommand(command, path.string()));
            EXPECT_EQ(capture.Out(), "");
            if (std::string(command) == "info") {
                std::string expected = c.message;
                expected.replace(expected.find("%s"), 2, path.string());
                // One line each, like every other message.
                EXPECT_EQ(capture.Err(), expected);
            }
        }
    }
}

TEST_F(WalletToolTest, UnknownCommandsAndSalvageOfSQLite)
{
    for (const std::string word : {"INFO", "info ", "dump", ""}) {
        StreamCapture capture;
        EXPECT_FALSE(WalletTool::RunWalletToolCommand(word, (dir.path() / "none").string()));
        EXPECT_EQ(capture.Err(), "Invalid command: " + word + "\n");
    }
    const fs::path path = dir.path() / "sqlite-salvage";
    CreateSQLiteWallet(path);
    StreamCapture capture;
    EXPECT_FALSE(WalletTool::RunWalletToolCommand("salvage", path.string()));
    EXPECT_EQ(capture.Err(), "Failed to load database path '" + path.string() +
                                 "'. Data is not in required format. Salvage handles Berkeley DB files only, and this "
                                 "wallet is an SQLite database.\n");
    // Nothing was moved.
    EXPECT_TRUE(fs::exists(path / "wallet.dat"));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(path)) files += entry.path().extension() == ".bak" ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

TEST_F(WalletToolTest, ReleaseLogsTheDisplayName)
{
    LogCapture log;
    WalletTool::ReleaseToolWallet(new CWallet(nullptr, "", NewDummyWalletDatabase()));
    WalletTool::ReleaseToolWallet(new CWallet(nullptr, "named", NewDummyWalletDatabase()));
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0], "[default wallet] Releasing wallet\n");
    EXPECT_EQ(log.Lines()[1], "[named] Releasing wallet\n");
}

// The wallet tool's commands run in-process: the info block of an SQLite wallet checked
// against sqlite3, refusals and their exact messages, and the release of the tool's wallet.
#include <wallet/wallettool.h>

#include <wallet/db.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include "wallet_test_fixture.h"

#include <support/bounded_child.h>
#include <support/tempdir.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A Berkeley DB wallet made by "create", as a user makes one.
void CreateBdbWallet(const fs::path& path)
{
    StreamCapture capture;
    ASSERT_TRUE(WalletTool::RunWalletToolCommand("create", path.string())) << capture.Err();
}

// The key records of a data file, as db_dump gives them.
std::map<std::string, std::string> KeyRecords(const fs::path& file)
{
    const auto [rc, dump] = storage_test::RunCommand("db_dump " + storage_test::ShellQuote(file.string()));
    EXPECT_EQ(rc, 0);
    std::map<std::string, std::string> keys;
    for (const auto& [key, value] : storage_test::DumpedRecords(dump)) {
        if (key.rfind("036b6579", 0) == 0) keys[key] = value; // "key"
    }
    return keys;
}

// Runs each piece of work in a forked child of its own, as many at once as given, and
// gives back what each returned: its answer, or none when it died or was still running
// after a minute (it is killed then).
std::vector<std::optional<std::string>> RunInChildren(const std::vector<std::function<std::string()>>& works,
                                                      size_t at_once)
{
    std::vector<std::optional<std::string>> answers(works.size());
    std::map<pid_t, std::pair<size_t, int>> running; // pid -> (work, read end)
    size_t next = 0;
    while (next < works.size() || !running.empty()) {
        while (next < works.size() && running.size() < at_once) {
            int fds[2];
            if (pipe(fds) != 0) return answers;
            const pid_t pid = fork();
            if (pid < 0) return answers;
            if (pid == 0) {
                close(fds[0]);
                alarm(60);
                std::string answer;
                try {
                    answer = works[next]();
                } catch (const std::exception& e) {
                    answer = std::string("exception: ") + e.what();
                }
                // Answers are short: the pipe holds them until the parent reads.
                if (write(fds[1], answer.data(), answer.size()) != ssize_t(answer.size())) _exit(2);
                _exit(0);
            }
            close(fds[1]);
            running[pid] = {next++, fds[0]};
        }
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        const auto it = running.find(done);
        if (it == running.end()) continue;
        const auto [index, fd] = it->second;
        std::string answer;
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0) answer.append(buf, size_t(n));
        close(fd);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) answers[index] = answer;
        running.erase(it);
    }
    return answers;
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

// The first load of a new wallet writes its flags, and info then writes the file's pages
// out. Under a file-size limit below the file's size (SIGXFSZ ignored) a write of a page
// is refused: that of the flags as the checkpoint writes it out (a limit within the first
// page, where the log cannot take its full size either), one of those that leave the
// buffer pool to make room as every page is written out, or only the last page. info
// names the refused write, prints nothing of the wallet, and leaves it as the log leaves
// it: the next info completes it, with every key.
TEST_F(WalletToolTest, InfoWhoseWriteIsRefusedSaysSoAndTheNextCompletesTheWallet)
{
    const fs::path made = dir.path() / "made";
    CreateBdbWallet(made);
    const uintmax_t size = fs::file_size(made / "wallet.dat");
    const std::map<std::string, std::string> keys = KeyRecords(made / "wallet.dat");
    ASSERT_EQ(keys.size(), 3003u);
    for (const rlim_t limit : {rlim_t{1024}, rlim_t{size - (100 << 10)}, rlim_t{size - 1024}}) {
        SCOPED_TRACE(limit);
        const fs::path path = dir.path() / ("limited-" + std::to_string(limit));
        fs::create_directories(path);
        fs::copy_file(made / "wallet.dat", path / "wallet.dat");
        const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit bound{limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &bound) != 0) return std::string("no limit");
            StreamCapture capture;
            const bool ok = WalletTool::RunWalletToolCommand("info", path.string());
            return std::string(ok ? "true" : "false") + "\n" + capture.Out() + "|" + capture.Err();
        });
        EXPECT_EQ(answer, "false\n|Failed to load wallet '" + path.string() +
                              "': writing the file failed (File too large)\n");
        EXPECT_TRUE(fs::exists(path / "database")) << "the log is kept";
        StreamCapture capture;
        EXPECT_TRUE(WalletTool::RunWalletToolCommand("info", path.string()));
        EXPECT_EQ(capture.Out(), InfoBlock(path.string(), "bdb", 2000));
        EXPECT_EQ(capture.Err(), "");
        EXPECT_TRUE(KeyRecords(path / "wallet.dat") == keys) << "every key";
    }
}

// "create" on a file system that fills up part way: its buffer pool must write a page out
// to make room, or its log a record, and either is refused. Which comes first hangs on the
// sizes of the new keys' records; the free space is swept over the band where both happen.
// The system's reason is named whichever it was, nothing is left behind, and with room a
// create at the same place succeeds (checked at some of the sizes: a create takes a while
// under the sanitizers). Needs a mount namespace of its own (root).
TEST_F(WalletToolTest, CreateOnAFullFileSystemNamesTheSystemsReason)
{
    std::vector<unsigned int> sizes;
    for (unsigned int kib = 2700; kib <= 3400; kib += 50) sizes.push_back(kib);
    std::vector<std::function<std::string()>> works;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const unsigned int kib = sizes[i];
        const bool again = i % 7 == 0;
        const fs::path root = dir.path() / ("fs-" + std::to_string(kib));
        fs::create_directories(root);
        works.push_back([root, kib, again] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", root.c_str(), "tmpfs", 0, ("size=" + std::to_string(kib) + "k").c_str()) != 0) {
                return std::string("no mount");
            }
            const fs::path path = root / "w";
            std::string text;
            {
                StreamCapture capture;
                text = WalletTool::RunWalletToolCommand("create", path.string()) ? "created\n" : "failed\n";
                text += capture.Err();
            }
            text += "left:";
            for (const auto& entry : fs::directory_iterator(root)) text += " " + entry.path().filename().string();
            text += "\n";
            if (!again) return text;
            if (::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT, "size=16m") != 0) return text + "no remount";
            StreamCapture capture;
            text += WalletTool::RunWalletToolCommand("create", path.string()) ? "created with room\n" : "failed\n";
            text += capture.Err();
            return text;
        });
    }
    const std::vector<std::optional<std::string>> answers = RunInChildren(works, 8);
    for (size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(std::to_string(sizes[i]) + " KiB free");
        if (answers[i] == "no mount") GTEST_SKIP() << "no mount namespace";
        const fs::path path = dir.path() / ("fs-" + std::to_string(sizes[i])) / "w";
        EXPECT_EQ(answers[i], "failed\nFailed to create wallet '" + path.string() +
                                  "': writing the file failed (No space left on device)\nleft:\n" +
                                  (i % 7 == 0 ? "created with room\n" : ""));
    }
}

#include <wallet/bdbverify.h>

#include <support/bounded_child.h>
#include <support/tempdir.h>
#include <util/strencodings.h>
#include <wallet/bdb.h>
#include <wallet/storage_test_util.h>
#include <wallet/wallet_fixture_util.h>

#include <db_cxx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace storage_test;

// The open fails as a verification that failed, and says why; this process lives on and
// the file keeps its bytes. (Should the check run in this process after all, its address
// space may grow by 1 GiB only: a request for more fails there.)
TEST(BoundedVerifierTest, TheOpenOfAFileTheLibraryCannotCheckFailsAndThisProcessLivesOn)
{
    for (const DamagedFile& damaged : DAMAGED_FILES) {
        SCOPED_TRACE(damaged.fixture);
        TempDir dir;
        const fs::path path = dir.path() / "w";
        fs::create_directories(path);
        const std::string bytes = WalletFixture(damaged.fixture);
        dir.WriteFile("w/wallet.dat", bytes);
        DbOpenOptions options;
        options.must_exist = true;
        DbOpenStatus status;
        BilingualText error;
        std::unique_ptr<WalletDatabase> db;
        {
            const test_support::AddressSpaceGrowthLimit limit(rlim_t{1} << 30);
            db = OpenWalletDatabase(path, options, status, error);
        }
        EXPECT_FALSE(db);
        EXPECT_EQ(status, DbOpenStatus::VERIFY_FAILED);
        EXPECT_EQ(error.original, DamagedError(path / "wallet.dat", damaged.why));
        EXPECT_EQ(error.translated, error.original);
        EXPECT_TRUE(TempDir::ReadFile(path / "wallet.dat") == bytes);
    }
}

// The check of a file that crashes it runs in a child that holds the keys of the file: it
// writes no core, whatever the limit of the process that starts it. Only a core pattern
// that names a file in the crashing process's directory can be looked for.
TEST(BoundedVerifierTest, AChildThatCrashesWritesNoCore)
{
    std::string pattern;
    std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos) {
        GTEST_SKIP() << "cores go to '" << pattern << "', not to a file this test can look for";
    }
    TempDir dir;
    const fs::path path = dir.path() / "w";
    const fs::path cores = dir.path() / "cores";
    fs::create_directories(path);
    fs::create_directories(cores);
    dir.WriteFile("w/wallet.dat", WalletFixture("open_verifier_aborts.dat"));
    const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &unlimited) != 0) return std::string("no core limit");
        if (chdir(cores.string().c_str()) != 0) return std::string("no directory");
        DbOpenOptions options;
        options.must_exist = true;
        DbOpenStatus status;
        BilingualText error;
        return OpenWalletDatabase(path, options, status, error) ? std::string("opened") : error.original;
    });
    if (answer == "no core limit") GTEST_SKIP() << "the core limit cannot be raised here";
    EXPECT_EQ(answer, DamagedError(path / "wallet.dat", "crashed"));
    std::vector<std::string> written;
    for (fs::directory_iterator it(cores), end; it != end; ++it) written.push_back(it->path().filename().string());
    EXPECT_TRUE(written.empty()) << written.front();
}

// A wallet file of address-book entries made with db_load: the keys "name" and
// "purpose" with a 4-byte address each, the values a label (hex of the serialized text,
// "label" unless given) and "receive". Its dump is written without an allocation per
// record, which the sanitizers make slow.
void MakeAddressBookFile(const fs::path& file, uint32_t entries, const std::string& label_hex = "056c6162656c")
{
    fs::create_directories(file.parent_path());
    const fs::path dump_path = file.parent_path() / "address-book.dump";
    std::FILE* dump = std::fopen(dump_path.string().c_str(), "w");
    ASSERT_TRUE(dump);
    std::fputs("VERSION=3\nformat=bytevalue\ndatabase=main\ntype=btree\ndb_pagesize=4096\nHEADER=END\n", dump);
    // In the order of the keys, as a wallet's file holds them after a rewrite: its pages
    // are full.
    for (uint32_t i = 0; i < entries; ++i) {
        std::fprintf(dump, " 046e616d6504%08x\n %s\n", static_cast<unsigned>(i), label_hex.c_str());
    }
    for (uint32_t i = 0; i < entries; ++i) {
        std::fprintf(dump, " 07707572706f736504%08x\n 0772656365697665\n", static_cast<unsigned>(i));
    }
    std::fputs("DATA=END\n", dump);
    ASSERT_EQ(std::fclose(dump), 0);
    const auto [rc, output] =
        RunCommand("db_load -f " + ShellQuote(dump_path.string()) + " " + ShellQuote(file.string()) + " 2>&1");
    ASSERT_EQ(rc, 0) << output;
    fs::remove(dump_path);
}

// The environment of a data file, open.
std::shared_ptr<BerkeleyEnvironment> OpenEnvironmentOf(const fs::path& file, std::string& name)
{
    std::shared_ptr<BerkeleyEnvironment> env = LookupBerkeleyEnvironment(file, name);
    BilingualText error;
    EXPECT_TRUE(env->Open(error)) << error.original;
    return env;
}

// A pass stopped at a bound hands over all it printed before: at the bound on what it
// prints (the file's size and a MiB here, which no chunk of what it writes ends on),
// exactly that much of the whole dump from its start; at the bound on its processor time,
// a part of the dump from its start.
TEST(BoundedVerifierTest, WhatAStoppedPassPrintedReachesThisProcess)
{
    TempDir dir;
    const fs::path file = dir.path() / "w" / "book.dat";
    MakeAddressBookFile(file, 300000);
    std::string name;
    const std::shared_ptr<BerkeleyEnvironment> env = OpenEnvironmentOf(file, name);
    SerializeData whole;
    const PassOutcome complete = RunVerifierPass(*env, name, DB_SALVAGE, true, &whole, VerifierBounds{});
    ASSERT_EQ(complete.end, PassEnd::RETURNED);
    ASSERT_EQ(complete.result, 0);
    ASSERT_GT(whole.size(), 4u << 20);

    VerifierBounds printing;
    printing.output_per_byte = 1;
    const uint64_t limit = fs::file_size(file) + (1u << 20);
    ASSERT_NE(limit % (64 * 1024), 0u);
    ASSERT_GT(whole.size(), limit);
    SerializeData first;
    const PassOutcome at_output = RunVerifierPass(*env, name, DB_SALVAGE, true, &first, printing);
    EXPECT_EQ(at_output.end, PassEnd::STOPPED);
    EXPECT_EQ(at_output.stop, VerifierStop::OUTPUT);
    EXPECT_EQ(first.size(), limit);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));

    VerifierBounds working;
    working.cpu_total = std::chrono::milliseconds(100);
    working.cpu_per_mebibyte = std::chrono::milliseconds(0);
    SerializeData part;
    const PassOutcome at_cpu = RunVerifierPass(*env, name, DB_SALVAGE, true, &part, working);
    EXPECT_EQ(at_cpu.end, PassEnd::STOPPED);
    EXPECT_EQ(at_cpu.stop, VerifierStop::CPU_TIME);
    EXPECT_LT(part.size(), whole.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
}

// The library's messages (to the environment's error file) count toward what a pass
// prints: a check of a file whose every page has an unknown type prints two lines a page,
// more than a MiB in all, and is stopped there.
TEST(BoundedVerifierTest, TheLibrarysMessagesCountTowardWhatAPassPrints)
{
    TempDir dir;
    const fs::path file = dir.path() / "w" / "book.dat";
    MakeAddressBookFile(file, 1500000);
    {
        std::fstream f(file.string(), std::ios::in | std::ios::out | std::ios::binary);
        const uint64_t pages = fs::file_size(file) / 4096;
        for (uint64_t page = 2; page < pages; ++page) {
            f.seekp(static_cast<std::streamoff>(page * 4096 + 25));
            f.put(static_cast<char>(0x3e));
        }
    }
    std::string name;
    const std::shared_ptr<BerkeleyEnvironment> env = OpenEnvironmentOf(file, name);
    const PassOutcome unbounded = RunVerifierPass(*env, name, 0, true, nullptr, VerifierBounds{});
    EXPECT_EQ(unbounded.end, PassEnd::RETURNED);
    EXPECT_EQ(unbounded.result, DB_VERIFY_BAD);
    VerifierBounds bounds;
    bounds.output_per_byte = 0;
    const PassOutcome outcome = RunVerifierPass(*env, name, 0, true, nullptr, bounds);
    EXPECT_EQ(outcome.end, PassEnd::STOPPED);
    EXPECT_EQ(outcome.stop, VerifierStop::OUTPUT);
    EXPECT_EQ(PassEndText(outcome), "was stopped after it printed more than 1 MiB");
}

// A sound wallet of a million address-book entries (a label and a purpose each: 65 MB)
// is never taken for damaged by a bound of its check: the check reads all the time, holds
// little memory and takes about a second of processor time.
TEST(BoundedVerifierTest, AWalletWithAMillionAddressBookEntriesPassesItsCheck)
{
    TempDir dir;
    const fs::path path = dir.path() / "big";
    MakeAddressBookFile(path / "wallet.dat", 1000000);
    DbOpenOptions options;
    options.must_exist = true;
    DbOpenStatus status;
    BilingualText error;
    std::unique_ptr<WalletDatabase> db = OpenWalletDatabase(path, options, status, error);
    EXPECT_EQ(status, DbOpenStatus::OK) << error.original;
    EXPECT_TRUE(db);
}

// The descriptors of a process started now, as this process's threads start commands
// ("-walletnotify"): those it inherits.
std::set<std::string> DescriptorsOfACommand()
{
    pid_t pid = -1;
    char sleep_name[] = "sleep";
    char seconds[] = "10";
    char* argv[] = {sleep_name, seconds, nullptr};
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) return {"no command"};
    // It has started when it runs its own image.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == "sleep") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::set<std::string> fds;
    const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
    boost::system::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        fds.insert(it->path().filename().string() + " " + fs::read_symlink(it->path(), ec).string());
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    return fds;
}

// Sound wallets loaded again and again beside threads that write other wallets of the
// same directory (one environment for all): each load's check runs in a child of its own,
// which takes no lock of this process, and no wallet is ever taken for damaged. Commands
// started meanwhile inherit none of the children's pipes.
TEST(BoundedVerifierThreadsTest, SoundWalletsLoadedBesideWritersOfTheirDirectoryAreNeverTakenForDamaged)
{
    TempDir dir;
    const fs::path directory = dir.path() / "shared";
    const auto open = [&](const std::string& name, bool verify) {
        DbOpenOptions options;
        options.verify_on_open = verify;
        DbOpenStatus status;
        BilingualText error;
        std::unique_ptr<BerkeleyDatabase> db = LoadBerkeleyDatabase(directory / name, options, status, error);
        return std::make_pair(std::move(db), error.original);
    };
    // Data files side by side in one directory, made first so that each path names a file.
    const std::vector<std::string> sound = {"sound0.dat", "sound1.dat", "sound2.dat", "sound3.dat"};
    fs::create_directories(directory);
    std::vector<std::string> files = sound;
    files.insert(files.end(), {"writer0.dat", "writer1.dat"});
    for (const std::string& name : files) {
        Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
        ASSERT_EQ(db.open(nullptr, (directory / name).string().c_str(), "main", DB_BTREE, DB_CREATE, 0600), 0);
        ASSERT_EQ(db.close(0), 0);
    }
    for (const std::string& name : sound) {
        auto [db, error] = open(name, true);
        ASSERT_TRUE(db) << error;
        auto batch = db->NewBatch();
        // Large enough that a load's check takes a while, so that commands start during
        // checks.
        for (int i = 0; i < 20000; ++i) {
            ASSERT_TRUE(WriteRaw(*batch, EncodeHex(std::vector<unsigned char>{uint8_t(i >> 8), uint8_t(i)}),
                                 std::string(200, 'a')));
        }
        batch.reset();
        db->CloseFile();
    }
    auto [writer0, error0] = open("writer0.dat", true);
    auto [writer1, error1] = open("writer1.dat", true);
    ASSERT_TRUE(writer0 && writer1) << error0 << error1;
    ASSERT_EQ(writer0->m_env, writer1->m_env) << "one environment for the directory";

    const std::set<std::string> before = DescriptorsOfACommand();
    std::atomic<bool> done{false};
    const auto write = [&](BerkeleyDatabase& db, uint8_t tag) {
        for (uint32_t i = 0; !done; ++i) {
            auto batch = db.NewBatch(false);
            WriteRaw(*batch, EncodeHex(std::vector<unsigned char>{tag, uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)}),
                     std::string(300, 'b'));
        }
    };
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    // Each loader has wallets of its own: one file is never loaded twice at once.
    const auto load = [&](size_t first) {
        for (int round = 0; round < 20; ++round) {
            const std::string& name = sound[first + round % 2];
            auto [db, error] = open(name, true);
            if (!db) {
                std::lock_guard<std::mutex> lock(failures_mutex);
                failures.push_back(name + ": " + error);
            }
        }
    };
    std::vector<std::set<std::string>> during;
    std::thread commands([&] {
        while (!done) during.push_back(DescriptorsOfACommand());
    });
    std::thread w0(write, std::ref(*writer0), uint8_t(1));
    std::thread w1(write, std::ref(*writer1), uint8_t(2));
    std::thread l0(load, 0);
    std::thread l1(load, 2);
    l0.join();
    l1.join();
    done = true;
    w0.join();
    w1.join();
    commands.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " loads failed, the first: " << failures.front();
    for (const std::set<std::string>& fds : during) {
        for (const std::string& fd : fds) {
            EXPECT_TRUE(before.count(fd) || fd.find("pipe:") == std::string::npos) << "inherited: " << fd;
        }
    }
    writer0->CloseFile();
}

} // namespace

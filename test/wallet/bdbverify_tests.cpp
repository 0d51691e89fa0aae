#include <wallet/bdbverify.h>

#include <support/bounded_child.h>
#include <support/tempdir.h>
#include <util/strencodings.h>
#include <wallet/bdb.h>
#include <wallet/storage_test_util.h>
#include <wallet/verifier_test_util.h>
#include <wallet/wallet_fixture_util.h>

#include <db_cxx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include <linux/capability.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace storage_test;
using verifier_test::AddAddressBookEntries;
using verifier_test::AppendZeroPages;
using verifier_test::FileState;
using verifier_test::PassWatch;

constexpr uint64_t MIB = uint64_t{1} << 20;

// What the open of a wallet came to: its status and its error, one line each.
std::string OpenText(const fs::path& path)
{
    DbOpenOptions options;
    options.must_exist = true;
    DbOpenStatus status;
    BilingualText error;
    const std::unique_ptr<WalletDatabase> db = OpenWalletDatabase(path, options, status, error);
    return std::to_string(static_cast<int>(status)) + "\n" + error.original;
}

const std::string OPENED = std::to_string(static_cast<int>(DbOpenStatus::OK)) + "\n";
const std::string VERIFY_FAILED = std::to_string(static_cast<int>(DbOpenStatus::VERIFY_FAILED)) + "\n";

// A sound wallet directory whose data file goes on with tail bytes of zero pages, which
// every pass of the library reads for a while: a pass made to crash as it begins is
// still under way then. The size of the file before its tail goes into head.
fs::path SlowWallet(const TempDir& dir, const std::string& name, uint64_t tail, uint64_t* head = nullptr)
{
    const fs::path path = dir.path() / name;
    EXPECT_TRUE(AddAddressBookEntries(path / "wallet.dat", 1000));
    if (head != nullptr) *head = fs::file_size(path / "wallet.dat");
    AppendZeroPages(path / "wallet.dat", tail);
    return path;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The open fails as a verification that failed, and says why: the check crashed, or the
// library rejected the file, whichever it does in this run (never a bound it did not
// reach). This process lives on and the file keeps its bytes. (Should the check run in
// this process after all, its address space may grow by 1 GiB only: a request for more
// fails there.)
TEST(BoundedVerifierTest, TheOpenOfAFileTheLibraryCannotCheckFailsAndThisProcessLivesOn)
{
    for (const char* fixture : DAMAGED_FILES) {
        SCOPED_TRACE(fixture);
        TempDir dir;
        const fs::path path = dir.path() / "w";
        fs::create_directories(path);
        const std::string bytes = WalletFixture(fixture);
        dir.WriteFile("w/wallet.dat", bytes);
        std::string answer;
        {
            const test_support::AddressSpaceGrowthLimit limit(rlim_t{1} << 30);
            answer = OpenText(path);
        }
        ASSERT_EQ(answer.rfind(VERIFY_FAILED, 0), 0u) << answer;
        const std::string error = answer.substr(VERIFY_FAILED.size());
        EXPECT_TRUE(IsDamagedFileError(path / "wallet.dat", error)) << error;
        EXPECT_TRUE(TempDir::ReadFile(path / "wallet.dat") == bytes);
    }
}

// Drops the capability to trace other processes whatever they allow, as a process of the
// user is without it; false where that cannot be done.
bool DropTracingCapability()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
    return syscall(SYS_capset, &header, data) == 0;
}

// A pass made to crash (here: sent SIGSEGV as it begins) fails the open: the check
// crashed, and the file keeps its bytes. The child holds the keys of the file: it writes
// no core, whatever the core limit of the process that starts it (its own limit is 0),
// and another process of the user, its parent included, cannot trace it and read its
// memory (it is not dumpable). Only a core pattern that names a file in the crashing
// process's directory can be looked for.
TEST(BoundedVerifierTest, APassMadeToCrashFailsTheOpenAndTheChildsMemoryStaysItsOwn)
{
    std::string pattern;
    std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos) {
        GTEST_SKIP() << "cores go to '" << pattern << "', not to a file this test can look for";
    }
    TempDir dir;
    uint64_t head = 0;
    const fs::path path = SlowWallet(dir, "w", 256 * MIB, &head);
    const fs::path cores = dir.path() / "cores";
    fs::create_directories(cores);
    const std::string before = FileState(path / "wallet.dat", head);
    const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
        const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        if (setrlimit(RLIMIT_CORE, &unlimited) != 0) return std::string("no core limit");
        if (chdir(cores.string().c_str()) != 0) return std::string("no directory");
        if (!DropTracingCapability()) return std::string("no capabilities");
        std::string limits;
        bool traced = false;
        const PassWatch watch([&](pid_t child, int) {
            std::ifstream in("/proc/" + std::to_string(child) + "/limits");
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("Max core file size", 0) == 0) limits = line;
            }
            // Tracing it would let this process read its memory. A traced child stops at
            // SIGSEGV for its tracer: SIGKILL ends it all the same.
            traced = ptrace(PTRACE_SEIZE, child, nullptr, nullptr) == 0;
            kill(child, traced ? SIGKILL : SIGSEGV);
        });
        const std::string opened = OpenText(path);
        return opened + "\n" + limits + "\n" + (traced ? "traced" : "not traced");
    });
    ASSERT_TRUE(answer);
    if (*answer == "no core limit") GTEST_SKIP() << "the core limit cannot be raised here";
    const std::vector<std::string> lines = Lines(*answer);
    ASSERT_EQ(lines.size(), 4u) << *answer;
    EXPECT_EQ(lines[0] + "\n", VERIFY_FAILED);
    EXPECT_EQ(lines[1], DamagedError(path / "wallet.dat", "crashed"));
    EXPECT_EQ(lines[2].rfind("Max core file size        0                    0 ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "not traced");
    std::vector<std::string> written;
    for (fs::directory_iterator it(cores), end; it != end; ++it) written.push_back(it->path().filename().string());
    EXPECT_TRUE(written.empty()) << written.front();
    EXPECT_TRUE(FileState(path / "wallet.dat", head) == before);
}

// The child shows under a name of its own (ps and top show a process's short name), and
// it holds back the signals of the terminal, which its parent decides on: in a host that
// handles Ctrl-C for a clean shutdown, SIGINT to the whole group in the middle of a check
// ends no check. The file's zero pages make the library reject it.
TEST(BoundedVerifierTest, TheChildHasItsOwnNameAndHoldsTheTerminalsSignals)
{
    TempDir dir;
    const fs::path path = SlowWallet(dir, "w", 256 * MIB);
    const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
        if (setpgid(0, 0) != 0) return std::string("no group");
        static std::atomic<int> handled{0};
        struct sigaction action {};
        action.sa_handler = [](int) { ++handled; };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, nullptr);
        std::string name;
        bool known = false;
        const PassWatch watch([&](pid_t child, int) {
            std::getline(std::ifstream("/proc/" + std::to_string(child) + "/comm"), name);
            const std::vector<pid_t> children = verifier_test::VerifierChildren(getpid());
            known = std::find(children.begin(), children.end(), child) != children.end();
            kill(0, SIGINT);
        });
        const std::string opened = OpenText(path);
        return opened + "\n" + name + "\n" + (known ? "known" : "unknown") + "\n" + std::to_string(handled.load());
    });
    EXPECT_EQ(answer, VERIFY_FAILED + CorruptError(path / "wallet.dat") + "\ntvr-verifier\nknown\n1");
}

// A killed program (a tool or a host) takes the pass it started with it: the pass, which
// holds the keys of the file, is ended by the system with SIGKILL, however long it would
// have gone on.
TEST(BoundedVerifierTest, APassEndsWithTheProcessThatStartedIt)
{
    TempDir dir;
    const fs::path path = SlowWallet(dir, "w", 1024 * MIB);
    const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
        // The pass, once its parent is gone, comes to this process to be reaped.
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return std::string("no subreaper");
        int fds[2];
        if (pipe(fds) != 0) return std::string("no pipe");
        const pid_t program = fork();
        if (program < 0) return std::string("no fork");
        if (program == 0) {
            close(fds[0]);
            const PassWatch watch([&](pid_t child, int) {
                [[maybe_unused]] const ssize_t n = write(fds[1], &child, sizeof(child));
                kill(getpid(), SIGKILL);
            });
            OpenText(path);
            _exit(3);
        }
        close(fds[1]);
        pid_t pass = -1;
        const bool told = read(fds[0], &pass, sizeof(pass)) == sizeof(pass);
        int status = 0;
        waitpid(program, &status, 0);
        if (!told) return std::string("no pass began");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (waitpid(pass, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pass, SIGKILL);
                waitpid(pass, &status, 0);
                return std::string("the pass went on");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
        return "exit " + std::to_string(WEXITSTATUS(status));
    });
    EXPECT_EQ(answer, "signal " + std::to_string(SIGKILL));
}

// Where no child begins the check, it runs in this process, without the child's bounds,
// and the log and the note handler say so and why; a sound wallet still opens. A child
// whose image cannot load its libraries (one changed since this process started, here
// through LD_LIBRARY_PATH, which this process read at its start only) never begins. A
// sound wallet under a long path, whose request the child must read whole, is checked in
// a child all the same.
TEST(BoundedVerifierTest, ACheckNoChildBeganRunsHereAndSaysWhy)
{
    static std::vector<std::string> notes;
    TempDir dir;
    // A path of some 3300 characters.
    fs::path deep = dir.path();
    for (int i = 0; i < 16; ++i) deep /= std::string(200, static_cast<char>('a' + i));
    const fs::path unloadable = dir.path() / "unloadable";
    struct Case {
        const char* name;
        std::function<void()> set_up;
        fs::path path;
        std::string note;
    };
    const std::vector<Case> cases = {
        {"a long path", {}, deep / "w", ""},
        {"an image whose library cannot be loaded",
         [&] {
             fs::create_directories(unloadable);
             dir.WriteFile("unloadable/libdb_cxx-5.3.so", "not a library");
             setenv("LD_LIBRARY_PATH", unloadable.string().c_str(), 1);
         },
         dir.path() / "w",
         "Warning: the library's verifier ran over " + (dir.path() / "w" / "wallet.dat").string() +
             " in this process, without the bounds of a child process: the child process ended before it began "
             "its pass (exit status 127)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(AddAddressBookEntries(c.path / "wallet.dat", 1000));
        const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
            if (c.set_up) c.set_up();
            notes.clear();
            SetVerifierNoteHandler([](const std::string& note) { notes.push_back(note); });
            LogCapture log;
            const std::string opened = OpenText(c.path);
            SetVerifierNoteHandler(nullptr);
            std::string text = opened + "\n";
            for (const std::string& note : notes) text += "note: " + note + "\n";
            for (const std::string& line : log.Lines()) {
                if (line.find("Warning: the library's verifier") != std::string::npos) text += "log: " + line;
                if (line.find("Verifier child ") != std::string::npos) text += "child began\n";
            }
            return text;
        });
        const std::string expected = c.note.empty() ? OPENED + "\nchild began\n"
                                                    : OPENED + "\nnote: " + c.note + "\nlog: " + c.note + "\n";
        EXPECT_EQ(answer, expected);
        fs::remove_all(c.path);
    }
}

// The environment of a data file, open; none (a test failure) where it does not open.
std::shared_ptr<BerkeleyEnvironment> OpenEnvironmentOf(const fs::path& file, std::string& name)
{
    std::shared_ptr<BerkeleyEnvironment> env = LookupBerkeleyEnvironment(file, name);
    BilingualText error;
    if (env->Open(error)) return env;
    ADD_FAILURE() << error.original;
    return nullptr;
}

// A child that starts but cannot begin its pass is no verdict either: the pass runs in
// this process, and the note says why. Under a memory bound of 1 KiB the child's
// environment cannot be set up: the library cannot even make its handle.
TEST(BoundedVerifierTest, AChildThatCannotBeginItsPassLeavesItHereAndSaysWhy)
{
    static std::vector<std::string> notes;
    TempDir dir;
    const fs::path file = dir.path() / "w" / "wallet.dat";
    ASSERT_TRUE(AddAddressBookEntries(file, 1000));
    const std::string note = "Warning: the library's verifier ran over " + file.string() +
                             " in this process, without the bounds of a child process: the child process could not "
                             "begin its pass: Cannot allocate memory.";
    const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
        std::string name;
        const std::shared_ptr<BerkeleyEnvironment> env = OpenEnvironmentOf(file, name);
        if (!env) return std::string("no environment");
        notes.clear();
        SetVerifierNoteHandler([](const std::string& text) { notes.push_back(text); });
        LogCapture log;
        VerifierBounds bounds;
        bounds.memory = 1024;
        std::string text = PassEndText(RunVerifierPassOver(*env, name, 0, true, nullptr, bounds)) + "\n";
        SetVerifierNoteHandler(nullptr);
        for (const std::string& line : notes) text += "note: " + line + "\n";
        for (const std::string& line : log.Lines()) {
            if (line.find("Warning: the library's verifier") != std::string::npos) text += "log: " + line;
        }
        return text;
    });
    EXPECT_EQ(answer, "returned 0\nnote: " + note + "\nlog: " + note + "\n");
}

// Every read of the file counts as the pass's progress: the library reads its pages
// through its buffer pool, never through a mapping of the file (which it makes of a small
// file it only reads), inside an environment and alone. A pass over a sound file reads
// all of it.
TEST(BoundedVerifierTest, APassReadsTheFileThroughItsCountedReads)
{
    TempDir dir;
    const fs::path file = dir.path() / "w" / "wallet.dat";
    ASSERT_TRUE(AddAddressBookEntries(file, 1000));
    std::string name;
    const std::shared_ptr<BerkeleyEnvironment> env = OpenEnvironmentOf(file, name);
    ASSERT_TRUE(env);
    for (const bool inside_env : {true, false}) {
        SCOPED_TRACE(inside_env ? "inside the environment" : "alone");
        const PassOutcome outcome = RunVerifierPassOver(*env, name, 0, inside_env, nullptr, VerifierBounds{});
        EXPECT_EQ(PassEndText(outcome), "returned 0");
        EXPECT_GE(outcome.bytes_read, fs::file_size(file));
    }
}

// A sound wallet of few records on many pages (20,000 address-book entries with labels of
// 800 bytes: 28 MB), whose passes keep more records than their buffer pool holds: the
// library writes the rest to a temporary file.
fs::path WalletWhoseRecordsOutgrowThePool(const TempDir& dir)
{
    const fs::path file = dir.path() / "w" / "wallet.dat";
    EXPECT_TRUE(AddAddressBookEntries(file, 20000, "fd2003" + std::string(1600, '6')));
    return file;
}

// Where a file-size limit stops the library's temporary file of records (after its first
// MiB, or at once), the pass keeps them in memory and goes on, in a child and in this
// process alike: it ends as without the limit, having read the wallet as much as then
// (reads of its own records are no progress), and the file's blocks are given back once
// the records have moved. A program that leaves SIGXFSZ at its default, as a user's shell
// does, gets the same of its children (this process ignores it for its own pass, as a
// program must), even where something writes a file in the child before the program's own
// code runs (the dynamic loader's debug output here, as a sanitizer's runtime may). Where
// the records then need more than the pass's memory bound, the pass ends at once and names
// the directory and the system's reason.
TEST(BoundedVerifierTest, RecordsThatAFileSizeLimitStopsAreKeptInMemory)
{
    TempDir dir;
    const fs::path file = WalletWhoseRecordsOutgrowThePool(dir);
    const uint64_t size = fs::file_size(file);
    struct Case {
        bool here;
        std::optional<rlim_t> limit;
        // The memory bound: in a child the library's own memory (some 1.3 MiB here) counts
        // as well; in this process only the records do. They take more than a MiB.
        uint64_t memory;
        bool returns;
        bool loader_writes = false;
    };
    std::vector<Case> cases;
    for (const bool here : {false, true}) {
        for (const std::optional<rlim_t> limit : {std::optional<rlim_t>(), std::optional<rlim_t>(MIB),
                                                  std::optional<rlim_t>(0)}) {
            cases.push_back({here, limit, VerifierBounds{}.memory, true});
        }
        cases.push_back({here, MIB, here ? MIB : 2 * MIB, false});
    }
    cases.push_back({false, 0, VerifierBounds{}.memory, true, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.here ? "in this process" : "in a child") + ", file-size limit " +
                     (c.limit ? std::to_string(*c.limit) : "none") + ", memory bound " + std::to_string(c.memory) +
                     (c.loader_writes ? ", the loader writing a file first" : ""));
        const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
            std::signal(SIGXFSZ, c.here ? SIG_IGN : SIG_DFL);
            if (c.loader_writes) {
                setenv("LD_DEBUG", "files", 1);
                setenv("LD_DEBUG_OUTPUT", (dir.path() / "loader").c_str(), 1);
            }
            if (c.limit) {
                const rlimit limit{*c.limit, *c.limit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
            }
            VerifierPass pass;
            pass.directory = file.parent_path().string();
            pass.file = file.filename().string();
            VerifierBounds bounds;
            bounds.memory = c.memory;
            const PassOutcome outcome =
                c.here ? RunVerifierPassHere(pass, nullptr, bounds) : RunVerifierPass(pass, nullptr, bounds);
            if (!c.returns) {
                const bool named = outcome.end == PassEnd::NO_TEMPORARY_FILE && outcome.system_error == EFBIG &&
                                   !outcome.temporary_directory.empty();
                return named ? std::string("named") : PassEndText(outcome);
            }
            return PassEndText(outcome) + ", read " + std::to_string(outcome.bytes_read) + ", left on disk " +
                   std::to_string(outcome.records_left_on_disk);
        });
        // The library reads each page of a sound file twice, and the first KiB of its first
        // page once before.
        EXPECT_EQ(answer,
                  c.returns ? "returned 0, read " + std::to_string(2 * size + 1024) + ", left on disk 0" : "named");
    }
}

// A pass in this process gives up when its caller is interrupted: its reads fail, and the
// library ends it at once. The wallet has a tail of 1 TiB of zero pages, whose pass would
// go on for hours; a file-size limit keeps its records in memory, where a pass that went on
// would end at its memory bound rather than fill the disk. The interruption comes a little
// after the pass has begun: a pass that read nothing had not begun (a slow start), and is
// tried again.
TEST(BoundedVerifierTest, APassHereEndsWhenItsCallerIsInterrupted)
{
    TempDir dir;
    const fs::path file = dir.path() / "w" / "wallet.dat";
    ASSERT_TRUE(AddAddressBookEntries(file, 1000));
    AppendZeroPages(file, uint64_t{1} << 40);
    std::optional<std::string> answer;
    for (int delay_ms = 50; delay_ms <= 3200; delay_ms *= 2) {
        answer = test_support::RunInBoundedChild([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{MIB, MIB};
            int fds[2];
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || pipe(fds) != 0) return std::string("no set-up");
            std::thread interrupt([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                const char byte = 1;
                [[maybe_unused]] const ssize_t n = write(fds[1], &byte, 1);
            });
            VerifierPass pass;
            pass.directory = file.parent_path().string();
            pass.file = file.filename().string();
            const PassOutcome outcome = RunVerifierPassHere(pass, nullptr, VerifierBounds{}, fds[0]);
            interrupt.join();
            return PassEndText(outcome) + (outcome.bytes_read > 0 ? " after it began" : " before it began");
        });
        if (answer != "was interrupted before it began") break;
    }
    EXPECT_EQ(answer, "was interrupted after it began");
}

// What the open says of a file whose check did not pass: corrupt where the library rejected
// it or its check ended badly, with the salvage advice; neither sound nor corrupt where the
// check could not keep its records or was not run, which tells nothing of the file.
TEST(BoundedVerifierTest, TheOpenCallsAFileCorruptOnlyWhereItsCheckSaysSo)
{
    const fs::path file = "/w/wallet.dat";
    const std::string corrupt = "\"/w/wallet.dat\" corrupt. ";
    const std::string advice = "Try using the wallet tool tolvamere-wallet to salvage or restoring a backup.";
    PassOutcome rejected;
    rejected.result = DB_VERIFY_BAD;
    PassOutcome crashed;
    crashed.end = PassEnd::CRASHED;
    PassOutcome stopped;
    stopped.end = PassEnd::STOPPED;
    stopped.stop = VerifierStop::MEMORY;
    stopped.limit = 256 * MIB;
    PassOutcome no_room;
    no_room.end = PassEnd::NO_TEMPORARY_FILE;
    no_room.temporary_directory = "/var/tmp";
    no_room.system_error = EROFS;
    PassOutcome not_run;
    not_run.end = PassEnd::NOT_RUN;
    not_run.not_run = "the library's handles cannot be made: Cannot allocate memory";
    const std::pair<PassOutcome, std::string> cases[] = {
        {rejected, corrupt + advice},
        {crashed, corrupt + "The library could not finish checking it: its check crashed. " + advice},
        {stopped, corrupt + "The library could not finish checking it: its check was stopped after it used more "
                            "than 256 MiB of memory. " + advice},
        {no_room, "The library could not check \"/w/wallet.dat\": its check could not write the temporary file it "
                  "needs in /var/tmp (Read-only file system)."},
        {not_run, "The library could not check \"/w/wallet.dat\": its check was not run: the library's handles "
                  "cannot be made: Cannot allocate memory."},
    };
    for (const auto& [outcome, text] : cases) EXPECT_EQ(CheckFailureText(file, outcome).original, text);
}

// The most memory (VmHWM, in KiB) that the verifier child of the open of a wallet held, as
// read while it ran.
long PeakOfTheCheck(const fs::path& path)
{
    const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
        std::atomic<long> peak{0};
        std::thread reader;
        const PassWatch watch([&](pid_t child, int) {
            reader = std::thread([&peak, child] {
                while (true) {
                    std::ifstream status("/proc/" + std::to_string(child) + "/status");
                    long kib = -1;
                    for (std::string line; std::getline(status, line);) {
                        if (line.rfind("VmHWM:", 0) == 0) kib = std::stol(line.substr(6));
                    }
                    // Gone, or a zombie.
                    if (kib < 0) return;
                    if (kib > peak) peak = kib;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        });
        const std::string opened = OpenText(path);
        if (reader.joinable()) reader.join();
        return opened + "\n" + std::to_string(peak.load());
    });
    EXPECT_TRUE(answer && answer->rfind(OPENED, 0) == 0) << answer.value_or("no answer");
    return answer && answer->rfind(OPENED, 0) == 0 ? std::stol(answer->substr(OPENED.size() + 1)) : -1;
}

// The child's environment is its own: a DB_CONFIG in the wallet's directory, which sets up
// the wallet's environment, does not change what the child takes. With a cache of 2 GB
// there, which would hold every page of the file, the check of a wallet of 500,000
// address-book entries (33 MB) holds as much memory as without it, and ends within 16 MiB
// by its own count; the wallet opens.
TEST(BoundedVerifierTest, ADbConfigInTheWalletsDirectoryDoesNotChangeTheChildsMemory)
{
    TempDir dir;
    const fs::path file = dir.path() / "w" / "wallet.dat";
    ASSERT_TRUE(AddAddressBookEntries(file, 500000));
    const long without = PeakOfTheCheck(file.parent_path());
    dir.WriteFile("w/DB_CONFIG", "set_cachesize 2 0 1\n");
    const long with = PeakOfTheCheck(file.parent_path());
    EXPECT_GT(without, 0);
    EXPECT_LT(with, without + 16 * 1024) << "peaks in KiB: " << without << " without the setting, " << with
                                         << " with it";
    std::string name;
    const std::shared_ptr<BerkeleyEnvironment> env = OpenEnvironmentOf(file, name);
    ASSERT_TRUE(env);
    VerifierBounds bounds;
    bounds.memory = 16 * MIB;
    EXPECT_EQ(PassEndText(RunVerifierPassOver(*env, name, 0, true, nullptr, bounds)), "returned 0");
}

// The bounds of a pass measure what they name. Processor time grows with the file (here
// it is all the time there is: 10 s a MiB, none beside), and a pass over a sound file of
// 20 MB ends within it. Memory does not grow with the file: a tail of 8 GiB of zero pages
// leaves the bound where it is. A dump of a sound file with a large record, which the
// library reads into a buffer it grows a page at a time, ends within the bound of memory;
// printing the record after its last page (a tenth of a second or more) is work without
// reading from the file, which a bound of two ticks of the child's watch stops.
TEST(BoundedVerifierTest, BoundsMeasureWhatTheyName)
{
    TempDir dir;
    const fs::path book = dir.path() / "book" / "wallet.dat";
    ASSERT_TRUE(AddAddressBookEntries(book, 300000));
    const fs::path zeros = dir.path() / "zeros" / "wallet.dat";
    ASSERT_TRUE(AddAddressBookEntries(zeros, 1000));
    AppendZeroPages(zeros, uint64_t{8} << 30);
    // A value of 8 MiB (the serialized size fe00008000, then the bytes).
    const fs::path large = dir.path() / "large" / "wallet.dat";
    const std::string value_hex(16 * MIB, 'a');
    ASSERT_TRUE(AddAddressBookEntries(large, 1, "fe00008000" + value_hex));

    struct Case {
        const char* name;
        fs::path file;
        uint32_t flags;
        VerifierBounds bounds;
        std::string ended;
    };
    VerifierBounds per_mebibyte;
    per_mebibyte.cpu_total = std::chrono::milliseconds(0);
    per_mebibyte.cpu_per_mebibyte = std::chrono::seconds(10);
    VerifierBounds small_memory;
    small_memory.memory = 256 * 1024;
    VerifierBounds reading;
    reading.no_progress = std::chrono::milliseconds(40);
    const Case cases[] = {
        {"processor time for each MiB", book, 0, per_mebibyte, "returned 0"},
        {"memory beside a long tail", zeros, 0, small_memory, "was stopped after it used more than 256 KiB of memory"},
        {"a large record", large, DB_SALVAGE, VerifierBounds{}, "returned 0"},
        {"work without reading", large, DB_SALVAGE, reading,
         "was stopped after it used 0.04 s of processor time without reading from the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name;
        const std::shared_ptr<BerkeleyEnvironment> env = OpenEnvironmentOf(c.file, name);
        ASSERT_TRUE(env);
        SerializeData dump;
        const PassOutcome outcome = RunVerifierPassOver(*env, name, c.flags, true, &dump, c.bounds);
        EXPECT_EQ(PassEndText(outcome), c.ended);
        if (outcome.end == PassEnd::RETURNED && c.flags == DB_SALVAGE) {
            EXPECT_NE(std::search(dump.begin(), dump.end(), value_hex.begin(), value_hex.end()), dump.end())
                << "the dump holds the large value";
        }
    }
}

// A pass stopped at a bound hands over all it printed before: at the bound on what it
// prints (the file's size and a MiB here, which no chunk of what it writes ends on),
// exactly that much of the whole dump from its start; at the bound on its processor time,
// a part of the dump from its start.
TEST(BoundedVerifierTest, WhatAStoppedPassPrintedReachesThisProcess)
{
    TempDir dir;
    const fs::path file = dir.path() / "w" / "book.dat";
    ASSERT_TRUE(AddAddressBookEntries(file, 300000));
    std::string name;
    const std::shared_ptr<BerkeleyEnvironment> env = OpenEnvironmentOf(file, name);
    ASSERT_TRUE(env);
    SerializeData whole;
    const PassOutcome complete = RunVerifierPassOver(*env, name, DB_SALVAGE, true, &whole, VerifierBounds{});
    ASSERT_EQ(complete.end, PassEnd::RETURNED);
    ASSERT_EQ(complete.result, 0);
    ASSERT_GT(whole.size(), 4u << 20);

    VerifierBounds printing;
    printing.output_per_byte = 1;
    const uint64_t limit = fs::file_size(file) + (1u << 20);
    ASSERT_NE(limit % (64 * 1024), 0u);
    ASSERT_GT(whole.size(), limit);
    SerializeData first;
    const PassOutcome at_output = RunVerifierPassOver(*env, name, DB_SALVAGE, true, &first, printing);
    EXPECT_EQ(at_output.end, PassEnd::STOPPED);
    EXPECT_EQ(at_output.stop, VerifierStop::OUTPUT);
    EXPECT_EQ(first.size(), limit);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), whole.begin()));

    VerifierBounds working;
    working.cpu_total = std::chrono::milliseconds(100);
    working.cpu_per_mebibyte = std::chrono::milliseconds(0);
    SerializeData part;
    const PassOutcome at_cpu = RunVerifierPassOver(*env, name, DB_SALVAGE, true, &part, working);
    EXPECT_EQ(at_cpu.end, PassEnd::STOPPED);
    EXPECT_EQ(at_cpu.stop, VerifierStop::CPU_TIME);
    EXPECT_LT(part.size(), whole.size());
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin()));
}

// The library's messages go to the environment's error file (db.log), which says what it
// found wrong, and count toward what a pass prints: a check of a file whose every page
// has an unknown type prints two lines a page, more than a MiB in all, and is stopped
// there.
TEST(BoundedVerifierTest, TheLibrarysMessagesCountTowardWhatAPassPrints)
{
    TempDir dir;
    const fs::path file = dir.path() / "w" / "book.dat";
    ASSERT_TRUE(AddAddressBookEntries(file, 1500000));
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
    ASSERT_TRUE(env);
    const PassOutcome unbounded = RunVerifierPassOver(*env, name, 0, true, nullptr, VerifierBounds{});
    EXPECT_EQ(unbounded.end, PassEnd::RETURNED);
    EXPECT_EQ(unbounded.result, DB_VERIFY_BAD);
    const std::string log = TempDir::ReadFile(file.parent_path() / "db.log");
    EXPECT_NE(log.find("Page 2: unknown page type 62\n"), std::string::npos) << log.substr(0, 200);
    VerifierBounds bounds;
    bounds.output_per_byte = 0;
    const PassOutcome outcome = RunVerifierPassOver(*env, name, 0, true, nullptr, bounds);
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
    ASSERT_TRUE(AddAddressBookEntries(path / "wallet.dat", 1000000));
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

// A pass in this process takes only the library's calls on its own thread: another
// thread's files are the system's. Here a file-size limit keeps the pass's records in
// memory, while another thread writes a database of its own past the limit (a cache that
// holds its pages, written out at once): that thread gets the system's refusal, not a file
// taken into memory, and its file keeps the MiB that was written. The pass (over a file
// with a tail of 1 TiB of zero pages) is interrupted once the writer is done.
TEST(BoundedVerifierThreadsTest, APassHereLeavesOtherThreadsFilesToTheSystem)
{
    TempDir dir;
    const fs::path file = dir.path() / "w" / "wallet.dat";
    ASSERT_TRUE(AddAddressBookEntries(file, 1000));
    AppendZeroPages(file, uint64_t{1} << 40);
    const fs::path other = dir.path() / "other.dat";
    const std::optional<std::string> answer = test_support::RunInBoundedChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{MIB, MIB};
        int fds[2];
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || pipe(fds) != 0) return std::string("no set-up");
        std::string written;
        std::thread writer([&] {
            // Once the pass has the wallet open, it runs.
            while (true) {
                bool open = false;
                boost::system::error_code ec;
                for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
                    if (fs::read_symlink(it->path(), ec) == file) open = true;
                }
                if (open) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
            db.set_cachesize(0, 16 * MIB, 1);
            int ret = db.open(nullptr, other.c_str(), "main", DB_BTREE, DB_CREATE, 0600);
            const std::string value(1000, 'v');
            for (uint32_t i = 0; ret == 0 && i < 2000; ++i) {
                Dbt key(&i, sizeof(i));
                Dbt data(const_cast<char*>(value.data()), static_cast<u_int32_t>(value.size()));
                ret = db.put(nullptr, &key, &data, 0);
            }
            if (ret == 0) ret = db.sync(0);
            db.close(0);
            written = ret == EFBIG ? "refused" : "sync returned " + std::to_string(ret);
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = write(fds[1], &byte, 1);
        });
        VerifierPass pass;
        pass.directory = file.parent_path().string();
        pass.file = file.filename().string();
        const PassOutcome outcome = RunVerifierPassHere(pass, nullptr, VerifierBounds{}, fds[0]);
        writer.join();
        return written + ", " + PassEndText(outcome);
    });
    EXPECT_EQ(answer, "refused, was interrupted");
    EXPECT_EQ(fs::file_size(other), MIB);
}

// Sound wallets loaded again and again beside threads that write other wallets of the
// same directory (one environment for all): each load's check runs in a child of its own,
// which takes no lock of this process, and no wallet is ever taken for damaged. Commands
// started meanwhile inherit none of the children's pipes, nor the error file they hand
// the children.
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
            EXPECT_TRUE(before.count(fd) ||
                        (fd.find("pipe:") == std::string::npos && fd.find("db.log") == std::string::npos))
                << "inherited: " << fd;
        }
    }
    writer0->CloseFile();
}

} // namespace

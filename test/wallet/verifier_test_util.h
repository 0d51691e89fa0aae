// Helpers for the tests of the library's verifier passes, which run in child processes:
// acting on each child as its pass begins (making it crash, say), finding the children,
// and wallet files whose passes take a while.
#ifndef TVR_TEST_WALLET_VERIFIER_TEST_UTIL_H
#define TVR_TEST_WALLET_VERIFIER_TEST_UTIL_H

#include <fs.h>
#include <logging.h>

#include <support/tempdir.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace verifier_test {

// Calls act with each verifier child of this process and the number of its pass (1, 2,
// ...) as the log says that its pass began: the child has started the pass then, and a
// pass over a file with a long tail of zero pages goes on for a second or more. act runs
// on the thread that runs the pass and must not log.
class PassWatch
{
public:
    using Act = std::function<void(pid_t child, int pass)>;
    explicit PassWatch(Act act) : m_act(std::move(act))
    {
        DebugLogger& logger = GetDebugLogger();
        logger.DetachOutputs();
        logger.m_console_output = false;
        logger.m_file_output = false;
        logger.AddLineSink([this](const std::string& line) { OnLine(line); });
        // The lines held from before are of passes that are over.
        logger.BeginOutput();
        m_armed = true;
    }
    ~PassWatch() { GetDebugLogger().DetachOutputs(); }
    PassWatch(const PassWatch&) = delete;
    PassWatch& operator=(const PassWatch&) = delete;

    int Passes() const { return m_passes.load(); }

private:
    void OnLine(const std::string& line)
    {
        if (!m_armed) return;
        static const std::string start = "Verifier child ";
        const size_t at = line.find(start);
        if (at == std::string::npos || line.find(" began its pass over ", at) == std::string::npos) return;
        const pid_t child = static_cast<pid_t>(std::stol(line.substr(at + start.size())));
        m_act(child, ++m_passes);
    }
    Act m_act;
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_passes{0};
};

// The verifier children of a process, known by their name and their parent.
inline std::vector<pid_t> VerifierChildren(pid_t parent)
{
    std::vector<pid_t> children;
    boost::system::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat_file(it->path().string() + "/stat");
        std::string stat;
        std::getline(stat_file, stat);
        // pid (comm) state ppid ...: the name in parentheses may hold blanks.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        std::istringstream rest(stat.substr(close + 1));
        if (!(rest >> state >> ppid) || ppid != parent) continue;
        std::ifstream cmdline_file(it->path().string() + "/cmdline");
        std::string argv0;
        std::getline(cmdline_file, argv0, '\0');
        if (argv0 == "tolvamere-wallet-verifier") children.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return children;
}

// A file made longer by bytes of zero pages, which take no room on disk: every pass of
// the library reads them, for a second or more a GiB.
inline void AppendZeroPages(const fs::path& file, uint64_t bytes)
{
    fs::resize_file(file, fs::file_size(file) + bytes);
}

// What tells whether a file with a tail of zero pages kept its bytes: its bytes before the
// tail, its size, and the blocks it takes on disk (a write to the tail would take more).
inline std::string FileState(const fs::path& file, uint64_t head)
{
    std::string bytes(head, '\0');
    std::ifstream in(file.string(), std::ios::binary);
    in.read(bytes.data(), static_cast<std::streamsize>(head));
    struct stat st {};
    stat(file.string().c_str(), &st);
    return bytes + "|" + std::to_string(st.st_size) + "|" + std::to_string(st.st_blocks);
}

// Adds address-book entries (the keys "name" and "purpose" with a 4-byte address each, the
// values a label, hex of the serialized text, and "receive") to a Berkeley DB data file
// with db_load, after the records it holds; makes the file of them alone when there is
// none. The dump is written without an allocation per record, which the sanitizers make
// slow. False (a test failure) when the tools fail.
inline bool AddAddressBookEntries(const fs::path& file, uint32_t entries,
                                  const std::string& label_hex = "056c6162656c")
{
    using storage_test::RunCommand;
    using storage_test::ShellQuote;
    fs::create_directories(file.parent_path());
    const fs::path dump_path = file.parent_path() / "address-book.dump";
    const fs::path loaded = file.parent_path() / "address-book.dat";
    if (fs::exists(file)) {
        // The records it holds, without the dump's last line, "DATA=END".
        const auto [rc, output] = RunCommand("db_dump -f " + ShellQuote(dump_path.string()) + " " +
                                             ShellQuote(file.string()) + " 2>&1 && sed -i '$d' " +
                                             ShellQuote(dump_path.string()));
        EXPECT_EQ(rc, 0) << output;
        if (rc != 0) return false;
    }
    std::FILE* dump = std::fopen(dump_path.string().c_str(), "a");
    EXPECT_TRUE(dump);
    if (dump == nullptr) return false;
    if (!fs::exists(file)) {
        std::fputs("VERSION=3\nformat=bytevalue\ndatabase=main\ntype=btree\ndb_pagesize=4096\nHEADER=END\n", dump);
    }
    // In the order of the keys, as a wallet's file holds them after a rewrite: its pages
    // are full.
    for (uint32_t i = 0; i < entries; ++i) {
        std::fprintf(dump, " 046e616d6504%08x\n %s\n", static_cast<unsigned>(i), label_hex.c_str());
    }
    for (uint32_t i = 0; i < entries; ++i) {
        std::fprintf(dump, " 07707572706f736504%08x\n 0772656365697665\n", static_cast<unsigned>(i));
    }
    std::fputs("DATA=END\n", dump);
    EXPECT_EQ(std::fclose(dump), 0);
    const auto [rc, output] =
        RunCommand("db_load -f " + ShellQuote(dump_path.string()) + " " + ShellQuote(loaded.string()) + " 2>&1");
    EXPECT_EQ(rc, 0) << output;
    fs::remove(dump_path);
    if (rc != 0) return false;
    fs::rename(loaded, file);
    return true;
}

} // namespace verifier_test

#endif // TVR_TEST_WALLET_VERIFIER_TEST_UTIL_H

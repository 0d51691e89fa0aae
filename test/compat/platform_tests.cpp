/*
 * Checks the platform layer on Linux against real files, processes and system calls. Tests that
 * need files work in a temporary directory, act through the compat functions, and confirm the
 * outcome by other means, such as Boost.Filesystem or a plain read. Many failures are checked by
 * error code as well as by return value. What a test changes for the whole process, the
 * environment variable and the sync function, it puts back at its end; the system-call filter
 * cannot be removed, so it is confined to a child process.
 */
#include <compat/platform.h>

#include <support/bounded_child.h>
#include <support/tempdir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <cstddef>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace {

TEST(PlatformTest, OsRandom)
{
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(compat::ReadOsRandom(a, sizeof(a)));
    ASSERT_TRUE(compat::ReadOsRandom(b, sizeof(b)));
    // Two sound reads match by chance once in 2^256, so equality means a source that repeats
    // itself.
    EXPECT_NE(std::memcmp(a, b, 32), 0);
    // Every byte position takes a non-zero value within a few reads.
    bool seen[32] = {};
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(compat::ReadOsRandom(a, sizeof(a)));
        for (int j = 0; j < 32; ++j) seen[j] = seen[j] || a[j] != 0;
    }
    EXPECT_TRUE(std::all_of(std::begin(seen), std::end(seen), [](bool x) { return x; }));
    // Far more than the 256 bytes getentropy gives in one call, so a large request may have to be
    // split.
    std::vector<unsigned char> large(100000);
    EXPECT_TRUE(compat::ReadOsRandom(large.data(), large.size()));
}

TEST(PlatformTest, Pages)
{
    const std::size_t page = compat::PageSize();
    ASSERT_GT(page, 0u);
    // A power of two has a single bit set, so for 4096 this is 4096 & 4095 = 0.
    EXPECT_EQ(page & (page - 1), 0u);
    bool locked = false;
    // The 100 bytes are rounded up to whole pages. Whether they were locked is not checked, since
    // system limits may refuse it.
    unsigned char* block = static_cast<unsigned char*>(compat::AllocatePages(100, locked));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % page, 0u);
    std::memset(block, 1, page); // a whole page is usable
    compat::FreePages(block, 100);
    EXPECT_GT(compat::LockablePageLimit(), 0u);
}

TEST(PlatformTest, ShellCommand)
{
    EXPECT_EQ(compat::RunShellCommand("true"), 0);
    EXPECT_EQ(compat::RunShellCommand("exit 3"), 3);
    // A shell killed by a signal is reported as 128 plus the signal's number; SIGTERM is 15, so
    // 143. $$ is the shell's own process id.
    EXPECT_EQ(compat::RunShellCommand("kill -TERM $$"), 128 + 15);
}

TEST(PlatformTest, ProcessQueries)
{
    EXPECT_GE(compat::ProcessorCount(), 1);
    const std::string module = compat::ModulePath();
    EXPECT_NE(module.find("test_compat"), std::string::npos) << module;
    EXPECT_EQ(compat::ProcessId(), static_cast<uint32_t>(getpid()));
    EXPECT_GT(compat::ThreadId(), 0u);
    std::vector<unsigned char> stats;
    compat::ReadSystemStatistics(stats, 1 << 20);
    EXPECT_FALSE(stats.empty());
    EXPECT_LE(stats.size(), 1u << 20);
    std::vector<unsigned char> few;
    // More is available than the limit allows, so the result is cut to exactly 100 bytes.
    compat::ReadSystemStatistics(few, 100);
    EXPECT_EQ(few.size(), 100u);
}

TEST(PlatformTest, Arguments)
{
    // One argument holds a non-ASCII character in UTF-8 and one a space; both must come back byte
    // for byte.
    char a0[] = "prog", a1[] = "-x=\xc3\xa9", a2[] = "two words";
    char* argv[] = {a0, a1, a2, nullptr};
    const auto args = compat::CommandLineArguments(3, argv);
    EXPECT_EQ(args, (std::vector<std::string>{"prog", "-x=\xc3\xa9", "two words"}));
}

TEST(PlatformTest, UserDataFolder)
{
    TempDir dir;
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    // Copied now because setenv may invalidate the pointer from getenv. Later old_xdg is only
    // tested for null, which tells an unset variable from an empty one.
    const std::string saved = old_xdg ? old_xdg : "";
    // Neither level exists yet, so the folder's parent has to be created as well.
    const std::string target = (dir.path() / "a" / "b").string();
    setenv("XDG_DATA_HOME", target.c_str(), 1);
    EXPECT_EQ(compat::UserDataFolder(false), target);
    EXPECT_FALSE(boost::filesystem::exists(target));
    EXPECT_EQ(compat::UserDataFolder(true), target);
    EXPECT_TRUE(boost::filesystem::is_directory(target));
    if (old_xdg) {
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
}

TEST(PlatformTest, FilesAndErrors)
{
    TempDir dir;
    const auto path = dir.WriteFile("f", std::string(100, 'x'));
    std::FILE* f = compat::OpenFile(path.string(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(compat::SetFileLength(f, 30));
    EXPECT_TRUE(compat::SyncFileToDisk(f));
    std::fclose(f);
    EXPECT_EQ(boost::filesystem::file_size(path), 30u);
    EXPECT_EQ(compat::OpenFile(path.string(), ""), nullptr);

    EXPECT_TRUE(compat::RenameReplacing(path.string(), (dir.path() / "g").string()));
    EXPECT_FALSE(boost::filesystem::exists(path));
    EXPECT_EQ(compat::OpenExistingFile(path.string()), compat::kInvalidFile);
    // Read right after the failed call, before another call can replace it.
    EXPECT_EQ(compat::LastErrorCode(), ENOENT);
    EXPECT_EQ(compat::ErrorCodeText(ENOENT), "No such file or directory");
    EXPECT_FALSE(compat::ErrorCodeText(123456).empty());
    EXPECT_FALSE(compat::TryLockFileExclusive(compat::kInvalidFile));
}

// Every sync goes through the installed function, which passes it on to the system's;
// removing the function puts the system's back.
std::vector<int> g_synced;
// A plain function pointer carries no state, so the descriptors go to a global.
bool RecordSync(int fd)
{
    g_synced.push_back(fd);
    // Calling SyncDescriptor here would lead straight back to this function and recurse without
    // end.
    return compat::SystemSyncDescriptor(fd);
}

TEST(PlatformTest, SyncsGoThroughTheInstalledFunction)
{
    TempDir dir;
    const auto path = dir.WriteFile("f", "x");
    std::FILE* f = compat::OpenFile(path.string(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(compat::SetSyncFunction(&RecordSync), &compat::SystemSyncDescriptor);
    EXPECT_TRUE(compat::SyncFileToDisk(f));
    EXPECT_TRUE(compat::SyncDescriptor(::fileno(f)));
    EXPECT_EQ(g_synced, (std::vector<int>{::fileno(f), ::fileno(f)}));
    EXPECT_FALSE(compat::SyncDescriptor(-1)) << "a failed sync is reported";
    EXPECT_EQ(compat::SetSyncFunction(nullptr), &RecordSync);
    // Also drops the -1 recorded by the failed sync.
    g_synced.clear();
    EXPECT_TRUE(compat::SyncFileToDisk(f));
    EXPECT_TRUE(g_synced.empty());
    std::fclose(f);
}

TEST(PlatformTest, FileKindsAndIdentities)
{
    namespace bfs = boost::filesystem;
    TempDir dir;
    const bfs::path file = dir.WriteFile("file", "x");
    bfs::create_symlink(file, dir.path() / "link");
    bfs::create_directories(dir.path() / "directory");
    // Opening a FIFO for reading normally waits for a writer, which would hang the checks below.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    compat::FileIdentity of_file, of_link, of_directory;
    EXPECT_EQ(compat::InspectFile(file.string(), &of_file), compat::FileKind::REGULAR);
    // The link is followed, so kind and identity are those of its target.
    EXPECT_EQ(compat::InspectFile((dir.path() / "link").string(), &of_link), compat::FileKind::REGULAR);
    EXPECT_EQ(of_link, of_file);
    EXPECT_EQ(compat::InspectFile((dir.path() / "directory").string(), &of_directory), compat::FileKind::DIRECTORY);
    EXPECT_FALSE(of_directory == of_file);
    EXPECT_EQ(compat::InspectFile((dir.path() / "fifo").string()), compat::FileKind::OTHER);
    EXPECT_EQ(compat::InspectFile("/dev/null"), compat::FileKind::OTHER);
    EXPECT_EQ(compat::InspectFile((dir.path() / "missing").string()), compat::FileKind::MISSING);
    // Nothing can exist below a regular file, and that counts as missing.
    EXPECT_EQ(compat::InspectFile((file / "below").string()), compat::FileKind::MISSING);

    // Opened without waiting, or refused: never blocked on the FIFO's other end.
    EXPECT_EQ(compat::OpenRegularFile((dir.path() / "fifo").string(), "r"), nullptr);
    EXPECT_EQ(compat::LastErrorCode(), compat::kErrorNotRegularFile);
    EXPECT_EQ(compat::ErrorCodeText(compat::kErrorNotRegularFile), "Not a regular file");
    EXPECT_EQ(compat::OpenRegularFile((dir.path() / "directory").string(), "r"), nullptr);
    // Directories get the system's own code, not kErrorNotRegularFile.
    EXPECT_EQ(compat::LastErrorCode(), EISDIR);
    EXPECT_EQ(compat::OpenExistingFile((dir.path() / "fifo").string()), compat::kInvalidFile);
    EXPECT_EQ(compat::OpenExistingFile("/dev/null"), compat::kInvalidFile);
    EXPECT_EQ(compat::OpenRegularFile(file.string(), "q"), nullptr);
    EXPECT_EQ(compat::LastErrorCode(), EINVAL);
    std::FILE* f = compat::OpenRegularFile(file.string(), "r+b");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fgetc(f), 'x');
    std::fclose(f);
}

// The system reads a path up to its first NUL: "victim\0.bak" would be "victim".
TEST(PlatformTest, PathsWithANulAreRefused)
{
    TempDir dir;
    const std::string victim = dir.WriteFile("victim", "keep").string();
    // The NUL is added as a counted string, because a literal would end at it.
    const std::string cut = victim + std::string(1, '\0') + ".bak";
    // Zeroed so that EINVAL can only come from the refused open.
    errno = 0;
    EXPECT_EQ(compat::OpenFile(cut, "w"), nullptr);
    EXPECT_EQ(compat::LastErrorCode(), EINVAL);
    EXPECT_EQ(compat::OpenRegularFile(cut, "w"), nullptr);
    EXPECT_EQ(compat::CreateOwnerOnlyFile(cut), nullptr);
    EXPECT_EQ(compat::CreateNewOwnerOnlyFile(cut), nullptr);
    EXPECT_EQ(compat::OpenExistingFile(cut), compat::kInvalidFile);
    EXPECT_EQ(compat::InspectFile(cut), compat::FileKind::UNKNOWN);
    const std::string other = dir.WriteFile("other", "new").string();
    EXPECT_FALSE(compat::RenameReplacing(other, cut));
    // Mode w empties an existing file, so any open of the cut path would have lost these bytes.
    EXPECT_EQ(TempDir::ReadFile(victim), "keep");
}

TEST(PlatformTest, NewOwnerOnlyFilesNeverReplaceAnything)
{
    namespace bfs = boost::filesystem;
    TempDir dir;
    const bfs::path fresh = dir.path() / "fresh";
    std::FILE* f = compat::CreateNewOwnerOnlyFile(fresh.string());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fputs("secret\n", f), 1);
    std::fclose(f);
    EXPECT_EQ(TempDir::ReadFile(fresh), "secret\n");
    EXPECT_EQ(bfs::status(fresh).permissions() & bfs::all_all, bfs::owner_read | bfs::owner_write);

    // A file, a directory and a link (even one to nothing) stay as they are.
    const bfs::path file = dir.WriteFile("file", "keep");
    const bfs::path directory = dir.path() / "dir";
    bfs::create_directory(directory);
    const bfs::path dangling = dir.path() / "dangling";
    // exists() follows links and would call this name free, yet creation must refuse it and must
    // not make the file it points to.
    bfs::create_symlink(dir.path() / "nowhere", dangling);
    for (const bfs::path& taken : {file, directory, dangling}) {
        // Reset on each pass, or the EEXIST of the last name would satisfy the check.
        errno = 0;
        EXPECT_EQ(compat::CreateNewOwnerOnlyFile(taken.string()), nullptr) << taken;
        EXPECT_EQ(compat::LastErrorCode(), EEXIST) << taken;
    }
    EXPECT_EQ(TempDir::ReadFile(file), "keep");
    EXPECT_FALSE(bfs::exists(dir.path() / "nowhere"));
}

TEST(PlatformTest, DiscardedNewFilesLeaveNothingReadable)
{
    namespace bfs = boost::filesystem;
    TempDir dir;
    const bfs::path path = dir.path() / "partial";
    std::FILE* f = compat::CreateNewOwnerOnlyFile(path.string());
    ASSERT_NE(f, nullptr);
    std::fputs("written ", f);
    // Sends the first part to the file while the second stays in the stream's buffer, so the
    // discard has to deal with both.
    std::fflush(f);
    std::fputs("buffered", f);
    // Hands the stream over; the test neither closes nor uses it again.
    compat::DiscardNewFile(f, path.string());
    EXPECT_FALSE(bfs::exists(path));

    // When the name was taken over meanwhile, the other file keeps its place and bytes,
    // and the discarded file is cut to nothing under the name it moved to.
    f = compat::CreateNewOwnerOnlyFile(path.string());
    ASSERT_NE(f, nullptr);
    std::fputs("written", f);
    std::fflush(f);
    const bfs::path moved = dir.path() / "moved";
    bfs::rename(path, moved);
    // The path now names a different file from the open one, so deleting by name alone would hit
    // the wrong file.
    dir.WriteFile("partial", "other");
    compat::DiscardNewFile(f, path.string());
    EXPECT_EQ(TempDir::ReadFile(path), "other");
    EXPECT_EQ(bfs::file_size(moved), 0u);
}

// A rename that replaces nothing: a file, a directory and a link (even one to nothing) at
// the target stay as they are, and so does the file to be renamed; a free name is taken.
// Where the file system refuses the rename's flag (made to happen here: renameat2 fails
// with EINVAL in a child), the same holds, through a link.
std::string RenamesNoReplacing()
{
    namespace bfs = boost::filesystem;
    TempDir dir;
    // Results are gathered as text instead of asserted, because this also runs in a child process
    // that reports through its returned string.
    std::string text;
    const bfs::path from = dir.WriteFile("from", "fresh");
    const bfs::path file = dir.WriteFile("file", "keep");
    const bfs::path directory = dir.path() / "dir";
    bfs::create_directory(directory);
    const bfs::path dangling = dir.path() / "dangling";
    bfs::create_symlink(dir.path() / "nowhere", dangling);
    for (const bfs::path& taken : {file, directory, dangling}) {
        errno = 0;
        const bool renamed = compat::RenameNoReplace(from.string(), taken.string());
        text += taken.filename().string() + ": " + (renamed ? "renamed" : compat::ErrorCodeText(errno)) + "\n";
    }
    // Taken before the rename that succeeds, which moves the source away.
    const bool kept = TempDir::ReadFile(file) == "keep" && bfs::is_empty(directory) &&
                      bfs::is_symlink(dangling) && !bfs::exists(dir.path() / "nowhere") &&
                      TempDir::ReadFile(from) == "fresh";
    text += std::string("kept: ") + (kept ? "yes" : "no") + "\n";
    const bfs::path free = dir.path() / "free";
    const bool renamed = compat::RenameNoReplace(from.string(), free.string());
    text += std::string("free: ") + (renamed ? "renamed" : compat::ErrorCodeText(errno)) + "\n";
    text += std::string("moved: ") + (!bfs::exists(from) && TempDir::ReadFile(free) == "fresh" ? "yes" : "no") + "\n";
    return text;
}

TEST(PlatformTest, RenamesThatReplaceNothing)
{
    const std::string expected = "file: File exists\n"
                                 "dir: File exists\n"
                                 "dangling: File exists\n"
                                 "kept: yes\n"
                                 "free: renamed\n"
                                 "moved: yes\n";
    EXPECT_EQ(RenamesNoReplacing(), expected);
    const std::optional<std::string> refused = test_support::RunInBoundedChild([] {
        // Loads the system call's number and compares it with renameat2: on a match the next
        // instruction returns EINVAL, otherwise the jump skips one instruction to the one that
        // allows the call. The offsets 0 and 1 count instructions, so adding one in between
        // changes them.
        struct sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog program {};
        program.len = sizeof(filter) / sizeof(filter[0]);
        program.filter = filter;
        // An unprivileged process must give up gaining privileges before it may install a filter,
        // so the order counts.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            return std::string("no filter");
        }
        errno = 0;
        // Proves the filter works before relying on it: without it a missing source would give
        // ENOENT, not EINVAL.
        if (::syscall(SYS_renameat2, AT_FDCWD, "a", AT_FDCWD, "b", 0) != -1 || errno != EINVAL) {
            return std::string("renameat2 still works");
        }
        return RenamesNoReplacing();
    });
    // An empty optional equals no string, so a child without a result gets past this and fails the
    // comparison below.
    if (refused == "no filter") GTEST_SKIP() << "no system-call filter can be installed here";
    EXPECT_EQ(refused, expected);
}

} // namespace

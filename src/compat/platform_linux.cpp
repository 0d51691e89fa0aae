// Linux implementation of compat/platform.h.
#include <compat/platform.h>

#include <support/cleanse.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <stdio_ext.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace compat {

int LastErrorCode()
{
    return errno;
}

std::string ErrorCodeText(int code)
{
    if (code == kErrorNotRegularFile) return "Not a regular file";
    char buf[256];
    buf[0] = '\0';
    // GNU strerror_r may return a static text instead of filling buf.
    const char* text = strerror_r(code, buf, sizeof(buf));
    if (text == nullptr || text[0] == '\0') return "Unknown error " + std::to_string(code);
    return text;
}

namespace {

// The system reads a path only up to its first NUL: the rest of the text would name
// another file than the one asked for.
bool UsablePath(const std::string& path)
{
    if (path.find('\0') == std::string::npos) return true;
    errno = EINVAL;
    return false;
}

FileKind KindOf(const struct stat& st)
{
    if (S_ISREG(st.st_mode)) return FileKind::REGULAR;
    if (S_ISDIR(st.st_mode)) return FileKind::DIRECTORY;
    return FileKind::OTHER;
}

// The open flags of a stdio mode; false for a mode that is none.
bool OpenFlagsOfMode(const std::string& mode, int& flags)
{
    if (mode.empty()) return false;
    switch (mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return false;
    }
    for (size_t i = 1; i < mode.size(); ++i) {
        switch (mode[i]) {
        case '+': flags = (flags & ~O_ACCMODE) | O_RDWR; break;
        case 'x': flags |= O_EXCL; break;
        case 'b':
        case 'e': break;
        default: return false;
        }
    }
    return true;
}

// A descriptor of the regular file at the path. Nothing else is opened at all, since the
// open of a device may act on it; a FIFO put there in between is caught by the open
// without waiting and the check of what was opened.
int OpenRegularDescriptor(const std::string& path, int flags)
{
    if (!UsablePath(path)) return -1;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && KindOf(st) != FileKind::REGULAR) {
        errno = KindOf(st) == FileKind::DIRECTORY ? EISDIR : kErrorNotRegularFile;
        return -1;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) return -1;
    if (::fstat(fd, &st) != 0 || KindOf(st) != FileKind::REGULAR) {
        const int error = KindOf(st) == FileKind::DIRECTORY ? EISDIR : kErrorNotRegularFile;
        ::close(fd);
        errno = error;
        return -1;
    }
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags != -1) ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);
    return fd;
}

} // namespace

std::FILE* OpenFile(const std::string& path, const std::string& mode)
{
    if (mode.empty() || !UsablePath(path)) return nullptr;
    return std::fopen(path.c_str(), mode.c_str());
}

std::FILE* OpenRegularFile(const std::string& path, const std::string& mode)
{
    int flags = 0;
    if (!OpenFlagsOfMode(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    const int fd = OpenRegularDescriptor(path, flags);
    if (fd == -1) return nullptr;
    // The descriptor is open already: what fdopen needs is the access part of the mode.
    std::string stream_mode;
    for (const char c : mode) {
        if (c != 'x' && c != 'e') stream_mode += c;
    }
    std::FILE* file = ::fdopen(fd, stream_mode.c_str());
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return file;
}

FileKind InspectFile(const std::string& path, FileIdentity* identity)
{
    if (!UsablePath(path)) return FileKind::UNKNOWN;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? FileKind::MISSING : FileKind::UNKNOWN;
    }
    if (identity != nullptr) {
        identity->device = static_cast<std::uint64_t>(st.st_dev);
        identity->inode = static_cast<std::uint64_t>(st.st_ino);
    }
    return KindOf(st);
}

bool DescriptorIdentity(int fd, FileIdentity& identity)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    identity.device = static_cast<std::uint64_t>(st.st_dev);
    identity.inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
}

std::FILE* CreateOwnerOnlyFile(const std::string& path)
{
    if (!UsablePath(path)) return nullptr;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return nullptr;
    return CreateNewOwnerOnlyFile(path);
}

std::FILE* CreateNewOwnerOnlyFile(const std::string& path)
{
    if (!UsablePath(path)) return nullptr;
    // O_EXCL refuses any entry at the path and never follows a link.
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    if (file == nullptr) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
    }
    return file;
}

void DiscardNewFile(std::FILE* file, const std::string& path)
{
    if (file == nullptr) return;
    __fpurge(file);
    const int fd = ::fileno(file);
    struct stat opened {};
    struct stat named {};
    if (fd >= 0 && ::fstat(fd, &opened) == 0) {
        // Cut first, so that nothing readable stays behind even when the name now points
        // elsewhere; a failed cut still leaves the removal below.
        [[maybe_unused]] const int cut = ::ftruncate(fd, 0);
        if (::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            ::unlink(path.c_str());
        }
    }
    std::fclose(file);
}

FileHandle OpenExistingFile(const std::string& path)
{
    const int fd = OpenRegularDescriptor(path, O_RDWR);
    return fd == -1 ? kInvalidFile : static_cast<FileHandle>(fd);
}

bool TryLockFileExclusive(FileHandle file)
{
    if (file == kInvalidFile) {
        errno = EBADF;
        return false;
    }
    // flock locks belong to the open file description, so a second descriptor in this
    // process conflicts as well (classic fcntl locks would not).
    int rc;
    do {
        rc = ::flock(static_cast<int>(file), LOCK_EX | LOCK_NB);
    } while (rc == -1 && errno == EINTR);
    return rc == 0;
}

void CloseFile(FileHandle file)
{
    if (file != kInvalidFile) ::close(static_cast<int>(file));
}

bool SystemSyncDescriptor(int fd)
{
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc == -1 && errno == EINTR);
    return rc == 0;
}

namespace {
std::atomic<SyncFunction> g_sync_function{&SystemSyncDescriptor};
} // namespace

SyncFunction SetSyncFunction(SyncFunction sync)
{
    return g_sync_function.exchange(sync ? sync : &SystemSyncDescriptor);
}

bool SyncDescriptor(int fd) { return g_sync_function.load()(fd); }

bool SyncFileToDisk(std::FILE* file)
{
    const int fd = ::fileno(file);
    return fd >= 0 && SyncDescriptor(fd);
}

bool SetFileLength(std::FILE* file, std::uint64_t length)
{
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        errno = EFBIG;
        return false;
    }
    int fd = ::fileno(file);
    if (fd < 0) return false;
    return ::ftruncate(fd, static_cast<off_t>(length)) == 0;
}

bool RenameReplacing(const std::string& from, const std::string& to)
{
    if (!UsablePath(from) || !UsablePath(to)) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (!UsablePath(from) || !UsablePath(to)) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // A file system (or a kernel) that knows no such rename: a link refuses an existing
    // target too.
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    // The file has its new name; the old one is only a second link to it now.
    ::unlink(from.c_str());
    return true;
}

std::size_t PageSize()
{
    long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

void* AllocatePages(std::size_t len, bool& locked)
{
    const std::size_t page = PageSize();
    len = (len + page - 1) & ~(page - 1);
    void* block = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    locked = ::mlock(block, len) == 0;
#ifdef MADV_DONTDUMP
    ::madvise(block, len, MADV_DONTDUMP);
#endif
    return block;
}

void FreePages(void* block, std::size_t len)
{
    if (block == nullptr) return;
    const std::size_t page = PageSize();
    len = (len + page - 1) & ~(page - 1);
    ::munlock(block, len);
    ::munmap(block, len);
}

std::size_t LockablePageLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return static_cast<std::size_t>(limit.rlim_cur);
    }
    return SIZE_MAX;
}

namespace {
bool ReadDevUrandom(unsigned char* buf, std::size_t len)
{
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd == -1) return false;
    std::size_t have = 0;
    while (have < len) {
        ssize_t n = ::read(fd, buf + have, len - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return have == len;
}
} // namespace

bool ReadOsRandom(unsigned char* buf, std::size_t len)
{
    std::size_t have = 0;
    while (have < len) {
        ssize_t n = ::getrandom(buf + have, len - have, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kernels without getrandom: the device gives the same source.
            if (errno == ENOSYS) return ReadDevUrandom(buf + have, len - have);
            return false;
        }
        have += static_cast<std::size_t>(n);
    }
    return true;
}

std::string UserDataFolder(bool create)
{
    std::string folder;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        folder = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') return {};
        folder = std::string(home) + "/.local/share";
    }
    if (create) {
        // Create each missing element of the path in turn.
        for (std::size_t pos = 1; pos <= folder.size(); ++pos) {
            if (pos == folder.size() || folder[pos] == '/') {
                std::string part = folder.substr(0, pos);
                if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return {};
            }
        }
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return create ? std::string{} : folder;
    return folder;
}

std::vector<std::string> CommandLineArguments(int argc, char* argv[])
{
    std::vector<std::string> args;
    args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return args;
}

void SetConsoleUtf8() {}

int RunShellCommand(const std::string& command)
{
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int ProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

std::string ModulePath()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::uint32_t ProcessId()
{
    return static_cast<std::uint32_t>(::getpid());
}

std::uint64_t ThreadId()
{
    return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

void ReadSystemStatistics(std::vector<unsigned char>& out, std::size_t max_bytes)
{
    static const char* const kSources[] = {"/proc/stat", "/proc/meminfo", "/proc/vmstat", "/proc/diskstats",
                                           "/proc/interrupts", "/proc/self/stat", "/proc/self/status"};
    unsigned char buf[4096];
    for (const char* source : kSources) {
        int fd = ::open(source, O_RDONLY | O_CLOEXEC);
        if (fd == -1) continue;
        while (out.size() < max_bytes) {
            ssize_t n = ::read(fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::size_t take = std::min(static_cast<std::size_t>(n), max_bytes - out.size());
            out.insert(out.end(), buf, buf + take);
        }
        ::close(fd);
    }
    WipeMemory(buf, sizeof(buf));
}

} // namespace compat

#include <wallet/bdbverify.h>

#include <fs.h>
#include <logging.h>
#include <support/cleanse.h>
#include <tinyformat.h>
#include <wallet/verifierheap.h>

#include <db_cxx.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Set in the environment of a verifier child to the parent's process id: a start of
// this program's image with it, under the child's name, reads its request on REQUEST_FD,
// runs one pass and ends.
constexpr const char* CHILD_VARIABLE = "TVR_BDB_VERIFIER_PARENT";
// The child's name, its first argument, and the shorter one that ps and top show.
constexpr const char* CHILD_NAME = "tolvamere-wallet-verifier";
constexpr const char* CHILD_SHORT_NAME = "tvr-verifier";
// The child's descriptors: the request it reads, its dump, and its status.
constexpr int REQUEST_FD = 3;
constexpr int DUMP_FD = 4;
constexpr int STATUS_FD = 5;
constexpr uint32_t MAGIC = 0x54565256;
// The request goes into its pipe before the child starts, so it must fit there: two paths
// of the system's longest and the request itself fit.
constexpr size_t MAX_REQUEST = 16 * 1024;
constexpr uint64_t MEBIBYTE = uint64_t{1} << 20;

// What the parent asks, followed by the directory and the file name.
struct Request {
    uint32_t magic = MAGIC;
    uint32_t flags = 0;
    uint32_t inside_env = 0;
    uint32_t with_dump = 0;
    uint64_t no_progress_ms = 0;
    uint64_t cpu_limit_ms = 0;
    uint64_t memory_limit = 0;
    uint64_t output_limit = 0;
    uint32_t directory_size = 0;
    uint32_t file_size = 0;
};

// What the child tells, each in one write: that it begins its pass, then how the pass
// ended, or that it could not begin it. The end of a pass whose temporary file could not
// be written is followed by the file's directory (limit bytes).
enum : uint32_t {
    STATUS_STARTED = 1,
    STATUS_RETURNED = 2,
    STATUS_STOPPED = 3,
    STATUS_NOT_STARTED = 4,
    STATUS_NO_TEMPORARY_FILE = 5,
};

struct Status {
    uint32_t magic = MAGIC;
    uint32_t end = 0;
    int32_t result = 0; // the library's result, or the system's error number
    uint32_t stop = 0;
    uint64_t limit = 0;
    uint64_t read = 0;         // bytes read from the file
    uint64_t left_on_disk = 0; // by the files of records kept in memory
};
// All the child tells: two statuses and a directory's name.
constexpr size_t MAX_STATUS = 2 * sizeof(Status) + MAX_REQUEST;

bool WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- The library's records of a pass

// The library keeps its records of a pass in its buffer pool, and those the pool cannot
// hold in a temporary file in the machine's temporary directory. One that its directory
// refuses (read-only, full, past a file-size limit) is kept in memory instead, where the
// pass's memory bound counts it: whether a pass ends well never hangs on that directory.
// The library's calls on the thread of a pass come here while it runs (in a child, every
// call of the library); those of any other thread, and those on files other than the
// temporary ones, go to the system as they came. Plain data, known by descriptor: a child
// runs before the program's initializers.
namespace records {

// Whether this thread runs a pass.
thread_local bool t_pass = false;

// Where the records kept in memory take their room, and what a pass does where they
// cannot be kept: a child ends at once; a pass in this process gives up (GiveUp), which
// failed returns from.
struct Policy {
    bool (*take)(uint64_t bytes) = nullptr;
    void (*give)(uint64_t bytes) = nullptr;
    void (*failed)() = nullptr;
};
Policy g_policy;

// What the pass read from the file, its progress; reads of its own temporary files are
// not.
std::atomic<uint64_t> g_bytes_read{0};

struct TemporaryFile {
    int fd;
    bool in_memory;
    char* bytes; // of one in memory, from the C library
    uint64_t size;
    uint64_t capacity; // taken of the room for records
    uint64_t position;
    std::array<char, PATH_MAX> path;
};
std::array<TemporaryFile, 16> g_temporary_files;
size_t g_temporary_count = 0;
// The first refusal: the directory and the system's reason.
std::array<char, PATH_MAX> g_refused_directory;
int g_refused_error = 0;
// What the files of records kept in memory still took on disk, as they were closed or as
// the pass ended: nothing, once their bytes have moved.
uint64_t g_left_on_disk = 0;

// A pass in this process cannot be ended from outside it. Interrupted, or once its
// records pass their bound, it stops reading the file: every read of the file fails from
// then on, and the library goes through the rest of the file's pages without reading them
// (about a second a GiB) and ends with an error of its own. Its records are kept as before
// for that, past the bound if need be, up to twice the bound. Where they cannot be kept at
// all, the pass gives up: what it writes to its temporary files is dropped, and every read
// of the pass fails, of its records too, so that the library reads nothing it did not
// write. (It would retry, and sleep between tries, a write it cannot make, without end.)
bool g_stop_reading = false;
bool g_given_up = false;
bool g_interrupted = false;
int g_interrupt_fd = -1;
unsigned g_reads_since_check = 0;

TemporaryFile* TemporaryFileOf(int fd)
{
    for (size_t i = 0; i < g_temporary_count; ++i) {
        if (g_temporary_files[i].fd == fd) return &g_temporary_files[i];
    }
    return nullptr;
}

TemporaryFile* InMemory(int fd)
{
    TemporaryFile* file = TemporaryFileOf(fd);
    return file != nullptr && file->in_memory ? file : nullptr;
}

// Whether the directory refused a file the pass keeps its records in.
bool AnyInMemory()
{
    return std::any_of(g_temporary_files.begin(), g_temporary_files.begin() + g_temporary_count,
                       [](const TemporaryFile& file) { return file.in_memory; });
}

std::string DirectoryOf(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

void Refused(const std::string& directory, int error)
{
    if (g_refused_error != 0) return;
    const size_t size = std::min(directory.size(), g_refused_directory.size() - 1);
    std::memcpy(g_refused_directory.data(), directory.data(), size);
    g_refused_directory[size] = '\0';
    g_refused_error = error;
}

// The records cannot be kept: the first refusal is the reason, else this one.
void Fail(const std::string& directory, int error)
{
    Refused(directory, error);
    g_policy.failed();
}

void FailRefused()
{
    g_policy.failed();
}

// Takes a temporary file the library opened; false where too many are open.
bool Track(int fd, const char* path, bool in_memory)
{
    if (g_temporary_count == g_temporary_files.size() || std::strlen(path) >= PATH_MAX) return false;
    TemporaryFile& file = g_temporary_files[g_temporary_count++];
    file.fd = fd;
    file.in_memory = in_memory;
    file.bytes = nullptr;
    file.size = 0;
    file.capacity = 0;
    file.position = 0;
    std::strcpy(file.path.data(), path);
    return true;
}

void NoteLeftOnDisk(const TemporaryFile& file)
{
    struct stat st{};
    if (file.in_memory && fstat(file.fd, &st) == 0) g_left_on_disk += static_cast<uint64_t>(st.st_blocks) * 512;
}

// The files still open as the pass ends.
void NoteEnd()
{
    for (size_t i = 0; i < g_temporary_count; ++i) NoteLeftOnDisk(g_temporary_files[i]);
}

void Release(TemporaryFile& file)
{
    std::free(file.bytes);
    if (file.capacity > 0) g_policy.give(file.capacity);
    file.bytes = nullptr;
    file.size = 0;
    file.capacity = 0;
}

void GiveUp()
{
    g_given_up = true;
    for (size_t i = 0; i < g_temporary_count; ++i) {
        Release(g_temporary_files[i]);
        g_temporary_files[i].in_memory = true;
    }
}

// Makes room in a file in memory for bytes up to end, zeroed past its size; false where
// memory cannot hold them (the pass has failed then). Room grows by a quarter at least,
// in whole MiB.
bool Reserve(TemporaryFile& file, uint64_t end)
{
    if (g_given_up) return false;
    if (end > file.capacity) {
        uint64_t capacity = std::max(end, file.capacity + file.capacity / 4);
        capacity = (capacity + MEBIBYTE - 1) / MEBIBYTE * MEBIBYTE;
        if (capacity > SIZE_MAX) {
            FailRefused();
            return false;
        }
        // Room past the memory bound fails the pass before it is taken.
        const uint64_t more = capacity - file.capacity;
        if (!g_policy.take(more)) {
            FailRefused();
            return false;
        }
        char* moved = static_cast<char*>(std::realloc(file.bytes, static_cast<size_t>(capacity)));
        if (moved == nullptr) {
            g_policy.give(more);
            FailRefused();
            return false;
        }
        file.bytes = moved;
        file.capacity = capacity;
    }
    if (end > file.size) {
        std::memset(file.bytes + file.size, 0, static_cast<size_t>(end - file.size));
        file.size = end;
    }
    return true;
}

// Moves a temporary file that its directory refused into memory, at the same position;
// what it held on disk is given back. False where that cannot be done (the pass has
// failed then).
bool MoveToMemory(TemporaryFile& file, int error)
{
    Refused(DirectoryOf(file.path.data()), error);
    struct stat st{};
    const off_t position = lseek(file.fd, 0, SEEK_CUR);
    file.in_memory = true;
    if (fstat(file.fd, &st) != 0 || position < 0) {
        FailRefused();
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (!Reserve(file, size)) return false;
    for (uint64_t at = 0; at < size;) {
        const ssize_t n = pread(file.fd, file.bytes + at, static_cast<size_t>(size - at), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            FailRefused();
            return false;
        }
        at += static_cast<uint64_t>(n);
    }
    file.position = static_cast<uint64_t>(position);
    if (ftruncate(file.fd, 0) != 0) {
        FailRefused();
        return false;
    }
    return true;
}

// A descriptor for a temporary file of a pass that gave up: its writes go nowhere.
int Nowhere()
{
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

int OpenFile(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    // The file itself is opened read only.
    if (!t_pass || (flags & O_CREAT) == 0) return open(path, flags, mode);
    if (g_given_up) return Nowhere();
    const int fd = open(path, flags, mode);
    if (fd >= 0) {
        if (!Track(fd, path, false)) Fail(DirectoryOf(path), EMFILE);
        return fd;
    }
    const int error = errno;
    // The library tries another name where one is taken.
    if (error == EEXIST) return fd;
    Refused(DirectoryOf(path), error);
    // A descriptor of no file, never written.
    const int placeholder = memfd_create("tvr-verifier-records", MFD_CLOEXEC);
    if (placeholder >= 0 && Track(placeholder, path, true)) return placeholder;
    Fail(DirectoryOf(path), error);
    if (placeholder >= 0) return placeholder;
    return Nowhere();
}

int CloseFile(int fd)
{
    if (t_pass) {
        if (TemporaryFile* file = TemporaryFileOf(fd)) {
            NoteLeftOnDisk(*file);
            Release(*file);
            *file = g_temporary_files[--g_temporary_count];
        }
    }
    return close(fd);
}

// The library removes each temporary file as soon as it is open: one kept in memory
// from the start, or handed to a pass that gave up, was never in its directory.
int UnlinkFile(const char* path)
{
    const int ret = unlink(path);
    if (ret == 0 || !t_pass) return ret;
    const int error = errno;
    if (g_given_up && error == ENOENT) return 0;
    for (size_t i = 0; i < g_temporary_count; ++i) {
        const TemporaryFile& file = g_temporary_files[i];
        if (file.in_memory && std::strcmp(file.path.data(), path) == 0) return 0;
    }
    errno = error;
    return ret;
}

bool WriteInMemory(TemporaryFile& file, const void* buf, size_t size, uint64_t offset)
{
    if (size == 0) return true;
    if (size > SIZE_MAX - offset) {
        FailRefused();
        return false;
    }
    if (!Reserve(file, offset + size)) return false;
    std::memcpy(file.bytes + offset, buf, size);
    return true;
}

size_t ReadInMemory(const TemporaryFile& file, void* buf, size_t size, uint64_t offset)
{
    if (offset >= file.size) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, file.size - offset));
    std::memcpy(buf, file.bytes + offset, n);
    return n;
}

// A write of a temporary file that its directory refuses is made in memory.
ssize_t WriteAt(int fd, const void* buf, size_t size, off_t offset)
{
    TemporaryFile* file = t_pass ? TemporaryFileOf(fd) : nullptr;
    if (file == nullptr) return pwrite(fd, buf, size, offset);
    if (!file->in_memory && !g_given_up) {
        const ssize_t n = pwrite(fd, buf, size, offset);
        if (n >= 0) return n;
        if (!MoveToMemory(*file, errno)) return static_cast<ssize_t>(size);
    }
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (!g_given_up) WriteInMemory(*file, buf, size, static_cast<uint64_t>(offset));
    return static_cast<ssize_t>(size);
}

ssize_t WriteOn(int fd, const void* buf, size_t size)
{
    TemporaryFile* file = t_pass ? TemporaryFileOf(fd) : nullptr;
    if (file == nullptr) return write(fd, buf, size);
    if (!file->in_memory && !g_given_up) {
        const ssize_t n = write(fd, buf, size);
        if (n >= 0) return n;
        if (!MoveToMemory(*file, errno)) return static_cast<ssize_t>(size);
    }
    if (!g_given_up && WriteInMemory(*file, buf, size, file->position)) file->position += size;
    return static_cast<ssize_t>(size);
}

// In this process, whether the caller was interrupted: the pass stops reading the file
// then. Looked at every few reads, which a pass makes all the time.
void CheckInterrupt()
{
    if (g_interrupt_fd < 0 || ++g_reads_since_check < 16) return;
    g_reads_since_check = 0;
    pollfd pfd{g_interrupt_fd, POLLIN, 0};
    if (poll(&pfd, 1, 0) == 1) {
        g_interrupted = true;
        g_stop_reading = true;
    }
}

// A read the pass no longer makes.
ssize_t ReadFailed()
{
    errno = EIO;
    return -1;
}

ssize_t ReadAt(int fd, void* buf, size_t size, off_t offset)
{
    if (!t_pass) return pread(fd, buf, size, offset);
    CheckInterrupt();
    if (g_given_up) return ReadFailed();
    if (TemporaryFile* file = TemporaryFileOf(fd)) {
        if (!file->in_memory) return pread(fd, buf, size, offset);
        if (offset < 0) {
            errno = EINVAL;
            return -1;
        }
        return static_cast<ssize_t>(ReadInMemory(*file, buf, size, static_cast<uint64_t>(offset)));
    }
    if (g_stop_reading) return ReadFailed();
    const ssize_t n = pread(fd, buf, size, offset);
    if (n > 0) g_bytes_read.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    return n;
}

ssize_t ReadOn(int fd, void* buf, size_t size)
{
    if (!t_pass) return read(fd, buf, size);
    CheckInterrupt();
    if (g_given_up) return ReadFailed();
    if (TemporaryFile* file = TemporaryFileOf(fd)) {
        if (!file->in_memory) return read(fd, buf, size);
        const size_t n = ReadInMemory(*file, buf, size, file->position);
        file->position += n;
        return static_cast<ssize_t>(n);
    }
    if (g_stop_reading) return ReadFailed();
    const ssize_t n = read(fd, buf, size);
    if (n > 0) g_bytes_read.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
    return n;
}

// The calls below answer as the library would for any other file: they return the
// system's error number, or 0.
int Seek(int fd, off_t offset, int whence)
{
    TemporaryFile* file = t_pass ? InMemory(fd) : nullptr;
    if (file == nullptr) return lseek(fd, offset, whence) == -1 ? errno : 0;
    const int64_t base = whence == SEEK_SET ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(file->position)
                         : whence == SEEK_END ? static_cast<int64_t>(file->size)
                                              : -1;
    if (base < 0 || (offset < 0 && offset < -base) ||
        (offset > 0 && offset > std::numeric_limits<off_t>::max() - base)) {
        return EINVAL;
    }
    file->position = static_cast<uint64_t>(base + offset);
    return 0;
}

// The size of a file and the size of its reads and writes (the library's default where
// the system names none).
int IoInfo(const char*, int fd, uint32_t* mbytes, uint32_t* bytes, uint32_t* iosize)
{
    uint64_t size = 0;
    uint32_t io = 0;
    if (const TemporaryFile* file = t_pass ? InMemory(fd) : nullptr) {
        size = file->size;
    } else {
        struct stat st{};
        if (fstat(fd, &st) != 0) return errno;
        size = static_cast<uint64_t>(st.st_size);
        io = static_cast<uint32_t>(st.st_blksize);
    }
    if (mbytes != nullptr) *mbytes = static_cast<uint32_t>(size / MEBIBYTE);
    if (bytes != nullptr) *bytes = static_cast<uint32_t>(size % MEBIBYTE);
    if (iosize != nullptr) *iosize = io != 0 ? io : 8 * 1024;
    return 0;
}

int Truncate(int fd, off_t length)
{
    if (length < 0) return EINVAL;
    TemporaryFile* file = t_pass ? InMemory(fd) : nullptr;
    if (file == nullptr) return ftruncate(fd, length) != 0 ? errno : 0;
    const uint64_t size = static_cast<uint64_t>(length);
    if (size > file->size) {
        Reserve(*file, size);
    } else {
        file->size = size;
    }
    return 0;
}

int Sync(int fd)
{
    if (t_pass && InMemory(fd) != nullptr) return 0;
    return fdatasync(fd);
}

// Hands the library's file calls to the functions above (to the system again with
// none).
void SetFileCalls(bool ours)
{
    db_env_set_func_open(ours ? OpenFile : nullptr);
    db_env_set_func_close(ours ? CloseFile : nullptr);
    db_env_set_func_unlink(ours ? UnlinkFile : nullptr);
    db_env_set_func_pread(ours ? ReadAt : nullptr);
    db_env_set_func_read(ours ? ReadOn : nullptr);
    db_env_set_func_pwrite(ours ? WriteAt : nullptr);
    db_env_set_func_write(ours ? WriteOn : nullptr);
    db_env_set_func_seek(ours ? Seek : nullptr);
    db_env_set_func_ioinfo(ours ? IoInfo : nullptr);
    db_env_set_func_ftruncate(ours ? Truncate : nullptr);
    db_env_set_func_fsync(ours ? Sync : nullptr);
}

} // namespace records

// The library's buffer pool for a pass. The file's pages and the library's own records
// of the pass (some 60 bytes for each KiB of the file) share it; records it cannot hold
// go to a temporary file. It is small on purpose: a pass over a file it cannot hold
// reads the file to its end, which the bound on work without reading relies on, where
// one over a file it holds prints the whole dump without a read (with a pool of 8 MiB,
// large files were checked quicker, but the dump of a wallet of 2 MB went more than a
// second without a read under the thread checker).
constexpr uint32_t POOL = 1 << 20;

// The home of a pass's environment: a directory the system keeps, which holds no
// DB_CONFIG. The wallet directory's DB_CONFIG sets up the wallet's own environment; read
// here it would change what the pass takes (a cache of gigabytes) and how it reads.
constexpr const char* PASS_HOME = "/proc/self/fdinfo";

using MessageCall = void (*)(const DbEnv*, const char*, const char*);

// The library's verifier over path, with handles of its own: inside an environment of
// its own, as the wallet's is, with only a buffer pool (it writes no file but the
// library's temporary one), or alone. The file's pages go through the pool, not a
// mapping, so that every read of the file is counted. Where a handle cannot be made,
// cannot_begin gets the reason and the result is 0.
int VerifyWithOwnHandles(const std::string& path, uint32_t flags, bool inside_env, std::ostream* dump,
                         MessageCall message, int& cannot_begin)
{
    cannot_begin = 0;
    if (inside_env) {
        DbEnv env(DB_CXX_NO_EXCEPTIONS);
        // A handle the library could not make is left without its own.
        if (env.get_DB_ENV() == nullptr) {
            cannot_begin = ENOMEM;
            return 0;
        }
        env.set_errcall(message);
        env.set_cachesize(0, POOL, 1);
        env.set_flags(DB_NOMMAP, 1);
        const int ret = env.open(PASS_HOME, DB_CREATE | DB_INIT_MPOOL | DB_PRIVATE, 0600);
        if (ret != 0) {
            cannot_begin = ret;
            return 0;
        }
        Db verifier(&env, 0);
        if (verifier.get_DB() == nullptr) {
            cannot_begin = ENOMEM;
            return 0;
        }
        return verifier.verify(path.c_str(), nullptr, dump, flags);
    }
    Db verifier(nullptr, DB_CXX_NO_EXCEPTIONS);
    if (verifier.get_DB() == nullptr) {
        cannot_begin = ENOMEM;
        return 0;
    }
    verifier.set_errcall(message);
    if (DbEnv* env = verifier.get_env()) env->set_flags(DB_NOMMAP, 1);
    return verifier.verify(path.c_str(), nullptr, dump, flags);
}

// ---- The child

namespace child {

Request g_request;
std::atomic<bool> g_finishing{false};
// Guards what the pass printed and has not written out yet, and the count of all it
// printed. The dump holds keys in hexadecimal, but it lives only as long as this process,
// which writes no core.
std::mutex g_output_mutex;
std::array<char, 1 << 16> g_pending;
size_t g_pending_used = 0;
uint64_t g_printed = 0;

// Ends the child at once. Straight to the kernel: nothing of the program is left to run,
// and a sanitizer's own exit (the thread checker waits a second there) would only cost
// time at every pass.
[[noreturn]] void EndChild(int code)
{
    syscall(SYS_exit_group, code);
    while (true) pause();
}

// Ends the process with its status (and what follows it), after writing out what it
// printed. Either thread may get here; the first ends the process, a second waits for
// that.
[[noreturn]] void Finish(Status status, bool holding_output, const std::string& after = {})
{
    if (g_finishing.exchange(true)) {
        if (holding_output) g_output_mutex.unlock();
        while (true) pause();
    }
    if (!holding_output) g_output_mutex.lock();
    if (g_pending_used > 0) WriteAll(DUMP_FD, g_pending.data(), g_pending_used);
    status.read = records::g_bytes_read.load();
    // The records' files are the library thread's to look at.
    if (records::t_pass) {
        records::NoteEnd();
        status.left_on_disk = records::g_left_on_disk;
    }
    std::string message(reinterpret_cast<const char*>(&status), sizeof(status));
    message += after;
    WriteAll(STATUS_FD, message.data(), message.size());
    EndChild(0);
}

[[noreturn]] void Stop(VerifierStop stop, uint64_t limit, bool holding_output)
{
    Status status;
    status.end = STATUS_STOPPED;
    status.stop = static_cast<uint32_t>(stop);
    status.limit = limit;
    Finish(status, holding_output);
}

// The library's memory, taken only by its own thread.
std::optional<VerifierHeap> g_heap;

// A pass whose records need more than memory holds, where their directory refuses them,
// ends at once with the directory and the reason: the library would otherwise retry its
// writes, and sleep between them, for ever.
[[noreturn]] void RecordsFailed()
{
    Status status;
    status.end = STATUS_NO_TEMPORARY_FILE;
    status.result = records::g_refused_error;
    const std::string name = std::string(records::g_refused_directory.data()).substr(0, MAX_REQUEST);
    status.limit = name.size();
    Finish(status, false, name);
}

// The records kept in memory count toward the memory bound, as the library's own memory:
// room past it ends the pass (MemoryPassed) before it is taken.
bool TakeRoom(uint64_t bytes)
{
    g_heap->HoldElsewhere(bytes);
    return true;
}

void GiveRoom(uint64_t bytes)
{
    g_heap->ReleaseElsewhere(bytes);
}

// Memory passes its bound. Where the directory refused a file of records, which then
// take their part of it, the directory is what failed the pass.
void MemoryPassed()
{
    if (records::AnyInMemory()) RecordsFailed();
    Stop(VerifierStop::MEMORY, g_heap->Limit(), false);
}

// Whether a request of the library was refused: where it cannot set up its environment
// then, memory is the reason, whatever it answers.
bool g_memory_refused = false;

void* Allocate(size_t size)
{
    void* p = g_heap->Allocate(size);
    if (p == nullptr) g_memory_refused = true;
    return p;
}

void* Reallocate(void* p, size_t size)
{
    void* moved = g_heap->Reallocate(p, size);
    if (moved == nullptr) g_memory_refused = true;
    return moved;
}

void Free(void* p)
{
    g_heap->Free(p);
}

// The library's messages go where the environment's error file would have them (the
// child's standard error), and count toward what the pass prints.
void Message(const DbEnv*, const char* prefix, const char* message)
{
    g_output_mutex.lock();
    const size_t prefix_size = prefix != nullptr ? std::strlen(prefix) : 0;
    const size_t message_size = message != nullptr ? std::strlen(message) : 0;
    const uint64_t size = (prefix_size > 0 ? prefix_size + 2 : 0) + message_size + 1;
    if (size > g_request.output_limit - g_printed) Stop(VerifierStop::OUTPUT, g_request.output_limit, true);
    g_printed += size;
    if (prefix_size > 0) {
        WriteAll(STDERR_FILENO, prefix, prefix_size);
        WriteAll(STDERR_FILENO, ": ", 2);
    }
    if (message_size > 0) WriteAll(STDERR_FILENO, message, message_size);
    WriteAll(STDERR_FILENO, "\n", 1);
    g_output_mutex.unlock();
}


// The dump, written out a chunk at a time; up to the output bound and no further.
class DumpBuf : public std::streambuf
{
protected:
    int_type overflow(int_type c) override
    {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        g_output_mutex.lock();
        size_t left = static_cast<size_t>(n);
        while (left > 0) {
            const uint64_t room = g_request.output_limit - g_printed;
            if (room == 0) Stop(VerifierStop::OUTPUT, g_request.output_limit, true);
            const size_t take = static_cast<size_t>(
                std::min<uint64_t>({left, g_pending.size() - g_pending_used, room}));
            std::memcpy(g_pending.data() + g_pending_used, s, take);
            g_pending_used += take;
            g_printed += take;
            s += take;
            left -= take;
            if (g_pending_used == g_pending.size()) {
                WriteAll(DUMP_FD, g_pending.data(), g_pending_used);
                g_pending_used = 0;
            }
        }
        g_output_mutex.unlock();
        return n;
    }
};

uint64_t ProcessCpuMilliseconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// Judges the pass by its own processor time: time passes for it only while it works.
[[noreturn]] void Watch()
{
    uint64_t last_read = records::g_bytes_read.load();
    uint64_t progress_at = ProcessCpuMilliseconds();
    while (true) {
        timespec tick{0, 20 * 1000 * 1000};
        nanosleep(&tick, nullptr);
        const uint64_t cpu = ProcessCpuMilliseconds();
        const uint64_t read = records::g_bytes_read.load(std::memory_order_relaxed);
        if (read != last_read) {
            last_read = read;
            progress_at = cpu;
        }
        if (cpu - progress_at >= g_request.no_progress_ms) {
            Stop(VerifierStop::NO_PROGRESS, g_request.no_progress_ms, false);
        }
        if (cpu >= g_request.cpu_limit_ms) Stop(VerifierStop::CPU_TIME, g_request.cpu_limit_ms, false);
    }
}

[[noreturn]] void NotStarted(int result)
{
    Status status;
    status.end = STATUS_NOT_STARTED;
    status.result = result;
    Finish(status, false);
}


[[noreturn]] void Run(const std::string& directory, const std::string& file)
{
    g_heap.emplace(g_request.memory_limit, MemoryPassed);
    db_env_set_func_malloc(Allocate);
    db_env_set_func_realloc(Reallocate);
    db_env_set_func_free(Free);
    records::g_policy = {TakeRoom, GiveRoom, RecordsFailed};
    records::t_pass = true;
    records::SetFileCalls(true);
    // From here on the child is this program's own code at work: what it comes to is the
    // pass's.
    Status started;
    started.end = STATUS_STARTED;
    WriteAll(STATUS_FD, &started, sizeof(started));
    try {
        std::thread(Watch).detach();
    } catch (...) {
        NotStarted(0);
    }
    DumpBuf buf;
    std::ostream out(&buf);
    std::ostream* dump = g_request.with_dump != 0 ? &out : nullptr;
    Status returned;
    returned.end = STATUS_RETURNED;
    int cannot_begin = 0;
    returned.result = VerifyWithOwnHandles((fs::path(directory) / file).string(), g_request.flags,
                                           g_request.inside_env != 0, dump, Message, cannot_begin);
    if (cannot_begin != 0) NotStarted(g_memory_refused ? ENOMEM : cannot_begin);
    Finish(returned, false);
}

// The request on REQUEST_FD, when this process is a verifier child: the parent wrote it
// whole before the child started.
bool ReadRequest(std::string& directory, std::string& file)
{
    struct stat st{};
    if (fstat(REQUEST_FD, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    pollfd pfd{REQUEST_FD, POLLIN, 0};
    if (poll(&pfd, 1, 0) != 1) return false;
    if (!ReadAll(REQUEST_FD, &g_request, sizeof(g_request)) || g_request.magic != MAGIC) return false;
    if (g_request.directory_size > MAX_REQUEST || g_request.file_size > MAX_REQUEST) return false;
    directory.assign(g_request.directory_size, '\0');
    file.assign(g_request.file_size, '\0');
    if (!ReadAll(REQUEST_FD, directory.data(), directory.size()) || !ReadAll(REQUEST_FD, file.data(), file.size())) {
        return false;
    }
    close(REQUEST_FD);
    return true;
}

} // namespace child


// Runs before every other initializer of the program: a verifier child needs none of
// them, and ends before main. The C library hands the program's arguments to it.
__attribute__((constructor(101))) void StartAsVerifierChild(int argc, char** argv, char**)
{
    const char* parent = std::getenv(CHILD_VARIABLE);
    if (parent == nullptr) return;
    if (argc < 1 || argv == nullptr || argv[0] == nullptr || std::strcmp(argv[0], CHILD_NAME) != 0) {
        // Not started as a child: the variable came from elsewhere.
        unsetenv(CHILD_VARIABLE);
        return;
    }
    // A child whose parent is gone, or that cannot read what it is asked, never runs the
    // program itself.
    char* end = nullptr;
    const long parent_pid = std::strtol(parent, &end, 10);
    if (end == parent || *end != '\0' || parent_pid <= 0 || getppid() != parent_pid) child::EndChild(1);
    std::string directory;
    std::string file;
    if (!child::ReadRequest(directory, file)) child::EndChild(1);
    prctl(PR_SET_NAME, CHILD_SHORT_NAME);
    // A child that crashes leaves no core, and other processes cannot read its memory:
    // it holds the keys of the file.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    prctl(PR_SET_DUMPABLE, 0);
    // The pass ends with its parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A write of its temporary file past a file-size limit fails, and the file is kept
    // in memory, rather than the child ended. The signal came held back, as its parent
    // may leave it at its default: a write past the limit before this point (by a runtime
    // that starts before this program's code) is dropped with it here.
    std::signal(SIGXFSZ, SIG_IGN);
    sigset_t file_size;
    sigemptyset(&file_size);
    sigaddset(&file_size, SIGXFSZ);
    sigprocmask(SIG_UNBLOCK, &file_size, nullptr);
    if (getppid() != parent_pid) child::EndChild(1);
    child::Run(directory, file);
}

// ---- A pass in this process

namespace here {

// The records kept in memory have a bound of their own here: the library's own memory is
// not counted in this process.
uint64_t g_room_limit = 0;
uint64_t g_room_held = 0;
std::FILE* g_errfile = nullptr;

bool TakeRoom(uint64_t bytes)
{
    const uint64_t held = g_room_held + bytes;
    if (held < g_room_held || held / 2 > g_room_limit) return false;
    if (held > g_room_limit) records::g_stop_reading = true;
    g_room_held = held;
    return true;
}

void GiveRoom(uint64_t bytes)
{
    g_room_held -= std::min(bytes, g_room_held);
}

// The library's messages go to the error file, as from the wallet's environment, until
// the pass stops reading the file: what it says then of the reads that fail is no news of
// the file.
void Message(const DbEnv*, const char* prefix, const char* message)
{
    if (records::g_stop_reading || records::g_given_up || g_errfile == nullptr) return;
    if (prefix != nullptr) std::fprintf(g_errfile, "%s: ", prefix);
    std::fprintf(g_errfile, "%s\n", message != nullptr ? message : "");
}

// The state of a pass, as none has run.
void Reset(const VerifierBounds& bounds, int interrupt_fd, std::FILE* errfile)
{
    records::g_temporary_count = 0;
    records::g_refused_directory[0] = '\0';
    records::g_refused_error = 0;
    records::g_left_on_disk = 0;
    records::g_stop_reading = false;
    records::g_given_up = false;
    records::g_interrupted = false;
    records::g_interrupt_fd = interrupt_fd;
    records::g_reads_since_check = 0;
    records::g_bytes_read = 0;
    records::g_policy = {TakeRoom, GiveRoom, records::GiveUp};
    g_room_limit = bounds.memory;
    g_room_held = 0;
    g_errfile = errfile;
}

bool Readable(int fd)
{
    pollfd pfd{fd, POLLIN, 0};
    return fd >= 0 && poll(&pfd, 1, 0) == 1;
}

} // namespace here

// ---- The parent

// A descriptor closed when it goes.
class Fd
{
    int m_fd = -1;

public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }
};

bool MakePipe(Fd& read_end, Fd& write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
    return true;
}

// A copy of fd above the child's own descriptors, so that putting the child's in place
// overwrites none of them.
bool MoveUp(int fd, Fd& moved)
{
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (copy < 0) return false;
    moved.Reset(copy);
    return true;
}

// The child, killed and reaped if it is still there when the pass is left (an
// interruption, an exception).
class Child
{
    pid_t m_pid = -1;

public:
    explicit Child(pid_t pid) : m_pid(pid) {}
    ~Child()
    {
        if (m_pid > 0) Reap(true);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // How it ended, as waitpid tells; none in a host that lets its children be reaped for
    // it, which leaves no exit status to read.
    std::optional<int> Reap(bool kill_first)
    {
        if (m_pid <= 0) return std::nullopt;
        if (kill_first) kill(m_pid, SIGKILL);
        int status = 0;
        pid_t got;
        while ((got = waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        if (got < 0) return std::nullopt;
        return status;
    }
};

std::string SystemError(int error)
{
    return std::strerror(error);
}

// The file this program runs from. /proc/self/exe names the file the system started,
// which is another program when this one was started through the dynamic loader or under
// valgrind: this program's file is the one mapped where this code lies.
std::optional<std::string> ProgramImage(std::string& why)
{
    const auto here = reinterpret_cast<uintptr_t>(&StartAsVerifierChild);
    std::ifstream maps("/proc/self/maps");
    if (!maps) {
        why = "this program's file cannot be found: /proc/self/maps cannot be read";
        return std::nullopt;
    }
    std::string line;
    while (std::getline(maps, line)) {
        // start-end perms offset major:minor inode path
        unsigned long long start = 0, end = 0, inode = 0;
        unsigned int major_number = 0, minor_number = 0;
        int path_at = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %x:%x %llu %n", &start, &end, &major_number, &minor_number,
                        &inode, &path_at) < 5) {
            continue;
        }
        if (here < start || here >= end) continue;
        const std::string path = path_at > 0 ? line.substr(static_cast<size_t>(path_at)) : std::string();
        const dev_t dev = makedev(major_number, minor_number);
        const auto is_image = [&](const std::string& candidate) {
            struct stat st{};
            return stat(candidate.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == inode;
        };
        // /proc/self/exe stays this program's file when the file is replaced or removed.
        if (is_image("/proc/self/exe")) return std::string("/proc/self/exe");
        if (!path.empty() && path[0] == '/' && is_image(path)) return path;
        why = "this program's file cannot be found: " + (path.empty() ? std::string("it has no name") : path) +
              " is no longer the file it runs from";
        return std::nullopt;
    }
    why = "this program's file cannot be found in /proc/self/maps";
    return std::nullopt;
}

// Spawns the child: this program's image, with only its own descriptors and with the
// terminal's interruptions held back (the parent decides what an interruption does), and
// the signal of a file-size limit held back until the child ignores it.
// -1 with why set when it cannot be started.
pid_t Spawn(const Fd& request, const Fd& dump, const Fd& status, std::FILE* errfile, std::string& why)
{
    const std::optional<std::string> image = ProgramImage(why);
    if (!image) return -1;
    Fd request_up, dump_up, status_up, errfile_up;
    if (!MoveUp(request.get(), request_up) || !MoveUp(dump.get(), dump_up) || !MoveUp(status.get(), status_up) ||
        (errfile != nullptr && !MoveUp(fileno(errfile), errfile_up))) {
        why = "its descriptors cannot be made: " + SystemError(errno);
        return -1;
    }

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        why = "its descriptors cannot be set up";
        return -1;
    }
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        why = "its attributes cannot be set up";
        return -1;
    }
    bool ok = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
              (errfile_up.get() >= 0
                   ? posix_spawn_file_actions_adddup2(&actions, errfile_up.get(), STDERR_FILENO) == 0
                   : posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0) &&
              posix_spawn_file_actions_adddup2(&actions, request_up.get(), REQUEST_FD) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, dump_up.get(), DUMP_FD) == 0 &&
              posix_spawn_file_actions_adddup2(&actions, status_up.get(), STATUS_FD) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&actions, STATUS_FD + 1) == 0;
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGXFSZ}) sigaddset(&held, signal);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ok = ok && posix_spawnattr_setsigmask(&attr, &held) == 0 && posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
         posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    pid_t pid = -1;
    if (!ok) why = "its descriptors and signals cannot be set up";
    if (ok) {
        std::vector<std::string> variables{tinyformat::composeText("%s=%d", CHILD_VARIABLE, getpid())};
        const std::string own = std::string(CHILD_VARIABLE) + "=";
        for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
            if (std::strncmp(*v, own.c_str(), own.size()) != 0) variables.emplace_back(*v);
        }
#if defined(__SANITIZE_ADDRESS__)
        // The library is no code of ours and is built without the address checker: in the
        // child, its calls of the C library go unchecked, as in a build without the
        // checker, so that a pass ends as it ends for the program users run. A fatal signal
        // ends the child at once there too: the checker's report of one can wait for ever
        // on a lock that the code it interrupted holds (the start of a thread), or let the
        // pass run on to its end meanwhile.
        const std::string options = "ASAN_OPTIONS=";
        const std::string unchecked = "replace_intrin=0:intercept_strlen=0:intercept_strchr=0:intercept_memcmp=0:"
                                      "strict_string_checks=0:strict_memcmp=0:handle_segv=0:handle_sigbus=0:"
                                      "handle_sigfpe=0";
        const auto it = std::find_if(variables.begin(), variables.end(),
                                     [&](const std::string& v) { return v.rfind(options, 0) == 0; });
        if (it == variables.end()) {
            variables.push_back(options + unchecked);
        } else {
            *it += ":" + unchecked;
        }
#endif
        std::vector<char*> envp;
        for (std::string& v : variables) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string name = CHILD_NAME;
        char* argv[] = {name.data(), nullptr};
        const int ret = posix_spawn(&pid, image->c_str(), &actions, &attr, argv, envp.data());
        if (ret != 0) {
            pid = -1;
            why = "no child process can be started: " + SystemError(ret);
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A chunk of the dump on its way, which holds keys in hexadecimal: wiped when it goes.
struct WipedChunk : std::array<uint8_t, 1 << 16> {
    ~WipedChunk() { WipeMemory(data(), size()); }
};

PassOutcome NotRun(const std::string& why)
{
    PassOutcome outcome;
    outcome.end = PassEnd::NOT_RUN;
    outcome.not_run = why;
    return outcome;
}

// The i-th status a child told, when it told that much.
std::optional<Status> StatusAt(const std::string& told, size_t i)
{
    if (told.size() < (i + 1) * sizeof(Status)) return std::nullopt;
    Status status;
    std::memcpy(&status, told.data() + i * sizeof(Status), sizeof(status));
    if (status.magic != MAGIC) return std::nullopt;
    return status;
}

// Why a child that never began its pass ended, as waitpid told.
std::string EndedBeforeItsPass(const std::optional<int>& status)
{
    std::string text = "the child process ended before it began its pass";
    if (status && WIFEXITED(*status)) return text + tinyformat::composeText(" (exit status %d)", WEXITSTATUS(*status));
    if (status && WIFSIGNALED(*status)) return text + tinyformat::composeText(" (signal %d)", WTERMSIG(*status));
    return text;
}

PassOutcome RunInChild(const Request& request, const std::string& directory, const std::string& file,
                       std::FILE* errfile, SerializeData* dump, int interrupt_fd)
{
    std::string message(reinterpret_cast<const char*>(&request), sizeof(request));
    message += directory;
    message += file;
    if (message.size() > MAX_REQUEST) return NotRun("the request does not fit its pipe");
    Fd request_read, request_write, dump_read, dump_write, status_read, status_write;
    if (!MakePipe(request_read, request_write) || !MakePipe(dump_read, dump_write) ||
        !MakePipe(status_read, status_write)) {
        return NotRun("no pipe can be made: " + SystemError(errno));
    }
    if (!WriteAll(request_write.get(), message.data(), message.size())) {
        return NotRun("the request cannot be written: " + SystemError(errno));
    }
    request_write.Reset();
    // What the library wrote to the error file so far goes there before the child's.
    if (errfile != nullptr) std::fflush(errfile);
    std::string why;
    const pid_t pid = Spawn(request_read, dump_write, status_write, errfile, why);
    if (pid < 0) return NotRun(why);
    Child child(pid);
    request_read.Reset();
    dump_write.Reset();
    status_write.Reset();

    // The child's status messages: that it began, then how it ended.
    std::string told;
    bool dump_open = true;
    bool status_open = true;
    WipedChunk chunk;
    bool watched = true;
    bool announced = false;
    while (dump_open || status_open) {
        pollfd fds[3] = {{dump_open ? dump_read.get() : -1, POLLIN, 0},
                         {status_open ? status_read.get() : -1, POLLIN, 0},
                         {interrupt_fd, POLLIN, 0}};
        const int ready = poll(fds, 3, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            watched = false;
            break;
        }
        if (fds[2].revents != 0) {
            child.Reap(true);
            PassOutcome interrupted;
            interrupted.end = PassEnd::INTERRUPTED;
            return interrupted;
        }
        if (fds[0].revents != 0) {
            const ssize_t n = read(dump_read.get(), chunk.data(), chunk.size());
            if (n > 0) {
                if (dump != nullptr) dump->insert(dump->end(), chunk.data(), chunk.data() + n);
            } else if (n == 0 || errno != EINTR) {
                dump_open = false;
            }
        }
        if (fds[1].revents != 0) {
            std::array<char, 4096> bytes;
            const ssize_t n = read(status_read.get(), bytes.data(), bytes.size());
            if (n > 0) {
                told.append(bytes.data(), std::min(static_cast<size_t>(n), MAX_STATUS - told.size()));
            } else if (n == 0 || errno != EINTR) {
                status_open = false;
            }
            if (!announced && StatusAt(told, 0) && StatusAt(told, 0)->end == STATUS_STARTED) {
                announced = true;
                LogMessage("Verifier child %d began its pass over %s\n", pid, (fs::path(directory) / file).string());
            }
        }
    }
    const std::optional<Status> first = StatusAt(told, 0);
    const bool started = first && first->end == STATUS_STARTED;
    const std::optional<Status> last = started ? StatusAt(told, 1) : std::nullopt;
    // A child that told how it ended, or that can no longer be watched, is killed if it
    // has not yet exited.
    const std::optional<int> exit_status = child.Reap(last.has_value() || !watched);
    if (!started) return NotRun(watched ? EndedBeforeItsPass(exit_status) : "the child process could not be watched");
    PassOutcome outcome;
    if (!last) {
        outcome.end = PassEnd::CRASHED;
        return outcome;
    }
    outcome.bytes_read = last->read;
    outcome.records_left_on_disk = last->left_on_disk;
    switch (last->end) {
    case STATUS_NOT_STARTED:
        return NotRun("the child process could not begin its pass: " +
                      (last->result == 0 ? std::string("its watch could not be started") : DbEnv::strerror(last->result)));
    case STATUS_RETURNED:
        outcome.result = last->result;
        return outcome;
    case STATUS_STOPPED:
        outcome.end = PassEnd::STOPPED;
        outcome.stop = static_cast<VerifierStop>(last->stop);
        outcome.limit = last->limit;
        return outcome;
    case STATUS_NO_TEMPORARY_FILE:
        outcome.end = PassEnd::NO_TEMPORARY_FILE;
        outcome.system_error = last->result;
        outcome.temporary_directory = told.substr(2 * sizeof(Status), static_cast<size_t>(last->limit));
        return outcome;
    }
    outcome.end = PassEnd::CRASHED;
    return outcome;
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

uint64_t SaturatingMultiply(uint64_t a, uint64_t b)
{
    return b != 0 && a > std::numeric_limits<uint64_t>::max() / b ? std::numeric_limits<uint64_t>::max() : a * b;
}

uint64_t Milliseconds(std::chrono::milliseconds d)
{
    return d.count() < 0 ? 0 : static_cast<uint64_t>(d.count());
}

// A time in seconds, as short as it is exact: "10 s", "0.5 s".
std::string SecondsText(uint64_t ms)
{
    std::string text = tinyformat::composeText("%d.%03d", ms / 1000, ms % 1000);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + " s";
}

// A size, rounded down, so that "more than" it stays true.
std::string SizeText(uint64_t bytes)
{
    if (bytes < MEBIBYTE) return tinyformat::composeText("%d KiB", bytes >> 10);
    if (bytes >= 10 * MEBIBYTE || bytes % MEBIBYTE == 0) return tinyformat::composeText("%d MiB", bytes >> 20);
    return tinyformat::composeText("%d.%d MiB", bytes >> 20, (bytes % MEBIBYTE) * 10 / MEBIBYTE);
}

} // namespace

std::string PassEndText(const PassOutcome& outcome)
{
    switch (outcome.end) {
    case PassEnd::RETURNED:
        return tinyformat::composeText("returned %d", outcome.result);
    case PassEnd::CRASHED:
        return "crashed";
    case PassEnd::INTERRUPTED:
        return "was interrupted";
    case PassEnd::NOT_RUN:
        return "was not run: " + outcome.not_run;
    case PassEnd::NO_TEMPORARY_FILE:
        return tinyformat::composeText("could not write the temporary file it needs in %s (%s)",
                                       outcome.temporary_directory, SystemError(outcome.system_error));
    case PassEnd::STOPPED:
        break;
    }
    switch (outcome.stop) {
    case VerifierStop::NO_PROGRESS:
        return "was stopped after it used " + SecondsText(outcome.limit) + " of processor time without reading from the file";
    case VerifierStop::CPU_TIME:
        return "was stopped after it used more than " + SecondsText(outcome.limit) + " of processor time";
    case VerifierStop::MEMORY:
        return "was stopped after it used more than " + SizeText(outcome.limit) + " of memory";
    case VerifierStop::OUTPUT:
        return "was stopped after it printed more than " + SizeText(outcome.limit);
    case VerifierStop::NONE:
        break;
    }
    return "was stopped";
}

PassOutcome RunVerifierPass(const VerifierPass& pass, SerializeData* dump, const VerifierBounds& bounds,
                            int interrupt_fd)
{
    boost::system::error_code ec;
    const uintmax_t size = fs::file_size(fs::path(pass.directory) / pass.file, ec);
    const uint64_t file_size = ec ? 0 : static_cast<uint64_t>(size);
    Request request;
    request.flags = pass.flags;
    request.inside_env = pass.inside_env ? 1 : 0;
    request.with_dump = dump != nullptr ? 1 : 0;
    request.no_progress_ms = Milliseconds(bounds.no_progress);
    request.cpu_limit_ms = SaturatingAdd(
        Milliseconds(bounds.cpu_total),
        SaturatingMultiply(Milliseconds(bounds.cpu_per_mebibyte), (file_size + MEBIBYTE - 1) / MEBIBYTE));
    request.memory_limit = bounds.memory;
    request.output_limit = SaturatingAdd(SaturatingMultiply(bounds.output_per_byte, file_size), MEBIBYTE);
    request.directory_size = static_cast<uint32_t>(pass.directory.size());
    request.file_size = static_cast<uint32_t>(pass.file.size());
    return RunInChild(request, pass.directory, pass.file, pass.errfile, dump, interrupt_fd);
}

PassOutcome RunVerifierPassHere(const VerifierPass& pass, SerializeData* dump, const VerifierBounds& bounds,
                                int interrupt_fd)
{
    PassOutcome outcome;
    // The library's file calls are the process's: one pass at a time takes them.
    static std::mutex one_at_a_time;
    const std::lock_guard<std::mutex> lock(one_at_a_time);
    if (here::Readable(interrupt_fd)) {
        outcome.end = PassEnd::INTERRUPTED;
        return outcome;
    }
    here::Reset(bounds, interrupt_fd, pass.errfile);
    WipingStringBuf buf;
    std::ostream out(&buf);
    int cannot_begin = 0;
    records::t_pass = true;
    records::SetFileCalls(true);
    const int result = VerifyWithOwnHandles((fs::path(pass.directory) / pass.file).string(), pass.flags,
                                            pass.inside_env, dump != nullptr ? &out : nullptr, here::Message,
                                            cannot_begin);
    records::NoteEnd();
    records::SetFileCalls(false);
    records::t_pass = false;
    // The library closed every file of its handles; whatever it left is let go.
    for (size_t i = 0; i < records::g_temporary_count; ++i) records::Release(records::g_temporary_files[i]);
    records::g_temporary_count = 0;
    if (pass.errfile != nullptr) std::fflush(pass.errfile);
    outcome.bytes_read = records::g_bytes_read.load();
    outcome.records_left_on_disk = records::g_left_on_disk;
    if (records::g_interrupted) {
        outcome.end = PassEnd::INTERRUPTED;
    } else if (records::g_given_up || records::g_stop_reading) {
        // Not interrupted, a pass stops reading only once its records pass their bound.
        outcome.end = PassEnd::NO_TEMPORARY_FILE;
        outcome.temporary_directory = records::g_refused_directory.data();
        outcome.system_error = records::g_refused_error;
    } else if (cannot_begin != 0) {
        outcome.end = PassEnd::NOT_RUN;
        outcome.not_run = "the library's handles cannot be made: " + std::string(DbEnv::strerror(cannot_begin));
    } else {
        outcome.result = result;
        if (dump != nullptr) *dump = std::move(buf.m_data);
    }
    return outcome;
}

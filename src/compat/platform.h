// The operating-system services the program needs, behind one small interface. This
// build supplies the Linux implementation (platform_linux.cpp); another platform
// provides its own definitions of the same functions.
//
// Texts are UTF-8 on both sides of this interface. A path holding a NUL character is
// refused (EINVAL): the system would read only the part before it. Nothing here logs:
// failures are returned, and the caller decides what to report.
#ifndef TVR_COMPAT_PLATFORM_H
#define TVR_COMPAT_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace compat {

// ---- Errors

// The calling thread's last system error code (errno here).
int LastErrorCode();
// Text of a system error code, without a trailing line break.
std::string ErrorCodeText(int code);

// ---- Files

// Opens a run-time library file handle for a UTF-8 path; null on failure.
std::FILE* OpenFile(const std::string& path, const std::string& mode);

// The error code (beside the system's own) of an open that found something other than
// a regular file at the path: a FIFO or a device, which could block or never end.
inline constexpr int kErrorNotRegularFile = 0x7ffe0001;

// Opens a path with the stdio mode ("r", "a", "w+b", ...) only when it names a regular
// file (links followed), and never waits: a FIFO is not opened for a writer or a reader
// to appear. Null on failure, with the last error EISDIR for a directory and
// kErrorNotRegularFile for any other kind of file.
std::FILE* OpenRegularFile(const std::string& path, const std::string& mode);

// Kind of what is at a path, links followed.
enum class FileKind { MISSING, REGULAR, DIRECTORY, OTHER, UNKNOWN };
// The device and file number that identify a file, whichever path leads to it.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity& a, const FileIdentity& b)
    {
        return a.device == b.device && a.inode == b.inode;
    }
};
// What the path names, links followed; UNKNOWN (with the last error set) when that cannot
// be read. The identity is filled for anything that exists.
FileKind InspectFile(const std::string& path, FileIdentity* identity = nullptr);
// The identity of the file an open descriptor refers to, wherever it has been moved or
// linked since it was opened; false (with the last error set) when it cannot be read.
bool DescriptorIdentity(int fd, FileIdentity& identity);

// Creates a new file that only the current user may read and write, for secrets, and
// opens it for writing. Whatever was at the path before (a file or a link) is removed
// first, so neither its permissions nor its target carry over. Null on failure.
std::FILE* CreateOwnerOnlyFile(const std::string& path);

// Creates a new file that only the current user may read and write and opens it for
// writing. Whatever is already at the path (a file, a directory, a link, even a dangling
// one) is left alone and refused with the error code EEXIST. Null on failure.
std::FILE* CreateNewOwnerOnlyFile(const std::string& path);
// Throws away an unfinished file made by CreateNewOwnerOnlyFile: unwritten buffered
// bytes are dropped, what was written is cut off, the path is removed while it still
// names this file, and the handle is closed.
void DiscardNewFile(std::FILE* file, const std::string& path);

// A file handle for whole-file locks; kInvalidFile when opening failed.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kInvalidFile = -1;

// Opens an existing regular file for reading and writing, never creating it and never
// waiting (the errors as for OpenRegularFile).
FileHandle OpenExistingFile(const std::string& path);
// Takes an exclusive lock on the whole file without waiting. The lock belongs to this
// handle: a second handle on the same file fails, in this process or another, and
// closing the handle releases it.
bool TryLockFileExclusive(FileHandle file);
void CloseFile(FileHandle file);

// Writes the operating system's buffers of an open file to the device.
bool SyncFileToDisk(std::FILE* file);
// The same for an open descriptor (a file or a directory), through the installed sync
// function: the system's own unless a test installed another.
bool SyncDescriptor(int fd);
// The system's sync of a descriptor (fsync), retried when a signal interrupts it.
bool SystemSyncDescriptor(int fd);
// Installs the function behind SyncDescriptor (null: the system's) and returns the one
// it replaces. Tests install one to see what reaches the device in which order; it must
// still sync, through the function it replaced.
using SyncFunction = bool (*)(int fd);
SyncFunction SetSyncFunction(SyncFunction sync);
// Sets the length of an open file (shortening or extending it).
bool SetFileLength(std::FILE* file, std::uint64_t length);
// Renames a file, replacing the target when it exists.
bool RenameReplacing(const std::string& from, const std::string& to);
// Renames a file to a name that nothing has: whatever is at the target (a file, a
// directory, a link, even a dangling one) is left alone and refused with the error code
// EEXIST. Where the file system cannot rename so, the file is linked under the new name
// and then loses the old one.
bool RenameNoReplace(const std::string& from, const std::string& to);

// ---- Locked pages

std::size_t PageSize();
// A readable and writable block of at least len bytes (a whole number of pages), or
// null. When a block is returned, locked tells whether it was locked in memory. The
// block is also kept out of core dumps where the platform allows.
void* AllocatePages(std::size_t len, bool& locked);
// Unlocks and releases a block from AllocatePages (the caller wipes it first).
void FreePages(void* block, std::size_t len);
// How many bytes the process may lock; SIZE_MAX when no limit is known.
std::size_t LockablePageLimit();

// ---- Randomness

// Fills buf with len bytes from the operating system's cryptographic source; false
// when the source cannot deliver.
bool ReadOsRandom(unsigned char* buf, std::size_t len);

// ---- Process and machine

// The user's per-user application-data folder (created when asked); empty on failure.
std::string UserDataFolder(bool create);
// The process's arguments as UTF-8 texts, the program name first. Platforms whose
// entry point receives them in another encoding convert them here.
std::vector<std::string> CommandLineArguments(int argc, char* argv[]);
// Console input and output in UTF-8 (nothing to do where the console already is).
void SetConsoleUtf8();
// Runs a command through the shell and waits for it. Returns its exit status, 128 plus
// the signal number when a signal ended it, or -1 when it could not be run.
int RunShellCommand(const std::string& command);
// Processors this process may run on; 1 when that cannot be found out.
int ProcessorCount();
// Path of the running program file; empty when unknown.
std::string ModulePath();

std::uint32_t ProcessId();
std::uint64_t ThreadId();

// Bulk system statistics, used only as entropy: appends the contents of a few
// system-wide counters files to out. Missing sources are skipped.
void ReadSystemStatistics(std::vector<unsigned char>& out, std::size_t max_bytes);

} // namespace compat

#endif // TVR_COMPAT_PLATFORM_H

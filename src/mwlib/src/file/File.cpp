/*
 * Reads, writes, copies and links files through POSIX descriptors, turning failures into
 * FileException. Content reaches a name in two ways: Replace and CopyTo fill a temporary file,
 * sync it and rename it over the target, while CopyInto and WriteNew build the target directly and
 * remove it if a step fails. The remaining writers change the file in place, so a failure there
 * can leave part of the change behind. Descriptor closes on early exits, and the writers also
 * check the result of closing.
 */
#include <mw/file/File.h>

#include <mw/common/Format.h>
#include <mw/common/Logger.h>
#include <mw/exceptions/FileException.h>

#include <compat/platform.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A POSIX descriptor closed on every way out.
class Descriptor
{
public:
    Descriptor(const FilePath& path, int flags) : m_fd(::open(path.ToString().c_str(), flags | O_CLOEXEC, 0644)) {}
    ~Descriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Get() const { return m_fd; }

    // Closing can report a write that failed late; a failed close is a failed write.
    bool Close()
    {
        const int fd = m_fd;
        // Cleared before the close, so the destructor cannot close the same number again, even
        // when this close fails.
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

// A negative offset writes at the descriptor's own position; otherwise pwrite is used and the
// offset moves along. Short writes are continued: if 4 of 10 bytes land at offset 100, the next
// round writes 6 bytes at 104.
bool WriteAll(int fd, const uint8_t* data, size_t len, int64_t offset)
{
    while (len > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, data, len) : ::pwrite(fd, data, len, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
        if (offset >= 0) offset += n;
    }
    return true;
}

// Must be asked before a cast to off_t, which is signed: a larger value could turn negative, and
// WriteAll reads a negative offset as "no offset".
bool FitsOffset(uint64_t value) { return value <= uint64_t(std::numeric_limits<off_t>::max()); }

} // namespace

bool File::Exists() const { return m_path.Exists() && !m_path.IsDirectory(); }

uint64_t File::GetSize() const
{
    // A missing file counts as empty, so callers that need to tell the two apart have to check for
    // existence themselves.
    if (!m_path.Exists()) return 0;
    std::error_code ec;
    const uintmax_t size = fs::file_size(m_path.GetFSPath(), ec);
    if (ec) throw FileException(ComposeMessage("Failed to determine size of {}", *this), "GetSize");
    return size;
}

void File::Truncate(uint64_t size)
{
    // Without O_CREAT a missing file is an error. A size beyond the current end extends the file
    // with zero bytes.
    Descriptor fd(m_path, O_WRONLY);
    if (!fd.IsOpen() || !FitsOffset(size) || ::ftruncate(fd.Get(), off_t(size)) != 0 || !fd.Close()) {
        throw FileException(ComposeMessage("Failed to truncate {}", m_path), "Truncate");
    }
}

namespace {

// Syncs a finished temporary file and renames it over the target; the temporary file
// is removed on failure.
bool MoveIntoPlace(const FilePath& temp, const FilePath& target, bool written)
{
    std::error_code ec;
    bool ok = written;
    if (ok) {
        // The content is synced before the rename, so that after a crash the target name does not
        // lead to data that never reached the device.
        Descriptor fd(temp, O_RDONLY);
        ok = fd.IsOpen() && compat::SyncDescriptor(fd.Get());
    }
    if (ok) {
        fs::rename(temp.GetFSPath(), target.GetFSPath(), ec);
        ok = !ec;
    }
    if (!ok) fs::remove(temp.GetFSPath(), ec);
    return ok;
}

// The temporary file sits beside its target, which keeps the rename within one directory.
// FilePath::RemoveNumberedFiles knows the same suffix and clears leftovers by it.
FilePath TempPathFor(const FilePath& target) { return FilePath(target.ToString() + ".tmp"); }

FileException CopyFailure(const FilePath& source, const FilePath& target)
{
    return FileException(ComposeMessage("Failed to copy {} to {}", source, target), "CopyTo");
}

// Writing over a directory tree or over the source itself would lose data.
bool IsRefusedCopyTarget(const FilePath& source, const FilePath& target)
{
    std::error_code ec;
    // Errors are ignored on purpose: a target that does not exist yet makes these queries fail
    // with false, and is accepted. The equivalence test also catches the source under another
    // name, such as a hard link.
    return fs::is_directory(target.GetFSPath(), ec) || fs::equivalent(source.GetFSPath(), target.GetFSPath(), ec) ||
           source == target;
}

} // namespace

void File::CopyTo(const FilePath& target) const
{
    if (IsRefusedCopyTarget(m_path, target)) throw CopyFailure(m_path, target);

    const FilePath temp = TempPathFor(target);
    std::error_code ec;
    // Overwriting lets a temporary file left by an interrupted copy be reused. A failed copy is
    // passed on as not written, so MoveIntoPlace removes the remains and the target keeps its old
    // content.
    fs::copy_file(m_path.GetFSPath(), temp.GetFSPath(), fs::copy_options::overwrite_existing, ec);
    if (!MoveIntoPlace(temp, target, !ec)) throw CopyFailure(m_path, target);
}

// Swaps in the whole new content: until the rename the old file stays intact under its name. The
// final directory sync makes the rename itself durable; if only that sync throws, the new content
// is already in place.
void File::Replace(const std::vector<uint8_t>& bytes)
{
    const auto fail = [&] { return FileException(ComposeMessage("Failed to write to file: {}", m_path), "Write"); };
    std::error_code ec;
    if (fs::is_directory(m_path.GetFSPath(), ec)) throw fail();
    m_path.GetParent().CreateDir();
    const FilePath temp = TempPathFor(m_path);
    bool written;
    {
        // The inner scope ends the descriptor's life before MoveIntoPlace opens the file again to
        // sync and rename it.
        Descriptor fd(temp, O_WRONLY | O_CREAT | O_TRUNC);
        written = fd.IsOpen() && WriteAll(fd.Get(), bytes.data(), bytes.size(), -1) && fd.Close();
    }
    if (!MoveIntoPlace(temp, m_path, written)) throw fail();
    m_path.GetParent().Sync();
}

namespace {

// Copies count bytes of source from offset in to the end of out.
bool CopyBytes(int source, uint64_t in, int out, uint64_t count)
{
    auto offset = off_t(in);
    while (count > 0) {
        // The call advances offset itself, and count shrinks with it, so the fallback loop below
        // resumes exactly where the in-kernel copy stopped. One request is capped at 1 GiB.
        const ssize_t n = ::copy_file_range(source, &offset, out, nullptr, size_t(std::min<uint64_t>(count, 1u << 30)), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
        // Zero means the source ended before count bytes were copied, which is a failure and not a
        // short success.
        if (n <= 0) return false;
        count -= uint64_t(n);
    }
    // File systems without an in-kernel copy take the long way.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(count, 1u << 20)));
    while (count > 0) {
        const ssize_t n = ::pread(source, buffer.data(), size_t(std::min<uint64_t>(count, buffer.size())), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !WriteAll(out, buffer.data(), size_t(n), -1)) return false;
        offset += n;
        count -= uint64_t(n);
    }
    return true;
}

// Makes target a file of length bytes of source (when there is one) followed by tail,
// synced to the device. A file at target with other names (a list linked under a
// second index by a commit that never landed) is unlinked first, so that its other
// names keep their content.
bool FillNewFile(const FilePath& target, const FilePath* source, uint64_t length, const std::vector<uint8_t>& tail)
{
    struct stat st {
    };
    // Uses lstat to look at the name itself, so a symbolic link is not taken for a regular file
    // with several names.
    if (::lstat(target.ToString().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1 &&
        ::unlink(target.ToString().c_str()) != 0) {
        return false;
    }
    Descriptor out(target, O_WRONLY | O_CREAT | O_TRUNC);
    if (!out.IsOpen() || !FitsOffset(length + tail.size())) return false;
    // With length 0 the source is never dereferenced, which is what lets WriteNew pass null.
    if (length > 0) {
        Descriptor in(*source, O_RDONLY);
        if (!in.IsOpen() || !CopyBytes(in.Get(), 0, out.Get(), length)) return false;
    }
    // The sync needs the descriptor still open, so the order is write, sync, close; the first step
    // to fail skips the rest.
    return WriteAll(out.Get(), tail.data(), tail.size(), -1) && compat::SyncDescriptor(out.Get()) && out.Close();
}

} // namespace

// Builds target from the first length bytes of this file plus tail: length 100 and a 20-byte tail
// give 120 bytes. There is no temporary file, so a failure removes target, and any earlier content
// under that name is lost. The parent directory is not synced here; AppendOnlyFile::Commit does
// that afterwards.
void File::CopyInto(const FilePath& target, uint64_t length, const std::vector<uint8_t>& tail) const
{
    if (IsRefusedCopyTarget(m_path, target)) throw CopyFailure(m_path, target);
    if (!FillNewFile(target, &m_path, length, tail)) {
        std::error_code ec;
        fs::remove(target.GetFSPath(), ec);
        throw CopyFailure(m_path, target);
    }
}

// Like CopyInto without a source: the content is synced, but the directory entry is not.
void File::WriteNew(const std::vector<uint8_t>& bytes)
{
    std::error_code ec;
    if (fs::is_directory(m_path.GetFSPath(), ec)) {
        throw FileException(ComposeMessage("Failed to write to file: {}", m_path), "Write");
    }
    m_path.GetParent().CreateDir();
    if (!FillNewFile(m_path, nullptr, 0, bytes)) {
        fs::remove(m_path.GetFSPath(), ec);
        throw FileException(ComposeMessage("Failed to write to file: {}", m_path), "Write");
    }
}

// Returns true when target names this very file afterwards, and false when the hard link could not
// be made. In the false case the old target is already gone, so the caller has to produce it
// another way.
bool File::LinkAs(const FilePath& target) const
{
    std::error_code ec;
    if (fs::is_directory(target.GetFSPath(), ec)) {
        throw FileException(ComposeMessage("Failed to write to file: {}", target), "Write");
    }
    // Has to come before the removal: if target is this file's own path, removing it would delete
    // the content to be linked.
    if (fs::equivalent(m_path.GetFSPath(), target.GetFSPath(), ec)) return true;
    // A name left by a commit that never landed may share this file's content: it is
    // unlinked, never written through.
    target.Remove();
    fs::create_hard_link(m_path.GetFSPath(), target.GetFSPath(), ec);
    return !ec;
}

void File::Create()
{
    m_path.GetParent().CreateDir();
    if (Exists()) return;
    LogMweb(mw::LOG_LEVEL_INFO, "Create", __LINE__, "File {} does not exist. Creating it now.", *this);
    // Opened without O_TRUNC, so a file that appears after the check above keeps its content.
    Descriptor fd(m_path, O_WRONLY | O_CREAT);
    if (!fd.IsOpen() || !fd.Close()) throw FileException(ComposeMessage("Failed to create file: {}", *this), "Create");
}

// Overwrites in place and creates the file if needed. With truncate the file ends right after the
// written bytes: 5 bytes at offset 10 leave it 15 bytes long. Empty bytes skip the write, so
// truncating then requires an existing file.
void File::Write(uint64_t offset, const std::vector<uint8_t>& bytes, bool truncate)
{
    if (!bytes.empty()) {
        Descriptor fd(m_path, O_WRONLY | O_CREAT);
        if (!fd.IsOpen() || !FitsOffset(offset + bytes.size()) ||
            !WriteAll(fd.Get(), bytes.data(), bytes.size(), int64_t(offset)) || !fd.Close()) {
            throw FileException(ComposeMessage("Failed to write to file: {}", m_path), "Write");
        }
    }
    if (truncate) Truncate(offset + bytes.size());
}

// Appends: O_APPEND places the bytes at the current end of the file.
void File::Write(const std::vector<uint8_t>& bytes)
{
    if (!Exists()) Create();
    Descriptor fd(m_path, O_WRONLY | O_APPEND);
    if (!fd.IsOpen() || !WriteAll(fd.Get(), bytes.data(), bytes.size(), -1) || !fd.Close()) {
        throw FileException(ComposeMessage("Failed to write to file: {}", m_path), "Write");
    }
}

// Patches single bytes of an existing file in ascending offset order. A failure midway leaves the
// earlier bytes changed.
void File::WriteBytes(const std::map<uint64_t, uint8_t>& bytes)
{
    const auto fail = [&] {
        return FileException(ComposeMessage("Failed to write to file: {}", m_path), "WriteBytes");
    };
    Descriptor fd(m_path, O_RDWR);
    if (!fd.IsOpen()) throw fail();
    for (const auto& [offset, value] : bytes) {
        if (!FitsOffset(offset) || !WriteAll(fd.Get(), &value, 1, int64_t(offset))) throw fail();
    }
    if (!fd.Close()) throw fail();
}

std::vector<uint8_t> File::ReadBytes(uint64_t start, uint64_t count) const
{
    std::error_code ec;
    const fs::file_status status = fs::status(m_path.GetFSPath(), ec);
    if (ec || status.type() == fs::file_type::not_found) {
        throw FileException(ComposeMessage("{} not found", *this), "ReadBytes");
    }
    Descriptor fd(m_path, O_RDONLY);
    struct stat st {
    };
    // The size is taken from the open descriptor, so it belongs to the file being read even if the
    // name is replaced meanwhile.
    if (!fd.IsOpen() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        throw FileException(ComposeMessage("Failed to open {} for reading", *this), "ReadBytes");
    }
    const auto short_read = [&] {
        return FileException(ComposeMessage("Failed to read {} bytes from {}.", count, *this), "ReadBytes");
    };
    const auto size = uint64_t(st.st_size);
    // Subtracting avoids an overflow in start + count. With size 100 and start 90, a count of 20
    // exceeds the remaining 10 and is refused before a buffer is allocated.
    if (start > size || count > size - start) throw short_read();

    std::vector<uint8_t> bytes(count);
    uint64_t have = 0;
    while (have < count) {
        const ssize_t n = ::pread(fd.Get(), bytes.data() + have, count - have, off_t(start + have));
        if (n < 0 && errno == EINTR) continue;
        // A file cut short meanwhile must not come back zero-filled.
        if (n <= 0) throw short_read();
        have += uint64_t(n);
    }
    return bytes;
}

std::vector<uint8_t> File::ReadBytes() const
{
    std::error_code ec;
    const fs::file_status status = fs::status(m_path.GetFSPath(), ec);
    if (ec || status.type() == fs::file_type::not_found) {
        throw FileException(ComposeMessage("{} not found", *this), "ReadBytes");
    }
    return ReadBytes(0, GetSize());
}

void File::Sync() const
{
    Descriptor fd(m_path, O_RDONLY);
    if (!fd.IsOpen() || !compat::SyncDescriptor(fd.Get())) {
        throw FileException(ComposeMessage("Failed to sync {}", *this), "Sync");
    }
}

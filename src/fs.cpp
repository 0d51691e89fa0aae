/*
 * Turns paths into open stdio files, C++ streams and whole-file locks. Opening a stream closes its
 * old file first, adds the stream's own direction flag, translates the flags to a stdio mode text,
 * opens the FILE and lays a stdio_filebuf over it; closing takes the pair apart again. A lock
 * opens its file in the constructor, locks it in TryAcquire and lets go in the destructor.
 */
#include <fs.h>

#include <cerrno>

namespace fsbridge {

std::FILE* OpenCFile(const fs::path& path, const char* mode)
{
    return compat::OpenFile(path.string(), mode);
}

std::FILE* OpenRegularCFile(const fs::path& path, const char* mode)
{
    return compat::OpenRegularFile(path.string(), mode);
}

std::optional<fs::path> ExternalPath(const std::string& text)
{
    // A std::string knows its length, so find also sees a NUL in the middle: as a C string the
    // three characters 'a', NUL, 'b' would name the file "a". Empty text passes and gives an empty
    // path.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return fs::path(text);
}

fs::path ResolvedPath(const fs::path& path)
{
    boost::system::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    // Both lookups report through ec, so a failure falls back to the best path so far instead of
    // throwing. The fallback lexically_normal works on the text alone and follows no links.
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) resolved = absolute.lexically_normal();
    while (resolved.filename() == "." && resolved.has_parent_path()) resolved = resolved.parent_path();
    return resolved;
}

std::string OpenModeText(std::ios_base::openmode mode)
{
    using std::ios_base;
    // No stdio mode means "start at the end once", so the flag is dropped before matching and the
    // open methods seek for themselves.
    mode &= ~ios_base::ate;
    const auto in = ios_base::in, out = ios_base::out, app = ios_base::app, trunc = ios_base::trunc, bin = ios_base::binary;
    if (mode == out || mode == (out | trunc)) return "w";
    if (mode == app || mode == (out | app)) return "a";
    if (mode == (out | bin) || mode == (out | trunc | bin)) return "wb";
    if (mode == (app | bin) || mode == (out | app | bin)) return "ab";
    if (mode == in) return "r";
    if (mode == (in | out)) return "r+";
    if (mode == (in | out | trunc)) return "w+";
    if (mode == (in | app) || mode == (in | out | app)) return "a+";
    if (mode == (in | bin)) return "rb";
    if (mode == (in | out | bin)) return "r+b";
    if (mode == (in | out | trunc | bin)) return "w+b";
    if (mode == (in | app | bin) || mode == (in | out | app | bin)) return "a+b";
    return "";
}

namespace {

constexpr std::size_t kStreamBufferSize = 4096;

using FileBuffer = __gnu_cxx::stdio_filebuf<char>;

// Both stream kinds hold a stdio file and the buffer over it; these open and close the
// pair. On failure the stream gets failbit and holds nothing.
template <typename Stream>
bool OpenStream(Stream& stream, std::unique_ptr<FileBuffer>& filebuf, std::FILE*& file, const fs::path& path,
                std::ios_base::openmode mode, FileKinds kinds = FileKinds::ANY)
{
    const std::string mode_text = OpenModeText(mode);
    file = kinds == FileKinds::REGULAR_ONLY ? OpenRegularCFile(path, mode_text.c_str())
                                            : OpenCFile(path, mode_text.c_str());
    if (file == nullptr) {
        stream.setstate(std::ios_base::failbit);
        return false;
    }
    filebuf = std::make_unique<FileBuffer>(file, mode, kStreamBufferSize);
    // Setting a buffer also clears the error state, so a stream left bad by its null buffer or by
    // an earlier failed open becomes usable.
    stream.rdbuf(filebuf.get());
    return true;
}

template <typename Stream>
void CloseStream(Stream& stream, std::unique_ptr<FileBuffer>& filebuf, std::FILE*& file)
{
    if (file != nullptr) {
        // The buffer has to write out its pending bytes while the FILE is still open. Closing a
        // stdio_filebuf made from a FILE leaves that FILE open, hence the fclose after it.
        filebuf->close();
        std::fclose(file);
    }
    file = nullptr;
    // Detaches the buffer before it is freed. A null buffer sets badbit, so reads and writes fail
    // until the next successful open.
    stream.rdbuf(nullptr);
    filebuf.reset();
}

} // namespace

ifstream::ifstream() : std::istream(nullptr) {}

ifstream::ifstream(const fs::path& path, std::ios_base::openmode mode, FileKinds kinds) : std::istream(nullptr)
{
    open(path, mode, kinds);
}

ifstream::~ifstream()
{
    close();
}

void ifstream::open(const fs::path& path, std::ios_base::openmode mode, FileKinds kinds)
{
    close();
    mode |= std::ios_base::in;
    if (OpenStream(*this, m_filebuf, m_file, path, mode, kinds) && (mode & std::ios_base::ate)) {
        seekg(0, std::ios_base::end);
    }
}

bool ifstream::is_open() const
{
    return m_filebuf && m_filebuf->is_open();
}

void ifstream::close()
{
    CloseStream(*this, m_filebuf, m_file);
}

ofstream::ofstream() : std::ostream(nullptr) {}

ofstream::ofstream(const fs::path& path, std::ios_base::openmode mode) : std::ostream(nullptr)
{
    open(path, mode);
}

ofstream::~ofstream()
{
    close();
}

void ofstream::open(const fs::path& path, std::ios_base::openmode mode)
{
    close();
    mode |= std::ios_base::out;
    if (OpenStream(*this, m_filebuf, m_file, path, mode) && (mode & std::ios_base::ate)) seekp(0, std::ios_base::end);
}

bool ofstream::is_open() const
{
    return m_filebuf && m_filebuf->is_open();
}

void ofstream::close()
{
    CloseStream(*this, m_filebuf, m_file);
}

ExclusiveFileLock::ExclusiveFileLock(const fs::path& path)
{
    m_handle = compat::OpenExistingFile(path.string());
    // Taken at once, because a later system call could replace the error; TryAcquire leaves this
    // text in place for Reason.
    if (m_handle == compat::kInvalidFile) m_reason = LastSystemErrorText();
}

ExclusiveFileLock::~ExclusiveFileLock()
{
    // Closing the handle is what releases the lock; there is no separate unlock.
    compat::CloseFile(m_handle);
}

bool ExclusiveFileLock::TryAcquire()
{
    if (m_handle == compat::kInvalidFile) return false;
    if (!compat::TryLockFileExclusive(m_handle)) {
        // The system's text for a lock held elsewhere ("Resource temporarily unavailable")
        // would not say so.
        m_reason = compat::LastErrorCode() == EWOULDBLOCK ? "Locked by another process" : LastSystemErrorText();
        return false;
    }
    return true;
}

std::string LastSystemErrorText()
{
    const int code = compat::LastErrorCode();
    return compat::ErrorCodeText(code);
}

std::string FilesystemErrorMessage(const fs::filesystem_error& e)
{
    return e.what();
}

} // namespace fsbridge

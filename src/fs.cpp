#include <fs.h>

namespace fsbridge {

std::FILE* OpenCFile(const fs::path& path, const char* mode)
{
    return compat::OpenFile(path.string(), mode);
}

std::string OpenModeText(std::ios_base::openmode mode)
{
    using std::ios_base;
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
} // namespace

ifstream::ifstream() : std::istream(nullptr) {}

ifstream::ifstream(const fs::path& path, std::ios_base::openmode mode) : std::istream(nullptr)
{
    open(path, mode);
}

ifstream::~ifstream()
{
    close();
}

void ifstream::open(const fs::path& path, std::ios_base::openmode mode)
{
    close();
    mode |= std::ios_base::in;
    m_file = OpenCFile(path, OpenModeText(mode).c_str());
    if (m_file == nullptr) {
        setstate(std::ios_base::failbit);
        return;
    }
    m_filebuf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(m_file, mode, kStreamBufferSize);
    rdbuf(m_filebuf.get());
    if (mode & std::ios_base::ate) seekg(0, std::ios_base::end);
}

bool ifstream::is_open() const
{
    return m_filebuf && m_filebuf->is_open();
}

void ifstream::close()
{
    if (m_file != nullptr) {
        m_filebuf->close();
        std::fclose(m_file);
    }
    m_file = nullptr;
    rdbuf(nullptr);
    m_filebuf.reset();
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
    m_file = OpenCFile(path, OpenModeText(mode).c_str());
    if (m_file == nullptr) {
        setstate(std::ios_base::failbit);
        return;
    }
    m_filebuf = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(m_file, mode, kStreamBufferSize);
    rdbuf(m_filebuf.get());
    if (mode & std::ios_base::ate) seekp(0, std::ios_base::end);
}

bool ofstream::is_open() const
{
    return m_filebuf && m_filebuf->is_open();
}

void ofstream::close()
{
    if (m_file != nullptr) {
        m_filebuf->close();
        std::fclose(m_file);
    }
    m_file = nullptr;
    rdbuf(nullptr);
    m_filebuf.reset();
}

ExclusiveFileLock::ExclusiveFileLock(const fs::path& path)
{
    m_handle = compat::OpenExistingFile(path.string());
    if (m_handle == compat::kInvalidFile) m_reason = LastSystemErrorText();
}

ExclusiveFileLock::~ExclusiveFileLock()
{
    compat::CloseFile(m_handle);
}

bool ExclusiveFileLock::TryAcquire()
{
    if (m_handle == compat::kInvalidFile) return false;
    if (!compat::TryLockFileExclusive(m_handle)) {
        m_reason = LastSystemErrorText();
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

// File-system paths (Boost.Filesystem) and the one place where paths become open files,
// whole-file locks and error texts.
#ifndef TVR_FS_H
#define TVR_FS_H

#include <compat/platform.h>

#include <boost/filesystem.hpp>

#include <ext/stdio_filebuf.h>

#include <cstdio>
#include <ios>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace fs = boost::filesystem;

namespace fsbridge {

// A run-time library file handle for the path; null when it cannot be opened.
std::FILE* OpenCFile(const fs::path& path, const char* mode);
// The same for a regular file only, opened without ever waiting: for paths that come
// from outside, where a FIFO would block and a device would never end.
std::FILE* OpenRegularCFile(const fs::path& path, const char* mode);

// Which files a stream opens: any, or only a regular file (as OpenRegularCFile).
enum class FileKinds { ANY, REGULAR_ONLY };

// A path whose text comes from outside (a request, an option, a file): none when the text
// holds a NUL, which the system would read as the end of the path, so that another file
// than the one asked for would be used. Every such text becomes a path through here.
std::optional<fs::path> ExternalPath(const std::string& text);

// The path with links, "." and ".." resolved as far as it exists and the rest normalized,
// without trailing "." elements: one text for every spelling of one place, also of one
// that does not exist yet. Never throws; what cannot be resolved comes back absolute
// and normalized.
fs::path ResolvedPath(const fs::path& path);

// The stdio mode text of stream open flags ("ate" ignored); empty for combinations
// that have none.
std::string OpenModeText(std::ios_base::openmode mode);

// Streams over a stdio file opened through OpenCFile. Until an open succeeds, every
// read or write fails.
class ifstream : public std::istream
{
public:
    ifstream();
    explicit ifstream(const fs::path& path, std::ios_base::openmode mode = std::ios_base::in,
                      FileKinds kinds = FileKinds::ANY);
    ~ifstream() override;
    void open(const fs::path& path, std::ios_base::openmode mode = std::ios_base::in,
              FileKinds kinds = FileKinds::ANY);
    bool is_open() const;
    void close();

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_filebuf;
    std::FILE* m_file = nullptr;
};

class ofstream : public std::ostream
{
public:
    ofstream();
    explicit ofstream(const fs::path& path, std::ios_base::openmode mode = std::ios_base::out);
    ~ofstream() override;
    void open(const fs::path& path, std::ios_base::openmode mode = std::ios_base::out);
    bool is_open() const;
    void close();

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_filebuf;
    std::FILE* m_file = nullptr;
};

// An exclusive lock on the whole of an existing file that never waits. The lock is
// held from a successful TryAcquire until the object is destroyed; a second lock object
// on the same file fails, in this process or another.
class ExclusiveFileLock
{
public:
    explicit ExclusiveFileLock(const fs::path& path);
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock&) = delete;
    ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

    bool TryAcquire();
    std::string Reason() const { return m_reason; }

private:
    std::string m_reason;
    compat::FileHandle m_handle;
};

// Text of the calling thread's last system error.
std::string LastSystemErrorText();
std::string FilesystemErrorMessage(const fs::filesystem_error& e);

} // namespace fsbridge

#endif // TVR_FS_H

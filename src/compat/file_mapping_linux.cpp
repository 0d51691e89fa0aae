#include <compat/file_mapping.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compat {

int MapFileReadOnly(const std::string& path, ReadOnlyMapping& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return EBADF;
    struct stat st {
    };
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (st.st_size <= 0) {
        ::close(fd);
        return EINVAL;
    }
    const auto length = static_cast<std::size_t>(st.st_size);
    void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    out.data = static_cast<const std::uint8_t*>(view);
    out.size = length;
    out.view = view;
    out.view_length = length;
    out.file = fd;
    return 0;
}

void UnmapFile(ReadOnlyMapping& mapping)
{
    if (mapping.view) ::munmap(mapping.view, mapping.view_length);
    if (mapping.file >= 0) ::close(mapping.file);
    mapping = ReadOnlyMapping{};
}

bool SyncDirectory(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc == -1 && errno == EINTR);
    ::close(fd);
    return rc == 0;
}

} // namespace compat

#include <compat/file_mapping.h>

#include <compat/platform.h>

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace compat {

int MapFileReadOnly(const std::string& path, ReadOnlyMapping& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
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
    out.file = fd;
    return 0;
}

void UnmapFile(ReadOnlyMapping& mapping)
{
    if (mapping.data) ::munmap(const_cast<std::uint8_t*>(mapping.data), mapping.size);
    if (mapping.file >= 0) ::close(mapping.file);
    mapping = ReadOnlyMapping{};
}

bool SyncDirectory(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = SyncDescriptor(fd);
    ::close(fd);
    return synced;
}

} // namespace compat

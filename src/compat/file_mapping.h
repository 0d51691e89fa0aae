// Read-only whole-file mappings and directory syncs for the MWEB chain state's files.
// This build supplies the Linux implementation (file_mapping_linux.cpp).
#ifndef TVR_COMPAT_FILE_MAPPING_H
#define TVR_COMPAT_FILE_MAPPING_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace compat {

// A mapped view of a whole file. The file handle is owned by the mapping.
struct ReadOnlyMapping {
    const std::uint8_t* data{nullptr};
    std::size_t size{0};
    int file{-1};
};

// Maps the existing file at path read-only. Returns 0, or the system error code on
// failure (the open's own when the file can't be opened, EINVAL when the file is
// empty), in which case nothing is left open.
int MapFileReadOnly(const std::string& path, ReadOnlyMapping& out);
// Releases a mapping and its file handle; an empty mapping is left alone.
void UnmapFile(ReadOnlyMapping& mapping);

// Writes a directory's entries (new, renamed and removed names) to the device.
bool SyncDirectory(const std::string& path);

} // namespace compat

#endif // TVR_COMPAT_FILE_MAPPING_H

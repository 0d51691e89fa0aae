#include <mw/file/FilePath.h>

#include <compat/file_mapping.h>
#include <mw/common/Format.h>
#include <mw/exceptions/FileException.h>

namespace fs = std::filesystem;

bool FilePath::Exists() const
{
    std::error_code ec;
    const fs::file_status status = fs::status(m_path, ec);
    if (status.type() == fs::file_type::not_found) return false;
    if (ec || status.type() == fs::file_type::none) {
        throw FileException(ComposeMessage("Error ({}) while checking if {} exists", ec.message(), *this), "Exists");
    }
    return true;
}

bool FilePath::IsDirectory() const
{
    std::error_code ec;
    const fs::file_status status = fs::status(m_path, ec);
    if (ec) {
        throw FileException(ComposeMessage("Error ({}) while checking if {} is a directory", ec.message(), *this),
                            "IsDirectory");
    }
    return status.type() == fs::file_type::directory;
}

void FilePath::Remove() const
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
    if (!ec) return;
    std::error_code status_ec;
    const fs::file_status status = fs::symlink_status(m_path, status_ec);
    if (!status_ec && status.type() != fs::file_type::not_found) {
        throw FileException(ComposeMessage("Error ({}) while trying to remove {}", ec.message(), *this), "Remove");
    }
}

FilePath FilePath::CreateDir() const
{
    std::error_code ec;
    fs::create_directories(m_path, ec);
    if (ec) {
        std::error_code dir_ec;
        if (!fs::is_directory(m_path, dir_ec)) {
            throw FileException(ComposeMessage("Error ({}) while trying to create directory {}", ec.message(), *this),
                                "CreateDir");
        }
    }
    return *this;
}

FilePath FilePath::GetParent() const
{
    fs::path parent = m_path.parent_path();
    if (parent.empty()) throw FileException(ComposeMessage("Can't find parent path for {}", *this), "GetParent");
    return FilePath(std::move(parent));
}

void FilePath::Sync() const
{
    if (!compat::SyncDirectory(m_path.string())) {
        throw FileException(ComposeMessage("Failed to sync directory {}", *this), "Sync");
    }
}

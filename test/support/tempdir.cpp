/*
 * Makes a uniquely named directory under the system's temporary directory, writes and reads whole
 * files there in binary mode so that bytes pass unchanged, and removes the tree on destruction.
 */
#include <support/tempdir.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir()
{
    m_path = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tvr-test-%%%%-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(m_path);
}

TempDir::~TempDir()
{
    // Errors land in ec and are dropped, since a destructor must not throw.
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
}

boost::filesystem::path TempDir::WriteFile(const std::string& name, const std::string& text) const
{
    const boost::filesystem::path file = m_path / name;
    std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
    return file;
}

std::string TempDir::ReadFile(const boost::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh directory for one test, removed with everything in it afterwards.
#ifndef TVR_TEST_SUPPORT_TEMPDIR_H
#define TVR_TEST_SUPPORT_TEMPDIR_H

#include <boost/filesystem.hpp>

#include <string>

class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const boost::filesystem::path& path() const { return m_path; }
    // Writes text to a file in the directory and returns its path.
    boost::filesystem::path WriteFile(const std::string& name, const std::string& text) const;
    static std::string ReadFile(const boost::filesystem::path& path);

private:
    boost::filesystem::path m_path;
};

#endif // TVR_TEST_SUPPORT_TEMPDIR_H

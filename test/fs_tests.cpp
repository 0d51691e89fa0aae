#include <fs.h>

#include <support/tempdir.h>

#include "util/file_lock_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::ios_base;

TEST(FsTest, OpenModeText)
{
    struct Case {
        ios_base::openmode mode;
        const char* text;
    };
    const auto in = ios_base::in, out = ios_base::out, app = ios_base::app, trunc = ios_base::trunc,
               bin = ios_base::binary, ate = ios_base::ate;
    const Case cases[] = {
        {out, "w"}, {out | trunc, "w"}, {app, "a"}, {out | app, "a"}, {out | bin, "wb"}, {out | trunc | bin, "wb"},
        {app | bin, "ab"}, {out | app | bin, "ab"}, {in, "r"}, {in | out, "r+"}, {in | out | trunc, "w+"},
        {in | app, "a+"}, {in | out | app, "a+"}, {in | bin, "rb"}, {in | out | bin, "r+b"},
        {in | out | trunc | bin, "w+b"}, {in | app | bin, "a+b"}, {in | out | app | bin, "a+b"}, {out | ate, "w"},
        {in | trunc, ""}, {trunc, ""}, {ios_base::openmode{}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fsbridge::OpenModeText(c.mode), c.text) << c.text;
}

TEST(FsTest, Streams)
{
    TempDir dir;
    const fs::path file = dir.path() / "d\xc3\xa9j\xc3\xa0.txt"; // non-ASCII name

    fsbridge::ifstream missing(file);
    EXPECT_FALSE(missing.is_open());
    std::string word;
    EXPECT_FALSE(missing >> word);

    {
        fsbridge::ofstream out(file);
        ASSERT_TRUE(out.is_open());
        out << "hello world\n";
    }
    EXPECT_EQ(TempDir::ReadFile(file), "hello world\n");

    // The same object opens again after a failure.
    missing.open(file);
    ASSERT_TRUE(missing.is_open());
    EXPECT_TRUE(missing >> word);
    EXPECT_EQ(word, "hello");
    missing.close();
    EXPECT_FALSE(missing.is_open());

    {
        fsbridge::ofstream out(file, ios_base::app);
        out << "more";
    }
    EXPECT_EQ(TempDir::ReadFile(file), "hello world\nmore");

    {
        // "ate" alone opens with "w": the file is emptied first.
        fsbridge::ofstream out(file, ios_base::ate);
        ASSERT_TRUE(out.is_open());
        out << "x";
    }
    EXPECT_EQ(TempDir::ReadFile(file), "x");

    fsbridge::ifstream bad(file, ios_base::trunc);
    EXPECT_FALSE(bad.is_open());

    std::FILE* f = fsbridge::OpenCFile(file, "rb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(fsbridge::OpenCFile(dir.path() / "nope", "r"), nullptr);
}

TEST(FsTest, ExclusiveFileLock)
{
    TempDir dir;
    const fs::path path = dir.WriteFile(".lock", "");

    fsbridge::ExclusiveFileLock missing(dir.path() / "missing");
    EXPECT_FALSE(missing.TryAcquire());
    EXPECT_EQ(missing.Reason(), "No such file or directory");
    EXPECT_FALSE(fs::exists(dir.path() / "missing")); // never created

    EXPECT_EQ(LockFromChild(path), 0);
    {
        fsbridge::ExclusiveFileLock first(path);
        ASSERT_TRUE(first.TryAcquire());
        EXPECT_EQ(first.Reason(), "");
        // A second lock object in this process fails at once...
        fsbridge::ExclusiveFileLock second(path);
        EXPECT_FALSE(second.TryAcquire());
        EXPECT_EQ(second.Reason(), "Resource temporarily unavailable");
        // ...and so does another process.
        EXPECT_EQ(LockFromChild(path), 1);
    }
    // Released with the object: both can take it again.
    EXPECT_EQ(LockFromChild(path), 0);
    fsbridge::ExclusiveFileLock again(path);
    EXPECT_TRUE(again.TryAcquire());
}

TEST(FsTest, ErrorTexts)
{
    try {
        fs::file_size("/nonexistent/tvr/file");
        FAIL();
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(fsbridge::FilesystemErrorMessage(e), e.what());
    }
    errno = ENOENT;
    EXPECT_EQ(fsbridge::LastSystemErrorText(), "No such file or directory");
}

} // namespace

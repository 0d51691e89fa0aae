/*
 * Runs the system helpers against the real process, shell and file system and compares their exact
 * results. The file and directory tests work inside a TempDir, and those about logging hold a
 * LogCapture while the helper runs, then look at the lines it collected. Some expected values
 * depend on the toolchain or machine, such as the mangled exception name and the descriptor limit.
 */
#include <util/system.h>

#include <logging.h>
#include <support/log_capture.h>
#include <support/tempdir.h>
#include <util/time.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(SystemTest, Utf8CommandLine)
{
    // The bytes C3 A9 are the UTF-8 form of é and must come back unchanged.
    char a0[] = "tolvamere-wallet", a1[] = "-wallet=\xc3\xa9t\xc3\xa9", a2[] = "info";
    char* argv[] = {a0, a1, a2, nullptr};
    Utf8CommandLine cmd(3, argv);
    int argc = 0;
    char** out = nullptr;
    cmd.Get(argc, out);
    ASSERT_EQ(argc, 3);
    EXPECT_STREQ(out[1], "-wallet=\xc3\xa9t\xc3\xa9");
    EXPECT_STREQ(out[2], "info");
    EXPECT_NE(out[1], argv[1]); // its own copies
}

TEST(SystemTest, ExceptionReport)
{
    const std::string module = compat::ModulePath();
    EXPECT_EQ(FormatExceptionReport(nullptr, "WalletAppInit()"),
              "UNKNOWN EXCEPTION       \n" + module + " in WalletAppInit()       \n");
    const std::runtime_error e("bad thing");
    // St13runtime_error is the mangled type name: St stands for std, and 13 is the length of
    // runtime_error.
    EXPECT_EQ(FormatExceptionReport(&e, "WalletAppInit()"),
              "EXCEPTION: St13runtime_error       \nbad thing       \n" + module + " in WalletAppInit()       \n");

    LogCapture log;
    testing::internal::CaptureStderr();
    ReportExceptionAndContinue(&e, "T");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "\n\n************************\n" + FormatExceptionReport(&e, "T") + "\n");
    // The same report goes to stderr and to the log, where it forms a single entry.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find(err), std::string::npos);
}

TEST(SystemTest, RunCommand)
{
    LogCapture log;
    runCommand("");
    runCommand("true");
    EXPECT_TRUE(log.Lines().empty());
    // Success is silent; a nonzero status gives one line with the command and the status.
    runCommand("exit 3");
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("runCommand error: system(exit 3) returned 3\n"), std::string::npos) << log.Lines()[0];
}

TEST(SystemTest, AttributionText)
{
    const std::string text = BuildAttributionText("Copyright (C) 2026 ");
    // The later lines are made by putting a start year and a dash before the year in the prefix. A
    // prefix without the year has no such place, hence the exception below.
    EXPECT_EQ(text, "Copyright (C) 2026 The Tolvamere Core developers\n"
                    "Copyright (C) 2019-2026 The Tolvamere Foundation developers\n"
                    "Copyright (C) 2021-2026 The Tolvamere Wallet developers");
    EXPECT_THROW(BuildAttributionText("no year "), std::out_of_range);
}

TEST(SystemTest, FileHelpers)
{
    TempDir dir;
    const fs::path file = dir.WriteFile("data", std::string(100, 'z'));
    std::FILE* f = fsbridge::OpenCFile(file, "r+b");
    ASSERT_NE(f, nullptr);
    // Offset 10 plus length 20 ends at byte 30. The file had 100 bytes, so the call also shortens
    // a longer file to that end.
    ReserveFileRange(f, 10, 20);
    EXPECT_TRUE(FileCommit(f));
    EXPECT_EQ(fs::file_size(file), 30u);
    EXPECT_TRUE(TruncateOpenFile(f, 5));
    std::fclose(f);
    EXPECT_EQ(fs::file_size(file), 5u);

    const fs::path ten = dir.WriteFile("ten", "0123456789");
    // The second argument caps the result: 4 for a ten-byte file. A missing file measures 0.
    EXPECT_EQ(MeasureFileSize(ten.string().c_str(), 4), 4);
    EXPECT_EQ(MeasureFileSize(ten.string().c_str(), 100), 10);
    EXPECT_EQ(MeasureFileSize((dir.path() / "missing").string().c_str(), 100), 0);

    EXPECT_TRUE(RenameOverwriting(ten, file));
    EXPECT_EQ(TempDir::ReadFile(file), "0123456789");
    // The first rename moved ten away, so there is no source left.
    EXPECT_FALSE(RenameOverwriting(ten, file));
}

TEST(SystemTest, Directories)
{
    TempDir dir;
    EXPECT_TRUE(CreateDirectoriesTolerant(dir.path() / "x" / "y"));
    // False means that nothing had to be created and is not an error; a plain file in the way
    // throws instead.
    EXPECT_FALSE(CreateDirectoriesTolerant(dir.path() / "x" / "y"));
    const fs::path file = dir.WriteFile("plain", "");
    EXPECT_THROW(CreateDirectoriesTolerant(file), fs::filesystem_error);
    EXPECT_THROW(CreateDirectoriesTolerant(file / "sub"), fs::filesystem_error);

    EXPECT_TRUE(IsDirectoryWritable(dir.path()));
    // The two entries are x and plain.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2); // probe removed
    EXPECT_FALSE(IsDirectoryWritable(dir.path() / "missing"));

    EXPECT_TRUE(HasEnoughDiskSpace(dir.path()));
    EXPECT_FALSE(HasEnoughDiskSpace(dir.path(), UINT64_MAX / 2));
}

TEST(SystemTest, MachineQueries)
{
    // A request for 10000 is answered with the ceiling of 2048.
    EXPECT_EQ(GetFileDescriptorLimit(10000), 2048);
    EXPECT_TRUE(InitializeNetworking());
    EXPECT_GE(GetProcessorCount(), 1);
    // 1600000000 falls in September 2020, so an uptime or a zero would not pass as an epoch time.
    EXPECT_GT(GetProcessStartTime(), 1600000000);
    EXPECT_LE(GetProcessStartTime(), SystemTimeSeconds());
}

} // namespace

#include <rpc/cookie.h>

#include <chainparamsbase.h>
#include <support/bounded_child.h>
#include <support/path_cases.h>
#include <support/log_capture.h>
#include <support/tempdir.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct CookieTest : public ::testing::Test {
    TempDir dir;

    void SetUp() override
    {
        g_options.ForceOption("-datadir", dir.path().string());
        ClearDataDirectoryCache();
        SelectBaseChainParams(ChainName::MAIN);
    }
    void TearDown() override
    {
        UseCookieFile(AUTH_COOKIE_FILE);
        SelectBaseChainParams(ChainName::MAIN);
        g_options.ForceOption("-datadir", "");
        ClearDataDirectoryCache();
    }
    static void UseCookieFile(const std::string& value) { g_options.ForceOption("-rpccookiefile", value); }
};

unsigned int Permissions(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.string().c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

bool IsLowerHex(const std::string& text)
{
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

TEST_F(CookieTest, Paths)
{
    // Unset, or set to the default name: the data directory of the network.
    EXPECT_EQ(AuthCookiePath(false), dir.path() / ".cookie");
    EXPECT_EQ(AuthCookiePath(true), dir.path() / ".cookie.tmp");
    SelectBaseChainParams(ChainName::REGTEST);
    ClearDataDirectoryCache();
    EXPECT_EQ(AuthCookiePath(false), dir.path() / "regtest" / ".cookie");
    SelectBaseChainParams(ChainName::MAIN);
    ClearDataDirectoryCache();

    const fs::path absolute = dir.path() / "elsewhere" / "auth";
    UseCookieFile(absolute.string());
    EXPECT_EQ(AuthCookiePath(false), absolute);
    EXPECT_EQ(AuthCookiePath(true).string(), absolute.string() + ".tmp");

    UseCookieFile("sub/auth");
    EXPECT_EQ(AuthCookiePath(true), dir.path() / "sub" / "auth.tmp");
}

TEST_F(CookieTest, CreateReadDelete)
{
    LogCapture log;
    std::string first;
    ASSERT_TRUE(CreateAuthCookie(&first));
    ASSERT_EQ(first.size(), 75u);
    EXPECT_EQ(first.substr(0, 11), "__cookie__:");
    EXPECT_TRUE(IsLowerHex(first.substr(11)));

    const fs::path cookie = dir.path() / ".cookie";
    EXPECT_EQ(TempDir::ReadFile(cookie), first);
    EXPECT_EQ(Permissions(cookie), 0600u);
    EXPECT_FALSE(fs::exists(dir.path() / ".cookie.tmp"));
    EXPECT_EQ(log.Count("Generated RPC authentication cookie " + cookie.string() + "\n"), 1);

    // A new cookie replaces the old one.
    std::string second;
    ASSERT_TRUE(CreateAuthCookie(&second));
    EXPECT_NE(second, first);
    std::string read;
    ASSERT_TRUE(ReadAuthCookie(&read));
    EXPECT_EQ(read, second);
    EXPECT_TRUE(CreateAuthCookie());

    DeleteAuthCookie();
    EXPECT_FALSE(fs::exists(cookie));
    EXPECT_FALSE(ReadAuthCookie(&read));
    // Nothing to delete: no error, no log line.
    DeleteAuthCookie();
    EXPECT_EQ(log.Count("Unable"), 0);
}

TEST_F(CookieTest, ReadsTheFirstLine)
{
    std::string read = "unchanged";
    dir.WriteFile(".cookie", "__cookie__:abc\nsecond line\n");
    ASSERT_TRUE(ReadAuthCookie(&read));
    EXPECT_EQ(read, "__cookie__:abc");
    dir.WriteFile(".cookie", "");
    ASSERT_TRUE(ReadAuthCookie(&read));
    EXPECT_EQ(read, "");
    EXPECT_TRUE(ReadAuthCookie());
}

// A FIFO would block the reader, a link to a device read until memory runs out: only a
// regular file is read, and of it no more than a cookie's line can hold.
TEST_F(CookieTest, ReadsNothingButARegularFileAndNeverWithoutBound)
{
    const fs::path cookie = dir.path() / ".cookie";
    std::vector<std::pair<std::string, std::function<void()>>> cases{
        {"link to /dev/urandom", [&] { fs::create_symlink("/dev/urandom", cookie); }},
        {"a first line too long for a cookie", [&] { dir.WriteFile(".cookie", std::string(1 << 20, 'x')); }},
    };
    for (const test_support::SpecialFile& special : test_support::SpecialFiles()) {
        cases.emplace_back(special.kind, [&] { ASSERT_TRUE(special.make(cookie)); });
    }
    for (const auto& [kind, make] : cases) {
        SCOPED_TRACE(kind);
        make();
        const std::optional<std::string> outcome = test_support::RunInBoundedChild([] {
            std::string read = "unchanged";
            return std::string(ReadAuthCookie(&read) ? "true " : "false ") + read;
        });
        EXPECT_EQ(outcome, "false unchanged");
        fs::remove_all(cookie);
    }
    // A cookie of the longest line still read.
    dir.WriteFile(".cookie", std::string(4096, 'c') + "\n");
    std::string read;
    EXPECT_TRUE(ReadAuthCookie(&read));
    EXPECT_EQ(read, std::string(4096, 'c'));
}

TEST_F(CookieTest, OwnerOnlyWhateverWasThereBefore)
{
    // Even a process whose mask lets everybody read new files writes an owner-only cookie.
    const mode_t old_mask = ::umask(0);
    const fs::path temp = dir.path() / ".cookie.tmp";
    const fs::path cookie = dir.path() / ".cookie";

    // A stale temporary file open to everybody.
    dir.WriteFile(".cookie.tmp", "stale");
    fs::permissions(temp, fs::perms(0666));
    ASSERT_TRUE(CreateAuthCookie());
    EXPECT_EQ(Permissions(cookie), 0600u);

    // A link planted at the temporary path is replaced, never written through.
    const fs::path victim = dir.WriteFile("victim", "keep");
    fs::create_symlink(victim, temp);
    std::string written;
    ASSERT_TRUE(CreateAuthCookie(&written));
    EXPECT_EQ(TempDir::ReadFile(victim), "keep");
    EXPECT_EQ(TempDir::ReadFile(cookie), written);
    EXPECT_EQ(Permissions(cookie), 0600u);
    EXPECT_FALSE(fs::exists(temp));
    ::umask(old_mask);
}

TEST_F(CookieTest, FailuresLeaveNoStrayFile)
{
    LogCapture log;
    // The rename fails when a non-empty directory holds the cookie's name.
    const fs::path blocked = dir.path() / "blocked";
    fs::create_directories(blocked / "inside");
    UseCookieFile(blocked.string());
    std::string cookie = "unchanged";
    EXPECT_FALSE(CreateAuthCookie(&cookie));
    EXPECT_EQ(cookie, "unchanged");
    EXPECT_FALSE(fs::exists(blocked.string() + ".tmp"));
    EXPECT_EQ(log.Count("Unable to rename cookie authentication file " + blocked.string() + ".tmp to " +
                        blocked.string() + "\n"),
              1);

    // The temporary file cannot be made in a missing directory.
    const fs::path missing = dir.path() / "missing" / "auth";
    UseCookieFile(missing.string());
    EXPECT_FALSE(CreateAuthCookie(&cookie));
    EXPECT_EQ(cookie, "unchanged");
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_EQ(log.Count("Unable to open cookie authentication file " + missing.string() + ".tmp for writing\n"), 1);
}

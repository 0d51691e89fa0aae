/*
 * Checks the client's version texts, the user agent format and that thread names read back empty.
 */
#include <clientversion.h>
#include <util/threadnames.h>

#include <build_info.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ClientVersionTest, Texts)
{
    EXPECT_EQ(PRODUCT_CLIENT_NAME, "TolvamereCore");
    EXPECT_EQ(PRODUCT_CLIENT_VERSION, 210500);
#ifdef BUILD_GIT_COMMIT
    EXPECT_EQ(FullVersionString(), std::string("v0.21.5.0-") + BUILD_GIT_COMMIT);
#else
    EXPECT_EQ(FullVersionString(), "v0.21.5.0");
#endif
    EXPECT_EQ(FullVersionString(), PRODUCT_BUILD_DESCRIPTION);
}

TEST(ClientVersionTest, UserAgent)
{
    // The number splits into decimal pairs, so 210500 is 0, 21, 5 and 0, and a zero last part is
    // left out.
    EXPECT_EQ(FormatUserAgent("Tolvamere", 210500, {}), "/Tolvamere:0.21.5/");
    EXPECT_EQ(FormatUserAgent("Tolvamere", 210501, {"a", "b"}), "/Tolvamere:0.21.5.1(a; b)/");
    EXPECT_EQ(FormatUserAgent("X", 1020304, {"c"}), "/X:1.2.3.4(c)/");
}

TEST(ClientVersionTest, ThreadNamesStayEmpty)
{
    RenameCurrentThread("main");
    SetCurrentThreadName("other");
    EXPECT_EQ(CurrentThreadName(), "");
    // Starts non-empty so that the final check proves the thread wrote to it.
    std::string seen = "x";
    std::thread([&] { seen = CurrentThreadName(); }).join();
    EXPECT_EQ(seen, "");
}

} // namespace

#include <wallet/walletutil.h>

#include <chainparams.h>
#include <support/tempdir.h>
#include <util/system.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>
#include <wallet/storage_test_util.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace storage_test;

TEST(WalletUtilTest, FeatureLevels)
{
    struct Case {
        int version;
        int nearest;
    };
    const Case cases[] = {
        {300000, 210000}, {210000, 210000}, {209999, 169900}, {169900, 169900}, {160000, 159900},
        {150000, 139900}, {139900, 139900}, {139899, 130000}, {60000, 60000},   {40000, 40000},
        {10500, 10500},   {10499, 0},       {0, 0},           {-5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(NearestWalletFeatureAtOrBelow(c.version), c.nearest) << c.version;
    EXPECT_TRUE(WalletVersionSupports(139900, FEATURE_HD_SPLIT));
    EXPECT_FALSE(WalletVersionSupports(139899, FEATURE_HD_SPLIT));
    EXPECT_FALSE(WalletVersionSupports(-1, FEATURE_EARLIEST));
}

class WalletDirTest : public ::testing::Test
{
protected:
    void SetUp() override { SelectChainParams("main"); }
    void TearDown() override { g_options.ForceOption("-walletdir", ""); }

    void MakeBdb(const fs::path& path)
    {
        DbOpenOptions o;
        DbOpenStatus status;
        BilingualText error;
        auto db = LoadBerkeleyDatabase(path, o, status, error);
        ASSERT_TRUE(db) << error.original;
        db->NewBatch();
        db->CloseFile();
    }
    void MakeSqlite(const fs::path& dir)
    {
        DbOpenOptions o;
        DbOpenStatus status;
        BilingualText error;
        ASSERT_TRUE(LoadSQLiteDatabase(dir, o, status, error)) << error.original;
    }

    TempDir m_dir;
};

TEST_F(WalletDirTest, ResolveWalletDir)
{
    g_options.ForceOption("-walletdir", m_dir.path().string());
    EXPECT_EQ(ResolveWalletDir(), m_dir.path());
    const fs::path file = m_dir.WriteFile("plain", "x");
    g_options.ForceOption("-walletdir", file.string());
    EXPECT_EQ(ResolveWalletDir(), fs::path());
    g_options.ForceOption("-walletdir", (m_dir.path() / "missing").string());
    EXPECT_EQ(ResolveWalletDir(), fs::path());
}

TEST_F(WalletDirTest, ListWalletDir)
{
    const fs::path root = m_dir.path();
    MakeBdb(root);                          // wallet.dat directly in the wallet directory
    MakeSqlite(root / "w1");                // an SQLite wallet in a directory
    MakeSqlite(root / "a" / "b");           // two levels down
    MakeBdb(root / "bdbdir");               // a Berkeley DB wallet in a directory
    fs::copy_file(root / "bdbdir" / "wallet.dat", root / "old.dat"); // another data file beside wallet.dat
    fs::create_directories(root / "small"); // a wallet.dat too small for either format
    m_dir.WriteFile("small/wallet.dat", "tiny");
    MakeBdb(root / "small" / "inner");      // ...and the walk still enters it
    fs::copy_file(root / "w1" / "wallet.dat", root / "loose.sqlite"); // SQLite files alone are not listed

    g_options.ForceOption("-walletdir", root.string());
    std::vector<std::string> listed;
    for (const fs::path& p : ListWalletDir()) listed.push_back(p.string());
    std::sort(listed.begin(), listed.end());
    const std::vector<std::string> expected{"", "a/b", "bdbdir", "old.dat", "small/inner", "w1"};
    EXPECT_EQ(listed, expected);
}

TEST_F(WalletDirTest, ListWalletDirOfAMissingDirectoryIsEmpty)
{
    g_options.ForceOption("-walletdir", (m_dir.path() / "missing").string());
    LogCapture log;
    EXPECT_TRUE(ListWalletDir().empty());
    EXPECT_TRUE(log.Lines().empty());
}

} // namespace

/*
 * Runs Database and MMRInfoStore against a LevelDB store in a temporary directory, made anew for
 * each test of the fixture. Records go straight to the store or wait in a batch, and the tests
 * compare what can be read before and after the commit. Some checks read the raw bytes by their
 * full key, which pins down the stored layout as well as the round trip.
 */
#include <mw/db/Database.h>
#include <mw/db/MMRInfo.h>
#include <mw/models/SerializableVec.h>

#include "mwlib/support/leveldb_store.h"
#include "mwlib/support/mw_node_fixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace mw_node_test;

namespace {

class DatabaseTest : public ::testing::Test
{
protected:
    DatabaseTest() : m_db(LevelDBStore::Open(PathOf(m_tmp).GetChild("db").ToString())) {}

    static std::shared_ptr<const SerializableVec> Item(std::vector<uint8_t> bytes)
    {
        return std::make_shared<const SerializableVec>(std::move(bytes));
    }
    // Reads past Database and MMRInfoStore, so the key must be the full one, prefix included.
    std::vector<uint8_t> Stored(const std::string& key) const
    {
        std::vector<uint8_t> value;
        EXPECT_TRUE(m_db->Read(key, value)) << key;
        return value;
    }

    // Declared before m_db because the constructor needs its path to open the store. Members are
    // destroyed in reverse order, so m_db also lets go of the store before the directory object is
    // destroyed.
    TempDir m_tmp;
    std::shared_ptr<LevelDBStore> m_db;
    const DbTable m_table{'t'};
};

TEST_F(DatabaseTest, MMRInfoRecords)
{
    MMRInfo info;
    info.file_index = 7;
    info.hash = mw::Hash(Bytes(0xAB, 32));
    auto batch = m_db->CreateBatch();
    MMRInfoStore(m_db.get(), batch.get()).Save(info);
    EXPECT_FALSE(MMRInfoStore(m_db.get(), nullptr).GetLatest()) << "nothing before the host commits";
    batch->Commit();

    const std::vector<uint8_t> value = Stored("M7");
    EXPECT_EQ(value.size(), 42u);
    // Save stores the same bytes twice, under the record's own index and under 4294967295, the
    // largest 32-bit number.
    EXPECT_EQ(Stored("M4294967295"), value);
    // After a first byte of 0 comes file_index in four little-endian bytes, so 7 reads as 7, 0, 0,
    // 0.
    EXPECT_EQ(std::vector<uint8_t>(value.begin(), value.begin() + 5), (std::vector<uint8_t>{0, 7, 0, 0, 0}));
    MMRInfoStore store(m_db.get(), nullptr);
    EXPECT_EQ(*store.GetLatest(), info);
    EXPECT_EQ(*store.GetByIndex(7), info);
    EXPECT_FALSE(store.GetByIndex(6));

    info.file_index = 8;
    info.aux_hash = mw::Hash(Bytes(0x11, 32));
    // This store has no batch, so Save takes effect at once and needs no commit.
    store.Save(info);
    // The aux hash adds its 32 bytes to the 42 of a record without one.
    EXPECT_EQ(Stored("M8").size(), 74u);
    EXPECT_EQ(*store.GetLatest(), info);

    // A presence byte other than 1 means no aux hash; a short value is a stream error.
    std::vector<uint8_t> two = Stored("M7");
    // Index 41 is the last of the 42 bytes, the presence byte. The record written as M3 stops just
    // before it.
    two[41] = 2;
    auto write = m_db->CreateBatch();
    write->Write("M2", two);
    write->Write("M3", std::vector<uint8_t>(two.begin(), two.begin() + 41));
    write->Commit();
    EXPECT_FALSE(store.GetByIndex(2)->aux_hash);
    try {
        store.GetByIndex(3);
        FAIL() << "no exception";
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string(e.what()).find("CDataStream::read(): end of data"), std::string::npos);
    }
}

TEST_F(DatabaseTest, EmptyStoreHasNoLatest)
{
    EXPECT_FALSE(MMRInfoStore(m_db.get(), nullptr).GetLatest());
    EXPECT_FALSE(Database(nullptr, nullptr).Get<SerializableVec>(m_table, "x"));
}

TEST_F(DatabaseTest, PendingWritesAndErasures)
{
    auto batch = m_db->CreateBatch();
    Database db(m_db.get(), batch.get());
    db.Put<SerializableVec>(m_table, {DbRecord<SerializableVec>("k", Item({1}))});
    db.Put<SerializableVec>(m_table, {DbRecord<SerializableVec>("k", Item({2}))});
    EXPECT_EQ(db.Get<SerializableVec>(m_table, "k")->item->Get(), std::vector<uint8_t>{2});
    // Pending records are found through the Database object that put them, so a second one over
    // the same batch does not see "k".
    EXPECT_FALSE(Database(m_db.get(), batch.get()).Get<SerializableVec>(m_table, "k"))
        << "another Database reads the store";

    // An erasure waiting in the batch hides the record, as the commit will.
    db.Delete(m_table, "k");
    EXPECT_FALSE(db.Get<SerializableVec>(m_table, "k"));
    batch->Commit();
    EXPECT_FALSE(Database(m_db.get(), nullptr).Get<SerializableVec>(m_table, "k"));

    Database direct(m_db.get(), nullptr);
    direct.Put<SerializableVec>(m_table, {DbRecord<SerializableVec>("s", Item({5}))});
    auto batch2 = m_db->CreateBatch();
    Database pending(m_db.get(), batch2.get());
    EXPECT_EQ(pending.Get<SerializableVec>(m_table, "s")->item->Get(), std::vector<uint8_t>{5});
    pending.Delete(m_table, "s");
    EXPECT_FALSE(pending.Get<SerializableVec>(m_table, "s"));
    // batch2 is not committed, so the erasure shows through pending but not in the store itself.
    EXPECT_TRUE(direct.Get<SerializableVec>(m_table, "s"));
    // A Put after a Delete of the same key makes the record visible again: the later operation
    // wins.
    pending.Put<SerializableVec>(m_table, {DbRecord<SerializableVec>("s", Item({6}))});
    EXPECT_EQ(pending.Get<SerializableVec>(m_table, "s")->item->Get(), std::vector<uint8_t>{6});
}

TEST_F(DatabaseTest, DeleteAllErasesOnlyItsTable)
{
    auto batch = m_db->CreateBatch();
    // The keys lie on both sides of the table's range: "s1" sorts before it and "u" after it,
    // while the bare prefix "t" counts as part of the table.
    for (const char* key : {"s1", "t", "t0", "t99", "u", "M1"}) batch->Write(key, {1});
    batch->Commit();
    Database(m_db.get(), nullptr).DeleteAll(m_table);
    std::vector<std::string> keys;
    for (const auto& [key, value] : m_db->Dump()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"M1", "s1", "u"}));
    EXPECT_TRUE(IsReservedPrefix('M'));
    EXPECT_FALSE(IsReservedPrefix('t'));
}

TEST(DatabaseDeathTest, EmptyPutIsAProgramFault)
{
    // The assertion fires before the null pointers matter. The expected text is a regular
    // expression, hence the escaped parentheses.
    EXPECT_DEATH(Database(nullptr, nullptr).Put<SerializableVec>(DbTable('t'), {}), "!entries.empty\\(\\)");
}

} // namespace

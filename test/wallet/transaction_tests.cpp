// The wallet transaction record: its stored "tx" value, its identity, and the values
// derived from it (depth, maturity, cached amounts).
#include <wallet/transaction.h>

#include <mweb/mweb_wallet.h>
#include <wallet/wallet.h>

#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

using namespace wallet_test;

namespace {

// The seed goes into both the spent outpoint and the output script, so tests that pass different
// seeds work on separate transactions. One canonical input and output are enough for the record to
// be named by the transaction's own hash rather than by its MWEB data.
CTransactionRef SimpleTx(uint8_t seed)
{
    return MakeTx({COutPoint(HashOf(seed), 1)}, {CTxOut(5000, ScriptOf(seed))});
}

std::vector<unsigned char> Stored(const CWalletTx& wtx)
{
    CDataStream s = MakeRecordStream();
    wtx.WriteToStream(s);
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Starts from a record without a transaction, so what a test finds in the result came from the
// bytes or is a field's default.
CWalletTx ReadBack(const std::vector<unsigned char>& bytes, CWallet* wallet = nullptr)
{
    CWalletTx wtx(wallet, nullptr);
    CDataStream s(bytes, STREAM_DISK, WALLET_STREAM_VERSION);
    wtx.ReadFromStream(s);
    // A reader that stops short leaves bytes here, so each round trip also proves that the whole
    // value was consumed. It has to be EXPECT, because a gtest ASSERT cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(s.empty());
    return wtx;
}

// The fields of a stored value, read by hand.
struct StoredFields {
    // Holds the block hash, null for an unconfirmed record, or the abandon marker.
    uint256 block;
    // The position in the block, or -1 for conflicted and abandoned records; the hash slot tells
    // those two apart.
    int32_t index = 0;
    // The record's own map together with the entries the writer adds, such as "n", "timesmart" and
    // "fromaccount".
    std::map<std::string, std::string> values;
    std::vector<std::pair<std::string, std::string>> order_form;
    uint32_t time_is_tx_time = 0;
    uint32_t time_received = 0;
    uint8_t from_me = 0;
    uint8_t spent = 0;
};

// Decodes the value without CWalletTx::ReadFromStream, so an error made the same way in writer and
// reader cannot hide behind a successful round trip.
StoredFields ParseStored(const std::vector<unsigned char>& bytes)
{
    CDataStream s(bytes, STREAM_DISK, WALLET_STREAM_VERSION);
    CTransactionRef tx;
    ReadTransactionRef(s, tx);
    StoredFields f;
    s >> f.block;
    // The place of the old merkle branch, which the writer leaves as a count of zero. A non-zero
    // count would put hashes before the index and shift the fields read after it.
    EXPECT_EQ(ReadCompactSize(s), 0u);
    s >> f.index;
    // The place of the old previous transactions, also an empty list now. Both counts must stay in
    // the layout, because the reader still expects them.
    EXPECT_EQ(ReadCompactSize(s), 0u);
    s >> f.values >> f.order_form >> f.time_is_tx_time >> f.time_received >> f.from_me >> f.spent;
    EXPECT_TRUE(s.empty());
    return f;
}

// A stored value assembled by hand, for values the writer never produces.
std::vector<unsigned char> CraftValue(const CTransactionRef& tx, const uint256& block, int32_t index,
                                      const std::map<std::string, std::string>& values, uint8_t from_me = 0)
{
    CDataStream s = MakeRecordStream();
    s << tx << block;
    PutCompactSize(s, 0);
    s << index;
    PutCompactSize(s, 0);
    // After the map come an empty order form, two 32-bit times, the from-me byte and the spent
    // byte. The explicit integer types matter: the stream writes as many bytes as the operand is
    // wide, so a plain int in place of a uint8_t would misalign the rest.
    s << values << std::vector<std::pair<std::string, std::string>>() << uint32_t{0} << uint32_t{77} << from_me
      << uint8_t{0};
    return std::vector<unsigned char>(s.begin(), s.end());
}

// Builds expected hex text: Repeat("07", 32) is the 64 digits of an id whose 32 bytes are all 07.
// A count of zero gives an empty string.
std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

mw::Coin CoinWithId(uint8_t byte, int64_t amount, uint32_t index)
{
    mw::Coin coin;
    coin.output_id = MWHashOf(byte);
    coin.amount = amount;
    coin.address_index = index;
    // With a key present at the start, a test can tell whether storing the record kept it or
    // dropped it.
    coin.spend_key = SecretKey(std::vector<uint8_t>(32, 0x5A));
    return coin;
}

} // namespace

TEST(WalletTxRecord, PlainRecordStoresOnlyFromAccountBesideItsValues)
{
    CWalletTx wtx(nullptr, SimpleTx(1));
    wtx.mapValue["comment"] = "rent";
    wtx.vOrderForm = {{"Message", "paid"}};
    wtx.m_time_received = 1234;
    wtx.m_from_me = true;

    const StoredFields f = ParseStored(Stored(wtx));
    EXPECT_TRUE(f.block.IsNull());
    EXPECT_EQ(f.index, 0);
    // The writer adds "fromaccount" although the map has no such entry. Comparing the whole map
    // also shows that "n" and "timesmart" are left out while the order position and smart time
    // have their defaults.
    const std::map<std::string, std::string> expected{{"comment", "rent"}, {"fromaccount", ""}};
    EXPECT_EQ(f.values, expected);
    EXPECT_EQ(f.order_form, wtx.vOrderForm);
    EXPECT_EQ(f.time_received, 1234u);
    EXPECT_EQ(f.from_me, 1);
    EXPECT_EQ(f.spent, 0);
    // Writing does not touch the record's own values.
    EXPECT_EQ(wtx.mapValue.size(), 1u);

    const CWalletTx back = ReadBack(Stored(wtx));
    EXPECT_EQ(back.GetHash(), wtx.GetHash());
    EXPECT_EQ(back.mapValue, wtx.mapValue);
    EXPECT_EQ(back.vOrderForm, wtx.vOrderForm);
    // -1 means that no "n" entry was stored; an entry that is there but has no digits reads as 0
    // instead.
    EXPECT_EQ(back.m_order_pos, -1);
    EXPECT_EQ(back.m_time_smart, 0u);
    EXPECT_TRUE(back.m_from_me);
    EXPECT_TRUE(back.IsUnconfirmed());
}

TEST(WalletTxRecord, ConfirmationStatesRoundTrip)
{
    struct Case {
        ConfirmStatus status;
        int32_t index;
        uint256 block;
        // What the stored bytes hold and what reading gives back.
        uint256 stored_block;
        int32_t stored_index;
        ConfirmStatus read_status;
        uint256 read_block;
        int32_t read_index;
    };
    const uint256 block = HashOf(0xAB);
    // A conflicted record keeps its block but loses its position: index 5 is stored as -1 and
    // reads back as 0. An abandoned record has no block, so the marker takes the hash slot, and
    // the reader turns it back into a null hash. Null with 0 is unconfirmed, and a real hash with
    // 5 is confirmed.
    const std::vector<Case> cases{
        {ConfirmStatus::UNCONFIRMED, 0, uint256(), uint256(), 0, ConfirmStatus::UNCONFIRMED, uint256(), 0},
        {ConfirmStatus::CONFIRMED, 5, block, block, 5, ConfirmStatus::CONFIRMED, block, 5},
        {ConfirmStatus::CONFLICTED, 5, block, block, -1, ConfirmStatus::CONFLICTED, block, 0},
        {ConfirmStatus::ABANDONED, 0, uint256(), CWalletTx::AbandonMarker(), -1, ConfirmStatus::ABANDONED, uint256(),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        CWalletTx wtx(nullptr, SimpleTx(2));
        // The height 17 is non-zero so that the 0 found after reading shows it was dropped, not
        // merely equal.
        wtx.m_confirm = Confirmation(c.status, 17, c.block, c.index);
        const std::vector<unsigned char> bytes = Stored(wtx);
        const StoredFields f = ParseStored(bytes);
        EXPECT_EQ(f.block, c.stored_block);
        EXPECT_EQ(f.index, c.stored_index);

        const CWalletTx back = ReadBack(bytes);
        EXPECT_EQ(back.m_confirm.status, c.read_status);
        EXPECT_EQ(back.m_confirm.hashBlock, c.read_block);
        EXPECT_EQ(back.m_confirm.tx_index, c.read_index);
        // The height is never stored.
        EXPECT_EQ(back.m_confirm.block_height, 0);
    }
    // The marker is part of the stored format: 01 followed by 31 zero bytes. With another value,
    // abandoned records already on disk would no longer be recognised by their hash.
    const uint256 marker = CWalletTx::AbandonMarker();
    EXPECT_EQ(marker.data()[0], 1);
    for (unsigned int i = 1; i < 32; ++i) EXPECT_EQ(marker.data()[i], 0);
}

TEST(WalletTxRecord, DerivedFieldsTravelAsValuesAndLeaveTheMap)
{
    CWalletTx wtx(nullptr, SimpleTx(3));
    wtx.m_order_pos = 42;
    wtx.m_time_smart = 99;
    // The two indices cover both varint lengths. 0 is the single byte 00. 300 is split into its
    // low seven bits, 44 (2c), and (300 >> 7) - 1 = 1, which gets the continuation bit and goes
    // first as 81. Reading back gives (1 + 1) * 128 + 44 = 300.
    wtx.pegout_indices = {{MWHashOf(7), 0}, {MWHashOf(8), 300}};
    wtx.m_mweb_info = MWEB::WalletTxData::SpentOutput(MWHashOf(9));

    const StoredFields f = ParseStored(Stored(wtx));
    EXPECT_EQ(f.values.at("n"), "42");
    EXPECT_EQ(f.values.at("timesmart"), "99");
    // Count 2 (varint), then each kernel id and its index as a varint; 300 takes two bytes.
    EXPECT_EQ(f.values.at("pegout_indices"), "02" + Repeat("07", 32) + "00" + Repeat("08", 32) + "812c");
    // The leading 00 says that no coin follows, just the 32 bytes of the spent output's id.
    EXPECT_EQ(f.values.at("mweb_info"), "00" + Repeat("09", 32));

    const CWalletTx back = ReadBack(Stored(wtx));
    EXPECT_EQ(back.m_order_pos, 42);
    EXPECT_EQ(back.m_time_smart, 99u);
    EXPECT_EQ(back.pegout_indices, wtx.pegout_indices);
    ASSERT_TRUE(back.m_mweb_info);
    EXPECT_FALSE(back.m_mweb_info->received_coin);
    EXPECT_EQ(back.m_mweb_info->spent_output_id, MWHashOf(9));
    // The reader moves the special entries into fields and takes them out of the map, which leaves
    // the fields as the single copy.
    EXPECT_TRUE(back.mapValue.empty());
}

TEST(WalletTxRecord, ReceivedCoinRoundTripsInsideTheRecord)
{
    CWalletTx wtx(nullptr, SimpleTx(4));
    const mw::Coin coin = CoinWithId(0x21, 7000, 3);
    wtx.m_mweb_info = MWEB::WalletTxData::ReceivedCoin(coin);

    const CWalletTx back = ReadBack(Stored(wtx));
    ASSERT_TRUE(back.m_mweb_info && back.m_mweb_info->received_coin);
    const mw::Coin& read = *back.m_mweb_info->received_coin;
    EXPECT_EQ(read.output_id, coin.output_id);
    EXPECT_EQ(read.amount, 7000);
    EXPECT_EQ(read.address_index, 3u);
    EXPECT_TRUE(read.HasSpendKey());
    // The data's hash equals the coin's output id, byte for byte in the same order. Records
    // without canonical parts take their name from it.
    EXPECT_EQ(back.m_mweb_info->hash, uint256(std::vector<unsigned char>(32, 0x21)));
}

TEST(WalletTxRecord, AReceiptSpentElsewhereStoresTheSpendAfterTheCoin)
{
    // A record of the coin alone, keyed by the coin's id, that also holds its spend.
    const mw::Coin coin = CoinWithId(0x23, 8000, 4);
    // An empty transaction has no canonical inputs or outputs, so the coin's id names the record.
    CWalletTx wtx(nullptr, std::make_shared<const CTransaction>());
    wtx.m_mweb_info = MWEB::WalletTxData::ReceivedCoin(coin);
    // Taken before the spend is set, so that the later comparisons show exactly which bytes are
    // appended and that the coin's own bytes do not change.
    const std::string receipt_only = ParseStored(Stored(wtx)).values.at("mweb_info");
    wtx.m_mweb_info->spent_output_id = coin.output_id;
    EXPECT_EQ(wtx.GetHash(), uint256(std::vector<unsigned char>(32, 0x23)));

    // Readers that stop after the coin read the receipt alone.
    EXPECT_EQ(ParseStored(Stored(wtx)).values.at("mweb_info"), receipt_only + Repeat("23", 32));
    const CWalletTx back = ReadBack(Stored(wtx));
    ASSERT_TRUE(back.m_mweb_info && back.m_mweb_info->received_coin);
    EXPECT_EQ(back.m_mweb_info->received_coin->output_id, coin.output_id);
    EXPECT_EQ(back.m_mweb_info->spent_output_id, coin.output_id);
    EXPECT_EQ(back.GetHash(), wtx.GetHash());
    EXPECT_TRUE(back.IsReceiptSpentElsewhere());

    // Written before the spend's block was kept: the spend reads back without one.
    EXPECT_TRUE(back.m_mweb_info->spend_block.IsNull());

    // The block that holds the spend follows the spent id; readers that stop after the id
    // leave it over.
    wtx.m_mweb_info->spend_block = uint256(std::vector<unsigned char>(32, 0x5b));
    // The additions are told apart by position alone: coin, 32 bytes of spent id, 32 bytes of
    // block. The block can therefore be stored only behind an id.
    EXPECT_EQ(ParseStored(Stored(wtx)).values.at("mweb_info"), receipt_only + Repeat("23", 32) + Repeat("5b", 32));
    const CWalletTx with_block = ReadBack(Stored(wtx));
    ASSERT_TRUE(with_block.m_mweb_info);
    EXPECT_EQ(with_block.m_mweb_info->spent_output_id, coin.output_id);
    EXPECT_EQ(with_block.m_mweb_info->spend_block, wtx.m_mweb_info->spend_block);

    // Fewer bytes than an id after the coin, or after the spent id, are left over, as before.
    for (const std::string& tail : {std::string("abcd"), Repeat("23", 32) + "abcd"}) {
        // "abcd" is two bytes. Directly after the coin it is too short for an id, so no spend is
        // read. After a full id the spend is read, and the same two bytes are too few for a block.
        const CWalletTx short_tail = ReadBack(
            CraftValue(std::make_shared<const CTransaction>(), uint256(), 0, {{"mweb_info", receipt_only + tail}}));
        ASSERT_TRUE(short_tail.m_mweb_info && short_tail.m_mweb_info->received_coin);
        // The lone "abcd" has 4 characters and the other tail 68, so the size picks the case that
        // holds a whole id.
        EXPECT_EQ(short_tail.IsReceiptSpentElsewhere(), tail.size() > 4) << tail;
        EXPECT_TRUE(short_tail.m_mweb_info->spend_block.IsNull()) << tail;
    }
}

TEST(WalletTxRecord, EncryptedWalletStoresReceivedCoinsWithoutSpendKey)
{
    TestWallet tw;
    // A default-constructed master key is enough for the writer to treat the wallet as encrypted.
    // It must be loaded before the record is written.
    ASSERT_TRUE(tw.wallet->LoadMasterKey(1, CMasterKey()));
    // The writer learns of the encryption through the record's wallet pointer. With a null wallet,
    // as in the round trip of a received coin, the key is stored.
    CWalletTx wtx(tw.wallet.get(), SimpleTx(5));
    wtx.m_mweb_info = MWEB::WalletTxData::ReceivedCoin(CoinWithId(0x22, 100, 1));

    // ReadBack gets no wallet here, so the missing key is a property of the bytes and not a choice
    // made by the reader.
    const CWalletTx back = ReadBack(Stored(wtx));
    ASSERT_TRUE(back.m_mweb_info && back.m_mweb_info->received_coin);
    EXPECT_FALSE(back.m_mweb_info->received_coin->HasSpendKey());
    // The record in memory keeps its key.
    EXPECT_TRUE(wtx.m_mweb_info->received_coin->HasSpendKey());
}

TEST(WalletTxRecord, ReaderToleratesOldAndOddValues)
{
    const CTransactionRef tx = SimpleTx(6);
    struct Case {
        std::map<std::string, std::string> values;
        int64_t order_pos;
        uint32_t smart;
    };
    // 4294967297 is 2^32 + 1, which leaves 1. "12x" is read up to the first non-digit and gives
    // 12. The position stays at -1 where "n" is absent, and the old "spent" and "fromaccount"
    // entries are discarded.
    const std::vector<Case> cases{
        {{{"timesmart", "4294967297"}}, -1, 1},   // cut to its low 32 bits
        {{{"n", "abc"}}, 0, 0},                   // no leading digits
        {{{"n", "12x"}, {"timesmart", "7"}}, 12, 7},
        {{{"spent", "0101"}, {"fromaccount", "old"}}, -1, 0},
    };
    for (const Case& c : cases) {
        const CWalletTx back = ReadBack(CraftValue(tx, uint256(), 0, c.values));
        EXPECT_EQ(back.m_order_pos, c.order_pos);
        EXPECT_EQ(back.m_time_smart, c.smart);
        EXPECT_TRUE(back.mapValue.empty());
    }

    // A presence byte of 2 counts as a received coin.
    CDataStream coin_stream(STREAM_DISK, WIRE_PROTOCOL_VERSION);
    WriteLE8(coin_stream, 2);
    // The coin follows the presence byte directly. The bytes then become hex, because the map
    // holds text.
    CoinWithId(0x31, 5, 2).Serialize(coin_stream);
    const std::string hex = EncodeHex(std::span<const unsigned char>(coin_stream.data(), coin_stream.size()));
    const CWalletTx with_coin = ReadBack(CraftValue(tx, uint256(), 0, {{"mweb_info", hex}}));
    ASSERT_TRUE(with_coin.m_mweb_info && with_coin.m_mweb_info->received_coin);
    EXPECT_EQ(with_coin.m_mweb_info->received_coin->output_id, MWHashOf(0x31));

    // Any non-zero from-me byte reads as true.
    EXPECT_TRUE(ReadBack(CraftValue(tx, uint256(), 0, {}, 7)).m_from_me);
    // The old merkle branch and previous transactions are read and dropped.
    CDataStream old = MakeRecordStream();
    old << tx << HashOf(0x44);
    PutCompactSize(old, 2);
    // Two branch hashes match the count just written, and the block position 3 follows them.
    old << HashOf(1) << HashOf(2) << int32_t{3};
    PutCompactSize(old, 1);
    // The one previous transaction has the same kind of layout, with a branch of its own. If the
    // reader skipped too much or too little of it, ReadBack would throw or find bytes left over.
    old << tx << HashOf(3) << std::vector<uint256>{HashOf(4)} << int32_t{0};
    old << std::map<std::string, std::string>() << std::vector<std::pair<std::string, std::string>>() << uint32_t{0}
        << uint32_t{5} << uint8_t{0} << uint8_t{0};
    const CWalletTx old_back = ReadBack(std::vector<unsigned char>(old.begin(), old.end()));
    // The non-null hash and the position 3 survive the skipping, so the record counts as
    // confirmed.
    EXPECT_TRUE(old_back.IsConfirmed());
    EXPECT_EQ(old_back.m_confirm.tx_index, 3);
}

TEST(WalletTxRecord, MalformedValuesThrowStreamErrors)
{
    const std::vector<unsigned char> good = CraftValue(SimpleTx(7), uint256(), 0, {{"n", "1"}});
    // The cuts leave nothing, part of the transaction, and a value that lacks just its last byte,
    // the spent flag. Even that flag is required.
    for (size_t cut : {size_t{0}, size_t{10}, good.size() - 1}) {
        const std::vector<unsigned char> shorter(good.begin(), good.begin() + cut);
        // A new record for each cut keeps a half-finished read from influencing the next one.
        CWalletTx wtx(nullptr, nullptr);
        CDataStream s(shorter, STREAM_DISK, WALLET_STREAM_VERSION);
        EXPECT_THROW(wtx.ReadFromStream(s), std::ios_base::failure);
    }
    // MWEB data and peg-out lists that end early.
    for (const char* key : {"mweb_info", "pegout_indices"}) {
        CWalletTx wtx(nullptr, nullptr);
        // For "mweb_info", 01 announces a coin of which a single byte follows. For
        // "pegout_indices", 01 is a count of one and 02 the first byte of a 32-byte kernel id.
        // Both run out inside the nested value while the outer one is complete.
        const std::vector<unsigned char> bytes = CraftValue(SimpleTx(7), uint256(), 0, {{key, "0102"}});
        CDataStream s(bytes, STREAM_DISK, WALLET_STREAM_VERSION);
        try {
            wtx.ReadFromStream(s);
            ADD_FAILURE() << key;
        } catch (const std::ios_base::failure& e) {
            // The message shows that the nested stream ran out, and not that the read failed for
            // some other reason.
            EXPECT_NE(std::string(e.what()).find("end of data"), std::string::npos) << e.what();
        }
    }
}

TEST(WalletTxRecord, MWEBOnlyRecordsAreNamedByTheirCoin)
{
    const CTransactionRef mweb_only = MakeTx({}, {}, MakeMWEBTx({}, {DummyOutput()}, {}));
    const mw::Coin coin = CoinWithId(0x51, 10, 1);

    CWalletTx received(nullptr, mweb_only, MWEB::WalletTxData::ReceivedCoin(coin));
    EXPECT_EQ(received.GetHash(), uint256(std::vector<unsigned char>(32, 0x51)));
    const std::vector<CTxOutRef> outputs = received.ListOutputRefs();
    // One output comes from the transaction's MWEB part and one from the record's received coin,
    // which is added last.
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs.back().GetMWEBOutputId(), coin.output_id);

    CWalletTx spent(nullptr, mweb_only, MWEB::WalletTxData::SpentOutput(MWHashOf(0x52)));
    EXPECT_EQ(spent.GetHash(), uint256(std::vector<unsigned char>(32, 0x52)));
    // The transaction has no inputs at all, so the single one listed comes from the spent id in
    // the MWEB data.
    ASSERT_EQ(spent.ListInputRefs().size(), 1u);
    EXPECT_EQ(spent.ListInputRefs().back().GetMWEBOutputId(), MWHashOf(0x52));

    // With canonical parts the transaction names the record whatever its MWEB data.
    CWalletTx canonical(nullptr, SimpleTx(8), MWEB::WalletTxData::ReceivedCoin(coin));
    EXPECT_EQ(canonical.GetHash(), canonical.tx->GetHash());
    // Without MWEB data there is nothing else to name the record, so the transaction's hash is
    // used here too.
    EXPECT_EQ(CWalletTx(nullptr, mweb_only).GetHash(), mweb_only->GetHash());
}

TEST(WalletTxRecord, DepthAndMaturity)
{
    TestWallet tw;
    // Depths below count from this tip as 200 - height + 1.
    tw.wallet->SetLastBlockProcessed(200, HashOf(0xEE));

    CMutableTransaction coinbase_tx;
    // A single null outpoint is what makes this a coinbase.
    coinbase_tx.vin.emplace_back(COutPoint());
    coinbase_tx.vout.emplace_back(50, ScriptOf(1));
    CMutableTransaction hogex_tx;
    hogex_tx.vin.emplace_back(COutPoint(HashOf(1), 0));
    hogex_tx.vout.emplace_back(50, ScriptOf(1));
    hogex_tx.m_is_hogex = true;

    struct Case {
        CTransactionRef tx;
        ConfirmStatus status;
        int height;
        int depth;
        int to_mature;
    };
    const CTransactionRef coinbase = MakeTransactionRef(coinbase_tx);
    const CTransactionRef hogex = MakeTransactionRef(hogex_tx);
    const CTransactionRef plain = SimpleTx(9);
    // A conflict counts the same distance negatively: at height 190 it is -(200 - 190 + 1) = -11.
    // A coinbase matures at depth 101, so depth 1 leaves 100 blocks, and a conflicted one waits
    // the full 101 as if at depth 0. A HogEx matures at depth 6, so it waits 6 blocks while
    // unconfirmed and none at height 195.
    const std::vector<Case> cases{
        {plain, ConfirmStatus::CONFIRMED, 200, 1, 0},
        {plain, ConfirmStatus::CONFLICTED, 200, -1, 0},
        {plain, ConfirmStatus::CONFLICTED, 190, -11, 0},
        {plain, ConfirmStatus::UNCONFIRMED, 0, 0, 0},
        {plain, ConfirmStatus::ABANDONED, 0, 0, 0},
        {coinbase, ConfirmStatus::CONFIRMED, 200, 1, 100},
        {coinbase, ConfirmStatus::CONFIRMED, 100, 101, 0},
        {coinbase, ConfirmStatus::CONFLICTED, 200, -1, 101},
        {hogex, ConfirmStatus::UNCONFIRMED, 0, 0, 6},
        {hogex, ConfirmStatus::CONFIRMED, 195, 6, 0},
    };
    for (const Case& c : cases) {
        CWalletTx wtx(tw.wallet.get(), c.tx);
        wtx.m_confirm = Confirmation(c.status, c.height, HashOf(3), 0);
        EXPECT_EQ(wtx.GetConfirmationDepth(), c.depth);
        EXPECT_EQ(wtx.BlocksUntilMature(), c.to_mature);
        EXPECT_EQ(wtx.IsStillMaturing(), c.to_mature > 0);
    }

    CWalletTx timed(tw.wallet.get(), plain);
    timed.m_time_received = 50;
    // The received time serves while no smart time is set; once set, the smart time wins, even
    // when it is earlier.
    EXPECT_EQ(timed.GetEffectiveTime(), 50u);
    timed.m_time_smart = 40;
    EXPECT_EQ(timed.GetEffectiveTime(), 40u);
}

TEST(WalletTxRecord, CachedAmountsKeepOneSlotPerFilter)
{
    TestWallet tw;
    MWEB::Wallet& store = tw.wallet->GetMWEBWallet();
    store.RestoreCoin(CoinWithId(0x61, 1000, 0));

    const CTransactionRef tx = MakeTx({}, {}, MakeMWEBTx({}, {}, {}));
    CWalletTx wtx(tw.wallet.get(), tx, MWEB::WalletTxData::ReceivedCoin(CoinWithId(0x61, 1000, 0)));
    const unsigned int spendable = static_cast<unsigned int>(OwnershipType::SPENDABLE);
    EXPECT_TRUE(wtx.m_cache_empty);
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::CREDIT, spendable), 1000);
    EXPECT_FALSE(wtx.m_cache_empty);
    // Another filter fills a slot of its own; its 0 must not replace the 1000 held for the
    // spendable filter.
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::CREDIT, 1), 0);
    EXPECT_EQ(wtx.GetChangeCached(), 1000); // address index 0 is the change address

    // The store changes; cached slots keep their value, new slots see the change.
    store.RestoreCoin(CoinWithId(0x61, 2500, 1));
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::CREDIT, spendable), 1000);
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::CREDIT, 3), 2500);
    // The third argument forces a new calculation and overwrites the slot. The 2500 comes from the
    // wallet's store, since the coin inside the record still says 1000.
    EXPECT_EQ(wtx.GetCachedAmount(CWalletTx::CREDIT, spendable, true), 2500);
    EXPECT_EQ(wtx.GetChangeCached(), 1000);
    wtx.ClearCachedAmounts();
    EXPECT_TRUE(wtx.m_cache_empty);
    EXPECT_FALSE(wtx.m_change_cached);
    // The restored coin has address index 1, so it is no longer change; the cached 1000 hid this
    // until the slots were cleared.
    EXPECT_EQ(wtx.GetChangeCached(), 0);
    EXPECT_EQ(wtx.GetCreditIfMature(3), 2500);
    EXPECT_EQ(wtx.GetCreditIfMature(1), 0);
    // A filter of 8 has no slot, and the access is checked instead of touching memory beyond the
    // slots.
    EXPECT_THROW(wtx.GetCachedAmount(CWalletTx::CREDIT, 8), std::out_of_range);
}

TEST(WalletTxRecord, SameUnsignedTransactionIgnoresSignatures)
{
    CMutableTransaction a;
    a.vin.emplace_back(COutPoint(HashOf(1), 0));
    a.vin[0].scriptSig.AppendPush(std::vector<unsigned char>(71, 1));
    a.vout.emplace_back(10, ScriptOf(1));
    CMutableTransaction b = a;
    // AppendPush adds to what is there, so the copied script is emptied first. The new signature
    // differs in length and content, and the witness differs as well.
    b.vin[0].scriptSig = CScript();
    b.vin[0].scriptSig.AppendPush(std::vector<unsigned char>(72, 2));
    b.vin[0].scriptWitness.stack = {std::vector<unsigned char>(3, 3)};
    CMutableTransaction c = a;
    // One unit more in the output changes what is signed, which must make the transactions differ.
    c.vout[0].nValue = 11;

    const CWalletTx wa(nullptr, MakeTransactionRef(a));
    EXPECT_TRUE(wa.SameUnsignedTransaction(CWalletTx(nullptr, MakeTransactionRef(b))));
    EXPECT_FALSE(wa.SameUnsignedTransaction(CWalletTx(nullptr, MakeTransactionRef(c))));
}

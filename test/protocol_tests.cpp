/*
 * These tests pin down the message header, the lists of message types and service flags, and the
 * naming and ordering of inventory items. Header tests build a MessageHeader either through its
 * constructor, which aborts on a name that does not fit, or through WithCommandBytes, which writes
 * raw bytes the constructor would not produce. Expected values are spelled out as literals instead
 * of being computed from the constants under test. The sync state set by SetInitialSyncDone
 * outlives a single call, so the test that changes it puts it back at its end.
 */
#include <protocol.h>

#include <streams.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const MessageHeader::MessageStart MAIN_START{0x48, 0xa0, 0x22, 0xb6};

// Starts from a default header, whose command is all zeros, so positions beyond the given bytes
// stay zero. The loop does no bounds check: callers must pass at most 12 bytes.
MessageHeader WithCommandBytes(const std::vector<unsigned char>& bytes)
{
    MessageHeader h;
    for (size_t i = 0; i < bytes.size(); ++i) h.command[i] = static_cast<char>(bytes[i]);
    return h;
}

} // namespace

TEST(ProtocolTests, DefaultHeader)
{
    const MessageHeader h;
    EXPECT_EQ(h.messageSize, 0xffffffffu);
    for (auto b : h.messageStart) EXPECT_EQ(b, 0);
    for (auto c : h.command) EXPECT_EQ(c, 0);
    for (auto b : h.checksum) EXPECT_EQ(b, 0);
    EXPECT_EQ(h.CommandText(), "");
    EXPECT_TRUE(h.HasValidCommand());
}

TEST(ProtocolTests, HeaderCommandIsZeroPadded)
{
    const MessageHeader h(MAIN_START, "ping", 8);
    EXPECT_EQ(h.messageStart, MAIN_START);
    EXPECT_EQ(h.messageSize, 8u);
    EXPECT_EQ(h.CommandText(), "ping");
    // CommandText gives only the name, so the padding is checked on the raw field: 4 letters and 8
    // zeros make the 12 bytes.
    EXPECT_EQ(std::memcmp(h.command.data(), "ping\0\0\0\0\0\0\0\0", 12), 0);
    for (auto b : h.checksum) EXPECT_EQ(b, 0);
    EXPECT_TRUE(h.HasValidCommand());

    // Twelve characters fill the field without a terminating zero.
    const MessageHeader full(MAIN_START, "getmwebutxos", 0);
    EXPECT_EQ(full.CommandText(), "getmwebutxos");
    for (auto c : full.command) EXPECT_NE(c, 0);
    EXPECT_TRUE(full.HasValidCommand());
}

TEST(ProtocolTests, HeaderSerializesInFieldOrder)
{
    // Four different size bytes make the byte order visible: 0x01020304 must appear as 04 03 02
    // 01.
    MessageHeader h(MAIN_START, "tx", 0x01020304);
    h.checksum = {0xaa, 0xbb, 0xcc, 0xdd};
    CDataStream s(1, 70017);
    h.Serialize(s);
    ASSERT_EQ(s.size(), 24u);
    std::vector<unsigned char> expect{0x48, 0xa0, 0x22, 0xb6, 't', 'x'};
    // 4 start bytes and the 12-byte command end at offset 16, so "tx" is followed by ten zeros.
    // Size and checksum add 8 more, giving 24.
    expect.resize(16, 0);
    expect.insert(expect.end(), {0x04, 0x03, 0x02, 0x01, 0xaa, 0xbb, 0xcc, 0xdd});
    std::vector<unsigned char> got(24);
    // Reading consumes the stream, so the raw bytes are taken from a copy and s stays whole for
    // Unserialize below.
    CDataStream copy = s;
    copy.read(got.data(), got.size());
    EXPECT_EQ(got, expect);
    MessageHeader back;
    back.Unserialize(s);
    EXPECT_EQ(back.CommandText(), "tx");
    EXPECT_EQ(back.messageSize, 0x01020304u);
    EXPECT_EQ(back.checksum, h.checksum);
    EXPECT_EQ(back.messageStart, MAIN_START);
}

TEST(ProtocolDeathTests, OverlongCommandAborts)
{
    // Thirteen characters, one more than the field holds. The pattern is a regular expression
    // matched against the assertion text, hence the escaped brackets.
    EXPECT_DEATH(MessageHeader(MAIN_START, "getmwebutxosX", 0), "pszCommand\\[i\\] == 0");
}

TEST(ProtocolTests, CommandValidity)
{
    struct Case {
        std::vector<unsigned char> bytes;
        bool valid;
    };
    // 0x1f and 0x7f lie just outside the printable range of 0x20 to 0x7e. The two cases with 'b'
    // after a zero cover a stray byte right behind the terminator and one in the twelfth and last
    // position.
    const std::vector<Case> cases{
        {{}, true},
        {{'v', 'e', 'r', 's', 'i', 'o', 'n'}, true},
        {{' ', '~'}, true},                            // both ends of the printable range
        {{'a', 0x7f}, false},
        {{'a', 0x1f}, false},
        {{0x80}, false},
        {{'a', 0, 'b'}, false},                        // non-zero after the first zero
        {{'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'b'}, false},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithCommandBytes(c.bytes).HasValidCommand(), c.valid) << std::string(c.bytes.begin(), c.bytes.end());
    }
}

TEST(ProtocolTests, MessageTypesInOrder)
{
    const std::vector<std::string> expect{
        "version", "verack", "addr", "addrv2", "sendaddrv2", "inv", "getdata", "merkleblock", "getblocks",
        "getheaders", "tx", "headers", "block", "getaddr", "mempool", "ping", "pong", "notfound", "filterload",
        "filteradd", "filterclear", "sendheaders", "feefilter", "sendcmpct", "cmpctblock", "getblocktxn",
        "blocktxn", "getcfilters", "cfilter", "getcfheaders", "cfheaders", "getcfcheckpt", "cfcheckpt",
        "wtxidrelay", "mwebheader", "mwebleafset", "getmwebutxos", "mwebutxos"};
    EXPECT_EQ(AllMessageTypes(), expect);
    for (const auto& t : AllMessageTypes()) {
        // A name longer than 12 characters would abort in the constructor, so this also proves
        // that each listed type fits the field.
        EXPECT_TRUE(MessageHeader(MAIN_START, t.c_str(), 0).HasValidCommand());
    }
}

TEST(ProtocolTests, ServiceNames)
{
    // 0x1000409 has bits 0, 3, 10 and 24 set; the names come out from the lowest bit to the
    // highest.
    EXPECT_EQ(ServiceFlagNames(0x1000409), (std::vector<std::string>{"NETWORK", "WITNESS", "NETWORK_LIMITED", "MWEB"}));
    EXPECT_EQ(ServiceFlagNames(1 << 5), std::vector<std::string>{"UNKNOWN[2^5]"});
    EXPECT_EQ(ServiceFlagNames(0), std::vector<std::string>{});
    EXPECT_EQ(ServiceFlagNames(0x1800046),
              (std::vector<std::string>{"GETUTXO", "BLOOM", "COMPACT_FILTERS", "MWEB_LIGHT_CLIENT", "MWEB"}));
    // With all 64 bits set there is one name per bit, so the index in the result equals the bit
    // number.
    const auto all = ServiceFlagNames(~uint64_t{0});
    ASSERT_EQ(all.size(), 64u);
    EXPECT_EQ(all[0], "NETWORK");
    EXPECT_EQ(all[63], "UNKNOWN[2^63]");
    EXPECT_EQ(ServiceBitName(24), "MWEB");
    EXPECT_EQ(ServiceBitName(4), "UNKNOWN[2^4]");
}

TEST(ProtocolTests, DesirableServicesFollowTheSyncState)
{
    SetInitialSyncDone(false);
    // 0x1000009 is bits 0, 3 and 24: NETWORK, WITNESS and MWEB. Before the sync is done, a peer's
    // NETWORK_LIMITED does not lower the demand.
    EXPECT_EQ(DesirableServices(NodeServices(NODE_NETWORK_LIMITED)), 0x1000009u);
    EXPECT_EQ(DesirableServices(NODE_NONE), 0x1000009u);
    SetInitialSyncDone(true);
    // Once synced, bit 10 (NETWORK_LIMITED) takes the place of bit 0 for a peer that offers it:
    // 0x1000408. The peer in the next check does not offer it, so NETWORK is still required.
    EXPECT_EQ(DesirableServices(NodeServices(NODE_NETWORK_LIMITED | NODE_WITNESS)), 0x1000408u);
    EXPECT_EQ(DesirableServices(NodeServices(NODE_NETWORK | NODE_WITNESS)), 0x1000009u);
    SetInitialSyncDone(false);
}

TEST(ProtocolTests, InventoryCommands)
{
    struct Case {
        uint32_t type;
        const char* command;
    };
    // The high bits act as name prefixes: 0x40000000 adds "witness-" and 0x20000000 adds "mweb-".
    // 0x60000001 has both and so reads "mweb-witness-tx".
    const std::vector<Case> cases{
        {1, "tx"},
        {2, "block"},
        {3, "merkleblock"},
        {4, "cmpctblock"},
        {5, "wtx"},
        {0x40000001, "witness-tx"},
        {0x40000002, "witness-block"},
        {0x60000001, "mweb-witness-tx"},
        {0x60000002, "mweb-witness-block"},
        {0x20000005, "mweb-wtx"},
    };
    for (const auto& c : cases) EXPECT_EQ(CInv(c.type, uint256()).GetCommand(), c.command) << c.type;

    const uint256 h = uint256S("00000000000000000000000000000000000000000000000000000000000000ab");
    EXPECT_EQ(CInv(2, h).ToText(), "block " + h.ToHex());
    // 0x40000000 is a prefix bit with no base type under it, which is as unknown as 0 or 6.
    for (uint32_t bad : {0u, 6u, 0x40000000u, 0x1fffffffu}) {
        EXPECT_THROW(CInv(bad, h).GetCommand(), std::out_of_range);
    }
    try {
        CInv(6, h).GetCommand();
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "CInv::GetCommand(): type=6 unknown type");
    }
    // ToText does not let the unknown type escape as an exception: it prints the whole type, high
    // bits included, as eight hex digits.
    EXPECT_EQ(CInv(6, h).ToText(), "0x00000006 " + h.ToHex());
    EXPECT_EQ(CInv(0x40000007, h).ToText(), "0x40000007 " + h.ToHex());
}

TEST(ProtocolTests, InventoryOrderAndTransactionIds)
{
    const uint256 lo = uint256S("ff");  // first stored byte 0xff
    // Hex text is stored in reverse, so the leading 01 becomes the last stored byte and the first
    // one is 0. That makes hi the smaller of the two despite its larger numeric value.
    const uint256 hi = uint256S("0100000000000000000000000000000000000000000000000000000000000000");
    // Hashes compare by memory order: the first stored byte decides.
    EXPECT_TRUE(CInv(1, hi) < CInv(1, lo));
    // The type is compared before the hash: hi sorts below lo, yet type 1 still comes before type
    // 2.
    EXPECT_TRUE(CInv(1, lo) < CInv(2, hi));
    EXPECT_TRUE(CInv(5, hi) < CInv(0x40000001, hi));
    EXPECT_FALSE(CInv(1, lo) < CInv(1, lo));

    for (uint32_t t : {1u, 5u, 0x40000001u, 0x60000001u}) EXPECT_TRUE(CInv(t, lo).IsGenTxMsg()) << t;
    // The high bits count here: 0x20000001 and 0x40000005 are refused although their base types 1
    // and 5 are accepted alone.
    for (uint32_t t : {0u, 2u, 3u, 0x20000001u, 0x40000005u}) EXPECT_FALSE(CInv(t, lo).IsGenTxMsg()) << t;

    // Only type 5 carries a wtxid. A witness-tx item asks for witness data but still names the
    // transaction by its txid.
    EXPECT_TRUE(ToTxIdentifier(CInv(5, lo)).is_wtxid);
    EXPECT_FALSE(ToTxIdentifier(CInv(0x40000001, lo)).is_wtxid);
    EXPECT_EQ(ToTxIdentifier(CInv(1, lo)).hash, lo);
    EXPECT_DEATH(ToTxIdentifier(CInv(2, lo)), "inv.IsGenTxMsg\\(\\)");
}

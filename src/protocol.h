// Peer-to-peer vocabulary: message headers and types, service flags and inventory entries.
#ifndef TVR_PROTOCOL_H
#define TVR_PROTOCOL_H

#include <serialize.h>
#include <uint256.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class MessageHeader
{
public:
    static constexpr size_t MESSAGE_START_SIZE = 4;
    static constexpr size_t COMMAND_SIZE = 12;
    static constexpr size_t CHECKSUM_SIZE = 4;
    using MessageStart = std::array<unsigned char, MESSAGE_START_SIZE>;

    MessageStart messageStart{};
    std::array<char, COMMAND_SIZE> command{};
    uint32_t messageSize{0xffffffff};
    std::array<unsigned char, CHECKSUM_SIZE> checksum{};

    MessageHeader() = default;
    // The command must fit in 12 characters; the rest of the field is zero-filled.
    MessageHeader(const MessageStart& message_start, const char* pszCommand, uint32_t message_size);

    // The command up to its first zero byte, at most 12 characters.
    std::string CommandText() const;
    // Printable characters, then only zero bytes.
    bool HasValidCommand() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(messageStart.data(), messageStart.size());
        s.write(command.data(), command.size());
        WriteLE32(s, messageSize);
        s.write(checksum.data(), checksum.size());
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(messageStart.data(), messageStart.size());
        s.read(command.data(), command.size());
        messageSize = ReadLE32(s);
        s.read(checksum.data(), checksum.size());
    }
};

// Message types, in the order AllMessageTypes lists them.
namespace NetMsgType {
extern const char* const VERSION;
extern const char* const VERACK;
extern const char* const ADDR;
extern const char* const ADDRV2;
extern const char* const SENDADDRV2;
extern const char* const INV;
extern const char* const GETDATA;
extern const char* const MERKLEBLOCK;
extern const char* const GETBLOCKS;
extern const char* const GETHEADERS;
extern const char* const TX;
extern const char* const HEADERS;
extern const char* const BLOCK;
extern const char* const GETADDR;
extern const char* const MEMPOOL;
extern const char* const PING;
extern const char* const PONG;
extern const char* const NOTFOUND;
extern const char* const FILTERLOAD;
extern const char* const FILTERADD;
extern const char* const FILTERCLEAR;
extern const char* const SENDHEADERS;
extern const char* const FEEFILTER;
extern const char* const SENDCMPCT;
extern const char* const CMPCTBLOCK;
extern const char* const GETBLOCKTXN;
extern const char* const BLOCKTXN;
extern const char* const GETCFILTERS;
extern const char* const CFILTER;
extern const char* const GETCFHEADERS;
extern const char* const CFHEADERS;
extern const char* const GETCFCHECKPT;
extern const char* const CFCHECKPT;
extern const char* const WTXIDRELAY;
extern const char* const MWEBHEADER;
extern const char* const MWEBLEAFSET;
extern const char* const GETMWEBUTXOS;
extern const char* const MWEBUTXOS;
} // namespace NetMsgType

// The 38 message types in protocol order.
const std::vector<std::string>& AllMessageTypes();

// Service bits a node announces.
enum NodeServices : uint64_t {
    NODE_NONE = 0,
    NODE_NETWORK = (1 << 0),
    NODE_GETUTXO = (1 << 1),
    NODE_BLOOM = (1 << 2),
    NODE_WITNESS = (1 << 3),
    NODE_COMPACT_FILTERS = (1 << 6),
    NODE_NETWORK_LIMITED = (1 << 10),
    NODE_MWEB_LIGHT_CLIENT = (1 << 23),
    NODE_MWEB = (1 << 24),
};

// What to ask of a peer with these services: a pruned peer is enough once the initial
// sync is done.
NodeServices DesirableServices(NodeServices services);
void SetInitialSyncDone(bool done);

// The name of one service bit (0..63); bits without a name read "UNKNOWN[2^n]".
std::string ServiceBitName(int bit);
// One name per set bit, lowest bit first.
std::vector<std::string> ServiceFlagNames(uint64_t flags);

// Inventory kinds (the low 29 bits of a type) and the form bits above them.
enum GetDataMsg : uint32_t {
    UNDEFINED = 0,
    MSG_TX = 1,
    MSG_BLOCK = 2,
    MSG_FILTERED_BLOCK = 3,
    MSG_CMPCT_BLOCK = 4,
    MSG_WTX = 5,
    MSG_MWEB_FLAG = (1u << 29),
    MSG_WITNESS_FLAG = (1u << 30),
    MSG_WITNESS_BLOCK = MSG_BLOCK | MSG_WITNESS_FLAG,
    MSG_WITNESS_TX = MSG_TX | MSG_WITNESS_FLAG,
    MSG_MWEB_BLOCK = MSG_WITNESS_BLOCK | MSG_MWEB_FLAG,
    MSG_MWEB_TX = MSG_WITNESS_TX | MSG_MWEB_FLAG,
};

constexpr uint32_t MSG_TYPE_MASK = 0xffffffff >> 3;

class CInv
{
public:
    uint32_t type{0};
    uint256 hash;

    CInv() = default;
    CInv(uint32_t type_in, const uint256& hash_in) : type(type_in), hash(hash_in) {}

    // "mweb-" and "witness-" prefixes, then the kind's text; throws std::out_of_range for
    // an unknown kind.
    std::string GetCommand() const;
    std::string ToText() const;

    // A transaction announced by id or witness id.
    bool IsGenTxMsg() const;

    friend bool operator<(const CInv& a, const CInv& b)
    {
        return a.type < b.type || (a.type == b.type && a.hash < b.hash);
    }
    friend bool operator==(const CInv& a, const CInv& b) { return a.type == b.type && a.hash == b.hash; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteLE32(s, type);
        hash.Serialize(s);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        type = ReadLE32(s);
        hash.Unserialize(s);
    }
};

struct TxIdentifier {
    bool is_wtxid{false};
    uint256 hash;
};

// Requires inv.IsGenTxMsg().
TxIdentifier ToTxIdentifier(const CInv& inv);

#endif // TVR_PROTOCOL_H

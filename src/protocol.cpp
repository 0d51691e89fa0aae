/*
 * Defines the message type strings and gives checked or readable forms of header commands, service
 * bits and inventory entries. One list, built inside a function, serves AllMessageTypes, and a
 * namespace-scope reference makes sure it is built during start-up. The one piece of shared
 * mutable state is an atomic flag: SetInitialSyncDone writes it and DesirableServices reads it, so
 * the answer for a pruned peer can change during a run. For inventory entries, GetCommand throws
 * on an unknown kind and ToText catches that to print the raw number instead.
 */
#include <protocol.h>

#include <tinyformat.h>

#include <atomic>
#include <cassert>
#include <stdexcept>

namespace NetMsgType {
const char* const VERSION = "version";
const char* const VERACK = "verack";
const char* const ADDR = "addr";
const char* const ADDRV2 = "addrv2";
const char* const SENDADDRV2 = "sendaddrv2";
const char* const INV = "inv";
const char* const GETDATA = "getdata";
const char* const MERKLEBLOCK = "merkleblock";
const char* const GETBLOCKS = "getblocks";
const char* const GETHEADERS = "getheaders";
const char* const TX = "tx";
const char* const HEADERS = "headers";
const char* const BLOCK = "block";
const char* const GETADDR = "getaddr";
const char* const MEMPOOL = "mempool";
const char* const PING = "ping";
const char* const PONG = "pong";
const char* const NOTFOUND = "notfound";
const char* const FILTERLOAD = "filterload";
const char* const FILTERADD = "filteradd";
const char* const FILTERCLEAR = "filterclear";
const char* const SENDHEADERS = "sendheaders";
const char* const FEEFILTER = "feefilter";
const char* const SENDCMPCT = "sendcmpct";
const char* const CMPCTBLOCK = "cmpctblock";
const char* const GETBLOCKTXN = "getblocktxn";
const char* const BLOCKTXN = "blocktxn";
const char* const GETCFILTERS = "getcfilters";
const char* const CFILTER = "cfilter";
const char* const GETCFHEADERS = "getcfheaders";
const char* const CFHEADERS = "cfheaders";
const char* const GETCFCHECKPT = "getcfcheckpt";
const char* const CFCHECKPT = "cfcheckpt";
const char* const WTXIDRELAY = "wtxidrelay";
const char* const MWEBHEADER = "mwebheader";
const char* const MWEBLEAFSET = "mwebleafset";
const char* const GETMWEBUTXOS = "getmwebutxos";
const char* const MWEBUTXOS = "mwebutxos";
} // namespace NetMsgType

namespace {

// Built on first use, so that callers from other units' start-up code see it filled.
const std::vector<std::string>& MessageTypeList()
{
    // The pointers above are constant-initialized from literals, so they are ready even if this
    // runs during another unit's start-up. A new type must be added here as well, or
    // AllMessageTypes will not report it.
    static const std::vector<std::string> types{
        NetMsgType::VERSION,     NetMsgType::VERACK,      NetMsgType::ADDR,         NetMsgType::ADDRV2,
        NetMsgType::SENDADDRV2,  NetMsgType::INV,         NetMsgType::GETDATA,      NetMsgType::MERKLEBLOCK,
        NetMsgType::GETBLOCKS,   NetMsgType::GETHEADERS,  NetMsgType::TX,           NetMsgType::HEADERS,
        NetMsgType::BLOCK,       NetMsgType::GETADDR,     NetMsgType::MEMPOOL,      NetMsgType::PING,
        NetMsgType::PONG,        NetMsgType::NOTFOUND,    NetMsgType::FILTERLOAD,   NetMsgType::FILTERADD,
        NetMsgType::FILTERCLEAR, NetMsgType::SENDHEADERS, NetMsgType::FEEFILTER,    NetMsgType::SENDCMPCT,
        NetMsgType::CMPCTBLOCK,  NetMsgType::GETBLOCKTXN, NetMsgType::BLOCKTXN,     NetMsgType::GETCFILTERS,
        NetMsgType::CFILTER,     NetMsgType::GETCFHEADERS, NetMsgType::CFHEADERS,   NetMsgType::GETCFCHECKPT,
        NetMsgType::CFCHECKPT,   NetMsgType::WTXIDRELAY,  NetMsgType::MWEBHEADER,   NetMsgType::MWEBLEAFSET,
        NetMsgType::GETMWEBUTXOS, NetMsgType::MWEBUTXOS,
    };
    return types;
}

// Filled before the entry point runs.
const std::vector<std::string>& g_message_types_at_start = MessageTypeList();

std::atomic<bool> g_initial_sync_done{false};

} // namespace

// The command "getcfheaders" fills all 12 bytes and leaves no zero in the field, while
// "sendaddrv2" leaves two from the member's initializer. The checksum stays zero until the caller
// sets it.
MessageHeader::MessageHeader(const MessageStart& message_start, const char* pszCommand, uint32_t message_size)
    : messageStart(message_start), messageSize(message_size)
{
    size_t i = 0;
    for (; i < COMMAND_SIZE && pszCommand[i] != 0; ++i) command[i] = pszCommand[i];
    // A longer command does not fit the fixed field.
    assert(pszCommand[i] == 0);
}

std::string MessageHeader::CommandText() const
{
    // A 12-character command has no terminator in the field, so the bound is tested before the
    // byte is read.
    size_t n = 0;
    while (n < COMMAND_SIZE && command[n] != 0) ++n;
    return std::string(command.data(), n);
}

bool MessageHeader::HasValidCommand() const
{
    // After the first zero the remainder must be zero too: "tx" padded with zeros passes, but
    // "tx", a zero and then "a" fails. Twelve zero bytes also pass.
    bool seen_zero = false;
    for (const char ch : command) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (seen_zero) {
            if (c != 0) return false;
        } else if (c == 0) {
            seen_zero = true;
        } else if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

const std::vector<std::string>& AllMessageTypes()
{
    (void)g_message_types_at_start;
    return MessageTypeList();
}

void SetInitialSyncDone(bool done)
{
    g_initial_sync_done.exchange(done);
}

NodeServices DesirableServices(NodeServices services)
{
    // The witness and MWEB bits are asked for in both cases. Only the block-history bit varies,
    // because the initial sync needs old blocks that a pruned peer no longer has.
    if ((services & NODE_NETWORK_LIMITED) && g_initial_sync_done.load()) {
        return NodeServices(NODE_NETWORK_LIMITED | NODE_WITNESS | NODE_MWEB);
    }
    return NodeServices(NODE_NETWORK | NODE_WITNESS | NODE_MWEB);
}

std::string ServiceBitName(int bit)
{
    // Tested before the shift, since shifting a 64-bit value by a negative count or by 64 and more
    // is undefined.
    if (bit < 0 || bit > 63) return tinyformat::composeText("UNKNOWN[2^%i]", bit);
    switch (uint64_t{1} << bit) {
    case NODE_NETWORK: return "NETWORK";
    case NODE_GETUTXO: return "GETUTXO";
    case NODE_BLOOM: return "BLOOM";
    case NODE_WITNESS: return "WITNESS";
    case NODE_COMPACT_FILTERS: return "COMPACT_FILTERS";
    case NODE_NETWORK_LIMITED: return "NETWORK_LIMITED";
    case NODE_MWEB_LIGHT_CLIENT: return "MWEB_LIGHT_CLIENT";
    case NODE_MWEB: return "MWEB";
    default: return tinyformat::composeText("UNKNOWN[2^%i]", bit);
    }
}

std::vector<std::string> ServiceFlagNames(uint64_t flags)
{
    std::vector<std::string> names;
    // Flags of 0x409 have bits 0, 3 and 10 set and give NETWORK, WITNESS and NETWORK_LIMITED. Zero
    // gives an empty list.
    for (int i = 0; i < 64; ++i) {
        if (flags & (uint64_t{1} << i)) names.push_back(ServiceBitName(i));
    }
    return names;
}

std::string CInv::GetCommand() const
{
    std::string cmd;
    // The prefixes come from their own bits and the kind from the low 29, so MSG_MWEB_TX
    // (0x60000001) reads "mweb-witness-tx".
    if (type & MSG_MWEB_FLAG) cmd.append("mweb-");
    if (type & MSG_WITNESS_FLAG) cmd.append("witness-");
    switch (type & MSG_TYPE_MASK) {
    case MSG_TX: return cmd.append(NetMsgType::TX);
    case MSG_BLOCK: return cmd.append(NetMsgType::BLOCK);
    case MSG_FILTERED_BLOCK: return cmd.append(NetMsgType::MERKLEBLOCK);
    case MSG_CMPCT_BLOCK: return cmd.append(NetMsgType::CMPCTBLOCK);
    case MSG_WTX: return cmd.append("wtx");
    default:
        throw std::out_of_range(tinyformat::composeText("CInv::GetCommand(): type=%d unknown type", type));
    }
}

std::string CInv::ToText() const
{
    // Type 9 has no name, so it comes out as "0x00000009" followed by the hash.
    try {
        return tinyformat::composeText("%s %s", GetCommand(), hash.ToHex());
    } catch (const std::out_of_range&) {
        return tinyformat::composeText("0x%08x %s", type, hash.ToHex());
    }
}

bool CInv::IsGenTxMsg() const
{
    // Whole values are compared, not the masked kind, so MSG_WTX combined with MSG_WITNESS_FLAG is
    // not accepted.
    return type == MSG_TX || type == MSG_WTX || type == MSG_WITNESS_TX || type == MSG_MWEB_TX;
}

TxIdentifier ToTxIdentifier(const CInv& inv)
{
    // Of the four accepted types only MSG_WTX sets is_wtxid. The witness and MWEB forms of MSG_TX
    // still identify the transaction by its txid.
    assert(inv.IsGenTxMsg());
    return TxIdentifier{inv.type == MSG_WTX, inv.hash};
}

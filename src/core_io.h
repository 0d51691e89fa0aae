// Text, hex and JSON forms of chain objects: parsing what users and callers supply, and
// printing what users see.
#ifndef TVR_CORE_IO_H
#define TVR_CORE_IO_H

#include <amount.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <uint256.h>

#include <string>
#include <vector>

class UniValue;

// --- Parsing

// Exactly 64 hex digits in display order; out is left alone otherwise.
bool ParseHashText(const std::string& text, uint256& out);
// The hex string of a JSON value (a non-string counts as empty); throws
// std::runtime_error naming the field when it is not hex.
std::vector<unsigned char> BytesFromHexValue(const UniValue& value, const std::string& name);
// "ALL", "NONE", "SINGLE", each optionally with "|ANYONECANPAY"; null means ALL.
// Throws std::runtime_error for any other text.
int SighashTypeFromString(const UniValue& sighash);
// The script language: decimal numbers, 0x-prefixed raw bytes, 'quoted' pushes and
// opcode names with or without "OP_". Throws std::runtime_error on a bad word.
CScript ScriptFromText(const std::string& text);
// Every script of a non-coinbase transaction parses, uses known opcodes and is at most
// 10000 bytes.
bool HasSaneScripts(const CMutableTransaction& tx);
// Tries the extended reading (witness and MWEB data) and the legacy one as asked,
// preferring a complete reading whose scripts are sane. tx changes only on success.
bool TransactionFromBytes(CMutableTransaction& tx, const std::vector<unsigned char>& bytes, bool try_no_witness = false,
                          bool try_witness = true);
bool TransactionFromHex(CMutableTransaction& tx, const std::string& hex, bool try_no_witness = false,
                        bool try_witness = true);
// Bytes after the header or block are ignored.
bool BlockHeaderFromHex(BlockHeader& header, const std::string& hex);
bool BlockFromHex(CBlock& block, const std::string& hex);

// --- Printing

// "%s%d.%08d": sign, whole coins, eight decimals, as a JSON number.
UniValue AmountToUniValue(CAmount amount);
// The name of a signature-hash byte, or empty text.
std::string SighashTypeName(int sighash);
// Assembly text; with decode_sighash, signatures show their hash type as "[ALL]" etc.
std::string ScriptToAsmText(const CScript& script, bool decode_sighash = false);
// The script language text that ScriptFromText reads back.
std::string ScriptToShortText(const CScript& script);
void ScriptPubKeyToJson(const CScript& script, UniValue& out, bool include_hex);
void ScriptToJson(const CScript& script, UniValue& out, bool include_address);
// Hex of the wire form; serialize_flags (such as STREAM_NO_WITNESS) leave parts out.
std::string TransactionToHex(const CTransaction& tx, int serialize_flags = 0);
// A zero block_hash leaves "blockhash" out.
void TransactionToJson(const CTransaction& tx, const uint256& block_hash, UniValue& entry, bool include_hex = true,
                       int serialize_flags = 0);

#endif // TVR_CORE_IO_H

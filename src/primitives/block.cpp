/*
 * Hashes block headers, maps proof-of-work algorithm ids to names and back, finds a block's HogEx
 * transaction and prints blocks.
 */
#include <primitives/block.h>

#include <crypto/scrypt.h>
#include <hash.h>
#include <streams.h>
#include <tinyformat.h>

#include <cassert>

std::string PowAlgoName(int algo)
{
    switch (algo) {
    case POW_ALGO_SCRYPT:
        return "scrypt";
    case POW_ALGO_SHA256D:
        return "sha256d";
    default:
        return "unknown";
    }
}

int ParsePowAlgo(const std::string& name, int default_algo)
{
    // Matching is exact and case-sensitive, so "Scrypt" yields the default.
    if (name == "scrypt") return POW_ALGO_SCRYPT;
    if (name == "sha256d" || name == "sha256" || name == "sha") return POW_ALGO_SHA256D;
    return default_algo;
}

uint256 DoubleSha256OfHeader(const BlockHeader& header, int type, int version)
{
    DoubleSha256Writer w(type, version);
    Serialize(w, header);
    return w.Digest();
}

uint256 BlockHeader::GetHash() const
{
    return DoubleSha256OfHeader(*this, STREAM_HASHING, WIRE_PROTOCOL_VERSION);
}

uint256 BlockHeader::ComputePowHash() const
{
    // A version of 0x20000200 takes this branch, while 0x20000000 and 0x20000600 go on to scrypt.
    if ((nVersion & 0xE00) == 0x200) return GetHash();
    std::vector<uint8_t> bytes;
    bytes.reserve(80);
    ByteVectorWriter(STREAM_NETWORK, WIRE_PROTOCOL_VERSION, bytes, 0, *this);
    // The fields add up to 4 + 32 + 32 + 4 + 4 + 4 = 80 bytes; a field added to the header's
    // serialization would trip this.
    assert(bytes.size() == 80);
    uint256 result;
    ScryptPowHash(bytes.data(), result.data());
    return result;
}

CTransactionRef CBlock::GetHogExTx() const
{
    // The size test comes first because back() on an empty vector is undefined. A lone coinbase
    // never counts as HogEx.
    if (vtx.size() < 2 || !vtx.back()->m_is_hogex) return nullptr;
    assert(!vtx.back()->vout.empty());
    return vtx.back();
}

std::string CBlock::ToText() const
{
    std::string text = tinyformat::composeText(
        "CBlock(hash=%s, ver=0x%08x, hashPrevBlock=%s, hashMerkleRoot=%s, nTime=%u, nBits=%08x, nNonce=%u, vtx=%u)\n",
        GetHash().ToHex(), nVersion, hashPrevBlock.ToHex(), hashMerkleRoot.ToHex(), nTime, nBits, nNonce, vtx.size());
    for (const CTransactionRef& tx : vtx) text += "  " + tx->ToText() + "\n";
    return text;
}

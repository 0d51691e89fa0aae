// Block headers and blocks. A block is an 80-byte header, its transactions and, on the
// MWEB side, an optional extension block.
#ifndef TVR_PRIMITIVES_BLOCK_H
#define TVR_PRIMITIVES_BLOCK_H

#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>

#include <mw/models/block/Block.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Proof-of-work algorithm ids.
constexpr int POW_ALGO_SCRYPT = 0;
constexpr int POW_ALGO_SHA256D = 1;

// "scrypt", "sha256d" or "unknown".
std::string PowAlgoName(int algo);
// 0 for "scrypt"; 1 for "sha256d", "sha256" and "sha"; the default for anything else.
int ParsePowAlgo(const std::string& name, int default_algo);

class BlockHeader
{
public:
    int32_t nVersion{0};
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    uint32_t nTime{0};
    uint32_t nBits{0};
    uint32_t nNonce{0};

    // Double SHA-256 of the 80 header bytes (type 4, version 70017).
    uint256 GetHash() const;
    // Double SHA-256 when bits 9 to 11 of the version are exactly 0x200; scrypt otherwise.
    uint256 ComputePowHash() const;

    SERIALIZE_METHODS(BlockHeader, obj)
    {
        READWRITE(obj.nVersion, obj.hashPrevBlock, obj.hashMerkleRoot, obj.nTime, obj.nBits, obj.nNonce);
    }
};

// Double SHA-256 of the 80 header bytes written with the given type and version.
uint256 DoubleSha256OfHeader(const BlockHeader& header, int type, int version);

class CBlock : public BlockHeader
{
public:
    // The first is the coinbase; the last may be the HogEx transaction.
    std::vector<CTransactionRef> vtx;
    mw::Block::CPtr m_mweb_block;

    CBlock() = default;
    explicit CBlock(const BlockHeader& header) : BlockHeader(header) {}

    const BlockHeader& GetBlockHeader() const { return *this; }

    // The last transaction when there are at least two and it carries the HogEx mark.
    CTransactionRef GetHogExTx() const;

    std::string ToText() const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        BlockHeader::Serialize(s);
        ::Serialize(s, vtx);
        if (CarriesMwebBlock(s.GetVersion())) {
            if (m_mweb_block) {
                WriteLE8(s, 1);
                m_mweb_block->Serialize(s);
            } else {
                WriteLE8(s, 0);
            }
        }
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        BlockHeader::Unserialize(s);
        ::Unserialize(s, vtx);
        m_mweb_block.reset();
        if (CarriesMwebBlock(s.GetVersion()) && ReadLE8(s) == 1) ReadMwebBlock(s, m_mweb_block);
    }

private:
    // The MWEB block follows the transactions only on streams that allow MWEB data, and
    // only when the last of at least two transactions is the HogEx transaction.
    bool CarriesMwebBlock(int version) const
    {
        return !(version & STREAM_NO_MWEB) && vtx.size() >= 2 && vtx.back()->m_is_hogex;
    }
};

#endif // TVR_PRIMITIVES_BLOCK_H

/*
 * Couples an output with a block height and its leaf index, and turns the three into bytes and
 * back. The output id and commitment are not stored separately but read from the held output, so
 * they can't drift from it.
 */
#pragma once

#include <mw/common/Serialization.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/tx/Output.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <memory>
#include <vector>

// The record the MWEB chain state keeps for every unspent output.
class UTXO : public Traits::ISerializable
{
public:
    using CPtr = std::shared_ptr<const UTXO>;

    UTXO() = default;
    UTXO(int32_t block_height, mmr::LeafIndex leaf_index, Output output)
        : m_blockHeight(block_height), m_leafIdx(std::move(leaf_index)), m_output(std::move(output))
    {
    }
    ~UTXO() override = default;
    UTXO(const UTXO&) = default;
    UTXO(UTXO&&) noexcept = default;
    UTXO& operator=(const UTXO&) = default;
    UTXO& operator=(UTXO&&) noexcept = default;

    int32_t GetBlockHeight() const noexcept { return m_blockHeight; }
    const mmr::LeafIndex& GetLeafIndex() const noexcept { return m_leafIdx; }
    const Output& GetOutput() const noexcept { return m_output; }
    // This reference and the others handed out here point into the record and last no longer than
    // it does.
    const mw::Hash& GetOutputID() const noexcept { return m_output.GetOutputID(); }
    const Commitment& GetCommitment() const noexcept { return m_output.GetCommitment(); }

    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }

    // Height and leaf number in fixed width (not VarInts), then the output.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // The cast keeps the bit pattern, so a height of -1 is written as 0xFFFFFFFF and
        // line-for-line reading gives -1 again.
        WriteLE32(s, uint32_t(m_blockHeight));
        m_leafIdx.Serialize(s);
        m_output.Serialize(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // Reads in the order Serialize writes; a stream that throws partway leaves the fields
        // already read overwritten.
        m_blockHeight = int32_t(ReadLE32(s));
        m_leafIdx.Unserialize(s);
        m_output.Unserialize(s);
    }

private:
    int32_t m_blockHeight{0};
    mmr::LeafIndex m_leafIdx;
    Output m_output;
};

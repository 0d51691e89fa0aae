/*
 * Stores and restores the data for undoing one extension block: the header before it, the outputs
 * it spent and the ids of those it added. The free writer takes the three parts by reference, so a
 * record can be written without building a BlockUndo. The class's Serialize forwards to it, which
 * keeps one definition of the byte order, and Unserialize has to read in that same order.
 */
#pragma once

#include <mw/common/Serialization.h>
#include <mw/models/block/Header.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/tx/UTXO.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <memory>
#include <vector>

// Presence byte and the previous header's fields, the spent UTXOs, then the
// ids of the added outputs.
template <typename Stream>
void WriteBlockUndo(Stream& s, const mw::Header::CPtr& prev_header, const std::vector<UTXO>& spent,
                    const std::vector<mw::Hash>& added)
{
    // A null pointer is a legal value and is stored as a lone 0 byte.
    if (prev_header) {
        WriteLE8(s, 1);
        prev_header->Serialize(s);
    } else {
        WriteLE8(s, 0);
    }
    WriteMWEBUTXOs(s, spent);
    // Ids have a fixed 32 bytes, so the count alone delimits them: two ids take one count byte and
    // 64 bytes.
    PutCompactSize(s, added.size());
    for (const mw::Hash& id : added) id.Serialize(s);
}

namespace mw {

// What the chain state needs to take a block back off.
class BlockUndo : public Traits::ISerializable
{
public:
    using CPtr = std::shared_ptr<const BlockUndo>;

    BlockUndo() = default;
    BlockUndo(Header::CPtr prev_header, std::vector<UTXO> spent_utxos, std::vector<mw::Hash> added_ids)
        : m_prevHeader(std::move(prev_header)), m_spent(std::move(spent_utxos)), m_added(std::move(added_ids))
    {
    }
    ~BlockUndo() override = default;
    BlockUndo(const BlockUndo&) = default;
    BlockUndo& operator=(const BlockUndo&) = default;

    const Header::CPtr& GetPreviousHeader() const noexcept { return m_prevHeader; }
    const std::vector<UTXO>& GetSpentUTXOs() const noexcept { return m_spent; }
    const std::vector<mw::Hash>& GetAddedOutputIDs() const noexcept { return m_added; }

    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteBlockUndo(s, m_prevHeader, m_spent, m_added);
    }
    // Any presence byte other than 1 means no previous header.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // The members are filled in turn. If a later read throws, the header may already be the
        // new one, so the object should be discarded.
        if (ReadLE8(s) == 1) ReadMwebHeader(s, m_prevHeader);
        ReadListBatched(s, m_spent);
        ReadListBatched(s, m_added);
    }

private:
    Header::CPtr m_prevHeader;
    std::vector<UTXO> m_spent;
    std::vector<mw::Hash> m_added;
};

} // namespace mw

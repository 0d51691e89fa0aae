#pragma once

#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/BigInteger.h>

#include <cstdint>
#include <vector>

namespace mmr {

// The content of one leaf: its index, its hash and the serialized object it stands for.
class Leaf
{
public:
    Leaf() = default;
    Leaf(LeafIndex index, mw::Hash hash, std::vector<uint8_t> data)
        : m_index(std::move(index)), m_hash(std::move(hash)), m_data(std::move(data))
    {}

    // A leaf whose hash is computed from its index and data.
    static Leaf Create(const LeafIndex& index, std::vector<uint8_t> data)
    {
        mw::Hash hash = ComputeHash(index, data);
        return Leaf(index, std::move(hash), std::move(data));
    }

    // BLAKE3 of the leaf's node position (8 bytes LE), the data length as a compact
    // size and the data. The leaf number itself is not hashed.
    static mw::Hash ComputeHash(const LeafIndex& index, const std::vector<uint8_t>& data);

    const LeafIndex& GetLeafIndex() const noexcept { return m_index; }
    const Index& GetNodeIndex() const noexcept { return m_index.GetIndex(); }
    const mw::Hash& GetHash() const noexcept { return m_hash; }
    const std::vector<uint8_t>& vec() const noexcept { return m_data; }

    bool operator==(const Leaf& rhs) const = default;

private:
    LeafIndex m_index;
    mw::Hash m_hash;
    std::vector<uint8_t> m_data;
};

} // namespace mmr

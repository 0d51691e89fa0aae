/*
 * Holds the two public keys of a stealth address as one value that can be compared, ordered and
 * serialized. Equality, ordering and the byte forms all take the scan key first and the spend key
 * second.
 */
#pragma once

#include <mw/models/crypto/PublicKey.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <vector>

// A stealth address: the scan public key A and the spend public key B.
class StealthAddress : public Traits::ISerializable
{
public:
    StealthAddress() = default;
    // Both parameters have the same type, so the compiler accepts them swapped; the scan key must
    // come first.
    StealthAddress(PublicKey scan, PublicKey spend) : m_scan(std::move(scan)), m_spend(std::move(spend)) {}
    ~StealthAddress() override = default;
    StealthAddress(const StealthAddress&) = default;
    StealthAddress(StealthAddress&&) noexcept = default;
    StealthAddress& operator=(const StealthAddress&) = default;
    StealthAddress& operator=(StealthAddress&&) noexcept = default;

    const PublicKey& GetScanPubKey() const noexcept { return m_scan; }
    const PublicKey& GetSpendPubKey() const noexcept { return m_spend; }
    const PublicKey& A() const noexcept { return m_scan; }
    const PublicKey& B() const noexcept { return m_spend; }

    bool operator==(const StealthAddress& rhs) const noexcept { return m_scan == rhs.m_scan && m_spend == rhs.m_spend; }
    bool operator!=(const StealthAddress& rhs) const noexcept { return !(*this == rhs); }
    bool operator<(const StealthAddress& rhs) const noexcept
    {
        // The spend key decides only between equal scan keys: (1, 9) sorts before (2, 0), and (1,
        // 3) before (1, 9). This agrees with operator==, as sorted containers need.
        return m_scan < rhs.m_scan || (m_scan == rhs.m_scan && m_spend < rhs.m_spend);
    }

    // Scan key (33 bytes), then spend key (33 bytes).
    std::vector<uint8_t> WriteTo() const override
    {
        // Starts from a copy of the scan key's bytes, so appending leaves the member alone; the
        // result is 66 bytes.
        std::vector<uint8_t> bytes = m_scan.vec();
        bytes.insert(bytes.end(), m_spend.data(), m_spend.data() + PublicKey::SIZE);
        return bytes;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        m_scan.Serialize(s);
        m_spend.Serialize(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        // The order must match Serialize, since nothing in the stream says which key is which.
        m_scan.Unserialize(s);
        m_spend.Unserialize(s);
    }

private:
    PublicKey m_scan;
    PublicKey m_spend;
};

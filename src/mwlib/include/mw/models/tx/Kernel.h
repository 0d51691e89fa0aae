#pragma once

#include <mw/common/CheckedAmount.h>
#include <mw/common/Hasher.h>
#include <mw/common/Serialization.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/crypto/SignedMessage.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/traits/Committed.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Serializable.h>

#include <hash.h>
#include <script/script.h>
#include <serialize.h>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

// The public part of an MWEB transaction: excess commitment and signature,
// fee, peg-in and peg-outs, lock height and stealth excess.
class Kernel : public Traits::ICommitted, public Traits::IHashable, public Traits::ISerializable
{
public:
    enum FeatureBit : uint8_t {
        FEE_FEATURE_BIT = 0x01,
        PEGIN_FEATURE_BIT = 0x02,
        PEGOUT_FEATURE_BIT = 0x04,
        HEIGHT_LOCK_FEATURE_BIT = 0x08,
        STEALTH_EXCESS_FEATURE_BIT = 0x10,
        EXTRA_DATA_FEATURE_BIT = 0x20,
        ALL_FEATURE_BITS = 0x3F,
    };

    Kernel() = default;
    // The features byte must announce exactly the parts given (bits 0x40 and
    // 0x80 carry nothing and are kept); amounts and the height must not be
    // negative. Violations are refused with std::invalid_argument.
    Kernel(uint8_t features, std::optional<int64_t> fee, std::optional<int64_t> pegin, std::vector<PegOutCoin> pegouts,
           std::optional<int32_t> lock_height, std::optional<PublicKey> stealth_excess,
           std::vector<uint8_t> extra_data, Commitment excess, Signature signature);
    ~Kernel() override = default;
    Kernel(const Kernel&) = default;
    Kernel(Kernel&&) noexcept = default;
    Kernel& operator=(const Kernel&) = default;
    Kernel& operator=(Kernel&&) noexcept = default;

    // Creation and signing messages; these live with the crypto layer.
    static Kernel Create(const BlindingFactor& blind, const std::optional<BlindingFactor>& stealth_blind,
                         const std::optional<int64_t>& fee, const std::optional<int64_t>& pegin_amount,
                         const std::vector<PegOutCoin>& pegouts, const std::optional<int32_t>& lock_height);
    static mw::Hash ComputeMessage(uint8_t features, const Commitment& excess,
                                   const std::optional<PublicKey>& stealth_excess, const std::optional<int64_t>& fee,
                                   const std::optional<int64_t>& pegin_amount, const std::vector<PegOutCoin>& pegouts,
                                   const std::optional<int32_t>& lock_height, const std::vector<uint8_t>& extra_data);
    SignedMessage BuildSignedMessage() const;

    uint8_t GetFeatures() const noexcept { return m_features; }
    const std::optional<int64_t>& GetFee() const noexcept { return m_fee; }
    const std::optional<int64_t>& GetPegIn() const noexcept { return m_pegin; }
    const std::vector<PegOutCoin>& GetPegOuts() const noexcept { return m_pegouts; }
    const std::optional<int32_t>& GetLockHeight() const noexcept { return m_lockHeight; }
    const std::optional<PublicKey>& GetStealthExcess() const noexcept { return m_stealthExcess; }
    const std::vector<uint8_t>& GetExtraData() const noexcept { return m_extraData; }
    const Commitment& GetExcess() const noexcept { return m_excess; }
    const Signature& GetSignature() const noexcept { return m_signature; }
    const mw::Hash& GetKernelID() const noexcept { return m_hash; }
    const mw::Hash& GetHash() const noexcept { return m_hash; }
    bool HasPegIn() const noexcept { return m_pegin.has_value(); }
    bool HasPegOut() const noexcept { return !m_pegouts.empty(); }
    bool HasStealthExcess() const noexcept { return m_stealthExcess.has_value(); }

    // Sum of the peg-out amounts; refuses a sum outside the 64-bit range.
    int64_t GetPegOutAmount() const;
    // Peg-in minus fee minus peg-outs; refuses a result outside the 64-bit range.
    int64_t GetSupplyChange() const;
    // The same, exact and never overflowing; the sort key.
    mw::WideAmount GetSupplyChangeWide() const noexcept;

    // Canonical order: descending supply change, then ascending kernel id.
    bool operator<(const Kernel& rhs) const noexcept;
    bool operator==(const Kernel& rhs) const noexcept { return m_hash == rhs.m_hash; }

    const Commitment& CommitmentRef() const override { return m_excess; }
    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }
    const mw::Hash& HashRef() const override { return m_hash; }

    // Optional parts are written when present; an empty peg-out list or extra
    // data is absent. Peers hash that form, so the hash writers (the kernel id
    // and the transaction hash over the kernels) get exactly it. Other sinks
    // also write an empty peg-out list or extra data that the features byte
    // announces, so a kernel read with such a byte writes back as it was read.
    template <typename Stream>
    void WriteTo(Stream& s) const
    {
        constexpr bool as_read = !std::is_same_v<Stream, Blake3Writer> && !std::is_same_v<Stream, DoubleSha256Writer>;
        WriteLE8(s, m_features);
        if (m_fee) PutVarInt(s, *m_fee);
        if (m_pegin) PutVarInt(s, *m_pegin);
        if (!m_pegouts.empty() || (as_read && (m_features & PEGOUT_FEATURE_BIT))) {
            PutCompactSize(s, m_pegouts.size());
            for (const PegOutCoin& pegout : m_pegouts) pegout.Serialize(s);
        }
        if (m_lockHeight) PutVarInt(s, *m_lockHeight);
        if (m_stealthExcess) m_stealthExcess->Serialize(s);
        if (!m_extraData.empty() || (as_read && (m_features & EXTRA_DATA_FEATURE_BIT))) ::Serialize(s, m_extraData);
        m_excess.Serialize(s);
        m_signature.Serialize(s);
    }

    // Fills a default-constructed kernel from the features byte and caches
    // its hash (the kernel id).
    template <typename Stream>
    void ReadFrom(Stream& s)
    {
        m_features = ReadLE8(s);
        if (m_features & FEE_FEATURE_BIT) m_fee = ReadVarInt<int64_t>(s);
        if (m_features & PEGIN_FEATURE_BIT) m_pegin = ReadVarInt<int64_t>(s);
        if (m_features & PEGOUT_FEATURE_BIT) {
            ReadListBatched(s, m_pegouts, [](Stream& st, PegOutCoin& pegout) {
                pegout.Unserialize(st);
                if (pegout.GetScriptPubKey().empty()) ThrowStreamFailure("Pegout scriptPubKey must not be empty");
            });
        }
        if (m_features & HEIGHT_LOCK_FEATURE_BIT) m_lockHeight = ReadVarInt<int32_t>(s);
        if (m_features & STEALTH_EXCESS_FEATURE_BIT) {
            PublicKey key;
            key.Unserialize(s);
            m_stealthExcess = std::move(key);
        }
        if (m_features & EXTRA_DATA_FEATURE_BIT) ::Unserialize(s, m_extraData);
        m_excess.Unserialize(s);
        m_signature.Unserialize(s);
        m_hash = ComputeHash();
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        WriteTo(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        ReadFrom(s);
    }

private:
    mw::Hash ComputeHash() const
    {
        Blake3Writer hasher;
        WriteTo(hasher);
        return hasher.Finish();
    }

    uint8_t m_features{0};
    std::optional<int64_t> m_fee;
    std::optional<int64_t> m_pegin;
    std::vector<PegOutCoin> m_pegouts;
    std::optional<int32_t> m_lockHeight;
    std::optional<PublicKey> m_stealthExcess;
    std::vector<uint8_t> m_extraData;
    Commitment m_excess;
    Signature m_signature;
    mw::Hash m_hash;
};

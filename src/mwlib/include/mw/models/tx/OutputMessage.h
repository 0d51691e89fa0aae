/*
 * Carries the optional fields of an output message behind a features byte that decides which of
 * them exist in serialized form. Serialize and Unserialize test the same bits in the same order,
 * so they must be changed together. The hash is taken over the serialized form and cached by the
 * constructor and by Unserialize; Output feeds that hash into its own id.
 */
#pragma once

#include <mw/common/Hasher.h>
#include <mw/common/Serialization.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <vector>

// What lets the receiver recognize an output and unmask its amount.
class OutputMessage : public Traits::ISerializable, public Traits::IHashable
{
public:
    enum FeatureBit : uint8_t {
        STANDARD_FIELDS_FEATURE_BIT = 0x01, // key exchange key, view tag, masked value and nonce
        EXTRA_DATA_FEATURE_BIT = 0x02,
    };

    OutputMessage() = default;
    // Stores every argument, even one whose bit is not set in features. Such a value can be read
    // through its getter but reaches neither the bytes nor the hash.
    OutputMessage(uint8_t features, PublicKey key_exchange_pubkey, uint8_t view_tag, uint64_t masked_value,
                  BigInt<16> masked_nonce, std::vector<uint8_t> extra_data)
        : m_features(features),
          m_keyExchangePubKey(std::move(key_exchange_pubkey)),
          m_viewTag(view_tag),
          m_maskedValue(masked_value),
          m_maskedNonce(std::move(masked_nonce)),
          m_extraData(std::move(extra_data))
    {
        m_hash = ComputeHash();
    }
    ~OutputMessage() override = default;
    OutputMessage(const OutputMessage&) = default;
    OutputMessage(OutputMessage&&) noexcept = default;
    OutputMessage& operator=(const OutputMessage&) = default;
    OutputMessage& operator=(OutputMessage&&) noexcept = default;

    uint8_t GetFeatures() const noexcept { return m_features; }
    // Tests one bit only, so features 0x03, standard fields plus extra data, also counts as
    // standard here.
    bool IsStandard() const noexcept { return (m_features & STANDARD_FIELDS_FEATURE_BIT) != 0; }
    const PublicKey& GetKeyExchangePubKey() const noexcept { return m_keyExchangePubKey; }
    uint8_t GetViewTag() const noexcept { return m_viewTag; }
    uint64_t GetMaskedValue() const noexcept { return m_maskedValue; }
    const BigInt<16>& GetMaskedNonce() const noexcept { return m_maskedNonce; }
    const std::vector<uint8_t>& GetExtraData() const noexcept { return m_extraData; }
    const mw::Hash& GetHash() const noexcept { return m_hash; }

    // Messages that differ only in fields their features byte does not announce compare equal.
    bool operator==(const OutputMessage& rhs) const noexcept { return m_hash == rhs.m_hash; }

    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }
    const mw::Hash& HashRef() const override { return m_hash; }

    // Follows the features byte: fields it does not announce are not written.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // Goes first because the reader needs it to know what follows. It is written unmasked, so
        // bits without a field survive a round trip and affect the hash.
        WriteLE8(s, m_features);
        if (m_features & STANDARD_FIELDS_FEATURE_BIT) {
            m_keyExchangePubKey.Serialize(s);
            WriteLE8(s, m_viewTag);
            WriteLE64(s, m_maskedValue);
            m_maskedNonce.Serialize(s);
        }
        // The bit decides, not the content: empty extra data is still written when announced. The
        // leading :: is needed because the member Serialize hides the global one.
        if (m_features & EXTRA_DATA_FEATURE_BIT) ::Serialize(s, m_extraData);
    }

    // Expects a default-constructed message, since fields that are not announced keep the value
    // they had.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_features = ReadLE8(s);
        if (m_features & STANDARD_FIELDS_FEATURE_BIT) {
            m_keyExchangePubKey.Unserialize(s);
            m_viewTag = ReadLE8(s);
            m_maskedValue = ReadLE64(s);
            m_maskedNonce.Unserialize(s);
        }
        if (m_features & EXTRA_DATA_FEATURE_BIT) ::Unserialize(s, m_extraData);
        m_hash = ComputeHash();
    }

private:
    mw::Hash ComputeHash() const
    {
        Blake3Writer hasher;
        Serialize(hasher);
        return hasher.Finish();
    }

    uint8_t m_features{0};
    PublicKey m_keyExchangePubKey;
    uint8_t m_viewTag{0};
    uint64_t m_maskedValue{0};
    BigInt<16> m_maskedNonce;
    std::vector<uint8_t> m_extraData;
    mw::Hash m_hash;
};

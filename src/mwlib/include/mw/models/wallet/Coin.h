#pragma once

#include <mw/common/Serialization.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

// Optional-field readers of the stored coin: a presence byte of 1 is followed
// by the value; any other byte means absent and leaves the target as it was.
template <typename T, typename Stream>
void ReadOptionalValue(Stream& s, std::optional<T>& target)
{
    if (ReadLE8(s) != 1) return;
    T value;
    value.Unserialize(s);
    target = std::move(value);
}

// The wallet's stored scan secret uses the same form.
template <typename Stream>
void ReadOptionalSecretKey(Stream& s, std::optional<SecretKey>& key)
{
    ReadOptionalValue(s, key);
}

namespace mw {

// The wallet's record of one MWEB output it owns or created.
struct Coin : public Traits::ISerializable {
    // Not one of the keychain's addresses.
    static constexpr uint32_t UNKNOWN_INDEX = 0xFFFFFFFF;
    // An address the key manager knows without an MWEB address index.
    static constexpr uint32_t CUSTOM_KEY = 0xFFFFFFFE;
    // The version written; readers accept 0 to 2.
    static constexpr uint8_t VERSION = 2;

    uint32_t address_index{UNKNOWN_INDEX};
    std::optional<SecretKey> spend_key;
    std::optional<BlindingFactor> blind;
    int64_t amount{0};
    mw::Hash output_id;
    std::optional<SecretKey> sender_key;
    std::optional<StealthAddress> address;
    std::optional<SecretKey> shared_secret;

    Coin() = default;
    ~Coin() override = default;
    Coin(const Coin&) = default;
    Coin(Coin&&) noexcept = default;
    Coin& operator=(const Coin&) = default;
    Coin& operator=(Coin&&) noexcept = default;

    bool IsChange() const noexcept { return address_index == 0; }
    bool HasSpendKey() const noexcept { return spend_key.has_value(); }

    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (amount < 0) throw std::logic_error("Coin amount must not be negative");
        WriteLE8(s, VERSION);
        PutVarInt(s, address_index);
        ::Serialize(s, spend_key);
        ::Serialize(s, blind);
        PutVarInt(s, amount);
        output_id.Serialize(s);
        ::Serialize(s, sender_key);
        ::Serialize(s, address);
        ::Serialize(s, shared_secret);
    }

    // Version 0 ends after the output id, version 1 after the address.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        const uint8_t version = ReadLE8(s);
        if (version > VERSION) ThrowStreamFailure("Unsupported Coin version");
        address_index = ReadVarInt<uint32_t>(s);
        ReadOptionalValue(s, spend_key);
        ReadOptionalValue(s, blind);
        amount = ReadVarInt<int64_t>(s);
        output_id.Unserialize(s);
        if (version >= 1) {
            ReadOptionalValue(s, sender_key);
            ReadOptionalValue(s, address);
        }
        if (version >= 2) ReadOptionalValue(s, shared_secret);
    }
};

} // namespace mw

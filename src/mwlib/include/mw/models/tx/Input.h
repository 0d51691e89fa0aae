/*
 * Models the spending of one earlier output, with two optional fields switched by a features byte.
 * The value constructor and ReadFrom both finish by caching a hash, which ComputeHash obtains by
 * running the stream form of WriteTo over a BLAKE3 writer. Serialize and Unserialize just forward
 * to WriteTo and ReadFrom, so these two define the format and must stay mirror images. Equality
 * compares the cached hashes alone.
 */
#pragma once

#include <mw/common/Hasher.h>
#include <mw/common/Serialization.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/crypto/SignedMessage.h>
#include <mw/traits/Committed.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <serialize.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Spends an earlier MWEB output, named by that output's id.
class Input : public Traits::ICommitted, public Traits::IHashable, public Traits::IPrintable, public Traits::ISerializable
{
public:
    // The bits combine: 0x03 announces both fields and 0x00 neither. Other bits add no field, but
    // they are still written and hashed as part of the byte.
    enum FeatureBit : uint8_t {
        STEALTH_KEY_FEATURE_BIT = 0x01, // the input public key is present
        EXTRA_DATA_FEATURE_BIT = 0x02,  // the extra data is present
    };

    // The cached hash is all zero until ReadFrom computes it.
    Input() = default;
    // The input public key comes before the output public key here, but after it in the serialized
    // form.
    Input(uint8_t features, mw::Hash output_id, Commitment commitment, std::optional<PublicKey> input_pubkey,
          PublicKey output_pubkey, std::vector<uint8_t> extra_data, Signature signature)
        : m_features(features),
          m_outputID(std::move(output_id)),
          m_commitment(std::move(commitment)),
          m_inputPubKey(std::move(input_pubkey)),
          m_outputPubKey(std::move(output_pubkey)),
          m_extraData(std::move(extra_data)),
          m_signature(std::move(signature))
    {
        // Throws std::logic_error through WriteTo when the features announce an input public key
        // and none was passed.
        m_hash = ComputeHash();
    }
    ~Input() override = default;
    Input(const Input&) = default;
    Input(Input&&) noexcept = default;
    Input& operator=(const Input&) = default;
    // Moving zeroes the source's output id and cached hash but leaves its features byte, so a
    // moved-from input should only be assigned to or destroyed.
    Input& operator=(Input&&) noexcept = default;

    // Creation and the signed message that verification checks; these live
    // with the crypto layer.
    static Input Create(const mw::Hash& output_id, const Commitment& commitment, const SecretKey& input_key,
                        const SecretKey& output_key);
    SignedMessage BuildSignedMessage() const;

    uint8_t GetFeatures() const noexcept { return m_features; }
    const mw::Hash& GetOutputID() const noexcept { return m_outputID; }
    const Commitment& GetCommitment() const noexcept { return m_commitment; }
    const std::optional<PublicKey>& GetInputPubKey() const noexcept { return m_inputPubKey; }
    const PublicKey& GetOutputPubKey() const noexcept { return m_outputPubKey; }
    const std::vector<uint8_t>& GetExtraData() const noexcept { return m_extraData; }
    const Signature& GetSignature() const noexcept { return m_signature; }
    const mw::Hash& GetHash() const noexcept { return m_hash; }
    bool HasFeature(FeatureBit bit) const noexcept { return (m_features & bit) != 0; }

    // The hash covers just what WriteTo emits. A field held without its feature bit is therefore
    // ignored in the comparison.
    bool operator==(const Input& rhs) const noexcept { return m_hash == rhs.m_hash; }

    const Commitment& CommitmentRef() const override { return m_commitment; }
    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }
    std::string Describe() const override { return "Input(ID=" + m_outputID.ToHex() + ")"; }
    const mw::Hash& HashRef() const override { return m_hash; }

    // The writer follows the features byte, not the presence of the fields.
    template <typename Stream>
    void WriteTo(Stream& s) const
    {
        // Tested before the first write, so a throw leaves nothing half written in the stream. It
        // also guards the dereference of the optional below.
        if ((m_features & STEALTH_KEY_FEATURE_BIT) && !m_inputPubKey) {
            throw std::logic_error("Input announces an input public key it does not hold");
        }
        // The fixed fields take 1 + 32 + 33 + 33 + 64 = 163 bytes. With features 0x03 and five
        // bytes of extra data, the key adds 33 and the data 1 + 5, giving 202. With bit 0x02 set
        // and no data, a zero length is still written.
        WriteLE8(s, m_features);
        m_outputID.Serialize(s);
        m_commitment.Serialize(s);
        m_outputPubKey.Serialize(s);
        if (m_features & STEALTH_KEY_FEATURE_BIT) m_inputPubKey->Serialize(s);
        if (m_features & EXTRA_DATA_FEATURE_BIT) ::Serialize(s, m_extraData);
        m_signature.Serialize(s);
    }

    // Fills a default-constructed input and caches its hash.
    template <typename Stream>
    void ReadFrom(Stream& s)
    {
        // Read first, because it decides which optional fields follow. A field whose bit is clear
        // is not touched, which is why the input should start out default-constructed.
        m_features = ReadLE8(s);
        m_outputID.Unserialize(s);
        m_commitment.Unserialize(s);
        m_outputPubKey.Unserialize(s);
        if (m_features & STEALTH_KEY_FEATURE_BIT) {
            // An empty optional has no key to read into, so the bytes go to a local key first. If
            // that read throws, m_inputPubKey is unchanged.
            PublicKey key;
            key.Unserialize(s);
            m_inputPubKey = std::move(key);
        }
        if (m_features & EXTRA_DATA_FEATURE_BIT) ::Unserialize(s, m_extraData);
        m_signature.Unserialize(s);
        // Needs every field in place. After a failed read this line is not reached and the hash
        // does not match the fields.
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
        // The hasher stands in for an output stream, so the optional fields enter the hash under
        // the same feature bits as in the stored bytes, and the signature is covered too.
        Blake3Writer hasher;
        WriteTo(hasher);
        return hasher.Finish();
    }

    uint8_t m_features{0};
    mw::Hash m_outputID;
    Commitment m_commitment;
    std::optional<PublicKey> m_inputPubKey;
    PublicKey m_outputPubKey;
    std::vector<uint8_t> m_extraData;
    Signature m_signature;
    mw::Hash m_hash;
};

/*
 * Binds a message hash, a public key and a signature into one value with a hash of its own, which
 * can serve as a lookup key for the whole triple. The constructor is the only way to fill one from
 * parts, and it computes the hash at once; there is no method to read one from a stream. The
 * cached hash is not part of the serialized form.
 */
#pragma once

#include <mw/common/Hasher.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <vector>

// Message hash, public key and signature checked as one unit; the unit of
// Schnorr verification and of the verified-signature cache.
class SignedMessage : public Traits::ISerializable, public Traits::IHashable
{
public:
    SignedMessage(mw::Hash msg_hash, PublicKey public_key, Signature signature)
        : m_msgHash(std::move(msg_hash)), m_publicKey(std::move(public_key)), m_signature(std::move(signature))
    {
        // Runs in the body, after the three parts are in place, because the hash is taken over
        // them.
        m_hash = HashSerialized(*this);
    }
    ~SignedMessage() override = default;
    SignedMessage(const SignedMessage&) = default;
    SignedMessage& operator=(const SignedMessage&) = default;

    const mw::Hash& GetMsgHash() const noexcept { return m_msgHash; }
    const PublicKey& GetPublicKey() const noexcept { return m_publicKey; }
    const Signature& GetSignature() const noexcept { return m_signature; }

    bool operator==(const SignedMessage& rhs) const noexcept
    {
        // Compares the parts themselves, so equality does not rest on the cached hash.
        return m_msgHash == rhs.m_msgHash && m_publicKey == rhs.m_publicKey && m_signature == rhs.m_signature;
    }

    // Message hash (32), public key (33), signature (64): 129 bytes.
    std::vector<uint8_t> WriteTo() const override
    {
        std::vector<uint8_t> bytes;
        // 32 + 33 + 64 = 129, so the inserts below cause no reallocation. The hash fills offsets 0
        // to 31, the key 32 to 64 and the signature 65 to 128.
        bytes.reserve(129);
        bytes.insert(bytes.end(), m_msgHash.begin(), m_msgHash.end());
        bytes.insert(bytes.end(), m_publicKey.data(), m_publicKey.data() + PublicKey::SIZE);
        bytes.insert(bytes.end(), m_signature.data(), m_signature.data() + Signature::SIZE);
        return bytes;
    }
    const mw::Hash& HashRef() const override { return m_hash; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // Same order and bytes as WriteTo, without lengths; a change to one has to be made in the
        // other.
        m_msgHash.Serialize(s);
        m_publicKey.Serialize(s);
        m_signature.Serialize(s);
    }

private:
    mw::Hash m_msgHash;
    PublicKey m_publicKey;
    Signature m_signature;
    mw::Hash m_hash;
};

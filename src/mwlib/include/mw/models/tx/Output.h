/*
 * Holds one output as a commitment, two public keys, a message, a shared range proof and a
 * signature, and identifies it by a cached hash. Both the field constructor and Unserialize fill
 * the fields first and call ComputeId last, so the id matches the contents from then on. No method
 * changes a single field afterwards, which keeps the cache valid. Equality, HashRef and Describe
 * rely on that id alone. Hashing and serializing both need a range proof and refuse an object
 * without one.
 */
#pragma once

#include <mw/common/Hasher.h>
#include <mw/common/Serialization.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/crypto/SignedMessage.h>
#include <mw/models/tx/OutputMessage.h>
#include <mw/models/wallet/StealthAddress.h>
#include <mw/traits/Committed.h>
#include <mw/traits/Hashable.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// A forward declaration is enough for a return type; code that calls BuildProofData needs the full
// definition.
struct ProofData;

// A new hidden amount: a commitment with its range proof, addressed through
// two public keys and an output message.
class Output : public Traits::ICommitted, public Traits::ISerializable, public Traits::IHashable, public Traits::IPrintable
{
public:
    Output() = default;
    Output(Commitment commitment, PublicKey sender_pubkey, PublicKey receiver_pubkey, OutputMessage message,
           RangeProof::CPtr proof, Signature signature)
        : m_commitment(std::move(commitment)),
          m_senderPubKey(std::move(sender_pubkey)),
          m_receiverPubKey(std::move(receiver_pubkey)),
          m_message(std::move(message)),
          m_pProof(std::move(proof)),
          m_signature(std::move(signature))
    {
        // Tests the member, because the parameter has already been moved from. A null proof is
        // thus reported as a bad argument before ComputeId can throw its logic_error.
        if (!m_pProof) throw std::invalid_argument("Output requires a range proof");
        m_id = ComputeId();
    }
    ~Output() override = default;
    // Copies share the range proof.
    Output(const Output&) = default;
    // A moved-from output has lost its proof pointer, so ComputeId and Serialize throw on it until
    // it is assigned again.
    Output(Output&&) noexcept = default;
    Output& operator=(const Output&) = default;
    Output& operator=(Output&&) noexcept = default;

    // Creation and the records verification checks; these live with the
    // crypto layer.
    static Output Create(BlindingFactor* blind_out, const SecretKey& sender_key, const StealthAddress& receiver,
                         uint64_t amount);
    SignedMessage BuildSignedMessage() const;
    ProofData BuildProofData() const;

    // BLAKE3 over commitment, sender key, receiver key, message hash, proof
    // hash and signature: 227 bytes.
    mw::Hash ComputeId() const
    {
        // A default-constructed output has no proof, and the dereference below would be undefined.
        if (!m_pProof) throw std::logic_error("Output has no range proof");
        Blake3Writer hasher;
        m_commitment.Serialize(hasher);
        m_senderPubKey.Serialize(hasher);
        m_receiverPubKey.Serialize(hasher);
        // Message and proof enter as their 32-byte hashes, so the input keeps one length however
        // much extra data the message carries: 33 + 33 + 33 + 32 + 32 + 64 = 227.
        m_message.GetHash().Serialize(hasher);
        m_pProof->HashRef().Serialize(hasher);
        m_signature.Serialize(hasher);
        return hasher.Finish();
    }

    const Commitment& GetCommitment() const noexcept { return m_commitment; }
    const PublicKey& GetSenderPubKey() const noexcept { return m_senderPubKey; }
    const PublicKey& GetReceiverPubKey() const noexcept { return m_receiverPubKey; }
    const OutputMessage& GetOutputMessage() const noexcept { return m_message; }
    const RangeProof::CPtr& GetRangeProof() const noexcept { return m_pProof; }
    const Signature& GetSignature() const noexcept { return m_signature; }
    const mw::Hash& GetOutputID() const noexcept { return m_id; }
    bool IsStandard() const noexcept { return m_message.IsStandard(); }

    // The id covers all fields, message and proof through their hashes, so comparing ids replaces
    // a field-by-field comparison.
    bool operator==(const Output& rhs) const noexcept { return m_id == rhs.m_id; }

    const Commitment& CommitmentRef() const override { return m_commitment; }
    std::vector<uint8_t> WriteTo() const override { return mw::SerializeToBytes(*this); }
    std::string Describe() const override { return "Output(ID=" + m_id.ToHex() + ")"; }
    const mw::Hash& HashRef() const override { return m_id; }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        // Checked before the first write, so a missing proof leaves no partial output in the
        // stream.
        if (!m_pProof) throw std::logic_error("Output has no range proof");
        m_commitment.Serialize(s);
        m_senderPubKey.Serialize(s);
        m_receiverPubKey.Serialize(s);
        // The whole message and proof are written here, unlike in ComputeId, so the id is not the
        // hash of these bytes.
        m_message.Serialize(s);
        m_pProof->Serialize(s);
        m_signature.Serialize(s);
    }

    // Fills a default-constructed output and caches its id.
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_commitment.Unserialize(s);
        m_senderPubKey.Unserialize(s);
        m_receiverPubKey.Unserialize(s);
        m_message.Unserialize(s);
        m_pProof = ReadRangeProof(s);
        m_signature.Unserialize(s);
        // Must come last: it needs the proof pointer and the message hash, which the message's own
        // Unserialize has just refreshed.
        m_id = ComputeId();
    }

private:
    Commitment m_commitment;
    PublicKey m_senderPubKey;
    PublicKey m_receiverPubKey;
    OutputMessage m_message;
    RangeProof::CPtr m_pProof;
    Signature m_signature;
    mw::Hash m_id;
};

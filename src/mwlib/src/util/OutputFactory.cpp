// Creation of MWEB outputs paying a stealth address, and the records their signature
// and range proof are checked against.
#include <mw/util/OutputFactory.h>

#include <mw/common/Hasher.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/crypto/ProofData.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/RangeProofOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/models/tx/OutputMask.h>
#include <mw/wallet/Stealth.h>

#include <random.h>

#include <stdexcept>

namespace {

// What the output's signature signs: BLAKE3 over the commitment, both keys and the
// hashes of the message and of the range proof.
mw::Hash SignedHash(const Commitment& commitment, const PublicKey& sender_pubkey, const PublicKey& receiver_pubkey,
                    const OutputMessage& message, const RangeProof& proof)
{
    return Blake3Writer()
        .Append(commitment)
        .Append(sender_pubkey)
        .Append(receiver_pubkey)
        .Append(message.GetHash())
        .Append(proof.HashRef())
        .Finish();
}

const RangeProof& ProofOf(const Output& output)
{
    if (!output.GetRangeProof()) throw std::logic_error("Output has no range proof");
    return *output.GetRangeProof();
}

} // namespace

Output CreateOutputWithNonces(BlindingFactor* blind_out, const SecretKey& sender_key, const StealthAddress& receiver,
                              uint64_t amount, const SecretKey& rewind_nonce, const SecretKey& private_nonce)
{
    const BigInt<16> nonce = mw::stealth::SenderNonce(sender_key);
    const SecretKey sender_scalar = mw::stealth::SenderScalar(receiver, amount, nonce);
    const PublicKey shared_point = PublicKeyOps::MultiplyKey(receiver.A(), sender_scalar);
    const SecretKey shared_secret = mw::stealth::SharedSecret(shared_point);
    PublicKey receiver_pubkey =
        PublicKeyOps::MultiplyKey(receiver.B(), mw::stealth::OutputKeyFactor(shared_secret));
    PublicKey key_exchange_pubkey = PublicKeyOps::MultiplyKey(receiver.B(), sender_scalar);

    const OutputMask mask = OutputMask::FromShared(shared_secret);
    const BlindingFactor switched_blind = PedersenOps::BlindSwitch(mask.GetRawBlind(), amount);
    Commitment commitment = Commitment::CommitBlinded(switched_blind, amount);
    PublicKey sender_pubkey = PublicKeyOps::Calculate(sender_key);

    OutputMessage message(OutputMessage::STANDARD_FIELDS_FEATURE_BIT, std::move(key_exchange_pubkey),
                          mw::stealth::ViewTag(shared_point), mask.MaskValue(amount), mask.MaskNonce(nonce), {});
    // The proof commits to the message's serialized bytes, so verification recomputes
    // them from the output.
    RangeProof::CPtr proof = RangeProofOps::Generate(amount, switched_blind, private_nonce, rewind_nonce, BigInt<20>(),
                                                     mw::SerializeToBytes(message));

    Signature signature =
        SchnorrOps::Sign(sender_key, SignedHash(commitment, sender_pubkey, receiver_pubkey, message, *proof));
    Output output(std::move(commitment), std::move(sender_pubkey), std::move(receiver_pubkey), std::move(message),
                  std::move(proof), std::move(signature));
    // The raw blind, not the switched one; written last, so a failure leaves the
    // caller's place as it was.
    if (blind_out) *blind_out = mask.GetRawBlind();
    return output;
}

Output Output::Create(BlindingFactor* blind_out, const SecretKey& sender_key, const StealthAddress& receiver,
                      uint64_t amount)
{
    SecretKey rewind_nonce;
    SecretKey private_nonce;
    StrongRandomBytes(rewind_nonce.data(), int(rewind_nonce.size()));
    StrongRandomBytes(private_nonce.data(), int(private_nonce.size()));
    return CreateOutputWithNonces(blind_out, sender_key, receiver, amount, rewind_nonce, private_nonce);
}

SignedMessage Output::BuildSignedMessage() const
{
    return SignedMessage(SignedHash(m_commitment, m_senderPubKey, m_receiverPubKey, m_message, ProofOf(*this)),
                         m_senderPubKey, m_signature);
}

ProofData Output::BuildProofData() const
{
    ProofOf(*this);
    return ProofData{m_commitment, m_pProof, mw::SerializeToBytes(m_message)};
}

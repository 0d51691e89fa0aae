// Creation of MWEB inputs and the signed message their signatures are checked against.
#include <mw/models/tx/Input.h>

#include <mw/common/Hasher.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/crypto/SecretKeyOps.h>

namespace {

// h = BLAKE3(K_i, K_o): the signing key is k_o·h + k_i, its public key K_o·h + K_i.
SecretKey KeyFactor(const PublicKey& input_pubkey, const PublicKey& output_pubkey)
{
    return SecretKey(Blake3Writer().Append(input_pubkey).Append(output_pubkey).Finish());
}

// BLAKE3 over the features byte, the spent output's id and, when announced, the extra data.
mw::Hash InputMessage(uint8_t features, const mw::Hash& output_id, const std::vector<uint8_t>& extra_data)
{
    Blake3Writer hasher;
    hasher.AppendBytes(&features, 1).Append(output_id);
    if (features & Input::EXTRA_DATA_FEATURE_BIT) hasher.Append(extra_data);
    return hasher.Finish();
}

} // namespace

Input Input::Create(const mw::Hash& output_id, const Commitment& commitment, const SecretKey& input_key,
                    const SecretKey& output_key)
{
    PublicKey input_pubkey = PublicKeyOps::Calculate(input_key);
    PublicKey output_pubkey = PublicKeyOps::Calculate(output_key);

    Signature signature;
    {
        const SecretKey factor = KeyFactor(input_pubkey, output_pubkey);
        const SecretKey signing_key = SecretKeyOps::From(output_key).Mul(factor).Add(input_key).GetKey();
        const uint8_t features = STEALTH_KEY_FEATURE_BIT;
        signature = SchnorrOps::Sign(signing_key, InputMessage(features, output_id, {}));
    }
    return Input(STEALTH_KEY_FEATURE_BIT, output_id, commitment, std::move(input_pubkey), std::move(output_pubkey), {},
                 std::move(signature));
}

SignedMessage Input::BuildSignedMessage() const
{
    PublicKey public_key = m_outputPubKey;
    if (m_features & STEALTH_KEY_FEATURE_BIT) {
        // An input announcing the key always holds it: its constructor and reader see to that.
        const PublicKey& input_pubkey = m_inputPubKey.value();
        const SecretKey factor = KeyFactor(input_pubkey, m_outputPubKey);
        public_key = PublicKeyOps::Add({PublicKeyOps::MultiplyKey(m_outputPubKey, factor), input_pubkey}, {});
    }
    return SignedMessage(InputMessage(m_features, m_outputID, m_extraData), std::move(public_key), m_signature);
}

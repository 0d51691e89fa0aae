// Creation of MWEB kernels and the signed message their signatures are checked against.
#include <mw/models/tx/Kernel.h>

#include <mw/common/Hasher.h>
#include <mw/crypto/ConversionOps.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/crypto/SchnorrOps.h>
#include <mw/crypto/SecretKeyOps.h>

#include <stdexcept>

namespace {

// h = BLAKE3(excess as a public key, E): with a stealth excess the signing key is
// x·h + y, its public key excess·h + E.
SecretKey StealthFactor(const PublicKey& excess_pubkey, const PublicKey& stealth_excess)
{
    return SecretKey(Blake3Writer().Append(excess_pubkey).Append(stealth_excess).Finish());
}

// The encodings have no form for a negative amount or height.
void RefuseNegative(const std::optional<int64_t>& fee, const std::optional<int64_t>& pegin_amount,
                    const std::optional<int32_t>& lock_height)
{
    if ((fee && *fee < 0) || (pegin_amount && *pegin_amount < 0) || (lock_height && *lock_height < 0)) {
        throw std::invalid_argument("Kernel amounts and lock height must not be negative");
    }
}

} // namespace

Kernel Kernel::Create(const BlindingFactor& blind, const std::optional<BlindingFactor>& stealth_blind,
                      const std::optional<int64_t>& fee, const std::optional<int64_t>& pegin_amount,
                      const std::vector<PegOutCoin>& pegouts, const std::optional<int32_t>& lock_height)
{
    RefuseNegative(fee, pegin_amount, lock_height);
    // A kernel every reader refuses is of no use to anybody.
    for (const PegOutCoin& pegout : pegouts) {
        if (pegout.GetScriptPubKey().empty()) throw std::invalid_argument("Pegout scriptPubKey must not be empty");
    }
    const uint8_t features = uint8_t((fee ? FEE_FEATURE_BIT : 0) | (pegin_amount ? PEGIN_FEATURE_BIT : 0) |
                                     (!pegouts.empty() ? PEGOUT_FEATURE_BIT : 0) |
                                     (lock_height ? HEIGHT_LOCK_FEATURE_BIT : 0) |
                                     (stealth_blind ? STEALTH_EXCESS_FEATURE_BIT : 0));

    SecretKey signing_key(blind.GetBigInt());
    Commitment excess = Commitment::CommitBlinded(blind, 0);
    std::optional<PublicKey> stealth_excess;
    if (stealth_blind) {
        stealth_excess = PublicKeyOps::Calculate(stealth_blind->GetBigInt());
        const SecretKey factor = StealthFactor(ConversionOps::ToPublicKey(excess), *stealth_excess);
        signing_key = SecretKeyOps::From(signing_key).Mul(factor).Add(stealth_blind->ToSecretKey()).GetKey();
    }

    const mw::Hash message =
        ComputeMessage(features, excess, stealth_excess, fee, pegin_amount, pegouts, lock_height, {});
    Signature signature = SchnorrOps::Sign(signing_key, message);
    return Kernel(features, fee, pegin_amount, pegouts, lock_height, std::move(stealth_excess), {}, std::move(excess),
                  std::move(signature));
}

mw::Hash Kernel::ComputeMessage(uint8_t features, const Commitment& excess,
                                const std::optional<PublicKey>& stealth_excess, const std::optional<int64_t>& fee,
                                const std::optional<int64_t>& pegin_amount, const std::vector<PegOutCoin>& pegouts,
                                const std::optional<int32_t>& lock_height, const std::vector<uint8_t>& extra_data)
{
    RefuseNegative(fee, pegin_amount, lock_height);
    // The parts follow their presence, not the features byte; for every kernel made
    // here or read from its serialized form the two agree.
    Blake3Writer hasher;
    hasher.AppendBytes(&features, 1).Append(excess);
    if (fee) hasher.AppendVarInt(*fee);
    if (pegin_amount) hasher.AppendVarInt(*pegin_amount);
    if (!pegouts.empty()) hasher.Append(pegouts);
    if (lock_height) hasher.AppendVarInt(*lock_height);
    if (stealth_excess) hasher.Append(*stealth_excess);
    if (!extra_data.empty()) hasher.Append(extra_data);
    return hasher.Finish();
}

SignedMessage Kernel::BuildSignedMessage() const
{
    PublicKey public_key = ConversionOps::ToPublicKey(m_excess);
    if (m_stealthExcess) {
        const SecretKey factor = StealthFactor(public_key, *m_stealthExcess);
        public_key = PublicKeyOps::Add({PublicKeyOps::MultiplyKey(public_key, factor), *m_stealthExcess}, {});
    }
    mw::Hash message = ComputeMessage(m_features, m_excess, m_stealthExcess, m_fee, m_pegin, m_pegouts, m_lockHeight,
                                      m_extraData);
    return SignedMessage(std::move(message), std::move(public_key), m_signature);
}

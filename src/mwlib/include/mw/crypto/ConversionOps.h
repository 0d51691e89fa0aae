#pragma once

#include <mw/crypto/Context.h>
#include <mw/crypto/Locked.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/Signature.h>

#include <secp256k1.h>
#include <secp256k1_commitment.h>
#include <secp256k1_zkp.h>
#include <secp256k1_zkp_schnorrsig.h>

#include <vector>

// The one place where the MWEB value types meet the curve library's objects. Every
// refusal of the library becomes a CryptoException with a fixed text. The compact ECDSA
// forms use the system library's object, which the zero-knowledge modules do not have.
class ConversionOps
{
public:
    static zkp::secp256k1_pubkey ToSecp256k1(const PublicKey& public_key);
    static zkp::secp256k1_pedersen_commitment ToSecp256k1(const Commitment& commitment);
    static zkp::secp256k1_schnorrsig ToSecp256k1(const Signature& signature);
    static secp256k1_ecdsa_signature ToSecp256k1(const CompactSignature& signature);

    static std::vector<zkp::secp256k1_pubkey> ToSecp256k1(const std::vector<PublicKey>& public_keys);
    static std::vector<zkp::secp256k1_pedersen_commitment> ToSecp256k1(const std::vector<Commitment>& commitments);
    static std::vector<zkp::secp256k1_schnorrsig> ToSecp256k1(const std::vector<Signature>& signatures);
    static std::vector<secp256k1_ecdsa_signature> ToSecp256k1(const std::vector<CompactSignature>& signatures);

    static PublicKey ToPublicKey(const zkp::secp256k1_pubkey& public_key);
    static PublicKey ToPublicKey(const Commitment& commitment);
    static Commitment ToCommitment(const zkp::secp256k1_pedersen_commitment& commitment);
    static Signature ToSignature(const zkp::secp256k1_schnorrsig& signature);
    static CompactSignature ToCompact(const secp256k1_ecdsa_signature& signature);
    // The 64 bytes are taken as the library's ECDSA signature object.
    static CompactSignature ToCompact(const Signature& signature);

    // The holder's context; conversions only ever take it shared.
    static Locked<Context>& GetContext();
};

#pragma once

#include <mw/crypto/Cache.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/Locked.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/crypto/Signature.h>
#include <mw/models/crypto/SignedMessage.h>

#include <cstddef>
#include <vector>

// Kernel-scheme Schnorr signatures over 32-byte message hashes, verified singly or in
// batches; every triple that passed is remembered, so it is not verified again.
class SchnorrOps
{
public:
    using SignatureCache =
        caches::fixed_sized_cache<SignedMessage, bool, caches::LRUCachePolicy<SignedMessage>>;
    static constexpr size_t CACHE_SIZE = 3000;
    static constexpr size_t MAX_SCRATCH_SIZE = 268435456;

    // Deterministic: the same key and hash always give the same signature.
    static Signature Sign(const BigInt<32>& secret, const mw::Hash& message);
    static Signature Sign(const SecretKey& secret, const mw::Hash& message) { return Sign(secret.GetBigInt(), message); }
    static SignedMessage SignMessage(const SecretKey& secret, const mw::Hash& message);

    // A wrong signature is false; a key or signature that does not parse throws.
    static bool Verify(const Signature& signature, const PublicKey& public_key, const mw::Hash& message);
    static bool BatchVerify(const std::vector<SignedMessage>& messages);

    static Locked<Context>& GetContext();
    static Locked<SignatureCache>& GetVerifiedSignatures();
};

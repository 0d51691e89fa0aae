#pragma once

#include <mw/crypto/Cache.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/Locked.h>
#include <mw/crypto/ProofData.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/RangeProof.h>
#include <mw/models/crypto/SecretKey.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What the holder of a proof's rewind nonce recovers from it.
struct RewindResult {
    uint64_t amount;
    SecretKey blind;
    BigInt<20> message;
};

// 64-bit Bulletproof range proofs over the value generator H, one commitment per proof.
// The holder's shared state: its context (taken exclusively, re-randomized, to prove;
// shared to rewind and verify) and the cache of verified proofs, keyed by the commitment
// they prove.
class RangeProofOps
{
public:
    using ProofCache = caches::fixed_sized_cache<Commitment, ProofData, caches::LRUCachePolicy<Commitment>>;
    static constexpr size_t CACHE_SIZE = 3000;
    static constexpr size_t PROOF_SIZE = RangeProof::SIZE;
    static constexpr size_t NBITS = 64;
    // The most a prove or verify call may take; the scratch area takes only what it needs.
    static constexpr size_t MAX_SCRATCH_SIZE = 268435456;

    // A proof that `amount` lies in [0, 2^64) for the commitment amount·H + blind·G. The
    // rewind nonce lets its holder recover amount, blind and message; the extra data is
    // bound into the proof (empty: nothing is bound). Throws CryptoException on failure.
    static RangeProof::CPtr Generate(uint64_t amount, const BlindingFactor& blind, const SecretKey& privateNonce,
                                     const SecretKey& rewindNonce, const BigInt<20>& proofMessage,
                                     const std::vector<uint8_t>& extraData);

    // Amount, blinding factor and message of a proof made with this rewind nonce and extra
    // data for this commitment; none when it does not open. Throws only on a commitment
    // that does not parse.
    static std::optional<RewindResult> Rewind(const Commitment& commitment, const RangeProof& rangeProof,
                                              const std::vector<uint8_t>& extraData, const SecretKey& nonce);

    // True when every record is cached unchanged or proven valid here; the records of a
    // wholly valid batch are cached. Throws on a commitment that does not parse.
    static bool BatchVerify(const std::vector<ProofData>& proofs);

    static Locked<Context>& GetContext();
    static Locked<ProofCache>& GetVerifiedProofs();
};

#pragma once

#include <mw/crypto/Cache.h>
#include <mw/crypto/Context.h>
#include <mw/crypto/Locked.h>
#include <mw/crypto/ProofData.h>
#include <mw/models/crypto/Commitment.h>

#include <cstddef>

// The range-proof holder's shared state: its context (taken exclusively, re-randomized,
// to prove; shared to rewind and verify) and the cache of verified proofs, keyed by the
// commitment they prove.
class RangeProofOps
{
public:
    using ProofCache = caches::fixed_sized_cache<Commitment, ProofData, caches::LRUCachePolicy<Commitment>>;
    static constexpr size_t CACHE_SIZE = 3000;

    static Locked<Context>& GetContext();
    static Locked<ProofCache>& GetVerifiedProofs();
};

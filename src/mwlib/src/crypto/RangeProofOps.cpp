#include <mw/crypto/RangeProofOps.h>

Locked<RangeProofOps::ProofCache>& RangeProofOps::GetVerifiedProofs()
{
    static Locked<ProofCache> s_verifiedProofs(
        std::make_shared<ProofCache>(CACHE_SIZE, caches::LRUCachePolicy<Commitment>()));
    return s_verifiedProofs;
}

Locked<Context>& RangeProofOps::GetContext()
{
    static Locked<Context> s_context(std::make_shared<Context>());
    return s_context;
}

namespace {
// Built before the entry point runs, the cache first and the context second, so that at
// exit the context goes first.
[[maybe_unused]] const Locked<RangeProofOps::ProofCache>& s_proofsAtStartup = RangeProofOps::GetVerifiedProofs();
[[maybe_unused]] const Locked<Context>& s_contextAtStartup = RangeProofOps::GetContext();
} // namespace

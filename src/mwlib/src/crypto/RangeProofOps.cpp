/*
 * Creates, rewinds and batch-verifies bulletproof range proofs, which show that a committed amount
 * lies in a range of NBITS bits without revealing it. Proving takes the context as a writer
 * because it changes its blinding, while rewinding and verifying share it as readers. Verified
 * records go into a cache keyed by commitment, and a later batch skips a record that matches its
 * cached entry in full. The cache and the context have separate locks, and no cache lock is held
 * during the costly verification. Extra data is bound into a proof, so the same bytes must be
 * given again when rewinding or verifying.
 */
#include <mw/crypto/RangeProofOps.h>

#include <mw/common/Format.h>
#include <mw/crypto/ConversionOps.h>
#include <mw/exceptions/CryptoException.h>

#include <secp256k1_bulletproofs.h>
#include <secp256k1_commitment.h>
#include <secp256k1_generator.h>

// Entries are whole proof records rather than a yes or no, because one commitment may turn up with
// another proof or other extra data.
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

// The library tells absent extra data from empty extra data; empty binds nothing here.
const uint8_t* ExtraPointer(const std::vector<uint8_t>& extraData)
{
    return extraData.empty() ? nullptr : extraData.data();
}

// The caller must hold the context's lock, and keep it until the scratch space has been released.
ScratchSpace NewScratch(const zkp::secp256k1_context* context, const char* function)
{
    ScratchSpace scratch = MakeScratchSpace(context, RangeProofOps::MAX_SCRATCH_SIZE);
    // Without one the library would stop the process.
    if (!scratch) throw CryptoException("Failed to create scratch space.", function);
    return scratch;
}
} // namespace

// Proves the range for the commitment amount*H + blind*G. The two nonces have different jobs:
// rewindNonce lets its holder recover the amount, blind and message later through Rewind, while
// privateNonce feeds the proof's own secret randomness.
RangeProof::CPtr RangeProofOps::Generate(uint64_t amount, const BlindingFactor& blind, const SecretKey& privateNonce,
                                         const SecretKey& rewindNonce, const BigInt<20>& proofMessage,
                                         const std::vector<uint8_t>& extraData)
{
    std::vector<uint8_t> proof(PROOF_SIZE, 0);
    // Goes in as the buffer size and comes back as the length of the proof, to which the buffer is
    // cut after the call.
    size_t length = proof.size();
    int result;
    {
        // Proving re-blinds the context, so it excludes every other user of it.
        const auto context = GetContext().MakeWriter();
        zkp::secp256k1_context* randomized = context->Randomized();
        // Declared after the lock, so it is destroyed first, while the context is still held.
        const ScratchSpace scratch = NewScratch(randomized, "Generate");
        // The library can cover several commitments with one proof and so takes a list of blinds;
        // here it is a list of one, matching the count of 1 below.
        const unsigned char* blinds[1] = {blind.data()};
        result = zkp::secp256k1_bulletproof_rangeproof_prove(
            randomized, scratch.get(), context->GetBulletproofGenerators(), proof.data(), &length, nullptr, nullptr,
            nullptr, &amount, nullptr, blinds, nullptr, 1, &zkp::secp256k1_generator_const_h, NBITS,
            rewindNonce.data(), privateNonce.data(), ExtraPointer(extraData), extraData.size(), proofMessage.data());
    }
    if (result != 1) {
        throw CryptoException(ComposeMessage("secp256k1_bulletproof_rangeproof_prove failed with error: {}", result),
                              "Generate");
    }
    proof.resize(length, 0);
    return std::make_shared<const RangeProof>(std::move(proof));
}

// Recovers the secrets hidden in a proof. The nonce must be the rewindNonce given to Generate,
// with the same extra data. A failed rewind is an ordinary answer, as when the output belongs to
// someone else, and gives nullopt; a commitment that doesn't parse throws instead.
std::optional<RewindResult> RangeProofOps::Rewind(const Commitment& commitment, const RangeProof& rangeProof,
                                                  const std::vector<uint8_t>& extraData, const SecretKey& nonce)
{
    const zkp::secp256k1_pedersen_commitment parsed = ConversionOps::ToSecp256k1(commitment);
    // Wiped when released, on both paths.
    SecretKey blind;
    BigInt<20> message;
    uint64_t amount = 0;
    int result;
    {
        const auto context = GetContext().MakeReader();
        result = zkp::secp256k1_bulletproof_rangeproof_rewind(
            context->Get(), &amount, blind.data(), rangeProof.data(), rangeProof.size(), 0, &parsed,
            &zkp::secp256k1_generator_const_h, nonce.data(), ExtraPointer(extraData), extraData.size(),
            message.data());
    }
    if (result != 1) return std::nullopt;
    return RewindResult{amount, std::move(blind), std::move(message)};
}

// Answers for the batch as a whole: one bad proof makes it false without telling which, and
// nothing from that call is cached. An empty list, or one fully answered by the cache, is true. A
// commitment that doesn't parse throws.
bool RangeProofOps::BatchVerify(const std::vector<ProofData>& proofs)
{
    std::vector<const ProofData*> batch;
    std::vector<zkp::secp256k1_pedersen_commitment> commitments;
    batch.reserve(proofs.size());
    commitments.reserve(proofs.size());
    for (const ProofData& record : proofs) {
        // Nothing can be verified without a proof.
        if (!record.pRangeProof) return false;
        // Taken anew for each record and released at the end of the pass, so other threads can
        // reach the cache in between. Under the LRU policy a lookup counts as a use, hence the
        // writer.
        const auto cache = GetVerifiedProofs().MakeWriter();
        // Finding the commitment is not enough: the stored record must be equal to this one, or a
        // different proof for the same commitment would pass unchecked.
        if (cache->Contains(record.commitment) && cache->Lookup(record.commitment) == record) continue;
        // Pushed together with the batch entry, so index i means the same record in both vectors.
        commitments.push_back(ConversionOps::ToSecp256k1(record.commitment));
        batch.push_back(&record);
    }
    if (batch.empty()) return true;

    std::vector<const unsigned char*> proof_refs, extra_refs;
    std::vector<size_t> extra_lengths;
    std::vector<const zkp::secp256k1_pedersen_commitment*> commit_refs;
    // The verifier expects one value generator per proof; they are all H, the one used when
    // proving.
    const std::vector<zkp::secp256k1_generator> value_generators(batch.size(), zkp::secp256k1_generator_const_h);
    proof_refs.reserve(batch.size());
    extra_refs.reserve(batch.size());
    extra_lengths.reserve(batch.size());
    commit_refs.reserve(batch.size());
    // Addresses are taken after the commitments vector has reached its final size, so they can't
    // be left dangling by a reallocation.
    for (size_t i = 0; i < batch.size(); ++i) {
        proof_refs.push_back(batch[i]->pRangeProof->data());
        extra_refs.push_back(ExtraPointer(batch[i]->extraData));
        extra_lengths.push_back(batch[i]->extraData.size());
        commit_refs.push_back(&commitments[i]);
    }

    int result;
    {
        const auto context = GetContext().MakeReader();
        const ScratchSpace scratch = NewScratch(context->Get(), "BatchVerify");
        result = zkp::secp256k1_bulletproof_rangeproof_verify_multi(
            context->Get(), scratch.get(), context->GetBulletproofGenerators(), proof_refs.data(), batch.size(),
            PROOF_SIZE, nullptr, commit_refs.data(), 1, NBITS, value_generators.data(), extra_refs.data(),
            extra_lengths.data());
    }
    if (result != 1) return false;

    const auto cache = GetVerifiedProofs().MakeWriter();
    // Reached just after success. Records skipped above are stored again too, which renews their
    // place in the cache.
    for (const ProofData& record : proofs) cache->Store(record.commitment, record);
    return true;
}

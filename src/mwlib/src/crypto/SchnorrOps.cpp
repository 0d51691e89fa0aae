/*
 * Signs 32-byte message hashes with Schnorr signatures and verifies them singly or in batches.
 * Signing takes the context as a writer, because it changes the blinding, and verification shares
 * it as a reader. Both ways of verifying use one cache of signed messages, keyed by hash, public
 * key and signature together, so a hit vouches for that exact combination. Messages are stored
 * after a successful check, never after a failed one. The cache lock is taken briefly for a lookup
 * or a store and is not held while signatures are checked.
 */
#include <mw/crypto/SchnorrOps.h>

#include <mw/crypto/ConversionOps.h>
#include <mw/crypto/PublicKeyOps.h>
#include <mw/exceptions/CryptoException.h>

#include <secp256k1_aggsig.h>
#include <secp256k1_zkp.h>
#include <secp256k1_zkp_schnorrsig.h>

#include <memory>
#include <new>

// Being listed is what counts: the stored value is true for each entry, and failures are not
// recorded.
Locked<SchnorrOps::SignatureCache>& SchnorrOps::GetVerifiedSignatures()
{
    static Locked<SignatureCache> s_verifiedSignatures(
        std::make_shared<SignatureCache>(CACHE_SIZE, caches::LRUCachePolicy<SignedMessage>()));
    return s_verifiedSignatures;
}

Locked<Context>& SchnorrOps::GetContext()
{
    static Locked<Context> s_context(std::make_shared<Context>());
    return s_context;
}

namespace {

// The cache first and the context second, so that at exit the context goes first.
[[maybe_unused]] const Locked<SchnorrOps::SignatureCache>& s_signaturesAtStartup = SchnorrOps::GetVerifiedSignatures();
[[maybe_unused]] const Locked<Context>& s_contextAtStartup = SchnorrOps::GetContext();

// The lock ends with this call, so two threads may both miss and verify the same message. That
// costs time but does no harm, as both would store the same entry.
bool IsCached(const SignedMessage& message)
{
    const auto cache = SchnorrOps::GetVerifiedSignatures().MakeWriter();
    return cache->Contains(message);
}

void Remember(const SignedMessage& message)
{
    const auto cache = SchnorrOps::GetVerifiedSignatures().MakeWriter();
    cache->Store(message, true);
}

} // namespace

// With no nonce function given, the library uses its default one. A secret that is zero or not
// below the group order makes signing fail and throws.
Signature SchnorrOps::Sign(const BigInt<32>& secret, const mw::Hash& message)
{
    zkp::secp256k1_schnorrsig signature;
    int ok;
    {
        // Signing re-blinds the context, so it excludes every other user of it.
        const auto context = GetContext().MakeWriter();
        zkp::secp256k1_context* randomized = context->Randomized();
        ok = zkp::secp256k1_schnorrsig_sign(randomized, &signature, nullptr, message.data(), secret.data(), nullptr,
                                            nullptr);
    }
    if (ok != 1) throw CryptoException("Failed to sign message.", "Sign");
    return ConversionOps::ToSignature(signature);
}

// The public key is derived first, so an invalid secret throws before a signature is made. The
// result is not put in the cache; its first verification does the full work.
SignedMessage SchnorrOps::SignMessage(const SecretKey& secret, const mw::Hash& message)
{
    PublicKey public_key = PublicKeyOps::Calculate(secret);
    Signature signature = Sign(secret, message);
    return SignedMessage(message, std::move(public_key), std::move(signature));
}

// A wrong signature returns false, but a public key that doesn't parse throws, so callers need to
// be ready for both.
bool SchnorrOps::Verify(const Signature& signature, const PublicKey& public_key, const mw::Hash& message)
{
    const SignedMessage signed_message(message, public_key, signature);
    if (IsCached(signed_message)) return true;

    const zkp::secp256k1_pubkey parsed = ConversionOps::ToSecp256k1(public_key);
    int ok;
    {
        const auto context = GetContext().MakeReader();
        // The key is passed twice: as the signer's key and as the total key that goes into the
        // challenge hash. For a single signer the two are the same. The final 0 says that this is
        // a complete signature, not one share of a joint one.
        ok = zkp::secp256k1_aggsig_verify_single(context->Get(), signature.data(), message.data(), nullptr, &parsed,
                                                 &parsed, nullptr, 0);
    }
    if (ok != 1) return false;
    Remember(signed_message);
    return true;
}

// Gives one answer for the whole batch. False means at least one unseen message failed, without
// telling which, and then none of the batch is remembered. An empty list, or one found entirely in
// the cache, is true.
bool SchnorrOps::BatchVerify(const std::vector<SignedMessage>& messages)
{
    std::vector<SignedMessage> to_verify;
    std::vector<zkp::secp256k1_pubkey> keys;
    std::vector<zkp::secp256k1_schnorrsig> signatures;
    to_verify.reserve(messages.size());
    keys.reserve(messages.size());
    signatures.reserve(messages.size());
    for (const SignedMessage& message : messages) {
        // Skipped messages enter none of the three vectors, which keeps them in step: index i is
        // the same message in each.
        if (IsCached(message)) continue;
        to_verify.push_back(message);
        keys.push_back(ConversionOps::ToSecp256k1(message.GetPublicKey()));
        signatures.push_back(ConversionOps::ToSecp256k1(message.GetSignature()));
    }
    if (to_verify.empty()) return true;

    // These pointer lists are filled after the vectors above have stopped growing, since a
    // reallocation would leave the pointers dangling.
    std::vector<const zkp::secp256k1_schnorrsig*> signature_refs;
    std::vector<const unsigned char*> hash_refs;
    std::vector<const zkp::secp256k1_pubkey*> key_refs;
    signature_refs.reserve(to_verify.size());
    hash_refs.reserve(to_verify.size());
    key_refs.reserve(to_verify.size());
    for (size_t i = 0; i < to_verify.size(); ++i) {
        signature_refs.push_back(&signatures[i]);
        hash_refs.push_back(to_verify[i].GetMsgHash().data());
        key_refs.push_back(&keys[i]);
    }

    int ok;
    {
        const auto context = GetContext().MakeReader();
        // The scratch area takes memory as the batch needs it, up to the limit.
        const ScratchSpace scratch = MakeScratchSpace(context->Get(), MAX_SCRATCH_SIZE);
        // A missing scratch area would stop the process inside the library.
        if (!scratch) throw std::bad_alloc();
        ok = zkp::secp256k1_schnorrsig_verify_batch(context->Get(), scratch.get(), signature_refs.data(),
                                                    hash_refs.data(), key_refs.data(), to_verify.size());
    }
    if (ok != 1) return false;
    // Remember takes the cache lock once per message, after the context's lock has been released.
    for (const SignedMessage& message : to_verify) Remember(message);
    return true;
}

/*
 * Hashes points, keys and amounts into the secret values of stealth outputs. Each kind of hash
 * starts with its own tag byte, so one shared point gives unrelated results for the view tag and
 * the shared secret. A changed tag or field order would leave existing outputs unrecognized.
 */
#include <mw/wallet/Stealth.h>

#include <mw/common/Hasher.h>

#include <array>

namespace mw::stealth {

namespace {

constexpr uint8_t TAG_SHARED_SECRET = 'D';
constexpr uint8_t TAG_NONCE = 'N';
constexpr uint8_t TAG_OUTPUT_KEY = 'O';
constexpr uint8_t TAG_SENDER_KEY = 'S';
constexpr uint8_t TAG_VIEW_TAG = 'T';

mw::Hash HashPoint(uint8_t tag, const PublicKey& point)
{
    return Blake3Writer(tag).AppendBytes(point.data(), point.size()).Finish();
}

} // namespace

BigInt<16> SenderNonce(const SecretKey& sender_key)
{
    // The unused half dies with the digest, which wipes itself.
    const mw::Hash hash = HashTagged(TAG_NONCE, sender_key);
    return BigInt<16>(hash.data());
}

SecretKey SenderScalar(const StealthAddress& address, uint64_t amount, const BigInt<16>& nonce)
{
    // Lowest byte first, whatever the platform: an amount of 258 is hashed as 02 01 and six zero
    // bytes.
    std::array<uint8_t, 8> amount_bytes;
    for (size_t i = 0; i < amount_bytes.size(); ++i) amount_bytes[i] = uint8_t(amount >> (8 * i));
    return SecretKey(Blake3Writer(TAG_SENDER_KEY)
                         .AppendBytes(address.A().data(), PublicKey::SIZE)
                         .AppendBytes(address.B().data(), PublicKey::SIZE)
                         .AppendBytes(amount_bytes.data(), amount_bytes.size())
                         .AppendBytes(nonce.data(), nonce.size())
                         .Finish());
}

SecretKey SharedSecret(const PublicKey& shared_point)
{
    return SecretKey(HashPoint(TAG_SHARED_SECRET, shared_point));
}

uint8_t ViewTag(const PublicKey& shared_point)
{
    // One byte only filters; a match still has to be confirmed by the full checks.
    return HashPoint(TAG_VIEW_TAG, shared_point)[0];
}

// Starts from the shared secret, not the point, so a coin that keeps the secret can have its spend
// key derived later.
SecretKey OutputKeyFactor(const SecretKey& shared_secret)
{
    return SecretKey(HashTagged(TAG_OUTPUT_KEY, shared_secret));
}

} // namespace mw::stealth

#pragma once

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/wallet/StealthAddress.h>

#include <cstdint>

// The tagged hashes of the stealth-address protocol that the sender (output creation)
// and the receiver (output recognition) both compute. Each is BLAKE3 over one tag byte
// and the listed parts.
namespace mw::stealth {

// 'N': the sender's 16-byte nonce, the first half of the hash of the sender key.
BigInt<16> SenderNonce(const SecretKey& sender_key);

// 'S': the sender scalar s over A, B, the amount (8 bytes little-endian) and the nonce.
SecretKey SenderScalar(const StealthAddress& address, uint64_t amount, const BigInt<16>& nonce);

// 'D': the shared secret t of the shared point.
SecretKey SharedSecret(const PublicKey& shared_point);

// 'T': the view tag, the first byte of the hash of the shared point.
uint8_t ViewTag(const PublicKey& shared_point);

// 'O': the factor that turns the address spend key into the output's receiver key.
SecretKey OutputKeyFactor(const SecretKey& shared_secret);

} // namespace mw::stealth

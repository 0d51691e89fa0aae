/*
 * Shared helpers for the crypto tests: hex text becomes keys, commitments and blinding factors
 * through one checked decoder, small integers become scalars, and a thrown CryptoException becomes
 * text that a test can compare.
 */
#pragma once

#include <mw/exceptions/CryptoException.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/crypto/PublicKey.h>
#include <mw/models/crypto/SecretKey.h>

#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mwtest {

inline std::vector<uint8_t> Hex(const std::string& text)
{
    // This check is not fatal: bad hex marks the test as failed and shows the text, but the
    // decoding below still runs.
    EXPECT_TRUE(IsHexString(text)) << text;
    return HexToBytes(text);
}

inline SecretKey Key(const std::string& hex) { return SecretKey(Hex(hex)); }
inline BlindingFactor Blind(const std::string& hex) { return BlindingFactor(Hex(hex)); }
inline PublicKey Pub(const std::string& hex) { return PublicKey(Hex(hex)); }
inline Commitment Commit33(const std::string& hex) { return Commitment(Hex(hex)); }

// The 32-byte big-endian form of a small number.
inline SecretKey Scalar(uint64_t value)
{
    std::vector<uint8_t> bytes(32, 0);
    // The lowest byte lands at index 31 and the highest at 24, so 258 (0x0102) gives 1 at index 30
    // and 2 at index 31.
    for (int i = 0; i < 8; ++i) bytes[31 - i] = uint8_t(value >> (8 * i));
    return SecretKey(bytes);
}

// The group order n and n - 1.
inline const std::string ORDER_HEX = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
inline const std::string ORDER_MINUS_1_HEX = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
inline const std::string G_COMPRESSED_HEX = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";

// The CryptoException's message and function name, or "(no exception)".
inline std::string CryptoFailure(const std::function<void()>& call)
{
    // Exceptions of other types pass through to the caller.
    try {
        call();
    } catch (const CryptoException& e) {
        return e.GetMsg() + " @ " + e.GetFunction();
    }
    return "(no exception)";
}

} // namespace mwtest

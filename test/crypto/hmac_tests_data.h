// The RFC 4231 test cases, shared by the HMAC-SHA256 and HMAC-SHA512 tests.
#ifndef TVR_TEST_CRYPTO_HMAC_TESTS_DATA_H
#define TVR_TEST_CRYPTO_HMAC_TESTS_DATA_H

#include "crypto_test_util.h"

#include <string>
#include <vector>

namespace crypto_test {

// One set of inputs with the MACs expected from both hash functions. The strings must be lowercase
// hex, because the tests compare them with ToHex output.
struct HmacCase {
    Bytes key;
    Bytes data;
    std::string mac256; // truncated to 128 bits in case 5
    // Normally 128 digits, and also cut to 32 in case 5. The tests compare just the listed digits,
    // so a string must not be left empty: it would match any result.
    std::string mac512;
};

// Builds a fresh list on each call and returns it by value, so a test can loop over it directly
// without sharing state with others. The order follows the RFC's numbering, on which the remark
// about case 5 relies.
inline std::vector<HmacCase> Rfc4231Cases()
{
    // At 131 bytes this key is longer than both the 64-byte SHA-256 block and the 128-byte SHA-512
    // block, so either HMAC has to hash it first. The last two cases use it, with a short and a
    // long message.
    const Bytes key131(131, 0xaa);
    return {
        {Bytes(20, 0x0b), FromText("Hi There"), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f17"
         "02e696c203a126854"},
        {FromText("Jefe"), FromText("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4"
         "b636e070a38bce737"},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942"
         "674278859e13292fb"},
        {FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2"
         "de2adebeb10a298dd"},
        {Bytes(20, 0x0c), FromText("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b",
         "415fad6271580a531d4179bc891d87a6"},
        {key131, FromText("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0ae"
         "c8b915a985d786598"},
        {key131,
         FromText("This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
                  "be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446"
         "065c97440fa8c6a58"},
    };
}

} // namespace crypto_test

#endif // TVR_TEST_CRYPTO_HMAC_TESTS_DATA_H

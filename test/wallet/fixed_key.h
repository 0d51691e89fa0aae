// Keys the wallet tests make to order: known secrets, so that the files and addresses
// they lead to stay the same from run to run.
#ifndef TVR_TEST_WALLET_FIXED_KEY_H
#define TVR_TEST_WALLET_FIXED_KEY_H

#include <key.h>

#include <cstdint>
#include <vector>

// A fixed key: the secret 0x42, zeros, and the byte at the end.
inline CKey FixedKey(uint8_t byte, bool compressed = true)
{
    std::vector<unsigned char> secret(32, 0);
    secret[0] = 0x42;
    secret[31] = byte;
    CKey key;
    key.Set(secret.begin(), secret.end(), compressed);
    return key;
}

#endif // TVR_TEST_WALLET_FIXED_KEY_H

// Small helpers shared by the script tests.
#ifndef TVR_TEST_SCRIPT_TEST_UTIL_H
#define TVR_TEST_SCRIPT_TEST_UTIL_H

#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <algorithm>
#include <string>
#include <vector>

namespace script_test {

using Bytes = std::vector<unsigned char>;

inline Bytes Hex(const std::string& hex) { return HexToBytes(hex); }

inline CScript ScriptHex(const std::string& hex)
{
    const Bytes b = Hex(hex);
    return CScript(b.begin(), b.end());
}

// A 32-byte value given in byte order (not the reversed display order).
inline uint256 HashBytes(const std::string& hex)
{
    return uint256(Hex(hex));
}

inline CMutableTransaction TxFromHex(const std::string& hex)
{
    CDataStream s(Hex(hex), STREAM_NETWORK, WIRE_PROTOCOL_VERSION);
    CMutableTransaction tx;
    s >> tx;
    return tx;
}

} // namespace script_test

#endif // TVR_TEST_SCRIPT_TEST_UTIL_H

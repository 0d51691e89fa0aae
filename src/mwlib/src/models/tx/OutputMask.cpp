#include <mw/models/tx/OutputMask.h>

#include <mw/common/Hasher.h>

OutputMask OutputMask::FromShared(const SecretKey& shared_secret)
{
    BlindingFactor blind(HashTagged('B', shared_secret));

    // The unused tail of the two digests dies with the digests, which wipe.
    const mw::Hash value_hash = HashTagged('Y', shared_secret);
    uint64_t value_mask = 0;
    for (int i = 7; i >= 0; --i) value_mask = (value_mask << 8) | value_hash[i];

    const mw::Hash nonce_hash = HashTagged('X', shared_secret);
    BigInt<16> nonce_mask(nonce_hash.data());

    OutputMask mask(std::move(blind), value_mask, std::move(nonce_mask));
    BigInt<8>::Wipe(&value_mask, sizeof(value_mask));
    return mask;
}

// A key manager for the keychain tests: the addresses and keys it knows, with counters
// of the keychain's look-ups.
#ifndef TVR_TEST_MWLIB_WALLET_MW_WALLET_TEST_UTIL_H
#define TVR_TEST_MWLIB_WALLET_MW_WALLET_TEST_UTIL_H

#include <mw/wallet/Keychain.h>

#include <map>
#include <optional>

namespace mwtest {

// Answers a keychain's metadata and private-key look-ups from two maps that a test fills,
// returning nullopt for an address or id they do not hold. Each look-up is counted before the
// search, so misses count as well; the counters are mutable because the overrides are const.
class FakeKeyManager : public mw::KeychainKeyManager
{
public:
    std::optional<Metadata> KeyMetadataForAddress(const StealthAddress& address) const override
    {
        ++metadata_calls;
        const auto found = addresses.find(address);
        if (found == addresses.end()) return std::nullopt;
        return found->second;
    }
    std::optional<SecretKey> LookupPrivateKey(const KeyId& id) const override
    {
        ++key_calls;
        const auto found = keys.find(id);
        if (found == keys.end()) return std::nullopt;
        return found->second;
    }

    void AddIndexedAddress(const mw::Keychain& keychain, uint32_t index)
    {
        // The keychain under test derives the address itself; operator[] replaces the metadata if
        // that address is already present.
        addresses[keychain.DeriveStealthAddress(index)] = Metadata{index};
    }

    std::map<StealthAddress, Metadata> addresses;
    std::map<KeyId, SecretKey> keys;
    mutable int metadata_calls = 0;
    mutable int key_calls = 0;
};

} // namespace mwtest

#endif // TVR_TEST_MWLIB_WALLET_MW_WALLET_TEST_UTIL_H

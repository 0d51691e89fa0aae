#pragma once

#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>

#include <pubkey.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace mw {

// What the keychain asks of the key manager that owns it. The key manager answers under
// its own key-store lock and outlives the keychain.
class KeychainKeyManager
{
public:
    // The part of a key's metadata the keychain reads.
    struct Metadata {
        // Set for keys derived for the MWEB key pool.
        std::optional<uint32_t> mweb_index;
    };

    virtual ~KeychainKeyManager() = default;

    // The metadata recorded for the stealth address (that is, for its spend public
    // key), or none when the key manager knows nothing of it.
    virtual std::optional<Metadata> KeyMetadataForAddress(const StealthAddress& address) const = 0;
    // The stored private key of a key id (decrypted when the wallet is encrypted), or
    // none. The key manager copies it out of its locked store; the copy wipes itself.
    virtual std::optional<SecretKey> LookupPrivateKey(const KeyId& id) const = 0;
};

// The wallet's MWEB keys: a scan secret a and a spend secret b. Address i has the spend
// key b + BLAKE3('A', i, a) and the scan public key a times its spend public key.
class Keychain
{
public:
    using Ptr = std::shared_ptr<Keychain>;

    // A spend secret of 32 zero bytes (a locked wallet) still recognizes outputs but
    // cannot derive spend keys.
    Keychain(const KeychainKeyManager& key_manager, SecretKey scan_secret, SecretKey spend_secret);
    Keychain(const Keychain&) = delete;
    Keychain& operator=(const Keychain&) = delete;

    // Both need the spend secret.
    SecretKey DeriveAddressSpendKey(uint32_t index) const;
    StealthAddress DeriveStealthAddress(uint32_t index) const;

    // The key that spends one output of an address: the address spend key times
    // BLAKE3('O', shared secret).
    static SecretKey DeriveOutputSpendKey(const SecretKey& address_spend_key, const SecretKey& shared_secret);

    // None whenever an ingredient is missing.
    std::optional<SecretKey> ResolveCoinSpendKey(const Coin& coin) const;

    // True, with the coin filled, when the output pays one of the key manager's MWEB
    // addresses; the coin is untouched otherwise. Needs the scan secret.
    bool RecognizeOutput(const Output& output, Coin& coin) const;

    const SecretKey& GetScanSecret() const noexcept { return m_scanSecret; }
    const SecretKey& GetSpendSecret() const noexcept { return m_spendSecret; }

    // Locking the wallet overwrites the spend secret with zeros; the caller holds the
    // key manager's lock, under which every other use of the keychain runs too.
    void ForgetSpendSecret() noexcept { m_spendSecret = SecretKey(); }

private:
    const KeychainKeyManager& m_keyManager;
    SecretKey m_scanSecret;
    SecretKey m_spendSecret;
};

} // namespace mw

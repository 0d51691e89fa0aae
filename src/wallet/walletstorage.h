// What a key manager may ask of the wallet that owns it.
#ifndef TVR_WALLET_WALLETSTORAGE_H
#define TVR_WALLET_WALLETSTORAGE_H

#include <wallet/crypter.h>
#include <wallet/walletutil.h>

#include <cstdint>
#include <string>

class WalletBatch;
class WalletDatabase;

// Bits of the wallet's flag word. Bits 0 to 31 may carry flags this wallet does not
// know; bits above 34 are refused.
enum WalletFlags : uint64_t {
    WALLET_FLAG_AVOID_REUSE = (uint64_t{1} << 0),
    WALLET_FLAG_KEY_ORIGIN_METADATA = (uint64_t{1} << 1),
    WALLET_FLAG_DISABLE_PRIVATE_KEYS = (uint64_t{1} << 32),
    WALLET_FLAG_BLANK_WALLET = (uint64_t{1} << 33),
    WALLET_FLAG_DESCRIPTORS = (uint64_t{1} << 34),
};

// CWallet implements this; a key manager reaches its wallet through nothing else.
//
// Lock order: the wallet lock, then a key manager's lock, never the other way round.
// Any of these operations may take the wallet lock, so a key manager takes the wallet
// lock (AcquireWalletLock) before its own lock whenever it may call one of them while holding
// its own lock. The wallet lock is re-entrant.
class WalletStorage
{
public:
    virtual ~WalletStorage() = default;

    // "[name]", or "[default wallet]" for the wallet without a name; the prefix of the
    // wallet's log lines.
    virtual std::string DisplayName() const = 0;
    virtual WalletDatabase& GetWalletDatabase() = 0;
    // Whether any bit of flag is set.
    virtual bool IsWalletFlagSet(uint64_t flag) const = 0;
    virtual void ClearBlankWalletFlag(WalletBatch& batch) = 0;
    virtual bool CanSupportFeature(WalletFeature feature) const = 0;
    // Writes "minversion" through batch, or through a batch of its own when none is given.
    virtual void RaiseMinVersion(WalletFeature feature, WalletBatch* batch = nullptr) = 0;
    // The master key material held while the wallet is unlocked; read under the wallet lock.
    virtual const MasterKeyMaterial& EncryptionKeyMaterial() const = 0;
    virtual bool HasMasterKeys() const = 0;
    virtual bool IsWalletLocked() const = 0;

    // The wallet lock (re-entrant). Locking failure throws std::system_error.
    virtual void AcquireWalletLock() const = 0;
    virtual void ReleaseWalletLock() const = 0;
};

#endif // TVR_WALLET_WALLETSTORAGE_H

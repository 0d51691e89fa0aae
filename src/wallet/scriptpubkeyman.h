// Key managers (script-pubkey managers): where a wallet's keys, key pools, HD chains,
// MWEB keychain and descriptors live, and which scripts and stealth addresses are its own.
#ifndef TVR_WALLET_SCRIPTPUBKEYMAN_H
#define TVR_WALLET_SCRIPTPUBKEYMAN_H

#include <coins.h>
#include <key_io.h>
#include <logging.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <uint256.h>
#include <util/error.h>
#include <util/message.h>
#include <util/translation.h>
#include <wallet/crypter.h>
#include <wallet/walletstorage.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KeyMetadata;
class KeyPoolEntry;
class WalletBatch;
struct Psbt;
struct ScriptSigningData;
namespace mw {
class Keychain;
}

// How a manager holds a receiver; as a filter the bits combine (3: both kinds; the
// USED bit admits outputs to destinations marked used).
enum class OwnershipType : uint8_t {
    NONE = 0,
    WATCH_ONLY = 1,
    SPENDABLE = 2,
    USED = 4,
};

constexpr OwnershipType operator|(OwnershipType a, OwnershipType b)
{
    return static_cast<OwnershipType>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr OwnershipType operator&(OwnershipType a, OwnershipType b)
{
    return static_cast<OwnershipType>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
// Whether any bit of filter is set in value.
constexpr bool HasOwnershipBits(OwnershipType value, OwnershipType filter)
{
    return (value & filter) != OwnershipType::NONE;
}

enum class KeyPurpose : uint32_t {
    EXTERNAL = 0,
    INTERNAL = 1,
    MWEB = 100,
};

// The one rule every caller uses: MWEB outputs whatever the flag says, else by the flag.
constexpr KeyPurpose KeyPurposeFor(OutputType type, bool internal)
{
    if (type == OutputType::MWEB) return KeyPurpose::MWEB;
    return internal ? KeyPurpose::INTERNAL : KeyPurpose::EXTERNAL;
}

// Holds the wallet lock and then a manager's own lock, the one order in which they nest.
// Both locks are re-entrant, so operations that hold this may call others that take it.
class ManagerLock
{
public:
    ManagerLock(const WalletStorage& storage, std::recursive_mutex& manager_mutex);
    ~ManagerLock();
    ManagerLock(ManagerLock&& other) noexcept;
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;
    ManagerLock& operator=(ManagerLock&&) = delete;

private:
    const WalletStorage* m_storage;
    std::recursive_mutex* m_mutex;
};

// How many manager locks the calling thread holds through ManagerLock; lets a wallet
// (or a test) check that it never takes its lock while a manager lock is held alone.
unsigned int ManagerLocksHeldByThisThread();

// The abstract key manager. Every operation has a default, so that a manager overrides
// only what it supports.
class ScriptPubKeyMan
{
public:
    explicit ScriptPubKeyMan(WalletStorage& storage) : m_storage(storage) {}
    virtual ~ScriptPubKeyMan();
    ScriptPubKeyMan(const ScriptPubKeyMan&) = delete;
    ScriptPubKeyMan& operator=(const ScriptPubKeyMan&) = delete;

    virtual bool GetNewDestination(OutputType type, DestinationVariant& dest, BilingualText& error);
    virtual OwnershipType ClassifyOwnership(const ScriptOrStealthAddress& receiver) const;
    virtual bool VerifyMasterKey(const MasterKeyMaterial& master_key, bool accept_no_keys);
    // The encrypted records are written through batch.
    virtual bool EncryptKeys(const MasterKeyMaterial& master_key, WalletBatch* batch);
    virtual bool TakeDestinationFromPool(OutputType type, bool internal, DestinationVariant& dest, int64_t& index,
                                         KeyPoolEntry& entry);
    virtual void KeepReservedKey(int64_t index, OutputType type);
    virtual void ReturnReservedKey(int64_t index, KeyPurpose purpose, const DestinationVariant& dest);
    // size 0 takes "-keypool".
    virtual bool TopUp(unsigned int size = 0);
    virtual void MarkUnusedAddresses(const ScriptOrStealthAddress& receiver);
    virtual bool InitKeyGeneration(bool force);
    virtual bool UsesHDKeys() const;
    virtual bool CanProduceAddresses(KeyPurpose purpose) const;
    virtual bool Upgrade(int previous_version, int new_version, BilingualText& error);
    virtual bool HoldsPrivateKeys() const;
    virtual void RewriteRecords();
    virtual int64_t OldestPoolKeyTime() const;
    virtual size_t CountExternalPoolKeys() const;
    virtual unsigned int PoolSize() const;
    virtual int64_t FirstKeyTime() const;
    virtual std::unique_ptr<KeyMetadata> KeyMetadataFor(const DestinationVariant& dest) const;
    virtual std::unique_ptr<SigningProvider> MakeSolvingProvider(const ScriptOrStealthAddress& receiver) const;
    // May add solving data to sigdata.
    virtual bool CanSolve(const ScriptOrStealthAddress& receiver, ScriptSigningData& sigdata) const;
    virtual bool SignInputs(CMutableTransaction& tx, const std::map<COutPoint, ChainCoin>& coins, int sighash,
                            std::map<int, std::string>& input_errors) const;
    virtual SigningResult SignTextMessage(const std::string& message, const PKHash& pkhash,
                                          std::string& signature) const;
    // When n_signed is given it is set to 0 first and counts the inputs signed (or, when
    // not signing, processed).
    virtual TransactionError FillPartialTransaction(Psbt& psbt, int sighash, bool sign, bool include_key_paths,
                                                    int* n_signed) const;
    virtual uint256 ManagerId() const;
    virtual void MarkInternal(bool internal);
    virtual void LoadMWEBKeychain();

    // The MWEB keychain, or null; replaced under the wallet lock, so read it under that lock.
    std::shared_ptr<mw::Keychain> GetMWEBKeychain() const { return m_mweb_keychain; }

    // Raised by the legacy manager when watch-only scripts come or go.
    boost::signals2::signal<void(bool have_watch_only)> WatchOnlyChanged;
    // Raised whenever the ability to hand out new addresses may have changed.
    boost::signals2::signal<void()> AddressAvailabilityChanged;

protected:
    WalletStorage& m_storage;
    std::shared_ptr<mw::Keychain> m_mweb_keychain;

    // Writes a wallet log line: the display name, a blank and the message.
    template <typename... Args>
    void WalletLog(const char* fmt, const Args&... args) const
    {
        LogMessage(("%s " + std::string(fmt)).c_str(), m_storage.DisplayName(), args...);
    }
};

#endif // TVR_WALLET_SCRIPTPUBKEYMAN_H

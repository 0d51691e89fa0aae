// How the record reader reaches a wallet, and the scratch wallets salvage tests records on.
#ifndef TVR_WALLET_LOAD_H
#define TVR_WALLET_LOAD_H

#include <wallet/salvage.h>
#include <wallet/walletdb.h>

#include <memory>
#include <string>
#include <vector>

class CWallet;

// Hands each record the reader decodes to the wallet or its key managers.
class WalletRecordLoader : public WalletLoadTarget
{
public:
    explicit WalletRecordLoader(CWallet& wallet);

    void LockWallet() override;
    void UnlockWallet() override;
    void WalletLogLine(const std::string& text) override;

    void SetWalletVersion(int version) override;
    void LoadAddressLabel(const DestinationVariant& dest, const std::string& label) override;
    void LoadAddressPurpose(const DestinationVariant& dest, const std::string& purpose) override;
    void RestoreDestinationData(const DestinationVariant& dest, const std::string& key,
                                const std::string& value) override;
    bool LoadTxRecord(const uint256& id, const std::function<bool(WalletTxLoadView&)>& fill) override;
    void RestoreMWEBCoin(const mw::Coin& coin) override;
    bool LoadMasterKey(unsigned int id, const CMasterKey& master_key) override;
    void LoadOrderPosNext(int64_t position) override;
    bool ApplyLoadedWalletFlags(uint64_t flags) override;
    void AddLoadedDescriptor(const uint256& id, const WalletDescriptor& descriptor) override;
    LegacyKeyLoader& ObtainLegacyKeyLoader() override;
    LegacyKeyLoader* GetLegacyKeyLoaderIfAny() override;

    bool ActivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal) override;
    bool ApplyDescriptorCache(const uint256& id, const DescriptorKeyCache& cache) override;
    bool RestoreDescriptorKey(const uint256& id, const KeyId& key_id, const CKey& key) override;
    bool RestoreEncryptedDescriptorKey(const uint256& id, const KeyId& key_id, const CPubKey& pubkey,
                                       const std::vector<unsigned char>& crypted_secret) override;
    bool UsesLegacyKeyManager() override;
    void LoadMWEBKeychainOfActiveManager() override;
    bool RewriteTransaction(const uint256& id, WalletBatch& batch) override;
    WalletLoadResult RenumberTransactionOrder() override;
    void UpgradeKeyOriginMetadata() override;

private:
    CWallet& m_wallet;
};

// Owns the scratch wallet ahead of the loader that refers to it.
struct ScratchWalletHolder {
    ScratchWalletHolder();
    ~ScratchWalletHolder();
    std::unique_ptr<CWallet> m_scratch;
};

// A wallet without chain, without name, over a dummy database, with its loader.
class ScratchWallet : private ScratchWalletHolder, public WalletRecordLoader
{
public:
    ScratchWallet();
    CWallet& Wallet() { return *m_scratch; }
};

ScratchWalletFactory MakeScratchWalletFactory();

#endif // TVR_WALLET_LOAD_H

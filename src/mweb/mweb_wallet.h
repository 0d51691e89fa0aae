// The wallet's store of its own MWEB coins: which outputs are the wallet's, what it knows
// of each, and the stealth addresses they pay.
#ifndef TVR_MWEB_MWEB_WALLET_H
#define TVR_MWEB_MWEB_WALLET_H

#include <mw/models/crypto/BigInteger.h>
#include <mw/models/tx/Output.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <primitives/transaction.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CWallet;
class WalletBatch;
namespace mw {
class Keychain;
}

namespace MWEB {

class Wallet
{
public:
    // Highest address index that can be derived.
    static constexpr uint32_t MAX_DERIVABLE_INDEX = 0xFFFFFFFD;

    explicit Wallet(CWallet& owner) : m_owner(owner) {}
    Wallet(const Wallet&) = delete;
    Wallet& operator=(const Wallet&) = delete;

    // The keychain of the wallet's active MWEB key manager, or none.
    std::shared_ptr<mw::Keychain> ActiveKeychain() const;

    bool AddressAtIndex(uint32_t index, StealthAddress& address) const;
    bool IsChangeAddress(const StealthAddress& address) const;
    bool AddressOfCoin(const mw::Coin& coin, StealthAddress& address) const;
    // A coin that is not held gives a default coin and false.
    bool FindCoin(const mw::Hash& output_id, mw::Coin& coin) const;
    // A held coin whose address index is known, so the wallet owns it; false otherwise.
    bool FindOwnedCoin(const mw::Hash& output_id, mw::Coin& coin) const;

    // Whether the output is the wallet's; a newly recognised coin is kept and stored.
    bool RecoverOutput(const Output& output, mw::Coin& coin);
    std::vector<mw::Coin> RecoverCoinsOfTransaction(const CTransaction& tx);
    void StoreCoins(const std::vector<mw::Coin>& coins);
    // A coin read from the wallet file; nothing is written.
    void RestoreCoin(const mw::Coin& coin);
    // Completes the spend keys of the coins once the spend secret is back.
    bool RefreshCoinsAfterUnlock();
    // Drops every spend key held in memory (the wallet was locked).
    void ForgetSpendKeys();
    // Rewrites every stored coin in its stored form (used when the wallet is encrypted).
    bool RewriteStoredCoins(WalletBatch& batch) const;

    // The form of a coin that goes to the wallet file: an encrypted wallet never stores
    // a spend key.
    mw::Coin StoredForm(const mw::Coin& coin) const;

    const std::map<mw::Hash, mw::Coin>& GetCoins() const { return m_coin_map; }

private:
    CWallet& m_owner;
    std::map<mw::Hash, mw::Coin> m_coin_map;

    void InsertCoin(const mw::Coin& coin) { m_coin_map[coin.output_id] = coin; }
    bool WriteCoin(WalletBatch& batch, const mw::Coin& coin) const;
};

} // namespace MWEB

#endif // TVR_MWEB_MWEB_WALLET_H

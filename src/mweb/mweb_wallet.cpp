/*
 * Keeps the wallet's MWEB coins in a map keyed by output id and mirrors changes to the wallet
 * database. Outputs enter through RecoverOutput, which consults the map first and then asks the
 * active keychain to recognise them. Spend keys follow the lock state: RefreshCoinsAfterUnlock
 * fills them in once the keychain has its spend secret, and ForgetSpendKeys clears them. A
 * received coin can also sit inside a wallet transaction, so both copies have to be kept in step.
 */
#include <mweb/mweb_wallet.h>

#include <mw/wallet/Keychain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

namespace MWEB {

namespace {

bool HasSpendSecret(const mw::Keychain& keychain)
{
    return !keychain.GetSpendSecret().IsNull();
}

} // namespace

std::shared_ptr<mw::Keychain> Wallet::ActiveKeychain() const
{
    ScriptPubKeyMan* manager = m_owner.FindActiveScriptPubKeyMan(OutputType::MWEB, false);
    if (manager == nullptr) return nullptr;
    return manager->GetMWEBKeychain();
}

bool Wallet::AddressAtIndex(uint32_t index, StealthAddress& address) const
{
    const std::shared_ptr<mw::Keychain> keychain = ActiveKeychain();
    // Index 0xFFFFFFFD is the last one accepted; 0xFFFFFFFE and 0xFFFFFFFF are refused. On any
    // failure the caller's address is left untouched.
    if (!keychain || index > MAX_DERIVABLE_INDEX || !HasSpendSecret(*keychain)) return false;
    address = keychain->DeriveStealthAddress(index);
    return true;
}

bool Wallet::IsChangeAddress(const StealthAddress& address) const
{
    StealthAddress change;
    // Change is paid to index 0. Without a spend secret that address cannot be derived, so false
    // may also mean that the answer is unknown.
    if (!AddressAtIndex(0, change)) return false;
    return change.GetScanPubKey() == address.GetScanPubKey() && change.GetSpendPubKey() == address.GetSpendPubKey();
}

bool Wallet::AddressOfCoin(const mw::Coin& coin, StealthAddress& address) const
{
    // An address recorded in the coin needs no keychain, so this path works even when derivation
    // by index would fail.
    if (coin.address) {
        address = *coin.address;
        return true;
    }
    return AddressAtIndex(coin.address_index, address);
}

bool Wallet::FindCoin(const mw::Hash& output_id, mw::Coin& coin) const
{
    const auto it = m_coin_map.find(output_id);
    if (it == m_coin_map.end()) {
        // Clears whatever the caller's object held, so that RecoverOutput passes the keychain a
        // blank coin on a miss.
        coin = mw::Coin();
        return false;
    }
    coin = it->second;
    return true;
}

bool Wallet::FindOwnedCoin(const mw::Hash& output_id, mw::Coin& coin) const
{
    return FindCoin(output_id, coin) && coin.address_index != mw::Coin::UNKNOWN_INDEX;
}

mw::Coin Wallet::StoredForm(const mw::Coin& coin) const
{
    mw::Coin stored = coin;
    if (m_owner.HasMasterKeys()) stored.spend_key.reset();
    return stored;
}

bool Wallet::WriteCoin(WalletBatch& batch, const mw::Coin& coin) const
{
    if (batch.PutMWEBCoin(StoredForm(coin))) return true;
    m_owner.LogWithWalletName("Writing MWEB coin %s failed\n", coin.output_id.ToHex());
    return false;
}

bool Wallet::RecoverOutput(const Output& output, mw::Coin& coin)
{
    const std::shared_ptr<mw::Keychain> keychain = ActiveKeychain();
    // A held coin with a known index is finished if it has its spend key or if none can be derived
    // now. Otherwise it goes through recognition again to gain the key. Past this check the
    // keychain is never null.
    if (FindCoin(output.GetOutputID(), coin) && coin.address_index != mw::Coin::UNKNOWN_INDEX) {
        if (coin.HasSpendKey() || !keychain || !HasSpendSecret(*keychain)) return true;
    } else if (!keychain) {
        return false;
    }
    if (!keychain->RecognizeOutput(output, coin)) return false;
    InsertCoin(coin);
    WalletBatch batch(m_owner.GetWalletDatabase());
    // The result reports ownership, not storage: a failed write is logged, and the coin stays in
    // the map.
    WriteCoin(batch, coin);
    return true;
}

std::vector<mw::Coin> Wallet::RecoverCoinsOfTransaction(const CTransaction& tx)
{
    std::vector<mw::Coin> coins;
    if (!tx.m_mweb_tx) return coins;
    for (const Output& output : tx.m_mweb_tx->GetOutputs()) {
        mw::Coin coin;
        // Coins that were already held are returned too, not just newly recognised ones.
        if (RecoverOutput(output, coin)) coins.push_back(std::move(coin));
    }
    return coins;
}

void Wallet::StoreCoins(const std::vector<mw::Coin>& coins)
{
    WalletBatch batch(m_owner.GetWalletDatabase());
    for (const mw::Coin& coin : coins) {
        InsertCoin(coin);
        WriteCoin(batch, coin);
    }
}

void Wallet::RestoreCoin(const mw::Coin& coin)
{
    InsertCoin(coin);
}

bool Wallet::RefreshCoinsAfterUnlock()
{
    const std::shared_ptr<mw::Keychain> keychain = ActiveKeychain();
    if (!keychain || !HasSpendSecret(*keychain)) return false;

    // Spend keys of an encrypted wallet live in memory only, so there is nothing to
    // write back for them.
    const bool write_keys = !m_owner.HasMasterKeys();
    for (auto& [id, wtx] : m_owner.mapWallet) {
        // This updates the map only; the transaction's own received coin is a separate object and
        // gets its key below.
        if (wtx.tx) RecoverCoinsOfTransaction(*wtx.tx);
        if (!wtx.m_mweb_info || !wtx.m_mweb_info->received_coin) continue;
        mw::Coin& coin = *wtx.m_mweb_info->received_coin;
        if (coin.HasSpendKey()) continue;
        std::optional<SecretKey> spend_key = keychain->ResolveCoinSpendKey(coin);
        if (!spend_key) continue;
        coin.spend_key = std::move(spend_key);
        InsertCoin(coin);
        if (write_keys) {
            WalletBatch batch(m_owner.GetWalletDatabase());
            WriteCoin(batch, coin);
            if (!batch.PutTransaction(wtx)) {
                m_owner.LogWithWalletName("Writing transaction %s failed\n", id.ToDisplayHex());
            }
        }
    }
    // Coins held without a transaction that recovers them still get their keys back.
    for (auto& [id, coin] : m_coin_map) {
        if (coin.HasSpendKey() || coin.address_index == mw::Coin::UNKNOWN_INDEX) continue;
        std::optional<SecretKey> spend_key = keychain->ResolveCoinSpendKey(coin);
        if (spend_key) coin.spend_key = std::move(spend_key);
    }
    return true;
}

void Wallet::ForgetSpendKeys()
{
    // Both places must be cleared, since a key left in either would stay in memory after locking.
    for (auto& [id, coin] : m_coin_map) coin.spend_key.reset();
    for (auto& [id, wtx] : m_owner.mapWallet) {
        if (wtx.m_mweb_info && wtx.m_mweb_info->received_coin) wtx.m_mweb_info->received_coin->spend_key.reset();
    }
}

bool Wallet::RewriteStoredCoins(WalletBatch& batch) const
{
    bool ok = true;
    // The non-short-circuit &= lets the remaining coins be written after a failure. StoredForm
    // drops keys only if the wallet already has master keys, so those must be in place before this
    // runs.
    for (const auto& [id, coin] : m_coin_map) ok &= WriteCoin(batch, coin);
    return ok;
}

} // namespace MWEB

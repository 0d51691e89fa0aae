/*
 * Gives a host a wallet interface over a shared CWallet and turns wallet state into plain view
 * structs that stay usable after the wallet lock is released. MakeWalletInterface wraps the wallet
 * in a WalletImpl, whose methods forward to CWallet or to the wallet helper functions, many of
 * them under one WalletLock for the whole call. The free functions at the top and MakeWalletTxView
 * fill the views for status, balance, coins and whole transactions. Sending takes two calls,
 * buildTransaction and then submitTransaction; a fee bump takes three: build, sign, commit.
 */
#include <interfaces/wallet.h>

#include <mweb/mweb_wallet.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/feebumper.h>
#include <wallet/fees.h>
#include <wallet/receive.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletoutput.h>

#include <cassert>
#include <limits>
#include <mutex>

namespace interfaces {

namespace {

// Both ownership bits together, so that history and transaction views count watch-only amounts as
// well as spendable ones.
constexpr OwnershipType ALL_OWNERSHIP = OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE;

WalletTxStatusView MakeWalletTxStatusView(const CWallet& wallet, const CWalletTx& wtx)
{
    WalletTxStatusView status;
    // Without a positive block height the field gets the largest int32_t, so ordering by height
    // puts such a transaction after the confirmed ones: height 120 stays 120, height 0 becomes
    // 2147483647.
    status.confirmed_height =
        wtx.m_confirm.block_height > 0 ? wtx.m_confirm.block_height : std::numeric_limits<int32_t>::max();
    status.maturity_blocks_left = wtx.BlocksUntilMature();
    status.depth = wtx.GetConfirmationDepth();
    status.received_time = wtx.m_time_received;
    status.lock_time = wtx.tx->nLockTime;
    // The host node answers this, for the next block, so the wallet must be attached to a chain
    // when a status is made.
    status.is_final = wallet.chain().isTransactionFinal(*wtx.tx);
    status.is_trusted = wtx.CheckTrusted();
    status.is_abandoned = wtx.IsAbandoned();
    status.is_coinbase = wtx.IsCoinBase();
    status.is_hogex = wtx.IsHogEx();
    // Depth can be negative as well as 0; both count as unconfirmed.
    status.is_confirmed = status.depth >= 1;
    return status;
}

// A wallet without a legacy key manager has no such scripts as far as this test goes, and the
// answer is false.
bool HasWatchOnlyScripts(const CWallet& wallet)
{
    const LegacyScriptPubKeyMan* legacy = wallet.GetLegacyScriptPubKeyManIfAny();
    return legacy != nullptr && legacy->HasWatchOnlyScripts();
}

WalletBalanceView MakeBalanceView(const CWallet& wallet)
{
    // One computation supplies all the figures, so the trusted, pending and immature amounts
    // belong to the same pass over the wallet.
    const WalletBalance balance = ComputeWalletBalance(wallet, 0, true);
    WalletBalanceView view;
    view.spendable_trusted = balance.m_mine_trusted;
    view.spendable_pending = balance.m_mine_untrusted_pending;
    view.spendable_immature = balance.m_mine_immature;
    // Without watch-only scripts the flag and the three watch-only amounts keep the defaults of
    // the view.
    if (HasWatchOnlyScripts(wallet)) {
        view.has_watch_only = true;
        view.watch_only_trusted = balance.m_watchonly_trusted;
        view.watch_only_pending = balance.m_watchonly_untrusted_pending;
        view.watch_only_immature = balance.m_watchonly_immature;
    }
    return view;
}

// The caller holds the wallet lock.
WalletTxOutView MakeCoinView(const CWallet& wallet, const WalletOutput& coin)
{
    const CWalletTx& wtx = HoldingTransaction(coin);
    WalletTxOutView view;
    // Works from the coin towards the output: the index is read first, and the holding transaction
    // then makes the output reference from it.
    view.index = GetWalletOutputIndex(coin);
    view.output = wtx.tx->MakeOutputRef(view.index);
    view.receiver = GetWalletOutputReceiver(coin);
    view.value = GetWalletOutputAmount(coin);
    view.time = wtx.GetEffectiveTime();
    // The depth is the one that goes with the listed coin, while MakeWalletTxOutView asks the
    // transaction for its depth now.
    view.depth = DepthWhenListed(coin);
    view.is_spent = wallet.IsOutputSpent(view.index);
    return view;
}

// The caller holds the wallet lock.
WalletTxOutView MakeWalletTxOutView(const CWallet& wallet, const CWalletTx& wtx, const CTxOutRef& output)
{
    // Works the other way round from MakeCoinView: the caller already has the output, and the
    // index is taken from it. The output must belong to wtx, because time and depth come from
    // there.
    WalletTxOutView view;
    view.output = output;
    view.index = output.GetIndex();
    view.receiver = ReceiverOfOutput(wallet, output);
    view.value = wallet.GetOutputAmount(output);
    view.time = wtx.GetEffectiveTime();
    view.depth = wtx.GetConfirmationDepth();
    view.is_spent = wallet.IsOutputSpent(view.index);
    return view;
}

// Adapter from the host-facing interface to one CWallet. It shares ownership, so the wallet object
// lives at least as long as this one. Pointers that CWallet hands out, such as transactions and
// address book entries, are used only while the lock is held; what goes back to the caller is
// copied out first.
class WalletImpl final : public Wallet
{
public:
    // The pointer must not be null, since w() dereferences it unchecked; MakeWalletInterface tests
    // for that.
    explicit WalletImpl(std::shared_ptr<CWallet> wallet) : m_shared_wallet(std::move(wallet)) {}

    bool encryptWithPassphrase(const LockedString& passphrase) override
    {
        return w().EncryptWithPassphrase(passphrase);
    }
    bool isEncrypted() override { return w().HasMasterKeys(); }
    bool lockWallet() override { return w().LockWallet(); }
    bool unlockWithPassphrase(const LockedString& passphrase) override
    {
        return w().UnlockWithPassphrase(passphrase, false);
    }
    bool isWalletLocked() override { return w().IsWalletLocked(); }
    bool changePassphrase(const LockedString& old_passphrase, const LockedString& new_passphrase) override
    {
        return w().ChangePassphrase(old_passphrase, new_passphrase);
    }
    // Only raises a flag and returns at once; it does not wait for a running rescan to stop.
    void requestRescanAbort() override { w().m_abort_rescan.exchange(true); }
    bool backupTo(const std::string& destination) override { return w().BackupToPath(destination); }
    std::string walletName() override { return w().GetName(); }

    bool newDestination(OutputType type, const std::string& label, DestinationVariant& dest) override
    {
        WalletLock lock(w().GetWalletMutex());
        // The error text stays here; the caller learns only success or failure.
        BilingualText error;
        return w().GetNewReceivingDestination(type, std::string(label), dest, error);
    }
    std::shared_ptr<ReserveDestination> reserveDestination(DestinationVariant& dest) override
    {
        WalletLock lock(w().GetWalletMutex());
        // The reservation keeps the wallet alive: it gives its key back through it.
        std::shared_ptr<ReserveDestination> reservation(
            new ReserveDestination(m_shared_wallet.get(), OutputType::BECH32),
            [keep = m_shared_wallet](ReserveDestination* r) { delete r; });
        // On failure the reservation is destroyed on return, before the lock declared above it is
        // released. On success the caller holds a shared handle and passes it to
        // submitTransaction, which confirms the use of the address. The address type is BECH32
        // whatever the wallet's default is.
        if (!reservation->Obtain(dest, false)) return nullptr;
        return reservation;
    }
    bool lookupPubKey(const CScript& script, const KeyId& key_id, CPubKey& pubkey) override
    {
        const std::unique_ptr<SigningProvider> provider = w().MakeSolvingProvider(ScriptOrStealthAddress(script));
        // No provider for the script means false, with pubkey left untouched.
        if (!provider) return false;
        return provider->LookupPubKey(key_id, pubkey);
    }
    SigningResult signTextMessage(const std::string& message, const PKHash& pkhash, std::string& signature) override
    {
        return w().SignTextMessage(message, pkhash, signature);
    }
    bool isDestinationSpendable(const DestinationVariant& dest) override
    {
        WalletLock lock(w().GetWalletMutex());
        // Tests for the spendable bit, so a destination that is only watched gives false.
        return HasOwnershipBits(w().ClassifyDestinationOwnership(dest), OwnershipType::SPENDABLE);
    }
    bool hasWatchOnly() override { return HasWatchOnlyScripts(w()); }

    bool setAddressBookEntry(const DestinationVariant& dest, const std::string& label,
                             const std::string& purpose) override
    {
        return w().SetAddressBookEntry(dest, label, purpose);
    }
    bool deleteAddressBookEntry(const DestinationVariant& dest) override { return w().DelAddressBook(dest); }
    bool addressDetails(const DestinationVariant& dest, std::string* label, OwnershipType* ownership,
                        std::string* purpose) override
    {
        WalletLock lock(w().GetWalletMutex());
        const AddressBookEntry* entry = w().LookupAddressBookEntry(dest);
        // An unknown destination leaves the three outputs as they were. Each output pointer may be
        // null when the caller does not want that field.
        if (entry == nullptr) return false;
        if (label) *label = entry->m_label;
        // Ownership is worked out on each call and not stored in the entry, so it follows the keys
        // and scripts the wallet has now.
        if (ownership) *ownership = w().ClassifyDestinationOwnership(dest);
        if (purpose) *purpose = entry->m_purpose;
        return true;
    }
    std::vector<WalletAddressView> addressBookEntries() override
    {
        WalletLock lock(w().GetWalletMutex());
        std::vector<WalletAddressView> entries;
        for (const auto& [dest, entry] : w().m_address_book) {
            // Change destinations share the address book map with the others but are left out of
            // the list given to the host.
            if (entry.IsChange()) continue;
            entries.push_back({dest, w().ClassifyDestinationOwnership(dest), entry.m_label, entry.m_purpose});
        }
        return entries;
    }
    bool destinationOfOutput(const CTxOutRef& output, DestinationVariant& dest) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().DestinationOfOutput(output, dest);
    }
    bool putDestinationData(const DestinationVariant& dest, const std::string& key, const std::string& value) override
    {
        WalletLock lock(w().GetWalletMutex());
        // Declared after the lock, so the batch is destroyed first and its database work ends
        // while the wallet is still locked. dropDestinationData keeps the same order.
        WalletBatch batch(w().GetWalletDatabase());
        return w().PutDestinationData(batch, dest, key, value);
    }
    bool dropDestinationData(const DestinationVariant& dest, const std::string& key) override
    {
        WalletLock lock(w().GetWalletMutex());
        WalletBatch batch(w().GetWalletDatabase());
        return w().DropDestinationData(batch, dest, key);
    }
    std::vector<std::string> destinationValuesByPrefix(const std::string& prefix) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().CollectAddressDataByPrefix(prefix);
    }
    bool findMWEBCoin(const mw::Hash& output_id, mw::Coin& coin) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().FindMWEBCoin(output_id, coin);
    }

    void lockOutput(const OutputIndex& output) override
    {
        WalletLock lock(w().GetWalletMutex());
        // Marks the output in the wallet. The mark is separate from the mutex guard above, which
        // ends with this call.
        w().LockOutput(output);
    }
    void unlockOutput(const OutputIndex& output) override
    {
        WalletLock lock(w().GetWalletMutex());
        w().UnlockOutput(output);
    }
    bool isOutputLocked(const OutputIndex& output) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().IsOutputLocked(output);
    }
    void lockedOutputs(std::vector<OutputIndex>& outputs) override
    {
        WalletLock lock(w().GetWalletMutex());
        w().LockedCoinList(outputs);
    }

    // Creates the transaction without committing it; submitTransaction does that. The lock spans
    // the whole creation, so other threads that take it cannot change the wallet midway. On
    // failure the result is null and fail_reason, filled by the wallet, is what the caller can
    // show.
    CTransactionRef buildTransaction(const std::vector<PaymentRecipient>& recipients,
                                     const CoinControlSettings& coin_control, bool sign, int32_t& change_pos,
                                     CAmount& fee, BilingualText& fail_reason) override
    {
        WalletLock lock(w().GetWalletMutex());
        // Needed by the call but not passed on; the caller gets the fee itself and no account of
        // how it was chosen.
        FeeCalculationDetails fee_calc;
        CTransactionRef tx;
        if (!w().CreateTransactionChoosingGrouping(recipients, tx, fee, change_pos, fail_reason, coin_control, fee_calc,
                                                   sign)) {
            return nullptr;
        }
        return tx;
    }
    void submitTransaction(CTransactionRef tx, std::map<std::string, std::string> map_value,
                           std::vector<std::pair<std::string, std::string>> order_form,
                           const std::vector<std::shared_ptr<ReserveDestination>>& reservations) override
    {
        WalletLock lock(w().GetWalletMutex());
        // Confirms every reservation before the commit, so that addresses used by the transaction
        // are not given back when the handles are released. Null entries are allowed and skipped.
        // Both steps run under one lock.
        for (const std::shared_ptr<ReserveDestination>& reservation : reservations) {
            if (reservation) reservation->ConfirmUse();
        }
        w().CommitTransaction(std::move(tx), std::move(map_value), std::move(order_form));
    }
    bool canAbandonTransaction(const uint256& txid) override { return w().CanAbandonTransaction(txid); }
    bool markAbandoned(const uint256& txid) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().MarkTransactionAbandoned(txid);
    }
    bool canBumpFee(const uint256& txid) override { return IsTxFeeBumpable(w(), txid); }
    // First of three steps. The replacement filled in here goes to signFeeBump, which changes it
    // in place, and then to commitFeeBump. Results other than OK all become false, so the reason
    // has to be read from errors.
    bool buildFeeBump(const uint256& txid, const CoinControlSettings& coin_control, std::vector<BilingualText>& errors,
                      CAmount& old_fee, CAmount& new_fee, CMutableTransaction& replacement) override
    {
        return BuildFeeBumpTransaction(w(), txid, coin_control, errors, old_fee, new_fee, replacement) ==
               FeeBumpResult::OK;
    }
    bool signFeeBump(CMutableTransaction& replacement) override { return SignFeeBumpTransaction(w(), replacement); }
    // Last step: consumes the replacement, which the caller must not use afterwards. txid names
    // the transaction being replaced, new_txid receives the id of the new one.
    bool commitFeeBump(const uint256& txid, CMutableTransaction&& replacement, std::vector<BilingualText>& errors,
                       uint256& new_txid) override
    {
        return CommitFeeBumpTransaction(w(), txid, std::move(replacement), errors, new_txid) == FeeBumpResult::OK;
    }
    bool canRebroadcast(const uint256& txid) override { return w().CanRebroadcastTransaction(txid); }
    bool rebroadcastTransaction(const uint256& txid) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().RebroadcastTransaction(txid);
    }

    CTransactionRef findTransaction(const uint256& txid) override
    {
        WalletLock lock(w().GetWalletMutex());
        const CWalletTx* wtx = w().FindWalletTransaction(txid);
        // Returns a copy of the shared transaction reference, which stays valid after the lock is
        // released, unlike wtx itself. Null means the wallet does not know the txid.
        return wtx ? wtx->tx : nullptr;
    }
    std::vector<TxHistoryRecord> transactionRecordsFor(const uint256& txid) override
    {
        WalletLock lock(w().GetWalletMutex());
        const CWalletTx* wtx = w().FindWalletTransaction(txid);
        if (wtx == nullptr) return {};
        // One transaction can give several records. The two empty optionals leave the optional
        // filters unset, and an unknown txid has already returned an empty list.
        return ListFilteredTransactionRecords(w(), *wtx, ALL_OWNERSHIP, std::nullopt, std::nullopt);
    }
    std::vector<TxHistoryRecord> transactionRecords() override
    {
        WalletLock lock(w().GetWalletMutex());
        return ListWalletTransactionRecords(w(), ALL_OWNERSHIP);
    }
    WalletTxView transactionDetails(const uint256& txid, WalletTxStatusView& status,
                                    std::vector<std::pair<std::string, std::string>>& order_form, bool& in_mempool,
                                    int& num_blocks) override
    {
        WalletLock lock(w().GetWalletMutex());
        const CWalletTx* wtx = w().FindWalletTransaction(txid);
        // An unknown txid gives a default view and leaves status, order_form, in_mempool and
        // num_blocks as the caller passed them.
        if (wtx == nullptr) return WalletTxView();
        const int height = w().GetLastBlockHeight();
        // A negative height would mean the wallet has no last block yet; a host must not ask for
        // details before then.
        assert(height >= 0);
        num_blocks = height;
        in_mempool = wtx->InMempool();
        order_form = wtx->vOrderForm;
        status = MakeWalletTxStatusView(w(), *wtx);
        // MakeWalletTxView takes the same lock again. Holding it here from the lookup on keeps wtx
        // valid and makes status and view describe the same moment.
        return MakeWalletTxView(w(), *wtx);
    }
    TransactionError fillPartialTransaction(int sighash_type, bool sign, bool include_key_paths, Psbt& psbt,
                                            bool& complete, uint64_t* n_signed) override
    {
        int signed_count = 0;
        // The wallet counts in an int, so a local stands between it and the caller's uint64_t. A
        // null n_signed switches counting off.
        const TransactionError result = w().FillPartialTransaction(psbt, complete, sighash_type, sign,
                                                                   include_key_paths, n_signed ? &signed_count : nullptr);
        // Written whatever the result is; the local starts at 0, so a failure before any signature
        // reports 0.
        if (n_signed) *n_signed = static_cast<uint64_t>(signed_count);
        return result;
    }

    WalletBalanceView balances() override { return MakeBalanceView(w()); }
    bool tryBalances(WalletBalanceView& balances, uint256& block_hash) override
    {
        // The second argument makes this an attempt that does not wait, hence the OwnsLock test. A
        // host that polls gets false while the wallet is busy, with both outputs untouched, and
        // can ask again later.
        WalletLock lock(w().GetWalletMutex(), true);
        if (!lock.OwnsLock()) return false;
        assert(w().GetLastBlockHeight() >= 0);
        // Hash and balances are read under the one lock, so the hash names the block at which
        // these balances hold. The assertion above makes sure there is such a block.
        block_hash = w().GetLastBlockHash();
        balances = MakeBalanceView(w());
        return true;
    }
    // The same figure as spendable_trusted in balances, without pending, immature or watch-only
    // amounts.
    CAmount balance() override { return ComputeWalletBalance(w(), 0, true).m_mine_trusted; }
    CAmount availableBalance(const CoinControlSettings& coin_control) override
    {
        return w().SpendableBalance(&coin_control);
    }

    OwnershipType inputOwnership(const CTxInRef& input) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().ClassifyInputOwnership(input);
    }
    OwnershipType outputOwnership(const CTxOutRef& output) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().ClassifyOutputOwnership(output);
    }
    CAmount outputAmount(const CTxOutRef& output) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().GetOutputAmount(output);
    }
    CAmount inputDebit(const CTxInRef& input, OwnershipType filter) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().GetInputDebit(input, filter);
    }
    CAmount outputCredit(const CTxOutRef& output, OwnershipType filter) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().GetCredit(output, filter);
    }
    bool isChangeOutput(const CTxOutRef& output) override
    {
        WalletLock lock(w().GetWalletMutex());
        return w().IsOutputChange(output);
    }
    CoinsByAddressView coinsByAddress() override
    {
        WalletLock lock(w().GetWalletMutex());
        CoinsByAddressView result;
        for (const auto& [dest, coins] : w().CoinsByAddress()) {
            // The first access creates the group, so a destination with an empty coin list still
            // appears, with an empty group.
            auto& group = result[dest];
            for (const WalletOutput& coin : coins) {
                WalletTxOutView view = MakeCoinView(w(), coin);
                // Copied before the view is moved into the group, because the index is needed
                // twice: as the first half of the pair and inside the view.
                OutputIndex index = view.index;
                group.emplace_back(std::move(index), std::move(view));
            }
        }
        return result;
    }
    std::vector<WalletTxOutView> coinsFor(const std::vector<OutputIndex>& outputs) override
    {
        WalletLock lock(w().GetWalletMutex());
        std::vector<WalletTxOutView> result;
        for (const OutputIndex& index : outputs) {
            // Adds a default entry first and fills it only on a hit, so result[i] always answers
            // outputs[i]. Asking for a known, an unknown and a known output gives three entries,
            // the middle one default.
            result.emplace_back();
            const CWalletTx* wtx = w().FindTransactionOfOutput(index);
            // Misses are a transaction the wallet does not have and one with negative depth; depth
            // 0, not yet in a block, is still reported.
            if (wtx == nullptr || wtx->GetConfirmationDepth() < 0) continue;
            // An outpoint past the transaction's outputs is a miss like the others.
            const COutPoint* outpoint = std::get_if<COutPoint>(&index);
            // Valid positions run from 0 to size - 1: with two outputs, n = 2 is a miss. The test
            // comes before MakeOutputRef, which gets the index next. An index that is not a
            // COutPoint has no position to check.
            if (outpoint != nullptr && outpoint->n >= wtx->tx->vout.size()) continue;
            result.back() = MakeWalletTxOutView(w(), *wtx, wtx->tx->MakeOutputRef(index));
        }
        return result;
    }

    CAmount requiredFee(uint32_t bytes, uint64_t mweb_weight) override
    {
        return WalletRequiredFee(w(), bytes, mweb_weight);
    }
    CAmount minimumFee(uint32_t bytes, uint64_t mweb_weight, const CoinControlSettings& coin_control,
                       int32_t* returned_target, FeeReasonCode* reason) override
    {
        FeeCalculationDetails details;
        const CAmount fee = WalletMinimumFee(w(), bytes, mweb_weight, coin_control, &details);
        // Both extra results are optional and come from the same fee calculation as the returned
        // fee.
        if (returned_target) *returned_target = details.returned_target;
        if (reason) *reason = details.reason;
        return fee;
    }
    unsigned int confirmTarget() override { return w().m_target_confirmations; }
    bool usesHDKeys() override { return w().HasHDKeyDerivation(); }
    bool canProduceAddresses() override { return w().HasAddressesAvailable(false); }
    bool hasPrivateKeysDisabled() override { return w().IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS); }
    OutputType defaultAddressType() override { return w().m_default_output_type; }
    CAmount defaultMaxTxFee() override { return w().m_max_tx_fee; }
    // Takes the wallet off the loaded list, but this object keeps its own share, so the CWallet is
    // not destroyed before the interface is.
    void unloadWallet() override { RemoveLoadedWalletNoWarnings(m_shared_wallet, false); }
    bool isLegacyWallet() override { return w().UsesLegacyKeyManager(); }
    bool mwebAddressAtIndexOne(StealthAddress& address) override
    {
        return w().GetMWEBWallet().AddressAtIndex(1, address);
    }

    // The caller must keep the returned handler for as long as it wants the callbacks, since
    // destroying it ends the registration. The same goes for the other subscriptions below.
    std::unique_ptr<Handler> onUnload(UnloadFn fn) override { return ConnectUnload(w(), std::move(fn)); }
    std::unique_ptr<Handler> onShowProgress(ShowProgressFn fn) override
    {
        return ConnectShowProgress(w(), std::move(fn));
    }
    std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) override
    {
        return ConnectStatusChanged(w(), std::move(fn));
    }
    std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) override
    {
        return ConnectAddressBookChanged(w(), std::move(fn));
    }
    std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) override
    {
        return ConnectTransactionChanged(w(), std::move(fn));
    }
    std::unique_ptr<Handler> onWatchOnlyChanged(WatchOnlyChangedFn fn) override
    {
        return ConnectWatchOnlyChanged(w(), std::move(fn));
    }
    std::unique_ptr<Handler> onAddressAvailabilityChanged(AddressAvailabilityChangedFn fn) override
    {
        return ConnectAddressAvailabilityChanged(w(), std::move(fn));
    }

    // A plain pointer without ownership: valid while this object or another shared owner keeps the
    // wallet.
    CWallet* walletObject() override { return m_shared_wallet.get(); }

private:
    // A const method can return a mutable wallet because constness of the shared_ptr does not
    // reach the object it points to.
    CWallet& w() const { return *m_shared_wallet; }

    std::shared_ptr<CWallet> m_shared_wallet;
};

} // namespace

// Builds the complete view of one transaction. The ownership lists run parallel to their subjects:
// input_ownership to inputs, output_ownership and output_destination_ownership to outputs,
// pegout_ownership to pegouts. Whoever adds or skips an element must do so in all lists of its
// group.
WalletTxView MakeWalletTxView(const CWallet& wallet, const CWalletTx& wtx)
{
    // transactionDetails calls this with the lock already held, so the mutex has to allow a second
    // lock by the same thread.
    WalletLock lock(wallet.GetWalletMutex());
    WalletTxView view;
    view.tx = wtx.tx;
    // This call takes the ownership mask as a plain number, where the debit and fee calls take the
    // enum; the mask is the same in all three.
    view.credit = wtx.GetCreditIfMature(static_cast<unsigned int>(ALL_OWNERSHIP));
    view.debit = wtx.DebitAmount(ALL_OWNERSHIP);
    view.change = wtx.GetChangeCached();
    view.fee = wtx.SentFee(ALL_OWNERSHIP);
    view.time = wtx.GetEffectiveTime();
    view.map_values = wtx.mapValue;
    view.is_coinbase = wtx.IsCoinBase();
    view.is_hogex = wtx.IsHogEx();
    view.wallet_tx_hash = wtx.GetHash();

    view.inputs = wtx.ListInputRefs();
    for (const CTxInRef& input : view.inputs) view.input_ownership.push_back(wallet.ClassifyInputOwnership(input));

    for (const CTxOutRef& output : wtx.ListOutputRefs()) {
        // The transparent half of a peg-in is shown through its MWEB output.
        if (!output.IsMWEB() && output.GetOutputScript().IsPegInScript()) continue;
        // The peg-in skip comes before all three pushes and so keeps the lists in step. It also
        // means that a place in the view need not be the output's own number: with a peg-in at 0
        // and a payment at 1, the payment is view.outputs[0], and its index field still names
        // output 1.
        view.output_ownership.push_back(wallet.ClassifyOutputOwnership(output));
        view.output_destination_ownership.push_back(IsOutputDestinationOwned(wallet, output));
        view.outputs.push_back(MakeWalletTxOutView(wallet, wtx, output));
    }

    // Null for a transaction without an MWEB part; both peg-out lists then stay empty.
    if (wtx.tx->m_mweb_tx) {
        view.pegouts = wtx.tx->m_mweb_tx->GetBody().CollectPegOutCoins();
        for (const PegOutCoin& pegout : view.pegouts) {
            // A peg-out pays to an ordinary script, so its ownership is judged by that script and
            // not by an output reference.
            view.pegout_ownership.push_back(wallet.ClassifyOwnership(pegout.GetScriptPubKey()));
        }
    }
    return view;
}

std::unique_ptr<Wallet> MakeWalletInterface(const std::shared_ptr<CWallet>& wallet)
{
    // No wallet gives no interface. This check is what lets WalletImpl dereference its pointer
    // everywhere without testing it.
    if (!wallet) return nullptr;
    return std::make_unique<WalletImpl>(wallet);
}

} // namespace interfaces

/*
 * Replaces an unconfirmed wallet transaction through three calls made in order: build, sign,
 * commit. The build turns the old outputs back into recipients, settles a fee rate, forces the old
 * inputs into a copied coin control and lets the wallet assemble a new transaction. Each call
 * takes the wallet lock for itself, so the wallet may change in between and the commit tests the
 * preconditions again. One error list runs through the sequence: the build clears it, and the
 * commit refuses while it holds a message.
 */
#include <wallet/feebumper.h>

#include <interfaces/chain.h>
#include <policy/policy.h>
#include <util/moneystr.h>
#include <util/rbf.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/fees.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>

namespace {

// Appends the message and hands the given result back, so a failed test records its reason and
// leaves in one statement.
template <typename... Args>
FeeBumpResult Fail(std::vector<BilingualText>& errors, FeeBumpResult result, const char* fmt, const Args&... args)
{
    errors.push_back(UntranslatedText(tinyformat::composeText(fmt, args...)));
    return result;
}

// A wallet of watched keys bumps what it watches.
OwnershipType BumpOwnershipFilter(const CWallet& wallet)
{
    // A descriptor wallet gets null here and so is asked for SPENDABLE even without private keys.
    // The input test and the old fee share this filter, so both count the same coins.
    if (wallet.GetLegacyScriptPubKeyManIfAny() != nullptr && wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        return OwnershipType::WATCH_ONLY;
    }
    return OwnershipType::SPENDABLE;
}

// A relay rate of 1000 is raised to 5000; a relay rate of 8000 stays.
CTxFeeRate IncrementalRate(const CWallet& wallet)
{
    const CTxFeeRate relay = wallet.chain().relayIncrementalFeeRate();
    return relay.GetRate() >= WALLET_MIN_INCREMENTAL_RATE ? relay : CTxFeeRate(WALLET_MIN_INCREMENTAL_RATE);
}

// The tests a fee rate given by the user must pass.
FeeBumpResult CheckUserFeeRate(const CWallet& wallet, const CWalletTx& wtx, const CTxFeeRate& new_rate, CAmount old_fee,
                               uint64_t mweb_weight, std::vector<BilingualText>& errors)
{
    const int64_t size = EstimateMaxSignedTxSize(*wtx.tx, wallet, false);
    // A size the wallet cannot estimate cannot be priced.
    if (size < 0) {
        return Fail(errors, FeeBumpResult::WALLET_FAILURE, "Unable to estimate the size of transaction %s",
                    wtx.GetHash().ToDisplayHex());
    }
    // Relies on the test above: -1 would become a huge unsigned size.
    const uint64_t bytes = static_cast<uint64_t>(size);

    const CTxFeeRate floor = wallet.chain().mempoolMinFeeRate();
    if (new_rate.FeeForSize(1000) < floor.FeeForSize(1000)) {
        return Fail(errors, FeeBumpResult::WALLET_FAILURE,
                    "New fee rate (%s) is lower than the minimum fee rate (%s) to get into the mempool -- ",
                    FormatCoinAmount(new_rate.FeeForSize(1000)), FormatCoinAmount(floor.FeeForSize(1000)));
    }

    // Old and new totals are both priced on the estimated size, so they can be compared. Without
    // MWEB weight, an old fee of 2000 over 200 bytes is 10000 per 1000; at an estimated 210 bytes
    // the old part is 2100, an increment of 5000 per 1000 adds 1050, and the new total must reach
    // 3150.
    const CAmount new_total = new_rate.FeeForSizeAndWeight(bytes, mweb_weight);
    const CTxFeeRate old_rate(old_fee, static_cast<uint64_t>(TransactionVirtualSize(*wtx.tx)), mweb_weight);
    const CAmount old_part = old_rate.FeeForSizeAndWeight(bytes, mweb_weight);
    const CAmount incremental_part = IncrementalRate(wallet).FeeForSize(bytes);
    if (new_total < old_part + incremental_part) {
        return Fail(errors, FeeBumpResult::BAD_PARAMETER,
                    "Insufficient total fee %s, must be at least %s (oldFee %s + incrementalFee %s)",
                    FormatCoinAmount(new_total), FormatCoinAmount(old_part + incremental_part),
                    FormatCoinAmount(old_part), FormatCoinAmount(incremental_part));
    }
    const CAmount required = WalletRequiredFee(wallet, static_cast<uint32_t>(bytes), mweb_weight);
    if (new_total < required) {
        return Fail(errors, FeeBumpResult::BAD_PARAMETER,
                    "Insufficient total fee (cannot be less than required fee %s)", FormatCoinAmount(required));
    }
    if (new_total > wallet.m_max_tx_fee) {
        return Fail(errors, FeeBumpResult::WALLET_FAILURE,
                    "Specified or calculated fee %s is too high (cannot be higher than -maxtxfee %s)",
                    FormatCoinAmount(new_total), FormatCoinAmount(wallet.m_max_tx_fee));
    }
    return FeeBumpResult::OK;
}

} // namespace

FeeBumpResult CheckFeeBumpPreconditions(const CWallet& wallet, const CWalletTx& wtx, std::vector<BilingualText>& errors)
{
    const uint256 id = wtx.GetHash();
    // A replacement pushes out whatever spends the original's outputs, so such spends rule out a
    // bump. Wallet and mempool are both asked, as each can know a spend the other does not.
    if (wallet.HasSpendOfTransaction(id)) {
        return Fail(errors, FeeBumpResult::BAD_PARAMETER, "Transaction has descendants in the wallet");
    }
    if (wallet.chain().hasMempoolDescendants(id)) {
        return Fail(errors, FeeBumpResult::BAD_PARAMETER, "Transaction has descendants in the mempool");
    }
    // Mined and conflicted transactions both have a depth other than zero, so one comparison
    // covers them.
    if (wtx.GetConfirmationDepth() != 0) {
        return Fail(errors, FeeBumpResult::WALLET_FAILURE,
                    "Transaction has been mined, or is conflicted with a mined transaction");
    }
    if (!HasReplaceableSequence(*wtx.tx)) {
        return Fail(errors, FeeBumpResult::WALLET_FAILURE, "Transaction is not BIP 125 replaceable");
    }
    const auto replaced_by = wtx.mapValue.find("replaced_by_txid");
    if (replaced_by != wtx.mapValue.end()) {
        return Fail(errors, FeeBumpResult::WALLET_FAILURE, "Cannot bump transaction %s which was already bumped by transaction %s",
                    id.ToDisplayHex(), replaced_by->second);
    }
    // The old fee is later taken as the debit minus the outputs; an input outside the filter would
    // be missing from that debit and make the fee too small.
    if (!wallet.AllInputsMatchOwnership(*wtx.tx, BumpOwnershipFilter(wallet))) {
        return Fail(errors, FeeBumpResult::WALLET_FAILURE, "Transaction contains inputs that don't belong to this wallet");
    }
    return FeeBumpResult::OK;
}

// Takes the lock that the precondition test expects of its caller and drops the messages. An
// unknown id answers false.
bool IsTxFeeBumpable(const CWallet& wallet, const uint256& txid)
{
    WalletLock lock(wallet.GetWalletMutex());
    const CWalletTx* wtx = wallet.FindWalletTransaction(txid);
    if (wtx == nullptr) return false;
    std::vector<BilingualText> scratch;
    return CheckFeeBumpPreconditions(wallet, *wtx, scratch) == FeeBumpResult::OK;
}

FeeBumpResult BuildFeeBumpTransaction(CWallet& wallet, const uint256& txid, const CoinControlSettings& coin_control,
                                      std::vector<BilingualText>& errors, CAmount& old_fee, CAmount& new_fee,
                                      CMutableTransaction& replacement)
{
    CoinControlSettings new_coin_control = coin_control;
    WalletLock lock(wallet.GetWalletMutex());
    errors.clear();

    const auto it = wallet.mapWallet.find(txid);
    if (it == wallet.mapWallet.end()) {
        return Fail(errors, FeeBumpResult::BAD_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    }
    const CWalletTx& wtx = it->second;
    const FeeBumpResult preconditions = CheckFeeBumpPreconditions(wallet, wtx, errors);
    if (preconditions != FeeBumpResult::OK) return preconditions;

    std::vector<PaymentRecipient> recipients;
    for (const CTxOutRef& output : wtx.ListOutputRefs()) {
        DestinationVariant dest;
        // The caller words this one: a data output, or an MWEB output the wallet does not know.
        if (!wallet.DestinationOfOutput(output, dest)) return FeeBumpResult::BAD_ADDRESS_OR_KEY;
        // Only the address of the change is kept, replacing one given by the caller; the assembly
        // works out the new amount, so a higher fee can come out of the change. If several outputs
        // are change, the last address wins.
        if (wallet.IsOutputChange(output)) {
            new_coin_control.m_change_destination = dest;
        } else {
            recipients.push_back(PaymentRecipient{ScriptOrStealthAddress(dest), wallet.GetOutputAmount(output), false});
        }
    }

    const OwnershipType filter = BumpOwnershipFilter(wallet);
    old_fee = wtx.DebitAmount(filter) - wtx.tx->GetValueOut();
    const uint64_t mweb_weight = wtx.tx->m_mweb_tx ? wtx.tx->m_mweb_tx->GetBody().ComputeWeight() : 0;

    if (new_coin_control.m_fee_rate) {
        const FeeBumpResult checked =
            CheckUserFeeRate(wallet, wtx, *new_coin_control.m_fee_rate, old_fee, mweb_weight, errors);
        if (checked != FeeBumpResult::OK) return checked;
    } else {
        const CTxFeeRate old_rate(old_fee, static_cast<uint64_t>(TransactionVirtualSize(*wtx.tx)), mweb_weight);
        // The extra 1 covers a fraction lost to whole-number rates: 2000 over 150 bytes is
        // 13333.33 per 1000, and 13333 + 1 + 5000 = 18334 still exceeds the exact 18333.33.
        const CTxFeeRate rate(old_rate.GetRate() + 1 + IncrementalRate(wallet).GetRate());
        // No rate is set in the coin control on this branch, so the floor comes from the wallet's
        // fixed rate or an estimate.
        const CTxFeeRate floor = WalletMinimumFeeRate(wallet, new_coin_control, nullptr);
        new_coin_control.m_fee_rate = rate >= floor ? rate : floor;
    }

    // Spending the same inputs is what makes the two transactions conflict; sharing none, both
    // could confirm and pay the recipients twice. Other inputs are allowed because the change may
    // not cover the higher fee.
    for (const CTxInRef& input : wtx.tx->ListInputRefs()) new_coin_control.m_selected.insert(input.GetSpentIndex());
    new_coin_control.m_allow_other_inputs = true;
    // Added inputs must not make the replacement depend on other unconfirmed transactions.
    new_coin_control.m_min_depth = 1;

    CTransactionRef tx;
    CAmount fee = 0;
    int32_t change_position = -1;
    BilingualText error;
    FeeCalculationDetails fee_calc;
    if (!wallet.CreateTransactionChoosingGrouping(recipients, tx, fee, change_position, error, new_coin_control,
                                                  fee_calc, false)) {
        errors.push_back(TranslateLiteral("Unable to create transaction.") + UntranslatedText(" ") + error);
        return FeeBumpResult::WALLET_FAILURE;
    }

    new_fee = fee;
    // The assembly already gave the inputs the sequence the coin control asks for.
    replacement = CMutableTransaction(*tx);
    return FeeBumpResult::OK;
}

// Signs in place; false when the wallet lacks a spent transaction or no key manager reports the
// signing done.
bool SignFeeBumpTransaction(CWallet& wallet, CMutableTransaction& replacement)
{
    WalletLock lock(wallet.GetWalletMutex());
    return wallet.SignWithWalletCoins(replacement);
}

FeeBumpResult CommitFeeBumpTransaction(CWallet& wallet, const uint256& txid, CMutableTransaction&& replacement,
                                       std::vector<BilingualText>& errors, uint256& new_txid)
{
    WalletLock lock(wallet.GetWalletMutex());
    if (!errors.empty()) return FeeBumpResult::OTHER_FAILURE;

    const CWalletTx* old = txid.IsNull() ? nullptr : wallet.FindWalletTransaction(txid);
    if (old == nullptr) {
        return Fail(errors, FeeBumpResult::OTHER_FAILURE, "Invalid or non-wallet transaction id");
    }
    // The old transaction may have been mined, replaced or spent since the build.
    const FeeBumpResult preconditions = CheckFeeBumpPreconditions(wallet, *old, errors);
    if (preconditions != FeeBumpResult::OK) return preconditions;

    // The caller's replacement is consumed from here on; the refusals above leave it untouched.
    CTransactionRef tx = MakeTransactionRef(std::move(replacement));
    // The copy cannot carry replaced_by_txid, since the precondition test refuses a transaction
    // that has it. A replaces_txid from an earlier bump is overwritten, so the link points one
    // step back.
    std::map<std::string, std::string> map_value = old->mapValue;
    map_value["replaces_txid"] = txid.ToDisplayHex();
    std::vector<std::pair<std::string, std::string>> order_form = old->vOrderForm;
    wallet.CommitTransaction(tx, std::move(map_value), std::move(order_form));

    new_txid = tx->GetHash();
    // The replacement is already committed, so a failed mark is only reported and the result stays
    // OK. Callers have to read the errors even on success.
    if (!wallet.MarkReplaced(txid, new_txid)) {
        errors.push_back(
            UntranslatedText("Created new bumpfee transaction but could not mark the original transaction as replaced"));
    }
    return FeeBumpResult::OK;
}

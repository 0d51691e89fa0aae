// Transaction assembly: the loop that selects coins until the fee they leave is enough,
// the final checks, the wallet's create-transaction front and the funding of a given
// transaction.
#include <wallet/createtx.h>

#include <consensus/tx_check.h>
#include <interfaces/chain.h>
#include <mweb/mweb_transact.h>
#include <policy/policy.h>
#include <random.h>
#include <script/standard.h>
#include <streams.h>
#include <util/check.h>
#include <util/error.h>
#include <util/rbf.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/spend.h>
#include <wallet/wallet.h>

#include <cassert>

namespace {

// AssembleTransaction holds the finished transaction against this limit; a weight of exactly
// 400000 still passes.
constexpr int64_t MAX_TRANSACTION_WEIGHT = 400000;
// A tip older than this does not set the lock time against fee sniping.
constexpr int64_t MAX_ANTI_FEE_SNIPING_TIP_AGE = 28800;
// Version, counts and lock time of a transaction without inputs.
constexpr uint64_t TX_NO_INPUTS_BASE_SIZE = 11;
// Change that keeps at least this much may pay a fee shortfall.
constexpr CAmount MIN_CHANGE_AFTER_EXTRA_FEE = 500000;
// Stands in when the wallet cannot estimate the size of a signed input that spends the change,
// which the estimate reports as -1.
constexpr uint64_t FALLBACK_CHANGE_SPEND_SIZE = 91;
// An input with an empty script: what a needed peg-in output adds.
constexpr int64_t PEGIN_OUTPUT_EXTRA_SIZE = 41;
// Both sequence values for real inputs lie below SEQUENCE_FINAL. With every input final, nLockTime
// would be ignored and the height from ChooseLockTime would have no effect.
constexpr uint32_t SEQUENCE_REPLACEABLE = MAX_BIP125_RBF_SEQUENCE;
// One below final: the lock time stays in force, yet the value is too high to signal replacement
// under BIP 125.
constexpr uint32_t SEQUENCE_NOT_REPLACEABLE = 0xFFFFFFFE;
// A sequence takes four bytes whatever its value, so the size estimate does not depend on this
// choice.
constexpr uint32_t SEQUENCE_FOR_SIZE_ESTIMATE = CTxIn::SEQUENCE_FINAL;

// Leaves by exception, so callers need no code for the refused case. RunTransactionAssembly
// catches the exception and turns it into the caller's error message.
[[noreturn]] void Refuse(const char* text)
{
    throw CreateTxError(TranslateLiteral(text));
}

uint64_t SerializedOutputSize(const CTxOut& output)
{
    return GetSerializeSize(output, WIRE_PROTOCOL_VERSION);
}

// The script a change amount would pay; empty for a stealth address.
CScript ChangeScript(const TxAssembly& new_tx)
{
    return new_tx.change_addr.HoldsStealthAddress() ? CScript() : new_tx.change_addr.AsScript();
}

// True when no change script could be obtained. A stealth address has no script either, but that
// is a valid change address and must not count here.
bool HasEmptyChangeScript(const TxAssembly& new_tx)
{
    return !new_tx.change_addr.HoldsStealthAddress() && new_tx.change_addr.AsScript().empty();
}

// Runs before any wallet work. Amounts of zero pass here; for scripts the dust check in
// AddRecipientOutputs deals with them later. A stealth address is accepted only as the sole
// recipient, which the MWEBTxType cases rely on.
void CheckRecipients(const std::vector<PaymentRecipient>& recipients)
{
    if (recipients.empty()) Refuse("Transaction must have at least one recipient");
    CAmount total = 0;
    for (const PaymentRecipient& recipient : recipients) {
        if (recipient.receiver.HoldsStealthAddress() && recipients.size() > 1) {
            Refuse("Only one MWEB recipient supported at this time");
        }
        // A sum past the largest amount counts as negative instead of wrapping round.
        if (recipient.amount < 0 || __builtin_add_overflow(total, recipient.amount, &total) || total < 0) {
            Refuse("Transaction amounts must not be negative");
        }
    }
}

// A node that is still syncing, or whose tip is old, would give a height far behind the network,
// and such a lock time would mark the transaction. The limit of 28800 seconds is eight hours, and
// a tip of exactly that age still counts as current.
bool IsCurrentForAntiFeeSniping(interfaces::Chain& chain, const uint256& block_hash)
{
    if (chain.isInitialSync()) return false;
    int64_t block_time = 0;
    // The hash is the wallet's own last block, so a failed lookup is an internal error and not a
    // refusal for the user.
    INTERNAL_CHECK(chain.findBlock(block_hash, interfaces::FoundBlock().time(block_time)));
    return block_time >= CurrentTimeSeconds() - MAX_ANTI_FEE_SNIPING_TIP_AGE;
}

// The current height, so that the transaction cannot be mined earlier; now and then a
// little lower, so that delayed transactions do not stand out.
uint32_t ChooseLockTime(const CWallet& wallet)
{
    const int height = wallet.GetLastBlockHeight();
    // Before the first block there is no height to lock to.
    if (height < 0) return 0;
    if (!IsCurrentForAntiFeeSniping(wallet.chain(), wallet.GetLastBlockHash())) return 0;
    int64_t lock_time = height;
    // In one case out of ten the height drops by 0 to 99 blocks. Near the start of the chain the
    // result is held at zero: height 50 with a draw of 80 gives 0, not -30.
    if (GetUniformRandomInt(10) == 0) lock_time = std::max<int64_t>(0, lock_time - GetUniformRandomInt(100));
    // From LOCKTIME_THRESHOLD upwards consensus reads nLockTime as a timestamp instead of a block
    // height.
    assert(lock_time < LOCKTIME_THRESHOLD);
    return static_cast<uint32_t>(lock_time);
}

// The first setting found wins: coin control, then the wallet's change type, then the default
// type. Only in the last case do the recipients matter: one witness program among them makes the
// change BECH32, so that it resembles the payment. A LEGACY default skips this and stays LEGACY.
OutputType ChooseChangeType(const CWallet& wallet, const TxAssembly& new_tx)
{
    OutputType type = wallet.m_default_output_type;
    if (new_tx.coin_control.m_change_type) {
        type = *new_tx.coin_control.m_change_type;
    } else if (wallet.m_change_output_type) {
        type = *wallet.m_change_output_type;
    } else if (wallet.m_default_output_type != OutputType::LEGACY) {
        for (const PaymentRecipient& recipient : new_tx.recipients) {
            int version;
            std::vector<unsigned char> program;
            if (!recipient.receiver.HoldsStealthAddress() &&
                recipient.receiver.AsScript().ParseWitnessProgram(version, program)) {
                type = OutputType::BECH32;
                break;
            }
        }
    }
    // The reserved destination receives transparent change only; MWEB change always goes
    // to the wallet's MWEB change address. A stealth address here would leave no script.
    return type == OutputType::MWEB ? OutputType::BECH32 : type;
}

void UpdateChangeAddress(CWallet& wallet, TxAssembly& new_tx)
{
    // With a destination from the caller no key is reserved. change_reservation stays null, and
    // AssembleTransaction then has nothing to confirm.
    if (!std::holds_alternative<CNoDestination>(new_tx.coin_control.m_change_destination)) {
        new_tx.change_addr = ScriptOrStealthAddress(new_tx.coin_control.m_change_destination);
        return;
    }
    new_tx.change_reservation = std::make_unique<ReserveDestination>(&wallet, ChooseChangeType(wallet, new_tx));
    DestinationVariant dest = CNoDestination();
    // The outcome is not tested here. A destination that stays CNoDestination yields an empty
    // script, and RunAssemblyLoop refuses that only if the transaction ends up with a change
    // output; a payment without change can still go through.
    new_tx.change_reservation->Obtain(dest, true);
    new_tx.change_addr = ScriptForDestination(dest);
    // A valid destination must have a script and an invalid one must not, so the two sides have to
    // differ. Equal values mean that the address and its script contradict each other.
    if (IsValidDestination(dest) == HasEmptyChangeScript(new_tx)) {
        throw NonFatalCheckError(FormatInternalBugMessage(__FILE__, __LINE__, __func__,
                                                          "IsValidDestination(dest) != new_tx.change_addr.IsEmpty()"));
    }
}

// Needs change_addr, so it must run after UpdateChangeAddress. The rates are fixed here once and
// stay the same for all passes of the loop.
void PrepareFeeRates(const CWallet& wallet, TxAssembly& new_tx)
{
    SelectionParameters& params = new_tx.selection_params;
    const CoinControlSettings& coin_control = new_tx.coin_control;
    // The amount is a fixed eight bytes, so zero measures as well as the real change. Stealth
    // change adds no transparent output and counts as 0 bytes.
    params.m_change_output_size =
        new_tx.change_addr.HoldsStealthAddress() ? 0 : SerializedOutputSize(CTxOut(0, ChangeScript(new_tx)));
    params.m_discard_fee_rate = WalletDiscardFeeRate(wallet);
    // Also fills fee_calc, whose reason is tested below and whose details end up in the log and in
    // the result.
    params.m_effective_fee_rate = WalletMinimumFeeRate(wallet, coin_control, &new_tx.fee_calc);
    // The wallet's minimum may lie above the rate the user asked for. That is refused, not
    // silently raised.
    if (coin_control.m_fee_rate && params.m_effective_fee_rate > *coin_control.m_fee_rate) {
        throw CreateTxError(tinyformat::composeText(
            TranslateLiteral("Fee rate (%s) is lower than the minimum fee rate setting (%s)"),
            coin_control.m_fee_rate->ToText(EstimateMode::BASE_UNIT_PER_VB),
            params.m_effective_fee_rate.ToText(EstimateMode::BASE_UNIT_PER_VB)));
    }
    if (new_tx.fee_calc.reason == FeeRateReason::FALLBACK && !wallet.m_fallback_fee_allowed) {
        Refuse("Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable -fallbackfee.");
    }
    // Fresh settings with the longest estimation target give the rate for spending at leisure.
    // Passing nullptr keeps fee_calc as the effective rate left it.
    CoinControlSettings long_term;
    long_term.m_conf_target = wallet.chain().maxEstimateTarget();
    params.m_long_term_fee_rate = WalletMinimumFeeRate(wallet, long_term, nullptr);
    // Holds for the first selection only; RunAssemblyLoop switches it off afterwards.
    params.m_use_bnb = true;
    params.m_subtract_fee_outputs = new_tx.subtract_fee_from_amount != 0;
}

void AddRecipientOutputs(CWallet& wallet, TxAssembly& new_tx)
{
    SelectionParameters& params = new_tx.selection_params;
    if (!params.m_subtract_fee_outputs) params.m_tx_no_inputs_size = TX_NO_INPUTS_BASE_SIZE;
    const CTxFeeRate dust_rate = wallet.chain().relayDustFeeRate();
    const CAmount payers = static_cast<CAmount>(new_tx.subtract_fee_from_amount);
    bool first_payer = true;
    for (const PaymentRecipient& recipient : new_tx.recipients) {
        if (recipient.receiver.HoldsStealthAddress()) continue;
        CTxOut output(recipient.amount, recipient.receiver.AsScript());
        if (recipient.subtract_fee) {
            // The fee is split evenly and the first payer also bears the remainder: a fee of 1000
            // over 3 payers takes 334 from the first and 333 from each of the others. payers
            // cannot be zero here, since this very recipient was counted. In the first pass the
            // fee is 0 and nothing is taken off.
            output.nValue -= new_tx.fee / payers;
            if (first_payer) {
                output.nValue -= new_tx.fee % payers;
                first_payer = false;
            }
        }
        params.m_tx_no_inputs_size += SerializedOutputSize(output);
        // Tested after the deduction, since the reduced amount is what gets sent. The branches
        // below tell an amount that was too small from the start from one that the fee made
        // negative or too small.
        if (IsBelowDustThreshold(output, dust_rate)) {
            if (!recipient.subtract_fee || new_tx.fee <= 0) Refuse("Transaction amount too small");
            if (output.nValue < 0) Refuse("The transaction amount is too small to pay the fee");
            Refuse("The transaction amount is too small to send after the fee has been deducted");
        }
        new_tx.tx.vout.push_back(std::move(output));
    }
}

// Each selection starts empty, so coins from an earlier pass cannot be counted twice. The cost of
// spending the change later must be set before the selection, which receives it through
// selection_params.
bool SelectCoinsByKind(const CWallet& wallet, TxAssembly& new_tx, CAmount target)
{
    new_tx.selected_coins.clear();
    new_tx.value_selected = 0;
    const int32_t spend_size = EstimateMaxSignedInputSize(CTxOut(0, ChangeScript(new_tx)), wallet, false);
    new_tx.selection_params.m_change_spend_size =
        spend_size == -1 ? FALLBACK_CHANGE_SPEND_SIZE : static_cast<uint64_t>(spend_size);
    return MWEB::SelectCoinsForRecipients(wallet, new_tx, target);
}

void AddChangeOutput(TxAssembly& new_tx, CAmount change)
{
    // No transparent change: either nothing is left over or the rest belongs on the MWEB side. The
    // fee is not touched.
    if (change <= 0 || new_tx.change_on_mweb || new_tx.change_addr.HoldsStealthAddress()) {
        new_tx.change_position = -1;
        return;
    }
    CTxOut output(change, new_tx.change_addr.AsScript());
    // Change not worth an output goes to the fee: with 300 left over and a fee of 2000, the fee
    // becomes 2300. A branch and bound result is meant to have no change, so its remainder goes
    // the same way.
    if (IsBelowDustThreshold(output, new_tx.selection_params.m_discard_fee_rate) || new_tx.bnb_used) {
        new_tx.change_position = -1;
        new_tx.fee += change;
        return;
    }
    std::vector<CTxOut>& outputs = new_tx.tx.vout;
    // -1 means that the caller has no preference. With two outputs present the draw is 0, 1 or 2,
    // where 2 appends. A requested position may likewise equal the number of outputs but not
    // exceed it.
    if (new_tx.change_position == -1) {
        new_tx.change_position = GetUniformRandomInt(static_cast<int>(outputs.size()) + 1);
    } else if (new_tx.change_position < 0 || static_cast<size_t>(new_tx.change_position) > outputs.size()) {
        Refuse("Change index out of range");
    }
    outputs.insert(outputs.begin() + new_tx.change_position, std::move(output));
}

// Works on a copy, because the real inputs are added only after the loop has settled. MWEB coins
// have no transparent input and are left out.
int32_t EstimateAssemblySize(const CWallet& wallet, const TxAssembly& new_tx)
{
    CMutableTransaction copy = new_tx.tx;
    for (const CandidateCoin& coin : new_tx.selected_coins) {
        if (!coin.IsMWEB()) copy.vin.emplace_back(std::get<COutPoint>(coin.m_index), CScript(), SEQUENCE_FOR_SIZE_ESTIMATE);
    }
    int64_t size = 0;
    // In these cases no transparent input is spent, so there is nothing to sign and estimate. The
    // size starts from zero and only the peg-in and peg-out parts below can add to it.
    const bool no_canonical_size = new_tx.tx_type == MWEBTxType::MWEB_TO_MWEB ||
                                   (new_tx.tx_type == MWEBTxType::PEGOUT && copy.vin.empty());
    if (!no_canonical_size) {
        size = EstimateMaxSignedTxSize(CTransaction(copy), wallet, new_tx.coin_control.m_include_watch_only);
        // -1 means that the signed size of some input is unknown, so the fee cannot be worked out.
        if (size == -1) Refuse("Signing transaction failed");
    }
    if (MWEB::NeedsPegInOutput(new_tx.tx_type, new_tx.selected_coins)) size += PEGIN_OUTPUT_EXTRA_SIZE;
    size += static_cast<int64_t>(MWEB::PegOutOutputSize(new_tx.tx_type, new_tx.recipients));
    return static_cast<int32_t>(size);
}

// Fee paid beyond what is needed goes to change, or becomes new change when enough is
// left over for it.
void TrimFeeAndChange(const CWallet& wallet, TxAssembly& new_tx)
{
    // Called once the fee covers fee_needed. Value only moves between fee and change here. Where
    // recipients pay the fee, nothing is moved.
    const SelectionParameters& params = new_tx.selection_params;
    if (new_tx.change_position == -1 && new_tx.subtract_fee_from_amount == 0) {
        // There is no transparent change output to raise in this case, so only the fee is lowered.
        if (new_tx.change_on_mweb) {
            if (new_tx.fee_needed < new_tx.fee) new_tx.fee = new_tx.fee_needed;
            return;
        }
        if (!new_tx.change_addr.HoldsStealthAddress()) {
            // The 2 spare bytes cover the output count, whose encoding grows from one byte to
            // three once there are more than 252 outputs.
            const uint64_t size_with_change =
                static_cast<uint64_t>(new_tx.tx_size) + params.m_change_output_size + 2;
            const CAmount fee_with_change =
                params.m_effective_fee_rate.FeeForSizeAndWeight(size_with_change, new_tx.mweb_weight);
            const CAmount min_change = ComputeDustThreshold(CTxOut(0, ChangeScript(new_tx)), params.m_discard_fee_rate);
            // The surplus must pay for the larger transaction and still leave change above dust.
            // With a fee of 50000, a fee with change of 4000 and a minimum of 3000, 50000 reaches
            // 7000, so 46000 becomes change. After a branch and bound match AddChangeOutput
            // returns that amount to the fee.
            if (new_tx.fee >= fee_with_change + min_change) {
                const CAmount old_fee = new_tx.fee;
                new_tx.fee_needed = new_tx.fee = fee_with_change;
                AddChangeOutput(new_tx, old_fee - fee_with_change);
                new_tx.tx_size = EstimateAssemblySize(wallet, new_tx);
            }
        }
    }
    if (new_tx.fee_needed < new_tx.fee && new_tx.subtract_fee_from_amount == 0) {
        if (new_tx.change_position != -1) {
            // Outputs and fee must still add up to the inputs, so what the fee loses the change
            // gains: a fee of 5000 with 4200 needed raises the change by 800.
            new_tx.tx.vout[new_tx.change_position].nValue += new_tx.fee - new_tx.fee_needed;
            new_tx.fee = new_tx.fee_needed;
        }
    }
}

// Fills in the real inputs, still unsigned. They are shuffled so that their order says nothing
// about the selection. The replacement choice made for this transaction goes before the wallet's
// default.
void AddFinalInputs(const CWallet& wallet, TxAssembly& new_tx)
{
    new_tx.tx.vin.clear();
    std::vector<CandidateCoin> coins(new_tx.selected_coins.begin(), new_tx.selected_coins.end());
    FastRandomGenerator rng;
    ShuffleRange(coins.begin(), coins.end(), rng);
    const bool replaceable = new_tx.coin_control.m_replaceable.value_or(wallet.m_opt_in_rbf);
    const uint32_t sequence = replaceable ? SEQUENCE_REPLACEABLE : SEQUENCE_NOT_REPLACEABLE;
    for (const CandidateCoin& coin : coins) {
        if (!coin.IsMWEB()) new_tx.tx.vin.emplace_back(std::get<COutPoint>(coin.m_index), CScript(), sequence);
    }
}

// Under the wallet lock.
void RunAssemblyLoop(CWallet& wallet, TxAssembly& new_tx, int32_t change_position, bool sign)
{
    // Lock time, available coins, change address and fee rates are settled once. The loop below
    // rebuilds only what depends on the fee.
    new_tx.tx.nLockTime = ChooseLockTime(wallet);
    wallet.GatherAvailableCoins(new_tx.available_coins, true, &new_tx.coin_control, 1, MAX_MONEY, MAX_MONEY, 0);
    UpdateChangeAddress(wallet, new_tx);
    PrepareFeeRates(wallet, new_tx);

    SelectionParameters& params = new_tx.selection_params;
    bool pick_new_inputs = true;
    // The fee starts at 0 and each pass builds the transaction for the current fee. If pass one
    // needs 4000, pass two selects coins for the total plus 4000, and so on. The loop ends because
    // a failed pass that selects again always raises the fee: it is then either enough or beyond
    // the funds.
    while (true) {
        // AddChangeOutput overwrites the position, so each pass must start again from the caller's
        // request.
        new_tx.change_position = change_position;
        new_tx.tx.vin.clear();
        new_tx.tx.vout.clear();
        AddRecipientOutputs(wallet, new_tx);

        // Where recipients pay, the fee comes out of their outputs and not on top. For 100000 and
        // a fee of 4000 the coins must reach 104000 if the sender pays, but only 100000 if the
        // recipient does.
        const CAmount value_to_select =
            new_tx.recipients_total + (new_tx.subtract_fee_from_amount == 0 ? new_tx.fee : 0);
        if (pick_new_inputs) {
            if (!SelectCoinsByKind(wallet, new_tx, value_to_select)) Refuse("Insufficient funds");
            // Later selections go straight to the knapsack, which allows for change.
            params.m_use_bnb = false;
        }

        // The type depends on which coins were chosen, so it must be worked out after the
        // selection. The MWEB weight, the change side and the size estimate below all build on it.
        new_tx.tx_type = MWEB::GetMWEBTxType(new_tx.recipients, new_tx.selected_coins);
        // The transparent recipient becomes a peg-out.
        if (new_tx.tx_type == MWEBTxType::PEGOUT) new_tx.tx.vout.clear();
        new_tx.change_on_mweb =
            MWEB::IsChangeOnMWEB(wallet, new_tx.tx_type, new_tx.recipients, new_tx.coin_control);
        new_tx.mweb_weight = MWEB::EstimateMWEBWeight(new_tx.tx_type, new_tx.change_on_mweb, new_tx.recipients);
        if (MWEB::NeedsPegInOutput(new_tx.tx_type, new_tx.selected_coins)) {
            // A placeholder; the MWEB build gives it the real amount and kernel.
            std::vector<CTxOut>& outputs = new_tx.tx.vout;
            const int position = GetUniformRandomInt(static_cast<int>(outputs.size()) + 1);
            outputs.insert(outputs.begin() + position, CTxOut(new_tx.value_selected, PegInScriptForKernel(uint256())));
        }
        // Must come after the peg-in placeholder: an output inserted later could shift the change
        // and leave change_position pointing at the wrong one.
        AddChangeOutput(new_tx, new_tx.value_selected - value_to_select);

        // Measured with the change output already in place, since that output has to be paid for
        // too.
        new_tx.tx_size = EstimateAssemblySize(wallet, new_tx);
        new_tx.fee_needed = params.m_effective_fee_rate.FeeForSizeAndWeight(static_cast<uint64_t>(new_tx.tx_size),
                                                                           new_tx.mweb_weight);
        new_tx.mweb_fee = params.m_effective_fee_rate.FeeForSizeAndWeight(
            MWEB::PegOutOutputSize(new_tx.tx_type, new_tx.recipients), new_tx.mweb_weight);

        if (new_tx.fee >= new_tx.fee_needed) {
            TrimFeeAndChange(wallet, new_tx);
            break;
        }
        // The inputs were kept and the fee was set to what they needed, so a further pass would
        // not help.
        if (!pick_new_inputs) Refuse("Transaction fee and change calculation failed");
        if (new_tx.change_position != -1 && new_tx.subtract_fee_from_amount == 0) {
            CTxOut& change = new_tx.tx.vout[new_tx.change_position];
            const CAmount extra = new_tx.fee_needed - new_tx.fee;
            // A shortfall is taken from the change if enough remains, which saves a new selection.
            // Change of 800000 short by 4000 becomes 796000 and the loop ends; change of 502000
            // would drop to 498000, below the 500000 limit, so another pass follows.
            if (change.nValue - extra >= MIN_CHANGE_AFTER_EXTRA_FEE) {
                change.nValue -= extra;
                new_tx.fee += extra;
                break;
            }
        }
        // If recipients pay, the amount to select does not depend on the fee. The same coins are
        // kept and the next pass only lowers the outputs.
        pick_new_inputs = new_tx.subtract_fee_from_amount == 0;
        new_tx.fee = new_tx.fee_needed;
    }

    // Only now is it certain whether a change output exists, so a missing change key is fatal no
    // earlier than here.
    if (HasEmptyChangeScript(new_tx) && new_tx.change_position != -1) {
        Refuse("Transaction needs a change address, but we can't generate it. Please call keypoolrefill first.");
    }
    // Before the MWEB part and the inputs are signed: nothing is signed for a fee the
    // wallet will refuse anyway.
    if (new_tx.fee > wallet.m_max_tx_fee) throw CreateTxError(DescribeTransactionError(TransactionError::MAX_FEE_EXCEEDED));
    AddFinalInputs(wallet, new_tx);
    if (new_tx.tx_type != MWEBTxType::CANONICAL) MWEB::BuildMWEBPart(wallet, new_tx);
    // Signing comes last because signatures normally commit to the outputs, and the MWEB build
    // still alters the peg-in output.
    if (sign && !wallet.SignWithWalletCoins(new_tx.tx)) Refuse("Signing transaction failed");
}

// Share of tracked transactions confirmed within the target: 80 within target, 90 confirmed, 5 in
// the mempool and 5 gone from it give 80 percent. An empty bucket gives 0 and avoids a division by
// zero.
double BucketPercent(const FeeEstimateBucket& bucket)
{
    const double total = bucket.total_confirmed + bucket.in_mempool + bucket.left_mempool;
    return total > 0 ? 100 * bucket.within_target / total : 0;
}

void LogFeeCalculation(const CWallet& wallet, const TxAssembly& new_tx)
{
    const FeeCalculationDetails& calc = new_tx.fee_calc;
    const FeeEstimateBucket& pass = calc.estimate.pass;
    const FeeEstimateBucket& fail = calc.estimate.fail;
    // The arguments must keep the order of the format string: the passing bucket first, then the
    // failing one with the same fields.
    wallet.LogWithWalletName(
        "Fee Calculation: Fee:%d Bytes:%u Needed:%d Tgt:%d (requested %d) Reason:\"%s\" Decay %.5f: Estimation: (%g - "
        "%g) %.2f%% %.1f/(%.1f %d mem %.1f out) Fail: (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out)\n",
        new_tx.fee, new_tx.tx_size, new_tx.fee_needed, calc.returned_target, calc.requested_target,
        FeeReasonText(static_cast<int>(calc.reason)), calc.estimate.decay, pass.start, pass.end, BucketPercent(pass),
        pass.within_target, pass.total_confirmed, pass.in_mempool, pass.left_mempool, fail.start, fail.end,
        BucketPercent(fail), fail.within_target, fail.total_confirmed, fail.in_mempool, fail.left_mempool);
}

} // namespace

// Constructor and destructor are defined here because the header only declares ReserveDestination,
// and unique_ptr needs the complete type to delete it.
TxAssembly::TxAssembly() = default;
TxAssembly::~TxAssembly() = default;

// Note that the retry leaves m_use_bnb switched off in the caller's params.
bool SelectCoinsWithBnbRetry(const CWallet& wallet, TxAssembly& new_tx, CAmount target, SelectionParameters& params)
{
    const auto select = [&] {
        new_tx.selected_coins.clear();
        new_tx.value_selected = 0;
        return wallet.SelectCoinsForTarget(new_tx.available_coins, target, new_tx.selected_coins,
                                           new_tx.value_selected, new_tx.coin_control, params, new_tx.bnb_used);
    };
    if (select()) return true;
    new_tx.value_selected = 0;
    // The failed attempt did not use branch and bound, so a second one would only repeat it.
    if (!new_tx.bnb_used) return false;
    params.m_use_bnb = false;
    return select();
}

AssemblyResult AssembleTransaction(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                   const CoinControlSettings& coin_control, int32_t change_position, bool sign)
{
    CheckRecipients(recipients);
    if (std::holds_alternative<StealthAddress>(coin_control.m_change_destination)) {
        Refuse("Custom MWEB change addresses not yet supported");
    }

    TxAssembly new_tx;
    new_tx.recipients = recipients;
    // Plain addition is enough, since CheckRecipients has already shown that the sum does not
    // overflow.
    for (const PaymentRecipient& recipient : recipients) {
        new_tx.recipients_total += recipient.amount;
        if (recipient.subtract_fee) ++new_tx.subtract_fee_from_amount;
    }
    new_tx.coin_control = coin_control;

    {
        // The lock covers choosing, building and signing. The checks that follow work on the
        // finished transaction.
        WalletLock lock(wallet.GetWalletMutex());
        RunAssemblyLoop(wallet, new_tx, change_position, sign);
    }

    AssemblyResult result;
    // The transaction is moved out of new_tx, so everything below must read result.tx.
    result.tx = MakeTransactionRef(std::move(new_tx.tx));
    if (TransactionWeight(*result.tx) > MAX_TRANSACTION_WEIGHT) Refuse("Transaction too large");
    TxCheckState state;
    if (!CheckTransactionBasics(*result.tx, state)) Refuse("Transaction is invalid");
    if (g_options.GetBoolOption("-walletrejectlongchains", false) &&
        !wallet.chain().checkMempoolChainLimits(result.tx)) {
        Refuse("Transaction has too long of a mempool chain");
    }
    // Comes after the last refusal. Any earlier exception destroys new_tx with the reservation
    // unconfirmed, which hands the key back. A reserved key is confirmed even if the transaction
    // has no change output.
    if (new_tx.change_reservation) new_tx.change_reservation->ConfirmUse();

    LogFeeCalculation(wallet, new_tx);
    result.fee = new_tx.fee;
    result.fee_calc = new_tx.fee_calc;
    result.change_position = new_tx.change_position;
    return result;
}

std::optional<AssemblyResult> RunTransactionAssembly(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                                     const CoinControlSettings& coin_control, int32_t change_position,
                                                     bool sign, BilingualText& error)
{
    try {
        return AssembleTransaction(wallet, recipients, coin_control, change_position, sign);
    } catch (const CreateTxError& e) {
        wallet.LogWithWalletName("%s\n", e.what());
        error = e.Message();
        return std::nullopt;
    }
}

bool CWallet::CreateTransactionChoosingGrouping(const std::vector<PaymentRecipient>& recipients, CTransactionRef& tx,
                                                CAmount& fee, int32_t& change_position, BilingualText& error,
                                                const CoinControlSettings& coin_control,
                                                FeeCalculationDetails& fee_calc, bool sign)
{
    // Both attempts must start from the caller's request, and change_position is overwritten only
    // on success, like the other results.
    const int32_t requested_position = change_position;
    std::optional<AssemblyResult> result =
        RunTransactionAssembly(*this, recipients, coin_control, requested_position, sign, error);
    if (!result) return false;

    // Spending whole address groups may cost a little more; it is worth it while the
    // extra fee stays within the allowance.
    if (result->fee > 0 && m_max_partial_spend_fee >= 0 && !coin_control.m_avoid_partial_spends) {
        CoinControlSettings grouped = coin_control;
        grouped.m_avoid_partial_spends = true;
        // The first result already stands, so a failed grouped attempt is no error and its message
        // is dropped.
        BilingualText ignored;
        std::optional<AssemblyResult> grouped_result =
            RunTransactionAssembly(*this, recipients, grouped, requested_position, sign, ignored);
        if (grouped_result) {
            // With a fee of 4000 and an allowance of 1000, a grouped fee of 5000 is taken and one
            // of 5001 is not. A negative allowance skips the comparison altogether.
            const bool use_grouped = grouped_result->fee <= result->fee + m_max_partial_spend_fee;
            LogWithWalletName("Fee non-grouped = %lld, grouped = %lld, using %s\n", result->fee, grouped_result->fee,
                              use_grouped ? "grouped" : "non-grouped");
            if (use_grouped) result = std::move(grouped_result);
        }
    }

    tx = result->tx;
    fee = result->fee;
    change_position = result->change_position;
    fee_calc = result->fee_calc;
    return true;
}

bool CWallet::FundExistingTransaction(CMutableTransaction& tx, CAmount& fee, int32_t& change_position,
                                      BilingualText& error, bool lock_coins,
                                      const std::set<int32_t>& subtract_fee_positions,
                                      CoinControlSettings& coin_control)
{
    std::vector<PaymentRecipient> recipients;
    // One recipient per output and in the same order: the copying at the end matches outputs by
    // index.
    for (size_t i = 0; i < tx.vout.size(); ++i) {
        recipients.push_back(PaymentRecipient{ScriptOrStealthAddress(tx.vout[i].scriptPubKey), tx.vout[i].nValue,
                                              subtract_fee_positions.count(static_cast<int32_t>(i)) != 0});
    }
    coin_control.m_allow_other_inputs = true;
    // The inputs already present become preselected coins, while the flag above lets the wallet
    // add others. Both changes remain in the caller's coin_control.
    for (const CTxIn& input : tx.vin) coin_control.m_selected.insert(OutputIndex(input.prevout));
    // The result must map back onto the given outputs: a peg-out would drop them and an
    // MWEB part could not be carried over.
    coin_control.m_exclude_mweb = true;

    // Held until the end, so that no other thread can take the chosen coins before LockOutput
    // marks them.
    WalletLock lock(m_wallet_mutex);
    CTransactionRef funded;
    FeeCalculationDetails fee_calc;
    if (!CreateTransactionChoosingGrouping(recipients, funded, fee, change_position, error, coin_control, fee_calc,
                                           false)) {
        return false;
    }

    // Inserting the change first lines up both output lists. With two outputs and change at 1, the
    // old output 1 moves to 2, where the funded transaction has it too. The amounts copied next
    // bring over any fee deducted from recipients.
    if (change_position != -1) tx.vout.insert(tx.vout.begin() + change_position, funded->vout[change_position]);
    for (size_t i = 0; i < tx.vout.size(); ++i) tx.vout[i].nValue = funded->vout[i].nValue;
    for (const CTxIn& input : funded->vin) {
        // Inputs the caller supplied keep their own scripts and sequences; only added ones are
        // appended. Locking, if asked for, applies to both.
        if (!coin_control.IsSelected(OutputIndex(input.prevout))) tx.vin.push_back(input);
        if (lock_coins) LockOutput(OutputIndex(input.prevout));
    }
    return true;
}

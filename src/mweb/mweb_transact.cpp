/*
 * Chooses coins for a payment that may touch MWEB, prices its MWEB part and builds it. The first
 * recipient's kind and the kinds of the selected coins decide the transaction type, and the type
 * in turn decides where change goes, the weight and whether a peg-in output is needed.
 * SelectCoinsForRecipients tries coins on the recipient's own side first and mixes sides only if
 * that fails. BuildMWEBPart runs once coins, fees and change are settled; it fills in the MWEB
 * transaction and the peg-in output, and reports failure by throwing CreateTxError.
 */
#include <mweb/mweb_transact.h>

#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/wallet/TxBuilder.h>
#include <mweb/mweb_wallet.h>
#include <policy/policy.h>
#include <script/standard.h>
#include <streams.h>
#include <wallet/wallet.h>

#include <algorithm>
#include <cassert>
#include <exception>

namespace MWEB {

namespace {

// MWEB weight units: an output with the standard fields, a kernel with a stealth
// excess, and the script bytes one unit of peg-out weight covers.
constexpr uint64_t OUTPUT_WEIGHT = 18;
constexpr uint64_t KERNEL_WEIGHT = 3;
constexpr uint64_t PEGOUT_SCRIPT_BYTES_PER_WEIGHT = 42;

// The list must not be empty. A stealth recipient has no script and counts as length zero.
uint64_t FirstScriptLength(const std::vector<PaymentRecipient>& recipients)
{
    const PaymentRecipient& first = recipients.front();
    return first.receiver.HoldsStealthAddress() ? 0 : first.receiver.AsScript().size();
}

// Rounds up to whole units: a 22-byte script weighs 1, a 43-byte script weighs 2 and an empty one
// weighs 0.
uint64_t PegOutWeight(uint64_t script_length)
{
    return (script_length + PEGOUT_SCRIPT_BYTES_PER_WEIGHT - 1) / PEGOUT_SCRIPT_BYTES_PER_WEIGHT;
}

// False for an empty selection, whichever side is asked for.
bool AnySelected(const CandidateCoinSet& selected, bool mweb)
{
    return std::any_of(selected.begin(), selected.end(),
                       [mweb](const CandidateCoin& coin) { return coin.IsMWEB() == mweb; });
}

// The MWEB change output needs no transparent space and no later transparent input.
void PriceChangeOnMWEB(SelectionParameters& params)
{
    params.m_change_output_size = 0;
    params.m_change_output_mweb_weight = OUTPUT_WEIGHT;
    params.m_change_spend_size = 0;
}

// Being noreturn, it lets callers continue after a failed check without an else branch.
[[noreturn]] void Refuse(const char* text)
{
    throw CreateTxError(TranslateLiteral(text));
}

// A recipient's amount after its share of the fee.
CAmount NetAmount(const PaymentRecipient& recipient, CAmount fee)
{
    return recipient.amount - (recipient.subtract_fee ? fee : 0);
}

} // namespace

// A stealth recipient gives PEGIN as soon as one transparent coin is selected, even beside MWEB
// coins; a script recipient gives PEGOUT as soon as one MWEB coin is. An empty selection gives the
// type that stays on the recipient's side.
MWEBTxType GetMWEBTxType(const std::vector<PaymentRecipient>& recipients, const CandidateCoinSet& selected)
{
    assert(!recipients.empty());
    if (recipients.front().receiver.HoldsStealthAddress()) {
        return AnySelected(selected, false) ? MWEBTxType::PEGIN : MWEBTxType::MWEB_TO_MWEB;
    }
    return AnySelected(selected, true) ? MWEBTxType::PEGOUT : MWEBTxType::CANONICAL;
}

bool IsChangeOnMWEB(const CWallet&, MWEBTxType type, const std::vector<PaymentRecipient>&,
                    const CoinControlSettings& coin_control)
{
    switch (type) {
    case MWEBTxType::MWEB_TO_MWEB:
    case MWEBTxType::PEGOUT:
        return true;
    case MWEBTxType::PEGIN:
        // A peg-in can put change on either side, so the user's choice counts: no destination or a
        // stealth address keeps it on MWEB, any other destination makes it transparent.
        return std::holds_alternative<CNoDestination>(coin_control.m_change_destination) ||
               std::holds_alternative<StealthAddress>(coin_control.m_change_destination);
    case MWEBTxType::CANONICAL:
        break;
    }
    return false;
}

uint64_t EstimateMWEBWeight(MWEBTxType type, bool change_on_mweb, const std::vector<PaymentRecipient>& recipients)
{
    const uint64_t change = change_on_mweb ? OUTPUT_WEIGHT : 0;
    switch (type) {
    case MWEBTxType::CANONICAL:
        return change;
    case MWEBTxType::MWEB_TO_MWEB:
    case MWEBTxType::PEGIN:
        return OUTPUT_WEIGHT + KERNEL_WEIGHT + change;
    case MWEBTxType::PEGOUT:
        // A peg-out to a 22-byte script with MWEB change weighs 3 + 1 + 18 = 22. The recipient
        // adds no MWEB output, only script weight on the kernel.
        return KERNEL_WEIGHT + PegOutWeight(FirstScriptLength(recipients)) + change;
    }
    return 0;
}

bool NeedsPegInOutput(MWEBTxType type, const CandidateCoinSet& selected)
{
    if (type == MWEBTxType::PEGIN) return true;
    // A peg-out that also spends transparent coins must first move their value into MWEB, so it
    // needs a peg-in output as well.
    return type == MWEBTxType::PEGOUT && AnySelected(selected, false);
}

uint64_t PegOutOutputSize(MWEBTxType type, const std::vector<PaymentRecipient>& recipients)
{
    if (type != MWEBTxType::PEGOUT) return 0;
    const CTxOut output(0, recipients.front().receiver.AsScript());
    // Output bytes carry no witness discount, so each counts four weight units. A 22-byte script
    // makes a 31-byte output, weight 124 and virtual size 31.
    const uint64_t weight = 4 * GetSerializeSize(output, WIRE_PROTOCOL_VERSION);
    return static_cast<uint64_t>(VirtualSizeFromWeight(static_cast<int64_t>(weight), 0, 0));
}

bool SelectCoinsForRecipients(const CWallet& wallet, TxAssembly& new_tx, CAmount target)
{
    const std::vector<PaymentRecipient>& recipients = new_tx.recipients;
    const uint64_t count = recipients.size();

    if (recipients.front().receiver.HoldsStealthAddress()) {
        // Each attempt changes its own copy of the parameters, so settings from a failed attempt
        // do not leak into the next.
        SelectionParameters mweb_only = new_tx.selection_params;
        mweb_only.m_input_kind = SelectionInputKind::MWEB_ONLY;
        PriceChangeOnMWEB(mweb_only);
        // With MWEB coins alone there is no transparent part to pay for.
        mweb_only.m_tx_no_inputs_size = 0;
        mweb_only.m_tx_no_inputs_mweb_weight = OUTPUT_WEIGHT * count + KERNEL_WEIGHT;
        if (SelectCoinsWithBnbRetry(wallet, new_tx, target, mweb_only)) return true;

        // A peg-in: transparent coins pay in, perhaps beside MWEB coins.
        SelectionParameters pegin = new_tx.selection_params;
        pegin.m_input_kind = SelectionInputKind::ANY;
        if (IsChangeOnMWEB(wallet, MWEBTxType::PEGIN, recipients, new_tx.coin_control)) {
            PriceChangeOnMWEB(pegin);
        } else {
            pegin.m_change_output_mweb_weight = 0;
        }
        pegin.m_tx_no_inputs_mweb_weight = OUTPUT_WEIGHT * count + KERNEL_WEIGHT;
        // ANY may also return MWEB coins alone. Such a selection would be typed MWEB_TO_MWEB
        // although it was priced as a peg-in, so it is rejected.
        return SelectCoinsWithBnbRetry(wallet, new_tx, target, pegin) && AnySelected(new_tx.selected_coins, false);
    }

    SelectionParameters canonical = new_tx.selection_params;
    canonical.m_input_kind = SelectionInputKind::CANONICAL_ONLY;
    canonical.m_change_output_mweb_weight = 0;
    canonical.m_tx_no_inputs_mweb_weight = 0;
    if (SelectCoinsWithBnbRetry(wallet, new_tx, target, canonical)) return true;
    // Only a single script recipient can be pegged out here; with more, failure of the transparent
    // attempt is final.
    if (count != 1) return false;

    // A peg-out: the one recipient is paid out of MWEB, so it leaves the transparent outputs.
    new_tx.tx.vout.clear();
    SelectionParameters pegout = new_tx.selection_params;
    pegout.m_input_kind = SelectionInputKind::ANY;
    PriceChangeOnMWEB(pegout);
    pegout.m_tx_no_inputs_mweb_weight = PegOutWeight(FirstScriptLength(recipients)) + KERNEL_WEIGHT;
    // The outputs cleared above stay cleared even when this returns false. A selection without
    // MWEB coins is refused because it would be typed CANONICAL, which needs the recipient among
    // those outputs.
    return SelectCoinsWithBnbRetry(wallet, new_tx, target, pegout) && AnySelected(new_tx.selected_coins, true);
}

// The change is what remains of the MWEB inputs and peg-in. With one MWEB coin of 100, no peg-in,
// no transparent change, a recipient of 60 that does not pay the fee and an MWEB fee of 1, it is
// 39.
MWEBReceiver ComputeMWEBChange(const CWallet& wallet, const TxAssembly& new_tx, const std::optional<CAmount>& pegin,
                               CAmount canonical_change)
{
    CAmount net = 0;
    for (const PaymentRecipient& recipient : new_tx.recipients) net += NetAmount(recipient, new_tx.fee);
    CAmount total = pegin.value_or(0);
    for (const CandidateCoin& coin : new_tx.selected_coins) {
        if (coin.IsMWEB()) total += coin.Amount();
    }
    MWEBReceiver change;
    change.amount = total - net - new_tx.mweb_fee - canonical_change;
    // A negative remainder means the inputs do not cover the payments and fee, so it must not
    // become an output amount.
    if (change.amount < 0) Refuse("MWEB change calculation failed");
    if (!wallet.GetMWEBWallet().AddressAtIndex(0, change.address)) Refuse("Failed to retrieve change stealth address");
    return change;
}

void BuildMWEBPart(CWallet& wallet, TxAssembly& new_tx)
{
    CMutableTransaction& tx = new_tx.tx;
    std::vector<MwebRecipient> receivers;
    std::vector<PegOutCoin> pegouts;
    for (const PaymentRecipient& recipient : new_tx.recipients) {
        const CAmount amount = NetAmount(recipient, new_tx.fee);
        if (amount < 0) Refuse("The transaction amount is too small to pay the fee");
        if (recipient.receiver.HoldsStealthAddress()) {
            receivers.push_back(MwebRecipient{amount, recipient.receiver.AsStealthAddress()});
        } else {
            pegouts.emplace_back(amount, recipient.receiver.AsScript());
        }
    }

    // The loop keeps these consistent; should it not, refuse rather than build an
    // unbalanced transaction.
    CAmount canonical_change = 0;
    // A position of -1 means there is no transparent change. Any other value is checked against
    // the outputs before it is used as an index.
    if (new_tx.change_position != -1) {
        if (new_tx.change_position < 0 || static_cast<size_t>(new_tx.change_position) >= tx.vout.size()) {
            Refuse("Transaction fee and change calculation failed");
        }
        canonical_change = tx.vout[new_tx.change_position].nValue;
    }
    CAmount canonical_inputs = 0;
    std::vector<mw::Coin> input_coins;
    for (const CandidateCoin& coin : new_tx.selected_coins) {
        if (coin.IsMWEB()) {
            input_coins.push_back(std::get<mw::Coin>(coin.m_output));
        } else {
            canonical_inputs += coin.Amount();
        }
    }
    std::optional<CAmount> pegin;
    if (canonical_inputs > 0) {
        const CAmount canonical_fee = new_tx.fee - new_tx.mweb_fee;
        if (canonical_fee > canonical_inputs) Refuse("Transaction fee and change calculation failed");
        // The transparent side pays only its own part of the fee. Inputs of 100, a total fee of 5,
        // an MWEB fee of 2 and change of 10 peg in 100 - 3 - 10 = 87.
        pegin = canonical_inputs - canonical_fee - canonical_change;
    }
    // This must follow the peg-in calculation, since the pegged-in amount is part of what the
    // change is taken from.
    if (new_tx.change_on_mweb) {
        const MWEBReceiver change = ComputeMWEBChange(wallet, new_tx, pegin, canonical_change);
        receivers.push_back(MwebRecipient{change.amount, change.address});
    }

    std::vector<mw::Coin> created;
    mw::Transaction::CPtr mweb_tx;
    try {
        mweb_tx = TxBuilder::BuildTx(input_coins, receivers, pegouts, pegin, new_tx.mweb_fee, created);
    } catch (const std::exception& e) {
        // Builder failures are turned into the same error type that Refuse throws, so callers have
        // one kind to catch.
        throw CreateTxError(UntranslatedText(e.what()));
    }
    // Attached before the wallet scans the transaction below; otherwise that scan would see no
    // MWEB part.
    tx.m_mweb_tx = mweb_tx;

    MWEB::Wallet& mweb_wallet = wallet.GetMWEBWallet();
    if (!created.empty()) mweb_wallet.StoreCoins(created);
    mweb_wallet.RecoverCoinsOfTransaction(CTransaction(tx));

    // The placeholder output now carries the real peg-in.
    const std::vector<PegInCoin> pegins = mweb_tx->GetBody().CollectPegInCoins();
    // Without a peg-in there is no placeholder to fill, and the transparent outputs stay as they
    // are.
    if (pegins.empty()) return;
    for (CTxOut& output : tx.vout) {
        if (!output.scriptPubKey.IsPegInScript()) continue;
        // The kernel id exists only once the MWEB transaction is built, so the script can be
        // completed only now. The first output with a peg-in script gets the first peg-in's amount
        // and kernel id, and the search stops there.
        const mw::Hash& kernel_id = pegins.front().GetKernelID();
        output.nValue = pegins.front().GetAmount();
        output.scriptPubKey = PegInScriptForKernel(uint256(std::span<const unsigned char, 32>(kernel_id.data(), 32)));
        break;
    }
}

} // namespace MWEB

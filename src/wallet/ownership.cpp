// Which receivers, outputs and inputs are the wallet's, which are change, and what they
// are worth to it.
#include <wallet/wallet.h>

#include <mweb/mweb_wallet.h>

#include <stdexcept>

namespace {

bool Matches(OwnershipType value, OwnershipType filter)
{
    return HasOwnershipBits(value, filter);
}

// Amounts are compared as unsigned, so a negative value is out of range too.
bool InMoneyRange(CAmount value)
{
    // One comparison covers both ends: -1 turns into 2^64 - 1, far above the limit, while 0 and
    // MAX_MONEY itself pass.
    return static_cast<uint64_t>(value) <= static_cast<uint64_t>(MAX_MONEY);
}

// The sums below call this after each addition, so a bad total is caught at the term that caused
// it and not carried into the next one.
void CheckRange(CAmount value, const char* operation)
{
    if (!InMoneyRange(value)) throw std::runtime_error(std::string(operation) + ": value out of range");
}

} // namespace

OwnershipType CWallet::ClassifyOwnership(const ScriptOrStealthAddress& receiver) const
{
    OwnershipType result = OwnershipType::NONE;
    for (const auto& [id, manager] : m_spk_managers_by_id) {
        const OwnershipType value = manager->ClassifyOwnership(receiver);
        // The highest value among the managers wins; the values are not combined as bits. The
        // result therefore depends on the numeric order of OwnershipType. Without managers it
        // stays NONE.
        if (static_cast<uint8_t>(value) > static_cast<uint8_t>(result)) result = value;
    }
    return result;
}

OwnershipType CWallet::ClassifyDestinationOwnership(const DestinationVariant& dest) const
{
    return ClassifyOwnership(ScriptOrStealthAddress(dest));
}

OwnershipType CWallet::ClassifyOutputOwnership(const CTxOutRef& output) const
{
    if (output.IsMWEB()) {
        mw::Coin coin;
        // An MWEB output is either spendable or not the wallet's at all; watch-only doesn't occur
        // for it.
        return m_mweb_wallet->FindOwnedCoin(output.GetMWEBOutputId(), coin) ? OwnershipType::SPENDABLE
                                                                           : OwnershipType::NONE;
    }
    return ClassifyOwnership(ScriptOrStealthAddress(output.GetOutputScript()));
}

OwnershipType CWallet::ClassifyInputOwnership(const CTxInRef& input) const
{
    if (input.IsMWEB()) {
        mw::Coin coin;
        return m_mweb_wallet->FindOwnedCoin(input.GetMWEBOutputId(), coin) ? OwnershipType::SPENDABLE
                                                                           : OwnershipType::NONE;
    }
    const CWalletTx* prev = FindPrevTransactionOfInput(input);
    const COutPoint& prevout = input.GetCanonicalInput().prevout;
    // An input names only the transaction and position it spends, so it can be judged only if the
    // wallet knows that transaction. The position is checked before use: with two outputs, 0 and 1
    // are valid and 2 gives NONE.
    if (prev == nullptr || prevout.n >= prev->tx->vout.size()) return OwnershipType::NONE;
    return ClassifyOutputOwnership(prev->tx->MakeOutputRefAt(prevout.n));
}

bool CWallet::AllInputsMatchOwnership(const CTransaction& tx, OwnershipType filter) const
{
    WalletLock lock(m_wallet_mutex);
    for (const CTxInRef& input : tx.ListInputRefs()) {
        // One input that doesn't match settles the answer. A transaction without inputs gives
        // true.
        if (!Matches(ClassifyInputOwnership(input), filter)) return false;
    }
    return true;
}

bool CWallet::TransactionPaysToMe(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info) const
{
    for (const CTxOutRef& output : tx.ListOutputRefs()) {
        if (ClassifyOutputOwnership(output) != OwnershipType::NONE) return true;
    }
    // Peg-outs are not among the outputs walked above, so their scripts are looked at separately.
    if (tx.m_mweb_tx) {
        for (const PegOutCoin& pegout : tx.m_mweb_tx->GetBody().CollectPegOutCoins()) {
            if (ClassifyOwnership(ScriptOrStealthAddress(pegout.GetScriptPubKey())) != OwnershipType::NONE) return true;
        }
    }
    // The last resort is the coin recorded with the wallet transaction; it counts only if its
    // address index is known.
    return mweb_info && mweb_info->received_coin &&
           mweb_info->received_coin->address_index != mw::Coin::UNKNOWN_INDEX;
}

bool CWallet::IsChangeAddressOrScript(const ScriptOrStealthAddress& receiver) const
{
    if (receiver.HoldsStealthAddress()) return m_mweb_wallet->IsChangeAddress(receiver.AsStealthAddress());
    // A receiver that isn't the wallet's is never change, whatever the address book says about it.
    if (ClassifyOwnership(receiver) == OwnershipType::NONE) return false;
    DestinationVariant dest;
    // An own script that has no address form can't have an address book entry, so it counts as
    // change.
    if (!DestinationFromScript(receiver.AsScript(), dest)) return true;
    const auto it = m_address_book.find(dest);
    // An own address without an entry is taken for change. Adding an entry can thus alter the
    // answer for older outputs to that address.
    return it == m_address_book.end() || it->second.IsChange();
}

bool CWallet::IsOutputChange(const CTxOutRef& output) const
{
    if (output.IsMWEB()) {
        mw::Coin coin;
        // For MWEB the coin itself says whether it is change; the address book isn't consulted.
        return m_mweb_wallet->FindCoin(output.GetMWEBOutputId(), coin) && coin.IsChange();
    }
    return IsChangeAddressOrScript(ScriptOrStealthAddress(output.GetOutputScript()));
}

bool CWallet::DestinationOfOutput(const CTxOutRef& output, DestinationVariant& dest) const
{
    ScriptOrStealthAddress receiver;
    // The order matters: the receiver is filled by the first call and converted by the second,
    // which is skipped when the first fails.
    return GetOutputReceiver(output, receiver) && receiver.ToDestination(dest);
}

bool CWallet::GetOutputReceiver(const CTxOutRef& output, ScriptOrStealthAddress& receiver) const
{
    if (output.IsMWEB()) {
        mw::Coin coin;
        StealthAddress address;
        // An MWEB output is known here by its id only, so the address comes from the wallet's own
        // coin. If the coin or its address isn't found, the result is false and receiver is left
        // untouched.
        if (!m_mweb_wallet->FindCoin(output.GetMWEBOutputId(), coin) || !m_mweb_wallet->AddressOfCoin(coin, address)) {
            return false;
        }
        receiver = ScriptOrStealthAddress(address);
        return true;
    }
    receiver = ScriptOrStealthAddress(output.GetOutputScript());
    return true;
}

CAmount CWallet::GetOutputAmount(const CTxOutRef& output) const
{
    if (output.IsMWEB()) {
        mw::Coin coin;
        // The amount of an MWEB output is known only through the wallet's coin. An unknown coin
        // counts as 0, which keeps it out of the sums.
        return m_mweb_wallet->FindCoin(output.GetMWEBOutputId(), coin) ? coin.amount : 0;
    }
    return output.GetTxOut().nValue;
}

CAmount CWallet::GetCredit(const CTxOutRef& output, OwnershipType filter) const
{
    const CAmount amount = GetOutputAmount(output);
    // Checked before ownership, so an amount out of range throws even if the output belongs to
    // someone else.
    CheckRange(amount, "GetCredit");
    WalletLock lock(m_wallet_mutex);
    return Matches(ClassifyOutputOwnership(output), filter) ? amount : 0;
}

CAmount CWallet::GetInputDebit(const CTxInRef& input, OwnershipType filter) const
{
    WalletLock lock(m_wallet_mutex);
    if (input.IsMWEB()) {
        // Own MWEB coins are spendable, so a filter without that bit can be answered before the
        // lookup.
        if (!Matches(OwnershipType::SPENDABLE, filter)) return 0;
        mw::Coin coin;
        return m_mweb_wallet->FindOwnedCoin(input.GetMWEBOutputId(), coin) ? coin.amount : 0;
    }
    const CWalletTx* prev = FindPrevTransactionOfInput(input);
    const COutPoint& prevout = input.GetCanonicalInput().prevout;
    if (prev == nullptr || prevout.n >= prev->tx->vout.size()) return 0;
    const CTxOutRef spent = prev->tx->MakeOutputRefAt(prevout.n);
    // The value comes from the output being spent, since the input itself carries none.
    return Matches(ClassifyOutputOwnership(spent), filter) ? prev->tx->vout[prevout.n].nValue : 0;
}

CAmount CWallet::GetChange(const CTxOutRef& output) const
{
    const CAmount amount = GetOutputAmount(output);
    CheckRange(amount, "GetChange");
    return IsOutputChange(output) ? amount : 0;
}

// Adds up the matching outputs, the recorded MWEB coin and, if no input is the wallet's, the
// peg-outs. With own outputs of 5 and 3 and an own peg-out of 2, the credit is 10 when all inputs
// are foreign and 8 when one is the wallet's.
CAmount CWallet::GetCredit(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                           OwnershipType filter) const
{
    CAmount credit = 0;
    for (const CTxOutRef& output : tx.ListOutputRefs()) {
        credit += GetCredit(output, filter);
        CheckRange(credit, "GetCredit");
    }
    if (mweb_info && mweb_info->received_coin) {
        // Looked up by its id through the single-output form, so the filter applies and a coin the
        // wallet doesn't know adds 0.
        credit += GetCredit(CTxOutRef(mweb_info->received_coin->output_id), filter);
        CheckRange(credit, "GetCredit");
    }

    if (!CreditsPegOuts(tx)) return credit;
    if (tx.m_mweb_tx) {
        for (const PegOutCoin& pegout : tx.m_mweb_tx->GetBody().CollectPegOutCoins()) {
            WalletLock lock(m_wallet_mutex);
            if (Matches(ClassifyOwnership(ScriptOrStealthAddress(pegout.GetScriptPubKey())), filter)) {
                credit += pegout.GetAmount();
                CheckRange(credit, "GetCredit");
            }
        }
    }
    return credit;
}

bool CWallet::IsPegoutCountedByItsMaker(const CWalletTx& hogex, size_t output_position) const
{
    const CWalletTx* maker = FindPegoutTransactionOfHogExOutput(hogex, output_position);
    // Uses the same test as GetCredit, so a caller can tell whether the peg-out behind a HogEx
    // output is already in its maker's credit and avoid counting it twice. An unknown maker gives
    // false.
    return maker != nullptr && CreditsPegOuts(*maker->tx);
}

bool CWallet::CreditsPegOuts(const CTransaction& tx) const
{
    for (const CTxInRef& input : tx.ListInputRefs()) {
        WalletLock lock(m_wallet_mutex);
        // Ownership of any kind counts, watch-only included. A transaction without inputs credits
        // its peg-outs.
        if (ClassifyInputOwnership(input) != OwnershipType::NONE) return false;
    }
    return true;
}

CAmount CWallet::GetDebit(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info,
                          OwnershipType filter) const
{
    CAmount debit = 0;
    for (const CTxInRef& input : tx.ListInputRefs()) {
        debit += GetInputDebit(input, filter);
        CheckRange(debit, "GetDebit");
    }
    // The output recorded as spent is valued like an ordinary MWEB input, so it adds 0 unless the
    // wallet owns the coin.
    if (mweb_info && mweb_info->spent_output_id) {
        debit += GetInputDebit(CTxInRef(*mweb_info->spent_output_id), filter);
        CheckRange(debit, "GetDebit");
    }
    return debit;
}

CAmount CWallet::GetChange(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info) const
{
    // Held for the whole sum. The calls below take the same lock again, so it has to allow nesting
    // on one thread.
    WalletLock lock(m_wallet_mutex);
    CAmount change = 0;
    for (const CTxOutRef& output : tx.ListOutputRefs()) {
        change += GetChange(output);
        CheckRange(change, "GetChange");
    }
    if (mweb_info && mweb_info->received_coin) {
        change += GetChange(CTxOutRef(mweb_info->received_coin->output_id));
        CheckRange(change, "GetChange");
    }
    if (tx.m_mweb_tx) {
        for (const PegOutCoin& pegout : tx.m_mweb_tx->GetBody().CollectPegOutCoins()) {
            WalletLock inner(m_wallet_mutex);
            // Peg-outs are examined whatever the inputs are, unlike in GetCredit, where an own
            // input leaves them out.
            if (IsChangeAddressOrScript(ScriptOrStealthAddress(pegout.GetScriptPubKey()))) {
                change += pegout.GetAmount();
                CheckRange(change, "GetChange");
            }
        }
    }
    return change;
}

bool CWallet::SpendsWalletCoins(const CTransaction& tx, const std::optional<MWEB::WalletTxData>& mweb_info) const
{
    // Decided by value and not by the number of inputs: own inputs worth 0 in total give false.
    return GetDebit(tx, mweb_info, OwnershipType::WATCH_ONLY | OwnershipType::SPENDABLE) > 0;
}

bool CWallet::IsOutputToUsedAddress(const CTxOutRef& output) const
{
    DestinationVariant dest;
    if (!DestinationOfOutput(output, dest)) return false;
    // A mark stored for the destination settles it at once; its value isn't asked for.
    if (ReadDestinationData(dest, "used", nullptr)) return true;
    ScriptOrStealthAddress receiver;
    // Without a mark, only a wallet with the legacy key manager has a second way to find out,
    // through the receiver's key.
    if (!GetOutputReceiver(output, receiver) || !UsesLegacyKeyManager()) return false;
    return LegacyKeyUsedElsewhere(receiver);
}

// Committing a transaction the wallet has just created: its record, the records it
// spends from, and its broadcast.
#include <mweb/mweb_wallet.h>
#include <wallet/wallet.h>

#include <stdexcept>

void CWallet::CommitTransaction(CTransactionRef tx, std::map<std::string, std::string> map_value,
                                std::vector<std::pair<std::string, std::string>> order_form)
{
    WalletLock lock(m_wallet_mutex);
    LogWithWalletName("CommitTransaction:\n%s", tx->ToText());

    m_mweb_wallet->RecoverCoinsOfTransaction(*tx);

    CommitFillCallback fill{std::move(map_value), std::move(order_form)};
    if (AddToWallet(tx, std::nullopt, Confirmation(), fill, true) == nullptr) {
        // A spend the wallet cannot remember must not leave: after a restart the wallet
        // would not know its coins are gone.
        const std::string error =
            tinyformat::composeText("Writing transaction %s to the wallet failed; it was not broadcast",
                                    tx->GetHash().ToDisplayHex());
        LogWithWalletName("CommitTransaction(): %s\n", error);
        throw std::runtime_error(error);
    }

    for (const CTxInRef& input : tx->ListInputRefs()) {
        CWalletTx* spent = FindPrevTransactionOfInputForUpdate(input);
        if (spent == nullptr) continue;
        spent->ClearCachedAmounts();
        NotifyTransactionEdited(this, spent->GetHash(), ChangeType::UPDATED);
    }

    CWalletTx& wtx = mapWallet.at(tx->GetHash());
    if (!m_broadcast_enabled) return;
    std::string err;
    if (!wtx.SubmitToMempool(err, true)) {
        LogWithWalletName("CommitTransaction(): Transaction cannot be broadcast immediately, %s\n", err);
    }
}

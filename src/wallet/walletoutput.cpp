#include <wallet/walletoutput.h>

#include <wallet/transaction.h>

bool WalletOutputIsMWEB(const WalletOutput& output)
{
    return std::holds_alternative<MWOutput>(output);
}

ScriptOrStealthAddress GetWalletOutputReceiver(const WalletOutput& output)
{
    if (const MWOutput* mweb = std::get_if<MWOutput>(&output)) return ScriptOrStealthAddress(mweb->m_address);
    const COutput& out = std::get<COutput>(output);
    return ScriptOrStealthAddress(out.m_tx->tx->vout.at(out.m_position).scriptPubKey);
}

OutputIndex GetWalletOutputIndex(const WalletOutput& output)
{
    if (const MWOutput* mweb = std::get_if<MWOutput>(&output)) return OutputIndex(mweb->m_coin.output_id);
    const COutput& out = std::get<COutput>(output);
    return OutputIndex(COutPoint(out.m_tx->GetHash(), out.m_position));
}

CAmount GetWalletOutputAmount(const WalletOutput& output)
{
    if (const MWOutput* mweb = std::get_if<MWOutput>(&output)) return mweb->m_coin.amount;
    const COutput& out = std::get<COutput>(output);
    return out.m_tx->tx->vout.at(out.m_position).nValue;
}

const CWalletTx& HoldingTransaction(const WalletOutput& output)
{
    if (const MWOutput* mweb = std::get_if<MWOutput>(&output)) return *mweb->m_tx;
    return *std::get<COutput>(output).m_tx;
}

int32_t DepthWhenListed(const WalletOutput& output)
{
    if (const MWOutput* mweb = std::get_if<MWOutput>(&output)) return mweb->m_depth;
    return std::get<COutput>(output).m_depth;
}

bool IsSpendableEntry(const WalletOutput& output)
{
    const COutput* out = std::get_if<COutput>(&output);
    return out == nullptr || out->m_spendable;
}

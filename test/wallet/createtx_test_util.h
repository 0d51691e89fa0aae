// Wallets on the test chain that create transactions: funding, creation through the
// wallet's front door, the checks every created transaction must pass, and MWEB coins
// held by a wallet without a chain behind them.
#ifndef TVR_TEST_WALLET_CREATETX_TEST_UTIL_H
#define TVR_TEST_WALLET_CREATETX_TEST_UTIL_H

#include <consensus/tx_check.h>
#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <mweb/mweb_wallet.h>
#include <policy/policy.h>
#include <random.h>
#include <util/system.h>
#include <script/interpreter.h>
#include <wallet/coincontrol.h>
#include <wallet/createtx.h>
#include <wallet/receive.h>
#include <wallet/wallet.h>

#include "createtx_build_util.h"
#include "wallet_test_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace createtx_test {

using namespace wallet_test;

inline PaymentRecipient Pay(const ScriptOrStealthAddress& receiver, CAmount amount, bool subtract_fee = false)
{
    return PaymentRecipient{receiver, amount, subtract_fee};
}

inline StealthAddress NewStealthAddress(CWallet& wallet)
{
    return testchain::TestChain::WalletStealthAddress(wallet);
}

// The outputs a transaction's transparent inputs spend, from the wallet's records.
inline std::vector<CTxOut> SpentOutputs(const CWallet& wallet, const CTransaction& tx)
{
    WalletLock lock(wallet.GetWalletMutex());
    std::vector<CTxOut> spent;
    for (const CTxIn& input : tx.vin) {
        const CWalletTx* prev = wallet.FindWalletTransaction(input.prevout.hash);
        if (prev == nullptr || input.prevout.n >= prev->tx->vout.size()) {
            throw std::runtime_error("an input spends an output the wallet does not hold");
        }
        spent.push_back(prev->tx->vout[input.prevout.n]);
    }
    return spent;
}

// Transparent inputs plus MWEB inputs less every output and peg-out: what the host
// counts as the fee (the MWEB side's balance is its kernel fee).
inline CAmount PaidFee(const CWallet& wallet, const CTransaction& tx)
{
    CAmount in = 0;
    for (const CTxOut& out : SpentOutputs(wallet, tx)) in += out.nValue;
    return in - tx.GetValueOut() + (tx.m_mweb_tx ? tx.m_mweb_tx->GetTotalFee() : 0);
}

// Every script through the interpreter, the MWEB part through validation and the
// context-free transaction checks.
inline void ExpectValid(const CWallet& wallet, const CTransaction& tx)
{
    const std::vector<CTxOut> spent = SpentOutputs(wallet, tx);
    PrecomputedTxData txdata;
    txdata.Init(tx, std::vector<CTxOut>(spent));
    for (unsigned int i = 0; i < tx.vin.size(); ++i) {
        const TransactionSignatureChecker checker(&tx, i, spent[i].nValue, txdata);
        ScriptError error;
        EXPECT_TRUE(VerifyInputScripts(tx.vin[i].scriptSig, spent[i].scriptPubKey, &tx.vin[i].scriptWitness,
                                       STANDARD_SCRIPT_FLAGS, checker, &error))
            << "input " << i;
    }
    if (tx.m_mweb_tx) {
        EXPECT_NO_THROW(tx.m_mweb_tx->Validate());
    }
    TxCheckState state;
    EXPECT_TRUE(CheckTransactionBasics(tx, state)) << state.GetRejectReason();
}

// Wallets attached to the test chain: every block and memory-pool change reaches them.
// The clock stands at the tip's time, so the tip is current.
class WalletsOnChain : public ::testing::Test
{
protected:
    TestChain chain;
    LegacyTestWallet sender_holder{&chain, 10};
    LegacyTestWallet receiver_holder{&chain, 10};
    CWallet& sender = *sender_holder.wallet;
    CWallet& receiver = *receiver_holder.wallet;
    std::vector<std::unique_ptr<interfaces::Handler>> m_registrations;

    WalletsOnChain()
    {
        // Small key pools keep every top-up quick.
        g_options.ForceOption("-keypool", "10");
        chain.MakeChain(110);
        chain.SetMockTime(chain.LookupBlock(chain.TipHash())->time);
        Attach(sender);
        Attach(receiver);
    }

    ~WalletsOnChain() override { g_options.ClearForcedOption("-keypool"); }

    void Attach(CWallet& wallet)
    {
        wallet.SetLastBlockProcessed(chain.Height(), chain.TipHash());
        m_registrations.push_back(chain.RegisterReceiver(wallet));
    }

    // Pays fresh addresses of the wallet and confirms the payments.
    void Fund(CWallet& wallet, const std::vector<CAmount>& amounts, OutputType type = OutputType::BECH32)
    {
        for (const CAmount amount : amounts) chain.PayToWallet(wallet, amount, type);
        chain.MineBlock();
    }

    static AssemblyResult Create(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                 const CoinControlSettings& coin_control = AtRate(), int32_t change_position = -1,
                                 bool sign = true)
    {
        return CreateOrThrow(wallet, recipients, coin_control, change_position, sign);
    }

    static std::string Refusal(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                               const CoinControlSettings& coin_control = AtRate(), int32_t change_position = -1)
    {
        CTransactionRef tx;
        CAmount fee = 0;
        BilingualText error;
        FeeCalculationDetails fee_calc;
        if (wallet.CreateTransactionChoosingGrouping(recipients, tx, fee, change_position, error, coin_control,
                                                     fee_calc, true)) {
            return "(created)";
        }
        EXPECT_EQ(error.original, error.translated);
        return error.original;
    }

    // Stores and broadcasts; the test chain must take it into its memory pool. The wallet
    // broadcasts under its own lock, so the other wallets hear of it on the chain's thread,
    // as from a node: delivered on the caller's, one wallet's lock would be taken under
    // another's, and the next commit of the other wallet would take the two the other way
    // round. Every notification has been delivered when it returns.
    void Commit(CWallet& wallet, const CTransactionRef& tx)
    {
        chain.SetAsyncNotifications(true);
        wallet.CommitTransaction(tx, {}, {});
        chain.SetAsyncNotifications(false);
        EXPECT_TRUE(chain.InMempool(tx->GetHash()));
    }

    // The position of the one output the wallet counts as its change; -1 without one.
    static int ChangePosition(const CWallet& wallet, const CTransaction& tx)
    {
        WalletLock lock(wallet.GetWalletMutex());
        int found = -1;
        for (uint32_t n = 0; n < tx.vout.size(); ++n) {
            if (!wallet.IsOutputChange(tx.MakeOutputRefAt(n))) continue;
            EXPECT_EQ(found, -1) << "two change outputs";
            found = static_cast<int>(n);
        }
        return found;
    }

    static CAmount Trusted(const CWallet& wallet) { return ComputeWalletBalance(wallet, 0, false).m_mine_trusted; }
    static CAmount Pending(const CWallet& wallet)
    {
        return ComputeWalletBalance(wallet, 0, false).m_mine_untrusted_pending;
    }
};

} // namespace createtx_test

#endif // TVR_TEST_WALLET_CREATETX_TEST_UTIL_H

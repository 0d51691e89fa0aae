/*
 * Checks what joining MWEB transactions gives, using real transactions built and signed by
 * throw-away wallets. Each test funds a coin, spends it through a Spender, aggregates the results
 * and looks at the parts or at the outcome of validation. Keys are random on each run, so the
 * tests compare against values computed from the transactions themselves rather than stored ones.
 */
#include <mw/util/Aggregation.h>

#include <mw/crypto/PedersenOps.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/wallet/Keychain.h>
#include <mw/wallet/TxBuilder.h>

#include "mwlib/wallet/mw_wallet_test_util.h"

#include <random.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SecretKey RandomKey()
{
    SecretKey key;
    RandomBytes(key.data(), 32);
    return key;
}

// A coin of a throw-away wallet, as recognition fills it.
mw::Coin Fund(mw::Keychain& keychain, mwtest::FakeKeyManager& manager, int64_t amount)
{
    manager.AddIndexedAddress(keychain, 0);
    const Output output = Output::Create(nullptr, RandomKey(), keychain.DeriveStealthAddress(0), uint64_t(amount));
    mw::Coin coin;
    // A failed recognition marks the test as failed but does not stop it; the coin is returned
    // either way.
    EXPECT_TRUE(keychain.RecognizeOutput(output, coin));
    return coin;
}

struct Spender {
    mwtest::FakeKeyManager manager;
    // The keychain is built from manager, so manager must stay declared first: members are
    // initialised in the order of declaration.
    mw::Keychain keychain{manager, RandomKey(), RandomKey()};

    // A transaction spending `coin` to this wallet's address 1, less a fee.
    mw::Transaction::CPtr Pay(const mw::Coin& coin, int64_t fee)
    {
        std::vector<mw::Coin> created;
        // A coin of 1000 with a fee of 10 pays 990 to address 1. Amount and fee use up the coin
        // exactly, so no change is left over.
        return TxBuilder::BuildTx({coin}, {{coin.amount - fee, keychain.DeriveStealthAddress(1)}}, {}, {}, fee,
                                  created);
    }
};

std::string Outcome(const mw::Transaction::CPtr& tx)
{
    try {
        tx->Validate();
    } catch (const ValidationException& e) {
        // Only a ValidationException becomes text; another exception escapes and fails the test.
        return e.what();
    }
    return "valid";
}

} // namespace

TEST(MwAggregation, NoneOrOne)
{
    const mw::Transaction::CPtr empty = AggregateTransactions({});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->GetHash().IsZero());
    EXPECT_TRUE(empty->GetKernelOffset().IsZero() && empty->GetStealthOffset().IsZero());
    EXPECT_TRUE(empty->GetInputs().empty() && empty->GetOutputs().empty() && empty->GetKernels().empty());

    Spender spender;
    const mw::Transaction::CPtr tx = spender.Pay(Fund(spender.keychain, spender.manager, 1000), 10);
    // This compares pointers: a single transaction must come back as the same object, not as an
    // equal copy.
    EXPECT_EQ(AggregateTransactions({tx}), tx);
}

TEST(MwAggregation, TwoValidTransactionsMakeOneValidTransaction)
{
    Spender a, b;
    const mw::Transaction::CPtr tx_a = a.Pay(Fund(a.keychain, a.manager, 5000), 100);
    const mw::Transaction::CPtr tx_b = b.Pay(Fund(b.keychain, b.manager, 7000), 5);
    const mw::Transaction::CPtr both = AggregateTransactions({tx_a, tx_b});

    EXPECT_EQ(Outcome(both), "valid");
    EXPECT_EQ(both->GetInputs().size(), 2u);
    EXPECT_EQ(both->GetOutputs().size(), 2u);
    EXPECT_EQ(both->GetKernels().size(), 2u);
    // Each payment brings one input, one output and one kernel, and the fees add up as 100 + 5.
    EXPECT_EQ(both->GetTotalFee(), 105);
    EXPECT_EQ(both->GetKernelOffset(),
              PedersenOps::SumBlindingFactors({tx_a->GetKernelOffset(), tx_b->GetKernelOffset()}, {}));
    EXPECT_EQ(both->GetStealthOffset(),
              PedersenOps::SumBlindingFactors({tx_a->GetStealthOffset(), tx_b->GetStealthOffset()}, {}));
    // Canonical order whatever the order of aggregation.
    EXPECT_EQ(AggregateTransactions({tx_b, tx_a})->GetHash(), both->GetHash());
    // And the block form of the kernel sums holds for it.
    EXPECT_NO_THROW(both->GetBody().ValidateBlockKernelSums(both->GetKernelOffset(), BlindingFactor()));
}

TEST(MwAggregation, OverlappingTransactionsDoNotValidate)
{
    Spender a;
    const mw::Coin coin = Fund(a.keychain, a.manager, 5000);
    const mw::Transaction::CPtr once = a.Pay(coin, 100);
    // The same coin spent twice, and the same transaction taken twice.
    const mw::Transaction::CPtr again = a.Pay(coin, 200);
    // Both payments spend the one coin, so the aggregate holds its input twice. Aggregation runs
    // before Outcome enters its try block, so it has to let the duplicate through for Validate to
    // report.
    EXPECT_EQ(Outcome(AggregateTransactions({once, again})), "Validate: Consensus Error: DUPLICATES");
    EXPECT_EQ(Outcome(AggregateTransactions({once, once})), "Validate: Consensus Error: DUPLICATES");
}

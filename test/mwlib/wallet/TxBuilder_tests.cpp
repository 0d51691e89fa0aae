/*
 * Checks that TxBuilder::BuildTx turns coins, recipients, peg-outs, an optional peg-in and a fee
 * into a valid transaction, and hands back one coin per recipient. Two fixed wallets take part:
 * Sender funds the coins by paying itself, and Payee recognizes the resulting outputs, so amounts
 * and keys are confirmed from the receiving side. The amounts must satisfy coins + peg-in =
 * recipients + peg-outs + fee. When a build is refused, the tests compare the error text, the
 * number of log lines and the caller's coin list, which has to stay as it was.
 */
#include <mw/wallet/TxBuilder.h>

#include <mw/crypto/PublicKeyOps.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/InsufficientFundsException.h>
#include <mw/wallet/Keychain.h>

#include "mw_wallet_test_util.h"
#include "mwlib/common/mw_log_capture.h"

#include <amount.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using mwtest::FakeKeyManager;
using mwtest::LogCapture;

namespace {

SecretKey Key(const std::string& hex) { return SecretKey(HexToBytes(hex)); }

// A wallet that knows its first eight addresses; it funds coins by paying itself.
class Wallet
{
public:
    Wallet(const std::string& scan, const std::string& spend) : m_keychain(m_manager, Key(scan), Key(spend))
    {
        // Recognition works only for registered addresses, so indices 0 to 7 are the range in
        // which this wallet can receive.
        for (uint32_t i = 0; i < 8; ++i) m_manager.AddIndexedAddress(m_keychain, i);
    }

    StealthAddress Address(uint32_t index) const { return m_keychain.DeriveStealthAddress(index); }

    // A coin of this wallet, as recognition fills it.
    mw::Coin Fund(int64_t amount)
    {
        const SecretKey sender_key = Key("4444444444444444444444444444444444444444444444444444444444444444");
        // Walks through the eight registered addresses and starts over, so the ninth coin goes to
        // address 0 again. Without the modulo, later coins would go to addresses that the wallet
        // does not recognize.
        const Output output = Output::Create(nullptr, sender_key, Address(m_funded++ % 8), uint64_t(amount));
        mw::Coin coin;
        // An ASSERT macro returns without a value and can't be used in a function that returns a
        // coin, so a failure is recorded here and the coin is returned anyway.
        EXPECT_TRUE(m_keychain.RecognizeOutput(output, coin));
        return coin;
    }

    std::optional<mw::Coin> Recognize(const Output& output) const
    {
        mw::Coin coin;
        if (!m_keychain.RecognizeOutput(output, coin)) return std::nullopt;
        return coin;
    }

private:
    // Must stay declared before the keychain, which is constructed with it; members are
    // initialized in declaration order.
    FakeKeyManager m_manager;
    mw::Keychain m_keychain;
    uint32_t m_funded = 0;
};

Wallet& Sender()
{
    // One instance lives for the whole test run, so the funding counter carries over between
    // tests. The address index of a funded coin depends on what ran before and should not be
    // pinned.
    static Wallet wallet("0101010101010101010101010101010101010101010101010101010101010101",
                         "0202020202020202020202020202020202020202020202020202020202020202");
    return wallet;
}

Wallet& Payee()
{
    static Wallet wallet("0303030303030303030303030303030303030303030303030303030303030303",
                         "0404040404040404040404040404040404040404040404040404040404040404");
    return wallet;
}

std::vector<mw::Coin> Coins(const std::vector<int64_t>& amounts)
{
    std::vector<mw::Coin> coins;
    for (int64_t amount : amounts) coins.push_back(Sender().Fund(amount));
    return coins;
}

std::vector<MwebRecipient> PayeeRecipients(const std::vector<int64_t>& amounts)
{
    std::vector<MwebRecipient> recipients;
    // Recipient i is paid at the payee's address i, which lets a test check the recognized index.
    // More than eight amounts would run past the registered addresses.
    for (size_t i = 0; i < amounts.size(); ++i) recipients.push_back({amounts[i], Payee().Address(uint32_t(i))});
    return recipients;
}

std::vector<PegOutCoin> PegOuts(const std::vector<int64_t>& amounts)
{
    std::vector<PegOutCoin> pegouts;
    // The same script each time makes two lists built from equal amounts compare equal, which the
    // kernel check relies on.
    for (int64_t amount : amounts) pegouts.emplace_back(amount, CScript() << OP_TRUE);
    return pegouts;
}

// A list the builder must replace on success and leave alone on failure.
std::vector<mw::Coin> Untouched()
{
    mw::Coin coin;
    coin.address_index = 5;
    coin.amount = 12345;
    return {coin};
}

std::vector<std::vector<uint8_t>> Bytes(const std::vector<mw::Coin>& coins)
{
    std::vector<std::vector<uint8_t>> bytes;
    // Serializing the coins compares their stored content as a whole, so a change in a field the
    // test doesn't name is still noticed.
    for (const mw::Coin& coin : coins) bytes.push_back(coin.WriteTo());
    return bytes;
}

} // namespace

TEST(MwTxBuilder, BuildsBalancedTransactionsOfEveryShape)
{
    const struct {
        const char* name;
        std::vector<int64_t> coins, recipients, pegouts;
        // An absent peg-in and a peg-in of 0 are different inputs, and the kernel must report back
        // exactly which one it was given.
        std::optional<int64_t> pegin;
        // Makes up the difference in each row. For the peg-in and peg-outs case, 300 + 100 goes in
        // and 200 + 150 + 50 comes out, 400 on both sides.
        int64_t fee;
    } cases[] = {
        {"two coins to two recipients", {600000, 450000}, {700000, 290000}, {}, {}, 60000},
        {"pure peg-in", {}, {1000}, {}, 1100, 100},
        {"pure peg-out", {500}, {}, {480}, {}, 20},
        {"peg-in and peg-outs", {300}, {200}, {100, 50}, 100, 50},
        {"fee of 0", {100}, {100}, {}, {}, 0},
        {"peg-in of 0", {100}, {90}, {}, 0, 10},
    };
    for (const auto& c : cases) {
        const std::vector<MwebRecipient> recipients = PayeeRecipients(c.recipients);
        // Starts with one unrelated coin, so the size check also proves that the list is replaced
        // and not appended to. The pure peg-out case must leave it empty.
        std::vector<mw::Coin> created = Untouched();
        const mw::Transaction::CPtr tx =
            TxBuilder::BuildTx(Coins(c.coins), recipients, PegOuts(c.pegouts), c.pegin, c.fee, created);
        ASSERT_TRUE(tx) << c.name;
        EXPECT_NO_THROW(tx->Validate()) << c.name;

        EXPECT_EQ(tx->GetInputs().size(), c.coins.size()) << c.name;
        ASSERT_EQ(tx->GetKernels().size(), 1u) << c.name;
        const Kernel& kernel = tx->GetKernels()[0];
        EXPECT_EQ(kernel.GetFee(), c.fee) << c.name;
        EXPECT_EQ(kernel.GetPegIn(), c.pegin) << c.name;
        EXPECT_EQ(kernel.GetPegOuts(), PegOuts(c.pegouts)) << c.name;
        EXPECT_TRUE(kernel.GetStealthExcess()) << c.name;
        EXPECT_FALSE(kernel.GetLockHeight()) << c.name;
        EXPECT_TRUE(tx->HasStandardFeatures()) << c.name;

        // One coin per recipient, in recipient order, each naming its output.
        ASSERT_EQ(created.size(), recipients.size()) << c.name;
        ASSERT_EQ(tx->GetOutputs().size(), recipients.size()) << c.name;
        for (size_t i = 0; i < created.size(); ++i) {
            const mw::Coin& coin = created[i];
            // The position can't be used to pair coins with outputs, because the transaction sorts
            // its outputs while the coins keep recipient order. The output id links them.
            const auto output = std::find_if(tx->GetOutputs().begin(), tx->GetOutputs().end(),
                                             [&](const Output& o) { return o.GetOutputID() == coin.output_id; });
            ASSERT_NE(output, tx->GetOutputs().end()) << c.name;
            EXPECT_EQ(coin.address_index, mw::Coin::UNKNOWN_INDEX);
            EXPECT_EQ(coin.amount, recipients[i].amount);
            EXPECT_EQ(coin.address, recipients[i].address);
            ASSERT_TRUE(coin.blind && coin.sender_key);
            // The sender knows the blind and its own sender key but cannot spend the output, so
            // these fields stay empty and the index stays unknown.
            EXPECT_FALSE(coin.spend_key || coin.shared_secret);
            EXPECT_EQ(Commitment::CommitSwitched(*coin.blind, uint64_t(coin.amount)), output->GetCommitment());
            EXPECT_EQ(PublicKeyOps::Calculate(*coin.sender_key), output->GetSenderPubKey());

            // The payee finds the same amount and blind, and can spend it.
            const std::optional<mw::Coin> received = Payee().Recognize(*output);
            ASSERT_TRUE(received) << c.name;
            EXPECT_EQ(received->amount, coin.amount);
            EXPECT_EQ(received->blind, coin.blind);
            EXPECT_EQ(received->address_index, uint32_t(i));
            EXPECT_TRUE(received->spend_key);
        }
    }
}

TEST(MwTxBuilder, ReceivedCoinsSpendOnward)
{
    std::vector<mw::Coin> created;
    const mw::Transaction::CPtr first =
        TxBuilder::BuildTx(Coins({5000}), PayeeRecipients({4000, 900}), {}, {}, 100, created);
    std::vector<mw::Coin> received;
    // Recognition supplies the blind and spend key that BuildTx needs from an input coin; the
    // coins in created lack the spend key and could not be used here. The first build gives 4000 +
    // 900, and the second spends that 4900 as 4850 plus a fee of 50.
    for (const Output& output : first->GetOutputs()) received.push_back(*Payee().Recognize(output));

    std::vector<mw::Coin> onward;
    const mw::Transaction::CPtr second = TxBuilder::BuildTx(
        received, {{4850, Sender().Address(3)}}, {}, {}, 50, onward);
    EXPECT_NO_THROW(second->Validate());
    ASSERT_EQ(second->GetInputs().size(), 2u);
    for (const Input& input : second->GetInputs()) {
        EXPECT_TRUE(std::any_of(first->GetOutputs().begin(), first->GetOutputs().end(), [&](const Output& o) {
            // Each input has to repeat the id, commitment and receiver key of one and the same
            // earlier output; matching them against different outputs would not count.
            return o.GetOutputID() == input.GetOutputID() && o.GetCommitment() == input.GetCommitment() &&
                   o.GetReceiverPubKey() == input.GetOutputPubKey();
        }));
    }
}

TEST(MwTxBuilder, CoinsFollowTheRecipientsWhileOutputsAreSorted)
{
    std::vector<mw::Coin> created;
    const std::vector<MwebRecipient> recipients = PayeeRecipients({10, 20, 30, 40});
    const mw::Transaction::CPtr tx = TxBuilder::BuildTx(Coins({105}), recipients, {}, {}, 5, created);
    ASSERT_EQ(created.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(created[i].amount, recipients[i].amount);
    // The comparison is strict, so equal ids would fail too. Together with the loop above it shows
    // that sorting the outputs does not reorder the coins.
    for (size_t i = 1; i < 4; ++i) EXPECT_LT(tx->GetOutputs()[i - 1].GetOutputID(), tx->GetOutputs()[i].GetOutputID());
}

TEST(MwTxBuilder, RefusalsLeaveTheCallersCoinsUntouched)
{
    const int64_t max = std::numeric_limits<int64_t>::max();
    mw::Coin no_blind = Sender().Fund(100);
    // The two coins total 200, which equals 190 plus the fee of 10. The amounts balance, so the
    // missing blind is what gets reported.
    no_blind.blind.reset();
    mw::Coin no_spend_key = Sender().Fund(100);
    no_spend_key.spend_key.reset();
    std::vector<MwebRecipient> bad_second = PayeeRecipients({50, 40});
    // The first recipient is valid and the amounts balance, so the failure comes while outputs are
    // being made. It shows that a partly finished build does not reach the caller's list.
    bad_second[1].address = StealthAddress(PublicKey(), Payee().Address(0).B());

    const struct {
        const char* name;
        std::vector<mw::Coin> coins;
        std::vector<MwebRecipient> recipients;
        std::vector<PegOutCoin> pegouts;
        std::optional<int64_t> pegin;
        int64_t fee;
        std::string error;
        // Range errors are raised before the totals are logged and leave no line, while the other
        // refusals come after it and leave one. The negative cases balance on purpose, as in 1000
        // = 1100 - 110 + 10, so the balance check alone would let them pass.
        bool logged;
    } cases[] = {
        {"one unit surplus", Coins({1001}), PayeeRecipients({990}), {}, {}, 10, "BuildTx: Total amount mismatch", true},
        {"one unit short", Coins({999}), PayeeRecipients({990}), {}, {}, 10, "BuildTx: Total amount mismatch", true},
        {"negative fee", Coins({1000}), PayeeRecipients({1001}), {}, {}, -1, "BuildTx: Amount out of range", false},
        {"negative recipient", Coins({1000}), PayeeRecipients({1100, -110}), {}, {}, 10,
         "BuildTx: Amount out of range", false},
        {"recipient above the money range", {}, PayeeRecipients({MAX_MONEY + 1}), {}, MAX_MONEY + 1, 0,
         "BuildTx: Amount out of range", false},
        {"coins summing past the money range", Coins({MAX_MONEY / 2 + 1, MAX_MONEY / 2 + 1}), PayeeRecipients({1}),
         {}, {}, 0, "BuildTx: Amount out of range", false},
        {"peg-in past the 64-bit range", {}, PayeeRecipients({1}), {}, max, 0, "BuildTx: Amount out of range", false},
        {"peg-outs past the 64-bit range", {}, {}, PegOuts({max, max}), 0, 0, "BuildTx: Amount out of range", false},
        {"coin without its blind", {Sender().Fund(100), no_blind}, PayeeRecipients({190}), {}, {}, 10,
         "Coin to spend has no blinding factor", true},
        {"coin without its spend key", {no_spend_key}, PayeeRecipients({90}), {}, {}, 10,
         "Coin to spend has no spend key", true},
        {"second address no curve point", Coins({100}), bad_second, {}, {}, 10,
         "ToSecp256k1: Failed to parse pubkey: " + std::string(66, '0'), true},
    };
    for (const auto& c : cases) {
        // Opened anew for each case, after the table has funded its coins, so the count covers
        // this one BuildTx call.
        LogCapture log;
        std::vector<mw::Coin> created = Untouched();
        // Stays empty if nothing is thrown, which then differs from the expected text, so a build
        // that wrongly succeeds fails the test.
        std::string error;
        try {
            TxBuilder::BuildTx(c.coins, c.recipients, c.pegouts, c.pegin, c.fee, created);
        } catch (const std::exception& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(Bytes(created), Bytes(Untouched())) << c.name;
        EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u) << c.name;
    }
}

TEST(MwTxBuilder, LogsTheTotalsBeforeTheBalanceCheck)
{
    LogCapture log;
    std::vector<mw::Coin> created;
    // One unit short: 1050 + 5 comes in and 700 + 290 + 66 = 1056 is needed. The line must be
    // written even though the build fails, so the log shows the totals that did not match.
    EXPECT_THROW(TxBuilder::BuildTx(Coins({600, 450}), PayeeRecipients({700}), PegOuts({200, 90}), 5, 66, created),
                 InsufficientFundsException);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "BuildTx(27) - Creating Tx: Inputs(1050), pegins(5), pegouts(290), recipient_total(700), fee(66)\n");
}

/*
 * Builds an MWEB transaction from coins, recipients, pegouts and an optional pegin. The amounts
 * must balance exactly before any key is drawn. Inputs and outputs are then prepared separately,
 * each side returning its finished parts with the sums of its blinds and keys. From these sums
 * come the kernel excess and the two offsets that let the whole transaction cancel out. The new
 * coins reach the caller last.
 */
#include <mw/wallet/TxBuilder.h>

#include <mw/common/Logger.h>
#include <mw/crypto/PedersenOps.h>
#include <mw/exceptions/InsufficientFundsException.h>
#include <mw/models/crypto/Commitment.h>
#include <mw/models/tx/Kernel.h>

#include <amount.h>
#include <random.h>

#include <stdexcept>

namespace {

SecretKey RandomKey()
{
    SecretKey key;
    StrongRandomBytes(key.data(), int(key.size()));
    return key;
}

// Amounts come from the caller as signed values; anything outside the money range is
// refused, and so is a total outside it, so no sum below can overflow.
void CheckMoney(int64_t amount, const char* function)
{
    if (!MoneyRange(amount)) throw InsufficientFundsException("Amount out of range", function);
}

// Checks the total after each addition and not once at the end, so before a check it is at most
// twice the money range, however long the list. An empty list gives 0.
template <typename Items, typename AmountOf>
int64_t MoneyTotal(const Items& items, AmountOf amount_of, const char* function)
{
    int64_t total = 0;
    for (const auto& item : items) {
        CheckMoney(amount_of(item), function);
        total += amount_of(item);
        CheckMoney(total, function);
    }
    return total;
}

// SumBlindingFactors takes blinding factors, so plain keys are wrapped to be summed by the same
// arithmetic.
std::vector<BlindingFactor> AsBlinds(const std::vector<SecretKey>& keys)
{
    std::vector<BlindingFactor> blinds;
    blinds.reserve(keys.size());
    for (const SecretKey& key : keys) blinds.emplace_back(key);
    return blinds;
}

} // namespace

// Each coin must bring its blind and its spend key; a coin that was recognized without a spend key
// is refused here, before anything is built from it.
TxBuilder::PreparedInputs TxBuilder::PrepareInputs(const std::vector<mw::Coin>& input_coins)
{
    // Reserved up front, so no secret is copied by a growing vector.
    std::vector<BlindingFactor> blinds;
    std::vector<SecretKey> input_keys;
    std::vector<SecretKey> spend_keys;
    std::vector<Input> inputs;
    blinds.reserve(input_coins.size());
    input_keys.reserve(input_coins.size());
    spend_keys.reserve(input_coins.size());
    inputs.reserve(input_coins.size());

    for (const mw::Coin& coin : input_coins) {
        if (!coin.blind) throw std::invalid_argument("Coin to spend has no blinding factor");
        if (!coin.spend_key) throw std::invalid_argument("Coin to spend has no spend key");
        CheckMoney(coin.amount, "PrepareInputs");
        const uint64_t amount = uint64_t(coin.amount);

        // The commitment is made with the switched blind, which depends on the amount, so this one
        // must enter the sum. The coin's raw blind would not cancel out.
        BlindingFactor switched_blind = PedersenOps::BlindSwitch(*coin.blind, amount);
        // A new random key for each input; it signs together with the spend key and is counted in
        // the key total below.
        SecretKey input_key = RandomKey();
        const Commitment commitment = Commitment::CommitBlinded(switched_blind, amount);
        inputs.push_back(Input::Create(coin.output_id, commitment, input_key, *coin.spend_key));
        blinds.push_back(std::move(switched_blind));
        input_keys.push_back(std::move(input_key));
        spend_keys.push_back(*coin.spend_key);
    }

    PreparedInputs prepared;
    prepared.total_blind = PedersenOps::SumBlindingFactors(blinds, {});
    // The second list is subtracted: input keys 5 and 7 with spend keys 2 and 3 give 12 - 5 = 7.
    // BuildTx relies on this sign when it forms the stealth offset.
    prepared.total_key = PedersenOps::SumBlindingFactors(AsBlinds(input_keys), AsBlinds(spend_keys)).ToSecretKey();
    prepared.inputs = std::move(inputs);
    return prepared;
}

// Makes one output and one coin for each recipient, in the same order. The coin holds what the
// sender knows of the output, without a shared secret or spend key.
TxBuilder::PreparedOutputs TxBuilder::PrepareOutputs(const std::vector<MwebRecipient>& recipients)
{
    std::vector<BlindingFactor> blinds;
    std::vector<SecretKey> sender_keys;
    std::vector<Output> outputs;
    std::vector<mw::Coin> coins;
    blinds.reserve(recipients.size());
    sender_keys.reserve(recipients.size());
    outputs.reserve(recipients.size());
    coins.reserve(recipients.size());

    for (const MwebRecipient& recipient : recipients) {
        CheckMoney(recipient.amount, "PrepareOutputs");
        const uint64_t amount = uint64_t(recipient.amount);

        SecretKey sender_key = RandomKey();
        BlindingFactor raw_blind;
        Output output = Output::Create(&raw_blind, sender_key, recipient.address, amount);
        // Reads the raw blind before it is moved into the coin below.
        blinds.push_back(PedersenOps::BlindSwitch(raw_blind, amount));

        mw::Coin coin;
        // Nothing here tells whether the address is the wallet's own. With this index
        // ResolveCoinSpendKey finds no key until RecognizeOutput has filled the coin.
        coin.address_index = mw::Coin::UNKNOWN_INDEX;
        // The raw blind is stored, as PrepareInputs applies the switch itself when the coin is
        // spent.
        coin.blind = std::move(raw_blind);
        coin.amount = recipient.amount;
        coin.output_id = output.GetOutputID();
        // A copy, since the key itself is moved into the list to be summed further down.
        coin.sender_key = sender_key;
        coin.address = recipient.address;
        coins.push_back(std::move(coin));

        sender_keys.push_back(std::move(sender_key));
        outputs.push_back(std::move(output));
    }

    PreparedOutputs prepared;
    prepared.total_blind = PedersenOps::SumBlindingFactors(blinds, {});
    prepared.total_key = PedersenOps::SumBlindingFactors(AsBlinds(sender_keys), {}).ToSecretKey();
    prepared.outputs = std::move(outputs);
    prepared.coins = std::move(coins);
    return prepared;
}

// The caller must already have chosen the coins and listed any change as a recipient. Amounts that
// are out of range or do not balance throw InsufficientFundsException.
mw::Transaction::CPtr TxBuilder::BuildTx(const std::vector<mw::Coin>& input_coins,
                                         const std::vector<MwebRecipient>& recipients,
                                         const std::vector<PegOutCoin>& pegouts,
                                         const std::optional<int64_t>& pegin_amount, int64_t fee,
                                         std::vector<mw::Coin>& output_coins)
{
    const int64_t input_total = MoneyTotal(input_coins, [](const mw::Coin& c) { return c.amount; }, "BuildTx");
    const int64_t pegout_total = MoneyTotal(pegouts, [](const PegOutCoin& p) { return p.GetAmount(); }, "BuildTx");
    const int64_t recipient_total =
        MoneyTotal(recipients, [](const MwebRecipient& r) { return r.amount; }, "BuildTx");
    // A missing pegin counts as 0 in the balance, while the kernel receives the optional itself
    // and can tell a missing pegin from one of 0.
    const int64_t pegin = pegin_amount.value_or(0);
    CheckMoney(pegin, "BuildTx");
    CheckMoney(fee, "BuildTx");

    LogMweb(mw::LOG_LEVEL_INFO, "BuildTx", 27,
            "Creating Tx: Inputs({}), pegins({}), pegouts({}), recipient_total({}), fee({})", input_total, pegin,
            pegout_total, recipient_total, fee);

    // Each side is at most three money ranges, far from overflowing. A surplus is
    // refused like a shortfall: the builder never turns a difference into change or fee.
    if (input_total + pegin != recipient_total + pegout_total + fee) {
        // Inputs of 70 and a pegin of 30 match recipients of 60, pegouts of 35 and a fee of 5.
        // With a fee of 4 the same call ends here.
        throw InsufficientFundsException("Total amount mismatch", "BuildTx");
    }

    PreparedInputs inputs = PrepareInputs(input_coins);
    PreparedOutputs outputs = PrepareOutputs(recipients);

    // Splits the blind difference in two: output blinds of 20, input blinds of 8 and an offset of
    // 5 leave an excess of 7, and 7 + 5 is again 20 - 8.
    const BlindingFactor kernel_offset(RandomKey());
    // Output blinds minus input blinds minus the offset.
    const BlindingFactor excess =
        PedersenOps::SumBlindingFactors({outputs.total_blind}, {inputs.total_blind, kernel_offset});
    // Plays the same part for the keys: the kernel gets this one, and the stealth offset takes up
    // the rest of the key sum.
    const SecretKey stealth_key = RandomKey();
    std::vector<Kernel> kernels;
    kernels.push_back(Kernel::Create(excess, BlindingFactor(stealth_key), fee, pegin_amount, pegouts, std::nullopt));

    // Sender keys plus input keys minus spend keys, minus the stealth excess key.
    BlindingFactor stealth_offset = PedersenOps::SumBlindingFactors(
        {BlindingFactor(outputs.total_key), BlindingFactor(inputs.total_key)}, {BlindingFactor(stealth_key)});

    // The input and output lists are moved out here, so the sums had to be taken from the prepared
    // parts before.
    mw::Transaction::CPtr tx =
        mw::Transaction::Create(kernel_offset, std::move(stealth_offset), std::move(inputs.inputs),
                                std::move(outputs.outputs), std::move(kernels));
    // Handed out only with the finished transaction: a failure above leaves the
    // caller's list as it was, so no coin is recorded for an output never made.
    output_coins = std::move(outputs.coins);
    return tx;
}

#pragma once

#include <mw/models/crypto/BlindingFactor.h>
#include <mw/models/crypto/SecretKey.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>

#include <cstdint>
#include <optional>
#include <vector>

// One payment to a stealth address.
struct MwebRecipient {
    int64_t amount;
    StealthAddress address;
};

// Turns a decision to pay (coins to spend, stealth addresses to pay, peg-outs, an
// optional peg-in and a fee) into one balanced MWEB transaction. It holds no state and
// knows nothing of change: the caller adds change as an ordinary recipient.
class TxBuilder
{
public:
    struct PreparedInputs {
        BlindingFactor total_blind; // sum of the switched blinding factors of the coins
        SecretKey total_key;        // sum of the input keys minus the sum of the spend keys
        std::vector<Input> inputs;  // in coin order
    };

    struct PreparedOutputs {
        BlindingFactor total_blind;       // sum of the switched blinding factors of the outputs
        SecretKey total_key;              // sum of the sender keys
        std::vector<Output> outputs;      // in recipient order
        std::vector<mw::Coin> coins;      // one per output, in the same order
    };

    // Every amount and every total must lie in the money range, and the coins plus the
    // peg-in must equal the recipients plus the peg-outs plus the fee; both are refused
    // with InsufficientFundsException before anything is made. Every coin needs its
    // blinding factor and spend key (std::invalid_argument otherwise). On success the
    // caller's output-coin list is replaced by one coin per recipient, in recipient
    // order; on any failure it is left untouched.
    static mw::Transaction::CPtr BuildTx(const std::vector<mw::Coin>& input_coins,
                                         const std::vector<MwebRecipient>& recipients,
                                         const std::vector<PegOutCoin>& pegouts,
                                         const std::optional<int64_t>& pegin_amount, int64_t fee,
                                         std::vector<mw::Coin>& output_coins);

    // One signed input per coin, each with a fresh input key.
    static PreparedInputs PrepareInputs(const std::vector<mw::Coin>& input_coins);
    // One output per recipient, each with a fresh sender key, and the coin recording it.
    static PreparedOutputs PrepareOutputs(const std::vector<MwebRecipient>& recipients);
};

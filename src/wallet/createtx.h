// Turning a list of payments into a complete wallet transaction: change, fee rates, coin
// selection, sizes, the MWEB part and signing.
#ifndef TVR_WALLET_CREATETX_H
#define TVR_WALLET_CREATETX_H

#include <amount.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/fees.h>
#include <wallet/walletoutput.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

class CWallet;
class ReserveDestination;

// One payment: a script makes a transparent output, a stealth address an MWEB output.
struct PaymentRecipient {
    ScriptOrStealthAddress receiver;
    CAmount amount = 0;
    // This recipient's amount pays (a share of) the fee.
    bool subtract_fee = false;
};

// Every refusal of transaction creation; what() is the untranslated text.
class CreateTxError : public std::runtime_error
{
public:
    explicit CreateTxError(const BilingualText& message) : std::runtime_error(message.original), m_message(message) {}
    const BilingualText& Message() const { return m_message; }

private:
    BilingualText m_message;
};

struct AssemblyResult {
    CTransactionRef tx;
    // What the transaction pays, transparent and MWEB parts together.
    CAmount fee = 0;
    FeeCalculationDetails fee_calc;
    // Position of the transparent change output; -1 without one.
    int32_t change_position = -1;
};

// What the recipients and the selected coins make of a transaction.
enum class MWEBTxType {
    CANONICAL = 0,    // scripts paid from transparent coins
    MWEB_TO_MWEB = 1, // one stealth address paid from MWEB coins
    PEGIN = 2,        // one stealth address paid with at least one transparent coin
    PEGOUT = 3,       // scripts paid with at least one MWEB coin
};

// The working record of one assembly.
struct TxAssembly {
    CMutableTransaction tx;
    std::vector<PaymentRecipient> recipients;
    CAmount recipients_total = 0;
    // A change key taken for this transaction; handed back unless confirmed.
    std::unique_ptr<ReserveDestination> change_reservation;
    ScriptOrStealthAddress change_addr;
    int32_t change_position = -1;
    int32_t tx_size = 0;
    CoinControlSettings coin_control;
    SelectionParameters selection_params;
    std::vector<WalletOutput> available_coins;
    CandidateCoinSet selected_coins;
    CAmount value_selected = 0;
    bool bnb_used = false;
    FeeCalculationDetails fee_calc;
    CAmount fee_needed = 0;
    CAmount fee = 0;
    uint32_t subtract_fee_from_amount = 0;
    uint64_t mweb_weight = 0;
    MWEBTxType tx_type = MWEBTxType::CANONICAL;
    bool change_on_mweb = false;
    // The part of fee that the MWEB kernel carries.
    CAmount mweb_fee = 0;

    TxAssembly();
    ~TxAssembly();
    TxAssembly(const TxAssembly&) = delete;
    TxAssembly& operator=(const TxAssembly&) = delete;
};

// Refusals end in an empty result with the message in error and one wallet log line;
// other exceptions (failed internal checks among them) pass through.
std::optional<AssemblyResult> RunTransactionAssembly(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                                     const CoinControlSettings& coin_control, int32_t change_position,
                                                     bool sign, BilingualText& error);
// Throws CreateTxError.
AssemblyResult AssembleTransaction(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                   const CoinControlSettings& coin_control, int32_t change_position, bool sign);

// Selection of coins for one pass's parameters: a failure of branch and bound is retried
// once with the knapsack. Writes selected_coins, value_selected and bnb_used.
bool SelectCoinsWithBnbRetry(const CWallet& wallet, TxAssembly& new_tx, CAmount target, SelectionParameters& params);

#endif // TVR_WALLET_CREATETX_H

// The wallet library's fixed message texts: transaction errors and option messages.
#ifndef TVR_UTIL_ERROR_H
#define TVR_UTIL_ERROR_H

#include <util/translation.h>

#include <string>

enum class TransactionError {
    OK = 0,
    MISSING_INPUTS = 1,
    ALREADY_IN_CHAIN = 2,
    P2P_DISABLED = 3,
    MEMPOOL_REJECTED = 4,
    MEMPOOL_ERROR = 5,
    INVALID_PSBT = 6,
    PSBT_MISMATCH = 7,
    SIGHASH_MISMATCH = 8,
    MAX_FEE_EXCEEDED = 9,
};

// Both halves carry the same text; these are never translated.
BilingualText DescribeTransactionError(TransactionError error);

// Option names without their dash (the text supplies it).
BilingualText UnresolvableAddressMessage(const std::string& option, const std::string& address);
BilingualText InvalidAmountMessage(const std::string& option, const std::string& value);
// The option with its dash ("-maxtxfee").
BilingualText AmountTooHighWarning(const std::string& option);

#endif // TVR_UTIL_ERROR_H

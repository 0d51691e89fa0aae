// Fee-calculation reasons and the fee estimate modes accepted from users.
#ifndef TVR_UTIL_FEES_H
#define TVR_UTIL_FEES_H

#include <string>
#include <utility>
#include <vector>

enum class FeeReasonCode {
    NONE = 0,
    HALF_ESTIMATE = 1,
    FULL_ESTIMATE = 2,
    DOUBLE_ESTIMATE = 3,
    CONSERVATIVE = 4,
    MEMPOOL_MIN = 5,
    PAYTXFEE = 6,
    FALLBACK = 7,
    REQUIRED = 8,
};

enum class EstimateMode {
    UNSET = 0,
    ECONOMICAL = 1,
    CONSERVATIVE = 2,
    // Display units of fee-rate texts; not accepted as estimate modes.
    COIN_PER_KVB = 3,
    BASE_UNIT_PER_VB = 4,
};

// "Unknown" for a value outside the table.
std::string FeeReasonText(int reason);

// The accepted modes, in order: "unset", "economical", "conservative".
const std::vector<std::pair<std::string, EstimateMode>>& EstimateModeTable();
std::string ListFeeModes(const std::string& delimiter);
std::string EstimateModeErrorText();
// Case-insensitive; out is left alone when the name is unknown.
bool ParseFeeEstimateMode(const std::string& name, EstimateMode& out);

#endif // TVR_UTIL_FEES_H

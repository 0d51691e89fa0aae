#include <util/fees.h>

#include <util/strencodings.h>

#include <map>

std::string FeeReasonText(int reason)
{
    static const std::map<int, std::string> kReasons = {
        {0, "None"},
        {1, "Half Target 60% Threshold"},
        {2, "Target 85% Threshold"},
        {3, "Double Target 95% Threshold"},
        {4, "Conservative Double Target longer horizon"},
        {5, "Mempool Min Fee"},
        {6, "PayTxFee set"},
        {7, "Fallback fee"},
        {8, "Minimum Required Fee"},
    };
    auto it = kReasons.find(reason);
    return it == kReasons.end() ? "Unknown" : it->second;
}

const std::vector<std::pair<std::string, EstimateMode>>& EstimateModeTable()
{
    static const std::vector<std::pair<std::string, EstimateMode>> kTable = {
        {"unset", EstimateMode::UNSET},
        {"economical", EstimateMode::ECONOMICAL},
        {"conservative", EstimateMode::CONSERVATIVE},
    };
    return kTable;
}

std::string ListFeeModes(const std::string& delimiter)
{
    std::vector<std::string> names;
    for (const auto& entry : EstimateModeTable()) names.push_back(entry.first);
    return JoinTexts(names, delimiter);
}

std::string EstimateModeErrorText()
{
    return "Invalid estimate_mode parameter, must be one of: \"" + ListFeeModes("\", \"") + "\"";
}

bool ParseFeeEstimateMode(const std::string& name, EstimateMode& out)
{
    const std::string upper = AsciiToUpper(name);
    for (const auto& entry : EstimateModeTable()) {
        if (AsciiToUpper(entry.first) == upper) {
            out = entry.second;
            return true;
        }
    }
    return false;
}

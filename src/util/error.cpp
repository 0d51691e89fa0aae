#include <util/error.h>

#include <cassert>

BilingualText DescribeTransactionError(TransactionError error)
{
    switch (error) {
    case TransactionError::OK:
        return UntranslatedText("No error");
    case TransactionError::MISSING_INPUTS:
        return UntranslatedText("Inputs missing or spent");
    case TransactionError::ALREADY_IN_CHAIN:
        return UntranslatedText("Transaction already in block chain");
    case TransactionError::P2P_DISABLED:
        return UntranslatedText("Peer-to-peer functionality missing or disabled");
    case TransactionError::MEMPOOL_REJECTED:
        return UntranslatedText("Transaction rejected by AcceptToMemoryPool");
    case TransactionError::MEMPOOL_ERROR:
        return UntranslatedText("AcceptToMemoryPool failed");
    case TransactionError::INVALID_PSBT:
        return UntranslatedText("PSBT is not well-formed");
    case TransactionError::PSBT_MISMATCH:
        return UntranslatedText("PSBTs not compatible (different transactions)");
    case TransactionError::SIGHASH_MISMATCH:
        return UntranslatedText("Specified sighash value does not match value stored in PSBT");
    case TransactionError::MAX_FEE_EXCEEDED:
        return UntranslatedText("Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    }
    assert(false);
    return {};
}

BilingualText UnresolvableAddressMessage(const std::string& option, const std::string& address)
{
    return tinyformat::composeText(TranslateLiteral("Cannot resolve -%s address: '%s'"), option, address);
}

BilingualText InvalidAmountMessage(const std::string& option, const std::string& value)
{
    return tinyformat::composeText(TranslateLiteral("Invalid amount for -%s=<amount>: '%s'"), option, value);
}

BilingualText AmountTooHighWarning(const std::string& option)
{
    return tinyformat::composeText(TranslateLiteral("%s is set very high!"), option);
}

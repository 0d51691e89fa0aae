/*
 * Checks the user-facing texts for transaction errors, option values and fee settings. Bilingual
 * messages carry an original and a translated text, which are equal while no TranslationHook is
 * set; with a hook, messages that pass through it differ in the translated half alone. The hook is
 * shared by the whole process, so it is installed for one scope at a time through HookGuard.
 */
#include <util/error.h>
#include <util/fees.h>
#include <util/translation.h>

#include <gtest/gtest.h>

namespace {

// Installs a translation hook for one test.
struct HookGuard {
    explicit HookGuard(std::function<std::string(const char*)> hook) { TranslationHook = std::move(hook); }
    // Runs on each way out of the scope, so later tests start without a hook. It sets none instead
    // of restoring an earlier one, so guards must not be nested.
    ~HookGuard() { TranslationHook = nullptr; }
};

TEST(ErrorTest, TransactionErrors)
{
    EXPECT_EQ(DescribeTransactionError(TransactionError::OK).original, "No error");
    const BilingualText fee = DescribeTransactionError(TransactionError::MAX_FEE_EXCEEDED);
    EXPECT_EQ(fee.original, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    EXPECT_EQ(fee.translated, fee.original);
    // The cast ties the text to the numeric value 7, so reordering the enumerators would show
    // here.
    EXPECT_EQ(DescribeTransactionError(static_cast<TransactionError>(7)).original,
              "PSBTs not compatible (different transactions)");
    // A value without a description must end the process, with the word false in its error output.
    EXPECT_DEATH(DescribeTransactionError(static_cast<TransactionError>(10)), "false");
}

TEST(ErrorTest, OptionMessages)
{
    const BilingualText msg = InvalidAmountMessage("mintxfee", "abc");
    EXPECT_EQ(msg.original, "Invalid amount for -mintxfee=<amount>: 'abc'");
    EXPECT_EQ(msg.translated, msg.original);
    EXPECT_EQ(UnresolvableAddressMessage("proxy", "x:1").original, "Cannot resolve -proxy address: 'x:1'");
    // Here the caller passes the dash itself, while the two messages above add it to the bare
    // name.
    EXPECT_EQ(AmountTooHighWarning("-maxtxfee").original, "-maxtxfee is set very high!");
}

TEST(ErrorTest, TranslationHook)
{
    HookGuard guard([](const char* text) {
        std::string s = text;
        // toupper is undefined for negative values other than EOF, hence the step through unsigned
        // char.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    });
    const BilingualText t = TranslateLiteral("Fallback fee");
    EXPECT_EQ(t.original, "Fallback fee");
    EXPECT_EQ(t.translated, "FALLBACK FEE");
    // Formats are translated before they are filled.
    const BilingualText msg = InvalidAmountMessage("mintxfee", "abc");
    EXPECT_EQ(msg.original, "Invalid amount for -mintxfee=<amount>: 'abc'");
    EXPECT_EQ(msg.translated, "INVALID AMOUNT FOR -mintxfee=<AMOUNT>: 'abc'");
    // This description does not pass through the hook, so both halves stay equal even while one is
    // installed.
    const BilingualText err = DescribeTransactionError(TransactionError::MISSING_INPUTS);
    EXPECT_EQ(err.translated, err.original);
}

TEST(FeesTest, ReasonsAndModes)
{
    EXPECT_EQ(FeeReasonText(8), "Minimum Required Fee");
    EXPECT_EQ(FeeReasonText(0), "None");
    EXPECT_EQ(FeeReasonText(9), "Unknown");
    EXPECT_EQ(FeeReasonText(-1), "Unknown");
    EXPECT_EQ(ListFeeModes("|"), "unset|economical|conservative");
    EXPECT_EQ(EstimateModeErrorText(),
              "Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\"");

    // Starts from a mode that no case below expects, so the first successful parse has to write
    // its result.
    EstimateMode mode = EstimateMode::COIN_PER_KVB;
    EXPECT_TRUE(ParseFeeEstimateMode("Economical", mode));
    EXPECT_EQ(mode, EstimateMode::ECONOMICAL);
    EXPECT_TRUE(ParseFeeEstimateMode("CONSERVATIVE", mode));
    EXPECT_EQ(mode, EstimateMode::CONSERVATIVE);
    EXPECT_TRUE(ParseFeeEstimateMode("unset", mode));
    EXPECT_EQ(mode, EstimateMode::UNSET);
    // The last success left UNSET, so another value is needed to show that a failed parse leaves
    // the mode alone. A prefix such as eco is not enough to match.
    mode = EstimateMode::ECONOMICAL;
    EXPECT_FALSE(ParseFeeEstimateMode("eco", mode));
    EXPECT_FALSE(ParseFeeEstimateMode("", mode));
    EXPECT_EQ(mode, EstimateMode::ECONOMICAL);
}

} // namespace

/*
 * Checks the MWEB library's diagnostics: log lines, exception texts and message formatting. Log
 * calls are filtered by level, formatted, and passed to an installed callback, which the tests
 * observe through LogCapture. The exceptions combine a function name with a message, and
 * ComposeMessage turns hashes, numbers and lists of printable objects into text.
 */
#include <mw/common/Format.h>
#include <mw/common/Logger.h>
#include <mw/exceptions/CryptoException.h>
#include <mw/exceptions/FileException.h>
#include <mw/exceptions/InsufficientFundsException.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/exceptions/ValidationException.h>
#include <mw/models/crypto/BigInteger.h>
#include <mw/models/crypto/Commitment.h>

#include "mw_log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

using mwtest::LogCapture;

namespace {

// The smallest printable type: the formatter should show exactly what Describe returns.
struct Printable : Traits::IPrintable {
    explicit Printable(std::string t) : text(std::move(t)) {}
    std::string Describe() const override { return text; }
    std::string text;
};

} // namespace

TEST(MwebLogger, LevelsAndLineFormat)
{
    LogCapture capture;
    LogMweb(0, "Quiet", 1, "dropped");
    LogMweb(1, "Quiet", 2, "Building block with {} transactions", 5);
    LogMweb(2, "Kept", 3, "plain");
    LogMweb(3, "BuildTx", 27, "Creating Tx: Inputs({}), fee({})", 2, int64_t(-1));
    LogMweb(5, "Done", 9, "already ended\n");
    // Levels 0 and 1 are dropped and 2 and above are kept, leaving three of the five lines. The
    // check is fatal because the lines are indexed below.
    ASSERT_EQ(capture.lines().size(), 3u);
    EXPECT_EQ(capture.lines()[0], "Kept(3) - plain\n");
    EXPECT_EQ(capture.lines()[1], "BuildTx(27) - Creating Tx: Inputs(2), fee(-1)\n");
    // A message that already ends in a newline does not get a second one.
    EXPECT_EQ(capture.lines()[2], "Done(9) - already ended\n");
}

TEST(MwebLogger, EmptyCallbackInstallsDiscardingHook)
{
    SetLogCallback(nullptr);
    // Level 5 is above the threshold, so the call does get as far as the hook that the null
    // callback left in place.
    EXPECT_NO_THROW(LogMweb(5, "Anything", 1, "goes nowhere"));
}

TEST(MwebLogger, DroppedLevelsAreNotFormatted)
{
    LogCapture capture;
    // An ill-formed template would throw if it were formatted.
    EXPECT_NO_THROW(LogMweb(1, "Quiet", 1, "{} {} {}", 1));
    // At a level that is kept, the same template is formatted and throws, as it has three
    // placeholders and one argument. This happens before the hook is called, so no partial line is
    // captured.
    EXPECT_THROW(LogMweb(3, "Loud", 1, "{} {} {}", 1), fmt::format_error);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(MwebExceptions, TypesMessagesAndDescriptions)
{
    const CryptoException crypto("Failed to create commitment.", "Commit");
    // The constructor takes the message first and the function second, while what() puts the
    // function in front.
    EXPECT_STREQ(crypto.what(), "Commit: Failed to create commitment.");
    EXPECT_EQ(crypto.GetType(), "CryptoException");
    EXPECT_EQ(crypto.GetMsg(), "Failed to create commitment.");
    EXPECT_EQ(crypto.GetFunction(), "Commit");

    EXPECT_EQ(FileException("m", "f").GetType(), "FileException");
    EXPECT_EQ(NotFoundException("m", "f").GetType(), "NotFoundException");
    EXPECT_EQ(InsufficientFundsException("m", "f").GetType(), "InsufficientFundsException");

    // Caught as the standard runtime error, the text is the same.
    try {
        throw FileException("Failed to determine size of x", "GetSize");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GetSize: Failed to determine size of x");
    }
}

TEST(MwebExceptions, ConsensusKinds)
{
    const struct {
        uint32_t kind;
        const char* name;
    } cases[] = {
        {0, "HASH_MISMATCH"}, {1, "DUPLICATES"},     {2, "BLOCK_WEIGHT"},    {3, "BLOCK_SUMS"},
        {4, "STEALTH_SUMS"},  {5, "INVALID_SIG"},    {6, "BULLETPROOF"},     {7, "PEGIN_MISMATCH"},
        {8, "PEGOUT_MISMATCH"}, {9, "MMR_MISMATCH"}, {10, "UTXO_MISSING"},   {11, "UTXO_MISMATCH"},
        {12, "NOT_SORTED"},   {13, "BAD_STATE"},     {14, "UNKNOWN"},        {0xFFFFFFFF, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        const ValidationException e(static_cast<ConsensusErrorKind>(c.kind), "ValidateSums");
        EXPECT_EQ(std::string(e.what()), std::string("ValidateSums: Consensus Error: ") + c.name);
        EXPECT_EQ(e.GetType(), "ValidationException");
    }
}

TEST(MwebFormat, ComposeMessageArguments)
{
    const Commitment commit(std::vector<uint8_t>(33, 0xAB));
    EXPECT_EQ(ComposeMessage("Failed to convert commitment ({}) to pubkey", commit),
              "Failed to convert commitment (" + commit.ToHex() + ") to pubkey");
    std::string ab;
    for (int i = 0; i < 33; ++i) ab += "ab";
    EXPECT_EQ(commit.ToHex(), ab);
    EXPECT_EQ(ComposeMessage("{} - {} - {}", std::string("text"), 42, int64_t(-7)), "text - 42 - -7");
    // A default-constructed value is 32 zero bytes, printed as 64 hex digits with no leading zeros
    // dropped.
    EXPECT_EQ(ComposeMessage("{}", BigInt<32>()), std::string(64, '0'));

    // Lists are put in brackets and joined by commas without spaces; an empty one still prints its
    // brackets.
    const std::vector<Printable> none;
    EXPECT_EQ(ComposeMessage("outputs:{}", none), "outputs:[]");
    const std::vector<Printable> two = {Printable("a"), Printable("b")};
    EXPECT_EQ(ComposeMessage("inputs:{}", two), "inputs:[a,b]");
}

TEST(MwebFormat, ErrorCodeText)
{
    const std::error_code negative(-5, std::generic_category());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text for an unknown code differs between platforms and is left unchecked.
    EXPECT_EQ(ErrorCodeText(negative).rfind("-5 - ", 0), 0u);
    const std::error_code code(ENOENT, std::generic_category());
    EXPECT_EQ(ErrorCodeText(code), std::to_string(ENOENT) + " - " + code.message());
}

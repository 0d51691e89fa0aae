/*
 * Checks that a failed INTERNAL_CHECK throws NonFatalCheckError with a message made of the place,
 * the function name and the source text of the condition. The expected strings repeat names from
 * this code, so renaming the file, the helper or an operand means changing them too.
 */
#include <util/check.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string FailInNamedFunction()
{
    const bool fHelp = true;
    struct {
        bool fHelp;
    } request{fHelp};
    try {
        INTERNAL_CHECK(!request.fHelp);
    } catch (const NonFatalCheckError& e) {
        return e.what();
    }
    return {};
}

TEST(CheckTest, MessageNamesPlaceAndCondition)
{
    const std::string msg = FailInNamedFunction();
    const std::string first_line = msg.substr(0, msg.find('\n'));
    EXPECT_NE(first_line.find("check_tests.cpp:"), std::string::npos) << msg;
    // Only the start and the end of the first line are compared; the line number between them may
    // change freely.
    EXPECT_EQ(first_line.substr(first_line.size() - std::string(" (FailInNamedFunction)").size()), " (FailInNamedFunction)");
    const std::string rest = msg.substr(msg.find('\n') + 1);
    EXPECT_EQ(rest, std::string("Internal bug detected: '!request.fHelp'\nYou may report this issue here: ") +
                        ISSUE_REPORT_ADDRESS + "\n");
}

TEST(CheckTest, LambdaAndConditionText)
{
    int evaluations = 0;
    auto f = [&] {
        // The increment gives 1, so the left side is false and && skips the right side. If the
        // macro evaluated its condition twice, the counter would end at 2.
        INTERNAL_CHECK(++evaluations == 0 && "quoted \"text\"" != nullptr);
    };
    try {
        f();
        FAIL() << "no exception";
    } catch (const NonFatalCheckError& e) {
        const std::string msg = e.what();
        EXPECT_NE(msg.find(" (operator())\n"), std::string::npos) << msg;
        EXPECT_NE(msg.find("'++evaluations == 0 && \"quoted \\\"text\\\"\" != nullptr'"), std::string::npos) << msg;
    }
    EXPECT_EQ(evaluations, 1);
    EXPECT_NO_THROW(INTERNAL_CHECK(evaluations == 1));
    // It is a runtime error like any other.
    EXPECT_THROW(INTERNAL_CHECK(false), std::runtime_error);
}

} // namespace

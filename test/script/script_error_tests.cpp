/*
 * Checks ScriptErrorText against fixed strings, fed with both enumerators and raw integers, and
 * pins two enumerators to their numbers so that a shift in the enum is noticed.
 */
#include <script/script_error.h>

#include <gtest/gtest.h>

TEST(ScriptErrorTests, Texts)
{
    EXPECT_EQ(ScriptErrorText(ScriptError::OK), "No error");
    EXPECT_EQ(ScriptErrorText(ScriptError::UNKNOWN), "unknown error");
    // 53 is one past SIG_IN_SCRIPTCODE (52); it, a far larger value and a negative one must give
    // the same text as UNKNOWN.
    EXPECT_EQ(ScriptErrorText(53), "unknown error");
    EXPECT_EQ(ScriptErrorText(1000), "unknown error");
    EXPECT_EQ(ScriptErrorText(-1), "unknown error");
    EXPECT_EQ(ScriptErrorText(ScriptError::CHECKSIGVERIFY_FAILED), "Script failed an OP_CHECKSIGVERIFY operation");
    EXPECT_EQ(ScriptErrorText(ScriptError::NUMEQUALVERIFY_FAILED), "Script failed an OP_NUMEQUALVERIFY operation");
    EXPECT_EQ(ScriptErrorText(ScriptError::SIG_IN_SCRIPTCODE), "Signature is found in scriptCode");
    EXPECT_EQ(static_cast<int>(ScriptError::SIG_IN_SCRIPTCODE), 52);
    EXPECT_EQ(ScriptErrorText(ScriptError::UNCOMPRESSED_WITNESS_KEY), "Using non-compressed keys in segwit");
    EXPECT_EQ(ScriptErrorText(ScriptError::SCHNORR_SIG_SIZE), "Invalid Schnorr signature size");
    EXPECT_EQ(static_cast<int>(ScriptError::SCHNORR_SIG_SIZE), 44);
}

// The signing and verification contexts, held for the whole test binary. Including this
// header in any test file registers them once (an inline variable has one instance).
#ifndef TVR_TEST_SCRIPT_CURVE_CONTEXTS_H
#define TVR_TEST_SCRIPT_CURVE_CONTEXTS_H

#include <key.h>
#include <pubkey.h>

#include <support/signing_context.h>

#include <gtest/gtest.h>

namespace test_contexts {

// Started before the first test; one start serves the test chain and these tests alike.
class CurveContexts : public ::testing::Environment
{
public:
    void SetUp() override { test_support::EnsureSigningContext(); }
};

inline ::testing::Environment* const g_curve_contexts = ::testing::AddGlobalTestEnvironment(new CurveContexts);

} // namespace test_contexts

#endif // TVR_TEST_SCRIPT_CURVE_CONTEXTS_H

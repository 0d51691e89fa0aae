// The signing and verification contexts, held for the whole test binary. Including this
// header in any test file registers them once (an inline variable has one instance).
#ifndef TVR_TEST_SCRIPT_CURVE_CONTEXTS_H
#define TVR_TEST_SCRIPT_CURVE_CONTEXTS_H

#include <key.h>
#include <pubkey.h>

#include <gtest/gtest.h>

namespace test_contexts {

class CurveContexts : public ::testing::Environment
{
    VerifyContextHandle* m_handle{nullptr};

public:
    void SetUp() override
    {
        m_handle = new VerifyContextHandle();
        StartSigningContext();
    }
    void TearDown() override
    {
        StopSigningContext();
        delete m_handle;
        m_handle = nullptr;
    }
};

inline ::testing::Environment* const g_curve_contexts = ::testing::AddGlobalTestEnvironment(new CurveContexts);

} // namespace test_contexts

#endif // TVR_TEST_SCRIPT_CURVE_CONTEXTS_H

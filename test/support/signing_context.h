// The curve contexts a test program needs for keys and signatures, started once for the
// whole program whichever test needs them first.
#ifndef TVR_TEST_SUPPORT_SIGNING_CONTEXT_H
#define TVR_TEST_SUPPORT_SIGNING_CONTEXT_H

#include <key.h>
#include <pubkey.h>

namespace test_support {

inline void EnsureSigningContext()
{
    static const bool started = [] {
        StartSigningContext();
        return true;
    }();
    static VerifyContextHandle verify_handle;
    (void)started;
}

} // namespace test_support

#endif // TVR_TEST_SUPPORT_SIGNING_CONTEXT_H

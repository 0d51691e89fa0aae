// An environment variable set for the life of an object, for the checks that run a child
// under a sanitizer with options of their own.
#ifndef TVR_TEST_SUPPORT_SCOPED_ENV_H
#define TVR_TEST_SUPPORT_SCOPED_ENV_H

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

class ScopedEnv
{
    std::string m_name;
    std::optional<std::string> m_old;

public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old) {
            setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
};

} // namespace test_support

#endif // TVR_TEST_SUPPORT_SCOPED_ENV_H

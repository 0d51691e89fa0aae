/*
 * Both setters discard their argument, so the shared constant needs no lock.
 */
#include <util/threadnames.h>

namespace {
const std::string g_thread_name;
} // namespace

const std::string& CurrentThreadName()
{
    return g_thread_name;
}

void RenameCurrentThread(std::string name)
{
    (void)name;
}

void SetCurrentThreadName(std::string name)
{
    (void)name;
}

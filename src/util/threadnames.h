// Thread names as the logger prints them. Names are not kept: every thread reads the
// same empty text.
#ifndef TVR_UTIL_THREADNAMES_H
#define TVR_UTIL_THREADNAMES_H

#include <string>

const std::string& CurrentThreadName();
void RenameCurrentThread(std::string name);
void SetCurrentThreadName(std::string name);

#endif // TVR_UTIL_THREADNAMES_H

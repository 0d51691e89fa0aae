// Facts about the machine, the build and the running process, fed as entropy into a
// hasher that the random state is about to mix.
#ifndef TVR_RANDOMENV_H
#define TVR_RANDOMENV_H

#include <crypto/sha512.h>

#include <cstdint>

// What does not change while the process runs. Returns the number of bytes fed.
uint64_t HashStaticEnvironment(Sha512Hasher& hasher);
// What changes from moment to moment; bulk system statistics at most every 600
// seconds. Returns the number of bytes fed.
uint64_t HashDynamicEnvironment(Sha512Hasher& hasher);

#endif // TVR_RANDOMENV_H

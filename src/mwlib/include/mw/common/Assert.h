#pragma once

#include <cstdio>
#include <cstdlib>

// Always-on consistency check: a broken size or state invariant is a program
// fault, never a reaction to input, so the process stops even in release builds.
#define MW_ASSERT(cond) MW_ASSERT_TEXT(cond, #cond)

// The same with the condition text given explicitly.
#define MW_ASSERT_TEXT(cond, text)                                                            \
    do {                                                                                      \
        if (!(cond)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__, __func__, \
                         text);                                                               \
            std::abort();                                                                     \
        }                                                                                     \
    } while (0)

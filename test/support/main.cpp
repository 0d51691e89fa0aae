// The entry point of every test program: hashes run through the fastest SHA-256
// transforms this processor has, as they do in the tool.
#include <crypto/sha256.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    SelectSha256Transforms();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

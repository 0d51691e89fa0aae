/*
 * Checks that a single input with sequence number 0xfffffffd or lower makes a transaction
 * replaceable, while 0xfffffffe, 0xffffffff or an empty input list does not.
 */
#include <util/rbf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct FakeInput {
    uint32_t nSequence;
};
struct FakeTx {
    std::vector<FakeInput> vin;
};

TEST(RbfTest, HasReplaceableSequence)
{
    EXPECT_FALSE(HasReplaceableSequence(FakeTx{}));
    EXPECT_FALSE(HasReplaceableSequence(FakeTx{{{0xffffffff}, {0xfffffffe}}}));
    EXPECT_TRUE(HasReplaceableSequence(FakeTx{{{0xffffffff}, {0xfffffffd}}}));
    EXPECT_TRUE(HasReplaceableSequence(FakeTx{{{0}}}));
}

} // namespace

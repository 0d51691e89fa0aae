#include "secp256k1-zkp/src/scratch.h"

#include <gtest/gtest.h>

#include "secp256k1_zkp.h"

using namespace zkp::internal;

TEST(ScratchTest, FramesFitTheBudgetAndNest) {
    zkp::secp256k1_scratch_space* s = zkp::secp256k1_scratch_space_create(nullptr, 1000);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(scratch_max_allocation(s, 0), 1000u);
    EXPECT_EQ(scratch_max_allocation(s, 2), 968u);
    EXPECT_FALSE(scratch_allocate_frame(s, 969, 2));
    ASSERT_TRUE(scratch_allocate_frame(s, 500, 2));
    // Allocations round up to 16 bytes, are zero-filled, and stop at the frame's end.
    auto* a = static_cast<unsigned char*>(scratch_alloc(s, 1));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[0], 0);
    auto* b = static_cast<unsigned char*>(scratch_alloc(s, 500));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(scratch_alloc(s, 32), nullptr);
    // The open frame took 532 bytes of the budget.
    EXPECT_EQ(scratch_max_allocation(s, 0), 468u);
    ASSERT_TRUE(scratch_allocate_frame(s, 100, 1));
    scratch_deallocate_frame(s);
    scratch_deallocate_frame(s);
    EXPECT_EQ(scratch_max_allocation(s, 0), 1000u);
    zkp::secp256k1_scratch_space_destroy(nullptr, s);
}

TEST(ScratchTest, AtMostFiveFrames) {
    zkp::secp256k1_scratch_space* s = zkp::secp256k1_scratch_space_create(nullptr, 1000);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(scratch_allocate_frame(s, 10, 1));
    EXPECT_FALSE(scratch_allocate_frame(s, 10, 1));
    zkp::secp256k1_scratch_space_destroy(nullptr, s);  // closes what is open
}

TEST(ScratchTest, HugeBudgetReservesNothingUpFront) {
    // A huge budget costs nothing until a frame asks, and then only what it asks for.
    zkp::secp256k1_scratch_space* s = zkp::secp256k1_scratch_space_create(nullptr, size_t{1} << 62);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->used, 0u);
    EXPECT_TRUE(scratch_allocate_frame(s, 4096, 1));
    EXPECT_EQ(s->used, 4096u + 16u);
    EXPECT_EQ(s->frames[0].size, 4096u + 16u);
    scratch_deallocate_frame(s);
    zkp::secp256k1_scratch_space_destroy(nullptr, s);
}

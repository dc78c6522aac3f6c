/*
 * Checks how a HitList is allocated, filled, grown and freed, including when memory runs out. The
 * fixture allocates a list and publishes it through runState.current.currentHitList, because
 * AppendHit takes only an offset and a span and finds its list there. Failures are armed through
 * platform::fault, which is shared by all tests and therefore reset around each one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "api/hit_list.h"
#include "api/run_state.h"
#include "platform/fault_injection.h"

namespace trawl {
namespace {

class HitListTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::fault::Reset();
        // Filler bytes, so that the zeros checked later can only come from AllocateHitList.
        std::memset(&list_, 0xAB, sizeof list_);
        ASSERT_EQ(AllocateHitList(&list_), 1);
        runState.current.currentHitList = &list_;
    }
    void TearDown() override {
        platform::fault::Reset();
        FreeHitList(&list_);
        // list_ dies with the fixture, so the shared pointer must not outlive it.
        runState.current.currentHitList = nullptr;
    }
    HitList list_;
};

TEST_F(HitListTest, AllocationZeroesTheRecordAndHoldsOneBlock) {
    EXPECT_NE(list_.hits, nullptr);
    EXPECT_EQ(list_.count, 0);
    EXPECT_EQ(list_.capacity, 1024);
    for (uint8_t b : list_.reserved) EXPECT_EQ(b, 0);
}

TEST_F(HitListTest, GrowsInStepsOfOneBlockAndKeepsTheOrder) {
    for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(AppendHit(i, i % 7), 1);
    EXPECT_EQ(list_.capacity, 1024);  // exactly full: no growth yet
    ASSERT_EQ(AppendHit(1024, 0), 1);
    EXPECT_EQ(list_.capacity, 2048);
    for (int32_t i = 1025; i < 5000; ++i) ASSERT_EQ(AppendHit(i, i % 7), 1);
    EXPECT_EQ(list_.count, 5000);
    EXPECT_EQ(list_.capacity, 5120);  // smallest multiple of 1024 holding the count
    for (int32_t i = 0; i < 5000; ++i) {
        ASSERT_EQ(list_.hits[i].offset, i);
        ASSERT_EQ(list_.hits[i].span, i == 1024 ? 0 : i % 7);
    }
}

TEST_F(HitListTest, FailedGrowthRecordsNothingAndLeavesTheListIntact) {
    for (int32_t i = 0; i < 1024; ++i) ASSERT_EQ(AppendHit(i, 1), 1);
    Hit* before = list_.hits;
    // One failure is enough here: from 1024 the doubled block and a single step are both 2048, so
    // there is no smaller size to fall back to.
    platform::fault::FailNth(platform::fault::Call::Allocate, 1);
    EXPECT_EQ(AppendHit(7777, 1), 0);
    EXPECT_EQ(list_.count, 1024);
    EXPECT_EQ(list_.capacity, 1024);
    EXPECT_EQ(list_.hits, before);
    EXPECT_EQ(list_.hits[1023].offset, 1023);
    EXPECT_EQ(AppendHit(1024, 1), 1);  // the next growth works again
}

// The counter is reset before SetUp allocates, so the 11 calls allowed below are the first block
// plus ten doublings.
TEST_F(HitListTest, BlockGrowsGeometricallyBehindTheVisibleSteps) {
    for (int32_t i = 0; i < 1000000; ++i) ASSERT_EQ(AppendHit(i, 0), 1);
    EXPECT_EQ(list_.capacity, 1000448);  // 977 steps of 1024: the smallest multiple holding the count
    // Doubling from 1024 reaches 2^20 in ten moves; a 1024-step growth would
    // have allocated and copied 976 times.
    EXPECT_LE(platform::fault::CallsMade(platform::fault::Call::Allocate), 11);
    for (int32_t i = 0; i < 1000000; i += 4099) ASSERT_EQ(list_.hits[i].offset, i);
}

TEST_F(HitListTest, FallsBackToOneStepWhenADoubledBlockCannotBeHad) {
    for (int32_t i = 0; i < 4096; ++i) ASSERT_EQ(AppendHit(i, 0), 1);
    ASSERT_EQ(list_.capacity, 4096);
    // Only the first request fails. The second, for 4096 + 1024 = 5120 hits, succeeds and must
    // carry the old hits over.
    platform::fault::FailNth(platform::fault::Call::Allocate, 1);  // the 8192-hit block
    ASSERT_EQ(AppendHit(4096, 3), 1);
    EXPECT_EQ(list_.capacity, 5120);
    EXPECT_EQ(list_.hits[4095].offset, 4095);
    EXPECT_EQ(list_.hits[4096].span, 3);
}

TEST(FreeHitList, ZeroesTheRecordAndIsSafeTwiceAndOnZero) {
    HitList list;
    ASSERT_EQ(AllocateHitList(&list), 1);
    // A nonzero reserved byte shows that the whole record is cleared, not just the pointer and the
    // counts.
    list.reserved[3] = 9;
    EXPECT_EQ(FreeHitList(&list), 0);
    HitList zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&list, &zero, sizeof list), 0);
    EXPECT_EQ(FreeHitList(&list), 0);
    EXPECT_EQ(std::memcmp(&list, &zero, sizeof list), 0);
}

TEST(AllocateHitList, FailureLeavesTheRecordAllZero) {
    HitList list;
    std::memset(&list, 0x5A, sizeof list);
    // This test runs outside the fixture, so it clears the fault state itself, before and after.
    platform::fault::Reset();
    platform::fault::FailNth(platform::fault::Call::Allocate, 1);
    EXPECT_EQ(AllocateHitList(&list), 0);
    HitList zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&list, &zero, sizeof list), 0);
    platform::fault::Reset();
}

}  // namespace
}  // namespace trawl

// The soft-image table beneath the public calls: the tests put records into it by hand, to
// show that a release checks the handle, frees the picture and keeps the count and mark, and
// that shut-down releases what is left.
#include "tests/graphics/gfx_fixture.h"

#include <algorithm>

#include "library/graphics/soft_images.h"
#include "library/system/memory.h"

namespace gfx_test {
namespace {

class SoftImages : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        StartWindowed(32);
        blocks_ = CountLiveBlocks();
    }

    // A record with an 8 x 4 picture in `slot`; returns its handle.
    static int Put(int slot, uint32_t check) {
        auto* r = static_cast<SoftImageRecord*>(AllocMemoryZeroed(sizeof(SoftImageRecord)));
        EXPECT_NE(r, nullptr);
        if (!r) return -1;
        EXPECT_EQ(AllocXRGB8GraphImage(8, 4, &r->image), 0);
        r->check = check;
        SoftImageTable& t = g_SoftImageTable;
        t.slots[slot] = r;
        ++t.count;
        t.mark = std::max(t.mark, slot + 1);
        return static_cast<int>(((check | 0x5800u) << 16) | static_cast<uint32_t>(slot));
    }

    int blocks_ = 0;
};

TEST_F(SoftImages, ReleaseChecksTheHandleAndLowersCountAndMark) {
    const int first = Put(0, 7), second = Put(1, 2047), last = Put(5, 0);
    EXPECT_EQ(ReleaseSoftImage(((8 | 0x5800) << 16) | 0), -1);  // another check value
    EXPECT_EQ(ReleaseSoftImage(((7 | 0x0800) << 16) | 0), -1);  // a graph handle
    EXPECT_EQ(ReleaseSoftImage(((7 | 0x5800) << 16) | 3), -1);  // an empty slot
    EXPECT_EQ(ReleaseSoftImage(((7 | 0x5800) << 16) | 9000), -1);
    EXPECT_EQ(ReleaseSoftImage(-1), -1);
    EXPECT_EQ(g_SoftImageTable.count, 3);

    // The highest slot goes: the mark falls back past the empty slots below it.
    EXPECT_EQ(ReleaseSoftImage(last), 0);
    EXPECT_EQ(ReleaseSoftImage(last), -1);
    EXPECT_EQ(g_SoftImageTable.count, 2);
    EXPECT_EQ(g_SoftImageTable.mark, 2);
    // A lower slot leaves the mark.
    EXPECT_EQ(ReleaseSoftImage(first), 0);
    EXPECT_EQ(g_SoftImageTable.mark, 2);
    EXPECT_EQ(g_SoftImageTable.slots[0], nullptr);
    EXPECT_EQ(ReleaseSoftImage(second), 0);
    EXPECT_EQ(g_SoftImageTable.count, 0);
    EXPECT_EQ(g_SoftImageTable.mark, 0);
    EXPECT_EQ(CountLiveBlocks(), blocks_);
}

TEST_F(SoftImages, ReleaseAllAndShutDownFreeEveryImage) {
    for (int slot : {0, 2, 8191}) Put(slot, 2047);
    EXPECT_EQ(ReleaseAllSoftImages(), 0);
    EXPECT_EQ(g_SoftImageTable.count, 0);
    EXPECT_EQ(g_SoftImageTable.mark, 0);
    EXPECT_EQ(CountLiveBlocks(), blocks_);

    Put(3, 1);
    Put(4, 1);
    ShutDownLibrary();
    EXPECT_EQ(g_SoftImageTable.count, 0);
    EXPECT_EQ(g_SoftImageTable.mark, 0);
    EXPECT_EQ(CountLiveBlocks(), 0);
}

}  // namespace
}  // namespace gfx_test

// The process heap as the tracked allocator uses it, and the minimal global blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/kernel/kernel.h"

namespace {

// True for n == 0, which the case that grows an empty block relies on.
bool AllBytes(const void* p, size_t n, unsigned char value) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != value) return false;
    return true;
}

TEST(KernelHeap, ReallocKeepsTheDataAndZeroesTheGrownTail) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    struct Case {
        // The sizes cover a small step, a jump to 1 MiB, growth from an empty block, which must
        // still have a non-null address, and a single byte past 4096.
        size_t from, to;
    } cases[] = {{64, 80}, {100, 1 << 20}, {0, 32}, {4096, 4097}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        auto* p = static_cast<unsigned char*>(HeapAlloc(heap, 0, c.from));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xAB, c.from);
        // Neighbours make the block move when it grows.
        std::vector<void*> blockers;
        for (int i = 0; i < 8; ++i) blockers.push_back(HeapAlloc(heap, 0, 16));
        // Leave old bytes behind a freed block, so a reused one is not zero by chance.
        void* dirty = HeapAlloc(heap, 0, c.to);
        std::memset(dirty, 0xCD, c.to);
        HeapFree(heap, 0, dirty);

        // The zero flag applies only to the bytes past the old size: from 64 to 80, bytes 0 to 63
        // stay 0xAB and 64 to 79 become 0.
        auto* q = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, c.to));
        ASSERT_NE(q, nullptr);
        EXPECT_TRUE(AllBytes(q, c.from, 0xAB));
        EXPECT_TRUE(AllBytes(q + c.from, c.to - c.from, 0));
        // The size reported is the one asked for, not a rounded one: 4097 stays 4097.
        EXPECT_EQ(HeapSize(heap, 0, q), c.to);
        // Once the reallocation succeeds only q may be freed, since p may point to memory the
        // block has left.
        EXPECT_TRUE(HeapFree(heap, 0, q));
        for (void* b : blockers) HeapFree(heap, 0, b);
    }
}

TEST(KernelHeap, ShrinkAndInPlaceOnly) {
    HANDLE heap = GetProcessHeap();
    auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 256));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllBytes(p, 256, 0));
    p[0] = 7;
    // Growth is refused when the block may not move. The caller still owns p, which is why the
    // test goes on using it.
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 512), nullptr);
    EXPECT_EQ(HeapSize(heap, 0, p), 256u);  // the failed call left the block alone
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, p, 100), p);
    EXPECT_EQ(HeapSize(heap, 0, p), 100u);
    // Without the in-place flag even a shrink may move the block, so from here on only q is used.
    auto* q = static_cast<unsigned char*>(HeapReAlloc(heap, 0, p, 10));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q[0], 7);
    EXPECT_EQ(HeapSize(heap, 0, q), 10u);
    EXPECT_TRUE(HeapFree(heap, 0, q));
}

TEST(KernelHeap, BadCallsFailCleanly) {
    HANDLE heap = GetProcessHeap();
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    // Unlike C's realloc, a null block is an error here and not a request for a new one.
    EXPECT_EQ(HeapReAlloc(heap, 0, nullptr, 16), nullptr);
    // Failure is reported as the largest SIZE_T, because 0 is a valid size for an empty block.
    EXPECT_EQ(HeapSize(heap, 0, nullptr), static_cast<SIZE_T>(-1));
    // Adding even a small header to this size would wrap round to a tiny number, so the request
    // has to fail before such a sum is used.
    EXPECT_EQ(HeapAlloc(heap, 0, static_cast<SIZE_T>(-1)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    int not_a_heap;
    EXPECT_EQ(HeapAlloc(&not_a_heap, 0, 16), nullptr);

    void* p = HeapAlloc(heap, 0, 32);
    EXPECT_TRUE(HeapFree(heap, 0, p));
    void* keep = HeapAlloc(heap, 0, 32);  // may reuse p's memory, now with a fresh header
    EXPECT_TRUE(HeapFree(heap, 0, keep));
}

TEST(KernelHeap, GlobalBlocks) {
    // GHND asks for a movable, zeroed block, so the handle has to go through GlobalLock to get an
    // address.
    HGLOBAL g = GlobalAlloc(GHND, 40);
    ASSERT_NE(g, nullptr);
    auto* p = static_cast<unsigned char*>(GlobalLock(g));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllBytes(p, 40, 0));
    EXPECT_EQ(GlobalSize(g), 40u);
    // GlobalUnlock returns FALSE when the last lock is gone as well as on failure; the last error
    // of ERROR_SUCCESS tells the two apart.
    EXPECT_FALSE(GlobalUnlock(g));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Null means success here; a failed GlobalFree returns the handle.
    EXPECT_EQ(GlobalFree(g), nullptr);
}

}  // namespace

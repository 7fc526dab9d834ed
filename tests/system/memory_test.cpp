/*
 * Drives the tracing allocator through allocate, free, reallocate, dump and check, and compares
 * the outcome with its own bookkeeping. A test takes blocks, looks up their records with
 * RecordOfBlock, and reads the list ends and totals in g_System; log text is mostly masked before
 * it is compared. The list and totals are global and outlive a test, so each test frees its
 * blocks, or the next would start from wrong counts.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "platform/win32/win32.h"
#include "tests/support/system_log_text.h"

namespace {

std::string ReadLog() {
    return doriz_test::ReadFileBytes("Log.txt");
}

// Stamps become "#", addresses "@".
std::string Mask(const std::string& text) {
    return doriz_test::MaskLogAddresses(doriz_test::MaskLogStamps(text));
}

class Memory : public ::testing::Test {
  protected:
    // Two tests compare the whole log with an expected text, so it must hold nothing from an
    // earlier test.
    void SetUp() override { doriz_test::StartLogHere(); }
};

}  // namespace

TEST_F(Memory, DumpListsLeaksNewestFirst) {
    char* first = static_cast<char*>(AllocMemory(3, "src/library/system/long_source_name.cpp", 42));
    std::memcpy(first, "abc", 3);
    auto* second = static_cast<unsigned char*>(AllocMemory(20, nullptr, 0));
    // Byte 1 is a printable A and the others start at 0x90, so the text column must show dots
    // around one letter. The dump shows 16 of the 20 bytes, the last being 0x90 + 15 = 0x9f.
    for (int i = 0; i < 20; ++i) second[i] = static_cast<unsigned char>(i == 1 ? 0x41 : 0x90 + i);
    void* freed = AllocMemory(8, "x.cpp", 1);
    FreeMemory(freed);
    const int first_id = RecordOfBlock(first)->id;
    const int second_id = RecordOfBlock(second)->id;

    DumpAllocatedMemory();

    char expected[1024];
    // Sizes are divided by 1024, so the total of 23 prints as 0.022. A null file name prints as
    // blanks, a long path keeps its last 15 characters, and the freed block has no row.
    std::snprintf(expected, sizeof(expected),
                  "#:\r\n"
                  "#:Alloc memory dump\r\n"
                  "#:\tsize:        20(     0.020kb)  file:%-26s  line:0      ID:%-5d  addr:@  "
                  "data:<.A..............> [90 41 92 93 94 95 96 97 98 99 9a 9b 9c 9d 9e 9f]\r\n"
                  "#:\tsize:         3(     0.003kb)  file:%-26s  line:42     ID:%-5d  addr:@  "
                  "data:<abc> [61 62 63]\r\n"
                  "#:\tTotal size:23(0.022kb)  Alloc num:2\r\n"
                  "#:\r\n",
                  "", second_id, "source_name.cpp", first_id);
    EXPECT_EQ(Mask(ReadLog()), expected);

    // The address is the caller's block, printed in full.
    char address[32];
    std::snprintf(address, sizeof(address), "addr:%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(first)));
    EXPECT_NE(ReadLog().find(address), std::string::npos);
    FreeMemory(first);
    FreeMemory(second);
}

TEST_F(Memory, FreeingEverythingLeavesTheEmptyDump) {
    std::vector<void*> blocks;
    for (uint32_t size : {1u, 100u, 7u}) blocks.push_back(AllocMemory(size));
    // Takes out the middle block, then the newest, which is the head, then the last one left, so
    // three different kinds of unlinking are met.
    FreeMemory(blocks[1]);
    FreeMemory(blocks[2]);
    FreeMemory(blocks[0]);
    FreeMemory(nullptr);
    EXPECT_EQ(g_System.alloc_head, &g_System.alloc_sentinel);
    EXPECT_EQ(g_System.alloc_sentinel.newer, nullptr);
    EXPECT_EQ(g_System.alloc_total_bytes, 0);
    EXPECT_EQ(g_System.alloc_count, 0);

    DumpAllocatedMemory();
    EXPECT_EQ(Mask(ReadLog()),
              "#:\r\n#:Alloc memory dump\r\n#:\tTotal size:0(0.000kb)  Alloc num:0\r\n#:\r\n");
}

TEST_F(Memory, ZeroSizedBlocksAreTracedWhileTheTrapSizeIsZero) {
    // A request for zero bytes still yields a pointer that has to be freed. The 4-byte block after
    // it must leave no line.
    void* p = AllocMemory(0);
    ASSERT_NE(p, nullptr);
    FreeMemory(p);
    void* q = AllocMemory(4);
    FreeMemory(q);
    const std::string log = Mask(ReadLog());
    EXPECT_NE(log.find("#:mem alloc  \tsize:         0(     0.000kb)"), std::string::npos) << log;
    EXPECT_NE(log.find("data:<> ]\r\n#:mem free  \tsize:         0"), std::string::npos) << log;
    EXPECT_EQ(log.find("size:         4"), std::string::npos) << log;
}

TEST_F(Memory, CheckFindsAnOverwrittenRecordAndReleasesTheLock) {
    void* a = AllocMemory(16);
    auto* b = static_cast<unsigned char*>(AllocMemory(16));
    void* c = AllocMemory(16);
    EXPECT_EQ(CheckMemoryRecords(), 0);

    // An underrun of the block before b's caller area reaches b's record.
    AllocationRecord* record = RecordOfBlock(b);
    record->size = 99;
    EXPECT_EQ(CheckMemoryRecords(), -1);
    const std::string log = Mask(ReadLog());
    EXPECT_NE(log.find("#:以下のメモリ確保情報が破損しました\tsize:        99"), std::string::npos)
        << log;

    bool other_thread_got_it = false;
    // A critical section lets its owner enter again, so a lock left held by the failed check would
    // go unnoticed on this thread. Another thread has to try it.
    std::thread([&] {
        other_thread_got_it = TryEnterCriticalSection(&g_System.alloc_lock) != FALSE;
        if (other_thread_got_it) LeaveCriticalSection(&g_System.alloc_lock);
    }).join();
    EXPECT_TRUE(other_thread_got_it);

    record->size = 16;
    EXPECT_EQ(CheckMemoryRecords(), 0);
    FreeMemory(a);
    FreeMemory(b);
    FreeMemory(c);
}

TEST_F(Memory, ReallocKeepsTheListAndGivesANewId) {
    void* older = AllocMemory(8);
    auto* p = static_cast<unsigned char*>(AllocMemory(4, "a.cpp", 1));
    void* newer = AllocMemory(8);
    std::memcpy(p, "wxyz", 4);
    const int old_id = RecordOfBlock(p)->id;

    // If growing moves the block, both neighbours must be pointed at the record's new place. The
    // old 4 bytes are kept, and the added ones, 4 to 99999, must read as zero.
    auto* q = static_cast<unsigned char*>(ReallocMemory(p, 100000, "b.cpp", 2));
    ASSERT_NE(q, nullptr);
    AllocationRecord* record = RecordOfBlock(q);
    EXPECT_EQ(0, std::memcmp(q, "wxyz", 4));
    for (int i = 4; i < 100000; ++i) ASSERT_EQ(q[i], 0) << i;
    EXPECT_NE(record->id, old_id);
    EXPECT_STREQ(record->name, "b.cpp");
    EXPECT_EQ(record->size, 100000u);
    EXPECT_EQ(record->older, RecordOfBlock(older));
    EXPECT_EQ(record->newer, RecordOfBlock(newer));
    EXPECT_EQ(RecordOfBlock(older)->newer, record);
    EXPECT_EQ(RecordOfBlock(newer)->older, record);
    // 100000 + 8 + 8: the old 4 bytes are taken off, and the count stays at 3.
    EXPECT_EQ(g_System.alloc_total_bytes, 100016);
    EXPECT_EQ(g_System.alloc_count, 3);
    EXPECT_EQ(CheckMemoryRecords(), 0);

    // The head moves with the block when the newest is reallocated.
    void* r = ReallocMemory(newer, 300000);
    EXPECT_EQ(g_System.alloc_head, RecordOfBlock(r));
    EXPECT_EQ(CheckMemoryRecords(), 0);
    FreeMemory(q);
    FreeMemory(r);
    FreeMemory(older);
    EXPECT_EQ(g_System.alloc_count, 0);
    EXPECT_EQ(g_System.alloc_total_bytes, 0);
}

TEST_F(Memory, SizesBeyondTheHeapFailCleanly) {
    void* kept = AllocMemory(5);
    // 0xFFFFFFF0 is 16 short of 2 to the 32nd, so adding a record's size to it in 32 bits would
    // wrap round to a small number.
    EXPECT_EQ(AllocMemory(0xFFFFFFF0u), nullptr);
    // A failed reallocation leaves the old block valid and in the list, so it is still the
    // caller's to free.
    EXPECT_EQ(ReallocMemory(kept, 0xFFFFFFF0u), nullptr);
    EXPECT_EQ(g_System.alloc_count, 1);
    EXPECT_EQ(g_System.alloc_head, RecordOfBlock(kept));
    EXPECT_EQ(CheckMemoryRecords(), 0);
    // Each failure lists what is held.
    const std::string log = ReadLog();
    size_t dumps = 0;
    for (size_t at = log.find("Alloc memory dump"); at != std::string::npos;
         at = log.find("Alloc memory dump", at + 1))
        ++dumps;
    EXPECT_EQ(dumps, 2u);
    FreeMemory(kept);
}

TEST_F(Memory, ZeroedAllocationAndNameTail) {
    // The name has 24 characters and the record keeps the last 15, the end being what tells source
    // files apart.
    auto* p = static_cast<unsigned char*>(AllocMemoryZeroed(64, "0123456789abcdefghij.cpp", 7));
    for (int i = 0; i < 64; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_STREQ(RecordOfBlock(p)->name, "9abcdefghij.cpp");
    EXPECT_EQ(RecordOfBlock(p)->line, 7);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    FreeMemory(p);
}

TEST_F(Memory, ThreadsShareTheListSafely) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::vector<void*> held;
            // Each thread frees its oldest block on every third pass, 666 times in all, while the
            // others go on adding at the head. The 1334 blocks still held are freed after the
            // loop.
            for (int i = 0; i < 2000; ++i) {
                held.push_back(AllocMemory(static_cast<uint32_t>(1 + (i + t) % 50)));
                if (i % 3 == 2) {
                    FreeMemory(held.front());
                    held.erase(held.begin());
                }
            }
            for (void* p : held) FreeMemory(p);
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(g_System.alloc_count, 0);
    EXPECT_EQ(g_System.alloc_total_bytes, 0);
    EXPECT_EQ(g_System.alloc_head, &g_System.alloc_sentinel);
}

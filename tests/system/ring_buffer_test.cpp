/*
 * Exercises the linked list and the ring buffer by setting up small known states, calling one
 * operation and checking links, positions and bytes. Ring tests either lay a ring out with
 * MakeRing or start from a zeroed one that grows on its first reserve, and end with
 * ReleaseRingBuffer. A longer run mixes WriteRing and ReadRingBuffer and holds the ring against a
 * deque.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/system/linked_list.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/ring_buffer.h"
#include "library/system/system_data.h"
#include "platform/win32/win32.h"

namespace {

// Writes as the ring's users do: reserve, then copy at the write position, wrapping.
int WriteRing(RingBuffer* ring, const uint8_t* bytes, int n) {
    // Reserving comes first because growth may move the data and both positions, so write_pos is
    // read only afterwards.
    if (ReserveRingBuffer(ring, n) != 0) return -1;
    for (int i = 0; i < n; ++i) {
        // The position may rest at size after a write and goes back to 0 just before the next
        // byte: in a ring of 10, a write at 9 leaves 10.
        if (ring->write_pos == ring->size) ring->write_pos = 0;
        ring->data[ring->write_pos++] = bytes[i];
    }
    ring->stored += n;
    return 0;
}

// A ring laid out by hand: `size` bytes numbered 0.., `stored` of them from `read_pos`.
RingBuffer MakeRing(int size, int read_pos, int stored) {
    RingBuffer ring{};
    ring.data = static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(size)));
    for (int i = 0; i < size; ++i) ring.data[i] = static_cast<uint8_t>(i);
    ring.size = size;
    ring.read_pos = read_pos;
    ring.stored = stored;
    // For size 50, read_pos 30 and stored 40 this gives 20. A full ring has equal positions, as an
    // empty one does, so stored alone tells them apart.
    ring.write_pos = (read_pos + stored) % size;
    return ring;
}

}  // namespace

TEST(LinkedList, AddAndRemoveKeepTheChainLinked) {
    LinkedListNode head, tail, a, b;
    InitLinkedList(&head, &tail);
    EXPECT_EQ(head.handle, -1);
    EXPECT_EQ(head.previous, nullptr);
    EXPECT_EQ(head.next, &tail);
    EXPECT_EQ(tail.previous, &head);
    EXPECT_EQ(tail.next, nullptr);

    int payload = 0;
    // A node goes in straight after the one given. The nodes live on this stack, so the list must
    // not free them.
    AddLinkedListNode(&head, &a, 7, &payload);
    AddLinkedListNode(&a, &b, 8, nullptr);
    EXPECT_EQ(a.handle, 7);
    EXPECT_EQ(a.data, &payload);
    EXPECT_EQ(head.next, &a);
    EXPECT_EQ(a.next, &b);
    EXPECT_EQ(b.next, &tail);
    EXPECT_EQ(tail.previous, &b);
    EXPECT_EQ(b.previous, &a);

    RemoveLinkedListNode(&a);
    EXPECT_EQ(head.next, &b);
    EXPECT_EQ(b.previous, &head);
    EXPECT_EQ(a.next, &b);  // its own links stay
    RemoveLinkedListNode(&b);
    EXPECT_EQ(head.next, &tail);
    EXPECT_EQ(tail.previous, &head);
}

TEST(RingBuffer, ReadWrapsAndPeekLeavesTheBytes) {
    RingBuffer ring = MakeRing(10, 8, 4);
    uint8_t out[4] = {};
    // From 8 the four bytes lie at 8, 9, 0 and 1. A last argument of 1 peeks; with 0 the read
    // position moves to (8 + 4) % 10 = 2.
    ASSERT_EQ(ReadRingBuffer(&ring, out, 4, 1), 0);
    const uint8_t expected[] = {8, 9, 0, 1};
    EXPECT_EQ(0, std::memcmp(out, expected, 4));
    EXPECT_EQ(ring.read_pos, 8);
    EXPECT_EQ(ring.stored, 4);
    std::memset(out, 0, sizeof(out));
    ASSERT_EQ(ReadRingBuffer(&ring, out, 4, 0), 0);
    EXPECT_EQ(0, std::memcmp(out, expected, 4));
    EXPECT_EQ(ring.read_pos, 2);
    EXPECT_EQ(ring.stored, 0);
    EXPECT_EQ(ReadRingBuffer(&ring, out, 1, 0), -1);
    EXPECT_EQ(ReadRingBuffer(&ring, out, -1, 0), -1);
    ReleaseRingBuffer(&ring);
}

TEST(RingBuffer, ReadingToTheEndLeavesAPositionThatNormalises) {
    RingBuffer ring = MakeRing(10, 6, 4);
    uint8_t out[4];
    ASSERT_EQ(ReadRingBuffer(&ring, out, 4, 0), 0);
    // 6 + 4 lands exactly on the end, where 10 and 0 mean the same place until the ring is
    // normalised.
    EXPECT_TRUE(ring.read_pos == 0 || ring.read_pos == 10);
    NormalizeRingBuffer(&ring);
    EXPECT_EQ(ring.read_pos, 0);
    ReleaseRingBuffer(&ring);
}

TEST(RingBuffer, ReserveGrowsAndUnwraps) {
    RingBuffer empty{};
    ASSERT_EQ(ReserveRingBuffer(&empty, 1), 0);
    EXPECT_EQ(empty.size, 1001);
    EXPECT_NE(empty.data, nullptr);
    ASSERT_EQ(ReserveRingBuffer(&empty, 1001), 0);
    EXPECT_EQ(empty.size, 1001);  // fits already
    ReleaseRingBuffer(&empty);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.size, 0);

    // 40 of 50 bytes used, wrapped around the end.
    RingBuffer ring = MakeRing(50, 30, 40);
    ASSERT_EQ(ReserveRingBuffer(&ring, 100), 0);
    EXPECT_EQ(ring.size, 1160);
    EXPECT_EQ(ring.read_pos, 0);
    EXPECT_EQ(ring.write_pos, 40);
    EXPECT_EQ(ring.stored, 40);
    // Growth lays the bytes out from 0 in reading order: data[0] is 30, data[19] is 49 and
    // data[20] is the old byte 0.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(ring.data[i], (30 + i) % 50) << i;
    ReleaseRingBuffer(&ring);
    EXPECT_EQ(g_System.alloc_count, 0);
}

TEST(RingBuffer, StreamThroughGrowthAndWrapping) {
    RingBuffer ring{};
    std::deque<uint8_t> model;
    uint8_t next = 0;
    uint32_t x = 12345;
    for (int step = 0; step < 3000; ++step) {
        // A fixed recurrence picks the steps, so a failure repeats. The upper bits give a length
        // from 0 to 699, bit 8 the direction and bit 9 whether to peek.
        x = x * 1103515245u + 12345u;
        const int n = static_cast<int>((x >> 16) % 700);
        if ((x >> 8) & 1) {
            std::vector<uint8_t> bytes(n);
            for (auto& b : bytes) model.push_back(b = next++);
            ASSERT_EQ(WriteRing(&ring, bytes.data(), n), 0);
        } else {
            std::vector<uint8_t> out(n + 1);
            const int peek = (x >> 9) & 1;
            // A read beyond the stored bytes must fail whole. The model stays as it is, so a later
            // step would show any byte lost here.
            if (static_cast<size_t>(n) > model.size()) {
                ASSERT_EQ(ReadRingBuffer(&ring, out.data(), n, peek), -1);
                continue;
            }
            ASSERT_EQ(ReadRingBuffer(&ring, out.data(), n, peek), 0);
            for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], model[i]) << "step " << step;
            if (!peek) model.erase(model.begin(), model.begin() + n);
        }
        ASSERT_EQ(ring.stored, static_cast<int>(model.size()));
        ASSERT_LE(ring.stored, ring.size);
    }
    ReleaseRingBuffer(&ring);
}

TEST(RingBuffer, ARingThatCannotGrowKeepsItsData) {
    g_System.winmm.timeGetTime = &timeGetTime;
    GetCurrentDirectoryA(MAX_PATH, g_System.log_directory);
    StartLogFile();

    RingBuffer ring = MakeRing(50, 30, 40);
    const RingBuffer before = ring;
    // The size wanted is 2147483000 + 1060 = 2147484060, past the signed 32-bit limit of
    // 2147483647, and the log must print it unwrapped. The failed call must leave the buffer and
    // its positions as they were.
    EXPECT_EQ(ReserveRingBuffer(&ring, 2147483000), -1);
    EXPECT_EQ(ring.data, before.data);
    EXPECT_EQ(ring.size, 50);
    EXPECT_EQ(ring.stored, 40);
    EXPECT_EQ(ring.read_pos, 30);
    uint8_t out[40];
    ASSERT_EQ(ReadRingBuffer(&ring, out, 40, 0), 0);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(out[i], (30 + i) % 50);
    ReleaseRingBuffer(&ring);

    std::ifstream file("Log.txt", std::ios::binary);
    const std::string log{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(
        log.find(
            ":リングバッファの再確保に失敗しました(確保しようとしたサイズ 2147484060 byte)\r\n"),
        std::string::npos)
        << log;
}

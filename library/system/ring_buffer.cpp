/*
 * Reads from and grows a byte ring whose contents may run past the end of the buffer and continue
 * at its start. Reading and reserving both normalise the positions first, then treat the data as
 * one piece or two. Growth copies it into a larger block in reading order, so it no longer wraps.
 */
#include "library/system/ring_buffer.h"

#include <cstring>

#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/memory.h"

void NormalizeRingBuffer(RingBuffer* ring) {
    if (ring->read_pos == ring->size) ring->read_pos = 0;
    if (ring->write_pos == ring->size) ring->write_pos = 0;
}

int ReadRingBuffer(RingBuffer* ring, void* dest, int32_t n, int32_t peek) {
    if (n < 0 || ring->stored < n) return -1;
    NormalizeRingBuffer(ring);
    auto* out = static_cast<uint8_t*>(dest);
    if (ring->read_pos + n <= ring->size) {
        CopyBytes(out, ring->data + ring->read_pos, static_cast<uint32_t>(n));
    } else {
        // With size 10, read position 8 and n 5, first is 2: bytes 8 and 9 are copied, then 3 from
        // the start, and the position goes 13 to 3.
        const int32_t first = ring->size - ring->read_pos;
        CopyBytes(out, ring->data + ring->read_pos, static_cast<uint32_t>(first));
        CopyBytes(out + first, ring->data, static_cast<uint32_t>(n - first));
    }
    if (!peek) {
        ring->read_pos += n;
        if (ring->read_pos >= ring->size) ring->read_pos -= ring->size;
        ring->stored -= n;
    }
    return 0;
}

int ReserveRingBuffer(RingBuffer* ring, int32_t n) {
    NormalizeRingBuffer(ring);
    if (static_cast<int64_t>(ring->stored) + n <= ring->size) return 0;

    // Computed in 64 bits so the limit check below sees the true value. Holding 1000 bytes and
    // asking for 500 gives 1500 + 500 + 1000 = 3000.
    const int64_t new_size = static_cast<int64_t>(ring->stored) * 3 / 2 + n + 1000;
    uint8_t* data = nullptr;
    if (new_size <= INT32_MAX)
        data = static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(new_size)));
    if (data == nullptr) {
        // The ring keeps what it holds: a caller may still read it or retry with less.
        WriteLogFormat("リングバッファの再確保に失敗しました(確保しようとしたサイズ %lld byte)",
                       static_cast<long long>(new_size));
        return -1;
    }

    if (ring->stored > 0) {
        if (ring->read_pos + ring->stored <= ring->size) {
            CopyBytes(data, ring->data + ring->read_pos, static_cast<uint32_t>(ring->stored));
        } else {
            const int32_t first = ring->size - ring->read_pos;
            CopyBytes(data, ring->data + ring->read_pos, static_cast<uint32_t>(first));
            CopyBytes(data + first, ring->data, static_cast<uint32_t>(ring->stored - first));
        }
    }
    FreeMemory(ring->data);
    ring->data = data;
    ring->size = static_cast<int32_t>(new_size);
    ring->read_pos = 0;
    // The copy starts at 0, so the next free byte follows the stored ones.
    ring->write_pos = ring->stored;
    return 0;
}

int ReleaseRingBuffer(RingBuffer* ring) {
    if (ring->data != nullptr) FreeMemory(ring->data);
    std::memset(ring, 0, sizeof(*ring));
    return 0;
}

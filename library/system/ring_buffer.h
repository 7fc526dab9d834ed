// A growable byte ring. Writers make room with ReserveRingBuffer and then write at the write
// position themselves (wrapping at the size), adding to `stored`.
#pragma once

#include <cstdint>

struct RingBuffer {
    uint8_t* data;  // from AllocMemory, or null
    int32_t read_pos;
    int32_t write_pos;
    int32_t stored;
    int32_t size;
};

// A read or write position equal to the size becomes 0.
void NormalizeRingBuffer(RingBuffer* ring);
// Copies n bytes from the read position; unless `peek`, consumes them. -1 when fewer than n
// bytes are stored (or n is negative).
int ReadRingBuffer(RingBuffer* ring, void* dest, int32_t n, int32_t peek);
// Makes room for n more bytes, growing the buffer when needed. -1 when it cannot grow: the
// ring then keeps its data and size.
int ReserveRingBuffer(RingBuffer* ring, int32_t n);
// Frees the data and zeroes the record.
int ReleaseRingBuffer(RingBuffer* ring);

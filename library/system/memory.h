// The tracked allocator: every block the library allocates for itself carries an
// AllocationRecord in front of it and sits in one list, so that blocks still held at shut-down
// can be listed in the log and a write over a record can be detected. Safe from any thread.
#pragma once

#include <cstdint>

#include "library/system/system_data.h"

// Bytes in front of every caller block.
constexpr uint32_t kAllocationRecordBytes = sizeof(AllocationRecord);

// `file` is the caller's source file (its last 15 characters are kept) or null.
void* AllocMemory(uint32_t size, const char* file = nullptr, int16_t line = 0);
void* AllocMemoryZeroed(uint32_t size, const char* file = nullptr, int16_t line = 0);
// Null `p` allocates; on failure returns null and the old block stays valid. Bytes beyond
// the old size are zero.
void* ReallocMemory(void* p, uint32_t size, const char* file = nullptr, uint16_t line = 0);
void FreeMemory(void* p);

// 0 when every record matches its guard, -1 (after logging it) at the first damaged one.
int CheckMemoryRecords();
// Writes every live block into the log, newest first, and the totals line.
void DumpAllocatedMemory();
int LogMemoryTotals();
// Blocks now alive; fuzz targets compare it around an input, since the leak checker cannot
// see blocks that stay linked in the allocator's list.
int CountLiveBlocks();
void LogMemoryRecord(const AllocationRecord* record);

// The record in front of a caller block.
inline AllocationRecord* RecordOfBlock(void* p) {
    return reinterpret_cast<AllocationRecord*>(static_cast<unsigned char*>(p) -
                                               kAllocationRecordBytes);
}

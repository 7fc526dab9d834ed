/*
 * Puts a record in front of every heap block and chains the records from the newest, alloc_head,
 * back to a sentinel, so live blocks can be counted, listed and checked. Each record holds a copy
 * of its own header as a guard, so code that changes a header or link must call RefreshGuard or
 * CheckMemoryRecords will report damage. Allocating, freeing, checking and dumping hold
 * AllocatorLock, which is recursive because these functions call each other and the log may
 * allocate. LogMemoryTotals and LogMemoryRecord take no lock themselves.
 */
#include "library/system/memory.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "library/system/log.h"
#include "platform/win32/kernel/kernel.h"

namespace {

std::mutex g_lock_creation;

// Holds the allocator's recursive lock, creating it on first use.
class AllocatorLock {
  public:
    AllocatorLock() {
        if (!g_System.alloc_lock_initialised) {
            std::lock_guard<std::mutex> creating(g_lock_creation);
            // Tested again because another thread may have created the lock while this one waited;
            // initialising it twice would reset a lock in use.
            if (!g_System.alloc_lock_initialised) {
                InitializeCriticalSection(&g_System.alloc_lock);
                g_System.alloc_lock_initialised = 1;
            }
        }
        EnterCriticalSection(&g_System.alloc_lock);
    }
    ~AllocatorLock() { LeaveCriticalSection(&g_System.alloc_lock); }
    AllocatorLock(const AllocatorLock&) = delete;
    AllocatorLock& operator=(const AllocatorLock&) = delete;
};

unsigned char* BlockOf(AllocationRecord* record) {
    return reinterpret_cast<unsigned char*>(record) + kAllocationRecordBytes;
}

void RefreshGuard(AllocationRecord* record) {
    // Null is accepted so that callers can pass a neighbour that does not exist.
    if (record != nullptr) std::memcpy(record->guard, record, kAllocationHeaderBytes);
}

// Keeps the last 15 characters of the caller's file name.
void SetOrigin(AllocationRecord* record, const char* file, int16_t line) {
    // Clearing the whole field leaves a terminator after the copied part. "library/system/a.cpp"
    // has 20 characters and is kept as "ry/system/a.cpp".
    std::memset(record->name, 0, sizeof(record->name));
    if (file != nullptr) {
        const size_t length = std::strlen(file);
        const size_t keep = sizeof(record->name) - 1;
        std::memcpy(record->name, length > keep ? file + length - keep : file,
                    length > keep ? keep : length);
    }
    record->line = line;
    // ReallocMemory comes through here too, so a resized block gets a new id.
    record->id = g_System.alloc_next_id++;
}

bool Traced(uint32_t size) {
    // A negative trap size traces every block; a value of 64 traces only blocks of exactly 64
    // bytes.
    return g_System.alloc_trap_size < 0 ||
           static_cast<uint32_t>(g_System.alloc_trap_size) == size ||
           g_System.alloc_log_every_call == 1;
}

// Sizes whose record would not fit into the heap request.
bool TooLarge(uint32_t size) {
    // Subtracting from the maximum keeps the test itself from overflowing.
    return size > UINT32_MAX - kAllocationRecordBytes;
}

}  // namespace

void* AllocMemory(uint32_t size, const char* file, int16_t line) {
    AllocatorLock lock;
    void* raw =
        TooLarge(size) ? nullptr : HeapAlloc(GetProcessHeap(), 0, size + kAllocationRecordBytes);
    // Nothing has been linked or counted yet, so a failure leaves the chain as it was.
    if (raw == nullptr) {
        DumpAllocatedMemory();
        CheckMemoryRecords();
        return nullptr;
    }

    auto* record = static_cast<AllocationRecord*>(raw);
    record->size = size;
    SetOrigin(record, file, line);

    // The first allocation starts the chain at the sentinel, so a new record has a predecessor to
    // link to.
    if (g_System.alloc_head == nullptr) g_System.alloc_head = &g_System.alloc_sentinel;
    g_System.alloc_head->newer = record;
    record->older = g_System.alloc_head;
    record->newer = nullptr;
    g_System.alloc_head = record;
    RefreshGuard(record);
    // The predecessor's `newer` link has just changed, which makes its guard stale as well.
    RefreshGuard(record->older);

    // Counts the bytes asked for, without the records.
    g_System.alloc_total_bytes += static_cast<int32_t>(size);
    g_System.alloc_count += 1;

    if (Traced(size)) {
        WriteLog("mem alloc  ");
        LogMemoryRecord(record);
    }
    if (g_System.alloc_log_totals == 1) LogMemoryTotals();
    if (g_System.alloc_check_all == 1) CheckMemoryRecords();
    return BlockOf(record);
}

void* AllocMemoryZeroed(uint32_t size, const char* file, int16_t line) {
    void* p = AllocMemory(size, file, line);
    if (p != nullptr && size != 0) std::memset(p, 0, size);
    return p;
}

void* ReallocMemory(void* p, uint32_t size, const char* file, uint16_t line) {
    if (p == nullptr) return AllocMemory(size, file, static_cast<int16_t>(line));

    AllocatorLock lock;
    AllocationRecord* old_record = RecordOfBlock(p);
    // Address and size are saved now because the resize may move the block, and the old record
    // must not be read afterwards.
    const uintptr_t old_address = reinterpret_cast<uintptr_t>(old_record);
    const uint32_t old_size = old_record->size;
    // The heap flag zeroes the added part: growing from 100 to 150 bytes gives 50 zero bytes at
    // the end, whereas AllocMemory leaves new bytes unset.
    void* raw = TooLarge(size) ? nullptr
                               : HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, old_record,
                                             size + kAllocationRecordBytes);
    // The old block is still valid and linked, so the caller keeps `p`.
    if (raw == nullptr) {
        DumpAllocatedMemory();
        return nullptr;
    }

    auto* record = static_cast<AllocationRecord*>(raw);
    SetOrigin(record, file, static_cast<int16_t>(line));
    // The links moved along with the contents, but both neighbours and the head may still hold the
    // old address.
    if (record->older != nullptr) record->older->newer = record;
    if (record->newer != nullptr) record->newer->older = record;
    if (reinterpret_cast<uintptr_t>(g_System.alloc_head) == old_address)
        g_System.alloc_head = record;

    g_System.alloc_total_bytes -= static_cast<int32_t>(old_size);
    record->size = size;
    g_System.alloc_total_bytes += static_cast<int32_t>(size);

    RefreshGuard(record);
    RefreshGuard(record->older);
    RefreshGuard(record->newer);

    if (Traced(size)) {
        WriteLog("mem realloc  ");
        LogMemoryRecord(record);
    }
    if (g_System.alloc_log_totals == 1) LogMemoryTotals();
    if (g_System.alloc_check_all == 1) CheckMemoryRecords();
    return BlockOf(record);
}

void FreeMemory(void* p) {
    if (p == nullptr) return;

    AllocatorLock lock;
    AllocationRecord* record = RecordOfBlock(p);
    g_System.alloc_total_bytes -= static_cast<int32_t>(record->size);
    g_System.alloc_count -= 1;
    // Checked before unlinking, so damage to the very record being freed is still found.
    if (g_System.alloc_check_all == 1) CheckMemoryRecords();

    if (record->older != nullptr) record->older->newer = record->newer;
    if (record->newer != nullptr) record->newer->older = record->older;
    // Freeing the newest block makes its predecessor the head, which is the sentinel when no other
    // block is left.
    if (g_System.alloc_head == record) g_System.alloc_head = record->older;
    RefreshGuard(record->newer);
    RefreshGuard(record->older);

    if (Traced(record->size)) {
        WriteLog("mem free  ");
        LogMemoryRecord(record);
    }
    if (g_System.alloc_log_totals == 1) LogMemoryTotals();
    // Comes last, because the trace above still reads the record and its data.
    HeapFree(GetProcessHeap(), 0, record);
}

int CheckMemoryRecords() {
    AllocatorLock lock;
    // Runs from newest to oldest and stops at the first damaged record, whose links can no longer
    // be relied on. A null head means nothing was allocated yet.
    for (AllocationRecord* record = g_System.alloc_head;
         record != nullptr && record != &g_System.alloc_sentinel; record = record->older) {
        if (std::memcmp(record, record->guard, kAllocationHeaderBytes) != 0) {
            WriteLog("以下のメモリ確保情報が破損しました");
            LogMemoryRecord(record);
            return -1;
        }
    }
    return 0;
}

void DumpAllocatedMemory() {
    AllocatorLock lock;
    WriteLog("\n");
    WriteLog("Alloc memory dump\n");
    for (AllocationRecord* record = g_System.alloc_head;
         record != nullptr && record != &g_System.alloc_sentinel; record = record->older)
        LogMemoryRecord(record);
    LogMemoryTotals();
    WriteLog("\n");
}

int CountLiveBlocks() {
    AllocatorLock lock;
    return g_System.alloc_count;
}

int LogMemoryTotals() {
    return WriteLogFormat("\tTotal size:%d(%.3fkb)  Alloc num:%d", g_System.alloc_total_bytes,
                          g_System.alloc_total_bytes * (1.0 / 1024), g_System.alloc_count);
}

void LogMemoryRecord(const AllocationRecord* record) {
    // A damaged record may have lost its terminator.
    char name[sizeof(record->name) + 1];
    std::memcpy(name, record->name, sizeof(record->name));
    name[sizeof(record->name)] = '\0';

    const unsigned char* block =
        reinterpret_cast<const unsigned char*>(record) + kAllocationRecordBytes;
    const uint32_t shown = record->size < 16 ? record->size : 16;

    char line[256];
    // The line number is stored signed in 16 bits; the unsigned cast prints 40000 rather than
    // -25536.
    int length = std::snprintf(
        line, sizeof(line),
        "\tsize:%10d(%10.3fkb)  file:%-26s  line:%-5d  ID:%-5d  addr:%016llx  data:<",
        static_cast<int32_t>(record->size), record->size / 1024.0, name,
        static_cast<int>(static_cast<uint16_t>(record->line)), static_cast<int>(record->id),
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
    // Bytes below 0x20 or from 0x80 up become dots, so block data cannot break the log line. The
    // bytes 41 42 0a end up as "<AB.> [41 42 0a]".
    for (uint32_t i = 0; i < shown; ++i)
        line[length++] = (block[i] < 0x20 || block[i] >= 0x80) ? '.' : static_cast<char>(block[i]);
    line[length++] = '>';
    line[length++] = ' ';
    line[length++] = '[';
    for (uint32_t i = 0; i < shown; ++i)
        length += std::snprintf(line + length, sizeof(line) - length, "%02x ", block[i]);
    // The closing bracket takes the place of the last blank, or of the opening bracket.
    line[length - 1] = ']';
    line[length] = '\n';
    line[length + 1] = '\0';
    WriteLog(line);
}

// Library handles (kind tag, check value, slot) and the graph table: creating, looking up and
// deleting graphs, their lost flags and the shared record of the file each came from.
#pragma once

#include <cstdint>

#include "library/softrender/memimg.h"

struct GraphBase;
struct GraphTile;

constexpr int32_t kHandleKindMask = 0x78000000;
constexpr int32_t kHandleCheckMask = 0x07FF0000;
constexpr int32_t kHandleIndexMask = 0x0000FFFF;
constexpr int32_t kGraphHandleTag = 0x08000000;
constexpr int kMaxGraphs = 32768;

struct GraphFileNameRecord {
    uint32_t ref_count;
    char path[1];  // zero-terminated full path
};

struct GraphRecord {
    uint32_t check;
    int32_t handle;
    int32_t* lost_flag;
    GraphBase* base;
    int32_t movie;  // -1 none
    GraphFileNameRecord* file_name;
    int32_t reload_x, reload_y;
    uint32_t reload_flag;
    int32_t x, y;
    int32_t width, height;
    void* owned_buffer[2];
    uint32_t owned_word[2];
    int32_t tile_count;  // device storage
    GraphTile* tiles;
    MEMIMG view;  // software storage: this graph's view onto the base's MEMIMG
};

struct GraphTable {
    GraphRecord* slots[kMaxGraphs];
    int32_t count;
    int32_t mark;  // one past the highest slot used since the table was last empty
    int32_t next_check;
};

extern GraphTable g_GraphTable;

int AddGraphHandle();
GraphRecord* GetGraphRecord(int handle);
int IsGraphHandleValid(int handle);
int SetGraphLostFlag(int handle, int32_t* flag);
int GetGraphSize(int handle, int* width, int* height);
int SetGraphFileNameRef(int handle, const char* path, int source);
int DeleteGraph(int handle, int log_flag = 0);
int DeleteAllGraphs(int log_flag = 0);
// Empties the table's count and mark (graphics start-up).
void ResetGraphTableCounters();

/*
 * Keeps graph records in a fixed table and gives callers integer handles that stop working once
 * the graph is deleted. A handle joins a kind tag, a check value and a slot index; GetGraphRecord
 * tests all three, and the other lookups by handle go through it. Several graphs may share one
 * GraphBase or one file name record, both counted, so DeleteGraph frees either only with its last
 * user. The table's mark bounds the scan in DeleteAllGraphs and lets AddGraphHandle take a fresh
 * slot without searching.
 */
#include "library/graphics/graph_handles.h"

#include <cstring>

#include "library/graphics/device_formats.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/movie_hooks.h"
#include "library/graphics/render_state_cache.h"
#include "library/system/base_helpers.h"
#include "library/system/fatal_error.h"
#include "library/system/log.h"
#include "library/system/memory.h"

GraphTable g_GraphTable;

// Slots are taken at mark until it reaches kMaxGraphs; only then is the table searched for a gap,
// which must exist because count is below the limit. With check 5 and slot 3 the handle is (0x805
// << 16) | 3 = 0x08050003.
int AddGraphHandle() {
    GraphTable& t = g_GraphTable;
    if (t.count == kMaxGraphs) FatalErrorExit("グラフィックの数が許容量を越えました終了します");
    int slot = t.mark;
    if (t.mark >= kMaxGraphs)
        for (slot = 0; t.slots[slot]; ++slot) {
        }
    auto* r = static_cast<GraphRecord*>(AllocMemoryZeroed(sizeof(GraphRecord), __FILE__, __LINE__));
    if (!r) FatalErrorExit("メモリの確保に失敗しました");
    t.slots[slot] = r;
    r->check = static_cast<uint32_t>(t.next_check);
    t.next_check = t.next_check == 2047 ? 0 : t.next_check + 1;
    r->handle = static_cast<int32_t>(((r->check | 0x800u) << 16) | static_cast<uint32_t>(slot));
    r->movie = -1;
    ++t.count;
    if (slot == t.mark) ++t.mark;
    return r->handle;
}

// A deleted graph's handle fails even when its slot is in use again, because the new record
// carries another check value; values repeat after 2048 creations.
GraphRecord* GetGraphRecord(int handle) {
    if (handle < 0 || (handle & kHandleKindMask) != kGraphHandleTag) return nullptr;
    const int index = handle & kHandleIndexMask;
    if (index >= kMaxGraphs) return nullptr;
    GraphRecord* r = g_GraphTable.slots[index];
    if (!r || static_cast<int32_t>(r->check << 16) != (handle & kHandleCheckMask)) return nullptr;
    return r;
}

int IsGraphHandleValid(int handle) {
    return GetGraphRecord(handle) ? 1 : 0;
}

// The pointer is kept, so the int must outlive the graph or be replaced by null. It reads 0 from
// here on and 1 once DeleteGraph has removed the graph.
int SetGraphLostFlag(int handle, int32_t* flag) {
    GraphRecord* r = GetGraphRecord(handle);
    if (!r) return -1;
    r->lost_flag = flag;
    if (flag) *flag = 0;
    return 0;
}

int GetGraphSize(int handle, int* width, int* height) {
    int w, h;
    if (handle == -2 || handle == -4) {
        GetScreenSizeOrDefault(&w, &h);
    } else {
        GraphRecord* r = GetGraphRecord(handle);
        if (!r) return -1;
        w = r->width;
        h = r->height;
    }
    if (width) *width = w;
    if (height) *height = h;
    return 0;
}

namespace {
void DropFileName(GraphRecord* r) {
    if (r->file_name && --r->file_name->ref_count == 0) FreeMemory(r->file_name);
    r->file_name = nullptr;
}
}  // namespace

int SetGraphFileNameRef(int handle, const char* path, int source) {
    GraphRecord* r = GetGraphRecord(handle);
    if (!r) return -1;
    DropFileName(r);
    if (path) {
        char full[MAX_PATH * 2];
        ConvertToFullPath(path, full, nullptr);
        const uint32_t length = static_cast<uint32_t>(std::strlen(full));
        // The record's one-char path array already makes room for the terminator, so length needs
        // no extra byte.
        auto* name = static_cast<GraphFileNameRecord*>(
            AllocMemory(sizeof(GraphFileNameRecord) + length, __FILE__, __LINE__));
        if (!name)
            return WriteLog(
                "転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
        name->ref_count = 1;
        std::memcpy(name->path, full, length + 1);
        r->file_name = name;
    } else if (source != -1) {
        GraphRecord* s = GetGraphRecord(source);
        if (s && s->file_name) {
            r->file_name = s->file_name;
            ++r->file_name->ref_count;
        }
    }
    return 0;
}

int DeleteGraph(int handle, int) {
    GraphRecord* r = GetGraphRecord(handle);
    if (!r) return -1;
    // Drawing must never go on into a freed graph: its target or blend graph falls back first.
    if (handle == g_DrawState.draw_target && g_Graphics.started) SelectDrawTarget(-2);
    if (handle == g_DrawState.blend_graph)
        SetBlendGraph(-1, g_DrawState.blend_graph_param[0], g_DrawState.blend_graph_param[1]);
    // A later check value may come back to this slot: forget the handle, not just the graph.
    if (handle == g_RenderCache.white_graph) g_RenderCache.white_graph = 0;
    GraphTable& t = g_GraphTable;
    const int slot = handle & kHandleIndexMask;
    if (r->movie != -1) g_MovieGraphHooks.close(r->movie);
    if (GraphBase* base = r->base) {
        // In software storage the view looks onto the base's image, so it is released before that
        // image can go.
        if (!base->desc.uses_textures) ReleaseMemImg(&r->view);
        if (--base->ref_count == 0) {
            ReleaseGraphBaseResources(base);
            if (base->desc.uses_textures)
                ReleaseGraphBaseTextures(base);
            else
                ReleaseMemImg(&base->memimg);
            if (base->tiles) FreeMemory(base->tiles);
            FreeMemory(base);
        }
        r->base = nullptr;
    }
    if (r->tiles) FreeMemory(r->tiles);
    for (void* p : r->owned_buffer)
        if (p) FreeMemory(p);
    DropFileName(r);
    --t.count;
    t.slots[slot] = nullptr;
    // Deleting the top slot pulls mark down past the empty slots beneath it: with slots 0 and 5 in
    // use, deleting 5 takes mark from 6 to 1.
    if (slot == t.mark - 1) {
        if (t.count == 0) t.mark = 0;
        while (t.mark > 0 && !t.slots[t.mark - 1]) --t.mark;
    }
    if (r->lost_flag) *r->lost_flag = 1;
    FreeMemory(r);
    return 0;
}

int DeleteAllGraphs(int log_flag) {
    if (!g_Graphics.started) return 0;
    for (int i = 0; i < g_GraphTable.mark; ++i) {
        GraphRecord* r = g_GraphTable.slots[i];
        if (r)
            DeleteGraph(static_cast<int>(((r->check | 0x800u) << 16) | static_cast<uint32_t>(i)),
                        log_flag);
    }
    return 0;
}

// The slots themselves are not cleared, so the table must already be empty: a record still there
// would be overwritten by AddGraphHandle. The check counter runs on across starts.
void ResetGraphTableCounters() {
    g_GraphTable.count = 0;
    g_GraphTable.mark = 0;
}

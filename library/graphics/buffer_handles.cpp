/*
 * Hands out integer handles for vertex buffers, index buffers and shaders, and keeps each record's
 * data in system memory so that its device object can be dropped and rebuilt. An Add function
 * allocates a record, takes a slot in the table of its kind, then tries to make the device object;
 * lookups, writes and deletions go through the handle. Writes reach the device buffer when there
 * is one, and the copy. Around a device reset, ReleaseBufferAndShaderObjects runs first and
 * RestoreBufferAndShaderObjects after it; records and handles stay valid throughout.
 */
#include "library/graphics/buffer_handles.h"

#include <cstring>

#include "library/graphics/device_formats.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/system/log.h"
#include "library/system/memory.h"

namespace {

// A kind's slots with a count and a high-water mark (one past the highest used slot), as the
// graph table keeps them.
template <class Record, int N>
struct HandleTable {
    // Kind bits of the handles, all in the upper half and above the 11 bits that a check value can
    // fill.
    int32_t tag;
    Record* slots[N];
    int32_t count;
    int32_t mark;
    // Check value for the next record taken. It runs 0 to 2047 and wraps, so a handle kept after
    // its deletion fails in Find even when its slot is in use again, until the same value comes
    // round for that slot.
    int32_t next_check;

    // Appends at the mark while there is room above it, so holes left by deletions are reused only
    // once the mark has reached N. Returns -1 when full and leaves the record to the caller.
    int Take(Record* r) {
        if (count == N) return -1;
        int slot = mark;
        // The scan has no bound of its own: the count test above guarantees an empty slot.
        if (mark >= N)
            for (slot = 0; slots[slot]; ++slot) {
            }
        slots[slot] = r;
        r->check = static_cast<uint32_t>(next_check);
        next_check = next_check == 2047 ? 0 : next_check + 1;
        r->handle = Handle(r->check, slot);
        ++count;
        if (slot == mark) ++mark;
        return r->handle;
    }
    // Packs kind and check into the upper 16 bits and the slot into the lower. With tag
    // 0x70000000, check 5 and slot 3 the handle is 0x70050003.
    int32_t Handle(uint32_t check, int slot) const {
        const uint32_t kind = static_cast<uint32_t>(tag) >> 16;
        return static_cast<int32_t>(((check | kind) << 16) | static_cast<uint32_t>(slot));
    }
    // Null unless kind, slot range and check value all match, so a handle of another kind or of a
    // deleted record is turned away.
    Record* Find(int handle) const {
        if (handle < 0 || (handle & kHandleKindMask) != tag) return nullptr;
        const int slot = handle & kHandleIndexMask;
        if (slot >= N) return nullptr;
        Record* r = slots[slot];
        if (!r || static_cast<int32_t>(r->check << 16) != (handle & kHandleCheckMask))
            return nullptr;
        return r;
    }
    // Expects a handle that Find has just accepted; nothing is tested here. Neither the record nor
    // its device object is freed.
    void Remove(int handle) {
        const int slot = handle & kHandleIndexMask;
        slots[slot] = nullptr;
        --count;
        // Only removing the top slot lowers the mark, past any holes beneath it. With slots 0 to 2
        // used, removing 1 leaves the mark at 3; removing 2 then drops it to 1.
        if (slot == mark - 1) {
            if (count == 0) mark = 0;
            while (mark > 0 && !slots[mark - 1]) --mark;
        }
    }
    // Deletes every record below the mark, reading the mark again after each deletion.
    template <class Delete>
    void DeleteAll(Delete del) {
        // `del` has to end in Remove, which may lower the mark during the loop.
        for (int i = 0; i < mark; ++i)
            if (Record* r = slots[i]) del(Handle(r->check, i));
    }
};

// Only the tag is given; the other members start at zero, so the first record of a table gets slot
// 0 and check 0.
HandleTable<VertexBufferRecord, kMaxBufferHandles> g_VertexBuffers{kVertexBufferHandleTag};
HandleTable<IndexBufferRecord, kMaxBufferHandles> g_IndexBuffers{kIndexBufferHandleTag};
HandleTable<ShaderRecord, kMaxShaderHandles> g_Shaders{kShaderHandleTag};

template <class T>
void ReleaseObject(T*& p) {
    // Clearing the caller's pointer makes a second release do nothing and marks the object as
    // missing.
    if (p) p->Release();
    p = nullptr;
}

// A record with its element copy in one allocation.
template <class Record>
Record* NewBufferRecord(int type, int element_size, int element_count) {
    if (element_size <= 0 || element_count <= 0) return nullptr;
    // Multiplied in 64 bits, so the limit sees the true size. Staying within 64 MiB also keeps the
    // later 32-bit products of size and count from overflowing.
    const uint64_t bytes = static_cast<uint64_t>(element_size) * element_count;
    if (bytes > (64u << 20)) return nullptr;
    auto* r = static_cast<Record*>(
        AllocMemoryZeroed(static_cast<uint32_t>(sizeof(Record) + bytes), __FILE__, __LINE__));
    if (!r) return nullptr;
    r->type = type;
    r->element_size = element_size;
    r->element_count = element_count;
    // The elements follow the record directly, so one FreeMemory of the record frees both; the
    // copy must not be freed by itself.
    r->copy = reinterpret_cast<uint8_t*>(r + 1);
    return r;
}

// Fits [first, first + count) into the record's elements.
template <class Record>
bool Fits(const Record* r, int first, int count) {
    // Summed in 64 bits so that a large `first` cannot wrap. Of 100 elements, first 90 with count
    // 10 fits and count 11 does not.
    return first >= 0 && count >= 0 && static_cast<int64_t>(first) + count <= r->element_count;
}

template <class Record>
int WriteBuffer(Record* r, int first, const void* data, int count, const char* lock_failed) {
    if (!r || !Fits(r, first, count)) return -1;
    const uint32_t offset = static_cast<uint32_t>(first * r->element_size);
    const uint32_t bytes = static_cast<uint32_t>(count * r->element_size);
    // Having no device buffer is no error: the copy still takes the elements, and the next
    // recreation uploads them.
    if (r->buffer) {
        void* locked = nullptr;
        // A failed lock returns before the copy is touched, so the new elements land in neither
        // place.
        if (r->buffer->Lock(offset, bytes, &locked, 0) != D3D_OK) return WriteLog(lock_failed);
        std::memcpy(locked, data, bytes);
        r->buffer->Unlock();
    }
    std::memcpy(r->copy + offset, data, bytes);
    return 0;
}

// Overwrites r->shader without releasing it, so it must be null on entry: fresh from the zeroed
// allocation or cleared by ReleaseBufferAndShaderObjects. If creation fails it stays null.
void CreateShaderObject(ShaderRecord* r) {
    IDirect3DDevice9* device = g_D3D.device;
    if (!device) return;
    const auto* code = reinterpret_cast<const DWORD*>(r->code);
    if (r->kind) {
        IDirect3DVertexShader9* s = nullptr;
        if (device->CreateVertexShader(code, &s) == D3D_OK) r->shader = s;
    } else {
        IDirect3DPixelShader9* s = nullptr;
        if (device->CreatePixelShader(code, &s) == D3D_OK) r->shader = s;
    }
}

}  // namespace

int AddVertexBufferHandle(int type, int element_size, int element_count) {
    auto* r = NewBufferRecord<VertexBufferRecord>(type, element_size, element_count);
    if (!r) return -1;
    if (g_VertexBuffers.Take(r) < 0) {
        FreeMemory(r);
        return -1;
    }
    // Has to follow Take, because the upload looks the record up again by r->handle. The result is
    // ignored, since a record without a device buffer is still usable.
    RecreateVertexBufferObject(r);
    return r->handle;
}

int AddIndexBufferHandle(int type, int element_size, int element_count) {
    auto* r = NewBufferRecord<IndexBufferRecord>(type, element_size, element_count);
    if (!r) return -1;
    if (g_IndexBuffers.Take(r) < 0) {
        FreeMemory(r);
        return -1;
    }
    RecreateIndexBufferObject(r);
    return r->handle;
}

int AddShaderHandle(int kind, const void* code, int code_bytes) {
    if (!code || code_bytes <= 0 || code_bytes > (1 << 20)) return -1;
    // Rounded up to whole tokens, the tail zeroed.
    const uint32_t words = static_cast<uint32_t>(code_bytes + 3) / 4;
    // 10 bytes of code give 3 words; the last two bytes stay zero from the allocation.
    auto* r = static_cast<ShaderRecord*>(AllocMemoryZeroed(
        static_cast<uint32_t>(sizeof(ShaderRecord) + words * 4), __FILE__, __LINE__));
    if (!r) return -1;
    r->kind = kind;
    r->code = reinterpret_cast<uint32_t*>(r + 1);
    std::memcpy(r->code, code, static_cast<size_t>(code_bytes));
    if (g_Shaders.Take(r) < 0) {
        FreeMemory(r);
        return -1;
    }
    CreateShaderObject(r);
    return r->handle;
}

VertexBufferRecord* GetVertexBufferRecord(int handle) {
    return g_VertexBuffers.Find(handle);
}
IndexBufferRecord* GetIndexBufferRecord(int handle) {
    return g_IndexBuffers.Find(handle);
}
ShaderRecord* GetShaderRecord(int handle) {
    return g_Shaders.Find(handle);
}

int DeleteVertexBuffer(int handle) {
    VertexBufferRecord* r = g_VertexBuffers.Find(handle);
    if (!r) return -1;
    ReleaseObject(r->buffer);
    // The slot is emptied before the memory goes, so the table never points at a freed record.
    g_VertexBuffers.Remove(handle);
    FreeMemory(r);
    return 0;
}

int DeleteIndexBuffer(int handle) {
    IndexBufferRecord* r = g_IndexBuffers.Find(handle);
    if (!r) return -1;
    ReleaseObject(r->buffer);
    g_IndexBuffers.Remove(handle);
    FreeMemory(r);
    return 0;
}

int DeleteShader(int handle) {
    ShaderRecord* r = g_Shaders.Find(handle);
    if (!r) return -1;
    ReleaseObject(r->shader);
    g_Shaders.Remove(handle);
    FreeMemory(r);
    return 0;
}

int DeleteAllVertexBuffers() {
    if (!g_Graphics.started) return 0;
    // Going through the ordinary delete function releases the device object, empties the slot and
    // frees the record just as a single deletion does.
    g_VertexBuffers.DeleteAll(DeleteVertexBuffer);
    return 0;
}

int DeleteAllIndexBuffers() {
    if (!g_Graphics.started) return 0;
    g_IndexBuffers.DeleteAll(DeleteIndexBuffer);
    return 0;
}

int DeleteAllShaders() {
    if (!g_Graphics.started) return 0;
    g_Shaders.DeleteAll(DeleteShader);
    return 0;
}

int WriteVertexBuffer(int first, const void* data, int count, int handle) {
    return WriteBuffer(g_VertexBuffers.Find(handle), first, data, count,
                       "頂点バッファのロックに失敗しました\n");
}

int WriteIndexBuffer(int first, const void* data, int count, int handle) {
    return WriteBuffer(g_IndexBuffers.Find(handle), first, data, count,
                       "インデックスバッファのロックに失敗しました\n");
}

IDirect3DVertexBuffer9* CreateDeviceVertexBuffer(int length, uint32_t usage, uint32_t format,
                                                 D3DPOOL pool) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    if (!g_D3D.device || length <= 0 ||
        g_D3D.device->CreateVertexBuffer(static_cast<UINT>(length), usage, format, pool, &buffer,
                                         nullptr) != D3D_OK)
        return nullptr;
    return buffer;
}

IDirect3DIndexBuffer9* CreateDeviceIndexBuffer(int length, uint32_t usage, D3DFORMAT format,
                                               D3DPOOL pool) {
    IDirect3DIndexBuffer9* buffer = nullptr;
    if (!g_D3D.device || length <= 0 ||
        g_D3D.device->CreateIndexBuffer(static_cast<UINT>(length), usage, format, pool, &buffer,
                                        nullptr) != D3D_OK)
        return nullptr;
    return buffer;
}

// Returns 0 without making anything when the device is absent or not shader capable; the record
// then lives on its copy alone. An existing buffer is released first, so this can also replace
// one.
int RecreateVertexBufferObject(VertexBufferRecord* r) {
    if (!g_DeviceCaps.shader_capable || !g_D3D.device) return 0;
    ReleaseObject(r->buffer);
    // Records of another type are declared by a vertex declaration.
    r->buffer = CreateDeviceVertexBuffer(r->element_count * r->element_size, D3DUSAGE_WRITEONLY,
                                         r->type == 0 ? kLitVertexFormat : 0, D3DPOOL_DEFAULT);
    if (!r->buffer) return WriteLog("頂点バッファの作成に失敗しました\n");
    // A new buffer has no defined contents, so the whole copy is uploaded through the normal write
    // path.
    WriteVertexBuffer(0, r->copy, r->element_count, r->handle);
    return 0;
}

int RecreateIndexBufferObject(IndexBufferRecord* r) {
    if (!g_DeviceCaps.shader_capable || !g_D3D.device) return 0;
    ReleaseObject(r->buffer);
    // The type alone picks the index format while element_size only sets the length, so they must
    // agree: 2 bytes with type 0, 4 with any other.
    r->buffer =
        CreateDeviceIndexBuffer(r->element_count * r->element_size, D3DUSAGE_WRITEONLY,
                                r->type == 0 ? D3DFMT_INDEX16 : D3DFMT_INDEX32, D3DPOOL_DEFAULT);
    if (!r->buffer) return WriteLog("インデックスバッファの作成に失敗しました\n");
    WriteIndexBuffer(0, r->copy, r->element_count, r->handle);
    return 0;
}

// Default-pool buffers must be gone before a Direct3D 9 device can be reset. Only the device
// objects go; slots, copies and shader code remain for the restore.
int ReleaseBufferAndShaderObjects() {
    for (int i = 0; i < g_VertexBuffers.mark; ++i)
        if (VertexBufferRecord* r = g_VertexBuffers.slots[i]) ReleaseObject(r->buffer);
    for (int i = 0; i < g_IndexBuffers.mark; ++i)
        if (IndexBufferRecord* r = g_IndexBuffers.slots[i]) ReleaseObject(r->buffer);
    for (int i = 0; i < g_Shaders.mark; ++i)
        if (ShaderRecord* r = g_Shaders.slots[i]) ReleaseObject(r->shader);
    return 0;
}

// Needs the release to have run first, as CreateShaderObject would otherwise lose the old shader's
// reference. One object failing does not stop the rest, and the result is 0 regardless.
int RestoreBufferAndShaderObjects() {
    for (int i = 0; i < g_VertexBuffers.mark; ++i)
        if (VertexBufferRecord* r = g_VertexBuffers.slots[i]) RecreateVertexBufferObject(r);
    for (int i = 0; i < g_IndexBuffers.mark; ++i)
        if (IndexBufferRecord* r = g_IndexBuffers.slots[i]) RecreateIndexBufferObject(r);
    for (int i = 0; i < g_Shaders.mark; ++i)
        if (ShaderRecord* r = g_Shaders.slots[i]) CreateShaderObject(r);
    return 0;
}

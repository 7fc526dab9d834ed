/*
 * Unpacks the shader archive, indexes the shaders in it and decides whether the device can use
 * them. LoadShaderPack decompresses the archive into image, decodes the pack member into a second
 * buffer and points the code tables into that buffer. SetupShaderUse requires the device
 * capabilities, a loaded pack and two successfully created probe shaders, and leaves the answer in
 * g_ShaderUse.in_use, which also controls whether constants are sent. ReleaseShaderTables needs
 * the device to still be there, while ReleaseShaderPack frees the memory and clears the code
 * tables.
 */
#include "library/graphics/shader_pack.h"

#include <cstring>

#include "library/graphics/device_formats.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/shader_constants.h"
#include "library/graphics/shader_pack_format.h"
#include "library/system/archive_format.h"
#include "library/system/log.h"
#include "library/system/memory.h"

ShaderUseState g_ShaderUse;

namespace {

// Far above what the pack needs; a broken image must not ask for more.
constexpr uint32_t kMaxShaderArchiveBytes = 64u << 20;

struct ShaderPack {
    const uint8_t* source = nullptr;  // the compressed archive image; null: the built-in one
    uint32_t source_size = 0;
    ArchiveState archive;
    uint8_t* image;  // the decompressed archive, from the first load attempt to shut-down
    uint8_t* pack;   // "DxShaderPack.bin"
    const uint32_t* vertex_code[kVertexShaderRecords][kShaderColumns];
    const uint32_t* pixel_code[kPixelShaderRecords][kShaderColumns];
    IDirect3DVertexShader9* vertex_object[kVertexShaderRecords][kShaderColumns];
    IDirect3DPixelShader9* pixel_object[kPixelShaderRecords][kShaderColumns];
    int32_t object_count;  // shader objects made and not yet released
};
// Static storage is zeroed first, so the pointers, tables and count without an initialiser start
// as null or 0.
ShaderPack g_Pack;

uint32_t Le16(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8);
}

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void ClearCodeTables() {
    std::memset(g_Pack.vertex_code, 0, sizeof g_Pack.vertex_code);
    std::memset(g_Pack.pixel_code, 0, sizeof g_Pack.pixel_code);
}

// The code tables point into the pack, so they are cleared with it; otherwise the getters would
// hand out freed memory.
void DropPackBuffer() {
    if (g_Pack.pack) FreeMemory(g_Pack.pack);
    g_Pack.pack = nullptr;
    ClearCodeTables();
}

// The decompressed member, or null.
uint8_t* DecodeMember(uint32_t* pack_size) {
    const uint8_t* record = FindArchiveFileRecord(&g_Pack.archive, kShaderPackMemberName);
    DxaFileRecord file;
    if (!record || !LoadDxaFileRecord(&g_Pack.archive, record, &file)) return nullptr;
    uint32_t position, size;
    if (LocateArchiveFile(&g_Pack.archive, kShaderPackMemberName, &position, &size) < 0)
        return nullptr;
    const auto* image = static_cast<const uint8_t*>(GetArchiveImage(&g_Pack.archive));
    const uint32_t image_size = g_Pack.archive.image_size;
    if (position > image_size) return nullptr;
    // A stored member takes up its plain size in the image, a compressed one its compressed size.
    // With position 900 in an image of 1000 bytes, at most 100 may follow; position was checked
    // first so that this subtraction cannot wrap.
    const uint32_t stored = file.compressed_size == kDxaStored ? size : file.compressed_size;
    if (stored > image_size - position) return nullptr;
    const uint8_t* data = image + position;
    // The first decode has no output buffer and yields just the size, which is checked before
    // memory is asked for.
    if (file.compressed_size != kDxaStored) size = DecodeArchiveLz(data, stored, nullptr, 0);
    if (size == kArchiveLzError || size > kMaxShaderArchiveBytes) return nullptr;
    // An empty member still gets one byte, so a null result means failure; IndexPack then rejects
    // it as too short.
    auto* pack = static_cast<uint8_t*>(AllocMemory(size ? size : 1, __FILE__, __LINE__));
    if (!pack) return nullptr;
    if (file.compressed_size == kDxaStored)
        std::memcpy(pack, data, size);
    else if (DecodeArchiveLz(data, stored, pack, size) != size) {
        FreeMemory(pack);
        return nullptr;
    }
    *pack_size = size;
    return pack;
}

// Points every table entry whose size is not 0 into the pack; false when the sizes run past
// its end or a shader is not whole tokens closed by the end token, up to which the device
// reads it.
bool IndexPack(uint32_t pack_size) {
    // The size table must fit whole. This also starts cursor at or below pack_size, and each
    // accepted shader keeps it there, so pack_size - cursor cannot wrap.
    if (pack_size < kShaderSizeTableBytes) return false;
    const uint8_t* sizes = g_Pack.pack;
    uint32_t cursor = kShaderSizeTableBytes;
    // sizes and cursor carry on from one record to the next and from the vertex table into the
    // pixel table, so the two loops below must run in the pack's order. Sizes 40, 0, 24 at the
    // start put shaders at 279552 and 279592 and leave the middle entry null.
    auto walk = [&](const uint32_t** entries) {
        for (int column = 0; column < kShaderColumns; ++column, sizes += kShaderSizeBytes) {
            const uint32_t size = Le16(sizes);
            if (size == 0) continue;
            // The order matters: a nonzero multiple of 4 is at least 4, and the size must fit the
            // pack before its last token is read. Sizes in whole tokens also keep every shader at
            // a multiple of 4 from the pack's start.
            if (size % 4 != 0 || size > pack_size - cursor ||
                Le32(g_Pack.pack + cursor + size - 4) != kShaderEndToken)
                return false;
            entries[column] = reinterpret_cast<const uint32_t*>(g_Pack.pack + cursor);
            cursor += size;
        }
        return true;
    };
    for (auto& record : g_Pack.vertex_code)
        if (!walk(record)) return false;
    for (auto& record : g_Pack.pixel_code)
        if (!walk(record)) return false;
    return true;
}

// Entries become null once released, so a second pass over the table cannot release them again.
template <class T>
void ReleaseAll(T* objects, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (objects[i]) {
            objects[i]->Release();
            objects[i] = nullptr;
        }
}

}  // namespace

int LoadShaderPack() {
    if (g_Pack.pack) return 1;
    // A failed earlier attempt left its image: it goes now rather than being lost.
    if (g_Pack.image) {
        // The archive was opened over the image, so its state goes before the memory does.
        ReleaseArchiveState(&g_Pack.archive);
        FreeMemory(g_Pack.image);
        g_Pack.image = nullptr;
    }
    ClearArchiveState(&g_Pack.archive);
    const uint8_t* source = g_Pack.source ? g_Pack.source : kShaderArchiveImage;
    const uint32_t source_size = g_Pack.source ? g_Pack.source_size : kShaderArchiveImageSize;
    // Runs the decoder without output to learn the size; the second run must produce exactly that
    // many bytes.
    const uint32_t size = DecodeArchiveLz(source, source_size, nullptr, 0);
    if (size == kArchiveLzError || size == 0 || size > kMaxShaderArchiveBytes) return 0;
    g_Pack.image = static_cast<uint8_t*>(AllocMemory(size, __FILE__, __LINE__));
    if (!g_Pack.image) return 0;
    if (DecodeArchiveLz(source, source_size, g_Pack.image, size) != size) return 0;
    if (OpenArchiveMem(&g_Pack.archive, g_Pack.image, size, nullptr) < 0) return 0;
    uint32_t pack_size = 0;
    // A failure from here on leaves the image and archive state in place, to be cleaned up by the
    // next load or by ReleaseShaderPack.
    g_Pack.pack = DecodeMember(&pack_size);
    if (!g_Pack.pack) return 0;
    if (!IndexPack(pack_size)) {
        // IndexPack may have filled part of the tables before it failed; this clears those entries
        // along with the buffer.
        DropPackBuffer();
        return 0;
    }
    return 1;
}

int SetupShaderUse() {
    // Releases earlier probe objects first, because creating new ones overwrites their table
    // entries.
    ReleaseShaderTables();
    g_ShaderUse.in_use = 0;
    if (!g_DeviceCaps.vertex_shader2 || !g_DeviceCaps.pixel_shader2) {
        WriteLogFormat("プログラマブルシェーダーを使用しません\n");
    } else {
        g_ShaderUse.in_use = 1;
        if (!g_Pack.pack && !LoadShaderPack()) {
            WriteLogFormat("シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
            g_ShaderUse.in_use = 0;
            WriteLogFormat("プログラマブルシェーダーを使用しません\n");
        } else {
            IDirect3DDevice9* device = g_D3D.device;
            // References into the object tables, so that the created shaders land where
            // ReleaseShaderTables finds them.
            auto& vs = g_Pack.vertex_object[kProbeVertexRecord][kProbeVertexColumn];
            auto& ps = g_Pack.pixel_object[kProbePixelRecord][kProbePixelColumn];
            const uint32_t* vs_code = g_Pack.vertex_code[kProbeVertexRecord][kProbeVertexColumn];
            const uint32_t* ps_code = g_Pack.pixel_code[kProbePixelRecord][kProbePixelColumn];
            // Both probes are tried even if the first fails, and either failure turns shaders off.
            // One that succeeded stays in its table and is counted for release.
            if (device->CreateVertexShader(reinterpret_cast<const DWORD*>(vs_code), &vs) == D3D_OK)
                ++g_Pack.object_count;
            else
                g_ShaderUse.in_use = 0;
            if (device->CreatePixelShader(reinterpret_cast<const DWORD*>(ps_code), &ps) == D3D_OK)
                ++g_Pack.object_count;
            else
                g_ShaderUse.in_use = 0;
            if (g_ShaderUse.in_use)
                WriteLogFormat("プログラマブルシェーダーを使用します\n");
            else
                WriteLogFormat("プログラマブルシェーダーを使用しません\n");
        }
    }
    static const float kVertexZero[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    static const float kPixelZero[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    // Done last, when in_use is final: the values are copied in every case but sent only if
    // shaders are used.
    SetVertexShaderConstantsF(0, kVertexZero, 1);
    SetPixelShaderConstantsF(0, kPixelZero, 1);
    return 0;
}

int IsShaderInUse() {
    return g_ShaderUse.in_use;
}

int ReleaseShaderTables() {
    IDirect3DDevice9* device = g_D3D.device;
    if (!device) return 0;
    // Unset before the release below, so the device no longer refers to the objects being
    // released.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    g_ShaderUse.vertex_shader = 0;
    g_ShaderUse.pixel_shader = 0;
    g_ShaderUse.declaration = 0;
    // The tables are large and nearly empty: walked only when something was made.
    if (g_Pack.object_count > 0) {
        // Walks the two-dimensional table as one flat array of 16384 * 6 = 98304 pointers.
        ReleaseAll(&g_Pack.vertex_object[0][0], sizeof g_Pack.vertex_object / sizeof(void*));
        ReleaseAll(&g_Pack.pixel_object[0][0], sizeof g_Pack.pixel_object / sizeof(void*));
        g_Pack.object_count = 0;
    }
    return 0;
}

int ReleaseShaderPack() {
    g_ShaderUse.in_use = 0;
    if (g_Pack.image) {
        ReleaseArchiveState(&g_Pack.archive);
        FreeMemory(g_Pack.image);
        g_Pack.image = nullptr;
    }
    DropPackBuffer();
    return 0;
}

// Resets the markers without calling the device; the objects in the tables and their count are
// left alone.
int ForgetShaderState() {
    g_ShaderUse.vertex_shader = 0;
    g_ShaderUse.pixel_shader = 0;
    g_ShaderUse.declaration = 0;
    return 0;
}

int UnsetDeviceShaders() {
    IDirect3DDevice9* device = g_D3D.device;
    // The marker is tested so that a draw with no shader set costs no device call.
    if (device && g_ShaderUse.vertex_shader) {
        device->SetVertexShader(nullptr);
        g_ShaderUse.vertex_shader = 0;
        g_ShaderUse.declaration = 0;
        g_RenderCache.fvf = 0;
    }
    if (device && g_ShaderUse.pixel_shader) {
        device->SetPixelShader(nullptr);
        g_ShaderUse.pixel_shader = 0;
    }
    g_ShaderUse.select_vertex = 0;
    g_ShaderUse.select_pixel = 0;
    return 0;
}

// Null stands both for a key outside the table and for an entry without code. The pointer is valid
// until the pack is dropped.
const uint32_t* GetVertexShaderCode(int record, int column) {
    if (record < 0 || record >= kVertexShaderRecords || column < 0 || column >= kShaderColumns)
        return nullptr;
    return g_Pack.vertex_code[record][column];
}

const uint32_t* GetPixelShaderCode(int record, int column) {
    if (record < 0 || record >= kPixelShaderRecords || column < 0 || column >= kShaderColumns)
        return nullptr;
    return g_Pack.pixel_code[record][column];
}

// SetupShaderUse fills just the probe entry, so other keys give null even when the pack has code
// for them.
IDirect3DVertexShader9* GetVertexShaderObject(int record, int column) {
    if (record < 0 || record >= kVertexShaderRecords || column < 0 || column >= kShaderColumns)
        return nullptr;
    return g_Pack.vertex_object[record][column];
}

IDirect3DPixelShader9* GetPixelShaderObject(int record, int column) {
    if (record < 0 || record >= kPixelShaderRecords || column < 0 || column >= kShaderColumns)
        return nullptr;
    return g_Pack.pixel_object[record][column];
}

// Keeps the pointer without copying, so the image must stay alive until it has been loaded. A pack
// already loaded stays in use until ReleaseShaderPack, since LoadShaderPack returns early while
// there is one.
int UseShaderArchiveImage(const void* image, uint32_t size) {
    g_Pack.source = static_cast<const uint8_t*>(image);
    g_Pack.source_size = image ? size : 0;
    return 0;
}

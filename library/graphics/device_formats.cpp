/*
 * Asks Direct3D 9 which formats and features the device offers, keeps the answers in
 * g_DeviceFormats and g_DeviceCaps, and looks after the display mode list and the release of the
 * device. ChooseDeviceFormats needs a live device and back buffer, and it records the back
 * buffer's format first because the later checks are made against it. The mode list is built on
 * demand and kept until it is rebuilt or Direct3D is released. ReleaseAllDeviceResources and
 * RestoreAllDeviceResources form a pair that drops and recreates textures, buffers and shader
 * objects while the graph table itself stays.
 */
#include "library/graphics/device_formats.h"

#include <cstring>

#include "library/graphics/buffer_handles.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/model_tables.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/shader_pack.h"
#include "library/graphics/vertex_declarations.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"

// Entries 0 to 5 are the texture colour classes, 6 to 10 DXT1 to DXT5, and 11 to 13 the render
// target formats for 16 bit, 32 bit and 32 bit with alpha. The named slots are filled from these
// or by checks of their own.
DeviceFormatTable g_DeviceFormats;
// shader_capable is an input to ChooseDeviceFormats, which keeps its value; the shader 2 flags
// depend on it.
DeviceCapsState g_DeviceCaps;

namespace {

// Owned here and allocated on the process heap. GetDisplayModeList hands out this very pointer, so
// a caller's copy goes stale when the list is rebuilt or released.
DisplayModeEntry* g_ModeList;
int g_ModeCount = -1;  // -1: not built

struct Candidate {
    D3DFORMAT format;
    const char* name;
};

// Tests a texture format on the default adapter against the current back buffer format, so
// g_DeviceFormats.back_buffer must be filled in before the first call.
bool Accepts(D3DFORMAT format, DWORD usage) {
    return g_D3D.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, g_DeviceFormats.back_buffer, usage,
                                        D3DRTYPE_TEXTURE, format) == D3D_OK;
}

// The first candidate the device accepts, or -1.
int Choose(const Candidate* list, int n, DWORD usage) {
    // The list order is the order of preference; the search stops at the first hit.
    for (int i = 0; i < n; ++i)
        if (Accepts(list[i].format, usage)) return i;
    return -1;
}

// Covers the formats that the colour classes in ChooseDeviceFormats can end up with; anything else
// is logged with an empty name.
const char* DrawName(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_R5G6B5:
            return "D_D3DFMT_R5G6B5";
        case D3DFMT_X1R5G5B5:
            return "D_D3DFMT_X1R5G5B5";
        case D3DFMT_X8R8G8B8:
            return "D_D3DFMT_X8R8G8B8";
        case D3DFMT_A4R4G4B4:
            return "D_D3DFMT_A4R4G4B4";
        case D3DFMT_A8R8G8B8:
            return "D_D3DFMT_A8R8G8B8";
        case D3DFMT_A1R5G5B5:
            return "D_D3DFMT_A1R5G5B5";
        default:
            return "";
    }
}

// Times two ways to bring back buffer pixels into system memory: locking it directly, and copying
// through a temporary render target. The direct lock is chosen when it was faster; if either way
// fails, the flag stays 0.
void LockTest() {
    DeviceCapsState& caps = g_DeviceCaps;
    caps.back_buffer_lock = 0;
    IDirect3DDevice9* device = g_D3D.device;
    const D3DFORMAT format = g_DeviceFormats.back_buffer;
    UINT size = 256;
    // Halves the test square until it fits the screen in both directions: 640 by 480 keeps 256,
    // while a height of 200 brings it down to 128.
    while (size > static_cast<UINT>(g_Graphics.screen_width) ||
           size > static_cast<UINT>(g_Graphics.screen_height))
        size /= 2;
    int64_t lock_time = -1, copy_time = -1;
    // Both times are reset at the start of each round, so the last round alone decides and the
    // earlier ones serve as warm-up. A failure in the last round leaves -1 even if the others
    // worked.
    for (int round = 0; round < 3; ++round) {
        lock_time = copy_time = -1;
        IDirect3DSurface9* first = nullptr;
        if (device->CreateOffscreenPlainSurface(size, size, format, D3DPOOL_SYSTEMMEM, &first,
                                                nullptr) != D3D_OK)
            continue;
        D3DLOCKED_RECT dst;
        if (first->LockRect(&dst, nullptr, D3DLOCK_READONLY) != D3D_OK) {
            first->Release();
            continue;
        }
        // The two 32 bit formats take 4 bytes per pixel; any other back buffer format is counted
        // as 2.
        const int bpp = format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 ? 4 : 2;
        const RECT square{0, 0, static_cast<LONG>(size), static_cast<LONG>(size)};
        int64_t start = static_cast<int64_t>(ReadTickMicroseconds(0));
        D3DLOCKED_RECT src;
        if (g_D3D.back_buffer->LockRect(&src, &square, D3DLOCK_READONLY) == D3D_OK) {
            // Rows are copied one at a time because each surface has its own pitch, which may be
            // wider than the pixels in a row.
            for (UINT y = 0; y < size; ++y)
                std::memcpy(static_cast<uint8_t*>(dst.pBits) + y * dst.Pitch,
                            static_cast<uint8_t*>(src.pBits) + y * src.Pitch, size * bpp);
            g_D3D.back_buffer->UnlockRect();
            lock_time = static_cast<int64_t>(ReadTickMicroseconds(0)) - start;
        }
        // The clock starts before the temporary surfaces are created, so their cost counts towards
        // this way; releasing them does not.
        start = static_cast<int64_t>(ReadTickMicroseconds(0));
        IDirect3DSurface9* target = nullptr;
        IDirect3DSurface9* second = nullptr;
        // If the render target cannot be created, the second surface is never requested and stays
        // null; the releases below therefore test both pointers.
        if (device->CreateRenderTarget(size, size, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                       nullptr) == D3D_OK &&
            device->CreateOffscreenPlainSurface(size, size, format, D3DPOOL_SYSTEMMEM, &second,
                                                nullptr) == D3D_OK) {
            // GetRenderTargetData reads a whole render target into a system memory surface of
            // equal size and format, so the square is first copied into a target of just that
            // size.
            device->StretchRect(g_D3D.back_buffer, &square, target, &square, D3DTEXF_NONE);
            device->GetRenderTargetData(target, second);
            D3DLOCKED_RECT copy;
            if (second->LockRect(&copy, nullptr, D3DLOCK_READONLY) == D3D_OK) {
                for (UINT y = 0; y < size; ++y)
                    std::memcpy(static_cast<uint8_t*>(dst.pBits) + y * dst.Pitch,
                                static_cast<uint8_t*>(copy.pBits) + y * copy.Pitch, size * bpp);
                second->UnlockRect();
                copy_time = static_cast<int64_t>(ReadTickMicroseconds(0)) - start;
            }
        }
        if (target) target->Release();
        if (second) second->Release();
        first->UnlockRect();
        first->Release();
    }
    // -1 marks a way that did not finish. The comparison needs both times, so one missing value
    // ends the test with the flag at 0.
    if (lock_time == -1 || copy_time == -1) {
        WriteLog("バックバッファロックはロックできません\n");
        return;
    }
    WriteLogFormat(
        "バックバッファロック転送の時間:%dnsec  "
        "一時的な描画可能バッファを使用した転送の時間:%dnsec",
        static_cast<int>(lock_time), static_cast<int>(copy_time));
    // Equal times leave the flag at 0, in favour of the temporary target.
    if (lock_time < copy_time) {
        caps.back_buffer_lock = 1;
        WriteLog("バックバッファロックを使用します\n");
    } else {
        WriteLog("バックバッファロックを使用しません\n");
    }
}

}  // namespace

// Fills both tables in order: caps, back buffer format, depth, texture classes, DXT, render
// targets, masks, and the lock test at the end. A missing depth format or a missing texture class
// without a fallback ends the function early with the result of WriteLog, leaving the later
// entries unset.
int ChooseDeviceFormats() {
    DeviceCapsState& caps = g_DeviceCaps;
    DeviceFormatTable& t = g_DeviceFormats;
    IDirect3DDevice9* device = g_D3D.device;
    const int shader_capable = caps.shader_capable;
    std::memset(&caps.caps, 0, sizeof caps.caps);
    device->GetDeviceCaps(&caps.caps);
    // A reported maximum of 0 is replaced by 256, so max_texture_size below cannot become 0.
    if (caps.caps.MaxTextureWidth == 0) caps.caps.MaxTextureWidth = 256;
    if (caps.caps.MaxTextureHeight == 0) caps.caps.MaxTextureHeight = 256;
    caps.temp_register = (caps.caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) ? 1 : 0;
    caps.blend_op = (caps.caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
    caps.shader_capable = shader_capable;
    // The low 16 bits hold the shader version with the major number in the upper byte, so 0x200 is
    // 2.0 and 0x101 is 1.1.
    caps.vertex_shader2 = shader_capable && (caps.caps.VertexShaderVersion & 0xFFFF) >= 0x200;
    caps.pixel_shader2 = shader_capable && (caps.caps.PixelShaderVersion & 0xFFFF) >= 0x200;
    // The smaller of the two limits, so that a square texture of this size fits: 4096 by 2048
    // gives 2048.
    caps.max_texture_size = static_cast<int32_t>(
        caps.caps.MaxTextureWidth < caps.caps.MaxTextureHeight ? caps.caps.MaxTextureWidth
                                                               : caps.caps.MaxTextureHeight);
    // A value that matches no real setting, so that the first draw sends them.
    g_RenderCache.diffuse_material_source = 255;
    g_RenderCache.specular_material_source = 255;

    D3DADAPTER_IDENTIFIER9 id{};
    g_D3D.d3d->GetAdapterIdentifier(0, 0, &id);
    WriteLogFormat("Driver:%s  Description:%s", id.Driver, id.Description);

    D3DSURFACE_DESC desc{};
    g_D3D.back_buffer->GetDesc(&desc);
    // Set before the depth and texture checks, which all pass this format to Direct3D.
    t.back_buffer = desc.Format;
    switch (desc.Format) {
        case D3DFMT_X8R8G8B8:
            WriteLogFormat("画面のフォーマットは %s です", "D3DFMT_X8R8G8B8");
            break;
        case D3DFMT_R5G6B5:
            WriteLogFormat("画面のフォーマットは %s です", "D3DFMT_R5G6B5");
            break;
        case D3DFMT_X1R5G5B5:
            WriteLogFormat("画面のフォーマットは %s です", "D3DFMT_X1R5G5B5");
            break;
        default:
            WriteLogFormat("バックバッファが対応していないフォーマット %d です",
                           static_cast<int>(desc.Format));
    }

    static const Candidate kDepth[] = {
        {D3DFMT_D16, "D3DFMT_D16"}, {D3DFMT_D24X8, "D3DFMT_D24X8"}, {D3DFMT_D32, "D3DFMT_D32"}};
    int depth = -1;
    // The candidates run from D16 to D32, and the loop ends at the first one that works together
    // with the back buffer.
    for (int i = 0; i < 3 && depth < 0; ++i)
        if (g_D3D.d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, t.back_buffer, t.back_buffer,
                                              kDepth[i].format) == D3D_OK)
            depth = i;
    if (depth < 0) return WriteLog("使用できる Zバッファフォーマットが見つかりませんでした\n");
    t.entry[kFormatDepth] = kDepth[depth].format;
    WriteLogFormat("Ｚバッファのフォーマットは %s です", kDepth[depth].name);

    struct ClassSpec {
        Candidate list[3];
        int count;
        const char* missing;  // null: falls back (entry 1 to entry 0)
        const char* line;
    };
    // One row for each of the entries 0 to 5, with candidates in order of preference. Moving a row
    // changes the meaning of the entry, since other code in this function picks entries by number.
    static const ClassSpec kClasses[6] = {
        {{{D3DFMT_R5G6B5, ""}, {D3DFMT_X1R5G5B5, ""}},
         2,
         "使用できる 16bit カラーフォーマットが見つかりませんでした\n",
         "16bit カラーフォーマットは %s です"},
        {{{D3DFMT_X8R8G8B8, ""}}, 1, nullptr, "32bit カラーフォーマットは %s です"},
        {{{D3DFMT_A4R4G4B4, ""}, {D3DFMT_A8R8G8B8, ""}},
         2,
         "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n",
         "アルファ付き 16bit カラーフォーマットは %s です"},
        {{{D3DFMT_A8R8G8B8, ""}, {D3DFMT_A4R4G4B4, ""}},
         2,
         "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n",
         "アルファ付き 32bit カラーフォーマットは %s です"},
        {{{D3DFMT_A1R5G5B5, ""}, {D3DFMT_A8R8G8B8, ""}, {D3DFMT_A4R4G4B4, ""}},
         3,
         "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n",
         "アルファテスト用 16bit カラーフォーマットは %s です"},
        {{{D3DFMT_A8R8G8B8, ""}, {D3DFMT_A1R5G5B5, ""}, {D3DFMT_A4R4G4B4, ""}},
         3,
         "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n",
         "アルファテスト用 32bit カラーフォーマットは %s です"},
    };
    // Class 0 must come first: class 1 has no message for a missing format and takes over entry 0
    // instead.
    for (int e = 0; e < 6; ++e) {
        const ClassSpec& c = kClasses[e];
        const int i = Choose(c.list, c.count, 0);
        if (i < 0) {
            if (!c.missing)
                t.entry[e] = t.entry[0];
            else
                return WriteLog(c.missing);
        } else {
            t.entry[e] = c.list[i].format;
        }
        WriteLogFormat(c.line, DrawName(t.entry[e]));
    }

    static const char* const kDxtLines[5] = {
        "ＤＸＴ１テクスチャフォーマットは%s", "ＤＸＴ２テクスチャフォーマットは%s",
        "ＤＸＴ３テクスチャフォーマットは%s", "ＤＸＴ４テクスチャフォーマットは%s",
        "ＤＸＴ５テクスチャフォーマットは%s"};
    static const char* const kDxtNames[5] = {" D_D3DFMT_DXT1 です", " D_D3DFMT_DXT2 です",
                                             " D_D3DFMT_DXT3 です", " D_D3DFMT_DXT4 です",
                                             " D_D3DFMT_DXT5 です"};
    for (int k = 0; k < 5; ++k) {
        const D3DFORMAT f =
            static_cast<D3DFORMAT>(MakeFourCC('D', 'X', 'T', static_cast<char>('1' + k)));
        const bool ok = Accepts(f, 0);
        // An unsupported DXT format gets an uncompressed stand-by, so these entries always hold a
        // usable format. DXT1 falls back to entry 4, the 16 bit alpha test class, and the other
        // four to entry 3, the 32 bit alpha class.
        t.entry[6 + k] = ok ? f : t.entry[k == 0 ? 4 : 3];
        WriteLogFormat(kDxtLines[k], ok ? kDxtNames[k] : "使えません");
    }

    // The 16 bit draw list begins with the back buffer's own layout when that is R5G6B5; otherwise
    // X1R5G5B5 is tried first.
    const bool bb565 = t.back_buffer == D3DFMT_R5G6B5;
    const Candidate draw16[3] = {
        {bb565 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5, bb565 ? "D3DFMT_R5G6B5" : "D_D3DFMT_R5G5B5"},
        {bb565 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5, bb565 ? "D3DFMT_R5G5B5" : "D_D3DFMT_R5G6B5"},
        {D3DFMT_X8R8G8B8, "D_D3DFMT_X8R8G8B8"}};
    static const Candidate draw32[3] = {{D3DFMT_X8R8G8B8, "D_D3DFMT_X8R8G8B8"},
                                        {D3DFMT_R5G6B5, "D3DFMT_R5G6B5"},
                                        {D3DFMT_X1R5G5B5, "D3DFMT_R5G5B5"}};
    static const Candidate draw_alpha[2] = {{D3DFMT_A8R8G8B8, "D_D3DFMT_A8R8G8B8"},
                                            {D3DFMT_A4R4G4B4, "D3DFMT_A4R4G4B4"}};
    struct DrawSpec {
        const Candidate* list;
        int count;
        const char* line;
        const char* missing;
    };
    const DrawSpec draws[3] = {
        {draw16, 3, "描画用 16bit カラーフォーマットは %s です",
         "使用できる描画用 16bit カラーフォーマットがありませんでした\n"},
        {draw32, 3, "描画用 32bit カラーフォーマットは %s です",
         "使用できる描画用 32bit カラーフォーマットがありませんでした\n"},
        {draw_alpha, 2, "描画用アルファ付き 32bit カラーフォーマットは %s です",
         "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n"}};
    // Being usable as a texture does not make a format usable as a render target, so these are
    // checked separately. A miss is not fatal here: the entry becomes D3DFMT_UNKNOWN, and code
    // that uses it has to expect that.
    for (int k = 0; k < 3; ++k) {
        const int i = Choose(draws[k].list, draws[k].count, D3DUSAGE_RENDERTARGET);
        if (i < 0) {
            t.entry[11 + k] = D3DFMT_UNKNOWN;
            WriteLog(draws[k].missing);
        } else {
            t.entry[11 + k] = draws[k].list[i].format;
            WriteLogFormat(draws[k].line, draws[k].list[i].name);
        }
    }
    // A 32 bit screen takes entries 12 and 5, and any other depth takes 11 and 4.
    const bool bits32 = g_Graphics.screen_color_bits == 32;
    t.entry[kFormatScreenDrawable] = t.entry[bits32 ? 12 : 11];
    t.entry[kFormatScreenAlphaTest] = t.entry[bits32 ? 5 : 4];
    // The mask formats have no line of their own in the log.
    const Candidate mask_color[1] = {{t.back_buffer, ""}};
    static const Candidate mask_alpha[2] = {{D3DFMT_A8R8G8B8, ""}, {D3DFMT_A4R4G4B4, ""}};
    // The mask colour has no second choice: it is the back buffer's format if that works as a
    // render target, and D3DFMT_UNKNOWN if not.
    t.entry[kFormatMaskColor] =
        Choose(mask_color, 1, D3DUSAGE_RENDERTARGET) < 0 ? D3DFMT_UNKNOWN : t.back_buffer;
    const int alpha = Choose(mask_alpha, 2, D3DUSAGE_DYNAMIC);
    t.entry[kFormatMaskAlpha] = alpha < 0 ? D3DFMT_UNKNOWN : mask_alpha[alpha].format;

    WriteLogFormat("最大テクスチャサイズ　幅:%d 高さ:%d",
                   static_cast<int>(caps.caps.MaxTextureWidth),
                   static_cast<int>(caps.caps.MaxTextureHeight));
    WriteLogFormat("テクスチャステージテンポラリレジスタ：%s",
                   caps.temp_register ? "使用可" : "使用不可");
    WriteLogFormat("減算合成のハードウェア対応：%s", caps.blend_op ? "ネイティブ" : "エミュレート");
    WriteLogFormat("頂点シェーダーバージョンコード：%x",
                   static_cast<unsigned>(caps.caps.VertexShaderVersion & 0xFFFF));
    WriteLogFormat("ピクセルシェーダーバージョンコード：%x",
                   static_cast<unsigned>(caps.caps.PixelShaderVersion & 0xFFFF));
    // Runs last because it needs the back buffer format and the screen size, and its surfaces are
    // made in that format.
    LockTest();
    return 0;
}

int GetScreenState(int* width, int* height, int* color_bits) {
    const GraphicsSystemState& gs = g_Graphics;
    // Both 320 modes report 320 by 240 whatever the stored screen size is; the colour depth is
    // reported as stored. Null pointers are skipped.
    const bool small = gs.option320 || gs.emulation320;
    if (width) *width = small ? 320 : gs.screen_width;
    if (height) *height = small ? 240 : gs.screen_height;
    if (color_bits) *color_bits = gs.screen_color_bits;
    return 0;
}

int GetScreenSizeOrDefault(int* width, int* height) {
    // A size of 0 means none has been set yet, and 640 by 480 is reported in its place. Unlike
    // GetScreenState, this ignores the 320 modes.
    if (width) *width = g_Graphics.screen_width ? g_Graphics.screen_width : 640;
    if (height) *height = g_Graphics.screen_height ? g_Graphics.screen_height : 480;
    return 0;
}

int GetColorBitDepth() {
    return g_Graphics.screen_color_bits ? g_Graphics.screen_color_bits : 16;
}

int IsFullScreenMode() {
    return g_System.window_mode == 0 ? 1 : 0;
}

int GetHardwareRenderFlag() {
    return g_Graphics.hardware_forbidden ? 0 : 1;
}

int IsHardwareRenderingAllowed() {
    return GetHardwareRenderFlag();
}

int SetHardwareRenderFlag(int flag) {
    // The choice can be made only before the system has started; afterwards the call changes
    // nothing and returns -1.
    if (g_System.started) return -1;
    g_Graphics.hardware_forbidden = flag == 0 ? 1 : 0;
    return 0;
}

IDirectDraw7* GetDirectDrawObject() {
    return g_D3D.ddraw;
}

// Rebuilds the list on every call in two passes, one to count and one to fill. Modes below 16 bits
// per pixel are left out of both. The caller gets the internal list and must not free it.
int GetDisplayModeList(int* count, DisplayModeEntry** list) {
    if (g_ModeList) HeapFree(GetProcessHeap(), 0, g_ModeList);
    g_ModeList = nullptr;
    int n = 0;
    DEVMODEA mode{};
    for (DWORD i = 0;; ++i) {
        mode = {};
        if (!EnumDisplaySettingsA(nullptr, i, &mode)) break;
        if (mode.dmBitsPerPel >= 16) ++n;
    }
    // With no modes, or when the allocation fails, the list is null and the count below becomes 0,
    // so loops over it do not run.
    g_ModeList = n ? static_cast<DisplayModeEntry*>(
                         HeapAlloc(GetProcessHeap(), 0, sizeof(DisplayModeEntry) * n))
                   : nullptr;
    int stored = 0;
    if (g_ModeList) {
        // The system's modes may change between the passes. The limit n keeps the writes within
        // the allocation, and the count is taken from what was really stored.
        for (DWORD i = 0; stored < n; ++i) {
            mode = {};
            if (!EnumDisplaySettingsA(nullptr, i, &mode)) break;
            if (mode.dmBitsPerPel < 16) continue;
            g_ModeList[stored++] = {static_cast<int32_t>(mode.dmPelsWidth),
                                    static_cast<int32_t>(mode.dmPelsHeight),
                                    static_cast<int32_t>(mode.dmBitsPerPel),
                                    static_cast<int32_t>(mode.dmDisplayFrequency)};
        }
    }
    g_ModeCount = stored;
    if (count) *count = g_ModeCount;
    if (list) *list = g_ModeList;
    return 0;
}

int GetDisplayModeCount() {
    // Builds the list on first use. An empty result is stored as 0 rather than -1, so it is not
    // queried again.
    if (g_ModeCount < 0) GetDisplayModeList(nullptr, nullptr);
    return g_ModeCount;
}

DisplayModeEntry* GetDisplayModeEntry(DisplayModeEntry* out, int index) {
    const int count = GetDisplayModeCount();
    // An index outside the list is answered with -1 in all four fields instead of an error code.
    if (index < 0 || index >= count)
        *out = {-1, -1, -1, -1};
    else
        *out = g_ModeList[index];
    return out;
}

// The refresh rate is not compared, so the same size and depth at any rate counts as a match.
int HasDisplayMode(int width, int height, int bits) {
    const int count = GetDisplayModeCount();
    for (int i = 0; i < count; ++i)
        if (g_ModeList[i].width == width && g_ModeList[i].height == height &&
            g_ModeList[i].bits == bits)
            return 1;
    return 0;
}

int SetDeviceDialogBoxMode(int flag) {
    if (g_Graphics.hardware_active && g_D3D.device) {
        // The mode is switched off first in every case and then on again if wanted, so a repeated
        // request always starts from the off state.
        g_D3D.device->SetDialogBoxMode(FALSE);
        if (flag) g_D3D.device->SetDialogBoxMode(TRUE);
    }
    return 0;
}

int SetDialogBoxModeOutsideScene(int flag) {
    if (g_D3D.device) {
        // An open scene is closed before the switch; the drawing functions open a new one when
        // they next need it.
        EndSceneIfNeeded();
        g_D3D.device->SetDialogBoxMode(flag ? TRUE : FALSE);
    }
    return 0;
}

// Takes things down in reverse order of dependence: objects made by the device, its surfaces, the
// device, the Direct3D object, and the DLL last, since each Release runs code inside it.
int ReleaseDirect3D() {
    ReleaseAllModelDeviceObjects();
    ReleaseVertexDeclarations();
    ReleaseShaderTables();
    // The desktop mode is restored by hand just in full screen, and not when an exclusive device
    // is in charge of the mode. From Vista on, the 320 modes do not count as exclusive.
    const bool exclusive_device =
        g_Graphics.hardware_active &&
        (g_System.os_version < kOsVista || !(g_Graphics.option320 || g_Graphics.emulation320));
    if (!g_System.window_mode && !exclusive_device) ChangeDisplaySettingsA(nullptr, 0);
    // Clears each pointer after its Release, so a second call finds nothing left to free.
    auto release = [](auto*& p) {
        if (p) p->Release();
        p = nullptr;
    };
    release(g_D3D.depth_surface);
    release(g_D3D.sub_back_buffer);
    release(g_D3D.back_buffer);
    release(g_D3D.swap_chain);
    release(g_D3D.brightness_lut);
    if (g_D3D.device) {
        WriteLog("Direct3DDevice9 の解放 3\n");
        release(g_D3D.device);
        // Cleared without a Release of its own, as is d3d_ex below. Resetting in_scene keeps a
        // later device from starting with a scene marked as open.
        g_D3D.device_ex = nullptr;
        g_D3D.in_scene = 0;
    }
    release(g_D3D.d3d);
    g_D3D.d3d_ex = nullptr;
    release(g_D3D.ddraw);
    if (g_D3D.d3d9_module) {
        WriteLog("Direct3D9 DLL の解放 4\n");
        FreeLibrary(g_D3D.d3d9_module);
        g_D3D.d3d9_module = nullptr;
    }
    if (g_ModeList) HeapFree(GetProcessHeap(), 0, g_ModeList);
    g_ModeList = nullptr;
    // Back to "not built", so the next query enumerates the modes afresh.
    g_ModeCount = -1;
    return 0;
}

int ReleaseAllDeviceResources() {
    // Slots up to the mark can be empty, so each is tested. Graph records and bases stay in place,
    // which lets RestoreAllDeviceResources walk the same table later.
    for (int i = 0; i < g_GraphTable.mark; ++i) {
        GraphRecord* r = g_GraphTable.slots[i];
        if (r && r->base && r->base->desc.uses_textures) ReleaseGraphBaseTextures(r->base);
    }
    ReleaseBufferAndShaderObjects();
    return 0;
}

// A base shared by several graphs gets its textures once.
int RestoreAllDeviceResources() {
    for (int i = 0; i < g_GraphTable.mark; ++i) {
        GraphRecord* r = g_GraphTable.slots[i];
        if (r && r->base) CreateGraphBaseTextures(r->base);
    }
    // Comes after the textures, in the same order as the release.
    RestoreBufferAndShaderObjects();
    return 0;
}

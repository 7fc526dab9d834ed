/*
 * Limits drawing to chosen pixels through a screen-sized layer of bytes, where 0 is open and
 * anything else closed. While masking is active, draws land on a separate mask screen:
 * BeginMaskDraw copies the target's rectangle there, the caller draws, and EndMaskDraw copies back
 * the pixels whose layer byte passes. With a device the layer is mirrored in a texture's alpha and
 * the copy back is an alpha-tested quad; otherwise it is a loop over software surfaces. Masks are
 * byte pictures behind handles that PutMaskOnLayer stamps onto the layer. Begin and end calls must
 * pair up, as only the outermost pair copies.
 */
#include "library/graphics/masks.h"

#include <algorithm>
#include <cstring>

#include "library/graphics/blend_table.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/vertex_batch.h"
#include "library/pictures/dxt_decode.h"
#include "library/pictures/graph_image.h"
#include "library/pictures/image_loaders.h"
#include "library/softrender/clip_rect.h"
#include "library/system/fatal_error.h"
#include "library/system/log.h"
#include "library/system/memory.h"

// A zeroed record is a free slot.
MaskRecord g_MaskTable[kMaxMasks];
MaskScreenState g_MaskScreen;

namespace {

// Clearing the pointer makes a second release harmless and lets MakeMaskScreen see that the part
// is missing.
template <class T>
void ReleaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Hardware can be active with no device, when one could not be made again; then neither the device
// path nor the software path may run.
bool Direct3DMode() {
    return g_Graphics.hardware_active && g_D3D.device;
}

// The draw target's software surface: its graph's view, else the primary surface.
MEMIMG* SoftTarget() {
    GraphRecord* g = GetGraphRecord(g_DrawState.draw_target);
    return g ? &g->view : &g_SoftScreen.primary;
}

// The mask screen's surface takes the screen's pixel kind.
int ScreenMemImgKind() {
    return GetColorBitDepth() == 16 ? kMemImg16 : kMemImg32;
}

// The viewport of the draw area, sent even when the cache believes it is set: the render
// target changed under it.
void ResendDrawAreaViewport() {
    RenderStateCache& c = g_RenderCache;
    const int32_t keep = c.reapply_all;
    c.reapply_all = 1;
    const int32_t* a = g_DrawState.draw_area;
    SetViewportRect(a[0], a[1], a[2], a[3]);
    c.reapply_all = keep;
}

// The rectangle clipped to the draw area and to the mask, whose pixels cover the screen only.
bool ClipToMask(int32_t* rect) {
    ClipRect(rect, g_DrawState.draw_area);
    const int32_t mask[4] = {0, 0, g_MaskScreen.width, g_MaskScreen.height};
    ClipRect(rect, mask);
    return rect[0] != rect[2] && rect[1] != rect[3];
}

// Reverse swaps the two states: byte 0 passes while reverse is 0, a nonzero byte passes while it
// is set.
bool Passes(uint8_t mask_byte) {
    return (mask_byte == 0) != (g_MaskScreen.reverse != 0);
}

// Pixels are copied raw, without conversion, so both surfaces must have the same 2 or 4 bytes per
// pixel; otherwise nothing is copied. Layer, target and mask screen each step by their own pitch.
void ComposeSoftware(const int32_t* r) {
    MEMIMG* target = SoftTarget();
    const MEMIMG& mask = g_MaskScreen.memimg;
    if (!IsValidMemImg(target) || !IsValidMemImg(&mask)) return;
    const int bpp = MemImgBytesPerPixel(target->base);
    if ((bpp != 2 && bpp != 4) || MemImgBytesPerPixel(mask.base) != bpp) return;
    // The rectangle was clipped to the draw area and the layer, not to these two surfaces, so
    // their sizes bound the loops as well.
    const int right = std::min({r[2], target->width, mask.width});
    const int bottom = std::min({r[3], target->height, mask.height});
    for (int y = r[1]; y < bottom; ++y) {
        const uint8_t* m = g_MaskScreen.bytes + static_cast<size_t>(y) * g_MaskScreen.pitch;
        uint8_t* to = target->pixels + static_cast<size_t>(y) * target->base->pitch;
        const uint8_t* from = mask.pixels + static_cast<size_t>(y) * mask.base->pitch;
        for (int x = r[0]; x < right; ++x)
            if (Passes(m[x])) std::memcpy(to + x * bpp, from + x * bpp, static_cast<size_t>(bpp));
    }
}

// The software kernels draw anywhere in the draw area, so the mask screen they draw on must be
// at least the draw target's size: a target larger than the screen gets it grown (its part
// beyond the screen has no mask pixels and is never copied back).
void CoverDrawTarget() {
    MaskScreenState& m = g_MaskScreen;
    const int w = g_DrawState.target_width, h = g_DrawState.target_height;
    if (!m.memimg_made_here || (w <= m.memimg.width && h <= m.memimg.height)) return;
    // Each side takes the larger value, so the surface never shrinks: a 640x480 mask screen and an
    // 800x300 target give 800x480.
    const int width = std::max(w, m.memimg.width), height = std::max(h, m.memimg.height);
    ReleaseMemImg(&m.memimg);
    if (CreateMemImg(&m.memimg, width, height, ScreenMemImgKind()) < 0)
        FatalErrorExit("マスク用 MEMIMG の作成に失敗しました");
}

// Whatever part of the mask screen is missing; the reason when a part cannot be made.
const char* MakeMaskScreen() {
    MaskScreenState& m = g_MaskScreen;
    int width, height;
    GetScreenSizeOrDefault(&width, &height);
    if (!m.bytes) {
        // Rows are rounded up to a multiple of four bytes: a width of 637 gives a pitch of 640.
        m.pitch = (width + 3) / 4 * 4;
        m.width = width;
        m.height = height;
        m.bytes = static_cast<uint8_t*>(
            AllocMemory(static_cast<uint32_t>(m.pitch * height), __FILE__, __LINE__));
        if (!m.bytes) return "マスク用のメモリが確保できませんでした";
        // Zero is open, so a new layer hides nothing until a mask is put on it.
        std::memset(m.bytes, 0, static_cast<size_t>(m.pitch * height));
    }
    if (g_Graphics.hardware_active) {
        IDirect3DDevice9* device = g_D3D.device;
        if (!device) return nullptr;  // a device that could not be made again: the next restore
        if (g_DeviceFormats.entry[kFormatMaskColor] == D3DFMT_UNKNOWN)
            return "マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした";
        if (g_DeviceFormats.entry[kFormatMaskAlpha] == D3DFMT_UNKNOWN)
            return "マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがあり"
                   "ませんでした";
        // Texture sides are powers of two, so a 640x480 screen takes 1024x512 and uses only its
        // top-left part. ComposeDevice divides by these sides to find its texture coordinates.
        m.texture_width = m.texture_height = 1;
        while (m.texture_width < width) m.texture_width *= 2;
        while (m.texture_height < height) m.texture_height *= 2;
        const UINT tw = static_cast<UINT>(m.texture_width),
                   th = static_cast<UINT>(m.texture_height);
        if (!m.image_texture) {
            // A default-pool texture can be locked only if it is dynamic, and SendLayerToDevice
            // locks this one for each change of the layer.
            if (device->CreateTexture(tw, th, 1, D3DUSAGE_DYNAMIC,
                                      g_DeviceFormats.entry[kFormatMaskAlpha], D3DPOOL_DEFAULT,
                                      &m.image_texture, nullptr) != D3D_OK)
                return "マスク用イメージテクスチャの作成に失敗しました";
            D3DLOCKED_RECT locked;
            if (m.image_texture->LockRect(0, &locked, nullptr, 0) == D3D_OK) {
                // Zero alpha means open, which matches the zeroed layer bytes. Only the screen's
                // part is cleared, as nothing beyond it is sampled.
                const int bpp = g_DeviceFormats.entry[kFormatMaskAlpha] == D3DFMT_A8R8G8B8 ? 4 : 2;
                for (int y = 0; y < height; ++y)
                    std::memset(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, 0,
                                static_cast<size_t>(bpp * width));
                m.image_texture->UnlockRect(0);
            }
        }
        // This one is a render target because masked draws go onto its surface, and a texture
        // because ComposeDevice then samples it.
        if (!m.screen_texture &&
            device->CreateTexture(tw, th, 1, D3DUSAGE_RENDERTARGET, g_DeviceFormats.back_buffer,
                                  D3DPOOL_DEFAULT, &m.screen_texture, nullptr) != D3D_OK)
            return "マスク用スクリーンテクスチャの作成に失敗しました";
        if (!m.screen_surface) m.screen_texture->GetSurfaceLevel(0, &m.screen_surface);
    } else if (!IsValidMemImg(&m.memimg)) {
        if (CreateMemImg(&m.memimg, width, height, ScreenMemImgKind()) < 0)
            return "マスク用 MEMIMG の作成に失敗しました";
        // Marks the surface as owned here; without the mark CoverDrawTarget will not grow it and
        // ReleaseMaskScreen will not free it.
        m.memimg_made_here = 1;
    }
    return nullptr;
}

// The field order must match the vertex format set in ComposeDevice: transformed position, diffuse
// colour, then one pair of texture coordinates.
struct MaskVertex {
    float x, y, z, rhw;
    uint32_t color;
    float u, v;
};

// Draws the mask screen onto the real target where the mask image's alpha passes the test.
void ComposeDevice(const int32_t* r) {
    IDirect3DDevice9* device = g_D3D.device;
    MaskScreenState& m = g_MaskScreen;
    RenderStateCache& c = g_RenderCache;
    // The real target is set first, because the mask screen is about to be read as a texture and
    // must not be the render target at the same time.
    D3DSetRenderTargetSurface(m.real_target);
    BeginSceneIfNeeded();
    // The quad has to cover its rectangle whatever the depth buffer holds, so depth is off for
    // this draw and the earlier setting is put back afterwards.
    const int32_t z_enable = c.z_enable;
    SetZEnableNow(0);
    ResendDrawAreaViewport();

    DrawStateBlock block{};
    block.alpha_test_enable = 1;
    block.alpha_ref = 0;
    // Against a reference of 0, EQUAL keeps the open pixels, whose alpha is 0, and NOTEQUAL keeps
    // the closed ones, whose alpha is 255. This is the same rule as Passes.
    block.alpha_func = m.reverse ? D3DCMP_NOTEQUAL : D3DCMP_EQUAL;
    block.alpha_blend_enable = 0;
    block.texture_factor = 0xFFFFFFFF;
    block.src_blend = block.dest_blend = block.blend_op = -1;
    block.stage_count = 3;
    const int16_t L = -1, kTex = D3DTA_TEXTURE, kCur = D3DTA_CURRENT, kDiff = D3DTA_DIFFUSE;
    // Stage 0 takes the colour from the mask screen. Stage 1 passes that colour on and takes its
    // alpha from the mask image, which is what the alpha test sees. Stage 2 ends the chain.
    block.stages[0] = {reinterpret_cast<intptr_t>(m.screen_texture),
                       0,
                       -1,
                       kCur,
                       L,
                       D3DTOP_SELECTARG1,
                       kTex,
                       L,
                       D3DTOP_SELECTARG1};
    block.stages[1] = {reinterpret_cast<intptr_t>(m.image_texture),
                       0,
                       -1,
                       kTex,
                       L,
                       D3DTOP_SELECTARG1,
                       kCur,
                       L,
                       D3DTOP_SELECTARG1};
    block.stages[2] = {0, 0, -1, kTex, kDiff, D3DTOP_DISABLE, kTex, kDiff, D3DTOP_DISABLE};
    D3DReapplyDrawState(&block, 0, 0);

    BeginSceneIfNeeded();
    SetFvfState(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    const float tw = static_cast<float>(m.texture_width), th = static_cast<float>(m.texture_height);
    const int xs[4] = {r[0], r[2], r[0], r[2]}, ys[4] = {r[1], r[1], r[3], r[3]};
    MaskVertex v[4];
    // Direct3D 9 has pixel centres at whole coordinates, so the corners move by half a pixel to
    // map texels to pixels one to one. Texture coordinates keep the unshifted value: x 320 in a
    // texture 1024 wide gives 0.3125.
    for (int i = 0; i < 4; ++i) {
        const float x = static_cast<float>(xs[i]), y = static_cast<float>(ys[i]);
        v[i] = {x - 0.5f, y - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, x / tw, y / th};
    }
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(MaskVertex));

    EndSceneIfNeeded();
    BeginSceneIfNeeded();
    D3DSetBlendTextureParams(nullptr, 0);
    SetZEnableNow(z_enable);
    // Masking is still active, so later draws must go on landing on the mask screen.
    D3DSetRenderTargetSurface(m.screen_surface);
    ResendDrawAreaViewport();
}

// A handle carries a kind tag, a check number and a slot index. The check number must equal the
// one in the slot, so a handle kept after its slot was released and reused is refused until the
// numbers come round again.
MaskRecord* LookupMask(int handle) {
    if (handle < 0 || (handle & kHandleKindMask) != kMaskHandleTag) return nullptr;
    const int slot = handle & kHandleIndexMask;
    if (slot >= kMaxMasks) return nullptr;
    MaskRecord& r = g_MaskTable[slot];
    if (!r.in_use || static_cast<int32_t>(r.check << 16) != (handle & kHandleCheckMask))
        return nullptr;
    return &r;
}

MaskRecord* MaskOrLog(int handle, const char* caller) {
    MaskRecord* r = LookupMask(handle);
    if (!r)
        WriteLogFormat("%s: マスクハンドル %08x は無効です", caller, static_cast<unsigned>(handle));
    return r;
}

int g_NextMaskCheck;

// A handle for a width x height mask whose bytes are left as allocated.
int AddMask(int width, int height, const char* caller) {
    if (width <= 0 || height <= 0 || !IsGraphImageSizeAllowed(width, height, width))
        return WriteLogFormat("%s: マスクのサイズ %d x %d は扱えません", caller, width, height);
    int slot = 0;
    while (slot < kMaxMasks && g_MaskTable[slot].in_use) ++slot;
    if (slot == kMaxMasks) return WriteLogFormat("%s: マスクハンドルに空きがありません", caller);
    // The memory is taken before the record is touched, so a failure here leaves the slot free.
    auto* bytes = static_cast<uint8_t*>(AllocMemory(
        static_cast<uint32_t>(width) * static_cast<uint32_t>(height), __FILE__, __LINE__));
    if (!bytes) return WriteLogFormat("%s: マスク用のメモリが確保できませんでした", caller);
    MaskRecord& r = g_MaskTable[slot];
    std::memset(&r, 0, sizeof r);
    r.check = static_cast<uint32_t>(g_NextMaskCheck);
    // Check numbers run from 0 to 2047 and start again, which keeps them within eleven bits, below
    // the bits of the kind tag.
    g_NextMaskCheck = g_NextMaskCheck == 2047 ? 0 : g_NextMaskCheck + 1;
    r.bytes = bytes;
    r.width = width;
    r.height = height;
    r.in_use = 1;
    return static_cast<int>(((r.check | (kMaskHandleTag >> 16)) << 16) |
                            static_cast<uint32_t>(slot));
}

// The layer and the mask screen, made by the first mask call. Masking stays off until the
// program asks for it: the flag a draw-state reset leaves on only meant "when there is one".
int NeedMaskLayer(const char* caller) {
    MaskScreenState& m = g_MaskScreen;
    if (!g_Graphics.started) return WriteLogFormat("%s: 描画の初期化前です", caller);
    const char* why = nullptr;
    // The bytes alone can stand for the whole layer, since BuildMaskScreen releases every part
    // when one fails.
    if (!m.bytes && BuildMaskScreen(1, &why) < 0) return WriteLogFormat("%s: %s", caller, why);
    if (!m.made) {
        m.made = 1;
        m.requested = 0;
        m.active = 0;
    }
    return 0;
}

// The device sees the layer through the alpha of the mask image: closed pixels opaque.
void SendLayerToDevice(int x1, int y1, int x2, int y2) {
    MaskScreenState& m = g_MaskScreen;
    // Software mode has no image texture and needs none, as ComposeSoftware reads the layer bytes
    // directly.
    if (!m.image_texture || x1 >= x2 || y1 >= y2) return;
    const ColorFormat* f = GetD3DFormatColorFormat(g_DeviceFormats.entry[kFormatMaskAlpha]);
    if (!f) return;
    const int bpp = f->bytes_per_pixel;
    const uint32_t open = MakeColorFormatPixel(f, 0, 0, 0, 0),
                   closed = MakeColorFormatPixel(f, 0, 0, 0, 255);
    const RECT rect{x1, y1, x2, y2};
    D3DLOCKED_RECT locked;
    if (m.image_texture->LockRect(0, &locked, &rect, 0) != D3D_OK) return;
    for (int y = y1; y < y2; ++y) {
        const uint8_t* from = m.bytes + static_cast<size_t>(y) * m.pitch;
        // The lock covers only the rectangle, so pBits is the pixel at x1, y1 and both offsets
        // count from there.
        uint8_t* to =
            static_cast<uint8_t*>(locked.pBits) + static_cast<size_t>(y - y1) * locked.Pitch;
        for (int x = x1; x < x2; ++x)
            WriteRawPixel(to + (x - x1) * bpp, bpp, from[x] ? closed : open);
    }
    m.image_texture->UnlockRect(0);
}

}  // namespace

int CreateMaskHandle(int width, int height) {
    if (NeedMaskLayer("CreateMaskHandle") < 0) return -1;
    const int handle = AddMask(width, height, "CreateMaskHandle");
    if (handle < 0) return -1;
    MaskRecord* r = LookupMask(handle);
    // A new mask is closed everywhere; SetMaskPixel opens it pixel by pixel.
    std::memset(r->bytes, 1, static_cast<size_t>(r->width) * r->height);
    return handle;
}

int LoadMaskFromPicture(const char* path) {
    if (NeedMaskLayer("LoadMaskFromPicture") < 0) return -1;
    if (!path) return WriteLog("LoadMaskFromPicture: ファイル名がありません\n");
    GraphImage picture{};
    if (LoadGraphImageCore(path, nullptr, 0, 0, 0, 0, &picture, nullptr, nullptr) != 0 ||
        DecodeDxtGraphImage(&picture) != 0) {
        FreeGraphImage(&picture);
        return WriteLogFormat("LoadMaskFromPicture: 画像ファイル %s を読み込めませんでした", path);
    }
    // When no mask can be made the handle is negative and LookupMask refuses it, so the picture is
    // still freed and the failure is returned.
    const int handle = AddMask(picture.width, picture.height, "LoadMaskFromPicture");
    if (MaskRecord* r = LookupMask(handle)) {
        for (int y = 0; y < r->height; ++y)
            for (int x = 0; x < r->width; ++x) {
                uint32_t red = 0;
                GetGraphImagePixelRGBA(&picture, x, y, &red, nullptr, nullptr, nullptr);
                // Red alone decides: 128 and above opens the pixel, 127 and below closes it.
                r->bytes[static_cast<size_t>(y) * r->width + x] = red >= 128 ? 0 : 1;
            }
    }
    FreeGraphImage(&picture);
    return handle;
}

int GetMaskSize(int mask, int* width, int* height) {
    const MaskRecord* r = MaskOrLog(mask, "GetMaskSize");
    if (!r) return -1;
    if (width) *width = r->width;
    if (height) *height = r->height;
    return 0;
}

int SetMaskPixel(int mask, int x, int y, int open) {
    MaskRecord* r = MaskOrLog(mask, "SetMaskPixel");
    if (!r) return -1;
    if (x < 0 || y < 0 || x >= r->width || y >= r->height)
        return WriteLogFormat("SetMaskPixel: 座標 (%d, %d) はマスクの外です", x, y);
    if (open != 0 && open != 1) return WriteLogFormat("SetMaskPixel: 値 %d は 0 か 1 です", open);
    // The argument has 1 for open while the stored byte has 0, hence the swap. Only the mask
    // changes; the layer keeps its pixels until the mask is put on it again.
    r->bytes[static_cast<size_t>(y) * r->width + x] = open ? 0 : 1;
    return 0;
}

int PutMaskOnLayer(int x, int y, int mask, int mode) {
    if (NeedMaskLayer("PutMaskOnLayer") < 0) return -1;
    const MaskRecord* r = MaskOrLog(mask, "PutMaskOnLayer");
    if (!r) return -1;
    if (mode != 0 && mode != 1)
        return WriteLogFormat("PutMaskOnLayer: モード %d はありません", mode);
    MaskScreenState& m = g_MaskScreen;
    // In 64 bits: a mask far past an edge must not wrap round onto the layer.
    const int64_t x1 = std::max<int64_t>(x, 0), y1 = std::max<int64_t>(y, 0);
    // A mask 100 wide at x -30 covers layer columns 0 to 69 and is read from its own column 30.
    // One that misses the layer altogether is no error.
    const int64_t x2 = std::min<int64_t>(int64_t{x} + r->width, m.width),
                  y2 = std::min<int64_t>(int64_t{y} + r->height, m.height);
    if (x1 >= x2 || y1 >= y2) return 0;
    for (int64_t ly = y1; ly < y2; ++ly) {
        uint8_t* to = m.bytes + ly * m.pitch;
        const uint8_t* from = r->bytes + (ly - y) * r->width;
        for (int64_t lx = x1; lx < x2; ++lx) {
            const uint8_t v = from[lx - x];
            // Mode 0 overwrites the layer with open and closed pixels alike. Mode 1 writes only
            // the open ones, so several masks put in turn add up their open areas.
            if (mode == 0 || v == 0) to[lx] = v;
        }
    }
    SendLayerToDevice(static_cast<int>(x1), static_cast<int>(y1), static_cast<int>(x2),
                      static_cast<int>(y2));
    return 0;
}

int FillMaskLayer(int open) {
    if (NeedMaskLayer("FillMaskLayer") < 0) return -1;
    if (open != 0 && open != 1) return WriteLogFormat("FillMaskLayer: 値 %d は 0 か 1 です", open);
    MaskScreenState& m = g_MaskScreen;
    std::memset(m.bytes, open ? 0 : 1, static_cast<size_t>(m.pitch) * m.height);
    SendLayerToDevice(0, 0, m.width, m.height);
    return 0;
}

int ReleaseMaskHandle(int handle) {
    MaskRecord* r = MaskOrLog(handle, "ReleaseMaskHandle");
    if (!r) return -1;
    if (r->bytes) FreeMemory(r->bytes);
    // Clearing the record frees the slot. The layer is unaffected, since it holds copies of the
    // mask's bytes.
    std::memset(r, 0, sizeof *r);
    return 0;
}

int ReleaseAllMaskHandles() {
    // Each handle is rebuilt from its slot and check number, because the release takes handles:
    // slot 3 with check 5 gives 0x28050003.
    for (int i = 0; i < kMaxMasks; ++i)
        if (g_MaskTable[i].in_use == 1)
            ReleaseMaskHandle(static_cast<int>(((g_MaskTable[i].check | 0x2800u) << 16) |
                                               static_cast<uint32_t>(i)));
    return 0;
}

// What was asked for, which can be on while no layer exists; IsMaskDrawingActive tells whether
// masking is in force.
int GetMaskUseFlag() {
    return g_MaskScreen.requested;
}

int IsMaskDrawingActive() {
    return g_MaskScreen.active;
}

int ResetMaskFlags() {
    g_MaskScreen.requested = 1;
    g_MaskScreen.active = 0;
    return 0;
}

// With create 0 this succeeds without making anything. The reason is written only on failure, so
// callers must not read it otherwise.
int BuildMaskScreen(int create, const char** why) {
    if (!create) return 0;
    const char* failure = MakeMaskScreen();
    if (!failure) return 0;
    // A layer the device cannot hold (a screen wider than its largest texture) is no layer:
    // the call that wanted it fails and the program goes on.
    ReleaseMaskScreen();
    g_MaskScreen.made = 0;
    g_MaskScreen.active = 0;
    if (why) *why = failure;
    return -1;
}

// The made and requested flags are left alone, so that RestoreMaskScreen can build the layer again
// and switch masking back on. The layer's content is lost and it comes back fully open.
int ReleaseMaskScreen() {
    MaskScreenState& m = g_MaskScreen;
    if (m.bytes) FreeMemory(m.bytes);
    m.bytes = nullptr;
    if (m.memimg_made_here) ReleaseMemImg(&m.memimg);
    m.memimg_made_here = 0;
    ReleaseRef(m.image_texture);
    ReleaseRef(m.screen_surface);
    ReleaseRef(m.screen_texture);
    // This pointer is borrowed from the draw target and holds no reference, so it is dropped
    // rather than released.
    m.real_target = nullptr;
    return 0;
}

int EnableMaskDrawing(int flag) {
    if (!g_MaskScreen.bytes)
        return WriteLogFormat("EnableMaskDrawing: マスク画面がありません (%d)", flag);
    return SwitchMaskDrawing(flag);
}

int SwitchMaskDrawing(int flag) {
    MaskScreenState& m = g_MaskScreen;
    if (!m.bytes) return -1;
    m.requested = flag;
    m.active = flag && m.made ? 1 : 0;
    if (Direct3DMode()) {
        // Vertices still waiting in the batch were meant for the old target and must be drawn
        // before it changes.
        FlushVertexBatch();
        D3DSetRenderTargetSurface(m.active && m.screen_surface ? m.screen_surface
                                                               : GetDrawTargetSurface());
        ResendDrawAreaViewport();
    } else if (g_Graphics.hardware_active == 0) {
        // The mask screen is grown before it becomes the soft target, so the kernels do not start
        // on one that is too small.
        if (m.active) CoverDrawTarget();
        g_DrawState.soft_target = m.active ? &m.memimg : SoftTarget();
    }
    return 0;
}

int BeginMaskDraw(int x1, int y1, int x2, int y2) {
    MaskScreenState& m = g_MaskScreen;
    // The count rises even while masking is off, to stay in step with EndMaskDraw; an inner pair
    // copies nothing.
    if (++m.nesting != 1 || !m.active) return 0;
    int32_t r[4] = {x1, y1, x2, y2};
    if (!ClipToMask(r)) return 0;
    if (Direct3DMode()) {
        if (!m.screen_surface) return 0;
        m.real_target = GetDrawTargetSurface();
        const RECT rect{r[0], r[1], r[2], r[3]};
        // The target's present pixels go onto the mask screen first, so that blending works
        // against them and pixels the caller leaves untouched come back unchanged.
        g_D3D.device->StretchRect(m.real_target, &rect, m.screen_surface, &rect, D3DTEXF_NONE);
    } else if (!g_Graphics.hardware_active) {
        // SoftTarget is asked for the source because the draw state's soft target is the mask
        // screen itself at this point.
        CopyMemImgRect(&m.memimg, SoftTarget(), r, r[0], r[1]);
    }
    return 0;
}

// The rectangle should lie within the one given to BeginMaskDraw: beyond it the mask screen still
// holds older pixels, and those would be copied to the target.
int EndMaskDraw(int x1, int y1, int x2, int y2) {
    MaskScreenState& m = g_MaskScreen;
    if (--m.nesting != 0 || !m.active) return 0;
    int32_t r[4] = {x1, y1, x2, y2};
    if (!ClipToMask(r)) return 0;
    if (!g_Graphics.hardware_active)
        ComposeSoftware(r);
    else if (Direct3DMode() && m.screen_surface && m.real_target)
        ComposeDevice(r);
    return 0;
}

int RestoreMaskScreen() {
    const char* why = nullptr;
    // A layer that was never made passes 0 here, so nothing is built and the call succeeds.
    if (BuildMaskScreen(g_MaskScreen.made, &why) < 0) return WriteLogFormat("%s", why);
    if (g_MaskScreen.requested) SwitchMaskDrawing(1);
    return 0;
}

int TerminateMaskScreen() {
    // Drawing is switched back to the real target before the surfaces are released, so that it is
    // not left pointing at one of them.
    if (g_MaskScreen.requested) SwitchMaskDrawing(0);
    ReleaseMaskScreen();
    g_MaskScreen.made = 0;
    g_MaskScreen.active = 0;
    return 0;
}

// The first tile's surface when the draw target is a graph with textures, else the sub back buffer
// if there is one, else the back buffer. No reference is added, so the caller must not release it.
IDirect3DSurface9* GetDrawTargetSurface() {
    GraphRecord* g = GetGraphRecord(g_DrawState.draw_target);
    if (g && g->base && g->base->desc.uses_textures && g->tile_count > 0)
        return g->tiles[0].base_tile->surface;
    return g_D3D.sub_back_buffer ? g_D3D.sub_back_buffer : g_D3D.back_buffer;
}

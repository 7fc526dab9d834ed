/*
 * Keeps 32-bit pictures in plain memory and gives them out as integer handles. A handle packs a
 * kind tag, a check number and a slot index; calls that take one resolve it through
 * LookupSoftImage before they touch a record. AddSoftImage is the one place where records enter
 * g_SoftImageTable: creation then clears the pixels, loading fills them from a decoded picture.
 * ReleaseSoftImage is the one place where they leave, and the bulk release and shut-down go
 * through it too, so the table's count and mark stay in step with its slots.
 */
#include "library/graphics/soft_images.h"

#include <cstring>

#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/pictures/dxt_decode.h"
#include "library/pictures/image_loaders.h"
#include "library/pictures/png_writer.h"
#include "library/system/log.h"
#include "library/system/memory.h"

SoftImageTable g_SoftImageTable;

namespace {

SoftImageRecord* LookupSoftImage(int handle) {
    if (handle < 0 || (handle & kHandleKindMask) != kSoftImageHandleTag) return nullptr;
    const int slot = handle & kHandleIndexMask;
    if (slot >= kMaxSoftImages) return nullptr;
    SoftImageRecord* r = g_SoftImageTable.slots[slot];
    // The check number turns away a stale handle: a slot used again holds a record with a newer
    // number, so an old handle no longer matches it until the counter has come round.
    if (!r || static_cast<int32_t>(r->check << 16) != (handle & kHandleCheckMask)) return nullptr;
    return r;
}

// Check 5 in slot 3 gives 0x5805 in the upper half and 0x58050003 as the handle.
int HandleOf(uint32_t check, int slot) {
    return static_cast<int>(((check | (kSoftImageHandleTag >> 16)) << 16) |
                            static_cast<uint32_t>(slot));
}

// The slot at the mark, and once the mark has reached the end the lowest free one; -1 when
// every slot is taken.
int FreeSlot() {
    SoftImageTable& t = g_SoftImageTable;
    // Slots freed below the mark are passed over until the mark reaches the end, which puts off
    // the reuse of a slot.
    if (t.mark < kMaxSoftImages) return t.mark;
    for (int i = 0; i < kMaxSoftImages; ++i)
        if (!t.slots[i]) return i;
    return -1;
}

// A handle for an A8R8G8B8 picture of the given size, its pixels left as allocated.
int AddSoftImage(int width, int height, const char* caller) {
    // The row size is worked out in 64 bits, so a huge width cannot overflow before the limit is
    // tested.
    if (width <= 0 || height <= 0 || !IsGraphImageSizeAllowed(width, height, int64_t{width} * 4))
        return WriteLogFormat("%s: ソフトイメージのサイズ %d x %d は扱えません", caller, width,
                              height);
    const int slot = FreeSlot();
    if (slot < 0) return WriteLogFormat("%s: ソフトイメージハンドルに空きがありません", caller);
    auto* r = static_cast<SoftImageRecord*>(
        AllocMemoryZeroed(sizeof(SoftImageRecord), __FILE__, __LINE__));
    // When the pixels cannot be allocated the record alone is freed; the table has not been
    // touched yet.
    if (!r || AllocARGB8GraphImage(width, height, &r->image) < 0) {
        if (r) FreeMemory(r);
        return WriteLogFormat("%s: ソフトイメージ用のメモリが確保できませんでした", caller);
    }
    SoftImageTable& t = g_SoftImageTable;
    // The counter runs from 0 to 2047, so the shifted number stays below the tag bits: 2047 gives
    // 0x07FF0000, clear of 0x58000000.
    r->check = static_cast<uint32_t>(t.next_check);
    t.next_check = t.next_check == 2047 ? 0 : t.next_check + 1;
    t.slots[slot] = r;
    ++t.count;
    if (slot >= t.mark) t.mark = slot + 1;
    return HandleOf(r->check, slot);
}

SoftImageRecord* SoftImageOrLog(int handle, const char* caller) {
    SoftImageRecord* r = LookupSoftImage(handle);
    if (!r)
        WriteLogFormat("%s: ソフトイメージハンドル %08x は無効です", caller,
                       static_cast<unsigned>(handle));
    return r;
}

// The pitch counts bytes, so the row is found on a byte pointer and x is added after the cast to
// pixels. Nothing is bounded here: callers test Inside first or walk within the size.
uint32_t* PixelAt(SoftImageRecord* r, int x, int y) {
    return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(r->image.pixels) +
                                       static_cast<size_t>(y) * r->image.pitch) +
           x;
}

bool Inside(const SoftImageRecord* r, int x, int y) {
    return x >= 0 && y >= 0 && x < r->image.width && y < r->image.height;
}

// The loaded picture's pixels as A8R8G8B8: a picture without alpha (palettes and grey
// included) is opaque; an alpha picture gives the alpha by its red.
void FillFromPicture(SoftImageRecord* r, GraphImage* picture, GraphImage* alpha) {
    const ColorFormat& f = picture->format;
    const bool own_alpha = f.bytes_per_pixel > 1 && f.alpha_width > 0;
    for (int y = 0; y < picture->height; ++y)
        for (int x = 0; x < picture->width; ++x) {
            uint32_t red = 0, green = 0, blue = 0, a = 255;
            // With no alpha of its own the picture passes null here, which leaves a at 255.
            GetGraphImagePixelRGBA(picture, x, y, &red, &green, &blue, own_alpha ? &a : nullptr);
            // Read at the same x and y, so both pictures must have one size; LoadSoftImageFile
            // checks that before the fill.
            if (alpha) GetGraphImagePixelRGBA(alpha, x, y, &a, nullptr, nullptr, nullptr);
            *PixelAt(r, x, y) = a << 24 | red << 16 | green << 8 | blue;
        }
}

// The row source for WritePngFile: it points straight into the image, so the image must live until
// the writer returns.
const uint8_t* SoftImageRow(void* context, int y) {
    const GraphImage* image = static_cast<const GraphImage*>(context);
    return static_cast<const uint8_t*>(image->pixels) + static_cast<size_t>(y) * image->pitch;
}

}  // namespace

int CreateSoftImage(int width, int height) {
    const int handle = AddSoftImage(width, height, "CreateSoftImage");
    if (handle < 0) return -1;
    SoftImageRecord* r = LookupSoftImage(handle);
    // AddSoftImage leaves the pixels unset. Pitch times height also clears padding at the row
    // ends.
    std::memset(r->image.pixels, 0, static_cast<size_t>(r->image.pitch) * r->image.height);
    return handle;
}

int LoadSoftImageFile(const char* path) {
    if (!path) return WriteLog("LoadSoftImageFile: ファイル名がありません\n");
    GraphImage picture{}, alpha{};
    const int loaded =
        LoadGraphImageWithAlpha(path, nullptr, 0, 0, nullptr, 0, 0, &picture, &alpha, 0);
    if (loaded < 0)
        return WriteLogFormat("LoadSoftImageFile: 画像ファイル %s を読み込めませんでした", path);
    int handle = -1;
    // The alpha picture counts only when the loader returned 0; otherwise the fill gets null and
    // uses the picture's own alpha or 255.
    GraphImage* a = loaded == 0 ? &alpha : nullptr;
    // The fill reads single pixels, so block-compressed data is decoded first. Each failure below
    // leaves handle at -1 and still reaches the two frees.
    if (DecodeDxtGraphImage(&picture) != 0 || (a && DecodeDxtGraphImage(a) != 0))
        WriteLogFormat("LoadSoftImageFile: 画像ファイル %s を読み込めませんでした", path);
    else if (a && (a->width != picture.width || a->height != picture.height))
        WriteLogFormat("LoadSoftImageFile: %s とそのアルファ画像の大きさが違います", path);
    else
        handle = AddSoftImage(picture.width, picture.height, "LoadSoftImageFile");
    if (handle >= 0) FillFromPicture(LookupSoftImage(handle), &picture, a);
    FreeGraphImage(&picture);
    FreeGraphImage(&alpha);
    return handle;
}

int SetSoftImagePixel(int handle, int x, int y, int r, int g, int b, int a) {
    SoftImageRecord* s = SoftImageOrLog(handle, "SetSoftImagePixel");
    if (!s) return -1;
    if (!Inside(s, x, y))
        return WriteLogFormat("SetSoftImagePixel: 座標 (%d, %d) は画像の外です", x, y);
    // All four channels are tested before the write, so a refused call leaves the pixel as it was,
    // and the packing needs no masks.
    for (int v : {r, g, b, a})
        if (v < 0 || v > 255)
            return WriteLogFormat("SetSoftImagePixel: 色の値 %d は 0 から 255 の外です", v);
    *PixelAt(s, x, y) = static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(r) << 16 |
                        static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
    return 0;
}

int GetSoftImagePixel(int handle, int x, int y, int* r, int* g, int* b, int* a) {
    SoftImageRecord* s = SoftImageOrLog(handle, "GetSoftImagePixel");
    if (!s) return -1;
    if (!Inside(s, x, y))
        return WriteLogFormat("GetSoftImagePixel: 座標 (%d, %d) は画像の外です", x, y);
    const uint32_t p = *PixelAt(s, x, y);
    if (r) *r = static_cast<int>(p >> 16 & 0xFF);
    if (g) *g = static_cast<int>(p >> 8 & 0xFF);
    if (b) *b = static_cast<int>(p & 0xFF);
    if (a) *a = static_cast<int>(p >> 24);
    return 0;
}

int GetSoftImageSize(int handle, int* width, int* height) {
    SoftImageRecord* s = SoftImageOrLog(handle, "GetSoftImageSize");
    if (!s) return -1;
    if (width) *width = s->image.width;
    if (height) *height = s->image.height;
    return 0;
}

int MakeGraphFromSoftImage(int handle) {
    SoftImageRecord* s = SoftImageOrLog(handle, "MakeGraphFromSoftImage");
    if (!s) return -1;
    if (!g_Graphics.started) return WriteLog("MakeGraphFromSoftImage: 描画の初期化前です\n");
    // Graph creation may touch the format record: it works on a copy of it.
    GraphImage view = s->image;
    // The copy is shallow: view shares its pixel memory with the soft image, so it must not be
    // freed here.
    const int graph = MakeGraphFromGraphImage(&view, nullptr, 1, 0, 0);
    if (graph < 0) return WriteLog("MakeGraphFromSoftImage: グラフィックの作成に失敗しました\n");
    return graph;
}

int SaveSoftImageFile(int handle, const char* path) {
    SoftImageRecord* s = SoftImageOrLog(handle, "SaveSoftImageFile");
    if (!s) return -1;
    if (!path) return WriteLog("SaveSoftImageFile: ファイル名がありません\n");
    if (WritePngFile(path, s->image.width, s->image.height, 1, SoftImageRow, &s->image) < 0)
        return WriteLogFormat("SaveSoftImageFile: %s に書き込めませんでした", path);
    return 0;
}

int ReleaseSoftImage(int handle) {
    SoftImageRecord* r = SoftImageOrLog(handle, "ReleaseSoftImage");
    if (!r) return -1;
    SoftImageTable& t = g_SoftImageTable;
    const int slot = handle & kHandleIndexMask;
    // The pixels go first, while the record that points to them still exists; the record itself is
    // freed last.
    FreeGraphImage(&r->image);
    --t.count;
    t.slots[slot] = nullptr;
    // Releasing the top slot lets the mark fall past free ones below. With slots 0 and 2 in use
    // the mark is 3; releasing slot 2 brings it down to 1.
    if (slot == t.mark - 1) {
        if (t.count == 0) t.mark = 0;
        while (t.mark > 0 && !t.slots[t.mark - 1]) --t.mark;
    }
    FreeMemory(r);
    return 0;
}

int ReleaseAllSoftImages() {
    SoftImageTable& t = g_SoftImageTable;
    // The mark is read afresh each turn and may shrink as slots are released; slots at or above it
    // are empty, so the loop can stop there.
    for (int i = 0; i < t.mark; ++i)
        if (const SoftImageRecord* r = t.slots[i]) ReleaseSoftImage(HandleOf(r->check, i));
    return 0;
}

int TerminateSoftImages() {
    return ReleaseAllSoftImages();
}

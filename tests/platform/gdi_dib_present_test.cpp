// DIB rows presented to a window (StretchDIBits, SetDIBitsToWindow), swept against a plain
// reference that walks the window's pixels one by one: every format the readers take, both row
// orders, clipped, shifted, mirrored and scaled rectangles, partial bands of stored rows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/host/scripted_host.h"
#include "platform/win32/gdi/dc.h"
#include "platform/win32/gdi/dib_present.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/win32.h"

namespace {

// A DIB: its header (with masks or palette after it) and its stored rows.
struct DibPicture {
    struct {
        BITMAPINFOHEADER header;
        uint32_t colors[256];
    } info{};
    std::vector<uint8_t> rows;
    int64_t stride = 0;
    const BITMAPINFO* Info() const { return reinterpret_cast<const BITMAPINFO*>(&info); }
};

struct DibKind {
    const char* name;
    int bits;
    DWORD compression;
    uint32_t masks[3];  // BI_BITFIELDS only
};

// Every byte noise, the row padding and the unused bits of a pixel included.
DibPicture MakeDib(const DibKind& kind, int width, int height, bool top_down, uint32_t seed) {
    DibPicture p;
    p.info.header.biSize = 40;
    p.info.header.biWidth = width;
    p.info.header.biHeight = top_down ? -height : height;
    p.info.header.biPlanes = 1;
    p.info.header.biBitCount = static_cast<WORD>(kind.bits);
    p.info.header.biCompression = kind.compression;
    std::mt19937 rng(seed);
    if (kind.compression == BI_BITFIELDS) std::memcpy(p.info.colors, kind.masks, 12);
    if (kind.bits == 8)
        for (uint32_t& c : p.info.colors) c = rng() & 0xFFFFFF;
    p.stride = (int64_t{width} * kind.bits + 31) / 32 * 4;
    p.rows.resize(static_cast<size_t>(p.stride * height));
    for (uint8_t& b : p.rows) b = static_cast<uint8_t>(rng());
    return p;
}

// --- the plain rule ------------------------------------------------------------------------

// One stored pixel as 0x00RRGGBB: each channel's bits, c = (v & mask) >> (the mask's lowest
// bit), widened to c * 255 / (2^(width of the mask's lowest run of ones) - 1) in 32 bits.
// BI_RGB means 5-5-5 at 16 bits and 8-8-8 at 24 and 32. Other kinds are not read.
bool ReferencePixel(const DibPicture& p, const uint8_t* row, int64_t x, uint32_t* out) {
    const BITMAPINFOHEADER& h = p.info.header;
    const int bytes = h.biBitCount / 8;
    uint32_t masks[3];
    if (h.biBitCount == 16 && h.biCompression == BI_RGB) {
        masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
    } else if ((h.biBitCount == 24 || h.biBitCount == 32) && h.biCompression == BI_RGB) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    } else if ((h.biBitCount == 16 || h.biBitCount == 32) && h.biCompression == BI_BITFIELDS) {
        std::memcpy(masks, p.info.colors, sizeof masks);
    } else {
        return false;
    }
    uint32_t v = 0;
    for (int b = 0; b < bytes; ++b) v |= uint32_t{row[x * bytes + b]} << (8 * b);
    *out = 0;
    for (int i = 0; i < 3; ++i) {
        if (masks[i] == 0) return false;
        int low = 0, ones = 0;
        while (!((masks[i] >> low) & 1)) ++low;
        while (low + ones < 32 && ((masks[i] >> (low + ones)) & 1)) ++ones;
        const uint32_t c = (v & masks[i]) >> low;
        const uint32_t max = static_cast<uint32_t>((uint64_t{1} << ones) - 1);
        *out |= (c * 255u / max) << (16 - 8 * i);
    }
    return true;
}

// Destination step j (of |extent|) lands on start + j, or start - 1 - j when the extent is
// negative; it shows source step j * source_extent / |extent| (rounded toward zero).
bool DibStepAt(int64_t pixel, int64_t start, int64_t extent, int64_t* step) {
    *step = extent > 0 ? pixel - start : start - 1 - pixel;
    return *step >= 0 && *step < (extent < 0 ? -extent : extent);
}

// The window's image after the call: each window pixel whose steps land inside the picture and
// inside the stored band takes that source pixel; the rest keep what they showed. Returns what
// the call returns: the rows asked for, 0 when nothing can be drawn.
int64_t ReferenceBlit(std::vector<uint32_t>& image, int width, int height, const DibPicture& p,
                      int64_t dx, int64_t dy, int64_t dw, int64_t dh, int64_t sx, int64_t src_top,
                      int64_t sw, int64_t sh, int64_t first_stored, int64_t lines,
                      const uint8_t* bits) {
    uint32_t probe;
    const BITMAPINFOHEADER& h = p.info.header;
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0 || h.biWidth <= 0 || h.biHeight == 0 ||
        !ReferencePixel(p, p.rows.data(), 0, &probe))
        return 0;
    const int64_t src_w = h.biWidth, src_h = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    const int64_t adw = dw < 0 ? -dw : dw, adh = dh < 0 ? -dh : dh;
    for (int64_t y = 0; y < height; ++y)
        for (int64_t x = 0; x < width; ++x) {
            int64_t i, j;
            if (!DibStepAt(x, dx, dw, &i) || !DibStepAt(y, dy, dh, &j)) continue;
            const int64_t s = sx + i * sw / adw, t = src_top + j * sh / adh;
            if (s < 0 || s >= src_w || t < 0 || t >= src_h) continue;
            const int64_t stored = h.biHeight < 0 ? t : src_h - 1 - t;
            if (stored < first_stored || stored >= first_stored + lines) continue;
            ReferencePixel(p, bits + (stored - first_stored) * p.stride, s, &image[y * width + x]);
        }
    return adh > INT32_MAX ? INT32_MAX : adh;
}

// --- the sweep -----------------------------------------------------------------------------

constexpr int kDibClientW = 37, kDibClientH = 29;

const DibKind kDibKinds[] = {
    {"32 rgb", 32, BI_RGB, {}},
    {"32 fields xrgb", 32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
    {"32 fields bgr", 32, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000}},
    {"32 fields 10-10-10", 32, BI_BITFIELDS, {0x3FF00000, 0xFFC00, 0x3FF}},
    {"32 fields whole word", 32, BI_BITFIELDS, {0xFFFFFFFF, 0xFF00, 0xFF}},
    {"24 rgb", 24, BI_RGB, {}},
    {"16 rgb 555", 16, BI_RGB, {}},
    {"16 fields 565", 16, BI_BITFIELDS, {0xF800, 0x7E0, 0x1F}},
    {"16 fields 444", 16, BI_BITFIELDS, {0xF00, 0xF0, 0xF}},
    {"16 fields split masks", 16, BI_BITFIELDS, {0x0F0F, 0x00F0, 0xF000}},
    {"8 palette", 8, BI_RGB, {}},
    {"24 fields", 24, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}},
    {"32 zero mask", 32, BI_BITFIELDS, {0xFF0000, 0, 0xFF}},
};

struct DibPictureSize {
    int w, h;
};
// Narrower, equal to and wider than the window; odd widths pad the 16- and 24-bit rows.
const DibPictureSize kDibPictures[] = {{13, 7}, {kDibClientW, kDibClientH}, {50, 41}};

// A StretchDIBits call; the source y counts from the picture's bottom edge.
struct DibStretch {
    int64_t dx, dy, dw, dh, sx, sy, sw, sh;
};

// Destination and source rectangles for a w x h picture.
std::vector<DibStretch> DibStretches(int64_t w, int64_t h) {
    return {
        {0, 0, w, h, 0, 0, w, h},                              // as stored
        {20, 15, w, h, 0, 0, w, h},                            // past the right and bottom edges
        {-5, -3, w, h, 0, 0, w, h},                            // past the left and top edges
        {3, 2, 7, 5, 2, 1, 7, 5},                              // a part
        {1, 1, w, h, -4, -2, w, h},                            // source before the picture
        {0, 0, w, h, 5, 3, w, h},                              // source past the picture
        {0, 0, 2 * w, 2 * h, 0, 0, w, h},                      // twice
        {2, 1, 3 * w / 2, 3 * h / 2, 0, 0, w, h},              // one and a half
        {0, 0, kDibClientW, kDibClientH, 1, 1, w - 2, h - 2},  // to the window's size
        {0, 0, w / 2 + 1, h / 2 + 1, 0, 0, w, h},              // about half
        {1, 2, 5, 3, 0, 0, w, h},                              // far smaller
        {0, 0, 7, 9, 2, 2, 3, 2},                              // a few pixels, large
        {w, 0, -w, h, 0, 0, w, h},                             // mirrored across
        {0, h, w, -h, 0, 0, w, h},                             // upside down
        {30, 20, -2 * w, -h, 0, 0, w, h},                      // both, scaled
        {0, 0, w, h, w, 0, -w, h},                             // source mirrored
        {0, 0, 2 * w, h, w - 1, h, -w, -h},                    // source mirrored both ways, scaled
        {-3, 0, INT_MAX, 3, 0, 0, 1, 1},                       // one pixel stretched to the limit
        {0, 0, 5, 5, 0, 0, INT_MAX, INT_MAX},                  // the whole int range squeezed
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, w, h},      // starting far before the window
        {-1000000, 0, 2000037, h, 0, 0, w, h},                 // wide and far
        {0, 0, 0, h, 0, 0, w, h},                              // nothing wide
        {0, 0, w, h, 0, 0, w, 0},                              // no source rows
    };
}

// A SetDIBitsToWindow call: `lines` stored rows from `start` are handed over.
struct DibBand {
    int64_t dx, dy, w, h, sx, sy, start, lines;
};

std::vector<DibBand> DibBands(int64_t w, int64_t h) {
    return {
        {0, 0, w, h, 0, 0, 0, h},        // every row
        {0, 0, w, h, 0, 0, 2, 3},        // a band of them
        {4, 2, w, h, 1, 1, 1, h - 1},    // shifted, all but the first stored row
        {-2, 3, w + 4, h, -2, 0, 0, h},  // wider than the picture
        {0, 0, w, h, 0, 0, h - 1, 1},    // the last stored row alone
    };
}

class GdiDibPresent : public ::testing::Test {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "DibPresentTest";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "DibPresentTest", "dib", WS_POPUP | WS_VISIBLE, 0, 0,
                                  kDibClientW, kDibClientH, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        dc_ = GetDC(window_);
        ASSERT_NE(dc_, nullptr);
        shown_.assign(kDibClientW * kDibClientH, 0);
    }
    void TearDown() override {
        ReleaseDC(window_, dc_);
        DestroyWindow(window_);
    }

    // What the host window shows now; all zero before the first present.
    std::vector<uint32_t> Shown() {
        auto record = host::ScriptedHost::Instance().Window(win32::HostWindowOf(window_));
        if (!record || record->last_frame.pixels.empty()) return shown_;
        EXPECT_EQ(record->last_frame.width, kDibClientW);
        EXPECT_EQ(record->last_frame.height, kDibClientH);
        return record->last_frame.pixels;
    }

    // A fresh noise picture over the whole window, so that pixels a call leaves alone show.
    void Repaint(uint32_t seed) {
        const DibPicture noise = MakeDib(kDibKinds[0], kDibClientW, kDibClientH, true, seed);
        ReferenceBlit(shown_, kDibClientW, kDibClientH, noise, 0, 0, kDibClientW, kDibClientH, 0, 0,
                      kDibClientW, kDibClientH, 0, kDibClientH, noise.rows.data());
        ASSERT_EQ(StretchDIBits(dc_, 0, 0, kDibClientW, kDibClientH, 0, 0, kDibClientW, kDibClientH,
                                noise.rows.data(), noise.Info(), DIB_RGB_COLORS, SRCCOPY),
                  kDibClientH);
        ASSERT_EQ(Shown(), shown_);
    }

    // The first pixel where the window differs from the reference, or "".
    std::string Difference() {
        const std::vector<uint32_t> got = Shown();
        for (int i = 0; i < kDibClientW * kDibClientH; ++i)
            if (got[i] != shown_[i]) {
                char text[96];
                std::snprintf(text, sizeof text, "pixel %d,%d: %06X, the rule gives %06X",
                              i % kDibClientW, i / kDibClientW, got[i], shown_[i]);
                return text;
            }
        return "";
    }

    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    std::vector<uint32_t> shown_;  // the reference's window
};

TEST_F(GdiDibPresent, StretchedRectanglesShowWhatThePlainRuleGives) {
    uint32_t seed = 1;
    for (const DibKind& kind : kDibKinds)
        for (bool top_down : {true, false})
            for (const DibPictureSize& size : kDibPictures)
                for (const DibStretch& c : DibStretches(size.w, size.h)) {
                    SCOPED_TRACE(std::string(kind.name) +
                                 (top_down ? " top-down " : " bottom-up ") +
                                 std::to_string(size.w) + "x" + std::to_string(size.h) + " to " +
                                 std::to_string(c.dx) + "," + std::to_string(c.dy) + " " +
                                 std::to_string(c.dw) + "x" + std::to_string(c.dh) + " from " +
                                 std::to_string(c.sx) + "," + std::to_string(c.sy) + " " +
                                 std::to_string(c.sw) + "x" + std::to_string(c.sh));
                    Repaint(seed++);
                    const DibPicture p = MakeDib(kind, size.w, size.h, top_down, seed++);
                    const int64_t expected = ReferenceBlit(
                        shown_, kDibClientW, kDibClientH, p, c.dx, c.dy, c.dw, c.dh, c.sx,
                        size.h - c.sy - c.sh, c.sw, c.sh, 0, size.h, p.rows.data());
                    const int drawn = StretchDIBits(
                        dc_, static_cast<int>(c.dx), static_cast<int>(c.dy), static_cast<int>(c.dw),
                        static_cast<int>(c.dh), static_cast<int>(c.sx), static_cast<int>(c.sy),
                        static_cast<int>(c.sw), static_cast<int>(c.sh), p.rows.data(), p.Info(),
                        DIB_RGB_COLORS, SRCCOPY);
                    EXPECT_EQ(drawn, expected);
                    ASSERT_EQ(Difference(), "");
                }
}

TEST_F(GdiDibPresent, BandsOfStoredRowsShowWhatThePlainRuleGives) {
    uint32_t seed = 7;
    for (const DibKind& kind : kDibKinds)
        for (bool top_down : {true, false})
            for (const DibPictureSize& size : kDibPictures)
                for (const DibBand& c : DibBands(size.w, size.h)) {
                    SCOPED_TRACE(std::string(kind.name) +
                                 (top_down ? " top-down " : " bottom-up ") +
                                 std::to_string(size.w) + "x" + std::to_string(size.h) + " rows " +
                                 std::to_string(c.start) + "+" + std::to_string(c.lines) + " at " +
                                 std::to_string(c.dx) + "," + std::to_string(c.dy) + " from " +
                                 std::to_string(c.sx) + "," + std::to_string(c.sy));
                    Repaint(seed++);
                    const DibPicture p = MakeDib(kind, size.w, size.h, top_down, seed++);
                    const uint8_t* band = p.rows.data() + c.start * p.stride;
                    const bool drawn_by_rule =
                        ReferenceBlit(shown_, kDibClientW, kDibClientH, p, c.dx, c.dy, c.w, c.h,
                                      c.sx, c.sy, c.w, c.h, c.start, c.lines, band) != 0;
                    const int drawn = win32::SetDIBitsToWindow(
                        dc_, static_cast<int>(c.dx), static_cast<int>(c.dy),
                        static_cast<DWORD>(c.w), static_cast<DWORD>(c.h), static_cast<int>(c.sx),
                        static_cast<int>(c.sy), static_cast<UINT>(c.start),
                        static_cast<UINT>(c.lines), band, p.Info(), DIB_RGB_COLORS);
                    EXPECT_EQ(drawn, drawn_by_rule ? c.lines : 0);
                    ASSERT_EQ(Difference(), "");
                }
}

}  // namespace

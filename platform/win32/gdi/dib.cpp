/*
 * Makes bitmaps whose pixels sit in ordinary memory and copies pictures of other depths into them.
 * CreateDIBSection registers a bitmap in the GDI object table; once SelectObject has put it into a
 * DC, SetDIBitsToDevice finds it through that DC's state. A reader turns each source pixel into
 * 0x00RRGGBB, which is then written in the target's 24- or 32-bit layout. Both sides may store
 * rows top-down or bottom-up, so rows are matched by their place from the top.
 */
#include "platform/win32/gdi/dib.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/win32/gdi/dc.h"

namespace {

class DibSection : public win32::GdiObject {
  public:
    DWORD Type() const override { return OBJ_BITMAP; }
    int Describe(int size, void* out) const override {
        DIBSECTION ds;
        std::memset(&ds, 0, sizeof(ds));
        ds.dsBm.bmWidth = width;
        ds.dsBm.bmHeight = height;
        ds.dsBm.bmWidthBytes = stride;
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = static_cast<WORD>(bits_per_pixel);
        ds.dsBm.bmBits = const_cast<uint8_t*>(pixels.data());
        ds.dsBmih = header;
        // The caller's size picks the form: room for a DIBSECTION gets all of it, anything less
        // just the BITMAP. One copy serves both because the BITMAP is the first member.
        int wanted =
            size >= static_cast<int>(sizeof(DIBSECTION)) ? sizeof(DIBSECTION) : sizeof(BITMAP);
        if (!out) return wanted;
        if (size < static_cast<int>(sizeof(BITMAP))) return 0;
        std::memcpy(out, &ds, wanted);
        return wanted;
    }

    // Row `y` counted from the top of the picture.
    uint8_t* Row(int y) {
        // In a bottom-up bitmap of 100 rows, the top row is stored last, at 99.
        int stored = top_down ? y : height - 1 - y;
        return pixels.data() + static_cast<size_t>(stored) * stride;
    }

    int width = 0, height = 0, stride = 0, bits_per_pixel = 0;
    bool top_down = false;
    BITMAPINFOHEADER header{};
    // CreateDIBSection and Describe give out this buffer's address, so it must not be resized once
    // the section exists.
    std::vector<uint8_t> pixels;
};

struct Channel {
    uint32_t mask;
    int shift;
    uint32_t max;
};

// Finds the lowest set bit and the largest value: 0x7C00 gives shift 10 and max 31. A zero mask
// must return early, since the loop would find no bit to stop at.
Channel DescribeChannel(uint32_t mask) {
    Channel c{mask, 0, 0};
    if (!mask) return c;
    while (!(mask & (1u << c.shift))) ++c.shift;
    c.max = mask >> c.shift;
    return c;
}

// Stretches a channel to 0..255, rounding down: with max 31, 31 gives 255 and 16 gives 131. The
// product is 64-bit because a wide mask times 255 would overflow 32 bits.
uint32_t Scale(uint32_t value, const Channel& c) {
    if (!c.max) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>((value & c.mask) >> c.shift) * 255 / c.max);
}

// The source DIB's pixels as 0x00RRGGBB, one stored row at a time.
class DibReader {
  public:
    // Must succeed before Pixel is used. The palette is not copied, so `info` has to outlive the
    // reader.
    bool Open(const BITMAPINFO* info) {
        const BITMAPINFOHEADER& h = info->bmiHeader;
        if (h.biSize < 40) return false;
        bpp_ = h.biBitCount;
        // Bit-field masks sit at offset 40 whatever the header's size; a palette follows the
        // header.
        palette_ =
            reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(info) + h.biSize);
        const auto* masks = reinterpret_cast<const uint8_t*>(info) + 40;
        if (h.biCompression == BI_BITFIELDS) {
            if (bpp_ != 16 && bpp_ != 32) return false;
            uint32_t m[3];
            std::memcpy(m, masks, sizeof(m));
            red_ = DescribeChannel(m[0]);
            green_ = DescribeChannel(m[1]);
            blue_ = DescribeChannel(m[2]);
        } else if (h.biCompression == BI_RGB) {
            if (bpp_ != 1 && bpp_ != 4 && bpp_ != 8 && bpp_ != 16 && bpp_ != 24 && bpp_ != 32) {
                return false;
            }
            if (bpp_ == 16) {
                // Uncompressed 16-bit pixels carry no masks and are 5-5-5. For 32-bit BI_RGB the
                // masks stay zero, which tells Pixel to take the colour bytes as they are.
                red_ = DescribeChannel(0x7C00);
                green_ = DescribeChannel(0x03E0);
                blue_ = DescribeChannel(0x001F);
            }
        } else {
            return false;
        }
        return true;
    }

    uint32_t Pixel(const uint8_t* row, int x) const {
        switch (bpp_) {
            case 1:
                // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
                return Entry(row[x / 8] >> (7 - x % 8) & 1);
            case 4:
                // Two pixels share a byte, the even x in the high half.
                return Entry(row[x / 2] >> ((x & 1) ? 0 : 4) & 15);
            case 8:
                return Entry(row[x]);
            case 16:
                return Masked(static_cast<uint32_t>(row[2 * x] | row[2 * x + 1] << 8));
            case 24:
                return static_cast<uint32_t>(row[3 * x] | row[3 * x + 1] << 8 |
                                             row[3 * x + 2] << 16);
            default: {
                uint32_t v;
                std::memcpy(&v, row + 4 * x, 4);
                return red_.mask ? Masked(v) : v & 0xFFFFFF;
            }
        }
    }

  private:
    uint32_t Entry(int i) const {
        const RGBQUAD& q = palette_[i];
        return static_cast<uint32_t>(q.rgbBlue | q.rgbGreen << 8 | q.rgbRed << 16);
    }
    uint32_t Masked(uint32_t v) const {
        return Scale(v, blue_) | Scale(v, green_) << 8 | Scale(v, red_) << 16;
    }

    int bpp_ = 0;
    const RGBQUAD* palette_ = nullptr;
    Channel red_{}, green_{}, blue_{};
};

}  // namespace

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset) {
    if (bits) *bits = nullptr;
    if (!info) return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Widened before negating, because the lowest 32-bit height has no positive 32-bit
    // counterpart.
    int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    if (width <= 0 || height <= 0 || h.biCompression != BI_RGB) return nullptr;
    if (h.biBitCount != 24 && h.biBitCount != 32) return nullptr;
    // Rows are padded to 4 bytes: 5 pixels at 24 bits need 15 bytes and take 16.
    int64_t stride = (width * h.biBitCount + 31) / 32 * 4;
    if (stride * height > (int64_t{1} << 30)) return nullptr;
    auto dib = std::make_shared<DibSection>();
    dib->width = static_cast<int>(width);
    dib->height = static_cast<int>(height);
    dib->stride = static_cast<int>(stride);
    dib->bits_per_pixel = h.biBitCount;
    dib->top_down = h.biHeight < 0;
    dib->header = h;
    dib->pixels.assign(static_cast<size_t>(stride * height), 0);
    // This is the first stored row, so for a positive biHeight it is the bottom of the picture.
    if (bits) *bits = dib->pixels.data();
    return static_cast<HBITMAP>(win32::RegisterGdiObject(dib));
}

int SetDIBitsToDevice(HDC dc, int x_dest, int y_dest, DWORD width, DWORD height, int x_src,
                      int y_src, UINT start_scan, UINT lines, const void* bits,
                      const BITMAPINFO* info, UINT usage) {
    win32::DeviceContextState* state = win32::LookupDC(dc);
    if (!state || !bits || !info || usage != DIB_RGB_COLORS) return 0;
    auto dib = win32::LookupGdiObjectAs<DibSection>(state->bitmap);
    if (!dib) return 0;
    DibReader reader;
    if (!reader.Open(info)) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    int64_t src_w = h.biWidth, src_h = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    bool src_top_down = h.biHeight < 0;
    if (src_w <= 0 || src_h <= 0) return 0;
    int64_t stride = (src_w * h.biBitCount + 31) / 32 * 4;
    const auto* data = static_cast<const uint8_t*>(bits);
    int dest_bytes = dib->bits_per_pixel / 8;

    for (int64_t j = 0; j < height; ++j) {
        int64_t sy = y_src + j, dy = y_dest + j;
        // Rows outside either picture are skipped, not treated as errors, so a partly overlapping
        // copy still draws the rest.
        if (sy < 0 || sy >= src_h || dy < 0 || dy >= dib->height) continue;
        int64_t stored = src_top_down ? sy : src_h - 1 - sy;
        if (stored < start_scan || stored >= int64_t{start_scan} + lines) continue;
        // `bits` begins at start_scan, not at row 0. In a bottom-up source of 10 rows, sy 0 is
        // stored row 9; with start_scan 8 it is the second row of `bits`.
        const uint8_t* row = data + (stored - start_scan) * stride;
        uint8_t* out = dib->Row(static_cast<int>(dy));
        for (int64_t i = 0; i < width; ++i) {
            int64_t sx = x_src + i, dx = x_dest + i;
            if (sx < 0 || sx >= src_w || dx < 0 || dx >= dib->width) continue;
            uint32_t c = reader.Pixel(row, static_cast<int>(sx));
            uint8_t* p = out + dx * dest_bytes;
            // Sections store blue, green, red, matching the low three bytes of `c` from the bottom
            // up.
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(c >> 8);
            p[2] = static_cast<uint8_t>(c >> 16);
            if (dest_bytes == 4) p[3] = 0;
        }
    }
    return static_cast<int>(lines);
}

#include "platform/win32/gdi/dib_present.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/gdi/dc.h"
#include "platform/win32/gdi/dib_rows.h"
#include "platform/win32/user/host_window.h"

namespace {

std::mutex g_mutex;
std::map<HWND, host::Frame> g_client_images;

// The window's client image, sized to its client area.
host::Frame* ClientImage(HWND window) {
    int w = 0, h = 0;
    win32::ClientSizeOf(window, w, h);
    if (w <= 0 || h <= 0) return nullptr;
    host::Frame& f = g_client_images[window];
    if (f.width != w || f.height != h) {
        f.width = w;
        f.height = h;
        f.pixels.assign(static_cast<size_t>(w) * h, 0);
    }
    return &f;
}

void Show(HWND window, const host::Frame& f) {
    const int id = win32::HostWindowOf(window);
    if (id > 0) host::GetHost().PresentFrame(id, f.pixels.data(), f.width, f.height, f.width);
}

// The steps 0 .. count - 1 that land inside 0 .. limit - 1 when step j lands on
// start + j, or on start - 1 - j for a mirrored (negative) extent: only those are walked, so a
// destination of any size costs no more than the client image.
void StepsInside(int64_t start, int64_t extent, int64_t limit, int64_t& first, int64_t& end) {
    const int64_t count = extent < 0 ? -extent : extent;
    if (extent > 0) {
        first = std::max<int64_t>(0, -start);
        end = std::min(count, limit - start);
    } else {
        first = std::max<int64_t>(0, start - limit);
        end = std::min(count, start);
    }
}

// Copies a scaled rectangle of stored rows into the window; `src_top` counts from the top.
// Destination step i shows source column sx + i * sw / |dw| (and rows likewise): the columns
// are worked out once, and a row that is not scaled is read as one run.
int Blit(HDC dc, int dx, int dy, int dw, int dh, int sx, int64_t src_top, int sw, int sh,
         const void* bits, const BITMAPINFO* info, int first_stored, int stored_lines) {
    win32::DeviceContextState* state = win32::LookupDC(dc);
    if (!state || !state->window || !bits || !info || dw == 0 || dh == 0 || sw == 0 || sh == 0)
        return 0;
    win32::DibRowReader reader;
    if (!reader.Open(info)) return 0;
    const BITMAPINFOHEADER& hd = info->bmiHeader;
    const int64_t src_w = hd.biWidth;
    const int64_t src_h = hd.biHeight < 0 ? -int64_t{hd.biHeight} : hd.biHeight;
    if (src_w <= 0 || src_h <= 0) return 0;
    const bool top_down = hd.biHeight < 0;
    const int64_t stride = (src_w * hd.biBitCount + 31) / 32 * 4;
    std::lock_guard<std::mutex> lock(g_mutex);
    host::Frame* f = ClientImage(state->window);
    if (!f) return 0;
    const auto* data = static_cast<const uint8_t*>(bits);
    const int64_t adw = dw < 0 ? -int64_t{dw} : dw, adh = dh < 0 ? -int64_t{dh} : dh;
    int64_t j0, j1, i0, i1;
    StepsInside(dy, dh, f->height, j0, j1);
    StepsInside(dx, dw, f->width, i0, i1);
    // The column of each step; they only grow (or only shrink), so the steps that land inside
    // the picture are one run of them.
    const bool run = sw == adw && dw > 0;
    std::vector<int32_t> columns;
    if (!run && i0 < i1) {
        columns.resize(static_cast<size_t>(i1 - i0));
        int64_t kept = 0, first = i1;
        for (int64_t i = i0; i < i1; ++i) {
            const int64_t s = sx + (i * sw) / adw;
            if (s < 0 || s >= src_w) continue;
            if (first == i1) first = i;
            columns[static_cast<size_t>(kept++)] = static_cast<int32_t>(s);
        }
        columns.resize(static_cast<size_t>(kept));
        i0 = first;
        i1 = first + kept;
    } else if (run) {
        i0 = std::max(i0, -int64_t{sx});
        i1 = std::min(i1, src_w - sx);
    }
    for (int64_t j = j0; j < j1 && i0 < i1; ++j) {
        const int64_t y = dy + (dh < 0 ? -j - 1 : j);
        const int64_t row_from_top = src_top + (j * sh) / adh;
        if (row_from_top < 0 || row_from_top >= src_h) continue;
        const int64_t stored = top_down ? row_from_top : src_h - 1 - row_from_top;
        if (stored < first_stored || stored >= int64_t{first_stored} + stored_lines) continue;
        const uint8_t* row = data + (stored - first_stored) * stride;
        uint32_t* line = f->pixels.data() + static_cast<size_t>(y) * f->width;
        if (run)
            reader.ReadRun(row, sx + i0, i1 - i0, line + (dx + i0));
        else if (dw > 0)
            reader.ReadColumns(row, columns.data(), i1 - i0, line + (dx + i0), 1);
        else
            reader.ReadColumns(row, columns.data(), i1 - i0, line + (dx - i0 - 1), -1);
    }
    Show(state->window, *f);
    return static_cast<int>(std::min<int64_t>(adh, INT32_MAX));
}

}  // namespace

int StretchDIBits(HDC dc, int x_dest, int y_dest, int dest_width, int dest_height, int x_src,
                  int y_src, int src_width, int src_height, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop) {
    if (usage != DIB_RGB_COLORS || rop != SRCCOPY || !info) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const int64_t src_h = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    // The source y is counted from the bottom edge of the picture.
    const int64_t src_top = src_h - y_src - src_height;
    return Blit(dc, x_dest, y_dest, dest_width, dest_height, x_src, src_top, src_width, src_height,
                bits, info, 0, static_cast<int>(std::min<int64_t>(src_h, INT32_MAX)));
}

namespace win32 {

int SetDIBitsToWindow(HDC dc, int x_dest, int y_dest, DWORD width, DWORD height, int x_src,
                      int y_src, UINT start_scan, UINT lines, const void* bits,
                      const BITMAPINFO* info, UINT usage) {
    if (usage != DIB_RGB_COLORS || !info) return 0;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    const int drawn = Blit(dc, x_dest, y_dest, w, h, x_src, y_src, w, h, bits, info,
                           static_cast<int>(start_scan), static_cast<int>(lines));
    return drawn ? static_cast<int>(lines) : 0;
}

}  // namespace win32

// Stored rows of a 16-, 24- or 32-bit DIB (BI_RGB, or BI_BITFIELDS at 16 and 32 bits) read as a
// window's 0x00RRGGBB pixels. Each channel is widened as c * 255 / max, in 32 bits. A run of
// columns costs a pass over its bytes: a masked copy for the screen's own layout, a table for 16
// bits; other masks go pixel by pixel through the same formula.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32/gdi/dib.h"

namespace win32 {

class DibRowReader {
  public:
    // False for a kind it cannot read (other depths, compressed rows, a zero mask).
    bool Open(const BITMAPINFO* info);

    // Pixels `first` .. `first + n - 1` of a stored row, in order.
    void ReadRun(const uint8_t* row, int64_t first, int64_t n, uint32_t* out) const;
    // The pixels at `columns[0 .. n - 1]`, the k-th to `out[k * step]`.
    void ReadColumns(const uint8_t* row, const int32_t* columns, int64_t n, uint32_t* out,
                     ptrdiff_t step) const;
    // One pixel, by the channel formula itself.
    uint32_t Pixel(const uint8_t* row, int64_t x) const;

  private:
    enum class Kind { kXrgb32, kRgb24, kTable16, kMasks };
    Kind kind_ = Kind::kMasks;
    int bytes_ = 0;
    uint32_t mask_[3] = {};
    int shift_[3] = {}, width_[3] = {};
    std::shared_ptr<const std::vector<uint32_t>> table_;  // every 16-bit value's pixel
};

}  // namespace win32

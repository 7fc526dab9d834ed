/*
 * Turns stored DIB pixels into 0x00RRGGBB words. Open checks the header, derives each channel's
 * mask, shift and width, and picks the kind that ReadRun and ReadColumns later switch on, so it
 * must succeed before any read. Pixel holds the general channel formula; the 16-bit table is
 * filled through it, so lookups and direct conversion agree. Those tables are shared between
 * readers under a lock. No read checks its row or column bounds; the caller keeps them inside the
 * row.
 */
#include "platform/win32/gdi/dib_rows.h"

#include <array>
#include <cstring>
#include <mutex>

namespace win32 {

namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0xFF00, kBlue = 0xFF;

// Copies the bytes into the low end of a zeroed word, so 2- and 3-byte pixels leave the high bits
// clear and `p` needs no alignment.
uint32_t Load(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    std::memcpy(&v, p, static_cast<size_t>(bytes));
    return v;
}

// A 16-bit table costs 65536 pixels to fill: one per set of masks, kept for the next present.
std::shared_ptr<const std::vector<uint32_t>> Table16(const uint32_t (&mask)[3],
                                                     const DibRowReader& reader) {
    using Key = std::array<uint32_t, 3>;
    static std::mutex mutex;
    static std::vector<std::pair<Key, std::shared_ptr<const std::vector<uint32_t>>>> kept;
    const Key key{mask[0], mask[1], mask[2]};
    // Held through the fill as well, so two threads asking for the same masks build one table.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [k, table] : kept)
        if (k == key) return table;
    auto table = std::make_shared<std::vector<uint32_t>>(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
        (*table)[v] = reader.Pixel(bytes, 0);
    }
    // At most four tables stay, the oldest made going first; a reader still using a dropped one
    // keeps it alive through its shared_ptr.
    if (kept.size() >= 4) kept.erase(kept.begin());
    kept.emplace_back(key, table);
    return table;
}

}  // namespace

bool DibRowReader::Open(const BITMAPINFO* info) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount != 16 && h.biBitCount != 32 && h.biBitCount != 24) return false;
    bytes_ = h.biBitCount / 8;
    if (h.biCompression == BI_BITFIELDS && bytes_ != 3) {
        std::memcpy(mask_, info->bmiColors, sizeof mask_);
    } else if (h.biCompression == BI_RGB) {
        if (bytes_ == 2) {
            mask_[0] = 0x7C00, mask_[1] = 0x03E0, mask_[2] = 0x001F;
        } else {
            mask_[0] = kRed, mask_[1] = kGreen, mask_[2] = kBlue;
        }
    } else {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // A zero mask must be refused here, as the search for its lowest set bit would never end.
        if (!mask_[i]) return false;
        uint32_t m = mask_[i];
        // For 0x03E0 the shift is 5 and the width 5.
        shift_[i] = width_[i] = 0;
        while (!(m & 1)) m >>= 1, ++shift_[i];
        while (m & 1) m >>= 1, ++width_[i];
    }
    const bool rgb = mask_[0] == kRed && mask_[1] == kGreen && mask_[2] == kBlue;
    if (bytes_ == 4 && rgb) {
        kind_ = Kind::kXrgb32;
    } else if (bytes_ == 3) {
        kind_ = Kind::kRgb24;
    } else if (bytes_ == 2) {
        // The fill calls Pixel on this reader, so bytes, masks, shifts and widths must be set by
        // now.
        table_ = Table16(mask_, *this);
        kind_ = Kind::kTable16;
    } else {
        kind_ = Kind::kMasks;
    }
    return true;
}

uint32_t DibRowReader::Pixel(const uint8_t* row, int64_t x) const {
    const uint32_t v = Load(row + x * bytes_, bytes_);
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t c = (v & mask_[i]) >> shift_[i];
        // A mask of all 32 bits is one channel of 32 bits, not a shift past the word.
        const uint32_t max = width_[i] >= 32 ? 0xFFFFFFFFu : (1u << width_[i]) - 1;
        // Red lands at bit 16, green at 8, blue at 0. With mask 0x7C00, a stored 16 gives 16 * 255
        // / 31 = 131.
        out |= (c * 255 / max) << (16 - 8 * i);
    }
    return out;
}

void DibRowReader::ReadRun(const uint8_t* row, int64_t first, int64_t n, uint32_t* out) const {
    const uint8_t* p = row + first * bytes_;
    switch (kind_) {
        case Kind::kXrgb32:
            for (int64_t i = 0; i < n; ++i) out[i] = Load(p + 4 * i, 4) & 0x00FFFFFFu;
            break;
        case Kind::kRgb24:
            for (int64_t i = 0; i < n; ++i)
                out[i] =
                    uint32_t{p[3 * i]} | uint32_t{p[3 * i + 1]} << 8 | uint32_t{p[3 * i + 2]} << 16;
            break;
        case Kind::kTable16: {
            const uint32_t* table = table_->data();
            for (int64_t i = 0; i < n; ++i) out[i] = table[Load(p + 2 * i, 2)];
            break;
        }
        case Kind::kMasks:
            for (int64_t i = 0; i < n; ++i) out[i] = Pixel(p, i);
            break;
    }
}

// Columns may repeat or come in any order, which allows stretching and mirroring; `step` counts
// output pixels, not bytes.
void DibRowReader::ReadColumns(const uint8_t* row, const int32_t* columns, int64_t n, uint32_t* out,
                               ptrdiff_t step) const {
    switch (kind_) {
        case Kind::kXrgb32:
            for (int64_t k = 0; k < n; ++k)
                out[k * step] = Load(row + 4 * int64_t{columns[k]}, 4) & 0x00FFFFFFu;
            break;
        case Kind::kRgb24:
            for (int64_t k = 0; k < n; ++k) {
                // Widened before the multiplication, so a large column cannot overflow 32 bits.
                const uint8_t* p = row + 3 * int64_t{columns[k]};
                out[k * step] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
            }
            break;
        case Kind::kTable16: {
            const uint32_t* table = table_->data();
            for (int64_t k = 0; k < n; ++k)
                out[k * step] = table[Load(row + 2 * int64_t{columns[k]}, 2)];
            break;
        }
        case Kind::kMasks:
            for (int64_t k = 0; k < n; ++k) out[k * step] = Pixel(row, columns[k]);
            break;
    }
}

}  // namespace win32

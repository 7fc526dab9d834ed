/*
 * Scales a frame of 32-bit pixels by nearest pixel into a rectangle of an SDL surface, converting
 * it to the surface's format on the way. Plan builds the lookup tables and chooses one of three
 * row writers; Draw and WriteRow then only read those tables, so a Plan for the same frame size,
 * rectangle and format must come first. Draw turns a band of frame rows into a band of target rows
 * and calls WriteRow once for each distinct frame row among them.
 */
#include "platform/host/sdl/frame_scaler.h"

#include <cstring>

namespace host {
namespace {

// The nearest frame pixel to the centre of each of `target` pixels.
void Nearest(int source, int target, std::vector<int>& out) {
    out.resize(static_cast<size_t>(target));
    // Doubling keeps the half-pixel centre in whole numbers: 4 onto 2 picks 1 and 3, and 2 onto 4
    // picks 0, 0, 1, 1. The result stays below source, and a target of 0 never reaches the
    // division.
    for (int i = 0; i < target; ++i)
        out[i] = static_cast<int>((2 * static_cast<int64_t>(i) + 1) * source / (2 * target));
}

// Keeps the top 5, 6 and 5 bits of red, green and blue: 0x00FF8040 becomes 0xFC08.
inline uint16_t Pack565(uint32_t p) {
    return static_cast<uint16_t>(((p >> 8) & 0xF800) | ((p >> 5) & 0x07E0) | ((p >> 3) & 0x001F));
}

}  // namespace

void FrameScaler::Plan(int frame_width, int frame_height, const SDL_Rect& place, Uint32 format) {
    if (frame_width == frame_width_ && frame_height == frame_height_ &&
        SDL_RectEquals(&place, &place_) && format == format_)
        return;
    frame_width_ = frame_width;
    frame_height_ = frame_height;
    place_ = place;
    format_ = format;
    kind_ = format == SDL_PIXELFORMAT_RGB888   ? Kind::Copy32
            : format == SDL_PIXELFORMAT_RGB565 ? Kind::Pack565
                                               : Kind::Convert;
    Nearest(frame_width, place.w, columns_);
    Nearest(frame_height, place.h, rows_);
    // The extra entry lets an exclusive bottom equal to the frame height be looked up. Two rows
    // onto four give 0, 2, 4.
    first_row_.resize(static_cast<size_t>(frame_height) + 1);
    // y never goes back, because rows_ does not decrease as the target row grows.
    int y = 0;
    for (int s = 0; s <= frame_height; ++s) {
        while (y < place.h && rows_[y] < s) ++y;
        first_row_[s] = y;
    }
    scratch_.resize(kind_ == Kind::Convert ? static_cast<size_t>(place.w) : 0);
    packed_.resize(kind_ == Kind::Pack565 ? static_cast<size_t>(frame_width) : 0);
}

void FrameScaler::Draw(const uint32_t* frame, int pitch, int top, int bottom, SDL_Surface* surface,
                       int& target_top, int& target_bottom) {
    // Both ends count from the top of place_, not of the surface; the caller adds place_.y.
    target_top = first_row_[top];
    target_bottom = first_row_[bottom];
    // When shrinking, some frame rows appear nowhere: with 4 rows onto 2, row 0 alone gives the
    // empty band [0, 0).
    if (target_top >= target_bottom) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) {
        target_top = target_bottom = 0;
        return;
    }
    const int bytes = surface->format->BytesPerPixel;
    auto* base =
        static_cast<uint8_t*>(surface->pixels) + place_.y * surface->pitch + place_.x * bytes;
    const size_t row_bytes = static_cast<size_t>(place_.w) * bytes;
    // No row matches -1, so the first target row is converted and the copy below never reads above
    // this band.
    int last = -1;
    for (int y = target_top; y < target_bottom; ++y) {
        uint8_t* out = base + static_cast<size_t>(y) * surface->pitch;
        // A frame row taller than one target row is converted once and copied below.
        if (rows_[y] == last) {
            std::memcpy(out, out - surface->pitch, row_bytes);
            continue;
        }
        last = rows_[y];
        WriteRow(frame + static_cast<size_t>(last) * pitch, out);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
}

void FrameScaler::WriteRow(const uint32_t* source, uint8_t* target) {
    const int n = place_.w;
    const bool same_width = n == frame_width_;
    const int* columns = columns_.data();
    switch (kind_) {
        case Kind::Copy32: {
            auto* out = reinterpret_cast<uint32_t*>(target);
            if (same_width) {
                std::memcpy(out, source, static_cast<size_t>(n) * 4);
            } else {
                int i = 0;
                for (; i + 2 <= n; i += 2) {
                    // The left pixel takes the low half, which comes first in memory on a
                    // little-endian machine.
                    const uint64_t two = static_cast<uint64_t>(source[columns[i]]) |
                                         static_cast<uint64_t>(source[columns[i + 1]]) << 32;
                    std::memcpy(out + i, &two, 8);
                }
                for (; i < n; ++i) out[i] = source[columns[i]];
            }
            break;
        }
        case Kind::Pack565: {
            auto* out = reinterpret_cast<uint16_t*>(target);
            if (same_width) {
                for (int i = 0; i < n; ++i) out[i] = Pack565(source[i]);
            } else {
                // Packing the frame row first is one vector loop; the scaling then only moves
                // 16-bit values.
                // Four target pixels go out in one store: the stores into the window's
                // shared memory, not the reads, are what the scaling waits on.
                uint16_t* packed = packed_.data();
                for (int i = 0; i < frame_width_; ++i) packed[i] = Pack565(source[i]);
                int i = 0;
                for (; i + 4 <= n; i += 4) {
                    const uint64_t four = static_cast<uint64_t>(packed[columns[i]]) |
                                          static_cast<uint64_t>(packed[columns[i + 1]]) << 16 |
                                          static_cast<uint64_t>(packed[columns[i + 2]]) << 32 |
                                          static_cast<uint64_t>(packed[columns[i + 3]]) << 48;
                    std::memcpy(out + i, &four, 8);
                }
                for (; i < n; ++i) out[i] = packed[columns[i]];
            }
            break;
        }
        case Kind::Convert:
            // Scaling comes first, so SDL converts just the n pixels that are shown.
            for (int i = 0; i < n; ++i) scratch_[i] = source[columns[i]];
            SDL_ConvertPixels(n, 1, SDL_PIXELFORMAT_RGB888, scratch_.data(), n * 4, format_, target,
                              n * SDL_BYTESPERPIXEL(format_));
            break;
    }
}

}  // namespace host

/*
 * Checks a FrameScaler by drawing known frames onto SDL surfaces and reading every pixel back. The
 * first test works out independently, in integer arithmetic, which frame pixel belongs at each
 * target pixel and compares raw bytes, with SDL's own conversion supplying the expected encoding.
 * The second writes each pixel's coordinates into its colour, so the enlarged picture itself tells
 * which column and row were sampled. In both, Plan fixes the sizes, placement and format before
 * Draw, and one plan can serve several draws.
 */
#include "platform/host/sdl/frame_scaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace host {
namespace {

// A frame whose every pixel differs from its neighbours in all three channels.
std::vector<uint32_t> Pattern(int width, int height, int pitch) {
    // The pitch counts pixels, not bytes. Columns from width up to pitch keep 0xABCDEF, so
    // stepping rows by width or reading past a row's end yields visibly wrong pixels.
    std::vector<uint32_t> frame(static_cast<size_t>(pitch) * height, 0xABCDEF);
    // Each channel wraps at 256. Pixel (1, 0) is 0x250562: red 37, green 5, blue 91 + 7 = 98.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame[y * pitch + x] = static_cast<uint32_t>((x * 37 + y * 11) & 255) << 16 |
                                   static_cast<uint32_t>((x * 5 + y * 53) & 255) << 8 |
                                   static_cast<uint32_t>((x * 91 + y * 29 + 7) & 255);
    return frame;
}

// One 0x00RRGGBB pixel as the surface's format stores it, by SDL's own conversion.
std::vector<uint8_t> Encoded(uint32_t rgb, Uint32 format) {
    std::vector<uint8_t> out(SDL_BYTESPERPIXEL(format));
    SDL_ConvertPixels(1, 1, SDL_PIXELFORMAT_RGB888, &rgb, 4, format, out.data(),
                      static_cast<int>(out.size()));
    return out;
}

bool PixelIs(SDL_Surface* s, int x, int y, const std::vector<uint8_t>& want) {
    // Surface pitch is in bytes, so x is scaled by the pixel size while y * pitch is not. The
    // comparison covers the whole stored pixel, including an alpha or unused byte.
    const auto* at =
        static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
    return std::memcmp(at, want.data(), want.size()) == 0;
}

struct Case {
    const char* name;
    int frame_width, frame_height;
    SDL_Rect place;
    int surface_width, surface_height;
};

// Every target pixel shows the frame pixel under its centre, in every format the window may
// have (the two the scaler writes itself and others SDL converts to), growing, shrinking, at
// the same size and placed inside a larger surface; a redraw of some frame rows writes the
// target rows showing them and nothing else.
TEST(FrameScaler, EachTargetPixelShowsTheFramePixelUnderItsCentre) {
    // The last case leaves 13 columns free on either side (13 + 57 + 13 = 83), which must stay
    // untouched.
    const Case cases[] = {
        {"same size", 64, 48, {0, 0, 64, 48}, 64, 48},
        {"twice, odd width", 33, 20, {0, 0, 66, 40}, 66, 40},
        {"640x480 onto 1024x768", 640, 480, {0, 0, 1024, 768}, 1024, 768},
        {"shrunk", 100, 90, {0, 0, 37, 41}, 37, 41},
        {"with bars", 40, 30, {13, 0, 57, 60}, 83, 60},
    };
    const Uint32 formats[] = {SDL_PIXELFORMAT_RGB888,   SDL_PIXELFORMAT_RGB565,
                              SDL_PIXELFORMAT_BGR888,   SDL_PIXELFORMAT_RGB555,
                              SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB24};
    for (const Case& c : cases) {
        for (Uint32 format : formats) {
            SCOPED_TRACE(std::string(c.name) + " " + SDL_GetPixelFormatName(format));
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, c.surface_width, c.surface_height,
                                                            SDL_BITSPERPIXEL(format), format);
            ASSERT_NE(s, nullptr);
            const int pitch = c.frame_width + 3;
            std::vector<uint32_t> frame = Pattern(c.frame_width, c.frame_height, pitch);
            // A known colour fills the surface first, so a pixel the scaler skips or writes by
            // mistake can be told from a drawn one.
            const std::vector<uint8_t> untouched = Encoded(0x123456, format);
            for (int y = 0; y < s->h; ++y)
                for (int x = 0; x < s->w; ++x)
                    std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch +
                                    x * s->format->BytesPerPixel,
                                untouched.data(), untouched.size());
            FrameScaler scaler;
            scaler.Plan(c.frame_width, c.frame_height, c.place, format);
            // Starting at -1 makes the checks below fail if Draw leaves either output unset.
            int top = -1, bottom = -1;
            scaler.Draw(frame.data(), pitch, 0, c.frame_height, s, top, bottom);
            EXPECT_EQ(top, 0);
            EXPECT_EQ(bottom, c.place.h);
            // Counts mismatches over the whole surface, so stray writes outside the placed
            // rectangle or outside target rows [row_from, row_to) count too.
            auto check = [&](int row_from, int row_to) {
                int wrong = 0;
                for (int y = 0; y < s->h; ++y) {
                    for (int x = 0; x < s->w; ++x) {
                        const int tx = x - c.place.x, ty = y - c.place.y;
                        std::vector<uint8_t> want = untouched;
                        if (tx >= 0 && tx < c.place.w && ty >= 0 && ty < c.place.h) {
                            // The centre tx + 0.5 scaled by frame_width / place.w, doubled to stay
                            // in integers. Shrinking 100 to 37, tx = 0 gives 100 / 74 = 1 and tx =
                            // 36 gives 7300 / 74 = 98.
                            const int fx = (2 * tx + 1) * c.frame_width / (2 * c.place.w);
                            const int fy = (2 * ty + 1) * c.frame_height / (2 * c.place.h);
                            if (ty >= row_from && ty < row_to)
                                want = Encoded(frame[fy * pitch + fx], format);
                        }
                        wrong += !PixelIs(s, x, y, want);
                    }
                }
                return wrong;
            };
            EXPECT_EQ(check(0, c.place.h), 0);

            // Two frame rows change: only the target rows that show them are written.
            for (int y = 0; y < s->h; ++y)
                for (int x = 0; x < s->w; ++x)
                    std::memcpy(static_cast<uint8_t*>(s->pixels) + y * s->pitch +
                                    x * s->format->BytesPerPixel,
                                untouched.data(), untouched.size());
            const int first = c.frame_height / 3;
            // The pointer still addresses frame row 0; the half-open row range alone selects what
            // is redrawn.
            scaler.Draw(frame.data(), pitch, first, first + 2, s, top, bottom);
            // fy never decreases with ty, so the matching rows are contiguous. Doubling 20 rows,
            // frame rows 6 and 7 give target rows 12 to 15, hence 12 and 16. Shrinking 90 to 41,
            // rows 30 and 31 give only target row 14, since row 30 is shown nowhere.
            int expect_top = c.place.h, expect_bottom = 0;
            for (int ty = 0; ty < c.place.h; ++ty) {
                const int fy = (2 * ty + 1) * c.frame_height / (2 * c.place.h);
                if (fy >= first && fy < first + 2) {
                    expect_top = std::min(expect_top, ty);
                    expect_bottom = ty + 1;
                }
            }
            EXPECT_EQ(top, expect_top);
            EXPECT_EQ(bottom, expect_bottom);
            EXPECT_EQ(check(expect_top, expect_bottom), 0);
            SDL_FreeSurface(s);
        }
    }
}

// Doubling shows each frame pixel as a 2x2 block, and growing by 1.6 loses no frame column or
// row and keeps their order.
TEST(FrameScaler, GrowingKeepsEveryFramePixelInOrder) {
    const int fw = 640, fh = 480;
    std::vector<uint32_t> frame(fw * fh);
    // y stays below 480 and fills bits 3 to 11, x stays below 640 and fills bits 14 to 23, so they
    // never overlap and fit in 24 bits.
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x)
            frame[y * fw + x] = static_cast<uint32_t>(x) << 14 | static_cast<uint32_t>(y) << 3;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 1280, 960, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_NE(s, nullptr);
    auto at = [&](int x, int y) {
        // The pitch is divided by 4 to count pixels, and the mask drops the unused top byte of
        // this format.
        return static_cast<const uint32_t*>(s->pixels)[y * s->pitch / 4 + x] & 0xFFFFFF;
    };
    FrameScaler twice;
    twice.Plan(fw, fh, SDL_Rect{0, 0, 1280, 960}, SDL_PIXELFORMAT_RGB888);
    int top = 0, bottom = 0;
    twice.Draw(frame.data(), fw, 0, fh, s, top, bottom);
    int wrong = 0;
    for (int y = 0; y < 960; ++y)
        for (int x = 0; x < 1280; ++x) wrong += at(x, y) != frame[(y / 2) * fw + x / 2];
    EXPECT_EQ(wrong, 0);

    FrameScaler grown;
    grown.Plan(fw, fh, SDL_Rect{0, 0, 1024, 768}, SDL_PIXELFORMAT_RGB888);
    grown.Draw(frame.data(), fw, 0, fh, s, top, bottom);
    int column = 0, row = 0;
    for (int x = 0; x < 1024; ++x) {
        const int shown = static_cast<int>(at(x, 0) >> 14);
        // Repeating the previous column or advancing by exactly one rules out gaps and reversals.
        EXPECT_TRUE(shown == column || shown == column + 1) << x;
        column = shown;
    }
    for (int y = 0; y < 768; ++y) {
        // After the shift x begins at bit 11, so the 11-bit mask removes it.
        const int shown = static_cast<int>((at(0, y) >> 3) & 0x7FF);
        EXPECT_TRUE(shown == row || shown == row + 1) << y;
        row = shown;
    }
    // Without reaching the last column and row, a picture stuck at the first ones would pass the
    // loops above.
    EXPECT_EQ(column, fw - 1);
    EXPECT_EQ(row, fh - 1);
    SDL_FreeSurface(s);
}

}  // namespace
}  // namespace host

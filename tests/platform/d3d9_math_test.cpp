// The device's written-down arithmetic against formulas computed in floating point.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/d3d9/pixel_math.h"

namespace {

using namespace d3d9::px;

// Halves round up. The argument must not be negative, because converting a negative double to an
// unsigned type is undefined; the BlendSub expectation below tests for that first.
uint32_t Round(double v) {
    return static_cast<uint32_t>(std::floor(v + 0.5));
}
// The cast truncates, so callers round before they clamp.
uint32_t Clamp255(double v) {
    return v > 255 ? 255 : static_cast<uint32_t>(v);
}

TEST(D3d9Math, ProductsRoundToNearestOverEveryPair) {
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t b = 0; b < 256; ++b) {
            // A whole product over the odd number 255 never falls exactly on a half, so the
            // direction of ties cannot matter here.
            ASSERT_EQ(Mul(a, b), Round(a * b / 255.0)) << a << " " << b;
            // The doubling comes before the one rounding: 2 x 10 x 10 / 255 = 0.78 gives 1, while
            // doubling the rounded single product would give 0.
            ASSERT_EQ(Mul2x(a, b), Clamp255(Round(2.0 * a * b / 255.0))) << a << " " << b;
            ASSERT_EQ(Mul4x(a, b), Clamp255(Round(4.0 * a * b / 255.0))) << a << " " << b;
            ASSERT_EQ(AddSat(a, b), std::min(255u, a + b));
            ASSERT_EQ(SubSat(a, b), a > b ? a - b : 0u);
        }
    }
}

TEST(D3d9Math, BlendRoundsTheWholeSumOnce) {
    // Factor pairs of the library's blend table and a few odd ones.
    const uint32_t factors[][2] = {{255, 0}, {128, 127}, {77, 255}, {255, 255}, {3, 250}, {0, 0}};
    for (auto [fs, fd] : factors) {
        for (uint32_t s = 0; s < 256; s += 3) {
            for (uint32_t d = 0; d < 256; d += 5) {
                double sum = (double(s) * fs + double(d) * fd) / 255.0;
                // With factors 128 and 127, s = 9 and d = 10 give 2422 / 255 = 9.498, so 9;
                // rounding the two products apart would give 5 + 5 = 10.
                ASSERT_EQ(BlendAdd(s, fs, d, fd), Clamp255(Round(sum)));
                double diff = (double(s) * fs - double(d) * fd) / 255.0;
                ASSERT_EQ(BlendSub(s, fs, d, fd), diff <= 0 ? 0u : Round(diff));
            }
        }
    }
}

TEST(D3d9Math, LerpStaysBetweenItsEnds) {
    for (uint32_t k = 0; k < 256; k += 17)
        for (uint32_t a = 0; a < 256; a += 5)
            for (uint32_t b = 0; b < 256; b += 7) {
                uint32_t v = Lerp(a, b, k);
                // k weighs a: k = 0 gives b and k = 255 gives a.
                ASSERT_EQ(v, Round((a * double(k) + b * (255.0 - k)) / 255.0));
                ASSERT_GE(v, std::min(a, b));
                ASSERT_LE(v, std::max(a, b));
            }
}

TEST(D3d9Math, ChannelsToFewBitsRoundAndComeBackUnchanged) {
    struct Width {
        int bits;
        uint32_t (*to)(uint32_t);
        uint32_t (*from)(uint32_t);
    };
    const Width widths[] = {{5, To5, From5}, {6, To6, From6}, {4, To4, From4}};
    for (const auto& w : widths) {
        double max = (1 << w.bits) - 1;
        for (uint32_t c = 0; c < 256; ++c)
            ASSERT_EQ(w.to(c), Round(c * max / 255.0)) << w.bits << " " << c;
        for (uint32_t v = 0; v <= max; ++v) {
            ASSERT_EQ(w.to(w.from(v)), v) << w.bits;
            // Reading never strays more than half a step of the narrow channel.
            ASSERT_LE(std::fabs(w.from(v) - v * 255.0 / max), 255.0 / max / 2)
                << w.bits << " " << v;
        }
    }
    // 127 / 255 lies just below a half and 128 / 255 just above it.
    EXPECT_EQ(To1(127), 0u);
    EXPECT_EQ(To1(128), 1u);
    EXPECT_EQ(From1(1), 255u);
}

TEST(D3d9Math, BilinearWeightsByFractionsOf256) {
    const uint32_t corners[][4] = {
        {0, 255, 0, 255}, {10, 20, 30, 40}, {255, 0, 0, 255}, {7, 7, 7, 7}};
    for (const auto& c : corners) {
        for (uint32_t fx = 0; fx < 256; fx += 15) {
            for (uint32_t fy = 0; fy < 256; fy += 15) {
                // Fractions divide by 256, not 255, so the far corner's weight stops at 255 / 256.
                // Doubles hold these products exactly, so the formula adds no error of its own.
                double x = fx / 256.0, y = fy / 256.0;
                double v = c[0] * (1 - x) * (1 - y) + c[1] * x * (1 - y) + c[2] * (1 - x) * y +
                           c[3] * x * y;
                ASSERT_EQ(Bilerp(c[0], c[1], c[2], c[3], fx, fy), Round(v));
            }
        }
    }
}

}  // namespace

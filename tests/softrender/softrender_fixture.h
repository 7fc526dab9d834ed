// Surfaces and draw state for the software renderer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <tuple>

#include "library/softrender/blend_tables.h"
#include "library/softrender/kernel_set.h"
#include "library/softrender/memimg.h"
#include "library/softrender/soft_render.h"
#include "tests/softrender/reference_rules.h"

// Gives each test zero-initialised in-memory surfaces, a draw state and a repeatable random
// source, and moves pixels between surfaces and plain reference pictures. A test typically creates
// surfaces, loads a random picture, sets state and area, draws through draw_, then reads the
// target back and compares it with the picture the reference rules produce. Surfaces belong to the
// fixture and live until the test ends.
class SoftRenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitMemImgTables();
        draw_ = SoftDrawParams{};
        SetState(0, 0, 0xFFFFFF);
        SetArea(0, 0, 640, 480);
    }
    void TearDown() override {
        for (MEMIMG& m : surfaces_) ReleaseMemImg(&m);
    }

    void SetState(int32_t mode, int32_t p, uint32_t bright) {
        draw_.blend_mode = mode;
        draw_.blend_param = p;
        draw_.draw_bright = bright;
    }
    void SetArea(int l, int t, int r, int b) {
        draw_.draw_area[0] = l;
        draw_.draw_area[1] = t;
        draw_.draw_area[2] = r;
        draw_.draw_area[3] = b;
    }
    // The same clip in the reference's form; right and bottom are exclusive, so 0, 0, 37, 6 covers
    // a whole 37 by 6 surface.
    reference::Area Area() const {
        const int32_t* a = draw_.draw_area;
        return {a[0], a[1], a[2], a[3]};
    }

    // depth 16 or 32; kind: reference::SourceKind, or -1 for a plain target.
    MEMIMG* Surface(int w, int h, int depth, int kind = reference::kDirect, uint32_t key = 0) {
        // A deque keeps earlier elements in place when it grows, so pointers handed out before
        // stay valid.
        surfaces_.emplace_back();
        MEMIMG* m = &surfaces_.back();
        std::memset(m, 0, sizeof(*m));
        // A depth other than 16 or 32 falls through to the 8-bit value format.
        int k = depth == 32 ? kMemImg32 : depth == 16 ? kMemImg16 : kMemImgValue8;
        EXPECT_EQ(0, CreateMemImgWithOptions(m, w, h, -1, key, k, kind == reference::kPal,
                                             kind == reference::kAlpha, 0, nullptr));
        return m;
    }
    static int Bytes(const MEMIMG* m) { return MemImgBytesPerPixel(m->base); }
    static uint32_t Get(const MEMIMG* m, int x, int y) {
        // Zeroed first because a 16-bit pixel fills only the two low bytes: 0xABCD reads as
        // 0x0000ABCD.
        uint32_t v = 0;
        std::memcpy(&v, m->pixels + y * m->base->pitch + x * Bytes(m), Bytes(m));
        return v;
    }
    // Stores only the low bytes that fit, so 0x12345 becomes 0x2345 at 16 bits. Coordinates are
    // not checked.
    static void Put(MEMIMG* m, int x, int y, uint32_t v) {
        std::memcpy(m->pixels + y * m->base->pitch + x * Bytes(m), &v, Bytes(m));
    }
    // Loops over the picture's size, so the surface must be at least as large.
    static void Load(MEMIMG* m, const reference::Picture& p) {
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) Put(m, x, y, p.at(x, y));
    }
    static reference::Picture Read(const MEMIMG* m) {
        reference::Picture p{m->width, m->height, std::vector<uint32_t>(m->width * m->height)};
        for (int y = 0; y < m->height; ++y)
            for (int x = 0; x < m->width; ++x) p.at(x, y) = Get(m, x, y);
        return p;
    }
    static reference::Picture Picture(int w, int h, uint32_t fill = 0) {
        return {w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, fill)};
    }
    // Entries are packed at the given depth: at 16 bits, entry 3 starts at byte 6.
    void SetPalette(MEMIMG* m, const uint32_t* entries, int count, int depth) {
        m->base->palette_count = count;
        for (int i = 0; i < count; ++i)
            std::memcpy(m->base->palette + i * (depth / 8), &entries[i], depth / 8);
    }

    // What every draw of a test is given: blend, brightness and clip.
    SoftDrawParams draw_{};
    // The fixed seed restarts with each test's new fixture, so a failure repeats whatever tests
    // ran before.
    std::mt19937 rng_{12345};
    uint32_t Rand() { return rng_(); }

  private:
    std::deque<MEMIMG> surfaces_;
};

// The sweeps run at each target depth, source kind and vector level.
using SweepParam = std::tuple<int, int, softrender::VectorLevel>;

inline auto DepthsKindsAndLevelsValues() {
    return ::testing::Combine(
        ::testing::Values(16, 32),
        ::testing::Values(reference::kPal, reference::kDirect, reference::kAlpha),
        ::testing::Values(softrender::kVectorBase, softrender::kVectorWide,
                          softrender::kVectorMasked));
}

// Builds names such as Palettized16Base. Kind and level index the arrays directly, so their enum
// values must match the array order.
inline std::string SweepParamName(const ::testing::TestParamInfo<SweepParam>& info) {
    static const char* kKinds[] = {"Palettized", "Direct", "Alpha"};
    static const char* kLevelNames[] = {"Base", "Wide", "Masked"};
    return std::string(kKinds[std::get<1>(info.param)]) + std::to_string(std::get<0>(info.param)) +
           kLevelNames[std::get<2>(info.param)];
}

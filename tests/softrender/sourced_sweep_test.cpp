// Every blend mode, depth, source kind, blend graph, brightness, parameter, alpha and
// transparency case of the blit and the scaled blit against the plain reference, with the base
// vector level and, where the processor has it, the wide one.
#include <string>

#include "library/softrender/blend_tables.h"
#include "library/softrender/kernel_set.h"
#include "library/system/memory.h"
#include "tests/softrender/softrender_fixture.h"

namespace {

using softrender::VectorLevel;

// One placement of the 7 x 5 source on the 20 x 16 target. For a stretch, rect holds two opposite
// corners, and an end smaller than its start mirrors that axis. area is handed to SetArea
// unchanged.
struct Geometry {
    bool stretch;
    int rect[4];  // blit: x, y in the first two
    int area[4];
};

// Blits inside, over the top left edge, over the bottom right edge and cut by a smaller area: at
// 15, 13 only 5 of 7 columns and 3 of 5 rows fit. The stretches enlarge, mirror either axis or
// both, clip, and shrink to 3 x 2. The last has the source's own size but runs from right to left,
// so size alone does not make it a plain blit.
const Geometry kGeometries[] = {
    {false, {3, 2}, {0, 0, 20, 16}},         {false, {-2, -1}, {0, 0, 20, 16}},
    {false, {15, 13}, {0, 0, 20, 16}},       {false, {1, 1}, {2, 1, 11, 9}},
    {true, {1, 1, 15, 11}, {0, 0, 20, 16}},  {true, {15, 1, 1, 11}, {0, 0, 20, 16}},
    {true, {1, 11, 15, 1}, {0, 0, 20, 16}},  {true, {15, 11, 1, 1}, {3, 2, 12, 9}},
    {true, {-3, -2, 10, 7}, {0, 0, 20, 16}}, {true, {2, 2, 5, 4}, {0, 0, 20, 16}},
    {true, {4, 3, 11, 8}, {0, 0, 20, 16}},  // the source's own size: drawn by the blit
    {true, {11, 3, 4, 8}, {0, 0, 20, 16}},
};

// 7 and -1 lie outside the modes that the other sweeps draw with; here the draw and the reference
// must agree on them too.
const int32_t kModes[] = {0, 1, 2, 3, 4, 10, 11, 7, -1};
// Gathered where rounding and special cases sit. With a 6-bit weight of p / 4, 0 to 3 share weight
// 0, 4 is the first to give 1, and 252 to 255 share 63, while at 32 bits they can all differ.
const int32_t kParams[] = {0, 1, 2, 3, 4, 128, 252, 253, 254, 255};
// The second brightness has three unequal bytes, so a draw that mixes up channels gives a
// different pixel.
const uint32_t kBrights[] = {0xFFFFFF, 0x40C8FF};

// The parameter is a tuple of depth, source kind and vector level, read by index 0, 1 and 2.
class SourcedSweep : public SoftRenderTest, public ::testing::WithParamInterface<SweepParam> {
  protected:
    void SetUp() override {
        SoftRenderTest::SetUp();
        VectorLevel level = std::get<2>(GetParam());
        // The call both sets the level for the draws that follow and returns the one now in force.
        // A different answer means that the test would only repeat a lower level.
        if (softrender::LimitVectorLevel(level) != level)
            GTEST_SKIP() << "the processor lacks this vector level";
    }
    uint32_t SourcePixel(int depth, int kind, uint32_t key) {
        uint32_t r = Rand();
        if (r % 5 == 0) return key;  // transparent colour, now and then
        // Indices stay below 16, the number of palette entries set. The key index 3 can also come
        // up here.
        if (kind == reference::kPal) return Rand() % 16;
        if (kind == reference::kDirect) return depth == 32 ? Rand() : Rand() & 0xFFFF;
        // 0 and 255 are listed twice, so the skipped and opaque cases each get a third of these
        // draws and often lie beside translucent pixels.
        static const uint32_t kAlphas[] = {0, 128, 255, 0, 255, 77};
        uint32_t a = kAlphas[Rand() % 6];
        // A 16-bit alpha pixel has its colour in the low 16 bits and its alpha in bits 16 to 23.
        // An alpha of 77 is thus 0x4D in the third byte, with random bits left above it.
        return depth == 32 ? (Rand() & 0xFFFFFF) | a << 24 : (Rand() & 0xFF00FFFF) | a << 16;
    }
};

// Each case starts both sides from the same pixels, draws once through the library and once
// through the reference, and compares the whole target.
TEST_P(SourcedSweep, MatchesReferenceBitForBit) {
    const int depth = std::get<0>(GetParam()), kind = std::get<1>(GetParam());
    // The key is in the source's own pixel form: a palette index, or a colour of the picture's
    // depth.
    const uint32_t key = kind == reference::kPal ? 3 : depth == 32 ? 0xAB123456 : 0x1234;
    MEMIMG* src = Surface(7, 5, depth, kind, key);
    MEMIMG* dst = Surface(20, 16, depth, -1);
    // The graph has the source's size, so that each source pixel has its own graph value.
    MEMIMG* graph = Surface(7, 5, 8, -1);
    uint32_t palette[16];
    for (uint32_t& e : palette) e = depth == 32 ? Rand() : Rand() & 0xFFFF;
    if (kind == reference::kPal) SetPalette(src, palette, 16, depth);
    reference::Picture sp = Picture(7, 5), gp = Picture(7, 5);
    for (uint32_t& v : sp.px) v = SourcePixel(depth, kind, key);
    for (uint32_t& v : gp.px) v = Rand() & 0xFF;
    Load(src, sp);
    Load(graph, gp);
    // These two values must equal the last two fields of the reference's Draw below, or the graph
    // cases compare different settings.
    SetMemImgBlendGraphParam(40, 100);

    reference::Picture start = Picture(20, 16);
    for (uint32_t& v : start.px) v = depth == 32 ? Rand() : Rand() & 0xFFFF;
    // Counts the cases reported. A case reports its first wrong pixel only, and after five the
    // comparison is skipped, which keeps a broken kernel from flooding the log.
    int failures = 0;
    for (int32_t mode : kModes)
        for (int32_t p : kParams)
            for (uint32_t bright : kBrights)
                for (bool bg : {false, true})
                    for (bool trans : {false, true})
                        for (const Geometry& geo : kGeometries) {
                            SetState(mode, p, bright);
                            SetArea(geo.area[0], geo.area[1], geo.area[2], geo.area[3]);
                            // Blending reads the target, so it is loaded afresh; otherwise the
                            // result of one case would be the input of the next.
                            Load(dst, start);
                            // Repeats for the reference what SetState and the draw call tell the
                            // library. A setting changed in one place has to change in the other.
                            reference::Draw d{depth, kind, mode,    p,  bright, bg,
                                              trans, key,  palette, 40, 100};
                            reference::Picture expect = start;
                            if (geo.stretch) {
                                BlendStretchMemImg(draw_, dst, src, geo.rect, trans,
                                                   bg ? graph : nullptr);
                                reference::Stretch(expect, sp, geo.rect, bg ? &gp : nullptr, d,
                                                   Area());
                            } else {
                                BlendBlitMemImg(draw_, dst, src, geo.rect[0], geo.rect[1], trans,
                                                bg ? graph : nullptr);
                                reference::Blit(expect, sp, geo.rect[0], geo.rect[1],
                                                bg ? &gp : nullptr, d, Area());
                            }
                            reference::Picture got = Read(dst);
                            // Covers pixels outside the rectangle and the area as well, so a stray
                            // write fails too. Index 47 is column 7 of row 2.
                            for (int i = 0; i < 20 * 16 && failures < 5; ++i) {
                                if (got.px[i] == expect.px[i]) continue;
                                ++failures;
                                ADD_FAILURE()
                                    << "mode " << mode << " p " << p << " bright " << std::hex
                                    << bright << std::dec << " graph " << bg << " trans " << trans
                                    << " stretch " << geo.stretch << " rect " << geo.rect[0] << ","
                                    << geo.rect[1] << " pixel " << i % 20 << "," << i / 20
                                    << std::hex << ": got " << got.px[i] << " want " << expect.px[i]
                                    << " was " << start.px[i];
                                break;
                            }
                        }
}

INSTANTIATE_TEST_SUITE_P(DepthsKindsAndLevels, SourcedSweep, DepthsKindsAndLevelsValues(),
                         SweepParamName);

// 16-bit constant alpha over every pair of field values at every 6-bit weight and vector level:
// the vector forms divide by 63 with multipliers that must be exact over the whole range. Keyed
// too, with a key that a source column holds and with one above 0xFFFF, which holds none.
TEST_F(SoftRenderTest, SixteenBitConstantAlphaIsExactForEveryFieldPair) {
    // Source column x and target row y hold the value x and y in every field (the 5-bit ones
    // modulo 32), so that each pair of values meets.
    auto pixel = [](int v) { return static_cast<uint32_t>((v & 31) << 11 | v << 5 | (v & 31)); };
    // 64 on each side because the widest field, the middle one, has 6 bits.
    reference::Picture sp = Picture(64, 64), start = Picture(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            sp.at(x, y) = pixel(x);
            start.at(x, y) = pixel(y);
        }
    // pixel(37) is 0x2CA5 and keys out column 37 alone: column 5 has the same 5-bit fields but
    // another middle one. The third key, 0x12CA5, has the same low half and must still match
    // nothing.
    const struct {
        bool trans;
        uint32_t key;
    } kKeys[] = {{false, 0}, {true, pixel(37)}, {true, 0x10000 | pixel(37)}};
    MEMIMG* dst = Surface(64, 64, 16, -1);
    for (const auto& key : kKeys) {
        // The key is given when the surface is made, so each key needs its own source.
        MEMIMG* src = Surface(64, 64, 16, reference::kDirect, key.key);
        Load(src, sp);
        for (VectorLevel level :
             {softrender::kVectorBase, softrender::kVectorWide, softrender::kVectorMasked}) {
            if (softrender::LimitVectorLevel(level) != level) continue;
            for (int32_t w = 0; w < 64; ++w) {
                // Dividing by 4 gives w back: 0 becomes 1, 32 becomes 129 and 63 becomes 253. The
                // added 1 also keeps p from being 0.
                const int32_t p = 4 * w + 1;  // 129 in place of 128, which halves
                SetState(1, p, 0xFFFFFF);
                SetArea(0, 0, 64, 64);
                Load(dst, start);
                BlendBlitMemImg(draw_, dst, src, 0, 0, key.trans ? 1 : 0, nullptr);
                reference::Draw d{16,    reference::kDirect, 1,       p,       0xFFFFFF,
                                  false, key.trans,          key.key, nullptr, 0,
                                  0};
                reference::Picture expect = start;
                reference::Blit(expect, sp, 0, 0, nullptr, d, Area());
                reference::Picture got = Read(dst);
                for (int i = 0; i < 64 * 64; ++i)
                    ASSERT_EQ(expect.px[i], got.px[i])
                        << "level " << level << " key " << std::hex << key.key << " p " << p
                        << " source " << sp.px[i] << " target " << start.px[i];
            }
        }
    }
    // The loop may end with a lower level in force, so the processor's own is set again for later
    // tests.
    softrender::LimitVectorLevel(softrender::ProcessorVectorLevel());
}

// Blits under every grey brightness over every channel value, at each depth and vector level:
// the vector forms weigh a channel with one product whose multiplier must be exact throughout.
TEST_F(SoftRenderTest, BrightnessIsExactForEveryLevelAndChannelValue) {
    for (VectorLevel level :
         {softrender::kVectorBase, softrender::kVectorWide, softrender::kVectorMasked}) {
        if (softrender::LimitVectorLevel(level) != level) continue;
        for (int depth : {16, 32}) {
            // Wide enough for each value of the largest channel: 6 bits at depth 16, where the
            // 5-bit fields run through their range twice, and 8 bits at depth 32.
            const int w = depth == 16 ? 64 : 256;
            MEMIMG* src = Surface(w, 1, depth, reference::kDirect, 0);
            MEMIMG* dst = Surface(w, 1, depth, -1);
            reference::Picture sp = Picture(w, 1), start = Picture(w, 1);
            for (int x = 0; x < w; ++x) {
                // The multiplication puts x in all four bytes, the top one included: 0x80 gives
                // 0x80808080.
                sp.at(x, 0) = depth == 16 ? (x & 31) << 11 | x << 5 | (x & 31) : x * 0x01010101u;
                start.at(x, 0) = depth == 16 ? 0x8410 : 0x5A808080;
            }
            Load(src, sp);
            // Stops at 254, since 255 would give 0xFFFFFF, the full brightness that the other
            // tests draw with.
            for (uint32_t b = 0; b < 255; ++b) {
                const uint32_t bright = b * 0x010101;
                SetState(0, 0, bright);
                SetArea(0, 0, w, 1);
                Load(dst, start);
                // Mode 0 with no key and no graph leaves brightness as the only thing that changes
                // the pixels.
                BlendBlitMemImg(draw_, dst, src, 0, 0, 0, nullptr);
                reference::Draw d{
                    depth, reference::kDirect, 0, 0, bright, false, false, 0, nullptr, 0, 0};
                reference::Picture expect = start;
                reference::Blit(expect, sp, 0, 0, nullptr, d, Area());
                reference::Picture got = Read(dst);
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(expect.at(x, 0), got.at(x, 0))
                        << "level " << level << " depth " << depth << " brightness " << b
                        << " source " << std::hex << sp.at(x, 0);
            }
        }
    }
    softrender::LimitVectorLevel(softrender::ProcessorVectorLevel());
}

// The run-table path takes the per-pixel rules without the blit's whole-pixel forms.
TEST_F(SoftRenderTest, RunTablePathUsesThePlainRules) {
    for (int depth : {16, 32}) {
        MEMIMG* src = Surface(70, 2, depth, reference::kAlpha);
        MEMIMG* dst = Surface(70, 2, depth, -1);
        reference::Picture sp = Picture(70, 2);
        for (int x = 0; x < 70; ++x) {
            // Row 0 is 66 transparent pixels, one opaque and three translucent; row 1 is opaque
            // throughout. The run table below has to describe exactly these alphas.
            uint32_t a = x < 66 ? 0 : x == 66 ? 255 : 100;
            sp.at(x, 0) = depth == 32 ? 0x00F08040 | a << 24 : 0xF81F | a << 16;
            sp.at(x, 1) = depth == 32 ? 0xFF204060 : 0xFF0841;
        }
        Load(src, sp);
        src->base->run_table = static_cast<uint8_t*>(AllocMemory(75 * 2));
        // The top two bits give the class and the low six the length less one. Row 0 reads 64 and
        // 2 skipped, 1 opaque, 3 translucent, then the row end 0xC0; row 1 reads 64 and 6 opaque,
        // then its end. Both add up to 70, and a run over 64 has to be split.
        const uint8_t runs[] = {0x3F, 0x01, 0x40, 0x82, 0xC0, 0x7F, 0x45, 0xC0};
        std::memcpy(src->base->run_table, runs, sizeof(runs));
        src->base->run_table_valid = 1;
        for (int32_t mode : {1, 2, 3}) {
            // Gives 128 for mode 1 and 255 for modes 2 and 3.
            SetState(mode, 255 - 127 * (mode == 1), 0xFFFFFF);
            reference::Picture start = Picture(70, 2, depth == 32 ? 0x80808080 : 0x8410);
            Load(dst, start);
            BlendBlitMemImg(draw_, dst, src, 0, 0, 1, nullptr);
            reference::Draw d{depth,    reference::kAlpha,
                              mode,     draw_.blend_param,
                              0xFFFFFF, false,
                              true,     0,
                              nullptr,  0,
                              0};
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 70; ++x) {
                    uint32_t want = start.at(x, y);
                    // Calls the pixel rule directly instead of reference::Blit. want goes in as
                    // the target and comes back as the result, so a skipped pixel keeps its
                    // starting value.
                    reference::SourcedPixel(d, reference::Kernel::kSourced, sp.at(x, y), 0, want,
                                            &want);
                    ASSERT_EQ(want, Get(dst, x, y)) << depth << " mode " << mode << " at " << x;
                }
        }
    }
}

}  // namespace

// Scaled plain copies against the plain reference at every vector level: sources of odd widths,
// shorter and longer than a register's worth of pixels, at factors that grow, keep the size and
// shrink past one and two registers of source per register of target, mirrored and clipped, onto
// targets whose rows start on 64-byte boundaries and ones that do not.
#include <string>

#include "library/softrender/kernel_set.h"
#include "tests/softrender/softrender_fixture.h"

namespace {

using softrender::VectorLevel;

TEST_F(SoftRenderTest, ScaledCopiesMatchTheReference) {
    const int kSourceWidths[] = {7, 45, 77, 301};
    const double kFactors[] = {2.0, 1.37, 1.0, 0.73, 0.55, 0.5, 0.4};
    const int kNarrow[] = {1, 15, 17, 31, 33, 65};
    for (VectorLevel level :
         {softrender::kVectorBase, softrender::kVectorWide, softrender::kVectorMasked}) {
        if (softrender::LimitVectorLevel(level) != level) continue;
        for (int depth : {16, 32})
            for (int sw : kSourceWidths) {
                const int sh = 9;
                MEMIMG* src = Surface(sw, sh, depth);
                reference::Picture sp = Picture(sw, sh);
                for (uint32_t& v : sp.px) v = depth == 32 ? Rand() : Rand() & 0xFFFF;
                Load(src, sp);
                std::vector<int> widths(std::begin(kNarrow), std::end(kNarrow));
                for (double f : kFactors) widths.push_back(static_cast<int>(sw * f + 0.5));
                // 448 pixels a row are whole 64-byte registers at both depths, 450 are not.
                for (int tw : {448, 450}) {
                    const int th = 12;
                    MEMIMG* dst = Surface(tw, th, depth, -1);
                    reference::Picture start = Picture(tw, th);
                    for (uint32_t& v : start.px) v = depth == 32 ? Rand() : Rand() & 0xFFFF;
                    for (int w : widths)
                        for (int x : {0, 3, -5, tw - w + 4})
                            for (bool mirror : {false, true})
                                for (bool clip : {false, true})
                                    for (bool grow : {false, true}) {
                                        // Rows repeat when growing, skip when shrinking.
                                        int rect[4] = {x, grow ? -1 : 2, x + w, grow ? 13 : 7};
                                        if (mirror) std::swap(rect[1], rect[3]);
                                        if (mirror) std::swap(rect[0], rect[2]);
                                        SetArea(clip ? 2 : 0, clip ? 1 : 0, clip ? tw - 3 : tw, th);
                                        Load(dst, start);
                                        BlendStretchMemImg(draw_, dst, src, rect, 0, nullptr);
                                        reference::Draw d{depth,    reference::kDirect,
                                                          0,        0,
                                                          0xFFFFFF, false,
                                                          false,    0,
                                                          nullptr,  0,
                                                          0};
                                        reference::Picture expect = start;
                                        reference::Stretch(expect, sp, rect, nullptr, d, Area());
                                        reference::Picture got = Read(dst);
                                        for (size_t i = 0; i < got.px.size(); ++i)
                                            ASSERT_EQ(expect.px[i], got.px[i])
                                                << "level " << level << " depth " << depth
                                                << " source " << sw << " target " << tw << " rect "
                                                << rect[0] << "," << rect[1] << "," << rect[2]
                                                << "," << rect[3] << " clipped " << clip
                                                << " pixel " << i % tw << "," << i / tw;
                                    }
                }
            }
    }
    softrender::LimitVectorLevel(softrender::ProcessorVectorLevel());
}

}  // namespace

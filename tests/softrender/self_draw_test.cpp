// A surface drawn onto itself: rows top to bottom, pixels left to right, each pixel read and then
// written, so a pixel already drawn is the source of a later one. No block move or vector kernel
// may read ahead of that order, at any shift, mode, transparency flag or vector level.
#include "library/softrender/kernel_set.h"
#include "tests/softrender/softrender_fixture.h"

namespace {

using softrender::VectorLevel;

// The plain order over one picture that is source and target at once, drawn at (x, y) with the
// whole picture as draw area. A 16-bit full-amount pair reads its second pixel after its first
// is written; the first pixel of a pair is its own one-pixel result.
void SelfBlit(reference::Picture& pic, int x, int y, const reference::Draw& d) {
    const int left = std::max(x, 0), right = std::min(x + pic.width, pic.width);
    const int top = std::max(y, 0), bottom = std::min(y + pic.height, pic.height);
    for (int ty = top; ty < bottom; ++ty)
        for (int tx = left; tx < right; ++tx) {
            const int u = tx - x, v = ty - y;
            const uint32_t raw0 = pic.at(u, v), d0 = pic.at(tx, ty);
            uint32_t out;
            const bool drawn0 =
                reference::SourcedPixel(d, reference::Kernel::kBlit, raw0, 0, d0, &out);
            if (drawn0) pic.at(tx, ty) = out;
            if (!reference::BlitPairs(d) || (tx - left) % 2 != 0 || tx + 1 >= right) continue;
            ++tx;
            const uint32_t raw1 = pic.at(u + 1, v), d1 = pic.at(tx, ty);
            uint32_t o0, o1;
            if (drawn0 && reference::FullAmountPair(d, raw0, raw1, d0, d1, &o0, &o1))
                pic.at(tx, ty) = o1;
            else if (reference::SourcedPixel(d, reference::Kernel::kBlit, raw1, 0, d1, &out))
                pic.at(tx, ty) = out;
        }
}

TEST_F(SoftRenderTest, SurfaceDrawnOntoItselfFollowsThePixelOrder) {
    // Mode 0, the averaging and plain mode 1, the 16-bit pairs of modes 2 and 3, and multiply,
    // some under a brightness, which takes the plain forms.
    const struct {
        int32_t mode, p;
        uint32_t bright;
    } kStates[] = {{0, 255, 0xFFFFFF}, {0, 255, 0x80C0FF}, {1, 128, 0xFFFFFF}, {1, 100, 0xFFFFFF},
                   {2, 255, 0xFFFFFF}, {3, 255, 0xFFFFFF}, {2, 90, 0x40FF80},  {4, 0, 0xFFFFFF}};
    const struct {
        int x, y;
    } kShifts[] = {{1, 0},  {-1, 0}, {3, 0},   {-5, 0}, {0, 1},
                   {0, -1}, {2, 1},  {-2, -1}, {5, -2}, {0, 0}};
    constexpr int kW = 37, kH = 6;
    int cases = 0, differing = 0;
    for (VectorLevel level :
         {softrender::kVectorBase, softrender::kVectorWide, softrender::kVectorMasked}) {
        if (softrender::LimitVectorLevel(level) != level) continue;
        for (int depth : {16, 32}) {
            const uint32_t key = depth == 32 ? 0x00ABCDEF : 0xABCD;
            MEMIMG* m = Surface(kW, kH, depth, reference::kDirect, key);
            reference::Picture start = Picture(kW, kH);
            for (uint32_t& v : start.px)
                v = Rand() % 6 == 0 ? key : depth == 32 ? Rand() : Rand() & 0xFFFF;
            for (const auto& s : kStates)
                for (int trans : {0, 1, 2})
                    for (const auto& at : kShifts) {
                        SetState(s.mode, s.p, s.bright);
                        SetArea(0, 0, kW, kH);
                        Load(m, start);
                        BlendBlitMemImg(draw_, m, m, at.x, at.y, trans, nullptr);
                        reference::Draw d{depth, reference::kDirect, s.mode, s.p,     s.bright,
                                          false, trans != 0,         key,    nullptr, 0,
                                          0};
                        reference::Picture want = start;
                        SelfBlit(want, at.x, at.y, d);
                        const reference::Picture got = Read(m);
                        ++cases;
                        for (int i = 0; i < kW * kH; ++i) {
                            if (got.px[i] == want.px[i]) continue;
                            if (++differing <= 5)
                                ADD_FAILURE()
                                    << "level " << level << " depth " << depth << " mode " << s.mode
                                    << " p " << s.p << " trans " << trans << " at " << at.x << ","
                                    << at.y << " pixel " << i % kW << "," << i / kW << std::hex
                                    << ": got " << got.px[i] << " want " << want.px[i];
                            break;
                        }
                    }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << cases << " draws";
    softrender::LimitVectorLevel(softrender::ProcessorVectorLevel());
}

// A row 1 to 8 drawn one pixel to the right onto itself repeats its first pixel; one pixel to
// the left it moves down by one.
TEST_F(SoftRenderTest, RowDrawnOntoItselfRepeatsOrMoves) {
    for (int depth : {16, 32})
        for (int trans : {0, 1, 2}) {
            MEMIMG* m = Surface(8, 1, depth, reference::kDirect, 0);
            SetArea(0, 0, 8, 1);
            for (int x : {1, -1}) {
                for (int i = 0; i < 8; ++i) Put(m, i, 0, i + 1);
                BlendBlitMemImg(draw_, m, m, x, 0, trans, nullptr);
                for (int i = 0; i < 8; ++i)
                    EXPECT_EQ(x == 1  ? 1u
                              : i < 7 ? i + 2u
                                      : 8u,
                              Get(m, i, 0))
                        << "depth " << depth << " trans " << trans << " at " << x << " pixel " << i;
            }
        }
}

}  // namespace

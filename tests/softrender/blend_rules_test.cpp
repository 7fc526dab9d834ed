// The lookup tables, the packed add and subtract and the worked examples of the pixel rules.
#include "library/softrender/pixel_rules.h"
#include "tests/softrender/softrender_fixture.h"

namespace {

// Checks the pixel arithmetic from the bottom up: first the lookup tables, then the packed add and
// subtract, then single pixels drawn through BlendStretchMemImg. The packed examples hold the
// library and the reference to the same written numbers, and random inputs then hold the two to
// each other. OnePixel::Draw sets the blend graph parameters, mode and brightness anew on each
// call, so the rows of kExamples do not depend on their order.
TEST_F(SoftRenderTest, LookupTablesHoldTheirProducts) {
    for (int x = 0; x < 256; ++x) {
        EXPECT_EQ(x, ProductTable[255][x]);
        EXPECT_EQ(0, ProductTable[0][x]);
    }
    // The second index is offset by 255 so that negative factors fit. 200 * 100 / 255 is 78.4, and
    // the pair of signs pins truncation toward zero: rounding down would give -79 here.
    EXPECT_EQ(-78, SignedProductTable[200][-100 + 255]);
    EXPECT_EQ(78, SignedProductTable[200][100 + 255]);
    // Steps of 7 reach both 0 and 63, while steps of 5 stop at 60. Weight 63 must return the first
    // operand exactly and weight 0 the second.
    for (int a = 0; a < 64; a += 7)
        for (int b = 0; b < 64; b += 5) {
            EXPECT_EQ(a, Lerp6Table[63][a][b]);
            EXPECT_EQ(b, Lerp6Table[0][a][b]);
        }
}

TEST_F(SoftRenderTest, BlendGraphFactorTable) {
    // Each call refills the one shared table, so its entries must be checked before the next call.
    SetMemImgBlendGraphParam(0, 255);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(255, BlendGraphFactorTable[i]);
    SetMemImgBlendGraphParam(255, 255);
    for (int i = 0; i < 255; ++i) EXPECT_EQ(0, BlendGraphFactorTable[i]);
    // At position 255 and width 255 the top graph byte alone gets a factor, and that is 1, not
    // 255.
    EXPECT_EQ(1, BlendGraphFactorTable[255]);
    for (int pos : {0, 17, 128, 200})
        for (int width : {0, 3, 100, 255}) {
            SetMemImgBlendGraphParam(pos, width);
            // ASSERT ends the test at the first mismatch, which avoids up to 4096 failure
            // messages.
            for (int g = 0; g < 256; ++g)
                ASSERT_EQ(reference::Factor(pos, width, g), BlendGraphFactorTable[g]);
        }
}

struct PackedCase {
    bool sub;
    int depth;
    // q is added to d or subtracted from it. The packed add ignores the lowest bit of q in red and
    // green: 3 + 1 gives 3 in green but 4 in blue. A channel that overflows saturates and carries
    // into the one above, so red 0xF0 + 0x10 gives 0x01FF in the top two bytes. The subtract
    // clamps at 0 and leaves red and green one higher when the channel below does not borrow: 0
    // from 0xAB102030 gives 0x00112130. Both drop d's top byte.
    uint32_t q, d, want;
};

// Worked examples of the packed operations; each runs through the kernels' operation and the
// reference's per-channel description.
const PackedCase kPacked[] = {
    {false, 32, 0x00200101, 0x00F00101, 0x01FF0102},
    {false, 32, 0x00F00000, 0xAB102030, 0x01FF2030},
    {false, 32, 0x00000303, 0x00000101, 0x00000304},
    {false, 32, 0x00008000 | 0xFF, 0x00008001, 0x0001FFFF},
    {false, 32, 0, 0xAB102030, 0x00102030},
    {false, 16, 0x0821, 0x0821, 0x0822},
    {false, 16, 0x0400, 0x0400, 0x0FC0},
    {false, 16, 0x001F, 0x0001, 0x003F},
    {false, 16, 0x07E0, 0x0020, 0x07E0},
    {true, 32, 0x00010101, 0x00808080, 0x0081817F},
    {true, 32, 0x00204010, 0x00102030, 0x00000020},
    {true, 32, 0x00808080, 0x00808080, 0x00010100},
    {true, 32, 0x00808081, 0x00808080, 0x00010000},
    {true, 32, 0x00000304, 0x00000405, 0x00010301},
    {true, 32, 0x00FFFFFF, 0xAB102030, 0},
    {true, 32, 0, 0xAB102030, 0x00112130},
    {true, 16, 0xFFFF, 0xFFFF, 0x0800},
    {true, 16, 0x0020, 0x07E0, 0x0FC0},
    {true, 16, 0x0020, 0x0040, 0x0840},
    {true, 16, 0x0801, 0x0800, 0x0800},
    {true, 16, 0, 0xFFFF, 0xFFDF},
    {true, 16, 0, 0x0821, 0x0801},
};

TEST_F(SoftRenderTest, PackedAddAndSubtractWorkedExamples) {
    for (const PackedCase& c : kPacked) {
        uint32_t lib = c.sub ? (c.depth == 32 ? PackedSub32(c.q, c.d) : PackedSub16(c.q, c.d))
                             : (c.depth == 32 ? PackedAdd32(c.q, c.d) : PackedAdd16(c.q, c.d));
        uint32_t ref =
            c.sub ? (c.depth == 32 ? reference::Sub32(c.q, c.d) : reference::Sub16(c.q, c.d))
                  : (c.depth == 32 ? reference::Add32(c.q, c.d, true)
                                   : reference::Add16(c.q, c.d, true));
        EXPECT_EQ(c.want, lib) << std::hex << c.q << (c.sub ? " from " : " to ") << c.d;
        EXPECT_EQ(c.want, ref) << std::hex << c.q << (c.sub ? " from " : " to ") << c.d;
    }
    // The packed forms agree with the per-channel description everywhere.
    for (int i = 0; i < 200000; ++i) {
        // q has no top byte, but d keeps a random one, so the 32-bit comparisons also cover what
        // happens to the target's top byte.
        uint32_t q = Rand() & 0xFFFFFF, d = Rand(), q16 = q & 0xFFFF, d16 = d & 0xFFFF;
        ASSERT_EQ(reference::Add32(q, d, true), PackedAdd32(q, d));
        ASSERT_EQ(reference::Sub32(q, d), PackedSub32(q, d));
        ASSERT_EQ(reference::Add16(q16, d16, true), PackedAdd16(q16, d16));
        ASSERT_EQ(reference::Sub16(q16, d16), PackedSub16(q16, d16));
        // The flag false selects the reference's other add, the one FullAdd32 must match; true
        // above is the packed form.
        ASSERT_EQ(reference::Add32(q, d, false), softrender::FullAdd32(q, d));
        ASSERT_EQ(reference::Add16(q16, d16, false), softrender::FullAdd16(q16, d16));
    }
}

// One source pixel drawn by the scaled blit (a 1 x 1 source stretched to 2 x 1).
class OnePixel : public SoftRenderTest {
  protected:
    // Draws raw over d and returns the resulting left pixel. A graph_byte of -1 means no blend
    // graph, and entry matters only for palettized sources, where it fills the whole palette.
    uint32_t Draw(int depth, int kind, int32_t mode, int32_t p, uint32_t bright, bool trans,
                  uint32_t raw, uint32_t d, int graph_byte = -1, uint32_t entry = 0) {
        // An alpha source's colour key equals its pixel: it must not matter.
        MEMIMG* src = Surface(1, 1, depth, kind, kind == reference::kAlpha ? raw : 5);
        MEMIMG* dst = Surface(2, 1, depth, -1);
        MEMIMG* graph = Surface(1, 1, 8, -1);
        uint32_t palette[256];
        std::fill_n(palette, 256, entry);
        if (kind == reference::kPal) SetPalette(src, palette, 256, depth);
        Put(src, 0, 0, raw);
        Put(dst, 0, 0, d);
        // For -1 the stored value has no effect, because the draw below is then given a null
        // graph.
        Put(graph, 0, 0, static_cast<uint32_t>(graph_byte));
        SetMemImgBlendGraphParam(128, 255);  // factor = graph byte
        SetState(mode, p, bright);
        const int32_t rect[4] = {0, 0, 2, 1};
        BlendStretchMemImg(draw_, dst, src, rect, trans, graph_byte >= 0 ? graph : nullptr);
        // Both target pixels come from the single source pixel, but only the left one was preset
        // to d.
        return Get(dst, 0, 0);
    }
};

struct Example {
    const char* what;
    int depth, kind;
    int32_t mode, p;
    uint32_t bright;
    // Set, it skips the key colour of sources without alpha and pixels of alpha 0, and alpha 255
    // copies the pixel whole. Clear, alpha 255 is a weight like any other: 255 * 255 >> 8 gives
    // 0xFE over black.
    bool trans;
    // For palettized sources raw is an index. For 16-bit alpha sources the alpha sits above the
    // colour: 0xFFF800 is alpha 0xFF with full red.
    uint32_t raw, d;
    int graph;
    // The whole target pixel, top byte included. A plain 32-bit copy at full brightness brings the
    // source's top byte, weighted mixes keep the target's, and the subtract clears it.
    uint32_t want;
};

const uint32_t W = 0xFFFFFF;
const int D32 = 32, D16 = 16, PAL = reference::kPal, DIR = reference::kDirect,
          ALP = reference::kAlpha;

// The depths round differently in mode 1. At 32 bits the weighted difference rounds down: at p 1,
// going from 0 to 0xFF adds 255 >> 8 = 0, but going from 0xFF to 0 adds -255 >> 8 = -1 and gives
// 0xFE. At 16 bits it rounds toward zero: at p 128 green moves by 31 of 63 either way, ending at
// 31 going up and 32 going down.
const Example kExamples[] = {
    {"copy stores the source's top byte", D32, DIR, 0, 0, W, false, 0x12345678, 0xAB000000, -1,
     0x12345678},
    {"copy under a dim bright keeps the top byte", D32, DIR, 0, 0, 0x808080, false, 0x12FFFFFF,
     0xAB000000, -1, 0xAB808080},
    {"alpha 255 under transFlag set is stored whole", D32, ALP, 0, 0, W, true, 0xFF102030,
     0x00000000, -1, 0xFF102030},
    {"alpha 128 over black", D32, ALP, 0, 0, W, true, 0x80FFFFFF, 0xAB000000, -1, 0xAB7F7F7F},
    {"alpha 255 under transFlag clear weighs", D32, ALP, 0, 0, W, false, 0xFFFFFFFF, 0x11000000, -1,
     0x11FEFEFE},
    {"alpha 0 under transFlag set is skipped", D32, ALP, 0, 0, W, true, 0x00FFFFFF, 0x11223344, -1,
     0x11223344},
    {"transparent colour with alpha is drawn", D32, ALP, 0, 0, W, true, 0xFF000005, 0, -1,
     0xFF000005},
    {"top byte differs from the key: drawn", D32, DIR, 0, 0, W, true, 0x01000005, 0x11111111, -1,
     0x01000005},
    {"key skipped", D32, DIR, 0, 0, W, true, 5, 0x11111111, -1, 0x11111111},
    {"palettized: the key index is skipped", D32, PAL, 0, 0, W, true, 5, 0x11111111, -1,
     0x11111111},
    {"mode 1 p 128 up", D32, DIR, 1, 128, W, false, 0xFF, 0, -1, 0x7F},
    {"mode 1 p 128 down", D32, DIR, 1, 128, W, false, 0, 0xFF, -1, 0x7F},
    {"mode 1 p 1 up", D32, DIR, 1, 1, W, false, 0xFF, 0, -1, 0},
    {"mode 1 p 1 down", D32, DIR, 1, 1, W, false, 0, 0xFF, -1, 0xFE},
    {"mode 1 graph and alpha up", D32, ALP, 1, 254, W, false, 0xFE0000FF, 0, 255, 250},
    {"mode 1 graph and alpha down", D32, ALP, 1, 254, W, false, 0xFE000000, 0xFF, 255, 4},
    {"graph factor 0 leaves the target", D32, DIR, 0, 0, W, false, 0xFF, 0x42, 0, 0x42},
    {"graph factor 255", D32, DIR, 0, 0, W, false, 0xFF, 0, 255, 0xFE},
    {"16-bit bright 128 halves green", D16, DIR, 0, 0, 0xFF80FF, false, 0x07E0, 0, -1, 0x03E0},
    {"16-bit bright 128 halves red", D16, DIR, 0, 0, 0x8080FF, false, 0xF800, 0, -1, 0x7800},
    {"16-bit mode 1 p 4 changes nothing", D16, DIR, 1, 4, W, false, 0xFFFF, 0, -1, 0},
    {"16-bit mode 1 p 5 moves green", D16, DIR, 1, 5, W, false, 0xFFFF, 0, -1, 0x0020},
    {"16-bit mode 1 toward zero, down", D16, DIR, 1, 128, W, false, 0, 0x07E0, -1, 32 << 5},
    {"16-bit mode 1 toward zero, up", D16, DIR, 1, 128, W, false, 0x07E0, 0, -1, 31 << 5},
    {"16-bit full weight stays short", D16, DIR, 0, 0, W, false, 0xF800, 0, 255, 30 << 11},
    {"16-bit alpha clear 255 is not a copy", D16, ALP, 0, 0, W, false, 0xFFF800, 0, -1, 30 << 11},
    {"16-bit three weights never carry", D16, ALP, 1, 254, W, false, 0xFFF800, 0, 255, 30 << 11},
    {"palettized key by index only", D16, PAL, 0, 0, W, true, 6, 0x1234, -1, 0xABCD},
    {"add: alpha 255 under clear", D32, ALP, 2, 255, W, false, 0xFFFFFFFF, 0, -1, 0x00FDFDFD},
    {"add: graph 255", D32, DIR, 2, 255, W, false, 0x0000FF, 0, 255, 0xFD},
    {"subtract: alpha 0 under clear rewrites", D32, ALP, 3, 255, W, false, 0x00FFFFFF, 0xAB102030,
     -1, 0x00112130},
    {"subtract: white minus full", D32, ALP, 3, 255, W, true, 0xFFFFFFFF, 0x00FFFFFF, -1,
     0x00010100},
    {"subtract: alpha clear 253", D32, ALP, 3, 255, W, false, 0xFFFFFFFF, 0x00FFFFFF, -1,
     0x00030302},
    {"subtract 16-bit: alpha before bright", D16, ALP, 3, 255, 0xC8FFFF, true, 0x80F800, 0xF800, -1,
     0xA800},
    {"palettized subtract at p 0 draws nothing", D32, PAL, 3, 0, W, false, 1, 0xAB102030, -1,
     0xAB102030},
    {"multiply white over white", D32, DIR, 4, 0, W, false, 0xFFFFFF, 0xFFFFFF, -1, 0xFEFEFE},
    {"multiply 16-bit maxima", D16, DIR, 4, 0, W, false, 0xFFFF, 0xFFFF, -1, 0xF7DE},
    {"multiply alpha 128", D32, ALP, 4, 0, W, true, 0x80FFFFFF, 0xAB808080, -1, 0xAB3F3F3F},
    {"multiply alpha 0 under clear", D32, ALP, 4, 0, W, false, 0x00FFFFFF, 0xAB808080, -1,
     0xAB000000},
    {"multiply 16-bit alpha 128", D16, ALP, 4, 0, W, true, 0x80FFFF, (15 << 11) | (31 << 5) | 15,
     -1, (7 << 11) | (15 << 5) | 7},
    {"multiply graph 255 maxima 16-bit", D16, DIR, 4, 0, W, false, 0xFFFF, 0xFFFF, 255,
     (29 << 11) | (61 << 5) | 29},
    {"inverted black over black", D32, DIR, 10, 255, W, false, 0, 0x11000000, -1, 0x11FEFEFE},
    {"inverted 16-bit black over black", D16, DIR, 10, 255, W, false, 0, 0, -1, 0xFFFF},
    {"inverted 16-bit p 128", D16, DIR, 10, 128, W, false, 0, 0, -1, (15 << 11) | (31 << 5) | 15},
    {"inverted 16-bit toward zero", D16, DIR, 10, 128, W, false, 0xFFFF, 0xF800, -1, 16 << 11},
    {"inverted 16-bit dim bright", D16, DIR, 10, 255, 0x808080, false, 0, 0, -1,
     (15 << 11) | (31 << 5) | 15},
    {"inverted with three factors", D32, ALP, 10, 255, W, false, 0xFF000000, 0, 255, 0x00FCFCFC},
    {"product white at p 254", D32, DIR, 11, 254, W, false, 0xFFFFFF, 0xAB648001, -1, 0xAB637F00},
    {"product 16-bit p 255", D16, DIR, 11, 255, W, false, 0xFFFF, 0xFFFF, -1, 0xF7DE},
    {"product 16-bit p 254", D16, DIR, 11, 254, W, false, 0xFFFF, 0xFFFF, -1, 0xFFFF},
    {"product 16-bit toward zero", D16, DIR, 11, 128, W, false, 0, 0xF800, -1, 0x8000},
    {"product 16-bit green precision", D16, ALP, 11, 255, W, false, 0xFF0020, 44 << 5, -1, 1 << 5},
    {"product 16-bit green, dim", D16, ALP, 11, 255, 0x00FF00, false, 0xFF0020, 44 << 5, -1, 0},
    {"product graph 255 p 255", D32, DIR, 11, 255, W, false, 0, 129, 255, 1},
    {"product alpha short cut", D32, ALP, 11, 255, W, true, 0xFF000000, 200, -1, 0},
    {"product alpha clear", D32, ALP, 11, 255, W, false, 0xFF000000, 200, -1, 1},
    {"mode 7 draws nothing", D32, DIR, 7, 255, W, false, 0xFFFFFF, 0x42, -1, 0x42},
    {"mode -1 draws nothing", D16, DIR, -1, 255, W, false, 0xFFFF, 0x42, -1, 0x42},
};

TEST_F(OnePixel, WorkedExamples) {
    for (const Example& e : kExamples) {
        // With every palette entry the same, the index can affect the result only through the key
        // 5: index 6 draws 0xABCD at 16 bits, while index 5 is skipped when trans is set.
        uint32_t entry = e.kind == PAL ? (e.depth == 32 ? 0x00FFFFFF : 0xABCD) : 0;
        EXPECT_EQ(e.want,
                  Draw(e.depth, e.kind, e.mode, e.p, e.bright, e.trans, e.raw, e.d, e.graph, entry))
            << e.what;
    }
}

}  // namespace

// Text calls with arguments at the ends of their ranges, on the device and in software at 16 and
// 32 bits: far positions, spacing, scales, font parameters, digit counts and very long strings.
#include "tests/graphics/font_fixture.h"
#include "tests/graphics/mask_fixture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>

#include "library/graphics/masks.h"
#include "library/graphics/text_draw.h"
#include "library/system/base_helpers.h"
#include "library/system/memory.h"
#include "tests/support/process_memory.h"

namespace font_test {
namespace {

using Setting = std::tuple<Mode, int>;

class FontExtremeArgs : public ::testing::TestWithParam<Setting> {
  protected:
    void SetUp() override {
        // The device subtracts through its emulation, the path with a text rectangle of its own.
        host::SetSwitch("d3d9.caps.no_blendop", 1);
        StartLibrary(mode(), std::get<1>(GetParam()));
        white_ = MakeColorValue(255, 255, 255);
    }
    void TearDown() override {
        ShutDownLibrary();
        host::ClearSwitches();
    }
    Mode mode() const { return std::get<0>(GetParam()); }

    int Measure(const std::string& s, int font, int vertical = 0) {
        return DrawTextCoreToHandle(0, 0, 0, 0, 1, 1, s.c_str(), 0, nullptr, nullptr, 1, font, 0,
                                    -1, vertical, nullptr);
    }
    std::vector<uint32_t> Drawn(const std::function<void()>& draw) {
        ClearScreen();
        draw();
        return ReadScreen();
    }

    uint32_t white_ = 0;
};

std::string Name(const ::testing::TestParamInfo<Setting>& info) {
    return std::string(ModeName(std::get<0>(info.param))) + std::to_string(std::get<1>(info.param));
}

// What a refused call must leave as it was.
struct Tables {
    std::vector<FontRecord*> fonts;
    int default_font, graphs, blocks;
    static Tables Now() {
        return {{std::begin(g_FontSystem.table), std::end(g_FontSystem.table)},
                g_FontSystem.default_handle,
                g_GraphTable.count,
                CountLiveBlocks()};
    }
    bool operator==(const Tables&) const = default;
};

// Fonts of each type: plain, edged, anti-aliased, both.
std::vector<int> FontsOfEachType() {
    std::vector<int> fonts;
    for (int type = 0; type < 4; ++type)
        fonts.push_back(CreateFontToHandle(nullptr, 16, 6, type, -1, type & 1 ? 2 : -1, 0, -1, -1));
    return fonts;
}

TEST_P(FontExtremeArgs, TextAtFarPositionsDrawsNothing) {
    struct Far {
        int x, y;
    };
    const Far fars[] = {{INT_MAX - 1, INT_MIN}, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX},
                        {INT_MIN, INT_MAX - 1}, {INT_MIN, 10},      {10, INT_MIN},
                        {INT_MAX - 4, 10},      {10, INT_MAX - 4},  {-40, INT_MAX - 20}};
    const std::string texts[] = {"a", "jW" + Sjis({kHiraganaA})};
    struct Path {
        const char* name;
        std::function<void()> begin, end;
    };
    const Path paths[] = {
        {"plain", [] {}, [] {}},
        {"blended", [] { SetBlendState(1, 128); }, [] { SetBlendState(0, 0); }},
        {"subtracted", [] { SetBlendState(3, 255); }, [] { SetBlendState(0, 0); }},
        {"front screen", [] { SelectDrawTarget(-4); }, [] { SelectDrawTarget(-2); }},
        {"masked", [] { gfx_test::PutMask([](int x, int) { return x < 8; }); },
         [] { EnableMaskDrawing(0); }},
    };
    const int w = g_Graphics.screen_width, h = g_Graphics.screen_height;
    const std::vector<uint32_t> black(static_cast<size_t>(w) * h, 0);
    const std::vector<int> fonts = FontsOfEachType();
    for (const Path& path : paths) {
        for (int font : fonts) {
            SCOPED_TRACE(std::string(path.name) + " font type " +
                         std::to_string(GetFontRecordToHandle(font)->font_type));
            ClearScreen();
            path.begin();
            for (const Far& at : fars)
                for (const std::string& text : texts)
                    for (int vertical = 0; vertical < 2; ++vertical)
                        EXPECT_EQ(DrawTextToHandle(at.x, at.y, text.c_str(), white_, font, white_,
                                                   vertical),
                                  0)
                            << at.x << "," << at.y << " vertical " << vertical;
            path.end();
            ASSERT_EQ(ReadScreen(), black);
        }
    }
    // The default font's calls, with numbers as long as they come.
    ClearScreen();
    EXPECT_EQ(DrawDecimalAt(INT_MAX, INT_MAX, DBL_MAX, 5, white_, 0), 0);
    EXPECT_EQ(DrawDecimalAt(INT_MIN, INT_MIN, -DBL_MAX, 5, white_, 0), 0);
    EXPECT_EQ(DrawIntegerAt(INT_MAX - 2, 10, INT_MIN, 2, white_, 0), 0);
    EXPECT_EQ(DrawTextAt(INT_MIN, INT_MAX, "W", white_, 0), 0);
    EXPECT_EQ(ReadScreen(), black);
}

TEST_P(FontExtremeArgs, NoTextDrawsNothing) {
    for (int font : FontsOfEachType()) {
        const std::vector<uint32_t> blank = Drawn([] {});
        EXPECT_EQ(blank, Drawn([&] {
                      EXPECT_EQ(0, DrawTextByTextureCache(font, nullptr, 10, 10, white_, 0, 0));
                      EXPECT_EQ(0, DrawTextByTextureCache(font, nullptr, 10, 10, white_, 0, 1));
                  }));
    }
}

TEST_P(FontExtremeArgs, SpacingBeyondTheIntRange) {
    // Each font type: on the device through its texture cache, in software plain text straight
    // onto the screen and anti-aliased text through the work surface.
    for (int font : FontsOfEachType()) {
        SCOPED_TRACE(GetFontRecordToHandle(font)->font_type);
        const int a = Measure("a", font), b = Measure("b", font);
        for (int vertical = 0; vertical < 2; ++vertical) {
            auto alone = Drawn([&] { DrawTextToHandle(10, 10, "a", white_, font, 0, vertical); });
            ASSERT_EQ(SetFontSpaceToHandle(INT_MAX, font), 0);
            // The advance of two letters lies beyond the int range: the integer-indefinite value.
            EXPECT_EQ(Measure("ab", font, vertical), INT_MIN);
            EXPECT_EQ(Measure("a", font, vertical), INT_MIN);
            auto two = Drawn(
                [&] { EXPECT_EQ(DrawTextToHandle(10, 10, "ab", white_, font, 0, vertical), 0); });
            EXPECT_EQ(two, alone) << "vertical " << vertical;
            // From the far start, the spacing carries the second letter back onto the screen,
            // where the sum puts it. A work surface spans the text from its start and cannot.
            const int far_x = vertical ? 10 : INT_MIN, far_y = vertical ? INT_MIN : 10;
            auto carried = Drawn([&] {
                EXPECT_EQ(DrawTextToHandle(far_x, far_y, "ab", white_, font, 0, vertical), 0);
            });
            const bool through_work_surface =
                mode() == Mode::kSoftware && (GetFontRecordToHandle(font)->font_type & 2);
            if (!through_work_surface) {
                ASSERT_EQ(SetFontSpaceToHandle(0, font), 0);
                const int back = a - 1;  // INT_MIN + a + INT_MAX
                auto b_alone = Drawn([&] {
                    DrawTextToHandle(vertical ? 10 : back, vertical ? back : 10, "b", white_, font,
                                     0, vertical);
                });
                EXPECT_EQ(carried, b_alone) << "vertical " << vertical;
                EXPECT_NE(b_alone, Drawn([] {}));
            }

            ASSERT_EQ(SetFontSpaceToHandle(INT_MIN, font), 0);
            EXPECT_EQ(Measure("a", font, vertical), a + INT_MIN);
            EXPECT_EQ(Measure("ab", font, vertical), INT_MIN);
            ClearScreen();
            EXPECT_EQ(DrawTextToHandle(INT_MAX, 10, "ab", white_, font, 0, vertical), 0);
            EXPECT_EQ(DrawTextToHandle(10, INT_MAX, "ab", white_, font, 0, vertical), 0);
            ASSERT_EQ(SetFontSpaceToHandle(0, font), 0);
        }
        EXPECT_EQ(Measure("ab", font), a + b);
    }
    // A pen that ends left of where it started is no failure: plain text still draws its
    // glyph, in software as on the device.
    const int font = GetDefaultFontHandle();
    const int a = Measure("a", font);
    auto alone = Drawn([&] { EXPECT_EQ(DrawTextToHandle(10, 10, "a", white_, font, 0, 0), 0); });
    ASSERT_EQ(SetFontSpaceToHandle(-a - 20, font), 0);
    EXPECT_EQ(Measure("a", font), -20);
    auto back = Drawn([&] { EXPECT_EQ(DrawTextToHandle(10, 10, "a", white_, font, 0, 0), 0); });
    EXPECT_EQ(back, alone);
}

TEST_P(FontExtremeArgs, ScaledVerticalTextWithScalesOutOfRange) {
    const int font = GetDefaultFontHandle();
    const int a = Measure("a", font);
    const double scales[] = {NAN, INFINITY, -INFINITY, 1e10, -1e10, 1e-40, 0.0, 3e9 / a};
    const int w = g_Graphics.screen_width, h = g_Graphics.screen_height;
    const std::vector<uint32_t> black(static_cast<size_t>(w) * h, 0);
    for (double s : scales) {
        for (int scale_x = 0; scale_x < 2; ++scale_x) {
            SCOPED_TRACE(std::to_string(s) + (scale_x ? " across" : " down"));
            const double xs = scale_x ? s : 1.0, ys = scale_x ? 1.0 : s;
            ClearScreen();
            const int advance =
                DrawTextCoreToHandle(1, 10, 10, 1, xs, ys, "a", white_, nullptr,
                                     g_DrawState.draw_area, 1, font, 0, -1, 1, nullptr);
            // Only a texture cache scales; the pen is truncated as every double becomes an int.
            EXPECT_EQ(advance, mode() == Mode::kDevice ? DoubleToInt(a * ys) : a);
            if (std::isnan(s) || std::isinf(s)) {
                EXPECT_EQ(ReadScreen(), black);
            }
            EXPECT_EQ(g_DrawState.draw_area[2], w);
            EXPECT_EQ(g_DrawState.draw_area[3], h);
            DrawTextCoreToHandle(1, 10, 10, 1, xs, ys, "ab", white_, nullptr, g_DrawState.draw_area,
                                 1, font, 0, -1, 0, nullptr);
        }
    }
}

TEST_P(FontExtremeArgs, FontParametersOutOfRange) {
    struct Case {
        const char* name;
        int size, thickness, type, edge;
        bool made;
    };
    const Case cases[] = {
        {"size INT_MIN", INT_MIN, 6, 0, -1, false},
        {"size INT_MAX", INT_MAX, 6, 0, -1, false},
        {"size -INT_MAX", -INT_MAX, 6, 2, -1, false},
        {"edge INT_MAX", 16, 6, 0, INT_MAX, false},
        {"edge INT_MAX anti-aliased", 16, 6, 2, INT_MAX, false},
        {"edge INT_MIN edged", 16, 6, 1, INT_MIN, false},
        {"edge INT_MIN anti-aliased and edged", 16, 6, 3, INT_MIN, false},
        {"edge 100000", 16, 6, 1, 100000, false},
        // The widest cell a cache takes is 2048 pixels: at size 16, an edge of 1014 and no more.
        {"edge 1015", 16, 6, 1, 1015, false},
        {"edge 1014", 16, 6, 1, 1014, true},
        {"thickness INT_MAX", 16, INT_MAX, 0, -1, true},
        {"thickness INT_MIN", 16, INT_MIN, 2, -1, true},
        {"thickness 100", 16, 100, 0, -1, true},
        {"edge INT_MIN plain", 16, 6, 0, INT_MIN, true},
        {"type INT_MAX", 16, 6, INT_MAX, -1, true},
        {"type INT_MIN edge INT_MIN", 16, 6, INT_MIN, INT_MIN, true},
        {"edge -3 edged", 16, 6, 1, -3, true},
    };
    const int w = g_Graphics.screen_width, h = g_Graphics.screen_height;
    const std::vector<uint32_t> black(static_cast<size_t>(w) * h, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearScreen();
        const Tables before = Tables::Now();
        const int font =
            CreateFontToHandle(nullptr, c.size, c.thickness, c.type, -1, c.edge, 0, -1, -1);
        if (!c.made) {
            EXPECT_EQ(font, -1);
            EXPECT_EQ(Tables::Now(), before);
            EXPECT_EQ(ReadScreen(), black);
            continue;
        }
        ASSERT_NE(font, -1);
        const std::string text = "ag" + Sjis({kHiraganaA, kFullSpace});
        EXPECT_GE(Measure(text, font), 0);
        EXPECT_EQ(DrawTextToHandle(10, 10, text.c_str(), white_, font, white_, 0), 0);
        EXPECT_EQ(DrawTextToHandle(100, 10, text.c_str(), white_, font, white_, 1), 0);
        EXPECT_EQ(DeleteFontToHandle(font), 0);
        EXPECT_EQ(Tables::Now(), before);
    }
}

// The decimal as it shows, read from the screen in slices as wide as the screen.
std::vector<std::vector<uint32_t>> ShownDecimal(double value, int digits, uint32_t color) {
    std::vector<std::vector<uint32_t>> slices;
    const int w = g_Graphics.screen_width;
    for (int slice = 0; slice < 5; ++slice) {
        ClearScreen();
        EXPECT_EQ(DrawDecimalAt(-slice * w, 10, value, digits, color, 0), 0);
        slices.push_back(ReadScreen());
    }
    return slices;
}

TEST_P(FontExtremeArgs, DigitsPastTheBufferShowNothingMore) {
    // Each value with as many digits as its text can show (255 characters), and with more.
    struct Case {
        double value;
        int fitting;
    };
    const Case cases[] = {{1.5, 253}, {-1234.0625, 249}, {DBL_MAX, 0}, {-DBL_MIN, 252}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto fitting = ShownDecimal(c.value, c.fitting, white_);
        bool ink = false;
        for (const auto& slice : fitting) ink = ink || slice != std::vector<uint32_t>(slice.size());
        EXPECT_TRUE(ink);
        for (int digits : {c.fitting + 1, 1100, 100000, INT_MAX})
            EXPECT_EQ(ShownDecimal(c.value, digits, white_), fitting) << digits;
    }
}

// A string of `length` letters that takes address space but almost no memory: one block of
// letters mapped again and again, then a page of zeros that ends it.
class LongLetters {
  public:
    explicit LongLetters(size_t length) {
        constexpr size_t kBlock = size_t{1} << 20;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t blocks = (length + kBlock - 1) / kBlock;
        size_ = blocks * kBlock + page;
        void* base =
            mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED) return;
        base_ = static_cast<char*>(base);
        const int fd = memfd_create("letters", 0);
        if (fd < 0) return;
        const std::string letters(kBlock, 'a');
        bool ok = write(fd, letters.data(), kBlock) == static_cast<ssize_t>(kBlock);
        for (size_t i = 0; ok && i < blocks; ++i)
            ok = mmap(base_ + i * kBlock, kBlock, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) !=
                 MAP_FAILED;
        close(fd);
        ok = ok && mmap(base_ + blocks * kBlock, page, PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
        if (ok) text_ = base_ + blocks * kBlock - length;
    }
    ~LongLetters() {
        if (base_) munmap(base_, size_);
    }
    const char* text() const { return text_; }

  private:
    char* base_ = nullptr;
    size_t size_ = 0;
    const char* text_ = nullptr;
};

// The scratch sizes do not depend on the mode: one is enough, and each pass over these strings
// takes a while.
TEST(FontLongStrings, TooLongForTheirScratchAreRefused) {
    StartLibrary(Mode::kDevice, 32);
    const int font = GetDefaultFontHandle();
    // 5 bytes a byte for the glyph cache's scratch, 3 for the text's character list: one byte
    // more than a 32-bit size can count.
    {
        LongLetters letters(858993460);
        ASSERT_NE(letters.text(), nullptr);
        const Tables before = Tables::Now();
        int count = -7;
        EXPECT_EQ(CacheTextToHandle(-1, letters.text(), font, nullptr, &count), -1);
        EXPECT_EQ(count, -7);
        EXPECT_EQ(Tables::Now(), before);
        // Limited to a length that fits, the same string is cached.
        EXPECT_EQ(CacheTextToHandle(301, letters.text(), font, nullptr, &count), 0);
        EXPECT_EQ(count, 301);
    }
    // The text's character list (3 bytes a byte) is not even asked for when the cache will
    // refuse the string: with less address space left than the list would take, an attempt
    // would fail and the allocator would write its block list into the log.
    for (size_t length : {size_t{858993460}, size_t{1431655765}}) {
        SCOPED_TRACE(length);
        LongLetters letters(length);
        ASSERT_NE(letters.text(), nullptr);
        const Tables before = Tables::Now();
        const std::string log = doriz_test::ReadFileBytes("Log.txt");
        int size[2] = {-7, -7};
        {
            doriz_test::AddressSpaceCap cap(size_t{1} << 30);
            EXPECT_EQ(DrawTextCoreToHandle(0, 0, 0, 0, 1, 1, letters.text(), 0, nullptr, nullptr,
                                           1, font, 0, -1, 0, size),
                      -1);
        }
        EXPECT_EQ(size[0], -7);
        EXPECT_EQ(Tables::Now(), before);
        EXPECT_EQ(doriz_test::ReadFileBytes("Log.txt"), log);
    }
    {
        LongLetters letters(1431655766);
        ASSERT_NE(letters.text(), nullptr);
        const Tables before = Tables::Now();
        int size[2] = {-7, -7};
        EXPECT_EQ(DrawTextCoreToHandle(0, 0, 0, 0, 1, 1, letters.text(), 0, nullptr, nullptr, 1,
                                       font, 0, -1, 0, size),
                  -1);
        EXPECT_EQ(size[0], -7);
        EXPECT_EQ(Tables::Now(), before);
    }
    ShutDownLibrary();
    host::ClearSwitches();
}

TEST_P(FontExtremeArgs, OddLengthsPastTheStaticListsCacheAndDraw) {
    // Past 256 bytes the lists are allocated; with an odd length the keys of the new characters
    // would follow the 3-byte entries unaligned (the sanitizer build checks their alignment).
    const int a = Measure("a", GetDefaultFontHandle()), b = Measure("b", GetDefaultFontHandle());
    for (int length : {257, 259, 511}) {
        SCOPED_TRACE(length);
        const int font = CreateFontToHandle(nullptr, 16, 6, 0, -1, -1, 0, -1, -1);
        std::string text(length, 'a');
        text[length / 2] = 'b';
        int count = 0;
        EXPECT_EQ(CacheTextToHandle(-1, text.c_str(), font, nullptr, &count), 0);
        EXPECT_EQ(count, length);
        EXPECT_EQ(GetFontRecordToHandle(font)->char_map['b'].cached, 1u);
        EXPECT_EQ(Measure(text, font), (length - 1) * a + b);
        DeleteFontToHandle(font);
    }
    // Distinct characters, each one new to the cache, drawn.
    std::string kanji;
    for (int trail = 0x40; kanji.size() < 2 * 129; ++trail)
        if (trail != 0x7F) kanji += Sjis({0x8A00u | static_cast<unsigned>(trail)});
    kanji += 'a';
    ASSERT_EQ(kanji.size() % 2, 1u);
    const int font = GetDefaultFontHandle();
    EXPECT_EQ(DrawTextToHandle(0, 10, kanji.c_str(), white_, font, 0, 0), 0);
    EXPECT_EQ(GetFontRecordToHandle(font)->char_map[0x408A].cached, 1u);
    EXPECT_EQ(GetFontRecordToHandle(font)->char_map[0x808A].cached, 1u);
}

TEST_P(FontExtremeArgs, TypesWithOtherBitsDrawAsTheirEdgeAndAntialiasBitsSay) {
    // An edge size above 1 sets the edge bit whatever the type.
    struct Case {
        int type, edge, like;
    };
    const Case cases[] = {{4, -1, 0}, {4, 200, 1}, {6, -1, 2}, {INT_MIN | 2, -1, 2}, {7, 200, 3}};
    const std::string text = "ag" + Sjis({kHiraganaA});
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " edge " + std::to_string(c.edge));
        const int font = CreateFontToHandle(nullptr, 16, 6, c.type, -1, c.edge, 0, -1, -1);
        const int like = CreateFontToHandle(nullptr, 16, 6, c.like, -1, c.edge, 0, -1, -1);
        ASSERT_NE(font, -1);
        ASSERT_NE(like, -1);
        const uint32_t edge_color = MakeColorValue(255, 0, 0);
        for (int vertical = 0; vertical < 2; ++vertical) {
            auto expected = Drawn([&] {
                DrawTextToHandle(10, 10, text.c_str(), white_, like, edge_color, vertical);
            });
            EXPECT_NE(expected, Drawn([] {}));
            EXPECT_EQ(Drawn([&] {
                          DrawTextToHandle(10, 10, text.c_str(), white_, font, edge_color,
                                           vertical);
                      }),
                      expected)
                << "vertical " << vertical;
        }
        DeleteFontToHandle(font);
        DeleteFontToHandle(like);
    }
}

TEST_P(FontExtremeArgs, EdgedSpacesKeepABoxOfTwiceTheEdge) {
    for (int type : {1, 3}) {
        const int edged = CreateFontToHandle(nullptr, 16, 6, type, -1, 3, 0, -1, -1);
        const int plain = CreateFontToHandle(nullptr, 16, 6, type & ~1, -1, -1, 0, -1, -1);
        ASSERT_NE(edged, -1);
        const std::string spaces = " " + Sjis({kFullSpace});
        ASSERT_EQ(CacheTextToHandle(-1, spaces.c_str(), edged, nullptr, nullptr), 0);
        ASSERT_EQ(CacheTextToHandle(-1, spaces.c_str(), plain, nullptr, nullptr), 0);
        for (uint16_t key : {uint16_t{0x20}, uint16_t{0x4081}}) {
            SCOPED_TRACE(key);
            const GlyphCacheSlot* e = GetFontRecordToHandle(edged)->char_map[key].slot;
            const GlyphCacheSlot* p = GetFontRecordToHandle(plain)->char_map[key].slot;
            ASSERT_NE(e, nullptr);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->width, 0);
            EXPECT_EQ(p->height, 0);
            EXPECT_EQ(e->advance, p->advance + 6);
            EXPECT_EQ(e->width, 6);
            EXPECT_EQ(e->height, 6);
        }
        // Spaces still draw nothing.
        const int w = g_Graphics.screen_width, h = g_Graphics.screen_height;
        auto px =
            Drawn([&] { DrawTextToHandle(10, 10, spaces.c_str(), white_, edged, white_, 0); });
        EXPECT_EQ(px, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0));
        DeleteFontToHandle(edged);
        DeleteFontToHandle(plain);
    }
}

INSTANTIATE_TEST_SUITE_P(ModesAndDepths, FontExtremeArgs,
                         ::testing::Combine(::testing::Values(Mode::kDevice, Mode::kSoftware),
                                            ::testing::Values(16, 32)),
                         Name);

}  // namespace
}  // namespace font_test

// The count of a run table's drawn runs that sends a 16-bit alpha picture run by run or pixel by
// pixel, in 16- and 32-byte registers, against a plain count: row ends on and across register
// boundaries, tables shorter than a register, and bytes after the last row's end that look like
// runs and row ends. The count only steers speed, so no drawing test would see it go wrong.
// Built as its own copy of the wide level's kernels, under a namespace of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/softrender/kernel_set.h"
#include "library/softrender/memimg.h"
#include "library/softrender/pixel_rules.h"
#include "library/system/memory.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define SOFTRENDER_LEVEL counted
#define SOFTRENDER_WIDE 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#include "library/softrender/vector_kernels.h"

namespace {

struct Counts {
    int64_t runs, opaque, translucent;
};

template <class O>
Counts Vector(const std::vector<uint8_t>& table, int width, int rows, int64_t most) {
    const auto d = softrender::counted::CountDrawnRuns<O>(table.data(), width, rows, most);
    return {d.runs, d.opaque_pixels, d.translucent_pixels};
}

}  // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

using softrender::counted::Ops128;
using softrender::counted::Ops256;

Counts Plain(const std::vector<uint8_t>& table, int rows) {
    Counts c{0, 0, 0};
    for (size_t i = 0; rows > 0; ++i) {
        const uint8_t run = table[i];
        if (run == kRunRowEnd) --rows;
        if (run == kRunRowEnd || run < kRunOpaque) continue;
        ++c.runs;
        (run < kRunTranslucent ? c.opaque : c.translucent) += (run & 0x3F) + 1;
    }
    return c;
}

void ExpectCounts(const Counts& want, const Counts& got, const char* width) {
    EXPECT_EQ(want.runs, got.runs) << width;
    EXPECT_EQ(want.opaque, got.opaque) << width;
    EXPECT_EQ(want.translucent, got.translucent) << width;
}

TEST(RunCounts, MatchAPlainCount) {
    if (softrender::ProcessorVectorLevel() < softrender::kVectorWide)
        GTEST_SKIP() << "the processor lacks 32-byte registers";
    std::mt19937 rng(7);
    for (int width : {1, 2, 7, 16, 17, 40, 64, 65, 130, 300})
        for (int rows : {1, 2, 3, 9, 40}) {
            // Exactly the table's allocation, full of look-alikes before the rows are written.
            std::vector<uint8_t> table(static_cast<size_t>(width + 5) * rows);
            for (size_t i = 0; i < table.size(); ++i)
                table[i] = static_cast<uint8_t>(i % 3 == 0 ? 0xC0u : 0x80u | i % 64);
            size_t at = 0;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width;) {
                    const int n = std::min<int>(width - x, 1 + rng() % (rng() % 2 ? 64 : 3));
                    table[at++] = static_cast<uint8_t>((rng() % 3) << 6 | (n - 1));
                    x += n;
                }
                table[at++] = kRunRowEnd;
            }
            const Counts want = Plain(table, rows);
            SCOPED_TRACE(testing::Message() << "width " << width << " rows " << rows);
            ExpectCounts(want, Vector<Ops128>(table, width, rows, INT64_MAX), "16 bytes");
            ExpectCounts(want, Vector<Ops256>(table, width, rows, INT64_MAX), "32 bytes");
            // Told to stop past as many runs as there are, it still counts them all; told to stop
            // past one fewer, it reports more than that, whenever it stops.
            ExpectCounts(want, Vector<Ops256>(table, width, rows, want.runs), "32 bytes, bound");
            if (want.runs > 0) {
                EXPECT_GT(Vector<Ops128>(table, width, rows, want.runs - 1).runs, want.runs - 1);
                EXPECT_GT(Vector<Ops256>(table, width, rows, want.runs - 1).runs, want.runs - 1);
            }
        }
}

}  // namespace
#endif

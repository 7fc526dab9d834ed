/*
 * Checks the random generator word for word against a plain second implementation, then its two
 * batch routines against each other, then the scaling of a word to a range. Draws go through the
 * global g_Random, which some tests also copy, replace or edit, so what one test leaves there is
 * met by the next in the same process.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "library/system/random.h"

namespace {

// A straightforward MT19937 with the 69069 seeding, word by word, to check the batch form.
class ReferenceTwister {
  public:
    // Each word joins the upper halves of two successive seeds. Seed 1 gives 0 for the high half,
    // then 69070, or 0x10DCE, gives 1 for the low half, so the first word is 1.
    explicit ReferenceTwister(uint32_t seed) {
        for (int i = 0; i < 624; ++i) {
            mt_[i] = seed & 0xFFFF0000u;
            seed = 69069 * seed + 1;
            mt_[i] |= (seed & 0xFFFF0000u) >> 16;
            seed = 69069 * seed + 1;
        }
    }
    uint32_t Next() {
        if (mti_ >= 624) {
            for (int k = 0; k < 624; ++k) {
                const uint32_t y = (mt_[k] & 0x80000000u) | (mt_[(k + 1) % 624] & 0x7FFFFFFFu);
                // Works in place: from k = 227 on, (k + 397) % 624 names a word already renewed in
                // this pass, as the algorithm needs.
                mt_[k] = mt_[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0);
            }
            mti_ = 0;
        }
        uint32_t y = mt_[mti_++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return y;
    }

  private:
    uint32_t mt_[624];
    int mti_ = 624;
};

}  // namespace

TEST(Random, SeededDrawsFollowTheReferenceFromTheFirstWord) {
    // Pinned as well, so the generator and the reference cannot drift together. These are the
    // words of the high/low-half seeding; the multiplier-only seeding starts 3510405877.
    ReferenceTwister check(4357);
    const uint32_t first_words[] = {2867219139u, 1585203162u, 3113124129u, 2953900839u,
                                    2463794868u};
    for (uint32_t value : first_words) EXPECT_EQ(check.Next(), value);

    for (uint32_t seed : {4357u, 1u, 0xDEADBEEFu}) {
        ReferenceTwister reference(seed);
        SeedRandom(seed);
        for (int i = 0; i < 3 * kRandomWords + 5; ++i)
            ASSERT_EQ(NextRandomWord(), reference.Next()) << "seed " << seed << " word " << i;
    }
}

// Needs a g_Random that nothing has seeded yet in this process. The second draw shows that the
// setup happens once.
TEST(Random, UnseededDrawStartsWithTheSecondBatchOf4357) {
    ReferenceTwister reference(4357);
    for (int i = 0; i < kRandomWords; ++i) reference.Next();
    EXPECT_EQ(NextRandomWord(), reference.Next());
    EXPECT_EQ(g_Random.seeded, 1);
    EXPECT_EQ(NextRandomWord(), reference.Next());
}

TEST(Random, VectorAndPlainBatchesAgree) {
    SeedRandom(20240601);
    RandomState vector_form = g_Random;
    for (int batch = 0; batch < 4; ++batch) {
        RegenerateRandomPlain();
        const RandomState plain = g_Random;
        // Both routines work on g_Random itself, so the vector form's state is put back before its
        // turn.
        g_Random = vector_form;
        RegenerateRandomMmx();
        vector_form = g_Random;
        ASSERT_EQ(0, std::memcmp(plain.state, vector_form.state, sizeof(plain.state)));
        ASSERT_EQ(0, std::memcmp(plain.output, vector_form.output, sizeof(plain.output)));
        ASSERT_EQ(vector_form.index, 0);
    }
}

TEST(Random, RandomUpToScalesTheWord) {
    struct Case {
        uint32_t word;
        int32_t n;
        int32_t expected;
    };
    // The results are the upper 32 bits of word * (n + 1): 0x19999999 * 10 is 0xFFFFFFFA and gives
    // 0, 0x1999999A * 10 is 0x100000004 and gives 1. For the largest n, n + 1 no longer fits a
    // signed 32-bit value.
    const Case cases[] = {
        {0xFFFFFFFFu, 0, 0},
        {0x7FFFFFFFu, 1, 0},
        {0x80000000u, 1, 1},
        {0xFFFFFFFFu, 9, 9},
        {0x19999999u, 9, 0},
        {0x1999999Au, 9, 1},
        {0xFFFFFFFFu, -1, 0},
        {0xFFFFFFFFu, 2147483646, 2147483646},
        {0x80000000u, 2147483646, 1073741823},
        {0xFFFFFFFFu, 2147483647, 2147483647},
        {0x80000000u, 2147483647, 1073741824},
        {0x00000001u, 2147483647, 0},
    };
    SeedRandom(1);
    for (const Case& c : cases) {
        g_Random.output[0] = c.word;
        g_Random.index = 0;
        EXPECT_EQ(RandomUpTo(c.n), c.expected) << std::hex << c.word << " " << std::dec << c.n;
    }
}

TEST(Random, RandomUpToStaysInRange) {
    SeedRandom(99);
    // The bound is inclusive, so 6 has seven outcomes.
    std::vector<int> seen(7, 0);
    for (int i = 0; i < 5000; ++i) {
        const int32_t v = RandomUpTo(6);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 6);
        ++seen[v];
    }
    for (int count : seen) EXPECT_GT(count, 0);
}

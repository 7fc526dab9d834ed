// The slump graph's scale and length and the data page's bonus rates.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/info_screens.h"

namespace {

TEST(InfoScreens, TheSlumpGraphScalesToItsLargestSample) {
    const struct {
        int32_t at;
        int32_t sample;
        int32_t most;
        int32_t step;
    } cases[] = {
        {0, 0, 25000, 108},
        {10, 25000, 25000, 108},
        {10, -24999, 25000, 108},
        {200, -50000, 50000, 217},
        {3, 50000, 50000, 217},
        {7, 2147483647, 2147483647, 9336885},
        // The most negative word has no magnitude and takes the largest scale.
        {7, INT32_MIN, 2147483647, 9336885},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sample);
        int32_t samples[kSlumpSampleCount] = {};
        samples[c.at] = c.sample;
        const SlumpScale scale = SlumpGraphScale(samples);
        EXPECT_EQ(scale.most, c.most);
        EXPECT_EQ(scale.step, c.step);
        // The largest sample lands about 230 pixels from the line.
        if (c.sample == -50000) {
            EXPECT_EQ(240 + 50000 / scale.step, 470);
        }
    }
}

TEST(InfoScreens, TheSlumpGraphGrowsEvery15GamesUpTo200Segments) {
    const int32_t cases[][2] = {{0, -1},   {14, -1},   {15, 0},    {29, 0},
                                {30, 1},   {3000, 199}, {3001, 199}, {100000, 199}};
    for (const auto& c : cases) EXPECT_EQ(SlumpLastSegment(c[0]), c[1]) << c[0];
    // The last segment ends at x 630 and uses the last sample.
    EXPECT_EQ(33 + 3 * SlumpLastSegment(3001), 630);
}

TEST(InfoScreens, BonusRatesShow0BeforeTheFirst) {
    EXPECT_EQ(GamesPerBonus(500, 0), 0);
    EXPECT_EQ(GamesPerBonus(500, 3), 166);
}

}  // namespace

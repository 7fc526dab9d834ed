// Many lotteries from one frozen state per setting and QZ stock state: each role's frequency,
// and those of the BIG and REG stocks and the QZ release, against the closed form. The full
// run of 10 million draws per case is the benchmark bench_game_lottery; this one is smaller.
#include <gtest/gtest.h>

#include "tests/game/lottery_frequencies.h"

namespace {

constexpr int64_t kDraws = 1000000;

TEST(LotterySimulation, RoleFrequenciesMatchTheThresholds) {
    for (int32_t setting = 1; setting <= 6; ++setting) {
        for (int32_t qzStock : {1, 3}) {
            const game_test::RoleFrequencies counted =
                game_test::Simulate(setting, qzStock, kDraws, setting * 10 + qzStock);
            const game_test::RoleFrequencies expected = game_test::ClosedForm(setting, qzStock);
            EXPECT_LT(game_test::WorstDeviation(counted, expected, kDraws), 5.0)
                << "setting " << setting << " QZ stock " << qzStock;
        }
    }
}

TEST(LotterySimulation, TheClosedFormFollowsTheTables) {
    // Setting 1 below 3 QZ stocks: spot values of the closed form itself.
    const game_test::RoleFrequencies f = game_test::ClosedForm(1, 1);
    EXPECT_NEAR(f.bigStocked, 74 / 32767.0, 1e-12);
    EXPECT_NEAR(f.regStocked, 45 / 32767.0, 1e-12);
    EXPECT_NEAR(f.released, 256 / 32767.0, 1e-12);
    double sum = 0;
    for (double p : f.role) sum += p;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_NEAR(f.role[1], 1 / 8.0, 0.003);  // replay, about 1 in 8
}

}  // namespace

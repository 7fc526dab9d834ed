// A script run hears as much sound as its clock says has passed, however the game's threads move
// the clock (its waits spin on the clock's reads as well as sleep): the sound between two audio
// lines N seconds apart lasts N seconds, within one of the device's periods, and the day menu's
// music goes round in it sample for sample.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/game/game_program.h"
#include "tests/game/menu_music.h"

namespace {

using game_test::ReadStereoWave;
using game_test::RunGame;
using game_test::Script;
using namespace game_test::music;

// The frames of a period of the mixer's device.
constexpr long kDevicePeriod = 1024;

struct Case {
    int seconds;
    const char* switches;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.seconds << " s, " << c.switches;
}

class SoundClock : public testing::TestWithParam<Case> {};

TEST_P(SoundClock, TheDayMenuSoundsForAsLongAsTheClockRuns) {
    const Case c = GetParam();
    ASSERT_EQ(symlink(DORIZ_DATA_DIR "/SE.DXA", "SE.DXA"), 0);
    const std::vector<int16_t> music = DecodeMenuMusic();
    const long length = static_cast<long>(music.size() / 2);
    ASSERT_EQ(length, 32 * kRate);

    // A new game, then the day menu with its music, well past the select sound.
    Script s;
    s.Wait(2500).Press("Return").Wait(1000).Press("Down").Wait(500).Press("Return").Wait(4500);
    s.Audio("before.wav").Wait(c.seconds * 1000).Audio("menu.wav");
    s.Press("Up").Wait(300).Press("Return").Wait(2000).Press("Escape").Wait(1000);
    setenv("DORIZ_SWITCHES", c.switches, 1);
    const int status = RunGame(s);
    unsetenv("DORIZ_SWITCHES");
    ASSERT_EQ(status, 0);

    const std::vector<int16_t> menu = ReadStereoWave("menu.wav");
    const long frames = static_cast<long>(menu.size() / 2);
    EXPECT_LT(std::labs(frames - c.seconds * kRate), kDevicePeriod)
        << frames / static_cast<double>(kRate) << " s of sound in " << c.seconds << " s";

    const long place = PlaceInMusic(music, menu, 0);
    ASSERT_GE(place, 0) << "the day menu does not play the menu music";
    EXPECT_EQ(FramesOffTheLoop(music, menu, -place, 0), 0);
}

// Ten seconds with the stream refilled by the library's own thread and by the message pump; five
// minutes, nine passes and more of the music, with the refill thread.
INSTANTIATE_TEST_SUITE_P(Runs, SoundClock,
                         testing::Values(Case{10, "host.processors=2"},
                                         Case{10, "host.processors=1"},
                                         Case{300, "host.processors=2"}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::to_string(info.param.seconds) + "s_" +
                                    std::string(1, info.param.switches[16]) + "_processors";
                         });

}  // namespace

// The info pages and the screen saver shown from the slot screen's lever on the scripted host,
// each captured and left with a key, the machine rebuilt after each.
#include <gtest/gtest.h>

#include <cstdint>

#include "game/machine_state.h"
#include "game/player_record.h"
#include "game/slot_screen.h"
#include "library/doriz.h"
#include "tests/game/game_program.h"
#include "tests/game/slot_fixture.h"

namespace {

using game_test::LitPixels;
using game_test::ReadFrame;

class InfoScreensProgram : public game_test::SlotLibraryTest {};

uint32_t PixelAt(const host::Frame& f, int x, int y) {
    return f.pixels[y * f.width + x] & 0xFFFFFFu;
}

TEST_F(InfoScreensProgram, HelpDataSlumpAndTheScreenSaverShowAndGiveTheMachineBack) {
    PlayerRecord record;
    NewPlayerRecord(&record);
    int32_t windowMode = 1;
    At(1800, "capture machine.png");
    At(2000, "press F1");
    At(3500, "capture help.png");
    At(4000, "press Return");
    At(6000, "press F2");
    At(7500, "capture data.png");
    At(8000, "press Return");
    At(10000, "press F3");
    At(11500, "capture slump.png");
    At(12000, "press Return");
    // 32 s without a key at the lever bring the saver.
    At(48000, "capture saver.png");
    At(49000, "press Return");
    At(52000, "capture back.png");
    At(53000, "down Escape");
    At(55000, "up Escape");
    At(58000, "press Return");
    At(60000, "press Return");
    RunScript();
    RunSlotScreen(0, &record, &windowMode);

    const host::Frame machine = ReadFrame("machine.png");
    const host::Frame help = ReadFrame("help.png");
    const host::Frame data = ReadFrame("data.png");
    const host::Frame slump = ReadFrame("slump.png");
    const host::Frame saver = ReadFrame("saver.png");
    const host::Frame back = ReadFrame("back.png");
    for (const host::Frame* f : {&machine, &help, &data, &slump, &saver, &back})
        ASSERT_EQ(f->width, 640);
    // Help and data: white text inside their black boxes.
    EXPECT_GT(LitPixels(help, 100, 85, 550, 370), 500);
    EXPECT_GT(LitPixels(data, 110, 95, 500, 350), 300);
    // The slump graph's zero line in blue.
    EXPECT_EQ(PixelAt(slump, 300, 240), 0x3232FFu);
    // The saver: a black screen with its two moving texts.
    EXPECT_GT(LitPixels(saver, 0, 0, 640, 480), 100);
    EXPECT_LT(LitPixels(saver, 0, 0, 640, 480), 640 * 480 / 4);
    // The machine is back.
    EXPECT_EQ(LastSlotScreen().machine.fourthReelLamp, 0);
    int same = 0;
    for (int i = 0; i < 640 * 480; ++i) same += machine.pixels[i] == back.pixels[i];
    EXPECT_GT(same, 640 * 480 * 9 / 10);
}

}  // namespace

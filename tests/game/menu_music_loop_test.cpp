// The menu music as the game starts it, played through the library in a sound device's whole
// periods for ten minutes. Its 32.000 s loop on the start of the stream's one-second ring: with
// 10 ms periods every pass across the ring's end stops right on it, with 1024-frame periods one
// in every 256 s does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/game_sounds.h"
#include "library/doriz.h"
#include "library/sound/stream_sound.h"
#include "library/frame/frame.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "tests/game/menu_music.h"

namespace {

using namespace game_test::music;

TEST(MenuMusicLoop, TenMinutesInDevicePeriodsPlayTheMusicRoundSampleExact) {
    ASSERT_EQ(symlink(DORIZ_DATA_DIR "/SE.DXA", "SE.DXA"), 0);
    const std::vector<int16_t> music = DecodeMenuMusic();
    const long length = static_cast<long>(music.size() / 2);
    ASSERT_EQ(length, 32 * kRate);

    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    setenv("DORIZ_WINDOW_REGISTRY", (std::string(cwd) + "/windows").c_str(), 1);
    host::ScriptedHost& host = host::ScriptedHost::Instance();
    // One processor: the test runs each refill pass itself, between two periods.
    host.SetProcessorCount(1);
    SetWindowTitleText("menu music");
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    host.SetAutoAudio(false);

    for (const long period : {441L, 1024L}) {
        SCOPED_TRACE(std::to_string(period) + "-frame periods");
        StartMenuMusic(1);
        ASSERT_EQ(IsMusicFilePlaying(), 1);
        long off = 0, first_off = -1;
        for (long played = 0; played < 600 * kRate; played += period) {
            host.ClearCapturedAudio();
            host.PullAudio(static_cast<int>(period));
            ProcessAllStreamSounds();
            const std::vector<int16_t> out = host.CapturedAudio();
            ASSERT_EQ(out.size(), static_cast<size_t>(2 * period));
            for (long i = 0; i < period; ++i) {
                const long m = (played + i) % length;
                if (out[2 * i] != music[2 * m] || out[2 * i + 1] != music[2 * m + 1]) {
                    if (first_off < 0) first_off = played + i;
                    ++off;
                }
            }
        }
        EXPECT_EQ(off, 0) << "frames off the loop, the first " << first_off / kRate << " s in";
        StopMenuMusic();
    }
    ShutDownLibrary();
}

}  // namespace

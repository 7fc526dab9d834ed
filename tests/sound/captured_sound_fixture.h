// The whole library started through doriz.h on the scripted host, with what the sound device
// plays captured: its periods pulled as the virtual clock passes them.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"
#include "tests/sound/sound_fixture.h"

namespace sound_test {

class CapturedSoundTest : public ::testing::Test {
  protected:
    // One processor: the message pump refills the streams; two: the refill thread does.
    CapturedSoundTest(int processors, const char* title)
        : processors_(processors), title_(title) {}

    void SetUp() override {
        // A folder of the test's own for its window, so that parallel runs never meet.
        char cwd[1024];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        setenv("DORIZ_WINDOW_REGISTRY", (std::string(cwd) + "/windows").c_str(), 1);
        host_ = &host::ScriptedHost::Instance();
        host_->SetProcessorCount(processors_);
        host_->SetAudioPeriod(kTestDevicePeriod);
        SetWindowTitleText(title_);
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        host_->SetAutoAudio(true);
        host_->ClearCapturedAudio();
    }
    void TearDown() override {
        SetSoundCreateMode(0);
        ShutDownLibrary();
        host::ClearSwitches();
    }

    host::ScriptedHost* host_ = nullptr;

  private:
    int processors_;
    const char* title_;
};

}  // namespace sound_test

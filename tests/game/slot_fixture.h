// The library started in a window on the scripted host, as the day menu leaves it for the
// slot screen (drawing to the front screen), with the built pictures and sounds at hand and
// the audio following the virtual clock. Scripts are timed from the fixture's start.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"

namespace game_test {

class SlotLibraryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        symlink(DORIZ_DATA_DIR "/CG.DXA", "CG.DXA");
        symlink(DORIZ_DATA_DIR "/SE.DXA", "SE.DXA");
        host_ = &host::ScriptedHost::Instance();
        SetWindowTitleText("Tarvolo K720+QZ ルヴェナ～ゾルメキ");
        ASSERT_EQ(StartUpLibrary(), 0);
        started_ = true;
        ChangeWindowMode(1);
        SelectDrawTarget(-4);
        PumpWindowMessages();
        host_->SetAutoAudio(true);
        host_->ClearCapturedAudio();
        start_ms_ = static_cast<int>(host_->PeekMicroseconds() / 1000);
    }
    void TearDown() override { ShutDown(); }

    void ShutDown() {
        if (started_) ShutDownLibrary();
        started_ = false;
    }

    // A script line `ms` after the fixture's start.
    void At(int ms, const std::string& verb) {
        script_ += std::to_string(start_ms_ + ms) + " " + verb + "\n";
    }
    void RunScript() { ASSERT_EQ(host_->LoadScript(script_), 0); }
    int ElapsedMs() const { return static_cast<int>(host_->PeekMicroseconds() / 1000) - start_ms_; }

    host::ScriptedHost* host_ = nullptr;
    bool started_ = false;
    int start_ms_ = 0;
    std::string script_;
};

}  // namespace game_test

// A fixture for tests that need the library started in a window on the scripted host.
#pragma once

#include <gtest/gtest.h>

#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/user/host_window.h"

class WindowedLibraryTest : public ::testing::Test {
  protected:
    static host::ScriptedHost& Host() { return host::ScriptedHost::Instance(); }
    void SetUp() override {
        Host().Reset();
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
    }
    void TearDown() override { ShutDownLibrary(); }
    static int HostId() { return win32::HostWindowOf(g_System.main_window); }
    // The host's clock moves on 2 ms and the window's messages are handled.
    static void Pump() {
        Host().AdvanceMicroseconds(2000);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(PumpWindowMessages(), 0);
    }
};

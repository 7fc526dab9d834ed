// The multimedia joystick calls over the scripted host's joysticks.
#include <gtest/gtest.h>

#include "platform/host/scripted_host.h"
#include "platform/win32/winmm/winmm.h"

namespace {

// Puts a pad with known raw state into the scripted host and checks how joyGetDevCapsA and
// joyGetPosEx report it; a second test checks that ids with no pad are refused. The host is one
// shared instance, so each test begins with Reset to drop what an earlier one added.
TEST(KernelJoystick, CapsAndPositionsOfAHostJoystick) {
    auto& h = host::ScriptedHost::Instance();
    h.Reset();
    host::JoystickState s;
    s.axis_count = 4;
    // Signed axis values come back shifted up by 32768: -32768 as 0, 32767 as 65535, 0 as 32768
    // and -1 as 32767.
    s.axes[0] = -32768;
    s.axes[1] = 32767;
    s.axes[2] = 0;
    s.axes[3] = -1;
    s.button_count = 4;
    s.buttons = 0x5 | 0x100;  // bit 8 lies beyond the pad's buttons
    int id = h.AddJoystick("Pad", s);
    ASSERT_EQ(id, 0);

    JOYCAPSA caps{};
    ASSERT_EQ(joyGetDevCapsA(0, &caps, sizeof(caps)), JOYERR_NOERROR);
    EXPECT_STREQ(caps.szPname, "Pad");
    EXPECT_EQ(caps.wNumAxes, 4u);
    EXPECT_EQ(caps.wNumButtons, 4u);
    EXPECT_EQ(caps.wCaps & (JOYCAPS_HASZ | JOYCAPS_HASR), JOYCAPS_HASZ | JOYCAPS_HASR);
    EXPECT_EQ(caps.wCaps & JOYCAPS_HASU, 0u);
    EXPECT_EQ(caps.wXmax, 65535u);

    JOYINFOEX info{};
    info.dwSize = sizeof(info);
    info.dwFlags = JOY_RETURNALL;
    ASSERT_EQ(joyGetPosEx(0, &info), JOYERR_NOERROR);
    EXPECT_EQ(info.dwXpos, 0u);
    EXPECT_EQ(info.dwYpos, 65535u);
    EXPECT_EQ(info.dwZpos, 32768u);
    EXPECT_EQ(info.dwRpos, 32767u);
    EXPECT_EQ(info.dwButtons, 0x5u);
    // Bits 0 and 2 are set in 0x5, hence two pressed buttons.
    EXPECT_EQ(info.dwButtonNumber, 2u);
    EXPECT_EQ(info.dwPOV, JOY_POVCENTERED);

    // Hat angles are in hundredths of a degree, so this is a quarter turn.
    s.hat = 9000;
    h.SetJoystickState(0, s);
    ASSERT_EQ(joyGetPosEx(0, &info), JOYERR_NOERROR);
    EXPECT_EQ(info.dwPOV, 9000u);
}

TEST(KernelJoystick, IdsWithoutAJoystickFail) {
    host::ScriptedHost::Instance().Reset();
    JOYCAPSA caps{};
    JOYINFOEX info{};
    info.dwSize = sizeof(info);
    for (UINT id : {0u, 1u, 15u}) {
        EXPECT_EQ(joyGetDevCapsA(id, &caps, sizeof(caps)), JOYERR_PARMS);
        EXPECT_EQ(joyGetPosEx(id, &info), JOYERR_PARMS);
    }
}

}  // namespace

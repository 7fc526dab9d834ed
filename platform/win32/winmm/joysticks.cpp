/*
 * Answers joystick capability and position queries from the host's device state. Both calls reject
 * bad arguments or an id beyond the host's count with JOYERR_PARMS, then read the state afresh and
 * return JOYERR_UNPLUGGED if that fails. Nothing is kept between calls, so the reported
 * capabilities follow the axis and button counts of that read.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "platform/host/host.h"
#include "platform/win32/winmm/winmm.h"

namespace {

constexpr int kMaxAxes = 6;  // X, Y, Z, R, U, V
constexpr UINT kAxisCaps[kMaxAxes] = {0, 0, JOYCAPS_HASZ, JOYCAPS_HASR, JOYCAPS_HASU, JOYCAPS_HASV};

// Host axes run -32768 .. 32767; ours 0 .. 65535.
DWORD AxisValue(const host::JoystickState& s, int axis) {
    // An axis the device lacks counts as 0 and so reads 32768, the centre.
    int v = axis < s.axis_count ? s.axes[axis] : 0;
    return static_cast<DWORD>(std::clamp(v, -32768, 32767) + 32768);
}

bool IsJoystick(UINT_PTR id) {
    // Without the floor at 0, a negative count would turn into a huge unsigned one and let ids
    // through.
    return id < static_cast<UINT_PTR>(std::max(0, host::GetHost().JoystickCount()));
}

}  // namespace

MMRESULT WINAPI joyGetDevCapsA(UINT_PTR uJoyID, LPJOYCAPSA pjc, UINT cbjc) {
    if (pjc == nullptr || cbjc < sizeof(JOYCAPSA) || !IsJoystick(uJoyID)) return JOYERR_PARMS;
    host::Host& h = host::GetHost();
    host::JoystickState s;
    if (!h.JoystickState(static_cast<int>(uJoyID), s)) return JOYERR_UNPLUGGED;
    std::memset(pjc, 0, sizeof(*pjc));
    std::string name = h.JoystickName(static_cast<int>(uJoyID));
    // The cleared struct supplies the terminator when a long name is cut.
    std::strncpy(pjc->szPname, name.c_str(), sizeof(pjc->szPname) - 1);
    int axes = std::clamp(s.axis_count, 0, kMaxAxes);
    UINT* ranges[kMaxAxes][2] = {{&pjc->wXmin, &pjc->wXmax}, {&pjc->wYmin, &pjc->wYmax},
                                 {&pjc->wZmin, &pjc->wZmax}, {&pjc->wRmin, &pjc->wRmax},
                                 {&pjc->wUmin, &pjc->wUmax}, {&pjc->wVmin, &pjc->wVmax}};
    // Minimums stay 0 from the memset, and absent axes keep the range 0 to 0.
    for (int a = 0; a < axes; ++a) {
        *ranges[a][1] = 65535;
        pjc->wCaps |= kAxisCaps[a];
    }
    pjc->wNumAxes = static_cast<UINT>(axes);
    pjc->wMaxAxes = kMaxAxes;
    pjc->wNumButtons = static_cast<UINT>(std::clamp(s.button_count, 0, 32));
    pjc->wMaxButtons = 32;
    pjc->wPeriodMin = 10;
    pjc->wPeriodMax = 1000;
    return JOYERR_NOERROR;
}

MMRESULT WINAPI joyGetPosEx(UINT uJoyID, LPJOYINFOEX pji) {
    if (pji == nullptr || pji->dwSize < sizeof(JOYINFOEX) || !IsJoystick(uJoyID))
        return JOYERR_PARMS;
    host::JoystickState s;
    if (!host::GetHost().JoystickState(static_cast<int>(uJoyID), s)) return JOYERR_UNPLUGGED;
    pji->dwXpos = AxisValue(s, 0);
    pji->dwYpos = AxisValue(s, 1);
    pji->dwZpos = AxisValue(s, 2);
    pji->dwRpos = AxisValue(s, 3);
    pji->dwUpos = AxisValue(s, 4);
    pji->dwVpos = AxisValue(s, 5);
    int count = std::clamp(s.button_count, 0, 32);
    // Shifting 1u by 32 is undefined, so a full set skips the mask; 3 buttons give mask 7.
    uint32_t buttons = count == 32 ? s.buttons : s.buttons & ((1u << count) - 1);
    pji->dwButtons = buttons;
    pji->dwButtonNumber = static_cast<DWORD>(std::popcount(buttons));
    pji->dwPOV = s.hat < 0 ? JOY_POVCENTERED : static_cast<DWORD>(s.hat);
    return JOYERR_NOERROR;
}

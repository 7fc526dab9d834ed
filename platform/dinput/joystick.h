// Game controllers of the DirectInput stand-in: one device per host joystick, polled, with
// force-feedback effects that drive the host's rumble.
#pragma once

#include "platform/dinput/dinput.h"

namespace dinput {

// Offers every host joystick to `callback` as a game controller; false when it asked to stop.
bool EnumerateJoysticks(LPDIENUMDEVICESCALLBACKA callback, LPVOID ref);
bool IsJoystickInstance(REFGUID guid);
HRESULT MakeJoystick(REFGUID instance, IDirectInputDevice8A** out);

}  // namespace dinput

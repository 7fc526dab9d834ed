// Joypads: up to 16 through DirectInput (with two force-feedback effects each) or, without
// DirectInput, the multimedia joysticks; each read as 28 bits (four directions, 24 buttons)
// that can take in keyboard keys mapped to them. Vibration is asked for per pad and timed by
// the message pump. The records live in the input state (keyboard_mouse.h).
#pragma once

#include <cstdint>

#include "library/system/joypad_constants.h"
#include "platform/dinput/dinput.h"
#include "platform/win32/win32.h"

struct JoypadRecord {
    IDirectInputDevice7A* device;
    IDirectInputEffect* constant_force;
    IDirectInputEffect* sine;
    HANDLE event;
    DIJOYSTATE state;
    int32_t has_z_and_r;  // multimedia route: the joystick reports Z and R
    uint32_t last_poll;
    int32_t vibration_on;
    int32_t vibration_power;  // 1 .. 10000
    int32_t vibration_time;   // milliseconds; negative: until stopped
    int32_t vibration_elapsed;
    uint32_t vibration_last_tick;
    int32_t constant_force_started;
    int32_t sine_started;
    char instance_name[MAX_PATH];
    char product_name[MAX_PATH];
    double unused_scale;  // 0.5 after set-up
};

// For each pad and each of its 32 state bits, four DirectInput key codes (negative: none).
struct JoypadKeyMapping {
    int32_t keys[kMaxJoypads][32][4];
    int32_t set;
};

int SetupJoypads();
BOOL JoypadEnumProc(LPCDIDEVICEINSTANCEA instance, LPVOID ref);
// Without DirectInput: notes which multimedia joysticks answer; every id is polled after.
int SetupMultimediaJoypads();
int SetDefaultJoypadKeyMapping();
int ReleaseJoypads();
int GetJoypadCount();
int UpdateJoypadState(int pad);
int GetJoypadState(int input_type);
int UpdateJoypadVibration();
int StopJoypadVibration(int input_type);
int TickJoypadVibration();
// On activation changes: exclusive in the foreground while active, shared otherwise.
int ReacquireJoypads(int active);

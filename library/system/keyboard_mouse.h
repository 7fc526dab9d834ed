// Keyboard and mouse input: DirectInput (7, else 8, else none) or GetKeyboardState, one
// 256-byte key array indexed by DirectInput key codes.
#pragma once

#include <cstdint>

#include "library/system/joypads.h"
#include "platform/dinput/dinput.h"
#include "platform/win32/win32.h"

struct InputState {
    int32_t no_direct_input;        // kept; also set when DirectInput cannot be created
    int32_t direct_input_on_vista;  // kept
    int32_t no_direct_input_keyboard;
    int32_t no_force_feedback;  // kept
    int32_t direct_input8;
    IUnknown* direct_input;  // null: not started; kNoDirectInput: started without it
    IDirectInputDevice7A* mouse;
    IDirectInputDevice7A* keyboard;
    HANDLE keyboard_event;
    uint32_t last_update;
    uint8_t keys[256];
    int32_t keyboard_state_mouse;  // set once a refresh took the GetKeyboardState route
    uint8_t mouse_left, mouse_right, mouse_middle;
    int32_t f10_held;
    int32_t hook_flag2;
    uint8_t refresh_guard;
    int32_t startup_guard;
    JoypadRecord pads[kMaxJoypads];
    int32_t pad_count;
    JoypadKeyMapping joypad_keys;  // kept
    // Presses no query has answered yet (see HoldUnreadPresses): the keys as the last refresh
    // read them, which presses are unread and the tick each was first seen at.
    uint8_t refreshed_keys[256];
    uint8_t press_unread[256];
    uint32_t press_tick[256];
};

extern InputState g_Input;

// A keyboard, mouse or joypad device of whichever DirectInput version was made.
HRESULT CreateInputDevice(REFGUID guid, IDirectInputDevice7A** out);
inline IUnknown* const kNoDirectInput = reinterpret_cast<IUnknown*>(static_cast<intptr_t>(-1));

// Virtual key -> DirectInput key code, read in this order by the GetKeyboardState route.
struct VistaKeyEntry {
    uint8_t virtual_key;
    uint8_t dik;
};
extern const VistaKeyEntry VistaKeyTable[99];

// The shared start of the input queries: -2 to go on and answer, else the result to return
// instead (input was not started and has just been started, or not).
int InputQueryPrologue();
// DirectInput is started and in use.
bool HaveDirectInput();

int InitializeInput();
int TerminateInput();
int UpdateKeyboardState();
int IsKeyDown(int dik);
int ReadAllKeyStates(uint8_t* buffer);
int GetMouseButtons();
// The wheel's notches since the last call, positive away from the user, as the pump has taken
// the window's wheel messages.
int TakeMouseWheelSteps();
int PollAnyInput(int mask);
int ReacquireInputDevices();
int SetF10Held();
int ClearF10Held();
int SetHookKeyFlag2();
int ClearHookKeyFlag2();

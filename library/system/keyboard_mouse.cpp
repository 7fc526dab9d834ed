/*
 * Starts and stops keyboard and mouse input and answers queries about keys, buttons and the wheel,
 * with g_Input as the shared state. Key queries go through InputQueryPrologue, which starts input
 * on demand, then UpdateKeyboardState refills the key array from DirectInput or GetKeyboardState.
 * HoldUnreadPresses then keeps short taps visible, and a query that reports a key calls
 * MarkKeyRead so that a tap shows once. A null direct_input means not started and kNoDirectInput
 * means started without DirectInput, so HaveDirectInput must hold before the pointer is used.
 */
#include "library/system/keyboard_mouse.h"

#include <cstdio>
#include <cstring>

#include "library/system/fatal_error.h"
#include "library/system/message_pump.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "library/system/window_extras.h"

InputState g_Input;

// Pairs a virtual key with its DirectInput key index, so that GetKeyboardState can fill the same
// array a DirectInput keyboard does. Virtual key 0x0D appears twice, for 0x1C and 0x9C: on this
// route both Enter keys go down together.
const VistaKeyEntry VistaKeyTable[99] = {
    {0x41, 0x1E}, {0x42, 0x30}, {0x43, 0x2E}, {0x44, 0x20}, {0x45, 0x12}, {0x46, 0x21},
    {0x47, 0x22}, {0x48, 0x23}, {0x49, 0x17}, {0x4A, 0x24}, {0x4B, 0x25}, {0x4C, 0x26},
    {0x4D, 0x32}, {0x4E, 0x31}, {0x4F, 0x18}, {0x50, 0x19}, {0x51, 0x10}, {0x52, 0x13},
    {0x53, 0x1F}, {0x54, 0x14}, {0x55, 0x16}, {0x56, 0x2F}, {0x57, 0x11}, {0x58, 0x2D},
    {0x59, 0x15}, {0x5A, 0x2C}, {0x30, 0x0B}, {0x31, 0x02}, {0x32, 0x03}, {0x33, 0x04},
    {0x34, 0x05}, {0x35, 0x06}, {0x36, 0x07}, {0x37, 0x08}, {0x38, 0x09}, {0x39, 0x0A},
    {0x25, 0xCB}, {0x26, 0xC8}, {0x27, 0xCD}, {0x28, 0xD0}, {0xBB, 0x27}, {0xBA, 0x92},
    {0xDB, 0x1A}, {0xDD, 0x1B}, {0xC0, 0x91}, {0xE2, 0x2B}, {0xBC, 0x33}, {0xBD, 0x0C},
    {0xDC, 0x7D}, {0xBE, 0x34}, {0xBF, 0x35}, {0x2E, 0xD3}, {0x1B, 0x01}, {0x20, 0x39},
    {0x08, 0x0E}, {0x09, 0x0F}, {0x0D, 0x1C}, {0x60, 0x52}, {0x61, 0x4F}, {0x62, 0x50},
    {0x63, 0x51}, {0x64, 0x4B}, {0x65, 0x4C}, {0x66, 0x4D}, {0x67, 0x47}, {0x68, 0x48},
    {0x69, 0x49}, {0x6A, 0x37}, {0x6B, 0x4E}, {0x6D, 0x4A}, {0x6E, 0x53}, {0x6F, 0xB5},
    {0x0D, 0x9C}, {0xA0, 0x2A}, {0xA1, 0x36}, {0xA2, 0x1D}, {0xA3, 0x9D}, {0x21, 0xC9},
    {0x22, 0xD1}, {0x23, 0xCF}, {0x24, 0xC7}, {0x2D, 0xD2}, {0xA4, 0x38}, {0xA5, 0xB8},
    {0x91, 0x46}, {0x14, 0x3A}, {0x13, 0xC5}, {0x70, 0x3B}, {0x71, 0x3C}, {0x72, 0x3D},
    {0x73, 0x3E}, {0x74, 0x3F}, {0x75, 0x40}, {0x76, 0x41}, {0x77, 0x42}, {0x78, 0x43},
    {0x79, 0x44}, {0x7A, 0x57}, {0x7B, 0x58},
};

namespace {

// last_update and the press times hold values of this clock, so compare them with nothing else.
DWORD Tick() {
    return g_System.winmm.timeGetTime ? g_System.winmm.timeGetTime() : GetTickCount();
}

HRESULT CreateComObject(REFCLSID clsid, REFIID iid, void** out) {
    auto create =
        g_System.ole32.CoCreateInstance ? g_System.ole32.CoCreateInstance : &CoCreateInstance;
    return create(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out);
}

bool Started() {
    return g_Input.direct_input != nullptr;
}

bool VistaOrLater() {
    return g_System.os_version >= kOsVista;
}

// Before Vista a device is enough; from Vista on direct_input_on_vista must be set as well. When
// this is false the callers use GetKeyboardState, even if the device exists.
bool DirectInputRoute(IDirectInputDevice7A* device) {
    return g_Input.no_direct_input != 1 && device != nullptr &&
           (g_Input.direct_input_on_vista || !VistaOrLater());
}

void ReleaseDevice(IDirectInputDevice7A*& device) {
    if (device) device->Release();
    device = nullptr;
}

// Creates and initialises one version of DirectInput; true when it is usable.
bool TryDirectInput(const CLSID& clsid, const IID& iid, DWORD version) {
    void* object = nullptr;
    HRESULT hr = CreateComObject(clsid, iid, &object);
    if (FAILED(hr) || object == nullptr) {
        // Version 8's failure continues the line that "DirectInput を使用しません。" ends.
        if (version == 0x0800) {
            WriteLog("取得に失敗。");
            return false;
        }
        WriteLog("取得に失敗。\n");
        char text[64];
        std::snprintf(text, sizeof text, "エラーコード 0x%x\n", static_cast<unsigned>(hr));
        WriteLog(text);
        return false;
    }
    WriteLog("成功\n");
    WriteLog("引き続き初期化処理... ");
    HINSTANCE instance = GetModuleHandleA(nullptr);
    if (version == 0x0800)
        hr = static_cast<IDirectInput8A*>(object)->Initialize(instance, version);
    else
        hr = static_cast<IDirectInput7A*>(object)->Initialize(instance, version);
    if (FAILED(hr)) {
        WriteLog("初期化に失敗。");
        // The object was created although its initialisation failed, so its reference has to be
        // given back here.
        static_cast<IUnknown*>(object)->Release();
        return false;
    }
    WriteLog("初期化成功\n");
    g_Input.direct_input = version == 0x0800
                               ? static_cast<IUnknown*>(static_cast<IDirectInput8A*>(object))
                               : static_cast<IUnknown*>(static_cast<IDirectInput7A*>(object));
    // Tells later code which interface direct_input points to; CreateInputDevice must cast back to
    // that same one before it calls a method.
    g_Input.direct_input8 = version == 0x0800;
    return true;
}

void SetUpMouse() {
    WriteLog("マウスデバイスの初期化... ");
    if (FAILED(CreateInputDevice(GUID_SysMouse, &g_Input.mouse))) {
        ReleaseDevice(g_Input.mouse);
        FatalErrorExit("マウスデバイスの取得に失敗しました");
    }
    if (FAILED(g_Input.mouse->SetDataFormat(&c_dfDIMouse2))) {
        ReleaseDevice(g_Input.mouse);
        FatalErrorExit("マウスデバイスのデータ形式の設定に失敗しました");
    }
    // Background, non-exclusive access lets the state be read without the focus and leaves the
    // mouse usable by other programs.
    if (FAILED(g_Input.mouse->SetCooperativeLevel(g_System.main_window,
                                                  DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        ReleaseDevice(g_Input.mouse);
        FatalErrorExit("マウスデバイスの協調レベルの設定に失敗しました");
    }
    WriteLog("初期化成功\n");
    g_Input.last_update = Tick();
}

// -1 when the keyboard's change notification is refused.
int SetUpKeyboard() {
    WriteLog("キーボードデバイスの初期化... ");
    if (FAILED(CreateInputDevice(GUID_SysKeyboard, &g_Input.keyboard))) {
        ReleaseDevice(g_Input.keyboard);
        FatalErrorExit("キーボードデバイスの取得に失敗しました");
    }
    if (FAILED(g_Input.keyboard->SetDataFormat(&c_dfDIKeyboard))) {
        ReleaseDevice(g_Input.keyboard);
        FatalErrorExit("キーボードデバイスのデータ形式の設定に失敗しました");
    }
    if (FAILED(g_Input.keyboard->SetCooperativeLevel(g_System.main_window,
                                                     DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))) {
        ReleaseDevice(g_Input.keyboard);
        FatalErrorExit("キーボードデバイスの協調レベルの設定に失敗しました");
    }
    // Room for 100 buffered events. A refusal is only logged, since the keys are read with
    // GetDeviceState, which does not use the buffer.
    DIPROPDWORD buffer{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 100};
    if (FAILED(g_Input.keyboard->SetProperty(DIPROP_BUFFERSIZE, &buffer.diph)))
        WriteLog("キーボードのプロパティ設定に失敗しました\n");
    // A manual-reset event: waiting on it does not clear it. It stays signalled until
    // RefreshFromDirectInput has read the keys, so a failed read is tried again on the next call.
    g_Input.keyboard_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The data format, buffer size and notification are set before Acquire, because DirectInput
    // refuses such changes on an acquired device.
    HRESULT hr = g_Input.keyboard->SetEventNotification(g_Input.keyboard_event);
    if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        WriteLog("キーボードイベントのセットアップが失敗しました\n");
        return -1;
    }
    if (FAILED(g_Input.keyboard->Acquire()) && FAILED(g_Input.keyboard->Acquire()))
        FatalErrorExit("キーボードデバイスの取得に失敗しました");
    WriteLog("初期化成功\n");
    g_Input.last_update = Tick();
    return 0;
}

// A read fails while the device is not acquired, for instance after Windows took it away, so one
// Acquire and a second read follow before giving up.
bool ReadKeyboardDevice() {
    if (SUCCEEDED(g_Input.keyboard->GetDeviceState(256, g_Input.keys))) return true;
    if (FAILED(g_Input.keyboard->Acquire())) return false;
    return SUCCEEDED(g_Input.keyboard->GetDeviceState(256, g_Input.keys));
}

// Returns 1 only when the keys were read anew; after a 0 the array keeps its earlier contents.
// Within one tick of the last read nothing is done unless the keyboard event is signalled.
int RefreshFromDirectInput() {
    DWORD now = Tick();
    bool signalled =
        g_Input.keyboard_event && WaitForSingleObject(g_Input.keyboard_event, 0) == WAIT_OBJECT_0;
    if (now == g_Input.last_update && !signalled) return 0;
    if (ProcessWindowMessages() != 0) return 0;
    // Tested after the message pump, not before it, since a message handler may have ended input
    // and released the keyboard.
    if (!HaveDirectInput() || g_Input.keyboard == nullptr) return 0;
    if (!ReadKeyboardDevice()) return 0;
    // Set only after a successful read, so that a failed one does not block another try within the
    // same tick.
    g_Input.last_update = now;
    if (signalled) ResetEvent(g_Input.keyboard_event);
    BYTE state[256];
    GetKeyboardState(state);
    // Right Shift comes from Windows instead of the device. Its down bit is 0x80 there too, so the
    // queries need no special case.
    g_Input.keys[DIK_RSHIFT] = state[VK_RSHIFT];
    return 1;
}

int RefreshFromKeyboardState() {
    // The thread's key state is only current on the thread that pumps its messages.
    if (!g_System.api_lock.locked || g_System.api_lock.owner != GetCurrentThreadId()) return 0;
    DWORD now = Tick();
    if (now == g_Input.last_update) return 0;
    g_Input.last_update = now;
    if (ProcessWindowMessages() != 0) return 0;
    BYTE state[256];
    GetKeyboardState(state);
    // The table does not cover all 256 indices, and HoldUnreadPresses may have added down bits;
    // clearing first leaves just what Windows reports now.
    std::memset(g_Input.keys, 0, sizeof g_Input.keys);
    for (const VistaKeyEntry& e : VistaKeyTable) g_Input.keys[e.dik] = state[e.virtual_key];
    g_Input.mouse_left = (state[VK_LBUTTON] >> 7) & 1;
    g_Input.mouse_right = (state[VK_RBUTTON] >> 7) & 1;
    g_Input.mouse_middle = (state[VK_MBUTTON] >> 7) & 1;
    // From now on GetMouseButtons takes the buttons from these fields when it does not read the
    // mouse device.
    g_Input.keyboard_state_mouse = 1;
    return 1;
}

}  // namespace

HRESULT CreateInputDevice(REFGUID guid, IDirectInputDevice7A** out) {
    *out = nullptr;
    // A version 8 device is handed out through the version 7 interface, so the callers work with
    // one pointer type whichever version was started.
    if (g_Input.direct_input8) {
        IDirectInputDevice8A* d = nullptr;
        HRESULT hr =
            static_cast<IDirectInput8A*>(g_Input.direct_input)->CreateDevice(guid, &d, nullptr);
        *out = d;
        return hr;
    }
    return static_cast<IDirectInput7A*>(g_Input.direct_input)
        ->CreateDeviceEx(guid, IID_IDirectInputDevice7A, reinterpret_cast<void**>(out), nullptr);
}

bool HaveDirectInput() {
    return Started() && g_Input.direct_input != kNoDirectInput;
}

// A result of -2 tells the caller to carry on; anything else is the caller's own result. The query
// that starts input therefore returns 0 without looking at a key. After a close request nothing is
// started and -2 still comes back, so -2 does not prove that input is running.
int InputQueryPrologue() {
    WaitWhileInactive();
    if (Started()) return -2;
    if (GetCloseRequestedFlag() == 0) return InitializeInput();
    return -2;
}

int InitializeInput() {
    // The guard stops a second start while this one runs: the messages pumped below may reach a
    // query, which would come back here.
    if (Started() || g_Input.startup_guard) return 0;
    g_Input.startup_guard = 1;

    // These settings are carried across the memset, which would otherwise reset them on each
    // start. It clears the guard too, which is why that is set twice.
    const int32_t no_direct_input = g_Input.no_direct_input;
    const int32_t direct_input_on_vista = g_Input.direct_input_on_vista;
    const int32_t no_force_feedback = g_Input.no_force_feedback;
    const JoypadKeyMapping joypad_keys = g_Input.joypad_keys;
    std::memset(&g_Input, 0, sizeof g_Input);
    g_Input.no_direct_input = no_direct_input;
    g_Input.direct_input_on_vista = direct_input_on_vista;
    g_Input.no_force_feedback = no_force_feedback;
    g_Input.joypad_keys = joypad_keys;
    g_Input.startup_guard = 1;

    if (g_Input.no_direct_input == 0) {
        WriteLog("DirectInput関係初期化処理\n");
        WriteLog("DirectInput7 の取得中... ");
        // Version 8 is tried only when version 7 fails. If both fail, input starts without
        // DirectInput instead of reporting an error, and since no_direct_input survives the
        // memset, a later start does not try DirectInput again.
        if (!TryDirectInput(CLSID_DirectInput, IID_IDirectInput7A, 0x0700)) {
            WriteLog("DirectInput8 の取得を試みます...");
            if (!TryDirectInput(CLSID_DirectInput8, IID_IDirectInput8A, 0x0800)) {
                WriteLog("DirectInput を使用しません。\n");
                g_Input.no_direct_input = 1;
            }
        }
    }
    if (g_Input.no_direct_input == 0) {
        BringWindowToTop(g_System.main_window);
        ProcessWindowMessages();
        SetupJoypads();
        SetUpMouse();
        if (g_Input.no_direct_input_keyboard != 1 && SetUpKeyboard() != 0) {
            // A start that failed here must be able to run again.
            g_Input.startup_guard = 0;
            return -1;
        }
        WriteLog("DirectInput 関連の初期化は正常に終了しました\n");
    } else {
        SetupMultimediaJoypads();
        // Without this marker Started would stay false and the next query would start input again.
        g_Input.direct_input = kNoDirectInput;
        WriteLog("入力関連の初期化をしました\n");
    }
    SetDefaultJoypadKeyMapping();
    g_Input.startup_guard = 0;
    return 0;
}

// Devices are released before the DirectInput object that created them. The null pointer at the
// end makes Started false, so a later query may start input again.
int TerminateInput() {
    if (!Started()) return 0;
    if (HaveDirectInput()) {
        WriteLog("DirectInput 関連の終了処理... 完了\n");
        ReleaseJoypads();
        if (g_Input.keyboard) {
            g_Input.keyboard->Unacquire();
            ReleaseDevice(g_Input.keyboard);
        }
        // Closed after the keyboard is released, so the device cannot signal a handle that no
        // longer exists.
        if (g_Input.keyboard_event) CloseHandle(g_Input.keyboard_event);
        g_Input.keyboard_event = nullptr;
        if (g_Input.mouse) {
            g_Input.mouse->Unacquire();
            ReleaseDevice(g_Input.mouse);
        }
        g_Input.direct_input->Release();
    } else {
        WriteLog("入力関連の終了処理... 完了\n");
    }
    g_Input.direct_input = nullptr;
    return 0;
}

namespace {

// How long a press that no query has answered is held for one: a frame on a loaded machine
// is well within it; a press older than that belongs to no frame the program still waits on.
constexpr uint32_t kUnreadPressMs = 500;

// The program reads its keys once a frame, and a frame can take longer than a quick tap on a
// loaded machine: a key that went down and up between two reads would never be seen. So a
// key's press stays in the array until a query has answered it (once), or the press is old.
void HoldUnreadPresses() {
    const DWORD now = Tick();
    for (int k = 0; k < 256; ++k) {
        const bool down = (g_Input.keys[k] & 0x80) != 0;
        // A press is a change from up to down between two refreshes. Down at tick 1000 and up at
        // 1016: the second refresh finds the press unread and 16 ms old and sets the down bit
        // again. The next IsKeyDown returns 1 and clears it, and the one after returns 0.
        if (down && !(g_Input.refreshed_keys[k] & 0x80)) {
            g_Input.press_unread[k] = 1;
            g_Input.press_tick[k] = now;
        }
        // Stored before a held press is added below, so refreshed_keys keeps the real state and
        // MarkKeyRead can tell a key still down from one merely shown as down.
        g_Input.refreshed_keys[k] = g_Input.keys[k];
        if (down || !g_Input.press_unread[k]) continue;
        // A press from tick 1000 is still shown at 1500 and dropped at 1501.
        if (now - g_Input.press_tick[k] > kUnreadPressMs)
            g_Input.press_unread[k] = 0;
        else
            g_Input.keys[k] |= 0x80;
    }
}

// A query answered the key: a press it showed is not shown again once the key is up.
void MarkKeyRead(int k) {
    if (!g_Input.press_unread[k]) return;
    g_Input.press_unread[k] = 0;
    // A key that is really down keeps its bit, so holding it reads as down on each query.
    if (!(g_Input.refreshed_keys[k] & 0x80)) g_Input.keys[k] &= ~0x80;
}

}  // namespace

int UpdateKeyboardState() {
    // A refresh pumps window messages; a handler that asks for keys meanwhile gets the array as it
    // stands, not a nested refresh.
    if (g_Input.refresh_guard) return 0;
    g_Input.refresh_guard = 1;
    int result;
    if (g_Input.no_direct_input_keyboard != 1 && DirectInputRoute(g_Input.keyboard))
        result = RefreshFromDirectInput();
    else
        result = RefreshFromKeyboardState();
    // Must not run after a 0: the array may still hold down bits added earlier, which would look
    // like new presses and restart their time limit.
    if (result == 1) HoldUnreadPresses();
    g_Input.refresh_guard = 0;
    return result;
}

int IsKeyDown(int dik) {
    int early = InputQueryPrologue();
    if (early != -2) return early;
    if (!Started()) return 0;  // the window is closing
    UpdateKeyboardState();
    if (dik < 0 || dik > 255) return 0;
    // Taken before MarkKeyRead, which may clear the very bit tested here.
    const int down = (g_Input.keys[dik] & 0x80) ? 1 : 0;
    MarkKeyRead(dik);
    return down;
}

int ReadAllKeyStates(uint8_t* buffer) {
    if (buffer == nullptr) return LogNullArgument("バッファ", "ReadAllKeyStates");
    int early = InputQueryPrologue();
    if (early != -2) {
        // Input has just been started and knows no key yet; a caller that reads the buffer
        // after a 0 must not find the keys of an earlier call there.
        if (early == 0 && buffer != nullptr) std::memset(buffer, 0, 256);
        return early;
    }
    UpdateKeyboardState();
    if (buffer == nullptr) return -1;
    // Counts as a read of each key, so a tap reported here is not reported again by a later
    // IsKeyDown.
    for (int i = 0; i < 256; ++i) {
        buffer[i] = (g_Input.keys[i] & 0x80) ? 1 : 0;
        MarkKeyRead(i);
    }
    return 0;
}

// Reading empties the counter: the result covers the steps since the last call, and a second
// reader in the same frame gets 0 unless the wheel moved again.
int TakeMouseWheelSteps() {
    const int steps = g_System.wheel_counter;
    g_System.wheel_counter = 0;
    return steps;
}

// Bit 0 is left, bit 1 right, bit 2 middle, so left and middle together give 5. Only the
// DirectInput route reports further buttons, up to bit 7. This query does not start input; without
// a mouse device it uses the key state of Windows.
int GetMouseButtons() {
    if (g_Input.no_direct_input != 1 && DirectInputRoute(g_Input.mouse)) {
        DIMOUSESTATE2 st{};
        if (FAILED(g_Input.mouse->GetDeviceState(sizeof st, &st))) {
            if (FAILED(g_Input.mouse->Acquire()) ||
                FAILED(g_Input.mouse->GetDeviceState(sizeof st, &st)))
                return 0;
        }
        int bits = 0;
        for (int i = 0; i < 8; ++i)
            if (st.rgbButtons[i] & 0x80) bits |= 1 << i;
        return bits;
    }
    UpdateKeyboardState();
    if (g_Input.keyboard_state_mouse)
        return g_Input.mouse_left | (g_Input.mouse_right << 1) | (g_Input.mouse_middle << 2);
    BYTE state[256];
    GetKeyboardState(state);
    return ((state[VK_LBUTTON] >> 7) & 1) | (((state[VK_RBUTTON] >> 7) & 1) << 1) |
           (((state[VK_MBUTTON] >> 7) & 1) << 2);
}

// Mask bit 1 asks for keys, 2 for joypads and 4 for the mouse, tried in that order. A key gives
// its index, a joypad or mouse button -1, and no input 0.
int PollAnyInput(int mask) {
    int early = InputQueryPrologue();
    if (early != -2) return early;
    if (mask & 1) {
        UpdateKeyboardState();
        for (int code = 0; code < 256; ++code) {
            // Kanji, Caps Lock and Kana stay down on Japanese keyboards.
            if (code == 0x94 || code == 0x3A || code == 0x70) continue;
            if (g_Input.keys[code] & 0x80) {
                // Only the key returned counts as read; other short taps stay held for the next
                // call.
                MarkKeyRead(code);
                return code;
            }
        }
        // 0x44 is the index the key table gives F10, so callers see it like a key found in the
        // array.
        if (g_Input.f10_held) return 0x44;
    }
    if (mask & 2) {
        int pads = GetJoypadCount();
        for (int pad = 1; pad <= pads; ++pad)
            if (GetJoypadState(pad) != 0) return -1;
    }
    if (mask & 4) {
        int x = 0, y = 0;
        GetMousePosition(&x, &y);
        RECT client{};
        GetWindowClientScreenRect(&client);
        int w = client.right - client.left, h = client.bottom - client.top;
        // The button counts only while the window is active and the pointer lies over its client
        // area, so clicks meant for other windows are ignored.
        if (x >= 0 && y >= 0 && x <= w && y <= h && GetActiveFlag() && GetMouseButtons() != 0)
            return -1;
    }
    return 0;
}

// The mouse is left out: GetMouseButtons acquires it itself when a read fails.
int ReacquireInputDevices() {
    if (!HaveDirectInput()) return 0;
    ReacquireJoypads(g_System.active);
    if (g_Input.keyboard) {
        g_Input.keyboard->Unacquire();
        g_Input.keyboard->Acquire();
    }
    return 0;
}

// Kept outside the key array because each refresh overwrites that; the flag lasts until
// ClearF10Held or a new start of input.
int SetF10Held() {
    g_Input.f10_held = 1;
    return 0;
}
int ClearF10Held() {
    g_Input.f10_held = 0;
    return 0;
}
int SetHookKeyFlag2() {
    g_Input.hook_flag2 = 1;
    return 0;
}
int ClearHookKeyFlag2() {
    g_Input.hook_flag2 = 0;
    return 0;
}

// DirectInput 7 and 8 objects through COM, and the keyboard and mouse over host events.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dinput/dinput.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"
#include "platform/win32/user/host_window.h"

namespace {

// Feeds scripted host events and joystick states to DirectInput keyboard, mouse and joystick
// devices, and checks the state they report and the codes they return for refused calls. The
// fixture makes a window and keeps its host id, which Push stamps on events so that they belong to
// that window. Devices go through a fixed order: initialize the interface, create the device, set
// its data format and cooperative level, then acquire it. Buffer size, event and axis properties
// are set before acquiring as well.
class DInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The host and its switches outlive a single test, so both are put back before the window
        // is made and its host id read.
        host::ScriptedHost::Instance().Reset();
        host::ClearSwitches();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "DiTest";
        // The result is not checked: the class is never unregistered, so a later test in the same
        // process finds it already there.
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "DiTest", "t", WS_POPUP | WS_VISIBLE, 0, 0, 64, 48, nullptr,
                                  nullptr, nullptr, nullptr);
        host_id_ = win32::HostWindowOf(window_);
    }
    void TearDown() override { DestroyWindow(window_); }
    void Push(host::EventType type, int scancode = 0) {
        host::ScriptedHost::Instance().PushEvent({type, host_id_, scancode});
    }
    HWND window_ = nullptr;
    int host_id_ = 0;
};

// Hands the caller two references, the device and the interface in di_out, and both must be
// released. If COM creation fails it returns null without writing di_out. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
IDirectInputDevice8A* MakeKeyboard8(IDirectInput8A** di_out) {
    IDirectInput8A* di = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IDirectInput8A, reinterpret_cast<void**>(&di))))
        return nullptr;
    IDirectInputDevice8A* kb = nullptr;
    EXPECT_EQ(di->CreateDevice(GUID_SysKeyboard, &kb, nullptr), DIERR_NOTINITIALIZED);
    // A version 8 interface turns down the older version number, and that refusal must not stop
    // the correct call that follows.
    EXPECT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0700), DIERR_OLDDIRECTINPUTVERSION);
    EXPECT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0800), DI_OK);
    EXPECT_EQ(di->CreateDevice(GUID_SysKeyboard, &kb, nullptr), DI_OK);
    *di_out = di;
    return kb;
}

TEST_F(DInputTest, KeyboardReportsHostKeysAndSignalsItsEvent) {
    IDirectInput8A* di = nullptr;
    IDirectInputDevice8A* kb = MakeKeyboard8(&di);
    ASSERT_NE(kb, nullptr);
    BYTE keys[256];
    EXPECT_EQ(kb->Acquire(), DIERR_INVALIDPARAM);  // no data format yet
    // A refused format must leave the device usable, as the keyboard format is set right after it.
    ASSERT_EQ(kb->SetDataFormat(&c_dfDIMouse2), DIERR_INVALIDPARAM);
    ASSERT_EQ(kb->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(kb->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    // DIPH_DEVICE with object 0 addresses the whole device, and 100 is the number of buffered
    // entries. DirectInput's default buffer size is 0, so GetDeviceData below depends on this.
    DIPROPDWORD size{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 100};
    ASSERT_EQ(kb->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
    // Manual reset and initially unset, so the zero-timeout wait below succeeds only if the device
    // has signalled it.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(kb->SetEventNotification(event), DI_OK);
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    // The event can be set only while the device is not acquired; the same call succeeded before
    // Acquire.
    EXPECT_EQ(kb->SetEventNotification(event), DIERR_ACQUIRED);

    // Host scancodes differ from DIK codes: 41 must arrive at index DIK_ESCAPE, which is 1, and 82
    // at DIK_UP, which is 200.
    Push(host::EventType::KeyDown, 41);  // Escape
    Push(host::EventType::KeyDown, 82);  // Up (extended)
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0x80);
    EXPECT_EQ(keys[DIK_UP], 0x80);
    EXPECT_EQ(keys[DIK_DOWN], 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    DIDEVICEOBJECTDATA data[4];
    // Goes in as the capacity of data and comes back as the number of entries written. Both
    // presses must still be buffered, in order, although GetDeviceState has already been called.
    DWORD n = 4;
    ASSERT_EQ(kb->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), data, &n, 0), DI_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(data[0].dwOfs, DWORD(DIK_ESCAPE));
    EXPECT_EQ(data[1].dwOfs, DWORD(DIK_UP));

    Push(host::EventType::KeyUp, 41);
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0);
    EXPECT_EQ(kb->Unacquire(), DI_OK);
    // DI_NOEFFECT is a success code, so a repeated Unacquire is not an error.
    EXPECT_EQ(kb->Unacquire(), DI_NOEFFECT);
    kb->Release();
    di->Release();
    CloseHandle(event);
}

TEST_F(DInputTest, Version7CreatesDevicesWithCreateDeviceEx) {
    IDirectInput7A* di = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A,
                               reinterpret_cast<void**>(&di)),
              S_OK);
    // The mirror of the version 8 case: here the number is newer than the interface, which has its
    // own error code.
    EXPECT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0800), DIERR_BETADIRECTINPUTVERSION);
    ASSERT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0700), DI_OK);
    IDirectInputDevice7A* mouse = nullptr;
    ASSERT_EQ(di->CreateDeviceEx(GUID_SysMouse, IID_IDirectInputDevice7A,
                                 reinterpret_cast<void**>(&mouse), nullptr),
              DI_OK);
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
    ASSERT_EQ(mouse->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
    // The last value is the host's button number. Button 3 must land in rgbButtons[1], so the
    // numbers are mapped rather than just shifted down by one.
    host::ScriptedHost::Instance().PushEvent({host::EventType::MouseDown, host_id_, 0, 0, 0, 3});
    DIMOUSESTATE2 st{};
    ASSERT_EQ(mouse->GetDeviceState(sizeof st, &st), DI_OK);
    EXPECT_EQ(st.rgbButtons[1], 0x80);  // right button
    EXPECT_EQ(st.rgbButtons[0], 0);
    mouse->Release();
    IDirectInputDevice7A* none = nullptr;
    EXPECT_EQ(di->CreateDevice(GUID_Joystick, &none, nullptr), DIERR_DEVICENOTREG);
    EXPECT_EQ(none, nullptr);
    di->Release();
}

TEST_F(DInputTest, SwitchesMakeCreationFail) {
    host::SetSwitch("dinput.create7_fails", 1);
    // Starts as a non-null value, so the null check below shows that the failed call cleared the
    // pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A, &p),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    GUID unknown = CLSID_DirectInput;
    // Flipping one bit gives a class id that differs from the registered one.
    unknown.Data1 ^= 1;
    EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    host::ClearSwitches();
}

TEST_F(DInputTest, ForegroundDeviceIsLostWhenTheWindowIsLeft) {
    IDirectInput8A* di = nullptr;
    IDirectInputDevice8A* kb = MakeKeyboard8(&di);
    ASSERT_NE(kb, nullptr);
    kb->SetDataFormat(&c_dfDIKeyboard);
    // The refused combination is followed by one that is accepted, so a failed call must not block
    // setting the level again.
    EXPECT_EQ(kb->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_BACKGROUND),
              DIERR_UNSUPPORTED);
    ASSERT_EQ(kb->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    Push(host::EventType::FocusLost);
    BYTE keys[256];
    // The read reports the loss, and acquiring again is then refused because the window is still
    // without focus.
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_INPUTLOST);
    EXPECT_EQ(kb->Acquire(), DIERR_OTHERAPPHASPRIO);
    kb->Release();
    di->Release();
}

// Game controllers: every host joystick is offered, read with the range and dead zone set on it,
// and its effects rumble the host pad.
TEST_F(DInputTest, JoystickAxesButtonsAndEffects) {
    host::ScriptedHost& h = host::ScriptedHost::Instance();
    // Used as the starting state of both pads, then changed and sent again for the first pad,
    // which has index 0.
    host::JoystickState s;
    s.axis_count = 4;
    s.button_count = 30;
    h.AddJoystick("Pad One", s);
    int bare = h.AddJoystick("Pad Two", s);
    h.SetJoystickRumbleSupported(bare, false);

    IDirectInput8A* di = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDirectInput8A, reinterpret_cast<void**>(&di)),
              S_OK);
    ASSERT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0800), DI_OK);
    std::vector<DIDEVICEINSTANCEA> found;
    // Captures nothing so that it converts to a plain callback pointer; the vector travels through
    // the reference argument instead.
    auto collect = [](LPCDIDEVICEINSTANCEA info, LPVOID ref) -> BOOL {
        static_cast<std::vector<DIDEVICEINSTANCEA>*>(ref)->push_back(*info);
        return DIENUM_CONTINUE;
    };
    ASSERT_EQ(di->EnumDevices(DI8DEVCLASS_GAMECTRL, collect, &found, DIEDFL_ATTACHEDONLY), DI_OK);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_STREQ(found[0].tszProductName, "Pad One");
    EXPECT_EQ(found[1].dwDevType, DIDEVTYPE_JOYSTICK);

    IDirectInputDevice8A* pad = nullptr;
    ASSERT_EQ(di->CreateDevice(found[0].guidInstance, &pad, nullptr), DI_OK);
    ASSERT_EQ(pad->SetDataFormat(&c_dfDIJoystick), DI_OK);
    // DirectInput requires exclusive access for force feedback, which the effect below needs.
    ASSERT_EQ(pad->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    DIPROPRANGE range{
        {sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), DIJOFS_X, DIPH_BYOFFSET}, -1000, 1000};
    for (DWORD axis : {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RZ}) {
        // With DIPH_BYOFFSET the object is the axis's offset in the data format, so one header
        // serves all four axes in turn.
        range.diph.dwObj = axis;
        ASSERT_EQ(pad->SetProperty(DIPROP_RANGE, &range.diph), DI_OK);
    }
    range.diph.dwObj = DIJOFS_RX;  // the pad has four axes
    EXPECT_EQ(pad->SetProperty(DIPROP_RANGE, &range.diph), DIERR_NOTFOUND);
    // Dead zones are in ten-thousandths of the travel from the centre, so 3500 is 0.35, set on X
    // alone.
    DIPROPDWORD dead{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), DIJOFS_X, DIPH_BYOFFSET}, 3500};
    ASSERT_EQ(pad->SetProperty(DIPROP_DEADZONE, &dead.diph), DI_OK);
    EXPECT_EQ(pad->SetEventNotification(nullptr), DI_POLLEDDEVICE);
    ASSERT_EQ(pad->Acquire(), DI_OK);

    // 9830 of 32767 is about 0.30, below 0.35, so X reads 0.
    s.axes[0] = 32767 * 3 / 10;  // inside the dead zone
    s.axes[1] = 32767;
    s.axes[2] = -32768;
    // 16383 / 32767 * 1000 is 499.98 and must read 500, so scaling rounds to nearest.
    s.axes[3] = 32767 / 2;  // the second stick's vertical is Rz, without a dead zone
    // Bit n is button n: bits 0, 23 and 29 must appear at those indices.
    s.buttons = 1u | 1u << 23 | 1u << 29;
    // Hundredths of a degree, so 9000 points right. The second hat reads all ones, the centred
    // value.
    s.hat = 9000;
    h.SetJoystickState(0, s);
    ASSERT_EQ(pad->Poll(), DI_OK);
    DIJOYSTATE st{};
    ASSERT_EQ(pad->GetDeviceState(sizeof st, &st), DI_OK);
    EXPECT_EQ(st.lX, 0);
    EXPECT_EQ(st.lY, 1000);
    EXPECT_EQ(st.lZ, -1000);
    EXPECT_EQ(st.lRz, 500);
    EXPECT_EQ(st.lRx, 0);
    EXPECT_EQ(st.rgbButtons[0], 0x80);
    EXPECT_EQ(st.rgbButtons[23], 0x80);
    EXPECT_EQ(st.rgbButtons[29], 0x80);
    EXPECT_EQ(st.rgbButtons[1], 0);
    EXPECT_EQ(st.rgdwPOV[0], 9000u);
    EXPECT_EQ(st.rgdwPOV[1], 0xFFFFFFFFu);
    // (0.49998 - 0.35) / 0.65 * 1000 is about 230.7, which rounds to 231. Travel is rescaled from
    // the edge of the dead zone, so the value does not jump there.
    s.axes[0] = 32767 / 2;  // half way: 0.15 of the 0.65 beyond the dead zone
    h.SetJoystickState(0, s);
    ASSERT_EQ(pad->GetDeviceState(sizeof st, &st), DI_OK);
    EXPECT_EQ(st.lX, 231);

    DICONSTANTFORCE force{10000};
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    // The structure holds pointers to axes, direction and force, which must stay alive while it is
    // used, including for the second pad. An infinite duration leaves ending the effect to Stop.
    DIEFFECT effect{sizeof(DIEFFECT),
                    DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS,
                    INFINITE,
                    0,
                    6000,
                    DIEB_NOTRIGGER,
                    0,
                    2,
                    axes,
                    direction,
                    nullptr,
                    sizeof force,
                    &force,
                    0};
    IDirectInputEffect* constant = nullptr;
    ASSERT_EQ(pad->CreateEffect(GUID_ConstantForce, &effect, &constant, nullptr), DI_OK);
    // Counted after CreateEffect, so Start itself must make exactly one rumble call. Its strength
    // is 10000 * 6000 / 10000 = 6000.
    size_t before = h.RumbleCalls().size();
    ASSERT_EQ(constant->Start(1, 0), DI_OK);
    auto calls = h.RumbleCalls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().strength, 6000);  // magnitude times gain
    EXPECT_EQ(calls.back().index, 0);
    ASSERT_EQ(constant->Stop(), DI_OK);
    EXPECT_EQ(h.RumbleCalls().back().strength, 0);
    constant->Release();

    IDirectInputDevice8A* other = nullptr;
    ASSERT_EQ(di->CreateDevice(found[1].guidInstance, &other, nullptr), DI_OK);
    IDirectInputEffect* none = nullptr;
    // The description the first pad accepted is refused at creation by the pad without rumble.
    EXPECT_EQ(other->CreateEffect(GUID_ConstantForce, &effect, &none, nullptr), DIERR_UNSUPPORTED);
    EXPECT_EQ(none, nullptr);
    other->Release();

    Push(host::EventType::FocusLost);
    EXPECT_EQ(pad->GetDeviceState(sizeof st, &st), DIERR_INPUTLOST);
    pad->Release();
    di->Release();
}

}  // namespace

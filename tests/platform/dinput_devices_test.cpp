// DirectInput 7 and 8 objects through COM, and the keyboard and mouse over host events.
#include <gtest/gtest.h>

#include "platform/dinput/dinput.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"
#include "platform/win32/user/host_window.h"

namespace {

class DInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        host::ClearSwitches();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "DiTest";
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

IDirectInputDevice8A* MakeKeyboard8(IDirectInput8A** di_out) {
    IDirectInput8A* di = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IDirectInput8A, reinterpret_cast<void**>(&di))))
        return nullptr;
    IDirectInputDevice8A* kb = nullptr;
    EXPECT_EQ(di->CreateDevice(GUID_SysKeyboard, &kb, nullptr), DIERR_NOTINITIALIZED);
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
    ASSERT_EQ(kb->SetDataFormat(&c_dfDIMouse2), DIERR_INVALIDPARAM);
    ASSERT_EQ(kb->SetDataFormat(&c_dfDIKeyboard), DI_OK);
    ASSERT_EQ(kb->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    DIPROPDWORD size{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, 100};
    ASSERT_EQ(kb->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(kb->SetEventNotification(event), DI_OK);
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    EXPECT_EQ(kb->SetEventNotification(event), DIERR_ACQUIRED);

    Push(host::EventType::KeyDown, 41);  // Escape
    Push(host::EventType::KeyDown, 82);  // Up (extended)
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0x80);
    EXPECT_EQ(keys[DIK_UP], 0x80);
    EXPECT_EQ(keys[DIK_DOWN], 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    DIDEVICEOBJECTDATA data[4];
    DWORD n = 4;
    ASSERT_EQ(kb->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), data, &n, 0), DI_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(data[0].dwOfs, DWORD(DIK_ESCAPE));
    EXPECT_EQ(data[1].dwOfs, DWORD(DIK_UP));

    Push(host::EventType::KeyUp, 41);
    ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
    EXPECT_EQ(keys[DIK_ESCAPE], 0);
    EXPECT_EQ(kb->Unacquire(), DI_OK);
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
    EXPECT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0800), DIERR_BETADIRECTINPUTVERSION);
    ASSERT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0700), DI_OK);
    IDirectInputDevice7A* mouse = nullptr;
    ASSERT_EQ(di->CreateDeviceEx(GUID_SysMouse, IID_IDirectInputDevice7A,
                                 reinterpret_cast<void**>(&mouse), nullptr),
              DI_OK);
    ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
    ASSERT_EQ(mouse->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    ASSERT_EQ(mouse->Acquire(), DI_OK);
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
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(
        CoCreateInstance(CLSID_DirectInput, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectInput7A, &p),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    GUID unknown = CLSID_DirectInput;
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
    EXPECT_EQ(kb->SetCooperativeLevel(window_, DISCL_EXCLUSIVE | DISCL_BACKGROUND),
              DIERR_UNSUPPORTED);
    ASSERT_EQ(kb->SetCooperativeLevel(window_, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
    ASSERT_EQ(kb->Acquire(), DI_OK);
    Push(host::EventType::FocusLost);
    BYTE keys[256];
    EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_INPUTLOST);
    EXPECT_EQ(kb->Acquire(), DIERR_OTHERAPPHASPRIO);
    kb->Release();
    di->Release();
}

}  // namespace

// DirectInput 7 and 8: the system keyboard and mouse over host events and the host's joysticks
// as game controllers (polled, with effects that rumble the host pad), created through COM
// (CoCreateInstance of CLSID_DirectInput or CLSID_DirectInput8, then Initialize).
//
// Switches (host::SetSwitch) that make a machine without it or with a broken one:
//   "dinput.create7_fails", "dinput.create8_fails"  CoCreateInstance of that class fails.
//   "dinput.init_fails"          Initialize fails.
//   "dinput.keyboard_fails", "dinput.mouse_fails", "dinput.joystick_fails"
//                                CreateDevice(Ex) fails for that kind of device.
//   "dinput.format_fails", "dinput.cooperative_fails", "dinput.property_fails",
//   "dinput.notify_fails", "dinput.acquire_fails"    the call of that name fails.
#pragma once

#include "platform/dinput/key_codes.h"
#include "platform/win32/types.h"

// ---- Results
#define DI_OK S_OK
// S_FALSE is a success code, so SUCCEEDED holds for it; a caller that must tell a repeated Acquire
// from a first one has to compare with DI_OK.
#define DI_NOEFFECT S_FALSE
#define DI_POLLEDDEVICE static_cast<HRESULT>(2)
#define DI_PROPNOEFFECT S_FALSE
// The u suffix and the cast are needed because 0x8007047E is above INT_MAX while HRESULT is
// signed; the set top bit makes the result negative, which is what FAILED tests.
#define DIERR_OLDDIRECTINPUTVERSION static_cast<HRESULT>(0x8007047Eu)
#define DIERR_BETADIRECTINPUTVERSION static_cast<HRESULT>(0x80070481u)
#define DIERR_BADDRIVERVER static_cast<HRESULT>(0x80070077u)
#define DIERR_DEVICENOTREG static_cast<HRESULT>(0x80040154u)
#define DIERR_NOTFOUND static_cast<HRESULT>(0x80070002u)
#define DIERR_INVALIDPARAM E_INVALIDARG
#define DIERR_NOINTERFACE E_NOINTERFACE
#define DIERR_GENERIC E_FAIL
#define DIERR_OUTOFMEMORY E_OUTOFMEMORY
#define DIERR_UNSUPPORTED E_NOTIMPL
#define DIERR_NOTINITIALIZED static_cast<HRESULT>(0x80070015u)
#define DIERR_ALREADYINITIALIZED static_cast<HRESULT>(0x800704DFu)
// Returned by reads in place of DIERR_NOTACQUIRED when the focus took the device away, and by a
// joystick the host can no longer read. After a lost focus the caller has to Acquire again.
#define DIERR_INPUTLOST static_cast<HRESULT>(0x8007001Eu)
#define DIERR_ACQUIRED static_cast<HRESULT>(0x800700AAu)
#define DIERR_NOTACQUIRED static_cast<HRESULT>(0x8007000Cu)
#define DIERR_OTHERAPPHASPRIO static_cast<HRESULT>(0x80070005u)
#define DIERR_NOTBUFFERED static_cast<HRESULT>(0x80040207u)

// ---- Versions, cooperative levels, device types
constexpr DWORD DIRECTINPUT_VERSION_7 = 0x0700;
constexpr DWORD DIRECTINPUT_VERSION_8 = 0x0800;

// A level joins one flag of the first pair with one of the second: DISCL_EXCLUSIVE |
// DISCL_FOREGROUND is 5 and passes, while 1 or 7 is refused by the joystick.
constexpr DWORD DISCL_EXCLUSIVE = 0x00000001;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x00000002;
constexpr DWORD DISCL_FOREGROUND = 0x00000004;
constexpr DWORD DISCL_BACKGROUND = 0x00000008;
constexpr DWORD DISCL_NOWINKEY = 0x00000010;

// The values match the version 8 classes for pointer, keyboard and game controller, so Enumerate
// can compare one number for callers of either version.
constexpr DWORD DIDEVTYPE_MOUSE = 2;
constexpr DWORD DIDEVTYPE_KEYBOARD = 3;
constexpr DWORD DIDEVTYPE_JOYSTICK = 4;
constexpr DWORD DI8DEVCLASS_ALL = 0;
constexpr DWORD DI8DEVCLASS_POINTER = 2;
constexpr DWORD DI8DEVCLASS_KEYBOARD = 3;
constexpr DWORD DI8DEVCLASS_GAMECTRL = 4;
constexpr DWORD DIEDFL_ALLDEVICES = 0x00000000;
constexpr DWORD DIEDFL_ATTACHEDONLY = 0x00000001;
constexpr DWORD DIEDFL_FORCEFEEDBACK = 0x00000100;
// The enumerations compare the callback's answer with this value alone, so anything other than 0
// goes on to the next device.
constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

// ---- GUIDs (values of our own)
inline constexpr CLSID CLSID_DirectInput = {
    0xD0A10001, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x4E, 0x07}};
inline constexpr CLSID CLSID_DirectInput8 = {
    0xD0A10002, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x4E, 0x08}};
inline constexpr IID IID_IDirectInput7A = {
    0xD0A10011, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x07, 0x0A}};
inline constexpr IID IID_IDirectInput8A = {
    0xD0A10012, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x08, 0x0A}};
inline constexpr IID IID_IDirectInputDevice7A = {
    0xD0A10021, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x07, 0x0D}};
inline constexpr IID IID_IDirectInputDevice8A = {
    0xD0A10022, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x08, 0x0D}};
inline constexpr GUID GUID_SysMouse = {
    0xD0A10031, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x4D, 0x53}};
inline constexpr GUID GUID_SysKeyboard = {
    0xD0A10032, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x4B, 0x42}};
// Serves as the pattern for pad instances: joystick.cpp replaces Data1 with 0xD0A10100 plus the
// index and keeps the rest. This GUID itself lies outside that range and names no pad.
inline constexpr GUID GUID_Joystick = {
    0xD0A10033, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x4A, 0x53}};
// The number goes into Data1 and the last byte, so it must be unique and fit in a BYTE: 10 gives
// 0xD0A1004A and a final 10.
#define DORIZ_DI_OBJECT_GUID(name, n) \
    inline constexpr GUID name = {    \
        0xD0A10040 + n, 0x7A11, 0x4E70, {0x9C, 0x01, 0x44, 0x52, 0x7A, 0x49, 0x4F, n}}
DORIZ_DI_OBJECT_GUID(GUID_XAxis, 1);
DORIZ_DI_OBJECT_GUID(GUID_YAxis, 2);
DORIZ_DI_OBJECT_GUID(GUID_ZAxis, 3);
DORIZ_DI_OBJECT_GUID(GUID_RxAxis, 4);
DORIZ_DI_OBJECT_GUID(GUID_RyAxis, 5);
DORIZ_DI_OBJECT_GUID(GUID_RzAxis, 6);
DORIZ_DI_OBJECT_GUID(GUID_Slider, 7);
DORIZ_DI_OBJECT_GUID(GUID_Button, 8);
DORIZ_DI_OBJECT_GUID(GUID_Key, 9);
DORIZ_DI_OBJECT_GUID(GUID_POV, 10);
DORIZ_DI_OBJECT_GUID(GUID_ConstantForce, 11);
DORIZ_DI_OBJECT_GUID(GUID_Sine, 12);
#undef DORIZ_DI_OBJECT_GUID

// ---- Data formats
struct DIOBJECTDATAFORMAT {
    const GUID* pguid;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
};
struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    // The field that tells the formats apart here: 256 for the keyboard, 16 or 20 for the mouse,
    // 80 for the joystick. It must also be the size later given to GetDeviceState.
    DWORD dwDataSize;
    DWORD dwNumObjs;
    DIOBJECTDATAFORMAT* rgodf;
};
using LPCDIDATAFORMAT = const DIDATAFORMAT*;
constexpr DWORD DIDF_ABSAXIS = 0x00000001;
constexpr DWORD DIDF_RELAXIS = 0x00000002;

// extern is needed since a const object at namespace scope otherwise has internal linkage, and the
// definitions in dinput.cpp would not be visible to other files.
extern const DIDATAFORMAT c_dfDIKeyboard;  // 256 key bytes
extern const DIDATAFORMAT c_dfDIMouse;     // DIMOUSESTATE
extern const DIDATAFORMAT c_dfDIMouse2;    // DIMOUSESTATE2
extern const DIDATAFORMAT c_dfDIJoystick;  // DIJOYSTATE

// Has to stay a prefix of DIMOUSESTATE2, because the mouse fills the larger struct and copies only
// the bytes asked for.
struct DIMOUSESTATE {
    LONG lX, lY, lZ;
    BYTE rgbButtons[4];
};
struct DIMOUSESTATE2 {
    LONG lX, lY, lZ;
    BYTE rgbButtons[8];
};
struct DIJOYSTATE {
    LONG lX, lY, lZ;
    LONG lRx, lRy, lRz;
    LONG rglSlider[2];
    // An entry of 0xFFFFFFFF means no direction; the joystick fills the first from the hat and
    // leaves the other three at that value.
    DWORD rgdwPOV[4];
    BYTE rgbButtons[32];
};
// 12 + 8 bytes and 24 + 8 + 16 + 32 bytes: the check fails if LONG isn't 4 bytes wide or padding
// creeps in, which would break the offsets below.
static_assert(sizeof(DIMOUSESTATE2) == 20 && sizeof(DIJOYSTATE) == 80);

// Offsets of the joystick axes (for properties by offset).
constexpr DWORD DIJOFS_X = 0;
constexpr DWORD DIJOFS_Y = 4;
constexpr DWORD DIJOFS_Z = 8;
constexpr DWORD DIJOFS_RX = 12;
constexpr DWORD DIJOFS_RY = 16;
constexpr DWORD DIJOFS_RZ = 20;
constexpr DWORD DIMOFS_X = 0;
constexpr DWORD DIMOFS_Y = 4;
constexpr DWORD DIMOFS_Z = 8;
constexpr DWORD DIMOFS_BUTTON0 = 12;

// ---- Properties
struct DIPROPHEADER {
    // dwSize covers the whole property struct and dwHeaderSize this header alone: 20 and 16 for
    // DIPROPDWORD, 24 and 16 for DIPROPRANGE. Devices check dwSize before casting the header to
    // the larger struct.
    DWORD dwSize;
    DWORD dwHeaderSize;
    DWORD dwObj;
    DWORD dwHow;
};
using LPCDIPROPHEADER = const DIPROPHEADER*;
using LPDIPROPHEADER = DIPROPHEADER*;
struct DIPROPDWORD {
    DIPROPHEADER diph;
    DWORD dwData;
};
struct DIPROPRANGE {
    DIPROPHEADER diph;
    LONG lMin;
    LONG lMax;
};
constexpr DWORD DIPH_DEVICE = 0;
constexpr DWORD DIPH_BYOFFSET = 1;
constexpr DWORD DIPH_BYID = 2;
// Properties are told apart by the address of their entry here: a reference bound to a small
// number posing as an address is undefined behaviour.
inline constexpr GUID kDirectInputProperties[10] = {};
// Yields the array entry itself, and inline gives the program one array, so an address taken in
// one file matches in another. A copy of the GUID would no longer be recognised.
#define DORIZ_MAKEDIPROP(n) (kDirectInputProperties[n])
#define DIPROP_BUFFERSIZE DORIZ_MAKEDIPROP(1)
#define DIPROP_AXISMODE DORIZ_MAKEDIPROP(2)
#define DIPROP_GRANULARITY DORIZ_MAKEDIPROP(3)
#define DIPROP_RANGE DORIZ_MAKEDIPROP(4)
#define DIPROP_DEADZONE DORIZ_MAKEDIPROP(5)
#define DIPROP_SATURATION DORIZ_MAKEDIPROP(6)
#define DIPROP_FFGAIN DORIZ_MAKEDIPROP(7)
#define DIPROP_AUTOCENTER DORIZ_MAKEDIPROP(9)

// ---- Buffered data and device information
struct DIDEVICEOBJECTDATA {
    DWORD dwOfs;
    // Relative motion is signed but stored unsigned, so the reader must cast to LONG: 0xFFFFFFFD
    // is a step of -3. A button or key gives 0x80 or 0.
    DWORD dwData;
    DWORD dwTimeStamp;
    DWORD dwSequence;
    UINT_PTR uAppData;  // version 8 only; version 7 callers pass the smaller size
};
constexpr DWORD DIGDD_PEEK = 0x00000001;

struct DIDEVCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDevType;
    DWORD dwAxes;
    DWORD dwButtons;
    DWORD dwPOVs;
    DWORD dwFFSamplePeriod;
    DWORD dwFFMinTimeResolution;
    DWORD dwFirmwareRevision;
    DWORD dwHardwareRevision;
    DWORD dwFFDriverVersion;
};
struct DIDEVICEINSTANCEA {
    DWORD dwSize;
    GUID guidInstance;
    GUID guidProduct;
    DWORD dwDevType;
    CHAR tszInstanceName[MAX_PATH];
    CHAR tszProductName[MAX_PATH];
    GUID guidFFDriver;
    WORD wUsagePage;
    WORD wUsage;
};
using LPCDIDEVICEINSTANCEA = const DIDEVICEINSTANCEA*;
using LPDIENUMDEVICESCALLBACKA = BOOL (*)(LPCDIDEVICEINSTANCEA, LPVOID);

// ---- Effects (for force-feedback pads; no device here creates one)
struct DIENVELOPE {
    DWORD dwSize;
    DWORD dwAttackLevel;
    DWORD dwAttackTime;
    DWORD dwFadeLevel;
    DWORD dwFadeTime;
};
struct DICONSTANTFORCE {
    // Signed, but the joystick uses the absolute value, so -8000 rumbles as strongly as 8000.
    LONG lMagnitude;
};
struct DIPERIODIC {
    DWORD dwMagnitude;
    LONG lOffset;
    DWORD dwPhase;
    DWORD dwPeriod;
};
struct DIEFFECT {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwDuration;
    DWORD dwSamplePeriod;
    DWORD dwGain;
    DWORD dwTriggerButton;
    DWORD dwTriggerRepeatInterval;
    DWORD cAxes;
    LPDWORD rgdwAxes;
    LPLONG rglDirection;
    DIENVELOPE* lpEnvelope;
    // Must match the struct for the effect's GUID, 4 bytes for DICONSTANTFORCE and 16 for
    // DIPERIODIC, or the joystick's CreateEffect gives DIERR_UNSUPPORTED.
    DWORD cbTypeSpecificParams;
    LPVOID lpvTypeSpecificParams;
    DWORD dwStartDelay;
};
constexpr DWORD DIEFF_OBJECTOFFSETS = 0x00000002;
constexpr DWORD DIEFF_CARTESIAN = 0x00000010;
constexpr DWORD DIEFF_POLAR = 0x00000020;
constexpr DWORD DI_FFNOMINALMAX = 10000;
constexpr DWORD DI_SECONDS = 1000000;
constexpr DWORD DIEB_NOTRIGGER = 0xFFFFFFFF;

struct IDirectInputEffect : IUnknown {
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version, REFGUID guid) = 0;
    virtual HRESULT GetEffectGuid(GUID* guid) = 0;
    virtual HRESULT GetParameters(DIEFFECT* effect, DWORD flags) = 0;
    virtual HRESULT SetParameters(const DIEFFECT* effect, DWORD flags) = 0;
    virtual HRESULT Start(DWORD iterations, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetEffectStatus(LPDWORD flags) = 0;
    virtual HRESULT Download() = 0;
    virtual HRESULT Unload() = 0;
};

// ---- Interfaces
// One device interface serves both versions; version 8 callers use the 8A name.
struct IDirectInputDevice7A : IUnknown {
    virtual HRESULT GetCapabilities(DIDEVCAPS* caps) = 0;
    virtual HRESULT GetProperty(REFGUID prop, LPDIPROPHEADER header) = 0;
    virtual HRESULT SetProperty(REFGUID prop, LPCDIPROPHEADER header) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT GetDeviceState(DWORD size, LPVOID data) = 0;
    virtual HRESULT GetDeviceData(DWORD object_size, DIDEVICEOBJECTDATA* data, LPDWORD count,
                                  DWORD flags) = 0;
    // Has to succeed before a state read can: until then GetDeviceState gives DIERR_INVALIDPARAM.
    virtual HRESULT SetDataFormat(LPCDIDATAFORMAT format) = 0;
    virtual HRESULT SetEventNotification(HANDLE event) = 0;
    virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
    virtual HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) = 0;
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version, REFGUID guid) = 0;
    virtual HRESULT CreateEffect(REFGUID guid, const DIEFFECT* effect, IDirectInputEffect** out,
                                 LPUNKNOWN outer) = 0;
    virtual HRESULT Poll() = 0;
};
// Adds no methods, so a version 8 pointer can be handed to version 7 callers by a plain upcast,
// and one object answers for both IIDs.
struct IDirectInputDevice8A : IDirectInputDevice7A {};
using LPDIRECTINPUTDEVICE7A = IDirectInputDevice7A*;
using LPDIRECTINPUTDEVICE8A = IDirectInputDevice8A*;

struct IDirectInput7A : IUnknown {
    virtual HRESULT CreateDevice(REFGUID guid, IDirectInputDevice7A** out, LPUNKNOWN outer) = 0;
    virtual HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref,
                                DWORD flags) = 0;
    virtual HRESULT GetDeviceStatus(REFGUID guid) = 0;
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version) = 0;
    virtual HRESULT CreateDeviceEx(REFGUID guid, REFIID iid, LPVOID* out, LPUNKNOWN outer) = 0;
};

// Not derived from IDirectInput7A: its CreateDevice hands out another pointer type, so the calls
// common to both versions are shared through the DirectInput template instead.
struct IDirectInput8A : IUnknown {
    virtual HRESULT CreateDevice(REFGUID guid, IDirectInputDevice8A** out, LPUNKNOWN outer) = 0;
    virtual HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, LPVOID ref,
                                DWORD flags) = 0;
    virtual HRESULT GetDeviceStatus(REFGUID guid) = 0;
    virtual HRESULT Initialize(HINSTANCE instance, DWORD version) = 0;
};
using LPDIRECTINPUT7A = IDirectInput7A*;
using LPDIRECTINPUT8A = IDirectInput8A*;

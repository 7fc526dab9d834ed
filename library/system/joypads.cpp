/*
 * Finds the joypads, keeps their last state in g_Input.pads and turns it, with the mapped keys,
 * into one word of direction and button bits. With DirectInput, set-up enumerates devices into the
 * slots; otherwise the multimedia functions are polled and their values converted to the same
 * DIJOYSTATE form, so GetJoypadState need not know the source. Vibration is kept as wanted state
 * in the record, and UpdateJoypadVibration brings the device effects into line with it.
 * TickJoypadVibration has to be called repeatedly for timed vibrations to end.
 */
#include "library/system/joypads.h"

#include <cstdio>
#include <cstring>

#include "library/system/message_pump.h"
#include "library/system/keyboard_mouse.h"
#include "library/system/log.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"

namespace {

// The axes whose range and dead zone set-up gives each pad, X and Y first: only those two must
// take them.
constexpr DWORD kAxisOffsets[6] = {DIJOFS_X, DIJOFS_Y, DIJOFS_Z, DIJOFS_RX, DIJOFS_RY, DIJOFS_RZ};
// Axes run from -1000 to 1000, which MultimediaAxis reproduces for the other source.
constexpr LONG kAxisRange = 1000;
// DirectInput counts dead zones in ten-thousandths of the travel from the centre, so this is 35 %.
// Inside it an axis reads 0, which lets GetJoypadState take anything else as a direction.
constexpr DWORD kDeadZone = 3500;

// Pad 1's keys: the directions on the arrows and the number pad, then letters, Escape, Space.
struct DefaultKey {
    // Bit number in the word GetJoypadState returns: 0 down, 1 left, 2 right, 3 up, buttons from
    // 4.
    int bit;
    // -1 means no key; GetJoypadState skips codes outside 0 to 255.
    int32_t keys[2];
};
constexpr DefaultKey kPadOneKeys[] = {
    {0, {DIK_NUMPAD2, DIK_DOWN}},
    {1, {DIK_NUMPAD4, DIK_LEFT}},
    {2, {DIK_NUMPAD6, DIK_RIGHT}},
    {3, {DIK_NUMPAD8, DIK_UP}},
    {4, {DIK_Z, -1}},
    {5, {DIK_X, -1}},
    {6, {DIK_C, -1}},
    {7, {DIK_A, -1}},
    {8, {DIK_S, -1}},
    {9, {DIK_D, -1}},
    {10, {DIK_Q, -1}},
    {11, {DIK_W, -1}},
    {12, {DIK_ESCAPE, -1}},
    {13, {DIK_SPACE, -1}},
};

// Falls back on GetTickCount when timeGetTime is not loaded. Its steps are coarser, so polls
// limited to one per tick then come less often.
DWORD Tick() {
    return g_System.winmm.timeGetTime ? g_System.winmm.timeGetTime() : GetTickCount();
}

bool Started() {
    return g_Input.direct_input != nullptr;
}

void WriteLogText(const char* format, int value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    WriteLog(text);
}

template <class T>
void Release(T*& object) {
    // Takes the pointer by reference and nulls it, so releasing twice does no harm.
    if (object) object->Release();
    object = nullptr;
}

HRESULT SetAxisProperty(IDirectInputDevice7A* device, REFGUID prop, DWORD axis, LONG a, LONG b) {
    // The DIPROP names are small numbers cast to GUID references, not real GUIDs. Only their
    // addresses may be compared; reading through one would fault.
    if (&prop == &DIPROP_RANGE) {
        DIPROPRANGE range{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), axis, DIPH_BYOFFSET}, a, b};
        return device->SetProperty(DIPROP_RANGE, &range.diph);
    }
    // Here `a` is the single value and `b` is not used; for a range they are minimum and maximum.
    DIPROPDWORD value{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), axis, DIPH_BYOFFSET},
                      static_cast<DWORD>(a)};
    return device->SetProperty(prop, &value.diph);
}

// The two effects of a pad, both on X and Y, endless, at full gain: a sine that swells in over
// half a second and fades over one, and a constant force.
void CreateEffects(JoypadRecord& pad) {
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG direction[2] = {0, 0};
    DIENVELOPE envelope{sizeof(DIENVELOPE), 0, DI_SECONDS / 2, 0, DI_SECONDS};
    DIPERIODIC periodic{DI_FFNOMINALMAX, 0, 0, DI_SECONDS * 3 / 2};
    DIEFFECT sine{sizeof(DIEFFECT),
                  DIEFF_POLAR | DIEFF_OBJECTOFFSETS,
                  INFINITE,
                  0,
                  DI_FFNOMINALMAX,
                  DIEB_NOTRIGGER,
                  0,
                  2,
                  axes,
                  direction,
                  &envelope,
                  sizeof periodic,
                  &periodic,
                  0};
    // The result is not checked: a pad without force feedback keeps null effects, which
    // FollowEffect passes over.
    pad.device->CreateEffect(GUID_Sine, &sine, &pad.sine, nullptr);

    DICONSTANTFORCE force{static_cast<LONG>(DI_FFNOMINALMAX)};
    DIEFFECT constant{sizeof(DIEFFECT),
                      DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS,
                      INFINITE,
                      0,
                      DI_FFNOMINALMAX,
                      DIEB_NOTRIGGER,
                      0,
                      2,
                      axes,
                      direction,
                      nullptr,
                      sizeof force,
                      &force,
                      0};
    if (FAILED(
            pad.device->CreateEffect(GUID_ConstantForce, &constant, &pad.constant_force, nullptr)))
        WriteLog("周期的エフェクトの作成に失敗しました。\n");
}

void ReleasePad(JoypadRecord& pad) {
    if (pad.device) {
        // DirectInput refuses to change the event of an acquired device, so Unacquire comes first.
        // The event handle is closed last, when the device can no longer signal it.
        pad.device->Unacquire();
        pad.device->SetEventNotification(nullptr);
    }
    if (pad.constant_force) pad.constant_force->Stop();
    if (pad.sine) pad.sine->Stop();
    Release(pad.constant_force);
    Release(pad.sine);
    Release(pad.device);
    if (pad.event) CloseHandle(pad.event);
    // Zeroing makes the slot empty again, so ReleaseJoypads can run over slots that were not
    // filled.
    std::memset(&pad, 0, sizeof pad);
}

// A multimedia axis (0 .. 65535) as a DirectInput one: the middle half is the centre.
LONG MultimediaAxis(DWORD v) {
    if (v == 0) return -1000;
    if (v == 0x7FFF) return 0;
    // Needed for full deflection: the formula below would give 16383 * 1000 / 16384 = 999.
    if (v == 0xFFFF) return 1000;
    // The outer quarters are stretched to the full range: 0x2000 gives -8192 * 1000 / 16384 =
    // -500, and 0xE000 gives 500.
    if (v < 0x4000) return (static_cast<LONG>(v) - 0x4000) * 1000 / 16384;
    if (v <= 0xC000) return 0;
    return (static_cast<LONG>(v) - 0xC000) * 1000 / 16384;
}

int PollMultimediaPad(int pad) {
    JoypadRecord& p = g_Input.pads[pad];
    DWORD now = Tick();
    // At most one query per tick, however often the state is asked for. The tick is stored before
    // the query, so a failing pad is not retried within it either.
    if (now == p.last_poll) return 0;
    p.last_poll = now;
    JOYINFOEX info{};
    info.dwSize = sizeof info;
    info.dwFlags = JOY_RETURNALL;
    auto get = reinterpret_cast<MMRESULT (*)(UINT, LPJOYINFOEX)>(g_System.winmm.joyGetPosEx);
    if (get == nullptr || get(static_cast<UINT>(pad), &info) != JOYERR_NOERROR) {
        // A pad that does not answer reads as centred with no button down, instead of keeping its
        // last input.
        std::memset(&p.state, 0, sizeof p.state);
        return 0;
    }
    p.state.lX = MultimediaAxis(info.dwXpos);
    p.state.lY = MultimediaAxis(info.dwYpos);
    p.state.lZ = p.has_z_and_r ? MultimediaAxis(info.dwZpos) : 0;
    p.state.lRz = p.has_z_and_r ? MultimediaAxis(info.dwRpos) : 0;
    // Uses DirectInput's pressed value 0x80: dwButtons 5 sets buttons 0 and 2.
    for (int b = 0; b < 24; ++b) p.state.rgbButtons[b] = (info.dwButtons >> b) & 1 ? 0x80 : 0;
    return 0;
}

int PollDirectInputPad(int pad) {
    JoypadRecord& p = g_Input.pads[pad];
    if (p.device == nullptr) return 0;
    DWORD now = Tick();
    // A signalled event means new input, so the pad is read even if it was already polled in this
    // tick.
    const bool signalled = p.event && WaitForSingleObject(p.event, 0) == WAIT_OBJECT_0;
    if (now == p.last_poll && !signalled) return 0;
    p.last_poll = now;
    DIJOYSTATE read;
    p.device->Poll();
    if (FAILED(p.device->GetDeviceState(sizeof read, &read))) {
        // A failed read usually means the device was lost. Messages are processed around the new
        // Acquire, and as that can end the program or DirectInput, both are tested again before
        // the device is used.
        if (ProcessWindowMessages() != 0 || !HaveDirectInput()) return -1;
        if (FAILED(p.device->Acquire())) return 0;
        if (ProcessWindowMessages() != 0 || !HaveDirectInput()) return -1;
        if (FAILED(p.device->GetDeviceState(sizeof read, &read))) return 0;
    }
    // Copied only after a successful read; the paths that return earlier keep the previous state.
    p.state = read;
    // Cleared only after a successful read, so after a failure the next call tries again even
    // within the same tick.
    if (signalled) ResetEvent(p.event);
    return 0;
}

// Starts or stops an effect so that it does what `on` says.
void FollowEffect(IDirectInputEffect* effect, int32_t& started, bool on) {
    // Calls the driver only on a change, so this can run every frame without restarting an effect.
    if (effect == nullptr || (started != 0) == on) return;
    if (on)
        effect->Start(1, 0);
    else
        effect->Stop();
    // The effects have infinite duration, so one Start lasts until Stop.
    started = on;
}

}  // namespace

// Gives 0 even when no pad was found; -1 means DirectInput was not started. Old pads are released
// first, as enumeration fills the slots again from 0.
int SetupJoypads() {
    if (!Started()) return -1;
    ReleaseJoypads();
    WriteLog("ジョイパッドの初期化... \n");
    g_Input.pad_count = 0;
    if (HaveDirectInput()) {
        // Version 7's DIDEVTYPE_JOYSTICK and version 8's DI8DEVCLASS_GAMECTRL are both 4.
        if (g_Input.direct_input8)
            static_cast<IDirectInput8A*>(g_Input.direct_input)
                ->EnumDevices(DI8DEVCLASS_GAMECTRL, JoypadEnumProc, nullptr, DIEDFL_ATTACHEDONLY);
        else
            static_cast<IDirectInput7A*>(g_Input.direct_input)
                ->EnumDevices(DIDEVTYPE_JOYSTICK, JoypadEnumProc, nullptr, DIEDFL_ATTACHEDONLY);
    }
    WriteLog("ジョイパッドの初期化は正常に終了しました\n");
    return 0;
}

BOOL JoypadEnumProc(LPCDIDEVICEINSTANCEA instance, LPVOID) {
    if (g_Input.pad_count >= kMaxJoypads) return DIENUM_STOP;
    // Works in the slot behind the last accepted pad. The count rises only at the very end, so the
    // slot of a rejected device is used again for the next one.
    JoypadRecord& pad = g_Input.pads[g_Input.pad_count];
    std::memset(&pad, 0, sizeof pad);
    WriteLog("入力装置を見つけました\n");
    if (FAILED(CreateInputDevice(instance->guidInstance, &pad.device)) || pad.device == nullptr) {
        pad.device = nullptr;
        WriteLog("入力装置の取得に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    DIDEVICEINSTANCEA info{};
    info.dwSize = sizeof info;
    pad.device->GetDeviceInfo(&info);
    std::memcpy(pad.instance_name, info.tszInstanceName, MAX_PATH);
    std::memcpy(pad.product_name, info.tszProductName, MAX_PATH);
    // Forces an end on both names, as the raw copies may fill the arrays completely.
    pad.instance_name[MAX_PATH - 1] = pad.product_name[MAX_PATH - 1] = '\0';
    IncreaseLogIndent();
    WriteLogFormat("デバイスの登録名:%s", pad.instance_name);
    WriteLogFormat("デバイスの製品登録名:%s", pad.product_name);
    DecreaseLogIndent();

    // Fixes the layout to DIJOYSTATE, which PollDirectInputPad reads and which the axis offsets
    // below refer to. It must come before Acquire.
    if (FAILED(pad.device->SetDataFormat(&c_dfDIJoystick))) {
        ReleasePad(pad);
        WriteLog("ジョイパッドデバイスではありませんでした、又は設定に失敗しました\n");
        return DIENUM_CONTINUE;
    }
    // Force feedback needs exclusive access. A failure is only logged, so the pad can still serve
    // as input.
    if (FAILED(pad.device->SetCooperativeLevel(g_System.main_window,
                                               DISCL_EXCLUSIVE | DISCL_FOREGROUND)))
        WriteLog("ジョイパッドデバイスの協調レベルの設定に失敗しました\n");
    for (int a = 0; a < 6; ++a) {
        HRESULT hr =
            SetAxisProperty(pad.device, DIPROP_RANGE, kAxisOffsets[a], -kAxisRange, kAxisRange);
        // A pad may lack the other four axes; without X or Y it is rejected.
        if (a < 2 && FAILED(hr)) {
            ReleasePad(pad);
            WriteLog(a == 0 ? "ジョイパッドデバイスのＸ軸関係の設定に失敗しました\n"
                            : "ジョイパッドデバイスのＹ軸関係の設定に失敗しました\n");
            return DIENUM_CONTINUE;
        }
    }
    for (int a = 0; a < 6; ++a) {
        HRESULT hr = SetAxisProperty(pad.device, DIPROP_DEADZONE, kAxisOffsets[a], kDeadZone, 0);
        if (a < 2 && FAILED(hr)) {
            ReleasePad(pad);
            WriteLog(a == 0 ? "ジョイパッドデバイスのＸ軸の無効ゾーンの設定に失敗しました\n"
                            : "ジョイパッドデバイスのＹ軸の無効ゾーンの設定に失敗しました\n");
            return DIENUM_CONTINUE;
        }
    }
    if (!g_Input.no_force_feedback) CreateEffects(pad);
    pad.vibration_on = 0;
    pad.vibration_power = 10000;
    pad.constant_force_started = pad.sine_started = 0;

    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HRESULT hr = pad.device->SetEventNotification(event);
    // DI_POLLEDDEVICE is a success: the device will not signal the event by itself and relies on
    // Poll.
    if (hr != DI_OK && hr != DI_POLLEDDEVICE) {
        WriteLog("ジョイパッドイベントのセットアップが失敗しました\n");
        // The pad is not added, and nothing of it is kept.
        pad.event = event;
        ReleasePad(pad);
        return DIENUM_CONTINUE;
    }
    // May fail, for instance while the window is not in front; PollDirectInputPad acquires again
    // when a read fails.
    pad.device->Acquire();
    pad.event = event;
    std::memset(&pad.state, 0, sizeof pad.state);
    pad.unused_scale = 0.5;
    ++g_Input.pad_count;
    WriteLog("ジョイパッドの追加は正常に終了しました\n");
    return g_Input.pad_count >= kMaxJoypads ? DIENUM_STOP : DIENUM_CONTINUE;
}

int SetupMultimediaJoypads() {
    auto caps =
        reinterpret_cast<MMRESULT (*)(UINT_PTR, LPJOYCAPSA, UINT)>(g_System.winmm.joyGetDevCapsA);
    int answered = 0;
    for (int id = 0; id < kMaxJoypads && caps != nullptr; ++id) {
        JOYCAPSA c{};
        if (caps(static_cast<UINT_PTR>(id), &c, sizeof c) != JOYERR_NOERROR) break;
        // PollMultimediaPad reads Z and R as a pair, so a pad with just one of them has both at 0.
        g_Input.pads[id].has_z_and_r = (c.wCaps & JOYCAPS_HASZ) && (c.wCaps & JOYCAPS_HASR) ? 1 : 0;
        ++answered;
    }
    WriteLogText("パッドの数は %d 個です\n", answered);
    // All 16 slots count, whatever answered: a slot without a pad is still polled and reads as no
    // input.
    g_Input.pad_count = kMaxJoypads;
    return 0;
}

int SetDefaultJoypadKeyMapping() {
    JoypadKeyMapping& m = g_Input.joypad_keys;
    // Runs once, so later calls keep a mapping that has been changed since.
    if (m.set) return 0;
    for (auto& pad : m.keys)
        for (auto& bit : pad) {
            // Pads from 2 up are left without keys; the table below fills in pad 1 alone.
            bit[0] = bit[1] = -1;
            bit[2] = bit[3] = 0;
        }
    for (const DefaultKey& k : kPadOneKeys) {
        m.keys[0][k.bit][0] = k.keys[0];
        m.keys[0][k.bit][1] = k.keys[1];
    }
    m.set = 1;
    return 0;
}

int ReleaseJoypads() {
    if (!Started()) return -1;
    // Covers the whole array, not just the counted pads.
    for (JoypadRecord& pad : g_Input.pads) ReleasePad(pad);
    g_Input.pad_count = 0;
    return 0;
}

int GetJoypadCount() {
    return g_Input.pad_count;
}

namespace {

// Pad numbers run 0 (pad 1's keys) to the most pads there can be, with the key flag or
// without; an unplugged pad among them answers 0, any other number -1.
bool PossiblePad(int input_type) {
    // 0x1002 is pad 2 with its keys. The upper bound is included, because pad numbers start at 1.
    const int number = input_type & ~kJoypadKeyboardFlag;
    return number >= 0 && number <= kMaxJoypads;
}

int LogImpossiblePad(int input_type) {
    return WriteLogFormat("ジョイパッドの番号が異常です( %08x )", static_cast<unsigned>(input_type));
}

}  // namespace

// Takes the index from 0, unlike the input types of the public queries, which count from 1.
int UpdateJoypadState(int pad) {
    if (pad < 0 || pad >= kMaxJoypads) return -1;
    return HaveDirectInput() ? PollDirectInputPad(pad) : PollMultimediaPad(pad);
}

int GetJoypadState(int input_type) {
    int early = InputQueryPrologue();
    // -2 means go on; any other value is already the answer to the query.
    if (early != -2) return early;
    if (!PossiblePad(input_type)) return LogImpossiblePad(input_type);
    const bool keyboard = (input_type & kJoypadKeyboardFlag) != 0;
    const int pad = (input_type & ~kJoypadKeyboardFlag) - 1;
    const bool in_range = pad >= 0 && pad < g_Input.pad_count;
    // With the key flag the query goes on without a pad, so mapped keys work when nothing is
    // plugged in.
    if (!in_range && !keyboard) return 0;
    int bits = 0;
    if (in_range) {
        UpdateJoypadState(pad);
        const DIJOYSTATE& s = g_Input.pads[pad].state;
        if (s.lX < 0) bits |= 1 << 1;
        if (s.lX > 0) bits |= 1 << 2;
        if (s.lY < 0) bits |= 1 << 3;
        if (s.lY > 0) bits |= 1 << 0;
        // Buttons 0 to 23 land on bits 4 to 27.
        for (int b = 0; b < 24; ++b)
            if (s.rgbButtons[b] & 0x80) bits |= 1 << (b + 4);
    }
    // Pad number 0 reads pad 1's keys.
    const int mapping = pad < 0 ? 0 : pad;
    if (keyboard && mapping < kMaxJoypads) {
        UpdateKeyboardState();
        // The mapping covers all 32 bits, so keys can also set bits 28 to 31, which no pad button
        // reaches. Keys add to the pad's bits and do not replace them.
        for (int j = 0; j < 32; ++j)
            for (int32_t code : g_Input.joypad_keys.keys[mapping][j])
                if (code >= 0 && code < 256 && (g_Input.keys[code] & 0x80))
                    bits |= static_cast<int>(1u << j);
    }
    return bits;
}

int UpdateJoypadVibration() {
    if (!HaveDirectInput()) return 0;
    for (int i = 0; i < g_Input.pad_count; ++i) {
        JoypadRecord& p = g_Input.pads[i];
        if (p.device == nullptr) continue;
        if (g_System.active) {
            FollowEffect(p.constant_force, p.constant_force_started, p.vibration_on != 0);
            // The sine joins the constant force above half power: 5000 runs the constant force
            // alone, 5001 both.
            FollowEffect(p.sine, p.sine_started, p.vibration_on && p.vibration_power > 5000);
        } else {
            // vibration_on stays as it was, so a vibration interrupted by losing the focus starts
            // again when the program is active.
            FollowEffect(p.constant_force, p.constant_force_started, false);
            FollowEffect(p.sine, p.sine_started, false);
            p.constant_force_started = p.sine_started = 0;
        }
    }
    return 0;
}

int StopJoypadVibration(int input_type) {
    int early = InputQueryPrologue();
    if (early != -2) return early;
    if (!PossiblePad(input_type)) return LogImpossiblePad(input_type);
    const int pad = (input_type & ~kJoypadKeyboardFlag) - 1;
    if (pad < 0 || pad >= g_Input.pad_count) return 0;
    JoypadRecord& p = g_Input.pads[pad];
    if (p.device == nullptr || p.constant_force == nullptr || !p.vibration_on) return 0;
    p.vibration_on = 0;
    p.vibration_power = 10000;
    // Applies the change at once instead of at the next tick.
    UpdateJoypadVibration();
    return 0;
}

int TickJoypadVibration() {
    for (int i = 0; i < g_Input.pad_count; ++i) {
        JoypadRecord& p = g_Input.pads[i];
        // A negative vibration_time means no limit: such a vibration runs until
        // StopJoypadVibration.
        if (p.device == nullptr || !p.vibration_on || p.vibration_time < 0) continue;
        const uint32_t tick = static_cast<uint32_t>(ReadTickMilliseconds());
        if (tick != p.vibration_last_tick) {
            // Adds the time since the last call, 16 for ticks 1000 and 1016. If the 32-bit tick
            // has wrapped to a smaller value, nothing is added and counting goes on from the new
            // one. Time spent inactive counts as well.
            if (tick > p.vibration_last_tick)
                p.vibration_elapsed += static_cast<int32_t>(tick - p.vibration_last_tick);
            p.vibration_last_tick = tick;
        }
        // StopJoypadVibration takes pad numbers from 1.
        if (p.vibration_elapsed >= p.vibration_time) StopJoypadVibration(i + 1);
    }
    UpdateJoypadVibration();
    return 0;
}

int ReacquireJoypads(int active) {
    for (int i = 0; i < g_Input.pad_count; ++i) {
        IDirectInputDevice7A* device = g_Input.pads[i].device;
        if (device == nullptr) continue;
        // The cooperative level cannot be changed while the device is acquired, so it is let go
        // first and taken back after.
        device->Unacquire();
        // Active, the pad is exclusive to the window, as its effects require. Inactive, it is
        // shared and still readable in the background.
        device->SetCooperativeLevel(
            g_System.main_window,
            active ? DISCL_EXCLUSIVE | DISCL_FOREGROUND : DISCL_NONEXCLUSIVE | DISCL_BACKGROUND);
        device->Acquire();
    }
    return 0;
}

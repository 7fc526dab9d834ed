// winmm: the multimedia timer, timer periods, joysticks, the MCI entry point and the MIDI
// output's volume.
// timeGetTime reads the host clock in milliseconds (wrapping at 2^32).
#pragma once

#include "platform/win32/types.h"

using MCIDEVICEID = UINT;
using MCIERROR = DWORD;

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_INVALPARAM 11u
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u
#define JOYERR_NOERROR 0u
#define JOYERR_PARMS 165u
#define JOYERR_UNPLUGGED 167u
#define MCIERR_BASE 256u

// ---- Wave formats: shared by DirectSound, the compression manager and the sound converter.
#define WAVE_FORMAT_PCM 1u

#pragma pack(push, 1)
// 18 bytes as stored in files; compressed formats follow it with cbSize extra bytes.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using LPWAVEFORMATEX = WAVEFORMATEX*;

// ---- Timers.
#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
#define TIME_CALLBACK_FUNCTION 0x0000u
#define TIME_CALLBACK_EVENT_SET 0x0010u
#define TIME_KILL_SYNCHRONOUS 0x0100u

struct TIMECAPS {
    UINT wPeriodMin;
    UINT wPeriodMax;
};
using LPTIMECAPS = TIMECAPS*;
using LPTIMECALLBACK = void (*)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                                DWORD_PTR dw2);

DWORD WINAPI timeGetTime();
// Periods from 1 to 1000000 ms.
MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
MMRESULT WINAPI timeEndPeriod(UINT uPeriod);
// Each timer runs on a thread of its own and fires on the host clock: the callback (or, with
// TIME_CALLBACK_EVENT_SET, SetEvent on the HANDLE passed as lpTimeProc) after uDelay
// ms, once or every uDelay ms. Returns the timer id, 0 on failure. A callback may kill its own
// timer.
MMRESULT WINAPI timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK lpTimeProc,
                             DWORD_PTR dwUser, UINT fuEvent);
// Stops the timer; when called from another thread, a callback that is running has
// finished when it returns.
MMRESULT WINAPI timeKillEvent(UINT uTimerID);

// ---- Joysticks, over the host's joysticks (ids 0 .. count - 1). Axes read 0 .. 65535 with
// the centre at 32767 or 32768; the point of view is in hundredths of degrees.
#define JOYCAPS_HASZ 0x0001u
#define JOYCAPS_HASR 0x0002u
#define JOYCAPS_HASU 0x0004u
#define JOYCAPS_HASV 0x0008u
#define JOYCAPS_HASPOV 0x0010u
#define JOYCAPS_POVCTS 0x0040u

#define JOY_RETURNX 0x00000001u
#define JOY_RETURNY 0x00000002u
#define JOY_RETURNZ 0x00000004u
#define JOY_RETURNR 0x00000008u
#define JOY_RETURNU 0x00000010u
#define JOY_RETURNV 0x00000020u
#define JOY_RETURNPOV 0x00000040u
#define JOY_RETURNBUTTONS 0x00000080u
#define JOY_RETURNALL 0x000000FFu
#define JOY_POVCENTERED 0xFFFFu

struct JOYCAPSA {
    WORD wMid;
    WORD wPid;
    CHAR szPname[32];
    UINT wXmin, wXmax;
    UINT wYmin, wYmax;
    UINT wZmin, wZmax;
    UINT wNumButtons;
    UINT wPeriodMin, wPeriodMax;
    UINT wRmin, wRmax;
    UINT wUmin, wUmax;
    UINT wVmin, wVmax;
    UINT wCaps;
    UINT wMaxAxes;
    UINT wNumAxes;
    UINT wMaxButtons;
    CHAR szRegKey[32];
    CHAR szOEMVxD[260];
};
using LPJOYCAPSA = JOYCAPSA*;

struct JOYINFOEX {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwXpos;
    DWORD dwYpos;
    DWORD dwZpos;
    DWORD dwRpos;
    DWORD dwUpos;
    DWORD dwVpos;
    DWORD dwButtons;
    DWORD dwButtonNumber;  // how many buttons are held
    DWORD dwPOV;
    DWORD dwReserved1;
    DWORD dwReserved2;
};
using LPJOYINFOEX = JOYINFOEX*;

// JOYERR_PARMS for an id without a joystick or a short structure.
MMRESULT WINAPI joyGetDevCapsA(UINT_PTR uJoyID, LPJOYCAPSA pjc, UINT cbjc);
// JOYERR_UNPLUGGED when the host cannot read the joystick.
MMRESULT WINAPI joyGetPosEx(UINT uJoyID, LPJOYINFOEX pji);

// ---- MCI: the commands and devices are the MCI stand-in's (platform/mci/mci.h).
MCIERROR WINAPI mciSendCommandA(MCIDEVICEID IDDevice, UINT uMsg, DWORD_PTR fdwCommand,
                                DWORD_PTR dwParam);

// ---- MIDI output: the one device (id 0, also reached as the mapper) is the sequencer's synth
// (platform/mci). The volume's low word is the left channel, the high word the right, each
// 0 (silent) .. 0xFFFF (full, the default) scaling the synth's samples linearly; it holds
// for the process, across plays and opens.
DORIZ_DECLARE_HANDLE(HMIDIOUT);
MMRESULT WINAPI midiOutSetVolume(HMIDIOUT hmo, DWORD dwVolume);

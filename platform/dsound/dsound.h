// DirectSound as the library uses it: secondary buffers in memory, mixed by one process-wide
// mixer into the host's audio device. The object is made through COM (CoCreateInstance of
// CLSID_DirectSound, then Initialize); "dsound.dll" exports DirectSoundEnumerateA.
//
// The mixer pulls from every playing buffer, resamples it to the device rate when its frequency
// differs, applies volume and pan, and sums. At volume 0, pan 0 and the device's own rate a
// sound comes out bit for bit (8-bit samples as (value - 128) << 8). The device plays at the
// primary buffer's format (44100 Hz stereo until SetFormat changes it). A buffer's play cursor
// is where the mixer reads next, so on the scripted host it follows the virtual clock exactly.
// A non-looping buffer that reaches its end stops with its position back at 0.
//
// Refused as a real device refuses them: formats other than PCM with 1 or 2 channels of 8 or
// 16 bits, rates outside DSBFREQUENCY_MIN..DSBFREQUENCY_MAX, a block align other than
// channels x bytes per sample (DSERR_BADFORMAT); secondary sizes outside
// DSBSIZE_MIN..DSBSIZE_MAX (DSERR_INVALIDPARAM); volume, pan and frequency changes on a buffer
// created without that control (DSERR_CONTROLUNAVAIL) or out of range (DSERR_INVALIDPARAM).
//
// Switches (host::SetSwitch; read when the call they affect is made):
//   "dsound.fail.create"       CoCreateInstance of CLSID_DirectSound fails.
//   "dsound.fail.initialize"   Initialize fails with DSERR_NODRIVER (so does a host whose
//                              audio device cannot be opened).
//   "dsound.fail.cooperative"  SetCooperativeLevel fails.
//   "dsound.fail.primary"      creating the primary buffer fails.
//   "dsound.fail.set_format"   SetFormat on the primary buffer fails.
//   "dsound.fail.<call>" = N   the N-th and every later call of that kind on one DirectSound
//                              object fails; 1 fails them all. <call> is one of: buffer
//                              (creating a secondary buffer), duplicate, lock, unlock, status.
#pragma once

#include "platform/win32/types.h"
#include "platform/win32/winmm/winmm.h"

// ---- Results
#define DS_OK S_OK
#define DORIZ_DSERR(code) static_cast<HRESULT>(0x88780000u | (code))
#define DSERR_ALLOCATED DORIZ_DSERR(10)
#define DSERR_CONTROLUNAVAIL DORIZ_DSERR(30)
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_INVALIDCALL DORIZ_DSERR(50)
#define DSERR_GENERIC E_FAIL
#define DSERR_PRIOLEVELNEEDED DORIZ_DSERR(70)
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_BADFORMAT DORIZ_DSERR(100)
#define DSERR_UNSUPPORTED E_NOTIMPL
#define DSERR_NODRIVER DORIZ_DSERR(120)
#define DSERR_ALREADYINITIALIZED DORIZ_DSERR(130)
#define DSERR_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define DSERR_BUFFERLOST DORIZ_DSERR(150)
#define DSERR_UNINITIALIZED DORIZ_DSERR(170)

// ---- Cooperative levels
constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSSCL_EXCLUSIVE = 3;
constexpr DWORD DSSCL_WRITEPRIMARY = 4;

// ---- Device capabilities
constexpr DWORD DSCAPS_PRIMARYMONO = 0x00000001;
constexpr DWORD DSCAPS_PRIMARYSTEREO = 0x00000002;
constexpr DWORD DSCAPS_PRIMARY8BIT = 0x00000004;
constexpr DWORD DSCAPS_PRIMARY16BIT = 0x00000008;
constexpr DWORD DSCAPS_CONTINUOUSRATE = 0x00000010;
constexpr DWORD DSCAPS_EMULDRIVER = 0x00000020;
constexpr DWORD DSCAPS_SECONDARYMONO = 0x00000100;
constexpr DWORD DSCAPS_SECONDARYSTEREO = 0x00000200;
constexpr DWORD DSCAPS_SECONDARY8BIT = 0x00000400;
constexpr DWORD DSCAPS_SECONDARY16BIT = 0x00000800;

struct DSCAPS {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwMinSecondarySampleRate;
    DWORD dwMaxSecondarySampleRate;
    DWORD dwPrimaryBuffers;
    DWORD dwMaxHwMixingAllBuffers;
    DWORD dwMaxHwMixingStaticBuffers;
    DWORD dwMaxHwMixingStreamingBuffers;
    DWORD dwFreeHwMixingAllBuffers;
    DWORD dwFreeHwMixingStaticBuffers;
    DWORD dwFreeHwMixingStreamingBuffers;
    DWORD dwMaxHw3DAllBuffers;
    DWORD dwMaxHw3DStaticBuffers;
    DWORD dwMaxHw3DStreamingBuffers;
    DWORD dwFreeHw3DAllBuffers;
    DWORD dwFreeHw3DStaticBuffers;
    DWORD dwFreeHw3DStreamingBuffers;
    DWORD dwTotalHwMemBytes;
    DWORD dwFreeHwMemBytes;
    DWORD dwMaxContigFreeHwMemBytes;
    DWORD dwUnlockTransferRateHwBuffers;
    DWORD dwPlayCpuOverheadSwBuffers;
    DWORD dwReserved1;
    DWORD dwReserved2;
};
static_assert(sizeof(DSCAPS) == 96);
using LPDSCAPS = DSCAPS*;

// ---- Buffers
constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;
constexpr DWORD DSBCAPS_STATIC = 0x00000002;
constexpr DWORD DSBCAPS_LOCHARDWARE = 0x00000004;
constexpr DWORD DSBCAPS_LOCSOFTWARE = 0x00000008;
constexpr DWORD DSBCAPS_CTRLFREQUENCY = 0x00000020;
constexpr DWORD DSBCAPS_CTRLPAN = 0x00000040;
constexpr DWORD DSBCAPS_CTRLVOLUME = 0x00000080;
constexpr DWORD DSBCAPS_GLOBALFOCUS = 0x00008000;
constexpr DWORD DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;

constexpr DWORD DSBPLAY_LOOPING = 0x00000001;
constexpr DWORD DSBSTATUS_PLAYING = 0x00000001;
constexpr DWORD DSBSTATUS_LOOPING = 0x00000004;

constexpr DWORD DSBSIZE_MIN = 4;
constexpr DWORD DSBSIZE_MAX = 0x0FFFFFFF;
constexpr DWORD DSBFREQUENCY_ORIGINAL = 0;
constexpr DWORD DSBFREQUENCY_MIN = 100;
constexpr DWORD DSBFREQUENCY_MAX = 200000;
constexpr LONG DSBPAN_LEFT = -10000;
constexpr LONG DSBPAN_CENTER = 0;
constexpr LONG DSBPAN_RIGHT = 10000;
constexpr LONG DSBVOLUME_MIN = -10000;
constexpr LONG DSBVOLUME_MAX = 0;

// dwSize is sizeof(DSBUFFERDESC).
struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;
    GUID guid3DAlgorithm;
};
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

// ---- GUIDs (values of our own)
inline constexpr CLSID CLSID_DirectSound = {
    0xD50A0001, 0x5D11, 0x4E70, {0x9C, 0x01, 0x44, 0x53, 0x6E, 0x64, 0x00, 0x01}};
inline constexpr IID IID_IDirectSound = {
    0xD50A0011, 0x5D11, 0x4E70, {0x9C, 0x01, 0x44, 0x53, 0x6E, 0x64, 0x00, 0x11}};
inline constexpr IID IID_IDirectSoundBuffer = {
    0xD50A0021, 0x5D11, 0x4E70, {0x9C, 0x01, 0x44, 0x53, 0x6E, 0x64, 0x00, 0x21}};
// The one output device, as the enumeration lists it after the default.
inline constexpr GUID DSDEVID_HostOutput = {
    0xD50A0031, 0x5D11, 0x4E70, {0x9C, 0x01, 0x44, 0x53, 0x6E, 0x64, 0x00, 0x31}};

// ---- Interfaces
struct IDirectSoundBuffer : IUnknown {
    // Play and write cursor, byte offsets; the write cursor runs 10 ms ahead while playing.
    virtual HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) = 0;
    virtual HRESULT GetVolume(LPLONG volume) = 0;
    virtual HRESULT GetPan(LPLONG pan) = 0;
    virtual HRESULT GetFrequency(LPDWORD frequency) = 0;
    virtual HRESULT GetStatus(LPDWORD status) = 0;
    // Two spans when the region wraps past the end; the second is empty (null, 0) otherwise.
    // Allowed while the buffer plays.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* span1, LPDWORD span1_bytes,
                         LPVOID* span2, LPDWORD span2_bytes, DWORD flags) = 0;
    virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
    virtual HRESULT SetCurrentPosition(DWORD offset) = 0;
    virtual HRESULT SetFormat(const WAVEFORMATEX* format) = 0;
    virtual HRESULT SetVolume(LONG volume) = 0;
    virtual HRESULT SetPan(LONG pan) = 0;
    virtual HRESULT SetFrequency(DWORD frequency) = 0;
    // Keeps the position.
    virtual HRESULT Stop() = 0;
    virtual HRESULT Unlock(LPVOID span1, DWORD span1_bytes, LPVOID span2, DWORD span2_bytes) = 0;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;

struct IDirectSound : IUnknown {
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out,
                                      LPUNKNOWN outer) = 0;
    virtual HRESULT GetCaps(LPDSCAPS caps) = 0;
    // The duplicate shares the sample memory; position, state, volume, pan and frequency are
    // its own (starting stopped at 0 with the original's volume, pan and frequency).
    virtual HRESULT DuplicateSoundBuffer(LPDIRECTSOUNDBUFFER original,
                                         LPDIRECTSOUNDBUFFER* out) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
    // Opens the output; a null device or DSDEVID_HostOutput names it.
    virtual HRESULT Initialize(const GUID* device) = 0;
};
using LPDIRECTSOUND = IDirectSound*;

// The default device comes first with a null GUID, then the host output; both with fixed
// texts so that logs are the same on every machine.
using LPDSENUMCALLBACKA = BOOL (*)(GUID* guid, LPCSTR description, LPCSTR module, LPVOID context);
HRESULT WINAPI DirectSoundEnumerateA(LPDSENUMCALLBACKA callback, LPVOID context);

// The sound module's start-up and shut-down, and its global state: the one DirectSound
// object (whose presence is the module's "started" test), the sound lock, the primary and the
// silent buffer, the lists the refill walks and the refill thread with its stop handshake.
#pragma once

#include <cstdint>

#include "library/system/linked_list.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/win32.h"

struct SoundModuleState {
    IDirectSound* DirectSound;  // null: not started
    // Guards the sound handle table and records, the stream sounds and the sample players.
    // Recursive; exists from start-up to shut-down.
    CRITICAL_SECTION SoundLock;
    int32_t SoundLockCreated;
    IDirectSoundBuffer* PrimaryBuffer;
    // 100 frames of 44100 Hz stereo 16-bit silence, looping for the module's life.
    IDirectSoundBuffer* SilentSoundBuffer;
    LinkedListNode StreamSoundListHead, StreamSoundListTail;
    LinkedListNode SamplePlayerListHead, SamplePlayerListTail;
    HANDLE SoundRefillThread;  // none on one-processor machines
    DWORD SoundRefillThreadId;
    // Shut-down writes 1 to stop the refill thread; the thread writes 2 as its last act.
    volatile int32_t SoundThreadStopWord;
    int32_t OutputMode;            // 0 DirectSound; 1, a DirectMusic route, is never chosen
    int32_t SoftwareBufferOption;  // never set: every buffer DSBCAPS_STATIC
};

extern SoundModuleState g_Sound;
// The sample size, in bytes, that Ogg Vorbis sources deliver; start-up sets 2.
extern int32_t g_OggOutputSampleBytes;

// 0 when the module is up (also when only optional steps failed); -1 when it was already
// started or the DirectSound object cannot be created and set up.
int InitializeDirectSound();
// 0, or -1 when the module is not started.
int TerminateDirectSound();
// The device enumeration's callback: one log line per device.
BOOL DirectSoundDeviceEnumProc(GUID* guid, const char* description, const char* module,
                               void* context);

inline bool IsSoundStarted() {
    return g_Sound.DirectSound != nullptr;
}
void LockSound();
void UnlockSound();

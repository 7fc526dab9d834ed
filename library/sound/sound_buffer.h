// The sound module's wrapper over one DirectSound secondary buffer: every buffer operation of
// the module goes through these twelve, so nothing else talks to IDirectSoundBuffer directly
// (except the play-cursor reads). Each also has a memory-emulation half that keeps samples and
// play state in plain memory, chosen by g_SoundBufferEmulation; nothing turns it on.
#pragma once

#include <cstdint>

#include "platform/dsound/dsound.h"

struct SoundBuffer {
    uint32_t Created;  // 1 once created or duplicated, 0 after release
    IDirectSoundBuffer* DirectSoundBuffer;
    // Emulation state.
    uint8_t* EmuData;
    uint32_t EmuPlaying;
    uint32_t EmuPosition;  // sample frames
    uint32_t EmuLoop;
    int32_t EmuPan;        // -256 left .. 256 right
    int32_t EmuVolume;     // 0 .. 256
    int32_t EmuFrequency;  // Hz, -1 the format's own
    uint32_t EmuSampleCount;
    WAVEFORMATEX EmuFormat;

    // The creators give -1 when the buffer is already created; every other operation gives -1
    // when it is not. All give 0 on success.
    static int Create(SoundBuffer* buffer, const DSBUFFERDESC* desc);
    static int Duplicate(SoundBuffer* buffer, const SoundBuffer* source);
    static int Release(SoundBuffer* buffer);
    // The DirectSound result itself: 0, or the failure code.
    static int Play(SoundBuffer* buffer, int loop);
    static int Stop(SoundBuffer* buffer);
    static int GetStatus(SoundBuffer* buffer, uint32_t* status);
    static int Lock(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, void** span1,
                    uint32_t* span1Bytes, void** span2, uint32_t* span2Bytes);
    static int Unlock(SoundBuffer* buffer, void* span1, uint32_t span1Bytes, void* span2,
                      uint32_t span2Bytes);
    // 0 selects the format's own rate.
    static int SetFrequency(SoundBuffer* buffer, int hz);
    // Hundredths of a decibel: pan -10000 .. 10000, volume -10000 .. 0.
    static int SetPan(SoundBuffer* buffer, int pan);
    static int SetVolume(SoundBuffer* buffer, int volume);
    // A byte offset.
    static int SetPosition(SoundBuffer* buffer, uint32_t offset);
};

extern int32_t g_SoundBufferEmulation;

// Volume, pan and rate of sound handles.
#include "library/sound/sound_levels.h"

#include <cmath>
#include <cstdlib>

#include "library/sound/sound_buffer.h"
#include "library/sound/sound_handles.h"
#include "library/sound/sound_module.h"
#include "library/sound/stream_sound.h"
#include "library/system/log.h"

namespace {

constexpr int kFullLevel = 255;
constexpr int32_t kSilentHundredths = -10000;  // DirectSound's floor: no sound at all
constexpr int kLowestRate = 100;
constexpr int kHighestRate = 200000;

// A linear level of 1 .. 255 as hundredths of a decibel (255 is 0); 0 is the floor. Hundredths
// keep a level within 0.06 % of level / 255, and no two levels on the same value, so the level
// is read back from them exactly.
int32_t LevelToHundredths(int level) {
    if (level <= 0) return kSilentHundredths;
    return static_cast<int32_t>(std::lround(2000.0 * std::log10(level / 255.0)));
}

int LevelFromHundredths(int32_t hundredths) {
    if (hundredths <= kSilentHundredths) return 0;
    return static_cast<int>(std::lround(255.0 * std::pow(10.0, hundredths / 2000.0)));
}

// DirectSound's pan turns the far side down: a positive pan the left channel, by the level
// that remains of it.
int32_t PanToHundredths(int pan) {
    const int32_t down = -LevelToHundredths(kFullLevel - std::abs(pan));
    return pan < 0 ? -down : down;
}

int PanFromHundredths(int32_t hundredths) {
    const int away = kFullLevel - LevelFromHundredths(-std::abs(hundredths));
    return hundredths < 0 ? -away : away;
}

// The record of a valid handle with the sound lock taken; null (one log line, no lock) when
// the module is not started or the handle is no sound.
SoundData* LockSoundOf(int handle, const char* function) {
    if (!IsSoundStarted()) return nullptr;
    LockSound();
    SoundData* sound = GetSoundData(handle);
    if (sound == nullptr) {
        UnlockSound();
        WriteLogFormat("サウンドハンドル 0x%x は無効です in %s", static_cast<unsigned>(handle),
                       function);
    }
    return sound;
}

bool OutOfRange(int value, int low, int high, const char* what, const char* function) {
    if (value >= low && value <= high) return false;
    WriteLogFormat("%s %d は %d から %d の範囲にありません in %s", what, value, low, high,
                   function);
    return true;
}

void ApplyLevels(const SoundData* sound, SoundBuffer* buffer) {
    if (!buffer->Created) return;
    SoundBuffer::SetVolume(buffer, sound->Volume);
    SoundBuffer::SetPan(buffer, sound->Pan);
    SoundBuffer::SetFrequency(buffer, sound->Frequency);
}

// The values go to the buffers that sound for this record now: every buffer of a whole sound;
// a stream sound's ring while no other sound plays through it. A ring that another sound uses
// takes this sound's values at its next play, as every play applies them.
void ApplyLevelsNow(int handle, SoundData* sound) {
    if (sound->SoundKind != 1) {
        for (int i = 0; i < sound->BufferCount && i < kMaxSoundBuffers; ++i)
            ApplyLevels(sound, &sound->Buffers[i]);
        return;
    }
    SoundData* owner = sound->UnionHandle == -1 ? sound : GetSoundData(sound->UnionHandle);
    if (owner == nullptr) return;
    const bool user =
        owner->UnionCurrentUser == -1 ? owner == sound : owner->UnionCurrentUser == handle;
    if (user) ApplyLevels(sound, &owner->Buffers[0]);
}

}  // namespace

int SetSoundHandleVolume(int handle, int volume) {
    SoundData* sound = LockSoundOf(handle, "SetSoundHandleVolume");
    if (sound == nullptr) return -1;
    if (OutOfRange(volume, 0, kFullLevel, "音量", "SetSoundHandleVolume")) {
        UnlockSound();
        return -1;
    }
    sound->Volume = LevelToHundredths(volume);
    ApplyLevelsNow(handle, sound);
    UnlockSound();
    return 0;
}

int GetSoundHandleVolume(int handle) {
    SoundData* sound = LockSoundOf(handle, "GetSoundHandleVolume");
    if (sound == nullptr) return -1;
    const int volume = LevelFromHundredths(sound->Volume);
    UnlockSound();
    return volume;
}

int SetSoundHandlePan(int handle, int pan) {
    SoundData* sound = LockSoundOf(handle, "SetSoundHandlePan");
    if (sound == nullptr) return -1;
    if (OutOfRange(pan, -kFullLevel, kFullLevel, "パン", "SetSoundHandlePan")) {
        UnlockSound();
        return -1;
    }
    sound->Pan = PanToHundredths(pan);
    ApplyLevelsNow(handle, sound);
    UnlockSound();
    return 0;
}

int GetSoundHandlePan(int handle, int* pan) {
    if (pan == nullptr) return WriteLog("パンの格納先が NULL です in GetSoundHandlePan\n");
    SoundData* sound = LockSoundOf(handle, "GetSoundHandlePan");
    if (sound == nullptr) return -1;
    *pan = PanFromHundredths(sound->Pan);
    UnlockSound();
    return 0;
}

int SetSoundHandleFrequency(int handle, int hz) {
    SoundData* sound = LockSoundOf(handle, "SetSoundHandleFrequency");
    if (sound == nullptr) return -1;
    if (hz != 0 && OutOfRange(hz, kLowestRate, kHighestRate, "周波数", "SetSoundHandleFrequency")) {
        UnlockSound();
        return -1;
    }
    sound->Frequency = hz != 0 ? hz : static_cast<int32_t>(sound->Format.nSamplesPerSec);
    ApplyLevelsNow(handle, sound);
    if (sound->SoundKind == 1) QueueStreamSoundForRate(handle);
    UnlockSound();
    return 0;
}

int GetSoundHandleFrequency(int handle) {
    SoundData* sound = LockSoundOf(handle, "GetSoundHandleFrequency");
    if (sound == nullptr) return -1;
    // A sound that joined another's ring keeps 0 until a rate is set: it plays at its own.
    const int hz =
        sound->Frequency != 0 ? sound->Frequency : static_cast<int>(sound->Format.nSamplesPerSec);
    UnlockSound();
    return hz;
}

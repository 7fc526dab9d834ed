// The one mixer of the process: the host's audio callback sums its voices into the device's
// output. Every playing DirectSound buffer is a voice, the system beep is one, and the MIDI synth
// is a voice that renders its own samples on the mixer's clock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/win32/types.h"
#include "platform/win32/winmm/winmm.h"

namespace audio {

// Sample memory shared by a buffer and its duplicates.
struct SampleMemory {
    std::vector<uint8_t> bytes;
};

// What the mixer reads of one buffer of samples. Fields are guarded by the mixer's lock.
struct Voice {
    std::shared_ptr<SampleMemory> memory;
    WAVEFORMATEX format{};
    uint32_t frames = 0;    // whole frames in the memory
    uint32_t position = 0;  // next frame to mix, below `frames` (0 when there are none)
    uint32_t fraction = 0;  // of a frame, 1/2^32 units, while resampling
    bool playing = false;
    bool looping = false;
    bool lost = false;          // its owner is gone: it never plays again
    uint32_t rate = 0;          // the rate it plays at, Hz
    int32_t gain_left = 65536;  // 1/65536 units: 65536 passes samples unchanged
    int32_t gain_right = 65536;
};

// A voice that makes its own samples: `render` writes `frames` stereo frames at `rate` Hz into
// `out` (interleaved left, right; full scale 1.0) and returns false, leaving `out` alone, while it
// is silent. `set_rate` hears the output rate whenever the device opens.
struct RenderedVoice {
    bool (*render)(float* out, int frames, int rate);
    void (*set_rate)(int rate);
};

// Attaches a rendered voice to the mixer at start-up, before any device opens (one at most):
//   static audio::RenderedVoiceRegistration reg({Render, SetRate});
struct RenderedVoiceRegistration {
    explicit RenderedVoiceRegistration(RenderedVoice voice);
};

class Mixer {
  public:
    static Mixer& Get();

    // One user per initialised DirectSound object: the first opens the host device at the
    // current output format and starts it, the last closes it. False when it cannot be opened.
    bool AddUser();
    void RemoveUser();
    // The primary buffer's format: the device is reopened at that rate and channel count
    // when it differs. False (device left as it was) when the host refuses.
    bool SetOutputFormat(int rate, int channels);
    int OutputRate();
    int OutputChannels();

    // Guards every voice's fields and the playing list.
    std::mutex& Lock() { return mutex_; }
    // Called with the lock held.
    void StartLocked(Voice* voice);
    void StopLocked(Voice* voice);

    // The system beep: a short tone mixed over whatever plays, started again from its
    // beginning by each call. Nothing sounds while no DirectSound object holds the device.
    void Beep();

    void AttachRenderedVoice(RenderedVoice voice);

  private:
    Mixer() = default;
    void Mix(int16_t* out, int frames);
    bool OpenHostLocked(int rate, int channels);

    std::mutex mutex_;
    std::vector<Voice*> playing_;
    std::vector<int32_t> sum_;
    RenderedVoice rendered_{};  // guarded by mutex_
    std::vector<float> rendered_samples_;
    int out_rate_ = 44100;
    int out_channels_ = 2;

    std::mutex device_mutex_;  // the users and the host device; never held with mutex_
    int users_ = 0;

    Voice beep_;  // guarded by mutex_
};

}  // namespace audio

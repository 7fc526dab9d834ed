// The mixer: sums the playing voices into the host device's interleaved 16-bit output.
#include "platform/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/host/host.h"

namespace audio {

namespace {

// Mixes sound inside the host's audio callback. OpenHostLocked registers Mix, which sums the
// playing voices in 32-bit stereo, adds the rendered voice, clips, and writes the device's
// channels. mutex_ guards the voices, the playing list and the output format, and Mix holds it for
// a whole callback. device_mutex_ guards the user count and the opening and closing of the device;
// where both are needed it is taken first. mutex_ is released before the host is called, so a
// callback waiting for it can finish.
constexpr int kDeviceBufferFrames = 1024;

// One frame of a voice as 16-bit left and right.
inline void FetchFrame(const Voice& v, const uint8_t* data, uint32_t frame, int32_t* left,
                       int32_t* right) {
    const uint8_t* p = data + static_cast<size_t>(frame) * v.format.nBlockAlign;
    // 8-bit samples are unsigned around 128: 0 becomes -32768 and 255 becomes 32512. Mono goes to
    // both sides.
    if (v.format.wBitsPerSample == 8) {
        *left = (static_cast<int32_t>(p[0]) - 128) * 256;
        *right = v.format.nChannels == 2 ? (static_cast<int32_t>(p[1]) - 128) * 256 : *left;
    } else {
        *left = static_cast<int16_t>(p[0] | p[1] << 8);
        *right = v.format.nChannels == 2 ? static_cast<int16_t>(p[2] | p[3] << 8) : *left;
    }
}

// Adds up to `frames` output frames of the voice into `sum` (left, right pairs). Returns false
// when a one-shot voice has played its last frame.
bool MixVoice(Voice& v, int32_t* sum, int frames, int out_rate) {
    if (v.frames == 0) return false;
    const uint8_t* data = v.memory->bytes.data();
    // The step is in source frames per output frame, with 32 fraction bits. A 22050 Hz voice on a
    // 44100 Hz device gets a whole part of 0 and a fraction of 0x80000000, half a frame.
    const uint64_t step = (static_cast<uint64_t>(v.rate) << 32) / static_cast<uint64_t>(out_rate);
    const uint32_t step_whole = static_cast<uint32_t>(step >> 32);
    const uint32_t step_fraction = static_cast<uint32_t>(step);
    uint64_t position = v.position;
    uint32_t fraction = v.fraction;
    for (int i = 0; i < frames; ++i) {
        // The remainder, not one subtraction, is needed because a step can be longer than a short
        // loop.
        if (position >= v.frames) {
            if (!v.looping) break;
            position %= v.frames;
        }
        int32_t left, right;
        FetchFrame(v, data, static_cast<uint32_t>(position), &left, &right);
        if (fraction != 0) {
            // Between two frames: linear, towards the next one (or the start when looping).
            uint64_t next = position + 1;
            if (next >= v.frames) next = v.looping ? 0 : position;
            int32_t left2, right2;
            FetchFrame(v, data, static_cast<uint32_t>(next), &left2, &right2);
            // 16 bits of the fraction are enough for the weight. The product is 64-bit because a
            // difference of up to 65535 times the weight overflows 32.
            const int64_t weight = fraction >> 16;
            left += static_cast<int32_t>(((left2 - left) * weight) >> 16);
            right += static_cast<int32_t>(((right2 - right) * weight) >> 16);
        }
        sum[2 * i] += static_cast<int32_t>((static_cast<int64_t>(left) * v.gain_left) >> 16);
        sum[2 * i + 1] += static_cast<int32_t>((static_cast<int64_t>(right) * v.gain_right) >> 16);
        // The sum of the fractions carries into bit 32, which moves the position on by one extra
        // frame.
        const uint64_t f = static_cast<uint64_t>(fraction) + step_fraction;
        fraction = static_cast<uint32_t>(f);
        position += step_whole + (f >> 32);
    }
    // A one-shot voice that reaches its end in this call is rewound and reported finished at once,
    // so starting it again plays from the first frame.
    if (position >= v.frames) {
        if (!v.looping) {
            v.position = 0;
            v.fraction = 0;
            return false;
        }
        position %= v.frames;
    }
    v.position = static_cast<uint32_t>(position);
    v.fraction = fraction;
    return true;
}

// The beep: 150 ms of 880 Hz at 44.1 kHz, mono 16-bit, its ends faded so it does not click.
constexpr int kBeepRate = 44100;
// 6615 frames. The multiplication comes first, so the integer division loses nothing.
constexpr int kBeepFrames = kBeepRate * 150 / 1000;
constexpr double kBeepHz = 880.0;
constexpr double kBeepLevel = 0.35 * 32767;
constexpr int kBeepFadeFrames = kBeepRate * 5 / 1000;

std::shared_ptr<SampleMemory> MakeBeepTone() {
    auto memory = std::make_shared<SampleMemory>();
    memory->bytes.resize(kBeepFrames * 2);
    for (int i = 0; i < kBeepFrames; ++i) {
        // The distance to the nearer end, 0 at the first and last frame. The gain rises from 0 to
        // 1 over 220 frames and falls the same way.
        const int edge = std::min(i, kBeepFrames - 1 - i);
        const double fade =
            edge < kBeepFadeFrames ? static_cast<double>(edge) / kBeepFadeFrames : 1;
        const double v =
            kBeepLevel * fade * std::sin(2 * std::numbers::pi * kBeepHz * i / kBeepRate);
        const int16_t sample = static_cast<int16_t>(std::lround(v));
        memory->bytes[2 * i] = static_cast<uint8_t>(sample & 0xFF);
        memory->bytes[2 * i + 1] = static_cast<uint8_t>((sample >> 8) & 0xFF);
    }
    return memory;
}

}  // namespace

// Get creates the mixer on first use, so this works from a static initialiser whatever the order
// of the others.
RenderedVoiceRegistration::RenderedVoiceRegistration(RenderedVoice voice) {
    Mixer::Get().AttachRenderedVoice(voice);
}

Mixer& Mixer::Get() {
    static Mixer* m = new Mixer;  // lives until the process ends: callbacks may outlast statics
    return *m;
}

// The format is copied out and mutex_ released first, because OpenHostLocked locks it again and
// std::mutex is not recursive. The count rises only after a successful open, so a failed user must
// not call RemoveUser.
bool Mixer::AddUser() {
    std::lock_guard device(device_mutex_);
    if (users_ == 0) {
        int rate, channels;
        {
            std::lock_guard lock(mutex_);
            rate = out_rate_;
            channels = out_channels_;
        }
        if (!OpenHostLocked(rate, channels)) return false;
    }
    ++users_;
    return true;
}

void Mixer::RemoveUser() {
    std::lock_guard device(device_mutex_);
    if (users_ == 0 || --users_ != 0) return;
    // Closed without mutex_ held, so a callback still inside Mix can finish.
    host::GetHost().CloseAudio();
    std::lock_guard lock(mutex_);
    // The next user starts from the default format again, as a new device would.
    out_rate_ = 44100;
    out_channels_ = 2;
}

// Asking for the current format succeeds even without users; a different one needs an open device.
// If the host refuses, the old format is opened again and the call still returns false.
bool Mixer::SetOutputFormat(int rate, int channels) {
    std::lock_guard device(device_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (rate == out_rate_ && channels == out_channels_) return true;
    }
    if (users_ == 0) return false;
    int old_rate, old_channels;
    {
        std::lock_guard lock(mutex_);
        old_rate = out_rate_;
        old_channels = out_channels_;
    }
    if (OpenHostLocked(rate, channels)) return true;
    OpenHostLocked(old_rate, old_channels);
    return false;
}

int Mixer::OutputRate() {
    std::lock_guard lock(mutex_);
    return out_rate_;
}

int Mixer::OutputChannels() {
    std::lock_guard lock(mutex_);
    return out_channels_;
}

// The playing flag mirrors membership in the list, so a voice is listed once however often it is
// started. The list holds plain pointers: a voice must be stopped before it is destroyed.
void Mixer::StartLocked(Voice* voice) {
    if (voice->playing) return;
    voice->playing = true;
    playing_.push_back(voice);
}

void Mixer::StopLocked(Voice* voice) {
    if (!voice->playing) return;
    voice->playing = false;
    std::erase(playing_, voice);
}

void Mixer::Beep() {
    std::lock_guard device(device_mutex_);
    if (users_ == 0) return;
    std::lock_guard lock(mutex_);
    if (!beep_.memory) {
        beep_.memory = MakeBeepTone();
        beep_.format.wFormatTag = WAVE_FORMAT_PCM;
        beep_.format.nChannels = 1;
        beep_.format.nSamplesPerSec = kBeepRate;
        beep_.format.wBitsPerSample = 16;
        beep_.format.nBlockAlign = 2;
        beep_.format.nAvgBytesPerSec = kBeepRate * 2;
        beep_.frames = kBeepFrames;
        beep_.rate = kBeepRate;
    }
    // Rewinding a beep that is still sounding restarts it; StartLocked then does nothing, so beeps
    // do not pile up.
    beep_.position = 0;
    beep_.fraction = 0;
    StartLocked(&beep_);
}

void Mixer::AttachRenderedVoice(RenderedVoice voice) {
    std::lock_guard lock(mutex_);
    rendered_ = voice;
}

// The caller holds device_mutex_ but not mutex_, which is taken here.
bool Mixer::OpenHostLocked(int rate, int channels) {
    host::Host& h = host::GetHost();
    host::AudioSpec wanted{rate, channels, kDeviceBufferFrames};
    host::AudioSpec obtained;
    if (!h.OpenAudio(wanted, obtained, [this](int16_t* out, int frames) { Mix(out, frames); })) {
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        // The host may grant another format than requested, and mixing must follow what it
        // granted. The rendered voice hears the rate before the device is unpaused.
        out_rate_ = obtained.rate > 0 ? obtained.rate : rate;
        out_channels_ = obtained.channels > 0 ? obtained.channels : channels;
        if (rendered_.set_rate != nullptr) rendered_.set_rate(out_rate_);
    }
    h.PauseAudio(false);
    return true;
}

void Mixer::Mix(int16_t* out, int frames) {
    std::lock_guard lock(mutex_);
    sum_.assign(static_cast<size_t>(frames) * 2, 0);
    // The index moves on only when the voice stays; erasing shifts the next voice into the same
    // slot.
    for (size_t i = 0; i < playing_.size();) {
        Voice* v = playing_[i];
        if (MixVoice(*v, sum_.data(), frames, out_rate_)) {
            ++i;
        } else {
            v->playing = false;
            playing_.erase(playing_.begin() + static_cast<ptrdiff_t>(i));
        }
    }
    rendered_samples_.resize(static_cast<size_t>(frames) * 2);
    if (rendered_.render != nullptr &&
        rendered_.render(rendered_samples_.data(), frames, out_rate_)) {
        // Full scale 1.0 becomes 32768, one above the 16-bit maximum, which the clamp below
        // catches.
        for (size_t i = 0; i < rendered_samples_.size(); ++i)
            sum_[i] += static_cast<int32_t>(std::lrint(rendered_samples_[i] * 32768.0f));
    }
    auto clamp = [](int32_t s) {
        return static_cast<int16_t>(std::clamp<int32_t>(s, -32768, 32767));
    };
    const int channels = out_channels_;
    for (int i = 0; i < frames; ++i) {
        const int32_t left = sum_[2 * i], right = sum_[2 * i + 1];
        int16_t* o = out + static_cast<size_t>(i) * channels;
        // A mono device gets the average of both sides; channels beyond the second are silent.
        if (channels == 1) {
            o[0] = clamp((left + right) / 2);
        } else {
            o[0] = clamp(left);
            o[1] = clamp(right);
            for (int c = 2; c < channels; ++c) o[c] = 0;
        }
    }
}

}  // namespace audio

// Primary and secondary DirectSound buffers.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/dsound/dsound_testing.h"
#include "platform/dsound/objects.h"
#include "platform/host/host.h"
#include "platform/win32/ole/ole.h"

namespace dsound {

namespace {

// PrimaryBuffer and SecondaryBuffer both raise this in their constructors and lower it in their
// destructors. PrimaryBuffer does so without the mixer's lock, so the count has to be atomic.
std::atomic<int> g_live_objects{0};

// The write cursor's lead over the play cursor while playing.
constexpr uint32_t kWriteLeadMs = 10;

// Turns an attenuation into a factor where 65536 is full volume; every 2000 hundredths of a
// decibel divide the amplitude by ten. -600 gives 65536 * 10^-0.3 = 32846. The cut at -10000 makes
// that end true silence, where the formula would still round to 1.
int32_t GainFor(double hundredths_db) {
    if (hundredths_db <= -10000) return 0;
    if (hundredths_db >= 0) return 65536;
    return static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, hundredths_db / 2000.0)));
}

// Gains in 1/65536 units for a volume and pan in hundredths of a decibel.
void ComputeGains(LONG volume, LONG pan, int32_t* left, int32_t* right) {
    // Pan turns the far side down by its amount; volume turns both down.
    *left = GainFor(static_cast<double>(volume) - std::max<LONG>(pan, 0));
    *right = GainFor(static_cast<double>(volume) + std::min<LONG>(pan, 0));
}

}  // namespace

int LiveObjectCount() {
    return g_live_objects.load();
}

void CountObject(int delta) {
    g_live_objects += delta;
}

// The call is counted even when no switch is set, so the switch value refers to the device's calls
// from the first one on. A value of 3 lets two calls through and fails the third and every later
// one; 0 or less fails none.
bool CountedCallFails(std::atomic<int>& counter, const char* name) {
    const int n = ++counter;
    const int from = host::GetSwitch(std::string("dsound.fail.") + name);
    return from > 0 && n >= from;
}

// A format that passes has an nBlockAlign of 1, 2 or 4, so it can be divided by. nAvgBytesPerSec
// and cbSize are not looked at.
HRESULT CheckFormat(const WAVEFORMATEX* f) {
    if (f == nullptr) return DSERR_INVALIDPARAM;
    if (f->wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
    if (f->nChannels != 1 && f->nChannels != 2) return DSERR_BADFORMAT;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return DSERR_BADFORMAT;
    if (f->nSamplesPerSec < DSBFREQUENCY_MIN || f->nSamplesPerSec > DSBFREQUENCY_MAX)
        return DSERR_BADFORMAT;
    // Channels times bytes per sample: 2 channels of 16 bits must give 4.
    if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return DSERR_BADFORMAT;
    return DS_OK;
}

// ---- Secondary buffers.

SecondaryBuffer::SecondaryBuffer(std::shared_ptr<DeviceCore> core, DWORD flags,
                                 const WAVEFORMATEX& format,
                                 std::shared_ptr<audio::SampleMemory> memory)
    : core_(std::move(core)), flags_(flags) {
    // The size has to be read before the next line moves the pointer away.
    size_ = static_cast<DWORD>(memory->bytes.size());
    voice_.memory = std::move(memory);
    voice_.format = format;
    // Only whole frames count: 10 bytes of 4-byte frames make 2 frames. The 2 bytes left over can
    // be locked but are never a play position.
    voice_.frames = size_ / format.nBlockAlign;
    voice_.rate = format.nSamplesPerSec;
    audio::Mixer& m = audio::Mixer::Get();
    std::lock_guard lock(m.Lock());
    // The core keeps the bare address of voice_, so this object must stay where it is and take the
    // address out again in its destructor.
    core_->voices.push_back(&voice_);
    CountObject(1);
}

SecondaryBuffer::~SecondaryBuffer() {
    audio::Mixer& m = audio::Mixer::Get();
    // Stopping the voice and taking it off the list happen under one hold of the lock, so nobody
    // who takes that lock finds a freed voice in the core's list.
    std::lock_guard lock(m.Lock());
    m.StopLocked(&voice_);
    std::erase(core_->voices, &voice_);
    CountObject(-1);
}

// The sample memory is shared, not copied, so bytes written through Lock on one buffer are heard
// from the other too. The flags are passed on, so the copy offers the same controls.
SecondaryBuffer* SecondaryBuffer::Duplicate(std::shared_ptr<DeviceCore> core) {
    // Built before the lock is taken here, because the constructor takes the mixer's lock itself.
    auto* copy = new SecondaryBuffer(std::move(core), flags_, voice_.format, voice_.memory);
    std::lock_guard lock(audio::Mixer::Get().Lock());
    copy->volume_ = volume_;
    copy->pan_ = pan_;
    copy->frequency_ = frequency_;
    // The constructor set the rate from the format; a rate changed by SetFrequency has to be
    // carried over separately, as do the gains already worked out from volume and pan.
    copy->voice_.rate = voice_.rate;
    copy->voice_.gain_left = voice_.gain_left;
    copy->voice_.gain_right = voice_.gain_right;
    return copy;
}

// Positions are kept in frames and reported in bytes. Either pointer may be null; a buffer that is
// not playing reports the same offset for both cursors.
HRESULT SecondaryBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
    std::lock_guard lock(audio::Mixer::Get().Lock());
    const DWORD align = voice_.format.nBlockAlign;
    const DWORD play_offset = voice_.position * align;
    DWORD write_offset = play_offset;
    if (voice_.playing && voice_.frames > 0) {
        // At 22050 Hz the lead is 220 frames. From position 950 of 1000 the write cursor wraps to
        // frame 170, which is byte 680 with 4-byte frames.
        const uint32_t lead = std::max<uint32_t>(voice_.rate * kWriteLeadMs / 1000, 1);
        write_offset = (voice_.position + lead) % voice_.frames * align;
    }
    if (play) *play = play_offset;
    if (write) *write = write_offset;
    return DS_OK;
}

HRESULT SecondaryBuffer::GetVolume(LPLONG volume) {
    if (!volume) return DSERR_INVALIDPARAM;
    // A control that was not asked for in the creation flags is refused, for reading as well as
    // for setting.
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard lock(audio::Mixer::Get().Lock());
    *volume = volume_;
    return DS_OK;
}

HRESULT SecondaryBuffer::GetPan(LPLONG pan) {
    if (!pan) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard lock(audio::Mixer::Get().Lock());
    *pan = pan_;
    return DS_OK;
}

// Reports the rate in use, not frequency_: after DSBFREQUENCY_ORIGINAL the caller sees the
// format's own rate and not 0.
HRESULT SecondaryBuffer::GetFrequency(LPDWORD frequency) {
    if (!frequency) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard lock(audio::Mixer::Get().Lock());
    *frequency = voice_.rate;
    return DS_OK;
}

// The looping bit is reported only together with the playing bit, so a stopped buffer gives 0 even
// when it was last played in a loop.
HRESULT SecondaryBuffer::GetStatus(LPDWORD status) {
    if (!status) return DSERR_INVALIDPARAM;
    if (CountedCallFails(core_->status_calls, "status")) return DSERR_GENERIC;
    std::lock_guard lock(audio::Mixer::Get().Lock());
    *status = voice_.playing ? DSBSTATUS_PLAYING | (voice_.looping ? DSBSTATUS_LOOPING : 0) : 0;
    return DS_OK;
}

// Hands out pointers straight into the sample memory, in two spans when the range runs over the
// end. In a buffer of 1000 bytes, 500 bytes from offset 800 become 200 bytes at 800 and 300 bytes
// at 0. The mixer's lock is not held between Lock and Unlock.
HRESULT SecondaryBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* span1, LPDWORD span1_bytes,
                              LPVOID* span2, LPDWORD span2_bytes, DWORD flags) {
    if (!span1 || !span1_bytes || flags != 0) return DSERR_INVALIDPARAM;
    // With bytes no larger than the buffer, the wrapped part ends at or before offset, so the two
    // spans never overlap.
    if (offset >= size_ || bytes == 0 || bytes > size_) return DSERR_INVALIDPARAM;
    if (CountedCallFails(core_->lock_calls, "lock")) return DSERR_GENERIC;
    uint8_t* data = voice_.memory->bytes.data();
    const DWORD first = std::min(bytes, size_ - offset);
    *span1 = data + offset;
    *span1_bytes = first;
    const DWORD rest = bytes - first;
    // A caller that passes no second span gets only the part up to the end and sees that from the
    // first span's byte count.
    if (span2) *span2 = rest > 0 ? data : nullptr;
    if (span2_bytes) *span2_bytes = span2 && rest > 0 ? rest : 0;
    return DS_OK;
}

HRESULT SecondaryBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
    if (reserved != 0 || priority != 0 || (flags & ~DSBPLAY_LOOPING) != 0)
        return DSERR_INVALIDPARAM;
    audio::Mixer& m = audio::Mixer::Get();
    std::lock_guard lock(m.Lock());
    if (voice_.lost) return DSERR_BUFFERLOST;
    // The level is 0 until SetCooperativeLevel has been called, and no buffer plays before that.
    if (core_->level.load() == 0) return DSERR_PRIOLEVELNEEDED;
    voice_.looping = (flags & DSBPLAY_LOOPING) != 0;
    // A buffer too small for one whole frame reports success but starts nothing.
    if (voice_.frames > 0) m.StartLocked(&voice_);
    return DS_OK;
}

HRESULT SecondaryBuffer::SetCurrentPosition(DWORD offset) {
    if (offset >= size_) return DSERR_INVALIDPARAM;
    std::lock_guard lock(audio::Mixer::Get().Lock());
    const uint32_t frame = offset / voice_.format.nBlockAlign;
    // The offset is rounded down to the start of its frame. An offset in the leftover bytes after
    // the last whole frame goes to 0: byte 9 of 10 with 4-byte frames is frame 2 of 2, so play
    // starts over.
    voice_.position = frame < voice_.frames ? frame : 0;
    voice_.fraction = 0;
    return DS_OK;
}

HRESULT SecondaryBuffer::SetFormat(const WAVEFORMATEX*) {
    return DSERR_INVALIDCALL;  // only the primary buffer's format can change
}

HRESULT SecondaryBuffer::SetVolume(LONG volume) {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard lock(audio::Mixer::Get().Lock());
    volume_ = volume;
    // Both gains are worked out again from the stored volume and pan, so the order of SetVolume
    // and SetPan does not matter. Volume -600 with pan 1000 gives left 10387 (-1600) and right
    // 32846 (-600).
    ComputeGains(volume_, pan_, &voice_.gain_left, &voice_.gain_right);
    return DS_OK;
}

HRESULT SecondaryBuffer::SetPan(LONG pan) {
    if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    std::lock_guard lock(audio::Mixer::Get().Lock());
    pan_ = pan;
    ComputeGains(volume_, pan_, &voice_.gain_left, &voice_.gain_right);
    return DS_OK;
}

HRESULT SecondaryBuffer::SetFrequency(DWORD frequency) {
    if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    if (frequency != DSBFREQUENCY_ORIGINAL &&
        (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX))
        return DSERR_INVALIDPARAM;
    std::lock_guard lock(audio::Mixer::Get().Lock());
    // The request is kept as it came, with 0 for the original rate, while the voice needs a real
    // number of samples per second.
    frequency_ = frequency;
    voice_.rate = frequency != 0 ? frequency : voice_.format.nSamplesPerSec;
    return DS_OK;
}

HRESULT SecondaryBuffer::Stop() {
    audio::Mixer& m = audio::Mixer::Get();
    std::lock_guard lock(m.Lock());
    m.StopLocked(&voice_);
    return DS_OK;
}

// Compares by subtraction because offset plus bytes could wrap around. With 1000 bytes, a span of
// 300 at offset 800 fails since 800 > 700; testing bytes against size_ first keeps the subtraction
// from going below zero.
bool SecondaryBuffer::Inside(const void* p, DWORD bytes) const {
    const uint8_t* begin = voice_.memory->bytes.data();
    const uint8_t* q = static_cast<const uint8_t*>(p);
    return q >= begin && bytes <= size_ && static_cast<DWORD>(q - begin) <= size_ - bytes;
}

// Only checks the spans: Lock gave out the sample memory itself, so there is nothing to copy back.
HRESULT SecondaryBuffer::Unlock(LPVOID span1, DWORD span1_bytes, LPVOID span2, DWORD span2_bytes) {
    if (!span1 || !Inside(span1, span1_bytes)) return DSERR_INVALIDPARAM;
    // A null second span must come with 0 bytes, which is the pair Lock returns when the range did
    // not wrap.
    if (span2 ? !Inside(span2, span2_bytes) : span2_bytes != 0) return DSERR_INVALIDPARAM;
    if (CountedCallFails(core_->unlock_calls, "unlock")) return DSERR_GENERIC;
    return DS_OK;
}

// ---- The primary buffer: the device's output format, nothing to write into.

HRESULT PrimaryBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
}

// SetVolume keeps no value on the primary buffer, so this reads 0 whatever was set; GetPan works
// the same way.
HRESULT PrimaryBuffer::GetVolume(LPLONG volume) {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = 0;
    return DS_OK;
}

HRESULT PrimaryBuffer::GetPan(LPLONG pan) {
    if (!pan) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    *pan = 0;
    return DS_OK;
}

HRESULT PrimaryBuffer::GetFrequency(LPDWORD frequency) {
    if (!frequency) return DSERR_INVALIDPARAM;
    *frequency = static_cast<DWORD>(audio::Mixer::Get().OutputRate());
    return DS_OK;
}

HRESULT PrimaryBuffer::GetStatus(LPDWORD status) {
    if (!status) return DSERR_INVALIDPARAM;
    *status = playing_ ? DSBSTATUS_PLAYING | DSBSTATUS_LOOPING : 0;
    return DS_OK;
}

HRESULT PrimaryBuffer::Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) {
    return DSERR_PRIOLEVELNEEDED;  // writing the primary buffer needs DSSCL_WRITEPRIMARY
}

HRESULT PrimaryBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
    if (reserved != 0 || priority != 0 || flags != DSBPLAY_LOOPING) return DSERR_INVALIDPARAM;
    // Only the answer of GetStatus depends on this; playing the primary buffer starts no voice.
    playing_ = true;
    return DS_OK;
}

HRESULT PrimaryBuffer::SetCurrentPosition(DWORD) {
    return DSERR_INVALIDCALL;
}

HRESULT PrimaryBuffer::SetFormat(const WAVEFORMATEX* format) {
    // The levels are compared as ordered numbers, so a device whose level was never set (0) is
    // refused as well.
    if (core_->level.load() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    if (HRESULT hr = CheckFormat(format); FAILED(hr)) return hr;
    if (host::GetSwitch("dsound.fail.set_format") != 0) return DSERR_GENERIC;
    // Only the rate and the channel count reach the mixer; the sample size is checked above and
    // then dropped.
    if (!audio::Mixer::Get().SetOutputFormat(static_cast<int>(format->nSamplesPerSec),
                                             format->nChannels))
        return DSERR_GENERIC;
    return DS_OK;
}

HRESULT PrimaryBuffer::SetVolume(LONG) {
    return flags_ & DSBCAPS_CTRLVOLUME ? DS_OK : DSERR_CONTROLUNAVAIL;
}

HRESULT PrimaryBuffer::SetPan(LONG) {
    return flags_ & DSBCAPS_CTRLPAN ? DS_OK : DSERR_CONTROLUNAVAIL;
}

HRESULT PrimaryBuffer::SetFrequency(DWORD) {
    return DSERR_CONTROLUNAVAIL;
}

HRESULT PrimaryBuffer::Stop() {
    playing_ = false;
    return DS_OK;
}

HRESULT PrimaryBuffer::Unlock(LPVOID, DWORD, LPVOID, DWORD) {
    return DSERR_INVALIDCALL;
}

}  // namespace dsound

// The DirectSound objects: the device object and its primary and secondary buffers.
#pragma once

#include <atomic>
#include <memory>

#include "platform/audio/mixer.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/ole/com_object.h"

namespace dsound {

// What a device's buffers share with it and outlive it with: its state and call counters.
struct DeviceCore {
    std::atomic<bool> initialized{false};
    std::atomic<bool> closed{false};
    std::atomic<DWORD> level{0};  // cooperative level, 0 before SetCooperativeLevel
    std::atomic<int> buffer_calls{0};
    std::atomic<int> duplicate_calls{0};
    std::atomic<int> lock_calls{0};
    std::atomic<int> unlock_calls{0};
    std::atomic<int> status_calls{0};
    // Voices of this device's buffers, stopped and marked lost when the device goes.
    std::vector<audio::Voice*> voices;  // guarded by the mixer's lock
};

// Counts DirectSound objects and buffers alive (dsound_testing.h reads it).
void CountObject(int delta);
// True when the "dsound.fail.<name>" switch fails the call that `counter` now counts.
bool CountedCallFails(std::atomic<int>& counter, const char* name);
// DSERR_BADFORMAT unless the format is one a device plays.
HRESULT CheckFormat(const WAVEFORMATEX* format);

class SecondaryBuffer final : public win32::ComObject<IDirectSoundBuffer, IID_IDirectSoundBuffer> {
  public:
    SecondaryBuffer(std::shared_ptr<DeviceCore> core, DWORD flags, const WAVEFORMATEX& format,
                    std::shared_ptr<audio::SampleMemory> memory);
    ~SecondaryBuffer() override;

    // A new buffer over the same memory, stopped at 0 with this one's volume, pan and rate.
    SecondaryBuffer* Duplicate(std::shared_ptr<DeviceCore> core);

    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
    HRESULT GetVolume(LPLONG volume) override;
    HRESULT GetPan(LPLONG pan) override;
    HRESULT GetFrequency(LPDWORD frequency) override;
    HRESULT GetStatus(LPDWORD status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* span1, LPDWORD span1_bytes, LPVOID* span2,
                 LPDWORD span2_bytes, DWORD flags) override;
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD offset) override;
    HRESULT SetFormat(const WAVEFORMATEX* format) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT SetPan(LONG pan) override;
    HRESULT SetFrequency(DWORD frequency) override;
    HRESULT Stop() override;
    HRESULT Unlock(LPVOID span1, DWORD span1_bytes, LPVOID span2, DWORD span2_bytes) override;

  private:
    bool Inside(const void* p, DWORD bytes) const;

    std::shared_ptr<DeviceCore> core_;
    DWORD flags_;
    audio::Voice voice_;
    DWORD size_;
    LONG volume_ = 0;
    LONG pan_ = 0;
    DWORD frequency_ = 0;  // 0: the format's own
};

class PrimaryBuffer final : public win32::ComObject<IDirectSoundBuffer, IID_IDirectSoundBuffer> {
  public:
    PrimaryBuffer(std::shared_ptr<DeviceCore> core, DWORD flags)
        : core_(std::move(core)), flags_(flags) {
        CountObject(1);
    }
    ~PrimaryBuffer() override { CountObject(-1); }

    HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
    HRESULT GetVolume(LPLONG volume) override;
    HRESULT GetPan(LPLONG pan) override;
    HRESULT GetFrequency(LPDWORD frequency) override;
    HRESULT GetStatus(LPDWORD status) override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* span1, LPDWORD span1_bytes, LPVOID* span2,
                 LPDWORD span2_bytes, DWORD flags) override;
    HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
    HRESULT SetCurrentPosition(DWORD offset) override;
    HRESULT SetFormat(const WAVEFORMATEX* format) override;
    HRESULT SetVolume(LONG volume) override;
    HRESULT SetPan(LONG pan) override;
    HRESULT SetFrequency(DWORD frequency) override;
    HRESULT Stop() override;
    HRESULT Unlock(LPVOID span1, DWORD span1_bytes, LPVOID span2, DWORD span2_bytes) override;

  private:
    std::shared_ptr<DeviceCore> core_;
    DWORD flags_;
    std::atomic<bool> playing_{false};
};

}  // namespace dsound

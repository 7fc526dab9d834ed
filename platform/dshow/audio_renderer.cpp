// The audio renderer: PCM written into a one-second looping DirectSound buffer ahead of its
// play cursor, playing while the graph runs. Its end of stream is reported once what was
// written has played (or, where nothing drains the device, once that much time has passed).
// Without a DirectSound device it takes the samples and keeps their time only.
#include <cstring>
#include <new>

#include "platform/dshow/builtin_filters.h"
#include "platform/dsound/dsound.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/user/user.h"

namespace dshow {
namespace {

inline constexpr CLSID CLSID_AudioRenderer = {
    0x6F4A1E11, 0x3B0C, 0x4D8E, {0x9A, 0x61, 0x2C, 0x50, 0x41, 0x55, 0x44, 0x52}};

bool PlayablePcm(const AM_MEDIA_TYPE* type) {
    if (!(type->majortype == MEDIATYPE_Audio) || !(type->subtype == MEDIASUBTYPE_PCM) ||
        !(type->formattype == FORMAT_WaveFormatEx) || type->pbFormat == nullptr ||
        type->cbFormat < 16)
        return false;
    WAVEFORMATEX f{};
    std::memcpy(&f, type->pbFormat, type->cbFormat < sizeof(f) ? type->cbFormat : sizeof(f));
    return f.wFormatTag == WAVE_FORMAT_PCM && (f.nChannels == 1 || f.nChannels == 2) &&
           (f.wBitsPerSample == 8 || f.wBitsPerSample == 16) &&
           f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 &&
           f.nSamplesPerSec >= DSBFREQUENCY_MIN && f.nSamplesPerSec <= DSBFREQUENCY_MAX;
}

class AudioRenderer : public D_CRendererBase, public IBasicAudio {
  public:
    explicit AudioRenderer(HRESULT* phr)
        : D_CRendererBase(CLSID_AudioRenderer, "Audio Renderer", nullptr, phr) {
        CountFilter(1);
    }
    ~AudioRenderer() override {
        CloseDevice();
        CountFilter(-1);
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return NonDelegatingQueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return NonDelegatingAddRef(); }
    ULONG Release() override { return NonDelegatingRelease(); }
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
        return D_CRendererBase::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        return PlayablePcm(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override {
        std::memcpy(&format_, type->pbFormat,
                    type->cbFormat < sizeof(format_) ? type->cbFormat : sizeof(format_));
        format_.cbSize = 0;
        return S_OK;
    }

    HRESULT OnStartStreaming() override {
        written_ = played_ = 0;
        last_cursor_ = 0;
        OpenDevice();
        return S_OK;
    }

    HRESULT OnStopStreaming() override {
        CloseDevice();
        return S_OK;
    }

    // The buffer plays once the graph runs and the first sound is in it, so that a stream that
    // starts late is not heard with its head cut off.
    HRESULT Run(REFERENCE_TIME start) override {
        HRESULT hr = D_CRendererBase::Run(start);
        if (buffer_ != nullptr && written_ > 0) buffer_->Play(0, 0, DSBPLAY_LOOPING);
        return hr;
    }

    HRESULT Pause() override {
        if (buffer_ != nullptr && state_ == State_Running) buffer_->Stop();
        return D_CRendererBase::Pause();
    }

    // Audio is due as soon as it comes: the device's own pace holds the stream back.
    HRESULT WaitForRenderTime(IMediaSample*) override {
        D_CAutoLock lock(&interface_lock_);
        return flushing_ || state_ == State_Stopped ? S_FALSE : S_OK;
    }

    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        LONG length = sample->GetActualDataLength();
        if (data == nullptr || length <= 0) return S_OK;
        last_write_ms_ = NowMs();
        if (buffer_ == nullptr) {
            // No device: the samples take their own time.
            WaitFor(static_cast<DWORD>(uint64_t(length) * 1000 / format_.nAvgBytesPerSec));
            return S_OK;
        }
        while (length > 0) {
            UpdatePlayed();
            const uint64_t queued = written_ - played_;
            const uint64_t room = queued >= size_ - guard_ ? 0 : size_ - guard_ - queued;
            if (room == 0) {
                if (!WaitFor(10)) return S_OK;
                continue;
            }
            const DWORD n =
                static_cast<DWORD>(room < static_cast<uint64_t>(length) ? room : length);
            Write(static_cast<DWORD>(written_ % size_), data, n);
            written_ += n;
            data += n;
            length -= n;
            // Silence ahead of the data, so that a late refill plays nothing stale.
            Write(static_cast<DWORD>(written_ % size_), nullptr, guard_);
        }
        D_CAutoLock lock(&interface_lock_);
        if (state_ == State_Running) buffer_->Play(0, 0, DSBPLAY_LOOPING);
        return S_OK;
    }

    HRESULT EndOfStream() override {
        // The stream ends for the graph once its sound has played.
        for (;;) {
            UpdatePlayed();
            if (buffer_ == nullptr || played_ >= written_) break;
            const uint64_t left_ms = (written_ - played_) * 1000 / format_.nAvgBytesPerSec;
            if (NowMs() - last_write_ms_ > left_ms + 1000 + size_ * 1000 / format_.nAvgBytesPerSec)
                break;
            if (!WaitFor(10)) return S_OK;
        }
        return D_CRendererBase::EndOfStream();
    }

    HRESULT put_Volume(LONG volume) override {
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return E_INVALIDARG;
        volume_ = volume;
        if (buffer_ != nullptr) buffer_->SetVolume(volume);
        return S_OK;
    }
    HRESULT get_Volume(LONG* volume) override {
        if (volume == nullptr) return E_POINTER;
        *volume = volume_;
        return S_OK;
    }
    HRESULT put_Balance(LONG balance) override {
        if (balance < DSBPAN_LEFT || balance > DSBPAN_RIGHT) return E_INVALIDARG;
        balance_ = balance;
        if (buffer_ != nullptr) buffer_->SetPan(balance);
        return S_OK;
    }
    HRESULT get_Balance(LONG* balance) override {
        if (balance == nullptr) return E_POINTER;
        *balance = balance_;
        return S_OK;
    }

  private:
    static uint64_t NowMs() {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return static_cast<uint64_t>(c.QuadPart) / 10000;
    }

    // Waits while streaming goes on; false once the renderer stops or flushes.
    bool WaitFor(DWORD ms) {
        WaitForSingleObject(state_event_, ms);
        D_CAutoLock lock(&interface_lock_);
        return !flushing_ && state_ != State_Stopped;
    }

    void OpenDevice() {
        CloseDevice();
        void* ds = nullptr;
        if (FAILED(CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IDirectSound, &ds)))
            return;
        device_ = static_cast<IDirectSound*>(ds);
        size_ = format_.nAvgBytesPerSec / format_.nBlockAlign * format_.nBlockAlign;
        guard_ = size_ / 4 / format_.nBlockAlign * format_.nBlockAlign;
        DSBUFFERDESC desc{};
        desc.dwSize = sizeof(desc);
        desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | DSBCAPS_GETCURRENTPOSITION2 |
                       DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = size_;
        desc.lpwfxFormat = &format_;
        // The renderer has no window of its own: the desktop's holds the normal level.
        if (FAILED(device_->Initialize(nullptr)) ||
            FAILED(device_->SetCooperativeLevel(GetDesktopWindow(), DSSCL_NORMAL)) ||
            FAILED(device_->CreateSoundBuffer(&desc, &buffer_, nullptr))) {
            CloseDevice();
            return;
        }
        buffer_->SetVolume(volume_);
        buffer_->SetPan(balance_);
        Write(0, nullptr, size_);
    }

    void CloseDevice() {
        if (buffer_ != nullptr) {
            buffer_->Stop();
            buffer_->Release();
            buffer_ = nullptr;
        }
        if (device_ != nullptr) {
            device_->Release();
            device_ = nullptr;
        }
    }

    // `bytes` of data (silence for null) at `offset`, wrapping.
    void Write(DWORD offset, const BYTE* data, DWORD bytes) {
        void *a = nullptr, *b = nullptr;
        DWORD an = 0, bn = 0;
        if (bytes == 0 || FAILED(buffer_->Lock(offset, bytes, &a, &an, &b, &bn, 0))) return;
        const int silence = format_.wBitsPerSample == 8 ? 0x80 : 0;
        if (data != nullptr) {
            std::memcpy(a, data, an);
            if (b != nullptr) std::memcpy(b, data + an, bn);
        } else {
            std::memset(a, silence, an);
            if (b != nullptr) std::memset(b, silence, bn);
        }
        buffer_->Unlock(a, an, b, bn);
    }

    void UpdatePlayed() {
        if (buffer_ == nullptr) return;
        DWORD play = 0, write = 0;
        if (FAILED(buffer_->GetCurrentPosition(&play, &write))) return;
        played_ += (play + size_ - last_cursor_) % size_;
        last_cursor_ = play;
        if (played_ > written_) played_ = written_;  // ran dry: the silence guard is playing
    }

    WAVEFORMATEX format_{};
    IDirectSound* device_ = nullptr;
    IDirectSoundBuffer* buffer_ = nullptr;
    DWORD size_ = 0, guard_ = 0;
    uint64_t written_ = 0, played_ = 0;
    DWORD last_cursor_ = 0;
    uint64_t last_write_ms_ = 0;
    LONG volume_ = 0, balance_ = 0;
};

}  // namespace

HRESULT CreateAudioRenderer(IBaseFilter** out) {
    HRESULT hr = S_OK;
    auto* r = new (std::nothrow) AudioRenderer(&hr);
    if (r == nullptr) return E_OUTOFMEMORY;
    r->AddRef();
    if (FAILED(hr)) {
        r->Release();
        return hr;
    }
    *out = r;
    return S_OK;
}

}  // namespace dshow

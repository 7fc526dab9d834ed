// The registry of the filters the graph manager makes itself, its clock, and the null renderer.
#include "platform/dshow/builtin_filters.h"

#include <atomic>
#include <new>

#include "platform/win32/kernel/kernel.h"

namespace dshow {

namespace {

// Builds the null renderer and the system clock, and hands out the table of filters that may be
// inserted into a graph. Both creators return an object that holds one reference for the caller,
// and COM activation of the null renderer goes through the same creator before it asks for the
// requested interface. This process-wide count goes up in the renderer's constructor and down in
// its destructor; other filters report through CountFilter.
std::atomic<int> g_live_filters{0};

class SystemClock : public D_CUnknownBase, public IReferenceClock {
  public:
    SystemClock() : D_CUnknownBase("SystemClock") {}
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IReferenceClock || riid == IID_IUnknown)
            return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return D_CUnknownBase::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT GetTime(REFERENCE_TIME* time) override {
        if (time == nullptr) return E_POINTER;
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);  // 10 MHz: already in 100 ns units
        *time = counter.QuadPart;
        return S_OK;
    }
};

// Takes every type and drops every sample.
class NullRenderer : public D_CRendererBase {
  public:
    explicit NullRenderer(HRESULT* phr)
        : D_CRendererBase(CLSID_NullRenderer, "Null Renderer", nullptr, phr) {
        CountFilter(1);
    }
    ~NullRenderer() override { CountFilter(-1); }
    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
        return type != nullptr ? S_OK : E_POINTER;
    }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
};

const InsertableFilter kInsertable[] = {
    {u"MPEG Audio Decoder", CreateMpegAudioDecoder},
    {u"Audio Renderer", CreateAudioRenderer},
};

win32::ComClassRegistration g_null_renderer(CLSID_NullRenderer, [](REFIID iid, void** out) {
    IBaseFilter* f = nullptr;
    HRESULT hr = CreateNullRenderer(&f);
    if (FAILED(hr)) return hr;
    hr = f->QueryInterface(iid, out);
    // Gives back the creator's reference. After a successful query the caller's interface pointer
    // keeps the filter alive; after a failed one this release destroys it.
    f->Release();
    return hr;
});

}  // namespace

HRESULT CreateNullRenderer(IBaseFilter** out) {
    HRESULT hr = S_OK;
    auto* r = new (std::nothrow) NullRenderer(&hr);
    if (r == nullptr) return E_OUTOFMEMORY;
    // The reference is taken before hr is tested, so a construction that failed is undone by
    // Release, whose destructor also takes the filter off the live count.
    r->AddRef();
    if (FAILED(hr)) {
        r->Release();
        return hr;
    }
    *out = r;
    return S_OK;
}

const InsertableFilter* InsertableFilters(int* count) {
    *count = static_cast<int>(sizeof(kInsertable) / sizeof(kInsertable[0]));
    return kInsertable;
}

IReferenceClock* CreateSystemClock() {
    auto* clock = new (std::nothrow) SystemClock;
    // Running out of memory shows here as a null return, since there is no HRESULT to carry it.
    if (clock != nullptr) clock->AddRef();
    return clock;
}

int LiveFilterCount() {
    return g_live_filters.load();
}

void CountFilter(int delta) {
    g_live_filters += delta;
}

}  // namespace dshow

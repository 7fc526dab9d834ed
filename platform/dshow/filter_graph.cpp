// The filter graph manager: the filters of one graph, building connections (the filters in the
// graph first, then the ones this layer can make), running the graph downstream first, the
// events its filters report (completion counted over the renderers connected at Run), seeking
// through the renderers, and the volume through an audio renderer.
#include <algorithm>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "platform/dshow/builtin_filters.h"
#include "platform/win32/files/files.h"
#include "platform/win32/files/path_map.h"
#include "platform/win32/kernel/kernel.h"

namespace {

// Bounds how deep the two searches, ConnectVia and RenderPin, may nest. ConnectVia still tries a
// direct connection at depth 8 before giving up, so a connection can gain up to eight inserted
// filters; RenderPin refuses at depth 8 outright.
constexpr int kMaxRenderDepth = 8;

// The graph owns one reference per entry, taken in AddFilter and given back in RemoveFilter or the
// destructor. The name is the one after numbering, so no two entries share it.
struct FilterEntry {
    IBaseFilter* filter;  // referenced
    std::u16string name;
};

struct GraphEvent {
    LONG code;
    LONG_PTR param1, param2;
};

// The pins of a filter, each referenced; released by the destructor.
struct PinList {
    // Holding a pin of a D_CPinBase filter also holds that filter, because such pins forward their
    // counting to it. Keep the life of a list short around code that takes filters out of the
    // graph.
    std::vector<IPin*> pins;
    explicit PinList(IBaseFilter* filter) {
        IEnumPins* e = nullptr;
        // A filter that cannot list its pins yields an empty list, so the helpers below treat it
        // as having no pins at all.
        if (FAILED(filter->EnumPins(&e)) || e == nullptr) return;
        IPin* pin = nullptr;
        ULONG got = 0;
        while (e->Next(1, &pin, &got) == S_OK && got == 1) pins.push_back(pin);
        e->Release();
    }
    ~PinList() {
        for (IPin* p : pins) p->Release();
    }
    // A copy would release the same pins a second time in its destructor.
    PinList(const PinList&) = delete;
    PinList& operator=(const PinList&) = delete;
};

PIN_DIRECTION DirectionOf(IPin* pin) {
    // The value starts as input, so a failed query that writes nothing makes the pin count as an
    // input.
    PIN_DIRECTION dir = PINDIR_INPUT;
    pin->QueryDirection(&dir);
    return dir;
}

bool IsPinConnected(IPin* pin) {
    IPin* peer = nullptr;
    if (FAILED(pin->ConnectedTo(&peer)) || peer == nullptr) return false;
    peer->Release();
    return true;
}

// Returns a borrowed pointer: the reference from QueryPinInfo is dropped at once. Callers that go
// on to remove the filter must take a reference of their own first, as TearDown does.
IBaseFilter* FilterOfPin(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    if (info.pFilter != nullptr) info.pFilter->Release();  // the graph keeps it alive
    return info.pFilter;
}

// Walks a snapshot of the filter list. Each filter in it is referenced for the life of the
// enumerator, so adding or removing filters meanwhile neither disturbs the walk nor leaves a
// dangling pointer.
class FilterEnumerator : public D_CUnknownBase, public IEnumFilters {
  public:
    explicit FilterEnumerator(std::vector<IBaseFilter*> filters)
        : D_CUnknownBase("EnumFilters"), filters_(std::move(filters)) {
        for (IBaseFilter* f : filters_) f->AddRef();
    }
    ~FilterEnumerator() override {
        for (IBaseFilter* f : filters_) f->Release();
    }
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IEnumFilters || riid == IID_IUnknown)
            return GetInterface(static_cast<IEnumFilters*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Every filter handed out carries a reference that the caller must release. With three
    // filters, two calls for two give two filters and S_OK, then one filter and S_FALSE.
    HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) override {
        if (filters == nullptr) return E_POINTER;
        ULONG n = 0;
        while (n < count && position_ < filters_.size()) {
            filters[n] = filters_[position_++];
            filters[n]->AddRef();
            ++n;
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // The position may run past the end. Next compares it with the size before reading, so it
        // then returns nothing until Reset.
        position_ += count;
        return position_ <= filters_.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }

  private:
    std::vector<IBaseFilter*> filters_;
    size_t position_ = 0;
};

class FilterGraph : public D_CUnknownBase,
                    public IGraphBuilder,
                    public IMediaControl,
                    public IMediaEvent,
                    public IMediaEventSink,
                    public IMediaSeeking,
                    public IMediaFilter,
                    public IBasicAudio {
  public:
    FilterGraph() : D_CUnknownBase("FilterGraph") {
        dshow::CountFilter(1);
        clock_ = dshow::CreateSystemClock();
        // Manual reset, initially unsignalled: the event stays set until the code that empties or
        // scans the queue resets it under event_lock_.
        event_ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~FilterGraph() override {
        // Stopping comes first because a pin of D_CPinBase refuses to disconnect while its filter
        // is not stopped.
        Stop();
        // All connections are cut before any filter is released. Two connected pins hold
        // references on each other, and through them on both filters, so releasing the filters
        // alone would leave such a pair alive.
        for (FilterEntry& e : filters_) {
            PinList pins(e.filter);
            for (IPin* p : pins.pins) p->Disconnect();
        }
        for (FilterEntry& e : filters_) {
            // Filters keep an uncounted pointer to the graph, so it has to be cleared before the
            // graph goes away.
            e.filter->JoinFilterGraph(nullptr, nullptr);
            e.filter->Release();
        }
        filters_.clear();
        if (clock_ != nullptr) clock_->Release();
        CloseHandle(event_ready_);
        dshow::CountFilter(-1);
    }

    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        // Several bases derive from IUnknown. Answering it through IGraphBuilder each time gives
        // the object one identity, which COM callers rely on when comparing pointers.
        if (riid == IID_IGraphBuilder || riid == IID_IFilterGraph || riid == IID_IUnknown)
            return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
        if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
        if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
        if (riid == IID_IMediaEventSink)
            return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
        if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        if (riid == IID_IMediaFilter || riid == IID_IPersist)
            return GetInterface(static_cast<IMediaFilter*>(this), ppv);
        if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
        return D_CUnknownBase::NonDelegatingQueryInterface(riid, ppv);
    }

    // ---- IFilterGraph
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override {
        if (filter == nullptr) return E_POINTER;
        D_CAutoLock lock(&lock_);
        for (FilterEntry& e : filters_)
            if (e.filter == filter) return E_INVALIDARG;
        std::u16string unique = name != nullptr ? std::u16string(name) : u"Filter";
        // Appends a four-digit number until the name is free. The digits are built from the lowest
        // upwards and inserted at the front: with "Decoder" taken, n = 1 gives "Decoder 0001", and
        // n = 12 would give "Decoder 0012".
        for (int n = 1; FindByName(unique) != nullptr; ++n) {
            std::u16string base = name != nullptr ? std::u16string(name) : u"Filter";
            std::u16string digits;
            for (int v = n, i = 0; i < 4; ++i, v /= 10)
                digits.insert(digits.begin(), u'0' + v % 10);
            unique = base + u" " + digits;
        }
        // The filter is asked to join before the graph takes its reference, so a refusal leaves
        // nothing to undo here.
        HRESULT hr = filter->JoinFilterGraph(this, unique.c_str());
        if (FAILED(hr)) return hr;
        filter->AddRef();
        filters_.push_back({filter, unique});
        filter->SetSyncSource(clock_);
        return S_OK;
    }

    // Takes the filter out in any graph state: stops it, cuts both ends of its connections, then
    // drops the reference of the graph. That may be the last one, so a caller needing the filter
    // afterwards must hold its own.
    HRESULT RemoveFilter(IBaseFilter* filter) override {
        if (filter == nullptr) return E_POINTER;
        D_CAutoLock lock(&lock_);
        auto it = std::find_if(filters_.begin(), filters_.end(),
                               [&](const FilterEntry& e) { return e.filter == filter; });
        if (it == filters_.end()) return VFW_E_NOT_FOUND;
        filter->Stop();
        {
            // The scope closes before the filter is released, so the pin references are returned
            // while the filter still exists.
            PinList pins(filter);
            for (IPin* p : pins.pins) {
                IPin* peer = nullptr;
                if (SUCCEEDED(p->ConnectedTo(&peer)) && peer != nullptr) {
                    // Disconnecting a pin clears just its own side. Without this call the
                    // neighbour would stay marked as connected and refuse a new connection.
                    peer->Disconnect();
                    peer->Release();
                }
                p->Disconnect();
            }
        }
        filters_.erase(it);
        filter->JoinFilterGraph(nullptr, nullptr);
        filter->Release();
        return S_OK;
    }

    HRESULT EnumFilters(IEnumFilters** filters) override {
        if (filters == nullptr) return E_POINTER;
        D_CAutoLock lock(&lock_);
        std::vector<IBaseFilter*> list;
        for (FilterEntry& e : filters_) list.push_back(e.filter);
        // The enumerator takes its own references, which is why the list can be filled with plain
        // pointers while the lock is held.
        auto* e = new (std::nothrow) FilterEnumerator(std::move(list));
        if (e == nullptr) return (*filters = nullptr), E_OUTOFMEMORY;
        return GetInterface(static_cast<IEnumFilters*>(e), reinterpret_cast<void**>(filters));
    }

    HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override {
        if (name == nullptr || filter == nullptr) return E_POINTER;
        D_CAutoLock lock(&lock_);
        *filter = FindByName(name);
        if (*filter == nullptr) return VFW_E_NOT_FOUND;
        (*filter)->AddRef();
        return S_OK;
    }

    HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) override {
        if (out == nullptr || in == nullptr) return E_POINTER;
        return out->Connect(in, type);
    }

    HRESULT Disconnect(IPin* pin) override {
        if (pin == nullptr) return E_POINTER;
        return pin->Disconnect();
    }

    // ---- IGraphBuilder
    HRESULT Connect(IPin* out, IPin* in) override {
        if (out == nullptr || in == nullptr) return E_POINTER;
        D_CAutoLock lock(&lock_);
        // The search adds and removes filters through AddFilter and RemoveFilter, which take lock_
        // again. The lock must therefore allow the same thread to enter repeatedly.
        return ConnectVia(out, in, 0);
    }

    HRESULT Render(IPin* out) override {
        if (out == nullptr) return E_POINTER;
        D_CAutoLock lock(&lock_);
        if (DirectionOf(out) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
        return RenderPin(out, 0);
    }

    // Adds a source for the file and renders each of its outputs. If none can be rendered the
    // source is removed again; if some can, those stay connected and the result is the success
    // code VFW_S_PARTIAL_RENDER, for instance with one of two outputs rendered.
    HRESULT RenderFile(LPCWSTR file, LPCWSTR) override {
        if (file == nullptr) return E_POINTER;
        D_CAutoLock lock(&lock_);
        // Two bytes for each of MAX_PATH characters, since code page 932 can need two for one.
        // Text that does not fit makes the conversion fail and ends the call.
        char path[MAX_PATH * 2] = {};
        if (WideCharToMultiByte(932, 0, file, -1, path, sizeof(path), nullptr, nullptr) <= 0)
            return static_cast<HRESULT>(0x80070002u);
        std::string linux_path;
        if (!win32::MapPath(path, &linux_path)) return static_cast<HRESULT>(0x80070002u);
        IBaseFilter* source = nullptr;
        HRESULT hr = dshow::CreateFileSource(linux_path, &source);
        if (FAILED(hr)) return hr;
        hr = AddFilter(source, file);
        // From here the graph holds the source if AddFilter took it; otherwise this release gives
        // up the last use of it in this method.
        source->Release();
        if (FAILED(hr)) return hr;
        int rendered = 0, outputs = 0;
        {
            PinList pins(source);
            for (IPin* p : pins.pins) {
                if (DirectionOf(p) != PINDIR_OUTPUT) continue;
                ++outputs;
                if (SUCCEEDED(RenderPin(p, 0))) ++rendered;
            }
        }
        // A source without any output pin ends up here too, as nothing was rendered.
        if (rendered == 0) {
            RemoveFilter(source);
            return VFW_E_CANNOT_RENDER;
        }
        return rendered == outputs ? S_OK : VFW_S_PARTIAL_RENDER;
    }

    // ---- IMediaControl and IMediaFilter
    HRESULT Run() override {
        // Run, Pause and Stop hold lock_ throughout, and Run calls Pause while holding it.
        D_CAutoLock lock(&lock_);
        if (state_ == State_Running) return S_OK;
        if (state_ == State_Stopped) {
            // A stopped graph passes through Pause, so the filters prepare their pins and buffers
            // before any of them is told to run.
            HRESULT hr = Pause();
            if (FAILED(hr)) return hr;
        }
        {
            D_CAutoLock events(&event_lock_);
            // The renderers are listed before any filter runs, so a renderer that completes
            // immediately is already counted. With nothing connected the list is empty and no
            // completion is passed on.
            run_renderers_ = ConnectedRenderers();
            renderers_at_run_ = static_cast<int>(run_renderers_.size());
            completes_ = 0;
        }
        REFERENCE_TIME now = ClockNow();
        // Stream time resumes where the pause left it; a small lead lets the first samples
        // arrive before they are due.
        run_start_ = now - paused_stream_time_ + (paused_stream_time_ == 0 ? kStartLead : 0);
        for (IBaseFilter* f : DownstreamFirst()) f->Run(run_start_);
        state_ = State_Running;
        return S_OK;
    }

    // The start time passed in is ignored; the graph computes its own from its clock.
    HRESULT Run(REFERENCE_TIME) override { return Run(); }

    HRESULT Pause() override {
        D_CAutoLock lock(&lock_);
        if (state_ == State_Paused) return S_OK;
        // The stream time is read while the graph still counts as running and before the filters
        // are paused. Pausing from Stopped leaves the stored time at zero.
        if (state_ == State_Running) paused_stream_time_ = StreamTimeNow();
        HRESULT result = S_OK;
        // A failing filter does not end the loop. The first error is returned, yet the state still
        // becomes Paused, so a later Stop does not return early and reaches all filters.
        for (IBaseFilter* f : DownstreamFirst()) {
            HRESULT hr = f->Pause();
            if (FAILED(hr) && SUCCEEDED(result)) result = hr;
        }
        state_ = State_Paused;
        return result;
    }

    HRESULT Stop() override {
        D_CAutoLock lock(&lock_);
        if (state_ == State_Stopped) return S_OK;
        for (IBaseFilter* f : DownstreamFirst()) f->Stop();
        state_ = State_Stopped;
        // seek_base_ is kept, so after a stop the reported position falls back to the last
        // absolute seek target.
        paused_stream_time_ = 0;
        return S_OK;
    }

    HRESULT GetState(LONG, LONG* state) override {
        if (state == nullptr) return E_POINTER;
        *state = state_;
        return S_OK;
    }

    HRESULT GetState(DWORD, FILTER_STATE* state) override {
        if (state == nullptr) return E_POINTER;
        *state = state_;
        return S_OK;
    }

    HRESULT GetClassID(CLSID* clsid) override {
        if (clsid == nullptr) return E_POINTER;
        *clsid = CLSID_FilterGraph;
        return S_OK;
    }

    HRESULT SetSyncSource(IReferenceClock* clock) override {
        D_CAutoLock lock(&lock_);
        // The new clock is referenced before the old one is released, so setting the same clock
        // again cannot destroy it in between.
        if (clock != nullptr) clock->AddRef();
        if (clock_ != nullptr) clock_->Release();
        clock_ = clock;
        for (FilterEntry& e : filters_) e.filter->SetSyncSource(clock_);
        return S_OK;
    }

    HRESULT GetSyncSource(IReferenceClock** clock) override {
        if (clock == nullptr) return E_POINTER;
        D_CAutoLock lock(&lock_);
        *clock = clock_;
        if (clock_ != nullptr) clock_->AddRef();
        return S_OK;
    }

    // ---- IMediaEventSink and IMediaEvent
    HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override {
        D_CAutoLock events(&event_lock_);
        if (code == EC_COMPLETE) {
            // Only the renderers connected at Run count, each once.
            auto it = std::find(run_renderers_.begin(), run_renderers_.end(),
                                reinterpret_cast<IBaseFilter*>(param2));
            if (it == run_renderers_.end()) return S_OK;
            run_renderers_.erase(it);
            // With two renderers, the first completion is swallowed (1 < 2) and the second is
            // queued. Its filter pointer is cleared, because the event now speaks for the whole
            // graph.
            if (++completes_ < renderers_at_run_) return S_OK;
            if (completes_ > renderers_at_run_ && renderers_at_run_ > 0) return S_OK;
            param2 = 0;
        }
        queue_.push_back({code, param1, param2});
        SetEvent(event_ready_);
        return S_OK;
    }

    // Takes the oldest event from the queue, waiting if there is none. A timeout of -1 converts to
    // INFINITE, and zero just polls.
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout_ms) override {
        if (code == nullptr || param1 == nullptr || param2 == nullptr) return E_POINTER;
        for (;;) {
            {
                D_CAutoLock events(&event_lock_);
                if (!queue_.empty()) {
                    *code = queue_.front().code;
                    *param1 = queue_.front().param1;
                    *param2 = queue_.front().param2;
                    queue_.pop_front();
                    // Resetting under the lock that Notify also holds keeps a new event from being
                    // queued between the check and the reset, which would lose its signal.
                    if (queue_.empty()) ResetEvent(event_ready_);
                    return S_OK;
                }
            }
            // After a successful wait the loop looks at the queue again, since another thread may
            // have taken the event first. Each such wait starts with the full timeout.
            if (timeout_ms == 0 ||
                WaitForSingleObject(event_ready_, static_cast<DWORD>(timeout_ms)) != 0) {
                *code = 0;
                return E_ABORT;
            }
        }
    }

    // Waits for the end of playback and removes just that event from the queue. Other events stay
    // there for GetEvent. A negative timeout waits without limit.
    HRESULT WaitForCompletion(LONG timeout_ms, LONG* code) override {
        if (code == nullptr) return E_POINTER;
        *code = 0;
        if (state_ != State_Running) return VFW_E_WRONG_STATE;
        const uint64_t deadline = NowMs() + static_cast<uint32_t>(timeout_ms);
        for (;;) {
            {
                D_CAutoLock events(&event_lock_);
                for (auto it = queue_.begin(); it != queue_.end(); ++it) {
                    if (it->code == EC_COMPLETE || it->code == EC_ERRORABORT ||
                        it->code == EC_USERABORT) {
                        *code = it->code;
                        queue_.erase(it);
                        if (queue_.empty()) ResetEvent(event_ready_);
                        return S_OK;
                    }
                }
                // The events left in the queue do not interest this method, so the signal is
                // cleared even though the queue may not be empty. Otherwise the wait below would
                // return at once and the loop would spin.
                ResetEvent(event_ready_);
            }
            const uint64_t now = NowMs();
            if (timeout_ms >= 0 && now >= deadline) return E_ABORT;
            // The remaining time shrinks after each wake-up: with a 500 ms timeout begun at 1000,
            // an unrelated event at 1200 leaves a wait of 300.
            const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(deadline - now);
            WaitForSingleObject(event_ready_, wait);
        }
    }

    // Nothing is freed, because the queue stores the parameters as plain numbers and takes no
    // ownership of what they refer to.
    HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

    // ---- IMediaSeeking
    HRESULT GetCapabilities(DWORD* capabilities) override {
        if (capabilities == nullptr) return E_POINTER;
        *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetCurrentPos |
                        AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
        return S_OK;
    }

    HRESULT GetDuration(LONGLONG* duration) override {
        if (duration == nullptr) return E_POINTER;
        return FirstSeeking([&](IMediaSeeking* s) { return s->GetDuration(duration); });
    }

    HRESULT GetStopPosition(LONGLONG* stop) override {
        if (stop == nullptr) return E_POINTER;
        return FirstSeeking([&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
    }

    // Computes the position from the clock instead of asking a renderer: last seek target plus
    // stream time. With a base of 30,000,000 and 5,000,000 elapsed it reports 35,000,000.
    HRESULT GetCurrentPosition(LONGLONG* current) override {
        if (current == nullptr) return E_POINTER;
        D_CAutoLock lock(&lock_);
        LONGLONG stop = 0;
        const bool has_stop = SUCCEEDED(GetStopPosition(&stop));
        bool complete;
        {
            D_CAutoLock events(&event_lock_);
            complete =
                state_ == State_Running && renderers_at_run_ > 0 && completes_ >= renderers_at_run_;
        }
        LONGLONG position =
            seek_base_ + (state_ == State_Running ? StreamTimeNow() : paused_stream_time_);
        if (position < seek_base_) position = seek_base_;
        // The clock keeps advancing after the last sample, and may also lag slightly at
        // completion. Both cases report exactly the stop position, if a renderer supplies one.
        if (has_stop && (complete || position > stop)) position = stop;
        *current = position;
        return S_OK;
    }

    // Passes the seek to all connected renderers, with the graph paused meanwhile if it was
    // running, then restarts it.
    HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                         DWORD stop_flags) override {
        D_CAutoLock lock(&lock_);
        const FILTER_STATE before = state_;
        if (before == State_Running) Pause();
        HRESULT result = FirstSeeking(
            [&](IMediaSeeking* s) {
                return s->SetPositions(current, current_flags, stop, stop_flags);
            },
            true);
        // The position is rebased for an absolute seek with a value. Stream time restarts at zero
        // there, so the next Run applies the start lead again.
        if ((current_flags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning &&
            current != nullptr) {
            seek_base_ = *current;
            paused_stream_time_ = 0;
            D_CAutoLock events(&event_lock_);
            completes_ = 0;
            run_renderers_ = ConnectedRenderers();
            // A completion queued before the seek belongs to the old playback; left in place it
            // would end the next WaitForCompletion immediately.
            queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                        [](const GraphEvent& e) { return e.code == EC_COMPLETE; }),
                         queue_.end());
        }
        if (before == State_Running) Run();
        return result;
    }

    HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override {
        // Either pointer may be null. The result reflects the stop position alone, and is S_OK
        // when that was not requested.
        if (current != nullptr) GetCurrentPosition(current);
        if (stop != nullptr) return GetStopPosition(stop);
        return S_OK;
    }

    // ---- IBasicAudio: the first filter that has a volume.
    HRESULT put_Volume(LONG volume) override {
        return FirstAudio([&](IBasicAudio* a) { return a->put_Volume(volume); });
    }
    HRESULT get_Volume(LONG* volume) override {
        return FirstAudio([&](IBasicAudio* a) { return a->get_Volume(volume); });
    }
    HRESULT put_Balance(LONG balance) override {
        return FirstAudio([&](IBasicAudio* a) { return a->put_Balance(balance); });
    }
    HRESULT get_Balance(LONG* balance) override {
        return FirstAudio([&](IBasicAudio* a) { return a->get_Balance(balance); });
    }

  private:
    // Reference times count 100 ns units, 10000 to the millisecond.
    static constexpr REFERENCE_TIME kStartLead = 10 * 10000;  // 10 ms

    IBaseFilter* FindByName(const std::u16string& name) {
        for (FilterEntry& e : filters_)
            if (e.name == name) return e.filter;
        return nullptr;
    }

    REFERENCE_TIME ClockNow() {
        REFERENCE_TIME now = 0;
        if (clock_ != nullptr) clock_->GetTime(&now);
        return now;
    }

    REFERENCE_TIME StreamTimeNow() {
        if (clock_ == nullptr) return 0;
        // During the start lead the start lies in the future and the difference is negative;
        // stream time is held at zero until then.
        REFERENCE_TIME t = ClockNow() - run_start_;
        return t > 0 ? t : 0;
    }

    // The division gives milliseconds for a counter running at 10 MHz: 25,000,000 ticks become
    // 2500.
    static uint64_t NowMs() {
        LARGE_INTEGER c;
        QueryPerformanceCounter(&c);
        return static_cast<uint64_t>(c.QuadPart) / 10000;
    }

    // An unconnected output counts as well, so a filter that could pass data on is not taken for a
    // renderer.
    static bool HasOutputPins(IBaseFilter* f) {
        PinList pins(f);
        for (IPin* p : pins.pins)
            if (DirectionOf(p) == PINDIR_OUTPUT) return true;
        return false;
    }

    static bool HasConnectedInput(IBaseFilter* f) {
        PinList pins(f);
        for (IPin* p : pins.pins)
            if (DirectionOf(p) == PINDIR_INPUT && IsPinConnected(p)) return true;
        return false;
    }

    // Renderers: filters with a connected input and no output.
    std::vector<IBaseFilter*> ConnectedRenderers() {
        // The pointers are borrowed from filters_. Notify merely compares them with what a filter
        // reports.
        std::vector<IBaseFilter*> list;
        for (FilterEntry& e : filters_)
            if (!HasOutputPins(e.filter) && HasConnectedInput(e.filter)) list.push_back(e.filter);
        return list;
    }

    // Every filter after the filters downstream of it, so that a filter never delivers to one
    // that has not started yet.
    std::vector<IBaseFilter*> DownstreamFirst() {
        std::vector<IBaseFilter*> order;
        std::vector<IBaseFilter*> visiting;
        // Starting from each filter in turn also reaches filters that are connected to nothing.
        // For source, decoder and renderer in a chain the result is renderer, decoder, source.
        for (FilterEntry& e : filters_) Visit(e.filter, order, visiting);
        return order;
    }

    // Depth-first walk along connected outputs. A filter is appended after everything it feeds has
    // been appended.
    void Visit(IBaseFilter* f, std::vector<IBaseFilter*>& order,
               std::vector<IBaseFilter*>& visiting) {
        if (std::find(order.begin(), order.end(), f) != order.end()) return;
        // Meeting a filter that is still being visited means the connections form a loop;
        // returning here ends the recursion.
        if (std::find(visiting.begin(), visiting.end(), f) != visiting.end()) return;
        visiting.push_back(f);
        PinList pins(f);
        for (IPin* p : pins.pins) {
            if (DirectionOf(p) != PINDIR_OUTPUT) continue;
            IPin* peer = nullptr;
            if (FAILED(p->ConnectedTo(&peer)) || peer == nullptr) continue;
            IBaseFilter* down = FilterOfPin(peer);
            peer->Release();
            if (down != nullptr) Visit(down, order, visiting);
        }
        order.push_back(f);
    }

    // Offers the call to connected renderers that have IMediaSeeking, in the order they were
    // added. Normally the first success ends it. With `all` set they are all called and the last
    // success is returned. If none succeeds, the result is E_NOTIMPL.
    template <typename Call>
    HRESULT FirstSeeking(Call call, bool all = false) {
        HRESULT result = E_NOTIMPL;
        for (FilterEntry& e : filters_) {
            if (HasOutputPins(e.filter) || !HasConnectedInput(e.filter)) continue;
            void* s = nullptr;
            if (FAILED(e.filter->QueryInterface(IID_IMediaSeeking, &s))) continue;
            HRESULT hr = call(static_cast<IMediaSeeking*>(s));
            static_cast<IMediaSeeking*>(s)->Release();
            if (SUCCEEDED(hr)) {
                result = hr;
                if (!all) return hr;
            }
        }
        return result;
    }

    // Unlike FirstSeeking, this stops at the first filter that has the interface, connected or
    // not, and returns its result even if the call failed.
    template <typename Call>
    HRESULT FirstAudio(Call call) {
        D_CAutoLock lock(&lock_);
        for (FilterEntry& e : filters_) {
            void* a = nullptr;
            if (FAILED(e.filter->QueryInterface(IID_IBasicAudio, &a))) continue;
            HRESULT hr = call(static_cast<IBasicAudio*>(a));
            static_cast<IBasicAudio*>(a)->Release();
            return hr;
        }
        return E_NOTIMPL;
    }

    // Connects `out` to `in`, directly or through filters this layer can make.
    HRESULT ConnectVia(IPin* out, IPin* in, int depth) {
        // The direct attempt comes before the depth check, so the last inserted filter still gets
        // its chance to reach `in`.
        if (SUCCEEDED(out->Connect(in, nullptr))) return S_OK;
        if (depth >= kMaxRenderDepth) return VFW_E_CANNOT_CONNECT;
        int count = 0;
        const dshow::InsertableFilter* table = dshow::InsertableFilters(&count);
        for (int i = 0; i < count; ++i) {
            IBaseFilter* f = nullptr;
            if (FAILED(table[i].create(&f))) continue;
            if (FAILED(AddFilter(f, table[i].name))) {
                f->Release();
                continue;
            }
            // The reference held by the graph keeps the filter alive for the rest of this pass,
            // until RemoveFilter.
            f->Release();
            bool done = false;
            if (ConnectToFreeInput(out, f)) {
                PinList pins(f);
                for (IPin* p : pins.pins) {
                    if (DirectionOf(p) != PINDIR_OUTPUT || IsPinConnected(p)) continue;
                    if (SUCCEEDED(ConnectVia(p, in, depth + 1))) {
                        done = true;
                        break;
                    }
                }
            }
            if (done) return S_OK;
            // Removal also disconnects `out` from the filter, which frees `out` for the next
            // candidate in the table.
            RemoveFilter(f);
        }
        return VFW_E_CANNOT_CONNECT;
    }

    // Tries every free input pin of `f`.
    static bool ConnectToFreeInput(IPin* out, IBaseFilter* f) {
        PinList pins(f);
        for (IPin* p : pins.pins) {
            if (DirectionOf(p) != PINDIR_INPUT || IsPinConnected(p)) continue;
            if (SUCCEEDED(out->Connect(p, nullptr))) return true;
        }
        return false;
    }

    // Finds a filter for `out` and, through TryRenderThrough, for everything behind that filter.
    // The two methods call each other, one depth step per filter, until a filter has no free
    // output left.
    HRESULT RenderPin(IPin* out, int depth) {
        if (IsPinConnected(out)) return VFW_E_ALREADY_CONNECTED;
        if (depth >= kMaxRenderDepth) return VFW_E_CANNOT_RENDER;
        // The filter that owns the pin is left out of the candidates, so its output is not
        // connected back to its own input.
        IBaseFilter* own = FilterOfPin(out);
        // The filters already in the graph first.
        std::vector<IBaseFilter*> present;
        for (FilterEntry& e : filters_)
            if (e.filter != own) present.push_back(e.filter);
        for (IBaseFilter* f : present) {
            f->AddRef();
            HRESULT hr = TryRenderThrough(out, f, depth, false);
            f->Release();
            if (SUCCEEDED(hr)) return S_OK;
        }
        int count = 0;
        const dshow::InsertableFilter* table = dshow::InsertableFilters(&count);
        for (int i = 0; i < count; ++i) {
            IBaseFilter* f = nullptr;
            if (FAILED(table[i].create(&f))) continue;
            if (FAILED(AddFilter(f, table[i].name))) {
                f->Release();
                continue;
            }
            // The local reference is kept over this call, since on failure it removes the filter
            // from the graph and would otherwise destroy it before the release below.
            HRESULT hr = TryRenderThrough(out, f, depth, true);
            f->Release();
            if (SUCCEEDED(hr)) return S_OK;
        }
        return VFW_E_CANNOT_RENDER;
    }

    // Connects `out` to a free input of `f` and renders every output of `f`; undoes it all
    // when something fails (and takes `f` out again when it was inserted for this).
    HRESULT TryRenderThrough(IPin* out, IBaseFilter* f, int depth, bool inserted) {
        // Taken after an inserted `f` has joined, so `f` itself is in this list. TearDown thus
        // removes just what was added behind it, and `f` is left to the end of this method.
        std::vector<IBaseFilter*> before;
        for (FilterEntry& e : filters_) before.push_back(e.filter);
        if (ConnectToFreeInput(out, f)) {
            // A filter with no free output is a success as soon as it is connected; a renderer
            // ends the recursion this way.
            bool ok = true;
            {
                PinList pins(f);
                for (IPin* p : pins.pins) {
                    if (DirectionOf(p) != PINDIR_OUTPUT || IsPinConnected(p)) continue;
                    if (FAILED(RenderPin(p, depth + 1))) {
                        ok = false;
                        break;
                    }
                }
            }
            if (ok) return S_OK;
            // Needed when one output was rendered and a later one failed: the chain built behind
            // the first must go too.
            TearDown(f, before);
            IPin* peer = nullptr;
            // Both ends are cleared, so that `out` and the input of `f` can be used by the next
            // attempt.
            if (SUCCEEDED(out->ConnectedTo(&peer)) && peer != nullptr) {
                peer->Disconnect();
                peer->Release();
            }
            out->Disconnect();
        }
        if (inserted) RemoveFilter(f);
        return VFW_E_CANNOT_RENDER;
    }

    // Disconnects everything downstream of `f` and removes the filters that were not in the
    // graph before (`kept`).
    void TearDown(IBaseFilter* f, const std::vector<IBaseFilter*>& kept) {
        PinList pins(f);
        for (IPin* p : pins.pins) {
            if (DirectionOf(p) != PINDIR_OUTPUT) continue;
            IPin* peer = nullptr;
            if (FAILED(p->ConnectedTo(&peer)) || peer == nullptr) continue;
            // Looked up before the pins are disconnected and then referenced, because the
            // recursion and RemoveFilter could otherwise leave `down` dangling.
            IBaseFilter* down = FilterOfPin(peer);
            peer->Disconnect();
            p->Disconnect();
            peer->Release();
            if (down == nullptr) continue;
            down->AddRef();
            TearDown(down, kept);
            if (std::find(kept.begin(), kept.end(), down) == kept.end()) RemoveFilter(down);
            down->Release();
        }
    }

    // Guards the filter list, clock and state changes. When both locks are needed, this one is
    // taken first.
    D_CCritSec lock_;
    D_CCritSec event_lock_;  // never held while taking lock_: filters report from their threads
    // In the order of adding, which decides which filter is tried first for rendering, seeking and
    // volume.
    std::vector<FilterEntry> filters_;
    IReferenceClock* clock_ = nullptr;
    FILTER_STATE state_ = State_Stopped;
    // Clock time at which stream time is zero.
    REFERENCE_TIME run_start_ = 0;
    // Stream time at the last pause; zero after a stop or an absolute seek.
    REFERENCE_TIME paused_stream_time_ = 0;
    // Media position that corresponds to stream time zero.
    LONGLONG seek_base_ = 0;
    // This queue, the event and the completion counters below are changed under event_lock_.
    std::deque<GraphEvent> queue_;
    HANDLE event_ready_;
    std::vector<IBaseFilter*> run_renderers_;  // those that have not completed yet
    int renderers_at_run_ = 0;
    int completes_ = 0;
};

win32::ComClassRegistration g_filter_graph(CLSID_FilterGraph, [](REFIID iid, void** out) {
    auto* graph = new (std::nothrow) FilterGraph;
    if (graph == nullptr) return E_OUTOFMEMORY;
    // A temporary reference covers the query. If the interface is not supported, the release below
    // brings the count to zero and destroys the graph; otherwise the caller's reference remains.
    graph->NonDelegatingAddRef();
    HRESULT hr = graph->NonDelegatingQueryInterface(iid, out);
    graph->NonDelegatingRelease();
    return hr;
});

}  // namespace

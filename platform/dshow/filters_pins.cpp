// Reference counting, the filter base, the pin base with media-type negotiation, and the push
// input and output pins with their allocator agreement.
#include <cstring>
#include <new>

#include "platform/dshow/base_classes.h"
#include "platform/win32/kernel/kernel.h"

namespace {

// The target must hold 128 characters: up to 127 are copied and the terminator follows. Longer
// names are cut, and a null source gives an empty name.
void CopyName(WCHAR* target, LPCWSTR source) {
    size_t i = 0;
    if (source != nullptr)
        for (; i < 127 && source[i] != 0; ++i) target[i] = source[i];
    target[i] = 0;
}

// Exact, case-sensitive comparison; neither argument may be null.
bool SameName(LPCWSTR a, LPCWSTR b) {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == 0) return true;
    }
}

// Reads the pins of the filter live by index instead of copying the list, and holds the filter so
// that they stay valid.
class PinEnumerator : public D_CUnknownBase, public IEnumPins {
  public:
    explicit PinEnumerator(D_CFilterBase* filter) : D_CUnknownBase("EnumPins"), filter_(filter) {
        filter_->AddRef();
    }
    ~PinEnumerator() override { filter_->Release(); }
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IEnumPins || riid == IID_IUnknown)
            return GetInterface(static_cast<IEnumPins*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (pins == nullptr) return E_POINTER;
        ULONG n = 0;
        while (n < count && position_ < filter_->GetPinCount()) {
            D_CPinBase* pin = filter_->GetPin(position_++);
            // An index without a pin is skipped and does not count towards the number requested.
            if (pin == nullptr) continue;
            pins[n] = pin;
            // For a D_CPinBase the reference lands on the filter, which the caller thereby keeps
            // alive.
            pin->AddRef();
            ++n;
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        position_ += static_cast<int>(count);
        return position_ <= filter_->GetPinCount() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }

  private:
    D_CFilterBase* filter_;
    int position_ = 0;
};

// Asks the pin for its type number 0, 1, 2 and so on until it answers with something other than
// S_OK. It holds the pin, and thus its filter, meanwhile.
class TypeEnumerator : public D_CUnknownBase, public IEnumMediaTypes {
  public:
    explicit TypeEnumerator(D_CPinBase* pin) : D_CUnknownBase("EnumMediaTypes"), pin_(pin) {
        pin_->AddRef();
    }
    ~TypeEnumerator() override { pin_->Release(); }
    DECLARE_D_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown)
            return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (types == nullptr) return E_POINTER;
        ULONG n = 0;
        while (n < count) {
            AM_MEDIA_TYPE type;
            InitMediaType(&type);
            if (pin_->GetMediaType(position_, &type) != S_OK) {
                FreeMediaType(type);
                break;
            }
            ++position_;
            // The caller receives its own copy and must free it; the local type is released in
            // each pass.
            types[n] = CreateMediaType(&type);
            FreeMediaType(type);
            if (types[n] == nullptr) break;
            ++n;
        }
        if (fetched != nullptr) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        position_ += static_cast<int>(count);
        // The number of types is not known in advance, so skipping past the end is noticed only by
        // the following Next.
        return S_OK;
    }
    HRESULT Reset() override {
        position_ = 0;
        return S_OK;
    }

  private:
    D_CPinBase* pin_;
    int position_ = 0;
};

}  // namespace

// ---- D_CUnknownBase

D_CUnknownBase::D_CUnknownBase(const char* object_name) : object_name_(object_name) {}

// End of the query chain: derived classes come here for interfaces they do not know, and the
// output pointer is cleared as COM requires.
HRESULT D_CUnknownBase::NonDelegatingQueryInterface(REFIID, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG D_CUnknownBase::NonDelegatingAddRef() {
    return static_cast<ULONG>(++references_);
}

ULONG D_CUnknownBase::NonDelegatingRelease() {
    const LONG left = --references_;
    if (left == 0) {
        // With the count at 1, a matched AddRef and Release made by a destructor goes 1, 2, 1 and
        // does not reach zero again.
        references_ = 1;  // a release during destruction must not delete twice
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

// ---- D_CFilterBase

D_CFilterBase::D_CFilterBase(const char* object_name, IUnknown*, D_CCritSec* lock, REFCLSID clsid,
                             HRESULT*)
    : D_CUnknownBase(object_name), lock_(lock), clsid_(clsid) {}

D_CFilterBase::~D_CFilterBase() {
    if (clock_ != nullptr) clock_->Release();
}

HRESULT D_CFilterBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // These interfaces share one inheritance line, so a single IBaseFilter pointer serves them all
    // and gives the filter one identity.
    if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist ||
        riid == IID_IUnknown)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    return D_CUnknownBase::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT D_CFilterBase::GetClassID(CLSID* clsid) {
    if (clsid == nullptr) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

// Deactivates every connected pin even if one fails, and returns the first error. The filter ends
// up Stopped in either case, which is the state that Disconnect and new connections require.
HRESULT D_CFilterBase::Stop() {
    D_CAutoLock lock(lock_);
    HRESULT result = S_OK;
    if (state_ != State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            D_CPinBase* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                HRESULT hr = pin->Inactive();
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    state_ = State_Stopped;
    return result;
}

HRESULT D_CFilterBase::Pause() {
    D_CAutoLock lock(lock_);
    // Pins are activated on leaving Stopped; coming from Running, just the state changes. A pin
    // that fails ends the call with the filter still Stopped.
    if (state_ == State_Stopped) {
        for (int i = 0; i < GetPinCount(); ++i) {
            D_CPinBase* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    state_ = State_Paused;
    return S_OK;
}

// Goes through Pause when stopped, under the same lock, so the lock must be re-entrant. A call
// while already running just stores the new start time.
HRESULT D_CFilterBase::Run(REFERENCE_TIME start) {
    D_CAutoLock lock(lock_);
    if (state_ == State_Stopped) {
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // Stored before the pins run, so that a pin asking for StreamTime in its Run already gets the
    // new base.
    start_ = start;
    if (state_ == State_Paused) {
        for (int i = 0; i < GetPinCount(); ++i) {
            D_CPinBase* pin = GetPin(i);
            if (pin != nullptr && pin->IsConnected()) {
                HRESULT hr = pin->Run(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    state_ = State_Running;
    return S_OK;
}

HRESULT D_CFilterBase::GetState(DWORD, FILTER_STATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT D_CFilterBase::SetSyncSource(IReferenceClock* clock) {
    D_CAutoLock lock(lock_);
    // Referencing the new clock first covers the case where it is the same object as the old one.
    if (clock != nullptr) clock->AddRef();
    if (clock_ != nullptr) clock_->Release();
    clock_ = clock;
    return S_OK;
}

HRESULT D_CFilterBase::GetSyncSource(IReferenceClock** clock) {
    if (clock == nullptr) return E_POINTER;
    D_CAutoLock lock(lock_);
    *clock = clock_;
    // S_OK with a null clock is possible; it means that no clock is set.
    if (clock_ != nullptr) clock_->AddRef();
    return S_OK;
}

HRESULT D_CFilterBase::EnumPins(IEnumPins** pins) {
    if (pins == nullptr) return E_POINTER;
    auto* e = new (std::nothrow) PinEnumerator(this);
    if (e == nullptr) return (*pins = nullptr), E_OUTOFMEMORY;
    // The interface query supplies the first reference on the new enumerator, which belongs to the
    // caller.
    return GetInterface(static_cast<IEnumPins*>(e), reinterpret_cast<void**>(pins));
}

// The identifier of a pin is its name, matching what QueryId returns. Of two pins with the same
// name the lower index wins.
HRESULT D_CFilterBase::FindPin(LPCWSTR id, IPin** pin) {
    if (id == nullptr || pin == nullptr) return E_POINTER;
    for (int i = 0; i < GetPinCount(); ++i) {
        D_CPinBase* p = GetPin(i);
        if (p == nullptr) continue;
        PIN_INFO info;
        p->QueryPinInfo(&info);
        // QueryPinInfo added a reference on the filter; it is returned at once, as just the name
        // is needed.
        if (info.pFilter != nullptr) info.pFilter->Release();
        if (SameName(info.achName, id))
            return GetInterface(static_cast<IPin*>(p), reinterpret_cast<void**>(pin));
    }
    *pin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT D_CFilterBase::QueryFilterInfo(FILTER_INFO* info) {
    if (info == nullptr) return E_POINTER;
    CopyName(info->achName, name_);
    info->pGraph = graph_;
    // The caller must release the graph pointer it receives.
    if (graph_ != nullptr) graph_->AddRef();
    return S_OK;
}

// Joins a graph, or leaves it when `graph` is null. The graph and sink pointers are not counted:
// the graph holds its filters, so counted pointers back would keep both alive forever.
HRESULT D_CFilterBase::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
    D_CAutoLock lock(lock_);
    graph_ = graph;
    sink_ = nullptr;
    if (graph != nullptr) {
        void* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, &sink))) {
            sink_ = static_cast<IMediaEventSink*>(sink);
            sink_->Release();  // the graph outlives its membership
        }
        CopyName(name_, name);
    } else {
        name_[0] = 0;
    }
    return S_OK;
}

// Time since the start given to Run. It is negative during a start lead: with a start 100,000
// units ahead of the clock it begins at -100,000.
HRESULT D_CFilterBase::StreamTime(REFERENCE_TIME* time) {
    if (clock_ == nullptr) return E_FAIL;
    REFERENCE_TIME now = 0;
    HRESULT hr = clock_->GetTime(&now);
    if (FAILED(hr)) return hr;
    *time = now - start_;
    return S_OK;
}

HRESULT D_CFilterBase::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink = sink_;
    if (sink == nullptr) return E_NOTIMPL;
    // The graph matches a completion by the filter pointer in param2, and ignores one that matches
    // no renderer. Filling it in here lets filters pass zero.
    if (code == EC_COMPLETE && param2 == 0)
        param2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

// ---- D_CPinBase

D_CPinBase::D_CPinBase(const char* object_name, D_CFilterBase* filter, D_CCritSec* lock, HRESULT*,
                       LPCWSTR name, PIN_DIRECTION direction)
    : D_CUnknownBase(object_name), filter_(filter), lock_(lock), direction_(direction) {
    CopyName(name_, name);
    // Puts the type into a state that FreeMediaType can handle, since the destructor frees it even
    // if the pin was never connected.
    InitMediaType(&type_);
}

D_CPinBase::~D_CPinBase() {
    if (connected_ != nullptr) connected_->Release();
    FreeMediaType(type_);
}

HRESULT D_CPinBase::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IPin || riid == IID_IUnknown)
        return GetInterface(static_cast<IPin*>(this), ppv);
    return D_CUnknownBase::NonDelegatingQueryInterface(riid, ppv);
}

// A pin lives as long as its filter, which counts its references.
ULONG D_CPinBase::NonDelegatingAddRef() {
    return filter_->AddRef();
}
ULONG D_CPinBase::NonDelegatingRelease() {
    return filter_->Release();
}

HRESULT D_CPinBase::Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
    if (receive_pin == nullptr) return E_POINTER;
    D_CAutoLock lock(lock_);
    // Both checks happen once, before any type is tried; a pin cannot be reconnected without a
    // Disconnect, nor while its filter is active.
    if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
    return AgreeMediaType(receive_pin, type);
}

// A fully specified type gets exactly one attempt. With a missing or partial type, the types
// offered by both pins are tried until one connects.
HRESULT D_CPinBase::AgreeMediaType(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
    const bool complete = type != nullptr && !(type->majortype == GUID_NULL) &&
                          !(type->subtype == GUID_NULL) && !(type->formattype == GUID_NULL);
    if (complete) return AttemptConnection(receive_pin, type);
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    // The receiving pin's types first, then this pin's.
    for (int round = 0; round < 2; ++round) {
        IEnumMediaTypes* e = nullptr;
        HRESULT hr = round == 0 ? receive_pin->EnumMediaTypes(&e) : EnumMediaTypes(&e);
        if (FAILED(hr) || e == nullptr) continue;
        hr = TryMediaTypes(receive_pin, type, e);
        e->Release();
        if (SUCCEEDED(hr)) return S_OK;
        // A specific error, such as one from the allocator agreement, is kept in preference to the
        // general "no acceptable types".
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
    }
    return last;
}

// Tries the enumerated types that fit the partial type. Each failed attempt undoes itself, so the
// next one starts from an unconnected pin.
HRESULT D_CPinBase::TryMediaTypes(IPin* receive_pin, const AM_MEDIA_TYPE* type,
                                  IEnumMediaTypes* e) {
    HRESULT last = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (e->Next(1, &candidate, &fetched) != S_OK || fetched != 1) break;
        HRESULT hr = VFW_E_NO_ACCEPTABLE_TYPES;
        if (MediaTypeMatchesPartial(*candidate, type))
            hr = AttemptConnection(receive_pin, candidate);
        // The candidate can be freed even after success, because SetMediaType stores a copy.
        DeleteMediaType(candidate);
        if (SUCCEEDED(hr)) return S_OK;
        if (hr != VFW_E_NO_ACCEPTABLE_TYPES) last = hr;
    }
    return last;
}

// Makes the connection from this side in a fixed order: check the peer, check the type, record
// both, let the peer accept, then complete. Any failure returns the pin to unconnected.
HRESULT D_CPinBase::AttemptConnection(IPin* receive_pin, const AM_MEDIA_TYPE* type) {
    HRESULT hr = CheckConnect(receive_pin);
    if (FAILED(hr)) {
        // Called even though nothing is connected yet, because an override of CheckConnect may
        // already have taken something, as the output pin does with input_pin_.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        // A success code other than S_OK, such as S_FALSE, still means the type was refused and is
        // turned into an error.
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    // Set before the peer is called, so that overrides of SetMediaType and CompleteConnect can
    // already use the connection.
    connected_ = receive_pin;
    connected_->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = receive_pin->ReceiveConnection(this, type);
        if (SUCCEEDED(hr)) {
            // The peer has accepted by now, so an output pin can settle the allocator with an
            // input that is already connected.
            hr = CompleteConnect(receive_pin);
            if (SUCCEEDED(hr)) return S_OK;
            // The peer believes it is connected at this point and has to be told otherwise.
            receive_pin->Disconnect();
        }
    }
    connected_->Release();
    connected_ = nullptr;
    FreeMediaType(type_);
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_CANNOT_CONNECT;
}

// The receiving half of AttemptConnection, with the same checks and the same undoing. It does not
// call the connector's Disconnect on failure; the connector cleans up its own side when it sees
// the error.
HRESULT D_CPinBase::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connector == nullptr || type == nullptr) return E_POINTER;
    D_CAutoLock lock(lock_);
    if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
    if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(connector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    connected_ = connector;
    connected_->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(connector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    connected_->Release();
    connected_ = nullptr;
    FreeMediaType(type_);
    BreakConnect();
    return hr;
}

// Clears this side alone; whoever breaks a connection must call it on both pins. It is refused
// unless the filter is stopped.
HRESULT D_CPinBase::Disconnect() {
    D_CAutoLock lock(lock_);
    if (!filter_->IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT D_CPinBase::DisconnectInternal() {
    // Not an error: S_FALSE is a success code, so disconnecting twice does no harm.
    if (connected_ == nullptr) return S_FALSE;
    // Runs while connected_ is still set, so an override can use the peer. If it fails, the
    // connection stays.
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    connected_->Release();
    connected_ = nullptr;
    FreeMediaType(type_);
    InitMediaType(&type_);
    return S_OK;
}

HRESULT D_CPinBase::ConnectedTo(IPin** pin) {
    if (pin == nullptr) return E_POINTER;
    D_CAutoLock lock(lock_);
    *pin = connected_;
    if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
    connected_->AddRef();
    return S_OK;
}

HRESULT D_CPinBase::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    D_CAutoLock lock(lock_);
    if (connected_ == nullptr) {
        // Clearing the structure gives the caller a defined, empty type instead of leftovers.
        std::memset(type, 0, sizeof(*type));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(type, &type_);
}

HRESULT D_CPinBase::QueryPinInfo(PIN_INFO* info) {
    if (info == nullptr) return E_POINTER;
    info->pFilter = filter_;
    // The caller owns this reference and must release pFilter.
    filter_->AddRef();
    info->dir = direction_;
    CopyName(info->achName, name_);
    return S_OK;
}

HRESULT D_CPinBase::QueryDirection(PIN_DIRECTION* dir) {
    if (dir == nullptr) return E_POINTER;
    *dir = direction_;
    return S_OK;
}

HRESULT D_CPinBase::QueryId(LPWSTR* id) {
    if (id == nullptr) return E_POINTER;
    size_t n = 0;
    while (name_[n] != 0) ++n;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc((n + 1) * sizeof(WCHAR)));
    if (*id == nullptr) return E_OUTOFMEMORY;
    std::memcpy(*id, name_, (n + 1) * sizeof(WCHAR));
    return S_OK;
}

HRESULT D_CPinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (type == nullptr) return E_POINTER;
    HRESULT hr = CheckMediaType(type);
    // Reduces every refusal, errors included, to S_FALSE.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT D_CPinBase::EnumMediaTypes(IEnumMediaTypes** types) {
    if (types == nullptr) return E_POINTER;
    auto* e = new (std::nothrow) TypeEnumerator(this);
    if (e == nullptr) return (*types = nullptr), E_OUTOFMEMORY;
    return GetInterface(static_cast<IEnumMediaTypes*>(e), reinterpret_cast<void**>(types));
}

HRESULT D_CPinBase::EndOfStream() {
    return S_OK;
}

HRESULT D_CPinBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    segment_start_ = start;
    segment_stop_ = stop;
    segment_rate_ = rate;
    return S_OK;
}

HRESULT D_CPinBase::SetMediaType(const AM_MEDIA_TYPE* type) {
    // The old type is freed before the copy, so `type` must not point to type_ itself.
    FreeMediaType(type_);
    return CopyMediaType(&type_, type);
}

HRESULT D_CPinBase::CheckConnect(IPin* pin) {
    PIN_DIRECTION dir;
    HRESULT hr = pin->QueryDirection(&dir);
    if (FAILED(hr)) return hr;
    // Two inputs or two outputs cannot be connected to each other.
    return dir == direction_ ? VFW_E_INVALID_DIRECTION : S_OK;
}

// Hook for derived pins. It runs after failed attempts as well as on a disconnect, so an override
// must cope with a connection that was only partly made.
HRESULT D_CPinBase::BreakConnect() {
    return S_OK;
}
HRESULT D_CPinBase::CompleteConnect(IPin*) {
    return S_OK;
}
// Any result but S_OK ends the type enumeration, so a pin that does not override this offers no
// types of its own.
HRESULT D_CPinBase::GetMediaType(int, AM_MEDIA_TYPE*) {
    return E_UNEXPECTED;
}
HRESULT D_CPinBase::Active() {
    return S_OK;
}
HRESULT D_CPinBase::Inactive() {
    return S_OK;
}
HRESULT D_CPinBase::Run(REFERENCE_TIME) {
    return S_OK;
}

// ---- D_CBaseInputPin

D_CBaseInputPin::D_CBaseInputPin(const char* object_name, D_CFilterBase* filter, D_CCritSec* lock,
                                 HRESULT* phr, LPCWSTR name)
    : D_CPinBase(object_name, filter, lock, phr, name, PINDIR_INPUT) {}

D_CBaseInputPin::~D_CBaseInputPin() {
    if (allocator_ != nullptr) allocator_->Release();
}

HRESULT D_CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return D_CPinBase::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the allocator on first request and returns the same one afterwards, until a connection
// replaces or drops it.
HRESULT D_CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (allocator == nullptr) return E_POINTER;
    D_CAutoLock lock(lock_);
    if (allocator_ == nullptr) {
        HRESULT hr = S_OK;
        auto* a = new (std::nothrow) D_CMemoryAllocator(nullptr, nullptr, &hr);
        if (a == nullptr) return (*allocator = nullptr), E_OUTOFMEMORY;
        allocator_ = a;
        // This reference belongs to the pin; the one taken further down belongs to the caller.
        allocator_->AddRef();
    }
    *allocator = allocator_;
    allocator_->AddRef();
    return S_OK;
}

HRESULT D_CBaseInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL read_only) {
    if (allocator == nullptr) return E_POINTER;
    D_CAutoLock lock(lock_);
    // Referenced before the old one is released. Often it is the very allocator that GetAllocator
    // handed out, which would otherwise risk being destroyed here.
    allocator->AddRef();
    if (allocator_ != nullptr) allocator_->Release();
    allocator_ = allocator;
    read_only_ = read_only != FALSE;
    return S_OK;
}

HRESULT D_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    // The output pin ignores this result and goes on with zeroed requirements and an alignment of
    // 1.
    return E_NOTIMPL;
}

// Checks that data may arrive now and gathers the sample's properties in sample_props_ for derived
// classes. An override must continue only on S_OK, because S_FALSE means the sample is dropped
// during a flush.
HRESULT D_CBaseInputPin::Receive(IMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    std::memset(&sample_props_, 0, sizeof(sample_props_));
    void* two = nullptr;
    // IMediaSample2 delivers everything in one call. For older samples the same structure is
    // assembled from the single getters; there the type-changed flag stays clear.
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, &two))) {
        auto* s2 = static_cast<IMediaSample2*>(two);
        s2->GetProperties(sizeof(sample_props_), reinterpret_cast<BYTE*>(&sample_props_));
        s2->Release();
    } else {
        sample_props_.cbData = sizeof(sample_props_);
        if (sample->GetTime(&sample_props_.tStart, &sample_props_.tStop) >= 0)
            sample_props_.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        if (sample->IsDiscontinuity() == S_OK)
            sample_props_.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        if (sample->IsSyncPoint() == S_OK) sample_props_.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        sample_props_.lActual = sample->GetActualDataLength();
        sample_props_.cbBuffer = sample->GetSize();
        sample->GetPointer(&sample_props_.pbBuffer);
    }
    if ((sample_props_.dwSampleFlags & AM_SAMPLE_TYPECHANGED) &&
        sample_props_.pMediaType != nullptr && CheckMediaType(sample_props_.pMediaType) != S_OK) {
        // Blocks later samples with VFW_E_RUNTIME_ERROR until EndFlush or Inactive clears it,
        // while the graph is told to abort.
        runtime_error_ = true;
        filter_->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
        return VFW_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

// Stops at the first result other than S_OK, S_FALSE included. If the third of five samples is
// refused, `processed` is 2 and its result is returned.
HRESULT D_CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (samples == nullptr || processed == nullptr) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

HRESULT D_CBaseInputPin::ReceiveCanBlock() {
    return S_OK;
}

HRESULT D_CBaseInputPin::BeginFlush() {
    D_CAutoLock lock(lock_);
    // From now on CheckStreaming answers S_FALSE, so samples are turned away without counting as
    // an error.
    flushing_ = true;
    return S_OK;
}

HRESULT D_CBaseInputPin::EndFlush() {
    D_CAutoLock lock(lock_);
    flushing_ = false;
    // A flush also ends an earlier type error, so that streaming can resume after a seek.
    runtime_error_ = false;
    return S_OK;
}

HRESULT D_CBaseInputPin::BreakConnect() {
    if (allocator_ != nullptr) {
        // Decommitted before the pin lets go of it, since the other side may still hold the
        // allocator.
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    return S_OK;
}

HRESULT D_CBaseInputPin::Inactive() {
    // The flags are cleared even without an allocator, so the next start does not inherit a flush
    // or an error.
    runtime_error_ = false;
    flushing_ = false;
    if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
    return allocator_->Decommit();
}

// The order matters: a flush is reported before a runtime error, so a sample arriving during a
// flush gets S_FALSE even when an error is pending.
HRESULT D_CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (filter_->IsStopped()) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    if (runtime_error_) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// ---- D_CBaseOutputPin

D_CBaseOutputPin::D_CBaseOutputPin(const char* object_name, D_CFilterBase* filter, D_CCritSec* lock,
                                   HRESULT* phr, LPCWSTR name)
    : D_CPinBase(object_name, filter, lock, phr, name, PINDIR_OUTPUT) {}

D_CBaseOutputPin::~D_CBaseOutputPin() {
    if (allocator_ != nullptr) allocator_->Release();
    if (input_pin_ != nullptr) input_pin_->Release();
}

// Besides the direction, the peer must offer IMemInputPin. The interface is kept for the allocator
// agreement and for Deliver.
HRESULT D_CBaseOutputPin::CheckConnect(IPin* pin) {
    HRESULT hr = D_CPinBase::CheckConnect(pin);
    if (FAILED(hr)) return hr;
    void* mem = nullptr;
    hr = pin->QueryInterface(IID_IMemInputPin, &mem);
    if (FAILED(hr)) return hr;
    // Runs once per attempted type, so an interface left from an earlier check is released before
    // it is replaced.
    if (input_pin_ != nullptr) input_pin_->Release();
    input_pin_ = static_cast<IMemInputPin*>(mem);
    return S_OK;
}

// Last step of connecting: without an agreed allocator the connection fails, and AttemptConnection
// undoes it.
HRESULT D_CBaseOutputPin::CompleteConnect(IPin*) {
    if (input_pin_ == nullptr) return E_UNEXPECTED;
    IMemAllocator* allocator = nullptr;
    HRESULT hr = DecideAllocator(input_pin_, &allocator);
    if (FAILED(hr)) return hr;
    SetAllocator(allocator);
    // SetAllocator took a reference for the pin, so the one returned by DecideAllocator is given
    // back.
    allocator->Release();
    return S_OK;
}

HRESULT D_CBaseOutputPin::BreakConnect() {
    if (allocator_ != nullptr) {
        allocator_->Decommit();
        allocator_->Release();
        allocator_ = nullptr;
    }
    if (input_pin_ != nullptr) {
        input_pin_->Release();
        input_pin_ = nullptr;
    }
    return S_OK;
}

void D_CBaseOutputPin::SetAllocator(IMemAllocator* allocator) {
    if (allocator != nullptr) allocator->AddRef();
    if (allocator_ != nullptr) allocator_->Release();
    allocator_ = allocator;
}

// Tries the allocator of the input pin first, then one made here. Whichever is used must accept
// the buffer sizes and be announced to the input, so that both pins work with the same one. On
// success the caller owns a reference.
HRESULT D_CBaseOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
    *allocator = nullptr;
    ALLOCATOR_PROPERTIES props{};
    // The result is ignored on purpose: `props` starts zeroed, which serves as "no requirements"
    // when the input has none.
    pin->GetAllocatorRequirements(&props);
    if (props.cbAlign == 0) props.cbAlign = 1;
    HRESULT hr = pin->GetAllocator(allocator);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*allocator, &props);
        if (SUCCEEDED(hr)) {
            hr = pin->NotifyAllocator(*allocator, FALSE);
            if (SUCCEEDED(hr)) return S_OK;
        }
    }
    // The first allocator may be missing, if GetAllocator failed, or present but rejected; it is
    // dropped before the second try.
    if (*allocator != nullptr) {
        (*allocator)->Release();
        *allocator = nullptr;
    }
    // Errors of the first round are forgotten here; what the caller sees comes from this second
    // round.
    hr = InitAllocator(allocator);
    if (FAILED(hr)) return hr;
    hr = DecideBufferSize(*allocator, &props);
    if (SUCCEEDED(hr)) {
        hr = pin->NotifyAllocator(*allocator, FALSE);
        if (SUCCEEDED(hr)) return S_OK;
    }
    (*allocator)->Release();
    *allocator = nullptr;
    return hr;
}

HRESULT D_CBaseOutputPin::InitAllocator(IMemAllocator** allocator) {
    HRESULT hr = S_OK;
    auto* a = new (std::nothrow) D_CMemoryAllocator(nullptr, nullptr, &hr);
    if (a == nullptr) return E_OUTOFMEMORY;
    *allocator = a;
    // The new object needs a first reference, which passes to the caller.
    a->AddRef();
    return S_OK;
}

HRESULT D_CBaseOutputPin::Active() {
    if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
    // Buffers can be handed out once the allocator is committed, so this has to happen before the
    // filter starts to deliver.
    return allocator_->Commit();
}

HRESULT D_CBaseOutputPin::Inactive() {
    if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
    return allocator_->Decommit();
}

// These three notifications travel downstream and arrive at input pins. An output pin sends them
// with the Deliver methods below and refuses to receive them.
HRESULT D_CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}
HRESULT D_CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}
HRESULT D_CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

// Gets an empty sample from the agreed allocator. The caller fills it, passes it to Deliver and
// releases it.
HRESULT D_CBaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                            REFERENCE_TIME* stop, DWORD flags) {
    if (allocator_ == nullptr) return VFW_E_NO_ALLOCATOR;
    return allocator_->GetBuffer(sample, start, stop, flags);
}

// Calls the input pin directly, so the receiving filter works on the calling thread. Samples go
// through input_pin_, while the stream notifications below go through connected_.
HRESULT D_CBaseOutputPin::Deliver(IMediaSample* sample) {
    if (input_pin_ == nullptr) return VFW_E_NOT_CONNECTED;
    return input_pin_->Receive(sample);
}

HRESULT D_CBaseOutputPin::DeliverEndOfStream() {
    if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
    return connected_->EndOfStream();
}

HRESULT D_CBaseOutputPin::DeliverBeginFlush() {
    if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
    return connected_->BeginFlush();
}

HRESULT D_CBaseOutputPin::DeliverEndFlush() {
    if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
    return connected_->EndFlush();
}

HRESULT D_CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                            double rate) {
    if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
    return connected_->NewSegment(start, stop, rate);
}

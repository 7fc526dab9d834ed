// DirectShow as the library uses it: media types, the filter, pin, allocator, sample and reader
// interfaces its own filters implement, and the filter graph manager (CLSID_FilterGraph) with
// its control, seeking, event and audio interfaces, made through CoCreateInstance.
//
// The graph manager of this layer knows a handful of filters: the null renderer
// (CLSID_NullRenderer), an audio renderer that plays PCM through DirectSound, an MPEG audio
// parser and decoder over libmpg123 that pulls its input through IAsyncReader, and a source for
// uncompressed AVI files (RGB24 video, with an optional PCM track). Render tries the filters
// already in the graph before it makes any of them; RenderFile opens only AVI files. Anything
// else fails cleanly with VFW_E_CANNOT_RENDER or VFW_E_UNSUPPORTED_STREAM.
//
// The interfaces hold only the methods that the library or these filters call; the base
// classes they derive from are in platform/dshow/base_classes.h.
#pragma once

#include "platform/win32/gdi/dib.h"
#include "platform/win32/ole/ole.h"
#include "platform/win32/types.h"
#include "platform/win32/winmm/winmm.h"

using REFERENCE_TIME = LONGLONG;
// A millisecond is 10,000 units and a frame at 25 per second lasts 400,000. A 64-bit product with
// this constant overflows once the other factor passes about 922 billion.
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;  // REFERENCE_TIME counts 100 ns

// ---- Results
#define VFW_S_NO_MORE_ITEMS static_cast<HRESULT>(0x00040103)
// The severity bit is clear, so SUCCEEDED accepts this code. A caller that needs every stream
// rendered has to compare the result with S_OK.
#define VFW_S_PARTIAL_RENDER static_cast<HRESULT>(0x00040242)
// The failure codes have bit 31 set, so they are written as unsigned constants and cast. The cast
// makes them negative, which is what FAILED tests.
#define VFW_E_INVALIDMEDIATYPE static_cast<HRESULT>(0x80040200u)
#define VFW_E_NEED_OWNER static_cast<HRESULT>(0x80040202u)
#define VFW_E_ALREADY_CONNECTED static_cast<HRESULT>(0x80040204u)
#define VFW_E_FILTER_ACTIVE static_cast<HRESULT>(0x80040205u)
#define VFW_E_NO_ACCEPTABLE_TYPES static_cast<HRESULT>(0x80040207u)
#define VFW_E_INVALID_DIRECTION static_cast<HRESULT>(0x80040208u)
#define VFW_E_NOT_CONNECTED static_cast<HRESULT>(0x80040209u)
#define VFW_E_NO_ALLOCATOR static_cast<HRESULT>(0x8004020Au)
#define VFW_E_RUNTIME_ERROR static_cast<HRESULT>(0x8004020Bu)
#define VFW_E_BUFFER_NOTSET static_cast<HRESULT>(0x8004020Cu)
#define VFW_E_BUFFER_OVERFLOW static_cast<HRESULT>(0x8004020Du)
#define VFW_E_BADALIGN static_cast<HRESULT>(0x8004020Eu)
#define VFW_E_ALREADY_COMMITTED static_cast<HRESULT>(0x8004020Fu)
#define VFW_E_BUFFERS_OUTSTANDING static_cast<HRESULT>(0x80040210u)
#define VFW_E_NOT_COMMITTED static_cast<HRESULT>(0x80040211u)
#define VFW_E_SIZENOTSET static_cast<HRESULT>(0x80040212u)
#define VFW_E_NOT_FOUND static_cast<HRESULT>(0x80040216u)
#define VFW_E_CANNOT_CONNECT static_cast<HRESULT>(0x80040217u)
#define VFW_E_CANNOT_RENDER static_cast<HRESULT>(0x80040218u)
#define VFW_E_NOT_STOPPED static_cast<HRESULT>(0x80040224u)
#define VFW_E_WRONG_STATE static_cast<HRESULT>(0x80040227u)
#define VFW_E_TYPE_NOT_ACCEPTED static_cast<HRESULT>(0x8004022Au)
#define VFW_E_SAMPLE_REJECTED static_cast<HRESULT>(0x8004022Bu)
#define VFW_E_TIMEOUT static_cast<HRESULT>(0x8004022Eu)
// Not the same value as VFW_E_INVALIDMEDIATYPE, which ends in 0x200 where this ends in 0x248. A
// test for one does not catch the other.
#define VFW_E_INVALID_MEDIA_TYPE static_cast<HRESULT>(0x80040248u)
#define VFW_E_UNSUPPORTED_STREAM static_cast<HRESULT>(0x80040265u)
#define OLE_S_FIRST static_cast<HRESULT>(0x00040000)

// ---- Event codes
constexpr LONG EC_COMPLETE = 0x01;
// An abort also ends WaitForCompletion with S_OK, so look at the returned code before taking the
// stream as played to its end.
constexpr LONG EC_USERABORT = 0x02;
constexpr LONG EC_ERRORABORT = 0x03;

// ---- Identifiers
inline constexpr CLSID CLSID_FilterGraph = {
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_NullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

inline constexpr GUID MEDIATYPE_Video = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Audio = {
    0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The stream, MPEG audio, WAVE, AVI and RGB identifiers differ from each other just in the lowest
// byte of the first field, so one wrong digit can name another valid type.
inline constexpr GUID MEDIATYPE_Stream = {
    0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_MPEG1Audio = {
    0xE436EB87, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_WAVE = {
    0xE436EB8B, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_Avi = {
    0xE436EB88, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIASUBTYPE_RGB24 = {
    0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID MEDIASUBTYPE_RGB32 = {
    0xE436EB7E, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr GUID FORMAT_None = {
    0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// Says that pbFormat points to a VIDEOINFOHEADER. Check this identifier and that cbFormat covers
// the structure before casting the pointer.
inline constexpr GUID FORMAT_VideoInfo = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_WaveFormatEx = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {
    0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

// ---- Structures
struct AM_MEDIA_TYPE {
    // Types are matched from coarse to fine, majortype before subtype. Neither tells how the
    // format block is laid out; formattype does that.
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // Has a meaning when bFixedSizeSamples is set; for compressed data with samples of varying
    // length it cannot be used to size a buffer.
    ULONG lSampleSize;
    GUID formattype;
    // An owned reference: CopyMediaType adds one and FreeMediaType releases it. A plain structure
    // assignment copies this pointer and pbFormat without taking ownership, so freeing both
    // records would release and free the same things twice.
    IUnknown* pUnk;
    // Belongs together with pbFormat. Change both at once, because a copy takes this many bytes
    // from the block.
    ULONG cbFormat;
    BYTE* pbFormat;  // CoTaskMemAlloc
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    // Counts bits, not bytes: 320 by 240 pixels of RGB24 at 25 frames per second is 230,400 * 8 *
    // 25 = 46,080,000.
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // Often rounded. At 30 frames per second it is 333,333, and 30 such frames make 9,999,990
    // units, so adding it up drifts by 10 units a second; computing each time from the frame
    // number avoids that.
    REFERENCE_TIME AvgTimePerFrame;
    // Rows of an uncompressed image are padded to four bytes. An RGB24 row of 321 pixels holds 963
    // bytes but takes 964, so width times three is not a safe stride.
    BITMAPINFOHEADER bmiHeader;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

struct IBaseFilter;
struct IFilterGraph;
struct IPin;

struct PIN_INFO {
    // Whoever calls QueryPinInfo has to release this, even when just the name or direction was
    // wanted. QueryDirection gives the direction without taking a reference.
    IBaseFilter* pFilter;  // referenced
    PIN_DIRECTION dir;
    WCHAR achName[128];
};

struct FILTER_INFO {
    WCHAR achName[128];
    // Null while the filter is in no graph, so test it before releasing.
    IFilterGraph* pGraph;  // referenced
};

// Prefix and alignment add to the memory for each buffer. With cbBuffer 1000, cbPrefix 4 and
// cbAlign 16, a block needs 1004 bytes, rounded up to 1008, so four buffers laid end to end take
// 4032.
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

// Sample flags of AM_SAMPLE2_PROPERTIES.
constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x01;
constexpr DWORD AM_SAMPLE_PREROLL = 0x02;
constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x04;
constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
// Separate from AM_SAMPLE_TIMEVALID because a sample can have a start and no known stop. A sync
// point with both times set carries 0x01 | 0x10 | 0x100 = 0x111.
constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;
constexpr DWORD AM_SAMPLE_MEDIATIMEVALID = 0x400;
constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x40;
constexpr DWORD AM_STREAM_MEDIA = 0;

struct AM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    // Tells which other fields hold data: tStart needs AM_SAMPLE_TIMEVALID, tStop needs
    // AM_SAMPLE_STOPVALID, and pMediaType goes with AM_SAMPLE_TYPECHANGED. Read the flags first.
    DWORD dwSampleFlags;
    // Bytes of real data in the buffer, which must not exceed cbBuffer, the room it has.
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
};

// Seeking.
constexpr DWORD AM_SEEKING_NoPositioning = 0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 1;
constexpr DWORD AM_SEEKING_RelativePositioning = 2;
// Apply this mask before comparing the mode, since the flags may carry modifier bits above it: 0x5
// & 3 gives 1, absolute positioning.
constexpr DWORD AM_SEEKING_PositioningBitsMask = 3;
// The capability bits are a set of their own. This one has the same value as
// AM_SEEKING_AbsolutePositioning but answers GetCapabilities and is no mode for SetPositions. All
// four together are 0x39.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;

// ---- Interfaces
struct IPersist : IUnknown {
    virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

struct IReferenceClock : IUnknown {
    // The zero point is arbitrary, as the built-in clock reads the performance counter. Use
    // differences between readings, not a reading by itself.
    virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
};

struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // `start` is the clock reading at which stream time is zero, not a position in the file. With
    // start at 50,100,000, a sample stamped 400,000 is due when the clock shows 50,500,000.
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    virtual HRESULT GetState(DWORD timeout_ms, FILTER_STATE* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IEnumPins : IUnknown {
    // Each pin handed out carries a reference that the caller releases. Reaching the end gives
    // S_FALSE, which SUCCEEDED accepts, so a loop has to test for S_OK or it will not stop.
    virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
};

struct IEnumMediaTypes : IUnknown {
    // Each type comes in CoTaskMemAlloc memory with its format block; free with DeleteMediaType.
    virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;
};

// Derives in a single line from IPersist and IMediaFilter, so a filter pointer can be stopped,
// paused and run without a further query.
struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** pins) = 0;
    virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
    // The graph is not referenced by the filter.
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
};

struct IPin : IUnknown {
    // Called on the output pin, which settles a type and then calls ReceiveConnection on the input
    // pin. Both pins must agree, or neither may stay connected.
    virtual HRESULT Connect(IPin* receive_pin, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // Breaks just this pin's side. The peer has to be disconnected as well, or it goes on holding
    // a connection that its partner no longer knows.
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    // Fills a record that the caller owns. Clean it up with FreeMediaType; DeleteMediaType would
    // also free the record, which may be on the stack.
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
    virtual HRESULT QueryId(LPWSTR* id) = 0;
    // A refusal can be S_FALSE, so compare with S_OK and do not use SUCCEEDED.
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
    virtual HRESULT EndOfStream() = 0;
    // Has to get through while a streaming thread is blocked in Receive, so it must not wait for
    // the lock which that thread holds. Samples are refused from here until EndFlush.
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IMediaSample : IUnknown {
    virtual HRESULT GetPointer(BYTE** buffer) = 0;
    // The capacity of the buffer, returned as a plain number and not as an HRESULT. The bytes that
    // hold data are given by GetActualDataLength.
    virtual LONG GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    // Answers yes with S_OK and no with S_FALSE. Both pass SUCCEEDED, and the same holds for
    // IsPreroll and IsDiscontinuity.
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL preroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG length) = 0;
    // Gives S_FALSE and a null type when the format has not changed since the last sample. A type
    // that is returned is a copy for the caller to free with DeleteMediaType.
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
    virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) = 0;
};

struct IMediaSample2 : IMediaSample {
    virtual HRESULT GetProperties(DWORD size, BYTE* properties) = 0;
    virtual HRESULT SetProperties(DWORD size, const BYTE* properties) = 0;
};

struct IMemAllocator : IUnknown {
    // Comes before Commit, while no buffers exist. `actual` may differ from `request`, so size
    // later work by what was granted.
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    // Wakes threads that wait in GetBuffer, which then fail. Stopping a filter relies on this,
    // because its streaming thread cannot be joined while it still waits for a buffer.
    virtual HRESULT Decommit() = 0;
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                              DWORD flags) = 0;
    // Reached from a sample's final Release, not called by filters that are done with a sample;
    // they just release it.
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMemInputPin : IUnknown {
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    // Tells the input pin which allocator was chosen in the end, which need not be the one it
    // offered. With `read_only` set the samples must not be changed in place.
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    // The caller keeps its own reference. A receiver that needs the sample after returning has to
    // add one.
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

struct IAsyncReader : IUnknown {
    virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                     IMemAllocator** actual) = 0;
    // Queues the read and returns. WaitForNext later hands back the sample with the same `user`
    // value, which is how the caller matches it to its request.
    virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
    virtual HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) = 0;
    // Takes the byte range from the sample's times, with one byte counted as 10,000,000 units:
    // offset 4096 is stored as 40,960,000,000. SyncRead takes plain byte positions.
    virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
    virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
    virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
};

struct IFilterGraph : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // Joins exactly these two pins, while Connect may put filters from the insertable table
    // between them.
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
};

struct IGraphBuilder : IFilterGraph {
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
    virtual HRESULT Render(IPin* out) = 0;
    // The second argument is a leftover of the interface's shape: `play_list` selects nothing in
    // the file itself.
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR play_list) = 0;
};

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG timeout_ms, LONG* state) = 0;
};

struct IMediaEvent : IUnknown {
    virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout_ms) = 0;
    // S_OK with the code of EC_COMPLETE, EC_USERABORT or EC_ERRORABORT; E_ABORT when the time
    // ran out; VFW_E_WRONG_STATE when the graph is not running.
    virtual HRESULT WaitForCompletion(LONG timeout_ms, LONG* code) = 0;
    // Pairs with each successful GetEvent, since an event's parameters may hold references or
    // strings.
    virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

// What a filter reports its events to: the graph it joined.
struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaSeeking : IUnknown {
    virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
    // Each position has its own flags, so one can be moved while the other stays put with
    // AM_SEEKING_NoPositioning. Stop is not relative to the current position unless its flags ask
    // for that.
    virtual HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop,
                                 DWORD stop_flags) = 0;
    virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
};

struct IBasicAudio : IUnknown {
    // A logarithmic scale, so half the number is not half as loud: -600 is -6 dB, about half the
    // amplitude, and 0 is full volume.
    virtual HRESULT put_Volume(LONG volume) = 0;  // hundredths of a decibel, -10000..0
    virtual HRESULT get_Volume(LONG* volume) = 0;
    virtual HRESULT put_Balance(LONG balance) = 0;
    virtual HRESULT get_Balance(LONG* balance) = 0;
};

// Registration of a filter; the memory reader answers it with S_OK and does nothing.
struct IAMovieSetup : IUnknown {
    virtual HRESULT Register() = 0;
    virtual HRESULT Unregister() = 0;
};

// The byte stream that a file writer's input pin offers upstream.
constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
struct IStream : IUnknown {
    // Fewer bytes than asked for can arrive at the end of the stream, so go by `read` and not by
    // the result alone.
    virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
};

inline constexpr IID IID_IPersist = {
    0x0000010C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IStream = {
    0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IMediaFilter = {
    0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter = {
    0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IReferenceClock = {
    0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IPin = {
    0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins = {
    0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumMediaTypes = {
    0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr IID IID_IEnumFilters = {
    0x56A86893, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSample = {
    0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// IMediaSample2 derives from IMediaSample in C++, but QueryInterface compares identifiers, so a
// sample has to answer both. The same goes for IID_IFilterGraph and IID_IGraphBuilder.
inline constexpr IID IID_IMediaSample2 = {
    0x36B73884, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IMemAllocator = {
    0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemInputPin = {
    0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IAsyncReader = {
    0x56A868AA, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFilterGraph = {
    0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IGraphBuilder = {
    0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaControl = {
    0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEvent = {
    0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventSink = {
    0x56A868A2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSeeking = {
    0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IBasicAudio = {
    0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IAMovieSetup = {
    0xA3D8CEC0, 0x7E5A, 0x11CF, {0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20}};

// Media types: the format block lives in CoTaskMemAlloc memory.
// Copies `source` into `target` (format block copied, pUnk referenced); E_OUTOFMEMORY leaves
// `target` without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees the format block and releases pUnk; the record itself stays.
void FreeMediaType(AM_MEDIA_TYPE& type);
// A copy in CoTaskMemAlloc memory, or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);
// Frees the record as well as what FreeMediaType frees, so it fits just records in CoTaskMemAlloc
// memory, such as those from CreateMediaType or IEnumMediaTypes::Next, and not one on the stack or
// inside another object.
void DeleteMediaType(AM_MEDIA_TYPE* type);

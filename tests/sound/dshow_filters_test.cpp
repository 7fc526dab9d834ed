// The library's own filters on the filter base classes: the read queue with its flushes and
// short reads, the memory stream and reader pin, and the sample grabber in a small graph of a
// push source, the grabber and a collecting renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "library/sound/async_read_queue.h"
#include "library/sound/memory_reader.h"
#include "library/sound/sample_grabber.h"
#include "library/sound/wav_dest_filter.h"
#include "platform/dshow/builtin_filters.h"
#include "platform/win32/win32.h"

namespace {

// A stream over bytes whose reads can be held at a gate, that may deliver fewer bytes than
// asked, and whose alignment is chosen.
class TestStream : public D_CAsyncStream {
  public:
    // The byte at position i is i * 3 + 1 modulo 256. The pattern repeats only after 256
    // positions, so a read from a slightly wrong place gives bytes that do not compare equal.
    TestStream(size_t size, DWORD alignment) : data_(size), alignment_(alignment) {
        for (size_t i = 0; i < size; ++i) data_[i] = static_cast<BYTE>(i * 3 + 1);
        InitializeCriticalSection(&lock_);
        // Both events are manual-reset. The gate starts open, so reads pass until CloseGate;
        // entered_ starts unset and is raised by a read.
        gate_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        entered_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~TestStream() override {
        CloseHandle(gate_);
        CloseHandle(entered_);
        DeleteCriticalSection(&lock_);
    }
    HRESULT SetPointer(LONGLONG position) override {
        // The end itself is a valid position. Outside the data the stream answers S_FALSE and
        // keeps its old position; S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK
        // to notice the refusal.
        if (position < 0 || position > LONGLONG(data_.size())) return S_FALSE;
        position_ = position;
        return S_OK;
    }
    HRESULT Read(BYTE* buffer, DWORD count, BOOL, LPDWORD read) override {
        // entered_ is raised before the wait at the gate. The other way round, WaitUntilReading
        // could not return while a read is being held.
        SetEvent(entered_);
        WaitForSingleObject(gate_, INFINITE);
        DWORD n = count;
        // The count is first cut at the end of the data, then reduced by short_by_ if more than
        // that remains. The answer is S_OK even so, which leaves the queue to judge a short read
        // by its count and position.
        if (position_ + n > LONGLONG(data_.size())) n = DWORD(data_.size() - position_);
        if (short_by_ > 0 && n > short_by_) n -= short_by_;
        std::memcpy(buffer, data_.data() + position_, n);
        position_ += n;
        *read = n;
        return S_OK;
    }
    LONGLONG Size(LONGLONG* available) override {
        if (available != nullptr) *available = LONGLONG(data_.size());
        return LONGLONG(data_.size());
    }
    DWORD Alignment() override { return alignment_; }
    void Lock() override { EnterCriticalSection(&lock_); }
    void Unlock() override { LeaveCriticalSection(&lock_); }

    // entered_ is reset together with the gate; otherwise the signal of an earlier read would let
    // WaitUntilReading return before the held read has begun.
    void CloseGate() { ResetEvent(gate_), ResetEvent(entered_); }
    void OpenGate() { SetEvent(gate_); }
    void WaitUntilReading() { WaitForSingleObject(entered_, INFINITE); }

    std::vector<BYTE> data_;
    DWORD alignment_;
    DWORD short_by_ = 0;

  private:
    CRITICAL_SECTION lock_;
    LONGLONG position_ = 0;
    HANDLE gate_, entered_;
};

struct Next {
    HRESULT hr;
    LPVOID context;
    DWORD_PTR user;
    LONG actual;
};

Next TakeNext(D_CAsyncReadQueue& queue, DWORD timeout) {
    Next n{};
    n.hr = queue.WaitForNext(timeout, &n.context, &n.user, &n.actual);
    return n;
}

TEST(ReadQueue, ReadsComeBackInOrderAndShortReadsAreJudgedByTheEnd) {
    // The stream is declared before the queue, which works on it through a pointer. Destruction
    // runs in reverse, so the queue goes while its stream still exists.
    TestStream stream(1000, 1);
    D_CAsyncReadQueue queue(&stream);
    EXPECT_EQ(TakeNext(queue, 0).hr, VFW_E_TIMEOUT);

    BYTE a[100], b[100];
    ASSERT_EQ(queue.Request(0, 100, FALSE, a, a, 1), S_OK);
    ASSERT_EQ(queue.Request(950, 100, FALSE, b, b, 2), S_OK);  // runs past the end
    // The context pointer and user number given to Request come back with the result, so a caller
    // can match answers with requests.
    Next first = TakeNext(queue, INFINITE), second = TakeNext(queue, INFINITE);
    EXPECT_EQ(first.hr, S_OK);
    EXPECT_EQ(first.user, 1u);
    EXPECT_EQ(first.actual, 100);
    EXPECT_EQ(std::memcmp(a, stream.data_.data(), 100), 0);
    EXPECT_EQ(second.hr, S_OK);  // short, but it stopped at the end of the data
    EXPECT_EQ(second.context, b);
    EXPECT_EQ(second.actual, 50);

    stream.short_by_ = 10;  // a read that stops before the end is a failure
    ASSERT_EQ(queue.Request(0, 100, FALSE, a, nullptr, 3), S_OK);
    Next failed = TakeNext(queue, INFINITE);
    // The 90 bytes end at position 90, not at the data's end of 1000, so the read counts as
    // failed. The number of bytes that did arrive is still reported.
    EXPECT_EQ(failed.hr, E_FAIL);
    EXPECT_EQ(failed.actual, 90);

    LONG actual = 0;
    // The synchronous read answers the same kind of shortfall differently: 20 bytes asked, 10
    // withheld by short_by_, and the result is S_FALSE with 10 in `actual`. The count is a
    // required output, so a null pointer for it is refused.
    EXPECT_EQ(queue.SyncReadAligned(10, 20, a, &actual, nullptr), S_FALSE);
    EXPECT_EQ(actual, 10);
    EXPECT_EQ(queue.SyncReadAligned(10, 20, a, nullptr, nullptr), E_POINTER);
}

TEST(ReadQueue, AlignedRequestsMustBeAligned) {
    TestStream stream(1000, 4);
    D_CAsyncReadQueue queue(&stream);
    alignas(16) BYTE buffer[64];
    // Each of the three calls breaks one rule for an alignment of 4: position 2, length 15, and a
    // buffer address one byte off. The alignas makes sure the buffer itself is aligned, so the
    // first two fail for the intended reason.
    EXPECT_EQ(queue.Request(2, 16, TRUE, buffer, nullptr, 0), VFW_E_BADALIGN);
    EXPECT_EQ(queue.Request(4, 15, TRUE, buffer, nullptr, 0), VFW_E_BADALIGN);
    EXPECT_EQ(queue.Request(4, 16, TRUE, buffer + 1, nullptr, 0), VFW_E_BADALIGN);
    EXPECT_EQ(TakeNext(queue, 0).hr, VFW_E_TIMEOUT);  // nothing was queued
    // A synchronous read that is not aligned still reads, without the aligned flag.
    EXPECT_EQ(queue.SyncRead(3, 5, buffer + 1), S_OK);
    EXPECT_EQ(std::memcmp(buffer + 1, stream.data_.data() + 3, 5), 0);
    LONG alignment = 0;
    EXPECT_EQ(queue.Alignment(&alignment), S_OK);
    EXPECT_EQ(alignment, 4);
}

TEST(ReadQueue, AFlushHandsBackQueuedWorkAndWaitsForTheReadInProgress) {
    TestStream stream(1000, 1);
    D_CAsyncReadQueue queue(&stream);
    BYTE a[10], b[10], c[10];
    // The gate must close before the first request goes in. The worker then stops inside `a`, and
    // `b` and `c` stay queued for the flush to take back.
    stream.CloseGate();
    ASSERT_EQ(queue.Request(0, 10, FALSE, a, a, 1), S_OK);
    stream.WaitUntilReading();  // the worker holds `a`
    ASSERT_EQ(queue.Request(10, 10, FALSE, b, b, 2), S_OK);
    ASSERT_EQ(queue.Request(20, 10, FALSE, c, c, 3), S_OK);

    // BeginFlush blocks this thread until `a` is done, so another thread has to open the gate. The
    // 20 ms give the flush time to take back `b` and `c`; with the gate open sooner, the worker
    // could get to them first.
    HANDLE opener = CreateThread(
        nullptr, 0,
        [](LPVOID s) -> DWORD {
            Sleep(20);
            static_cast<TestStream*>(s)->OpenGate();
            return 0;
        },
        &stream, 0, nullptr);
    ASSERT_EQ(queue.BeginFlush(), S_OK);  // returns once `a` is done
    // The opener works on `stream`, a local of this test, so it has to be finished before the test
    // can end.
    WaitForSingleObject(opener, INFINITE);
    CloseHandle(opener);
    EXPECT_EQ(queue.Request(30, 10, FALSE, a, nullptr, 4), VFW_E_WRONG_STATE);

    // The cancelled ones come first, unperformed; then the one that was in progress.
    Next n1 = TakeNext(queue, INFINITE), n2 = TakeNext(queue, INFINITE),
         n3 = TakeNext(queue, INFINITE);
    // VFW_E_TIMEOUT here marks a request that was handed back without being read, although the
    // wait itself was INFINITE. The user numbers tell the requests apart: 2 and 3 were cancelled,
    // 1 was performed.
    EXPECT_EQ(n1.hr, VFW_E_TIMEOUT);
    EXPECT_EQ(n1.user, 2u);
    EXPECT_EQ(n2.hr, VFW_E_TIMEOUT);
    EXPECT_EQ(n2.user, 3u);
    EXPECT_EQ(n3.hr, S_OK);
    EXPECT_EQ(n3.user, 1u);
    EXPECT_EQ(TakeNext(queue, INFINITE).hr, VFW_E_WRONG_STATE);  // never blocks in a flush
    ASSERT_EQ(queue.EndFlush(), S_OK);
    // After EndFlush an empty queue is an ordinary timeout again, no longer a wrong state, and new
    // requests are accepted and performed.
    EXPECT_EQ(TakeNext(queue, 0).hr, VFW_E_TIMEOUT);
    EXPECT_EQ(queue.Request(30, 10, FALSE, a, nullptr, 5), S_OK);
    EXPECT_EQ(TakeNext(queue, INFINITE).user, 5u);
}

// A negative length asks for a huge count, and a refused seek reads nothing: neither may claim
// bytes or write past the caller's buffer.
TEST(ReadQueue, NegativeLengthsAreRefusedAndRefusedSeeksReadNothing) {
    TestStream stream(1000, 1);
    D_CAsyncReadQueue queue(&stream);
    // The fill value makes writes visible: the counts of 2000 further down hold only while no byte
    // of the buffer has changed to something else.
    std::vector<BYTE> buffer(2000, 0xAA);
    LONG actual = 99;
    EXPECT_EQ(queue.Request(500, -100, FALSE, buffer.data(), nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(queue.Request(500, -100, TRUE, buffer.data(), nullptr, 1), E_INVALIDARG);
    EXPECT_EQ(TakeNext(queue, 0).hr, VFW_E_TIMEOUT);  // nothing was queued
    EXPECT_EQ(queue.SyncRead(500, -100, buffer.data()), E_INVALIDARG);
    // INT32_MIN has no positive counterpart in 32 bits, so it tests the length check at the edge
    // of the type.
    EXPECT_EQ(queue.SyncRead(500, INT32_MIN, buffer.data()), E_INVALIDARG);
    EXPECT_EQ(queue.SyncReadAligned(500, -1, buffer.data(), &actual, nullptr), E_INVALIDARG);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAA), 2000);

    // Position + asked length lands on the end, but the seek before it was refused.
    ASSERT_EQ(queue.Request(-100, 1100, FALSE, buffer.data(), nullptr, 2), S_OK);
    // Request took the negative position without complaint; the refusal comes out here, with the
    // completed request. The synchronous call below reports the same refusal as S_FALSE with a
    // count of 0.
    Next refused = TakeNext(queue, INFINITE);
    EXPECT_EQ(refused.hr, E_FAIL);
    EXPECT_EQ(refused.actual, 0);
    EXPECT_EQ(queue.SyncReadAligned(-100, 1100, buffer.data(), &actual, nullptr), S_FALSE);
    EXPECT_EQ(actual, 0);
    // Position 1000 would be valid as the end of the data, so 1001 is the first position that is
    // refused.
    EXPECT_EQ(queue.SyncReadAligned(1001, 10, buffer.data(), &actual, nullptr), S_FALSE);
    EXPECT_EQ(actual, 0);
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xAA), 2000);
}

TEST(MemStream, ANegativeLengthIsAnEmptyStream) {
    std::vector<BYTE> bytes(16, 7);
    // The -5 counts as a length of 0, although 16 bytes exist behind the pointer. Position 0 is
    // then both start and end, so SetPointer(0) succeeds and 1 is already outside.
    D_CMemStream* stream = CreateMemStream(bytes.data(), -5, 0xFFFFFFFF);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Size(nullptr), 0);
    EXPECT_EQ(stream->SetPointer(0), S_OK);
    EXPECT_EQ(stream->SetPointer(1), S_FALSE);
    BYTE out[16];
    // Starts at 99 so that the 0 checked below proves Read stored a count.
    DWORD read = 99;
    EXPECT_EQ(stream->Read(out, 16, FALSE, &read), S_OK);
    EXPECT_EQ(read, 0u);
    DeleteMemStream(stream);
}

TEST(MemStream, PointerLimitsAndArrivalRate) {
    std::vector<BYTE> bytes(5000, 7);
    // The last argument is the arrival rate in bytes per millisecond. It affects what Size reports
    // as available, while the total stays 5000 from the start.
    D_CMemStream* stream = CreateMemStream(bytes.data(), 5000, 1);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->SetPointer(5000), S_OK);
    EXPECT_EQ(stream->SetPointer(5001), S_FALSE);
    EXPECT_EQ(stream->SetPointer(-1), S_FALSE);
    LONGLONG available = -1;
    EXPECT_EQ(stream->Size(&available), 5000);
    // Some milliseconds may have passed since creation, so the growth from here on is compared,
    // not the absolute value. The upper bound of 45 leaves a few milliseconds for a late wake-up.
    const LONGLONG before = available;
    Sleep(40);  // one byte arrives per millisecond
    stream->Size(&available);
    EXPECT_GE(available - before, 40);
    EXPECT_LE(available - before, 45);
    DeleteMemStream(stream);

    D_CMemStream* fast = CreateMemStream(bytes.data(), 5000, 0xFFFFFFFF);
    fast->Size(&available);
    EXPECT_EQ(available, 0);  // nothing in the millisecond of creation
    // One millisecond at this rate amounts to far more than 5000 bytes, so the available count
    // must be capped at the stream's size.
    Sleep(1);
    fast->Size(&available);
    EXPECT_EQ(available, 5000);
    DWORD read = 0;
    BYTE out[100];
    fast->SetPointer(4950);
    EXPECT_EQ(fast->Read(out, 100, FALSE, &read), S_OK);
    EXPECT_EQ(read, 50u);
    DeleteMemStream(fast);
}

// ---- A small graph for the reader's pin and the grabber.

// One output pin offering one type; the test pushes samples through it.
class PushSource : public D_CFilterBase {
  public:
    explicit PushSource(const AM_MEDIA_TYPE& type)
        : D_CFilterBase("PushSource", nullptr, &lock_, GUID_NULL), pin_(this, &lock_, type) {}
    int GetPinCount() override { return 1; }
    D_CPinBase* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }

    // Needs a connected and running graph, because the buffer comes from the connection's
    // allocator. `bytes` must fit into that buffer, since the copy does not check;
    // DecideBufferSize below provides 4096 bytes unless the peer asks for something else.
    HRESULT Push(const std::vector<BYTE>& bytes, REFERENCE_TIME start, REFERENCE_TIME stop,
                 DWORD stream_id = AM_STREAM_MEDIA) {
        IMediaSample* sample = nullptr;
        HRESULT hr = pin_.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, bytes.data(), bytes.size());
        sample->SetActualDataLength(LONG(bytes.size()));
        sample->SetTime(&start, &stop);
        if (stream_id != AM_STREAM_MEDIA) {
            AM_SAMPLE2_PROPERTIES p{};
            // The complete property block is read first and written back with just the stream id
            // changed, so the length and times set above are kept.
            static_cast<IMediaSample2*>(sample)->GetProperties(sizeof(p),
                                                               reinterpret_cast<BYTE*>(&p));
            p.dwStreamId = stream_id;
            static_cast<IMediaSample2*>(sample)->SetProperties(sizeof(p),
                                                               reinterpret_cast<BYTE*>(&p));
        }
        // The downstream answer is returned as it is, which lets a test see an S_FALSE from the
        // grabber's callback. The reference from GetDeliveryBuffer is still held here and has to
        // be released.
        hr = pin_.Deliver(sample);
        sample->Release();
        return hr;
    }
    IPin* Out() { return &pin_; }

  private:
    class Pin : public D_CBaseOutputPin {
      public:
        Pin(D_CFilterBase* f, D_CCritSec* lock, const AM_MEDIA_TYPE& type)
            : D_CBaseOutputPin("PushSource out", f, lock, nullptr, u"Out") {
            // CopyMediaType duplicates the format block too, so the caller's type may point to a
            // local structure. The destructor frees this copy.
            CopyMediaType(&offered_, &type);
        }
        ~Pin() override { FreeMediaType(offered_); }
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* t) override {
            return MediaTypesEqual(*t, offered_) ? S_OK : S_FALSE;
        }
        HRESULT GetMediaType(int position, AM_MEDIA_TYPE* t) override {
            if (position > 0) return VFW_S_NO_MORE_ITEMS;
            return CopyMediaType(t, &offered_);
        }
        // What the peer asks for, when it asks.
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* asked) override {
            // Two buffers of 4096 bytes unless the peer names a buffer count above zero; then its
            // numbers are passed on unchanged. That lets a peer with one fixed buffer get exactly
            // one.
            ALLOCATOR_PROPERTIES want{2, 4096, 1, 0}, got{};
            if (asked != nullptr && asked->cBuffers > 0) want = *asked;
            return a->SetProperties(&want, &got);
        }
        AM_MEDIA_TYPE offered_{};
    };
    // lock_ stands before pin_ because the pin receives its address: members are built in this
    // order and destroyed in reverse.
    D_CCritSec lock_;
    Pin pin_;
};

// Keeps every sample's bytes.
class Collector : public D_CRendererBase {
  public:
    Collector() : D_CRendererBase(GUID_NULL, "Collector", nullptr, nullptr) {}
    HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    // The bytes are copied out because the sample's buffer goes back to its allocator and is
    // filled again by a later Push.
    HRESULT DoRenderSample(IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        received.emplace_back(data, data + sample->GetActualDataLength());
        return S_OK;
    }
    std::vector<std::vector<BYTE>> received;
};

struct CallbackLog {
    // Record returns this value to the grabber, so a test decides the fate of the next sample by
    // changing it between pushes.
    HRESULT answer = S_OK;
    std::vector<REFERENCE_TIME> starts;
    std::vector<BOOL> changed;
};

int Record(IMediaSample*, REFERENCE_TIME* start, REFERENCE_TIME*, BOOL changed, void* user) {
    auto* log = static_cast<CallbackLog*>(user);
    log->starts.push_back(*start);
    log->changed.push_back(changed);
    return log->answer;
}

// The type has no format block, so plain struct copies of it share no memory and need no
// FreeMediaType.
AM_MEDIA_TYPE AudioPcm() {
    AM_MEDIA_TYPE t;
    InitMediaType(&t);
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.formattype = FORMAT_WaveFormatEx;
    return t;
}

// SetUp leaves the three filters in the graph unconnected. A test first configures the grabber,
// then calls ConnectAndRun, because the accepted type and the delivery buffer take effect when the
// pins connect.
class GrabberGraph : public ::testing::Test {
  protected:
    void SetUp() override {
        void* g = nullptr;
        ASSERT_EQ(
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, &g),
            S_OK);
        graph_ = static_cast<IGraphBuilder*>(g);
        // The test takes no reference of its own on the filters. AddFilter makes the graph their
        // owner, so these raw pointers are valid until TearDown releases graph_.
        source_ = new PushSource(AudioPcm());
        HRESULT hr = S_OK;
        grabber_ = CreateSampleGrabber(nullptr, &hr);
        collector_ = new Collector;
        ASSERT_EQ(graph_->AddFilter(source_, u"source"), S_OK);
        ASSERT_EQ(graph_->AddFilter(grabber_, u"grabber"), S_OK);
        ASSERT_EQ(graph_->AddFilter(collector_, u"collector"), S_OK);
        grabber_->SetCallback(Record, &log_);
        void* f = nullptr;
        graph_->QueryInterface(IID_IMediaFilter, &f);
        // Without a clock the renderer does not wait for a sample's start time, so a pushed sample
        // is in the collector by the time Push returns.
        static_cast<IMediaFilter*>(f)->SetSyncSource(nullptr);
        static_cast<IMediaFilter*>(f)->Release();
    }
    void TearDown() override {
        // The graph's last reference must take the three filters with it. A live count above zero
        // means that some reference was not given back.
        graph_->Release();
        EXPECT_EQ(dshow::LiveFilterCount(), 0);
    }
    void ConnectAndRun() {
        // On the grabber, pin 0 is the input and pin 1 the output.
        ASSERT_EQ(graph_->ConnectDirect(source_->Out(), grabber_->GetPin(0), nullptr), S_OK);
        ASSERT_EQ(graph_->ConnectDirect(grabber_->GetPin(1), collector_->GetPin(0), nullptr), S_OK);
        void* c = nullptr;
        graph_->QueryInterface(IID_IMediaControl, &c);
        ASSERT_EQ(static_cast<IMediaControl*>(c)->Run(), S_OK);
        static_cast<IMediaControl*>(c)->Release();
    }

    IGraphBuilder* graph_ = nullptr;
    PushSource* source_ = nullptr;
    D_CSampleGrabber* grabber_ = nullptr;
    Collector* collector_ = nullptr;
    CallbackLog log_;
};

TEST_F(GrabberGraph, SamplesPassWithTheirCallbackAndItsAnswer) {
    ConnectAndRun();
    // The segment starts at 1000, and the callback gets start times with that added: the samples
    // at 10, 20 and 30 are logged as 1010, 1020 and 1030.
    grabber_->GetPin(0)->NewSegment(1000, 900000, 1.0);
    EXPECT_EQ(source_->Push({1, 2, 3}, 10, 20), S_OK);
    EXPECT_EQ(source_->Push({4, 5}, 20, 30), S_OK);
    log_.answer = S_FALSE;  // the callback keeps this one from going on
    EXPECT_EQ(source_->Push({6}, 30, 40), S_FALSE);
    log_.answer = S_OK;
    // Another stream than the media passes untouched, without a callback.
    EXPECT_EQ(source_->Push({7, 7}, 40, 50, 5), S_OK);

    // Four samples were pushed; {6} is missing because the callback answered S_FALSE. The log has
    // three entries too, but a different three: {6} was logged, while {7, 7} on stream 5 went past
    // the callback.
    ASSERT_EQ(collector_->received.size(), 3u);
    EXPECT_EQ(collector_->received[0], (std::vector<BYTE>{1, 2, 3}));
    EXPECT_EQ(collector_->received[1], (std::vector<BYTE>{4, 5}));
    EXPECT_EQ(collector_->received[2], (std::vector<BYTE>{7, 7}));
    EXPECT_EQ(log_.starts, (std::vector<REFERENCE_TIME>{1010, 1020, 1030}));
    // The flag is TRUE for the first sample after the connection and FALSE while the type stays
    // the same.
    EXPECT_EQ(log_.changed, (std::vector<BOOL>{TRUE, FALSE, FALSE}));
}

TEST_F(GrabberGraph, AcceptedTypeDecidesTheConnection) {
    AM_MEDIA_TYPE video;
    InitMediaType(&video);
    video.majortype = MEDIATYPE_Video;
    EXPECT_EQ(grabber_->SetAcceptedMediaType(&video), S_OK);
    EXPECT_NE(graph_->ConnectDirect(source_->Out(), grabber_->GetPin(0), nullptr), S_OK);

    const AM_MEDIA_TYPE pcm = AudioPcm();
    AM_MEDIA_TYPE audio_only;
    InitMediaType(&audio_only);
    audio_only.majortype = MEDIATYPE_Audio;
    AM_MEDIA_TYPE other_sub = pcm;
    other_sub.subtype = MEDIASUBTYPE_MPEG1Audio;
    AM_MEDIA_TYPE other_format = pcm;
    other_format.formattype = FORMAT_VideoInfo;
    AM_MEDIA_TYPE no_format = pcm;
    no_format.formattype = GUID_NULL;
    // A null pointer accepts anything, and an empty GUID in the accepted type matches any value.
    // So audio_only, which names just the major type, and no_format both pass, while a field that
    // is set and differs refuses the type.
    const struct {
        const AM_MEDIA_TYPE* accepted;
        HRESULT result;
    } cases[] = {
        {nullptr, S_OK},
        {&audio_only, S_OK},
        {&no_format, S_OK},
        {&pcm, S_OK},
        {&video, VFW_E_INVALID_MEDIA_TYPE},
        {&other_sub, VFW_E_INVALID_MEDIA_TYPE},
        {&other_format, VFW_E_INVALID_MEDIA_TYPE},
    };
    for (const auto& c : cases) {
        grabber_->SetAcceptedMediaType(c.accepted);
        EXPECT_EQ(grabber_->CheckInputType(&pcm), c.result);
    }
    // The loop's last row leaves other_format in force, which would refuse the source. Passing
    // null lifts the restriction before ConnectAndRun.
    grabber_->SetAcceptedMediaType(nullptr);
    AM_MEDIA_TYPE connected;
    EXPECT_EQ(grabber_->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);
    ConnectAndRun();
    // The type comes back as a copy that belongs to the caller, hence the FreeMediaType below.
    ASSERT_EQ(grabber_->GetConnectedMediaType(&connected), S_OK);
    EXPECT_TRUE(MediaTypesEqual(connected, pcm));
    FreeMediaType(connected);
}

TEST_F(GrabberGraph, DeliveryBufferRules) {
    std::vector<BYTE> buffer(4096);
    // One caller-supplied block can back one sample, so a count of two is refused even though the
    // pointer is valid.
    EXPECT_EQ(grabber_->SetDeliveryBuffer({2, 4096, 1, 0}, buffer.data()), E_INVALIDARG);
    EXPECT_EQ(grabber_->SetDeliveryBuffer({1, 4096, 1, 0}, nullptr), E_POINTER);
    EXPECT_EQ(grabber_->SetDeliveryBuffer({1, 4096, 1, 0}, buffer.data()), S_OK);
    // Upstream now writes straight into the caller's buffer.
    ConnectAndRun();
    EXPECT_EQ(source_->Push({9, 8, 7}, 0, 10), S_OK);
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[2], 7);
    // The very arguments that were accepted before the connection are refused now: the buffer
    // cannot be exchanged while the pins are connected.
    EXPECT_EQ(grabber_->SetDeliveryBuffer({1, 4096, 1, 0}, buffer.data()), E_INVALIDARG);
    // Another allocator than the private one is refused.
    D_CMemoryAllocator* other = new D_CMemoryAllocator(nullptr, nullptr, nullptr);
    // A new allocator starts without a reference. This one is the test's own and keeps the object
    // alive through the refused NotifyAllocator; the last Release destroys it.
    other->AddRef();
    void* mem = nullptr;
    grabber_->GetPin(0)->QueryInterface(IID_IMemInputPin, &mem);
    EXPECT_EQ(static_cast<IMemInputPin*>(mem)->NotifyAllocator(other, FALSE), E_FAIL);
    static_cast<IMemInputPin*>(mem)->Release();
    other->Release();
}

TEST(MemReaderPin, ConnectionAndRequests) {
    std::vector<BYTE> bytes(1000);
    // The cast wraps at 256, so byte 900 holds 900 % 256 = 132, the value checked further down.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i);
    D_CMemStream* stream = CreateMemStream(bytes.data(), 1000, 0xFFFFFFFF);
    AM_MEDIA_TYPE type;
    InitMediaType(&type);
    type.majortype = MEDIATYPE_Stream;
    type.subtype = MEDIASUBTYPE_MPEG1Audio;
    HRESULT hr = S_OK;
    D_CMemReader* reader = CreateMemReader(stream, &type, &hr);
    ASSERT_NE(reader, nullptr);
    reader->AddRef();
    EXPECT_EQ(reader->GetPin(1), nullptr);
    EXPECT_EQ(reader->GetPin(-1), nullptr);
    auto* pin = static_cast<D_CAsyncSourcePin*>(reader->GetPin(0));

    AM_MEDIA_TYPE other = type;
    other.subtype = MEDIASUBTYPE_WAVE;
    EXPECT_EQ(pin->CheckMediaType(&type), S_OK);
    EXPECT_EQ(pin->CheckMediaType(&other), S_FALSE);

    // A peer that never asks for the reader cannot stay connected.
    IBaseFilter* null_renderer = nullptr;
    ASSERT_EQ(dshow::CreateNullRenderer(&null_renderer), S_OK);
    IEnumPins* pins = nullptr;
    null_renderer->EnumPins(&pins);
    IPin* in = nullptr;
    pins->Next(1, &in, nullptr);
    pins->Release();
    // The null renderer is such a peer. The failed attempt also has to be undone, so the pin must
    // report itself as not connected afterwards.
    EXPECT_EQ(pin->Connect(in, nullptr), E_FAIL);
    EXPECT_FALSE(pin->IsConnected());
    in->Release();
    null_renderer->Release();

    IMemAllocator* actual = nullptr;
    ALLOCATOR_PROPERTIES props{1, 256, 0, 0};
    EXPECT_EQ(pin->RequestAllocator(nullptr, &props, &actual), E_POINTER);
    D_CMemoryAllocator* preferred = new D_CMemoryAllocator(nullptr, nullptr, nullptr);
    preferred->AddRef();
    // The preferred allocator is accepted and handed back through `actual` with a reference of its
    // own, so both pointers are released at the end.
    ASSERT_EQ(pin->RequestAllocator(preferred, &props, &actual), S_OK);
    EXPECT_EQ(actual, preferred);
    // The request asked for an alignment of 0, which is raised to the stream's alignment of 1 and
    // written back into props.
    EXPECT_EQ(props.cbAlign, 1);
    // An allocator hands out buffers only after Commit, so this has to come before GetBuffer.
    ASSERT_EQ(actual->Commit(), S_OK);

    // A request past the end is cut at the end and its stop time rewritten.
    IMediaSample* sample = nullptr;
    ASSERT_EQ(actual->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    // Sample times are byte positions on this pin, one byte per kUnitsPerSecond. The sample asks
    // for 200 bytes from 900; the data ends at 1000, so the stop time becomes 1000 units and 100
    // bytes are read.
    REFERENCE_TIME start = 900 * kUnitsPerSecond, stop = 1100 * kUnitsPerSecond;
    sample->SetTime(&start, &stop);
    ASSERT_EQ(pin->Request(sample, 42), S_OK);
    REFERENCE_TIME s2 = 0, e2 = 0;
    sample->GetTime(&s2, &e2);
    EXPECT_EQ(e2, 1000 * kUnitsPerSecond);
    IMediaSample* done = nullptr;
    DWORD_PTR user = 0;
    EXPECT_EQ(pin->WaitForNext(INFINITE, &done, &user), S_OK);
    EXPECT_EQ(done, sample);
    EXPECT_EQ(user, 42u);
    EXPECT_EQ(done->GetActualDataLength(), 100);
    BYTE* data = nullptr;
    done->GetPointer(&data);
    EXPECT_EQ(data[0], BYTE(900 % 256));
    // A range longer than the sample's buffer is refused, not read past the buffer.
    start = 0, stop = 300 * kUnitsPerSecond;
    sample->SetTime(&start, &stop);
    EXPECT_EQ(pin->Request(sample, 0), VFW_E_BUFFER_OVERFLOW);
    sample->Release();
    actual->Decommit();
    actual->Release();
    preferred->Release();

    DeleteMemStream(stream);
    DeleteMemReader(reader);  // whatever references remain
    FreeMediaType(type);
}

// What a sample's times fetch: each row through Request and WaitForNext and through
// SyncReadAligned, into a 256-byte sample with guard bytes behind it.
TEST(MemReaderPin, SampleTimesReadOnlyInsideTheDataAndTheSample) {
    constexpr REFERENCE_TIME U = kUnitsPerSecond;
    // kSize is the length the sample is told it has: 256 bytes from 100 to 356 fit exactly, and
    // 357 is one too many. kUntouched is a data length set in advance, so a refusal that changes
    // it is noticed.
    constexpr LONG kSize = 256, kUntouched = 7;
    std::vector<BYTE> bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i * 7 + 3);
    D_CMemStream* stream = CreateMemStream(bytes.data(), 1000, 0xFFFFFFFF);
    AM_MEDIA_TYPE type;
    InitMediaType(&type);
    HRESULT made = S_OK;
    D_CMemReader* reader = CreateMemReader(stream, &type, &made);
    ASSERT_NE(reader, nullptr);
    auto* pin = static_cast<D_CAsyncSourcePin*>(reader->GetPin(0));

    // Refusals leave the sample as it was; a seek outside the data reads nothing, which the
    // queue answers with E_FAIL and the synchronous read with S_FALSE and no bytes.
    const struct {
        // Start and length are each reduced to whole bytes. From 10 * U + 5 to 20 * U + 3 is 10 *
        // U - 2 long, which gives 9 bytes from byte 10; a start of -5 rounds to byte 0. The span
        // from INT64_MIN to INT64_MAX does not fit in 64 bits and must still be refused as too
        // long.
        REFERENCE_TIME start, stop;
        HRESULT queued, sync;
        // `from` and `read` name the source bytes that must arrive in the sample; a `read` of 0
        // means the buffer stays as it was.
        LONGLONG from;
        LONG read;
        // The stop time is cut to 1000 * U when it lies past the data, even in rows that are then
        // refused. The start time is left alone in every row.
        REFERENCE_TIME stop_after;
    } cases[] = {
        {500 * U, 400 * U, E_INVALIDARG, E_INVALIDARG, 0, 0, 400 * U},  // stop before start
        {500 * U, 500 * U - 1, S_OK, S_OK, 500, 0, 500 * U - 1},        // less than a byte: empty
        {500 * U, 500 * U, S_OK, S_OK, 500, 0, 500 * U},
        {100 * U, 356 * U, S_OK, S_OK, 100, 256, 356 * U},
        {100 * U, 357 * U, VFW_E_BUFFER_OVERFLOW, VFW_E_BUFFER_OVERFLOW, 0, 0, 357 * U},
        {10 * U + 5, 20 * U + 3, S_OK, S_OK, 10, 9, 20 * U + 3},
        {-5, 100 * U, S_OK, S_OK, 0, 100, 100 * U},
        {900 * U, 1100 * U, S_OK, S_OK, 900, 100, 1000 * U},  // cut at the end
        {1000 * U, 1100 * U, S_OK, S_OK, 1000, 0, 1000 * U},
        {1200 * U, 1300 * U, E_FAIL, S_FALSE, 0, 0, 1000 * U},  // past the end
        {-100 * U, 50 * U, E_FAIL, S_FALSE, 0, 0, 50 * U},
        {-100 * U, -50 * U, E_FAIL, S_FALSE, 0, 0, -50 * U},
        {0, INT64_MAX, VFW_E_BUFFER_OVERFLOW, VFW_E_BUFFER_OVERFLOW, 0, 0, 1000 * U},
        {INT64_MIN, INT64_MAX, VFW_E_BUFFER_OVERFLOW, VFW_E_BUFFER_OVERFLOW, 0, 0, 1000 * U},
        {INT64_MAX - 1, INT64_MAX, E_FAIL, S_FALSE, 0, 0, 1000 * U},
        {INT64_MIN, INT64_MIN + 1, E_FAIL, S_FALSE, 0, 0, INT64_MIN + 1},
        // A length past 32 bits is not cut to its low bits (here 100).
        {0, (0x100000000LL + 100) * U, VFW_E_BUFFER_OVERFLOW, VFW_E_BUFFER_OVERFLOW, 0, 0,
         1000 * U},
    };
    for (const auto& c : cases) {
        for (bool queued : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << c.start << ".." << c.stop << (queued ? " queued" : " sync"));
            // The sample is told about the first 256 bytes; the 1024 behind them are guard bytes
            // that show a read running past its end.
            std::vector<BYTE> buffer(kSize + 1024, 0xAA);
            D_CMediaSample sample("", nullptr, nullptr, buffer.data(), kSize);
            REFERENCE_TIME start = c.start, stop = c.stop;
            sample.SetTime(&start, &stop);
            sample.SetActualDataLength(kUntouched);
            HRESULT hr;
            if (queued) {
                // Errors in the times come back from Request itself. Otherwise hr is replaced by
                // the result of the read, so a refused seek shows up through WaitForNext.
                hr = pin->Request(&sample, 5);
                if (SUCCEEDED(hr)) {
                    IMediaSample* done = nullptr;
                    DWORD_PTR user = 0;
                    hr = pin->WaitForNext(INFINITE, &done, &user);
                    EXPECT_EQ(done, &sample);
                }
            } else {
                hr = pin->SyncReadAligned(&sample);
            }
            EXPECT_EQ(hr, queued ? c.queued : c.sync);
            // S_FALSE counts as success here: a synchronous read outside the data sets the length
            // to 0, while the queued one fails with E_FAIL and leaves the 7 in place.
            EXPECT_EQ(sample.GetActualDataLength(), SUCCEEDED(hr) ? c.read : kUntouched);
            EXPECT_EQ(sample.GetTime(&start, &stop), S_OK);
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(stop, c.stop_after);
            size_t changed = 0;
            for (size_t i = 0; i < buffer.size(); ++i) {
                // The first c.read bytes must match the stream from c.from on, and the rest of the
                // buffer, guard included, must still hold the fill value.
                const BYTE want = i < size_t(c.read) ? bytes[size_t(c.from) + i] : BYTE(0xAA);
                changed += buffer[i] != want;
            }
            EXPECT_EQ(changed, 0u);
        }
    }
    DeleteMemReader(reader);
    DeleteMemStream(stream);
    FreeMediaType(type);
}

// Takes a byte stream: every sample lands at the byte offset its start time names, and the
// pin offers IStream for the header.
class FileSink : public D_CFilterBase {
  public:
    FileSink() : D_CFilterBase("FileSink", nullptr, &lock_, GUID_NULL), pin_(this, &lock_) {}
    int GetPinCount() override { return 1; }
    D_CPinBase* GetPin(int n) override { return n == 0 ? &pin_ : nullptr; }
    std::vector<BYTE>& Bytes() { return pin_.bytes; }
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>>& Times() { return pin_.times; }

  private:
    // Both base classes bring their own IUnknown. DECLARE_D_IUNKNOWN supplies one set of its
    // methods for the two, and the query below adds IStream, which the writer needs for its
    // header.
    class Pin : public D_CBaseInputPin, public IStream {
      public:
        Pin(D_CFilterBase* f, D_CCritSec* lock)
            : D_CBaseInputPin("FileSink in", f, lock, nullptr, u"In") {}
        DECLARE_D_IUNKNOWN
        HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IStream) return GetInterface(static_cast<IStream*>(this), ppv);
            return D_CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
        }
        HRESULT CheckMediaType(const AM_MEDIA_TYPE* t) override {
            return t->majortype == MEDIATYPE_Stream && t->subtype == MEDIASUBTYPE_WAVE ? S_OK
                                                                                       : S_FALSE;
        }
        HRESULT Receive(IMediaSample* sample) override {
            // The base class judges the sample first; anything but S_OK, such as a flush in
            // progress, is passed back without storing the sample.
            HRESULT hr = D_CBaseInputPin::Receive(sample);
            if (hr != S_OK) return hr;
            REFERENCE_TIME start = 0, stop = 0;
            sample->GetTime(&start, &stop);
            times.emplace_back(start, stop);
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            // The start time is used directly as a byte offset, without kUnitsPerSecond. This
            // overload takes its place as an argument and leaves `position`, which belongs to the
            // IStream calls, where it was.
            Write(size_t(start), data, size_t(sample->GetActualDataLength()));
            return S_OK;
        }
        HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
        HRESULT Write(const void* buffer, ULONG n, ULONG* written) override {
            Write(position, static_cast<const BYTE*>(buffer), n);
            position += n;
            if (written != nullptr) *written = n;
            return S_OK;
        }
        HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER*) override {
            if (origin != STREAM_SEEK_SET) return E_NOTIMPL;
            position = size_t(move.QuadPart);
            return S_OK;
        }
        void Write(size_t at, const BYTE* data, size_t n) {
            // The file grows as needed and gaps are filled with zeros: a first sample at offset 46
            // leaves 46 zero bytes in front, to be overwritten when the header arrives. Existing
            // bytes are never cut off.
            if (bytes.size() < at + n) bytes.resize(at + n);
            std::memcpy(bytes.data() + at, data, n);
        }
        std::vector<BYTE> bytes;
        std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times;
        size_t position = 0;
    };
    D_CCritSec lock_;
    Pin pin_;
};

TEST(WavDest, WritesAWaveFileThroughTheDownstreamStream) {
    void* g = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, &g),
              S_OK);
    auto* graph = static_cast<IGraphBuilder*>(g);
    WAVEFORMATEX wave{1, 2, 22050, 88200, 4, 16, 0};
    AM_MEDIA_TYPE pcm = AudioPcm();
    // The type points to the local `wave`, so it must not go to FreeMediaType. PushSource makes
    // its own copy.
    pcm.pbFormat = reinterpret_cast<BYTE*>(&wave);
    pcm.cbFormat = sizeof(wave);  // 18 bytes
    auto* source = new PushSource(pcm);
    HRESULT hr = S_OK;
    D_CWavDestFilter* writer = g_WavDestTemplate.create(nullptr, &hr);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(hr, S_OK);
    auto* sink = new FileSink;
    graph->AddFilter(source, u"source");
    graph->AddFilter(writer, u"writer");
    graph->AddFilter(sink, u"sink");

    AM_MEDIA_TYPE other = pcm;
    other.formattype = FORMAT_VideoInfo;
    // The input check wants a WAVEFORMATEX type, while CheckTransform accepts the pair without
    // looking for that.
    EXPECT_EQ(writer->CheckInputType(&other), S_FALSE);
    EXPECT_EQ(writer->CheckTransform(&other, &other), S_OK);
    ALLOCATOR_PROPERTIES props{};
    // The buffer size depends on the input connection, which does not exist yet, so the call is
    // refused before it touches the null allocator.
    EXPECT_EQ(writer->DecideBufferSize(nullptr, &props), E_UNEXPECTED);

    ASSERT_EQ(graph->ConnectDirect(source->Out(), writer->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(writer->GetPin(1), sink->GetPin(0), nullptr), S_OK);
    void* f = nullptr;
    graph->QueryInterface(IID_IMediaFilter, &f);
    static_cast<IMediaFilter*>(f)->SetSyncSource(nullptr);
    static_cast<IMediaFilter*>(f)->Release();
    void* c = nullptr;
    graph->QueryInterface(IID_IMediaControl, &c);
    auto* control = static_cast<IMediaControl*>(c);
    ASSERT_EQ(control->Run(), S_OK);
    // 12 bytes of RIFF header, 8 + 18 for the format chunk and 8 for the data chunk's header make
    // 46, the offset where the samples begin.
    EXPECT_EQ(writer->HeaderLength(), 46u);
    EXPECT_EQ(source->Push({1, 2, 3, 4, 5, 6, 7, 8}, 0, 10), S_OK);
    EXPECT_EQ(source->Push({9, 10, 11, 12}, 10, 20), S_OK);
    ASSERT_EQ(sink->Times().size(), 2u);
    // The writer replaces the times from Push with byte ranges: 8 bytes go to 46..54, and the next
    // 4 follow at 54..58.
    EXPECT_EQ(sink->Times()[0], std::make_pair(REFERENCE_TIME(46), REFERENCE_TIME(54)));
    EXPECT_EQ(sink->Times()[1], std::make_pair(REFERENCE_TIME(54), REFERENCE_TIME(58)));
    ASSERT_EQ(control->Stop(), S_OK);  // the header goes in at the stop

    const std::vector<BYTE>& file = sink->Bytes();
    ASSERT_EQ(file.size(), 58u);
    // The RIFF size is 58 - 8 = 50. The data length further down is 12, the sum of both pushed
    // samples, which is known only once the stream has stopped.
    std::vector<BYTE> expected = {'R', 'I', 'F', 'F', 50,  0,   0,  0, 'W', 'A',
                                  'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0,   0};
    const auto* format = reinterpret_cast<const BYTE*>(&wave);
    expected.insert(expected.end(), format, format + 18);
    for (BYTE b : {'d', 'a', 't', 'a'}) expected.push_back(b);
    for (BYTE b : {12, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) expected.push_back(b);
    EXPECT_EQ(file, expected);
    control->Release();
    graph->Release();
}

TEST(WavDest, AStopWithoutDownstreamWritesNothing) {
    D_CWavDestFilter* writer = D_CWavDestFilter::CreateInstance(nullptr, nullptr);
    // The writer is used without a graph, so the test holds the one reference that the final
    // Release gives back.
    writer->AddRef();
    // The header goes through the downstream pin's IStream; with nothing connected, the stop
    // reports E_FAIL.
    EXPECT_EQ(writer->StopStreaming(), E_FAIL);
    AM_MEDIA_TYPE t;
    InitMediaType(&t);
    // Position 0 is the one type on offer, a byte stream of WAVE data, so position 1 already ends
    // the list.
    EXPECT_EQ(writer->GetMediaType(1, &t), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(writer->GetMediaType(0, nullptr), E_POINTER);
    ASSERT_EQ(writer->GetMediaType(0, &t), S_OK);
    EXPECT_TRUE(t.majortype == MEDIATYPE_Stream && t.subtype == MEDIASUBTYPE_WAVE);
    writer->Release();
}

}  // namespace

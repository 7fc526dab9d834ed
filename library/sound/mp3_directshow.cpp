// MP3 conversion through DirectShow: the last decoder the converter tries. The whole source is
// read into memory, offered by the memory reader as MPEG-1 audio, decoded by whatever chain the
// graph manager builds up to an audio renderer, which is swapped for the null renderer, and
// every PCM sample that passes the grabber is collected. The converter then serves the block.
#include <atomic>
#include <cstring>

#include "library/sound/converter_sources.h"
#include "library/sound/memory_reader.h"
#include "library/sound/sample_grabber.h"
#include "library/sound/sound_converter.h"
#include "library/system/base_helpers.h"
#include "library/system/message_pump.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "platform/dshow/dshow.h"

namespace {

int ReplaceRendererWithNull(IGraphBuilder* graph, IBaseFilter* null_renderer);

// Accepts null and clears the caller's pointer, so the cleanup can run over interfaces that were
// never obtained.
template <typename T>
void ReleaseAndClear(T*& p) {
    if (p != nullptr) p->Release();
    p = nullptr;
}

}  // namespace

namespace {

// What the grabber's callback collects into, and where it stops.
struct Mp3Collection {
    // The samples are appended to this converter's Decoded block; a null DecodedData there tells
    // both sides that growing it failed.
    SoundConverter* conv;
    uint64_t limit;  // bytes; 0 for none
    // Atomic because the callback sets it on the graph's streaming thread while the conversion
    // loop polls it.
    std::atomic<bool> full{false};
};

}  // namespace

int Mp3GrabberSampleCallback(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL,
                             void* user) {
    auto* collection = static_cast<Mp3Collection*>(user);
    SoundConverter* conv = collection->conv;
    // After a failed allocation or a reached limit the remaining samples are dropped. The result
    // is 0 in every case, so ConvertMp3ToPcm learns of a failure from the null DecodedData.
    if (conv->Decoded.DecodedData == nullptr || collection->full) return 0;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    if (length <= 0 || data == nullptr) return 0;
    uint32_t n = static_cast<uint32_t>(length);
    // Cuts the sample that reaches the limit: with a limit of 1000, 900 bytes held and 200
    // arriving, 100 are taken. An exact hit also sets the flag. The size therefore never passes
    // the limit, and the subtraction cannot go below zero.
    if (collection->limit != 0 && conv->Decoded.DecodedSize + uint64_t{n} >= collection->limit) {
        n = static_cast<uint32_t>(collection->limit - conv->Decoded.DecodedSize);
        collection->full = true;
    }
    const uint64_t needed = uint64_t(conv->Decoded.DecodedSize) + n;
    if (needed > conv->Decoded.DecodedCapacity) {
        // Grows in steps of 1 MiB until the sample fits: a capacity of 3000000 with 3200000 needed
        // becomes 4048576. A capacity beyond 32 bits counts as a failed allocation.
        uint64_t capacity = conv->Decoded.DecodedCapacity;
        while (capacity < needed) capacity += 0x100000;
        void* grown =
            capacity <= 0xFFFFFFFFu ? AllocMemory(static_cast<uint32_t>(capacity), "", 0) : nullptr;
        if (grown == nullptr) {
            // Everything collected so far is given up, as a sound with a gap is no use; the null
            // pointer makes the conversion fail after its loop.
            FreeMemory(conv->Decoded.DecodedData);
            conv->Decoded.DecodedData = nullptr;
            return 0;
        }
        CopyBytes(grown, conv->Decoded.DecodedData, conv->Decoded.DecodedSize);
        FreeMemory(conv->Decoded.DecodedData);
        conv->Decoded.DecodedData = static_cast<uint8_t*>(grown);
        conv->Decoded.DecodedCapacity = static_cast<uint32_t>(capacity);
    }
    CopyBytes(conv->Decoded.DecodedData + conv->Decoded.DecodedSize, data, n);
    conv->Decoded.DecodedSize += n;
    return 0;
}

// The pin found keeps the reference that Next gave it, so the caller must release it. Pins of the
// other direction are released on the way, and null means that no pin matched.
IPin* FindFilterPinByDirection(IBaseFilter* filter, PIN_DIRECTION dir) {
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
    IPin* found = nullptr;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (pins->Next(1, &pin, &got) == S_OK && got == 1) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir) {
            found = pin;
            break;
        }
        pin->Release();
    }
    pins->Release();
    return found;
}

// Builds and runs the graph in one pass: each failing step sets a message and breaks to the common
// cleanup, which success passes through too. A limitSeconds of 0 decodes everything. COM must
// already be initialised on the calling thread.
int ConvertMp3ToPcm(SoundConverter* conv, uint32_t limitSeconds) {
    AM_MEDIA_TYPE reader_type, accepted_type, connected_type;
    InitMediaType(&reader_type);
    InitMediaType(&accepted_type);
    InitMediaType(&connected_type);
    conv->Decoded.DecodedData = nullptr;
    conv->Decoded.DecodedCapacity = 0;
    conv->Decoded.DecodedSize = 0;
    conv->Decoded.DecodedPosition = 0;

    const char* failure = nullptr;
    BYTE* image = nullptr;
    D_CMemStream* stream = nullptr;
    D_CMemReader* reader = nullptr;
    IBaseFilter* null_renderer = nullptr;
    IGraphBuilder* graph = nullptr;
    D_CSampleGrabber* grabber = nullptr;
    bool grabber_in_graph = false;
    IMediaFilter* media_filter = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    HRESULT hr = S_OK;
    Mp3Collection collection{conv, 0};

    StreamData& source = conv->Stream;
    // Finds the size by seeking to the end and back to the start; a failed or empty tell gives 0
    // and is refused below.
    source.functions.seek(source.data, 0, 2);
    const int tell = source.functions.tell(source.data);
    source.functions.seek(source.data, 0, 0);
    const uint32_t size = tell > 0 ? static_cast<uint32_t>(tell) : 0;
    // A size the PCM block could not be ten times of is no sound this route takes.
    image = size != 0 && size <= 0xFFFFFFFFu / 10 ? static_cast<BYTE*>(AllocMemory(size, "", 0))
                                                  : nullptr;
    if (image == nullptr) return -1;
    // The source is read as one item of the full size, so a short read counts as none and the
    // image is cleared instead of being left half filled.
    if (source.functions.read(image, size, 1, source.data) != 1) FillBytes(image, 0, size);

    do {
        // At the highest rate the arrival time of every byte of the image divides down to 0 ms, so
        // the reads never sleep.
        stream = CreateMemStream(image, size, 0xFFFFFFFF);
        if (stream == nullptr) {
            failure = "MP3変換用 D_CMemStream の作成に失敗しました";
            break;
        }
        reader_type.majortype = MEDIATYPE_Stream;
        reader_type.subtype = MEDIASUBTYPE_MPEG1Audio;
        hr = 0;
        reader = CreateMemReader(stream, &reader_type, &hr);
        if (reader == nullptr) {
            failure = "MP3変換用 D_CMemReader の作成に失敗しました";
            break;
        }
        // The reader starts with no reference. Without this one, the graph's last Release would
        // delete it before DeleteMemReader does.
        reader->AddRef();
        void* unknown = nullptr;
        if (CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             &unknown) < 0) {
            failure = "MP3変換用 NullRender の作成に失敗しました";
            break;
        }
        null_renderer = static_cast<IBaseFilter*>(unknown);
        if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                             &unknown) < 0) {
            failure = "MP3変換用 IGraphBuilder の作成に失敗しました";
            break;
        }
        graph = static_cast<IGraphBuilder*>(unknown);
        hr = 1;
        grabber = CreateSampleGrabber(nullptr, &hr);
        if (grabber == nullptr) {
            failure = "MP3変換用 D_CSampleGrabber の作成に失敗しました";
            break;
        }
        // Accepting nothing but PCM makes the graph manager put a decoder between the reader and
        // the grabber.
        accepted_type.majortype = MEDIATYPE_Audio;
        accepted_type.subtype = MEDIASUBTYPE_PCM;
        if (grabber->SetAcceptedMediaType(&accepted_type) != 0) {
            failure = "サンプルグラバフィルタのメディアタイプの設定に失敗しました";
            break;
        }
        // The grabber has to be in the graph before Render, which tries the filters already there
        // when it builds the chain.
        if (graph->AddFilter(grabber, u"SampleGrabber") != 0) {
            failure = "サンプルグラバフィルタのグラフへの追加に失敗しました";
            break;
        }
        grabber_in_graph = true;
        if (graph->AddFilter(reader, u"MemFile") != 0) {
            failure = "メモリファイルフィルタのグラフへの追加に失敗しました";
            break;
        }
        // Comparing with 0 also refuses the success codes that report a graph rendered only in
        // part.
        if (graph->Render(reader->GetPin(0)) != 0) {
            failure = "グラフの構築に失敗しました";
            break;
        }
        // Added after Render, as it would otherwise be a candidate for the connections that Render
        // makes.
        if (graph->AddFilter(null_renderer, u"File Renderer") != 0) {
            failure = "ヌルレンダラーフィルタのグラフへの追加に失敗しました";
            break;
        }
        if (ReplaceRendererWithNull(graph, null_renderer) != 0) {
            failure = "既存レンダラーをNullレンダラーと交換する処理が失敗しました";
            break;
        }
        std::memset(&connected_type, 0, sizeof(connected_type));
        if (grabber->GetConnectedMediaType(&connected_type) != 0) {
            failure = "音声が含まれていないか、オーディオフォーマットの取得に失敗しました。";
            break;
        }
        if (!(connected_type.formattype == FORMAT_WaveFormatEx)) {
            failure = "サポート外のストリームフォーマットです。";
            break;
        }
        // A PCM format block may end before cbSize, so 16 bytes are enough; the zeroed struct
        // supplies the rest, and a longer block is cut to the struct's size.
        WAVEFORMATEX block{};
        if (connected_type.pbFormat != nullptr && connected_type.cbFormat >= 16)
            std::memcpy(
                &block, connected_type.pbFormat,
                connected_type.cbFormat < sizeof(block) ? connected_type.cbFormat : sizeof(block));
        // A block without channels would divide by zero below.
        if (connected_type.pbFormat == nullptr || connected_type.cbFormat < 16 ||
            block.wFormatTag != 1 || block.nChannels == 0) {
            failure = "サポート外のオーディオフォーマットです。";
            break;
        }
        WAVEFORMATEX& out = conv->OutputFormat;
        out.cbSize = 0;
        out.wFormatTag = block.wFormatTag;
        out.nChannels = block.nChannels;
        out.nSamplesPerSec = block.nSamplesPerSec;
        out.nBlockAlign = block.nBlockAlign;
        // This rate and the sample width are derived from the block alignment: 4 bytes at 44100 Hz
        // give 176400 bytes a second, and 4 * 8 / 2 channels gives 16 bits.
        out.nAvgBytesPerSec = block.nBlockAlign * block.nSamplesPerSec;
        out.wBitsPerSample = static_cast<WORD>(block.nBlockAlign * 8 / block.nChannels);
        // Ten seconds at 176400 bytes a second make 1764000 bytes. The callback holds a pointer to
        // this local struct, so the graph must be released before the function returns.
        collection.limit = uint64_t{limitSeconds} * out.nAvgBytesPerSec;
        if (grabber->SetCallback(Mp3GrabberSampleCallback, &collection) != 0) {
            failure = "コールバック関数を設定できません";
            break;
        }
        // The first guess is ten times the source, or the limit if that is smaller: 3000000 bytes
        // of source with a limit of 1764000 allocate 1764000. The size check above keeps the
        // product within 32 bits. The block must exist before Run, since the callback drops
        // samples without it.
        conv->Decoded.DecodedCapacity =
            collection.limit != 0 && collection.limit < uint64_t{size} * 10
                ? static_cast<uint32_t>(collection.limit)
                : size * 10;
        conv->Decoded.DecodedData =
            static_cast<uint8_t*>(AllocMemory(conv->Decoded.DecodedCapacity, "", 0));
        if (conv->Decoded.DecodedData == nullptr) {
            failure = "PCMデータを格納するメモリ領域の確保に失敗しました";
            break;
        }
        conv->Decoded.DecodedSize = 0;
        if (graph->QueryInterface(IID_IMediaFilter, &unknown) != 0) {
            failure = "IMediaFilter の取得に失敗しました";
            break;
        }
        media_filter = static_cast<IMediaFilter*>(unknown);
        // Without a clock the samples pass as fast as they are decoded instead of at playing
        // speed. This has to be set before the graph runs.
        media_filter->SetSyncSource(nullptr);
        if (graph->QueryInterface(IID_IMediaControl, &unknown) != 0) {
            failure = "IMediaControl の取得に失敗しました";
            break;
        }
        control = static_cast<IMediaControl*>(unknown);
        if (graph->QueryInterface(IID_IMediaEvent, &unknown) != 0) {
            failure = "IMediaEvent の取得に失敗しました";
            break;
        }
        events = static_cast<IMediaEvent*>(unknown);
        control->Run();
        for (;;) {
            if (ProcessWindowMessages() != 0) {
                failure = "MP3変換の途中でソフトが終了しました";
                break;
            }
            // Enough collected: the rest is not decoded.
            if (collection.full) {
                control->Stop();
                break;
            }
            LONG code = 0;
            // Waits at most 100 ms, so window messages and the full flag are looked at between
            // waits; a timeout simply goes round again.
            if (events->WaitForCompletion(100, &code) != 0) continue;
            if (code == EC_ERRORABORT) {
                failure = "MP3変換の途中でエラーが発生しました";
                break;
            }
            if (code == EC_COMPLETE) break;
        }
        // The breaks above leave only the inner loop, so a failure has to be tested again here.
        if (failure != nullptr) break;
        if (conv->Decoded.DecodedData == nullptr) {
            failure = "PCMデータを格納するメモリ領域の再確保に失敗しました";
            break;
        }
    } while (false);

    // The graph's interfaces go before the memory objects, because its filters can read from the
    // stream and the image until the graph is gone.
    ReleaseAndClear(events);
    ReleaseAndClear(media_filter);
    ReleaseAndClear(control);
    ReleaseAndClear(graph);
    ReleaseAndClear(null_renderer);
    // A grabber never added to a graph has no owner but this call.
    if (grabber != nullptr && !grabber_in_graph) delete grabber;
    DeleteMemStream(stream);
    DeleteMemReader(reader);
    FreeMemory(image);
    FreeMediaType(reader_type);
    FreeMediaType(accepted_type);
    FreeMediaType(connected_type);
    if (failure != nullptr) {
        // A line of its own: the load that tried this route logs its own line after it.
        WriteLogFormat("%s", failure);
        FreeMemory(conv->Decoded.DecodedData);
        conv->Decoded.DecodedData = nullptr;
        return -1;
    }
    conv->Kind = kConverterDecodedMp3;
    // One block is one second of PCM.
    conv->BlockSize = conv->OutputFormat.nAvgBytesPerSec;
    return 0;
}

int CopyDecodedBlock(SoundConverter* conv) {
    auto& d = conv->Decoded;
    if (d.DecodedPosition >= d.DecodedSize) return -1;
    uint32_t n = d.DecodedSize - d.DecodedPosition;
    // With 400000 bytes and blocks of 176400, three calls give 176400, 176400 and 47200 bytes, and
    // the fourth returns -1. BlockBuffer must have room for BlockSize bytes.
    if (n > conv->BlockSize) n = conv->BlockSize;
    if (n == 0) return -1;
    std::memcpy(conv->BlockBuffer, d.DecodedData + d.DecodedPosition, n);
    d.DecodedPosition += n;
    conv->BlockBytesLeft = n;
    return 0;
}

int SeekDecodedSource(SoundConverter* conv, int sample) {
    const uint32_t target = ConverterSampleBytes(conv, sample);
    // A target past the end is held at the end, where the next CopyDecodedBlock returns -1. The
    // rest of the current block is discarded, so that output resumes at the new position.
    const uint32_t at = target < conv->Decoded.DecodedSize ? target : conv->Decoded.DecodedSize;
    conv->Decoded.DecodedPosition = at;
    conv->OutputPosition = at;
    conv->BlockBytesLeft = 0;
    conv->BlockReadOffset = 0;
    return 0;
}

int DecodedSourceSize(SoundConverter* conv) {
    return HeldConverterSize(conv->Decoded.DecodedSize);
}

int ReleaseDecodedSource(SoundConverter* conv) {
    // The PCM block is all that is left to free, as the conversion released its graph and the
    // source image itself.
    FreeMemory(conv->Decoded.DecodedData);
    conv->Decoded.DecodedData = nullptr;
    return 0;
}

namespace {

// Swaps the graph's renderer (a filter with a connected input and no output) for the null
// renderer; 0 when the new connection is made.
int ReplaceRendererWithNull(IGraphBuilder* graph, IBaseFilter* null_renderer) {
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)) || filters == nullptr) return -1;
    IPin* upstream = nullptr;
    IBaseFilter* filter = nullptr;
    ULONG got = 0;
    while (filters->Next(1, &filter, &got) == 0 && got == 1) {
        IPin* in = FindFilterPinByDirection(filter, PINDIR_INPUT);
        IPin* out = FindFilterPinByDirection(filter, PINDIR_OUTPUT);
        // The null renderer is already in the graph but has no connection, so ConnectedTo fails
        // for it and it cannot be picked as its own replacement.
        if (in != nullptr && out == nullptr && SUCCEEDED(in->ConnectedTo(&upstream)) &&
            upstream != nullptr) {
            // Disconnect works on one pin at a time, so both ends need it. The old renderer stays
            // in the graph unconnected, and upstream keeps its reference for the new connection.
            graph->Disconnect(upstream);
            graph->Disconnect(in);
            in->Release();
            filter->Release();
            break;
        }
        upstream = nullptr;
        if (in != nullptr) in->Release();
        if (out != nullptr) out->Release();
        filter->Release();
    }
    filters->Release();
    if (upstream == nullptr) return -1;
    IPin* null_in = FindFilterPinByDirection(null_renderer, PINDIR_INPUT);
    HRESULT hr = null_in != nullptr ? graph->Connect(upstream, null_in) : E_FAIL;
    upstream->Release();
    if (null_in != nullptr) null_in->Release();
    return hr;
}

}  // namespace

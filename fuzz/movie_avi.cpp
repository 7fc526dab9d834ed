// The filter graph's AVI source on outside bytes: the input is written to a file, opened as a
// source and, when it opens, connected to null renderers and streamed to its end with no clock.
// Nothing may read outside the file's data, hang or leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dshow/builtin_filters.h"

namespace {

// The process id in the name keeps fuzzing processes that run side by side off each other's file.
// The string is built once, and each input overwrites the same file.
const std::string& FilePath() {
    static const std::string path = "/tmp/fuzz_movie_avi_" + std::to_string(getpid()) + ".avi";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(FilePath().c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    IBaseFilter* source = nullptr;
    if (FAILED(dshow::CreateFileSource(FilePath(), &source))) return 0;
    void* g = nullptr;
    if (FAILED(
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder, &g))) {
        // The graph was not created, so nothing else holds the source and this call drops its one
        // reference.
        source->Release();
        return 0;
    }
    auto* graph = static_cast<IGraphBuilder*>(g);
    graph->AddFilter(source, u"source");
    IEnumPins* pins = nullptr;
    source->EnumPins(&pins);
    IPin* pin = nullptr;
    // Each pin arrives with a reference, dropped at the end of the pass, and gets its own
    // renderer: two pins make two renderers.
    while (pins != nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
        IBaseFilter* renderer = nullptr;
        if (SUCCEEDED(dshow::CreateNullRenderer(&renderer))) {
            graph->AddFilter(renderer, nullptr);
            IEnumPins* in_pins = nullptr;
            renderer->EnumPins(&in_pins);
            IPin* in = nullptr;
            if (in_pins != nullptr && in_pins->Next(1, &in, nullptr) == S_OK) {
                // The result is ignored: if the pins refuse each other, the renderer stays in the
                // graph unconnected and the run goes on.
                graph->ConnectDirect(pin, in, nullptr);
                in->Release();
            }
            if (in_pins != nullptr) in_pins->Release();
            renderer->Release();
        }
        pin->Release();
    }
    if (pins != nullptr) pins->Release();
    void* unknown = nullptr;
    graph->QueryInterface(IID_IMediaFilter, &unknown);
    // Must come before Run: without a clock the renderers do not wait for each sample's time.
    static_cast<IMediaFilter*>(unknown)->SetSyncSource(nullptr);
    static_cast<IMediaFilter*>(unknown)->Release();
    graph->QueryInterface(IID_IMediaControl, &unknown);
    auto* control = static_cast<IMediaControl*>(unknown);
    graph->QueryInterface(IID_IMediaEvent, &unknown);
    auto* events = static_cast<IMediaEvent*>(unknown);
    control->Run();
    LONG code = 0;
    // Waits at most 5000 ms; Stop follows whether the stream ended or the time ran out.
    events->WaitForCompletion(5000, &code);
    control->Stop();
    events->Release();
    control->Release();
    source->Release();
    graph->Release();
    // Read only after the last Release, since the graph holds references to its filters until it
    // goes.
    if (dshow::LiveFilterCount() != 0) {
        std::fprintf(stderr, "filters left after the graph: %d\n", dshow::LiveFilterCount());
        std::abort();
    }
    return 0;
}

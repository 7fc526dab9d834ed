// The filters that the graph manager makes by itself, and its clock.
#pragma once

#include <string>

#include "platform/dshow/base_classes.h"

namespace dshow {

// Each gives a new filter with one reference, or an error.
HRESULT CreateNullRenderer(IBaseFilter** out);
HRESULT CreateAudioRenderer(IBaseFilter** out);
HRESULT CreateMpegAudioDecoder(IBaseFilter** out);
// A source for the file at `linux_path`: HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when it
// cannot be read, VFW_E_UNSUPPORTED_STREAM when it is no uncompressed AVI this layer plays.
HRESULT CreateFileSource(const std::string& linux_path, IBaseFilter** out);

// The filters Render and Connect may insert, in the order they are tried.
struct InsertableFilter {
    const char16_t* name;
    HRESULT (*create)(IBaseFilter** out);
};
const InsertableFilter* InsertableFilters(int* count);

// A reference clock over the host's clock (the performance counter, in 100 ns units); one
// reference.
IReferenceClock* CreateSystemClock();

// Filters of this layer alive in the process, graphs included (tests check for leaks).
int LiveFilterCount();
void CountFilter(int delta);

}  // namespace dshow

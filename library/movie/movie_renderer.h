// The video renderer in which a DirectShow movie's graph ends: it takes uncompressed RGB24 only
// (so that the graph puts any decoder and converter in front of it), keeps the latest frame
// top-down in a buffer of its own and raises a flag for each frame. The movie code takes the
// frame on the main thread under the renderer's frame lock.
#pragma once

#include "platform/dshow/base_classes.h"

class MovieRenderer : public D_CVideoRendererBase {
  public:
    MovieRenderer(IUnknown* outer, HRESULT* result);
    // Frees the frame buffer: the renderer owns it, so that no frame outlives it.
    ~MovieRenderer() override;

    HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;

    // Held while a frame is written and while the movie code reads one.
    D_CCritSec FrameLock;
    uint8_t* FrameBuffer = nullptr;  // Height rows of Pitch bytes, top row first, B G R
    int32_t NewFrame = 0;
    int32_t BottomUp = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    int32_t Pitch = 0;
};

// Null when no memory was had. The renderer starts with no reference.
MovieRenderer* CreateMovieRenderer(IUnknown* outer, HRESULT* result);

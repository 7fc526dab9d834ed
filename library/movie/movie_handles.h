// Movie handles: one open movie file whose frames feed a graph. Ogg Theora files are decoded by
// the library itself on a thread of their own, with their Vorbis track as a sound handle that
// times the pictures; other files go to a DirectShow graph that ends in the movie renderer. All
// of it runs on the main thread; a failed open writes its reason to the log.
#pragma once

#include <cstdint>

#include "library/pictures/graph_image.h"
#include "platform/ddraw/ddraw.h"
#include "platform/dshow/dshow.h"

struct TheoraMovie;
class MovieRenderer;
struct MovieData;

using MovieFrameCallback = void (*)(const MovieData* movie, uint32_t user);

constexpr int32_t kMovieHandleTag = 0x18000000;
constexpr int kMaxMovies = 100;

struct MovieData {
    uint32_t Check;
    int32_t PlayType;  // as PlaySoundHandle's: bit 1 loops
    int32_t IsTheora;
    TheoraMovie* Theora;
    int64_t StartTime;  // microseconds: when frame 0 counts as shown (clock-timed Theora)
    DWORD_PTR TheoraFile;
    int32_t SoundTrack;                   // -1 none
    IDirectDrawSurface7* OverlaySurface;  // never made in this system
    IGraphBuilder* GraphBuilder;
    IMediaControl* MediaControl;
    IMediaSeeking* MediaSeeking;
    IBasicAudio* BasicAudio;
    MovieRenderer* Renderer;  // the graph's reference keeps it
    int32_t UsesTempFile;
    WCHAR FileName[260];
    int64_t StopTime;  // 100 ns
    int32_t Width, Height;
    int32_t AlphaInRightHalf;
    int32_t ResumeFlag;
    int32_t StoppedFlag;
    int32_t FrameUpdated;
    int32_t OverlayMode;  // 0 in this system; the frame copy reads it as the surface mode
    GraphImage FrameImage;
    GraphImage* CurrentImage;
    int32_t OverlayX, OverlayY, OverlayScale, OverlayShown;
    RECT OverlaySource, OverlayDest;
    MovieFrameCallback Callback;
    uint32_t CallbackData;
};

// Movie frames carry their alpha in their right half; nothing in this system sets it.
extern int32_t g_MovieAlphaInRightHalf;

int OpenMovie(const char* path, int* width, int* height, int mode);
int CloseMovie(int movie);
// At shut-down: the movies a program opened itself, after the graphs have closed theirs.
int CloseAllMovies();
const MovieData* GetMovieData(int movie);
int SetMovieCallback(int movie, MovieFrameCallback callback, uint32_t user);
int UpdateMovieFrame(int movie, int ignored = 0);
// bySystem 1 keeps the wish to play, so that ResumeAllMovies runs the movie again.
int PauseMovie(int movie, int bySystem);
int PauseAllMovies();
int ResumeAllMovies();
// The overlay path has no surface in this system: nothing to restore. 0.
int RestoreAllMovies();
// The DirectShow half of OpenMovie. 0 or -1 (logged).
int OpenDirectShowMovie(MovieData* movie, const char* path, int* width, int* height);

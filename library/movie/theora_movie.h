// Ogg Theora movies decoded by the library itself: the decoding context of one movie, with an
// index of every page and key frame built at open, a decode thread that keeps a small stock of
// frames ahead of the shown one, seeking and frame advance asked for by the movie code, and the
// conversion of the shown frame into an RGB picture or a Direct3D YUV surface.
#pragma once

#include <ogg/ogg.h>
#include <theora/theora.h>

#include <cstdint>

#include "library/pictures/graph_image.h"
#include "library/system/file_functions.h"
#include "platform/d3d9/d3d9.h"

struct TheoraPageEntry {
    uint32_t BytePosition;  // of the page's first byte
    int32_t FirstFrame;     // first frame whose packet completed after the page was read
    int32_t HasKeyFrame;
    int32_t FrameCountInPage;
};

struct TheoraFrameStock {
    int32_t Used;  // written last by the decode thread, after the rest of the slot
    int32_t Frame;
    uint8_t* PlaneY;
    uint8_t* PlaneU;
    uint8_t* PlaneV;
    int32_t YWidth, YHeight, YStride;
    int32_t UvWidth, UvHeight, UvStride;
};

// The decode thread's states.
enum : int32_t {
    kTheoraIdle = 0,
    kTheoraDecoding = 1,
    kTheoraSeeking = 2,
    kTheoraEnded = 3,
    kTheoraPaused = 4,
};

struct TheoraMovie {
    // Words shared with the decode thread, each with one writer (see theora_movie.cpp).
    int32_t State;
    int32_t PauseRequest;
    int32_t QuitRequest;
    int32_t SeekRequest;
    int32_t SeekTarget;
    int32_t EndOfStream;
    HANDLE Thread;
    DWORD ThreadId;
    // Wake the thread after a request word changes, and the movie code after the thread
    // changes its state or its stock; neither side ever advances the clock by waiting.
    HANDLE ThreadWake;
    HANDLE OwnerWake;
    FileFunctionTable Files;
    FileHandleWord File;
    ogg_sync_state Sync;
    ogg_page Page;
    ogg_stream_state Stream;
    int32_t StreamInitialized;
    ogg_packet Packet;
    theora_info Info;
    theora_comment Comment;
    theora_state Decoder;
    int32_t DecoderInitialized;
    int32_t SerialNo;
    TheoraPageEntry* Pages;
    int32_t PageCount;
    uint8_t* KeyFrames;
    int64_t FrameCount;
    int32_t CurrentFrame;
    int32_t DecodedFrame;
    int32_t HeadersRead;
    TheoraFrameStock* Stock;
    int32_t StockCount;
    GraphImage Image;  // X8R8G8B8, the decoder's frame size
    IDirect3DSurface9* YuvSurface;
    uint32_t YuvFormat;  // FourCC, 0 without a surface
    int32_t ImageValid;
    int32_t YuvValid;
};

struct TheoraMovieInfo {
    double FrameRate;  // frames per second
    int32_t FrameCount;
    int32_t Width, Height;
};

// Null when the file is no Theora movie (without a log line) or cannot be opened (logged).
TheoraMovie* OpenTheoraMovie(const FileFunctionTable* files, FileHandleWord file, int stockSize);
// Ends the thread and frees everything but the file, which stays the caller's. 0.
int CloseTheoraMovie(TheoraMovie* movie);
// Clamped to the movie's frames; the thread does the seek. 0.
int SeekTheoraMovieFrame(TheoraMovie* movie, int frame);
// Forward by `frames` (wrapping once past the end); nothing for 0 or less. 0.
int AdvanceTheoraMovieFrame(TheoraMovie* movie, int frames);
int GetTheoraMovieInfo(TheoraMovie* movie, TheoraMovieInfo* info);
int GetTheoraMovieCurrentFrame(TheoraMovie* movie);
GraphImage* GetTheoraMovieImage(TheoraMovie* movie);
IDirect3DSurface9* GetTheoraMovieYuvSurface(TheoraMovie* movie);

// Frame conversion.
// The lookup tables of the RGB conversion; built once at library start-up. 0.
int SetupTheoraYuvTables();
// (Re)creates the YUV surface while Direct3D is in use.
void CreateTheoraYuvSurface(TheoraMovie* movie);
// Brings Image (rgb) and the YUV surface (yuv) up to the shown frame. 1 once the frame was
// found and converted as asked, 0 when there was nothing to do or the frame cannot come.
int UpdateTheoraMovieImage(TheoraMovie* movie, int rgb, int yuv);

// What a test switch exercises: the tables and the plane layouts.
extern uint8_t g_TheoraClamp[1280];  // index + 512 for -512 .. 767
extern int32_t g_TheoraCrToRed[256], g_TheoraCbToGreen[256], g_TheoraCrToGreen[256],
    g_TheoraCbToBlue[256], g_TheoraLuma[256];

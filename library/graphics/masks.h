// Masked drawing: while masking is active every draw goes to a mask screen (a render-target
// texture on the device, a MEMIMG in software) and is copied back onto the draw target only
// where the screen-sized mask layer lets it through. Mask handles hold masks that a program
// makes or loads and puts onto the layer; the first of those calls makes the layer.
#pragma once

#include <cstdint>

#include "library/softrender/memimg.h"
#include "platform/d3d9/d3d9.h"

constexpr int32_t kMaskHandleTag = 0x28000000;
constexpr int kMaxMasks = 512;

struct MaskRecord {
    uint32_t check;
    uint8_t* bytes;  // width x height, row by row, as the layer's: 0 open, 1 closed; owned here
    int32_t width, height;
    int32_t spare_word;
    int32_t in_use;  // 0: the slot is free
    int32_t spare_word2;
};
extern MaskRecord g_MaskTable[kMaxMasks];

struct MaskScreenState {
    // One byte per screen pixel: 0 lets drawing through (with `reverse`, anything else does).
    uint8_t* bytes;
    int32_t pitch;  // the screen width rounded up to a multiple of 4
    int32_t width, height;
    int32_t reverse;
    int32_t made;       // the mask screen exists (set by the first mask call of a program)
    int32_t requested;  // the last value given to EnableMaskDrawing
    int32_t active;     // requested and made
    int32_t nesting;    // of BeginMaskDraw / EndMaskDraw
    // Direct3D: the mask as the device sees it (its alpha), the screen drawn on while masking
    // and its level-0 surface, their power-of-two size, and the target the brackets copy from.
    IDirect3DTexture9* image_texture;
    IDirect3DTexture9* screen_texture;
    IDirect3DSurface9* screen_surface;
    int32_t texture_width, texture_height;
    IDirect3DSurface9* real_target;
    // Software: the mask screen.
    MEMIMG memimg;
    int32_t memimg_made_here;
};
extern MaskScreenState g_MaskScreen;

// All closed; sizes as pictures are bounded (kMaxGraphImageSide, kMaxGraphImageBytes).
int CreateMaskHandle(int width, int height);
// Any picture the loaders take: open where its red is 128 or more.
int LoadMaskFromPicture(const char* path);
int GetMaskSize(int mask, int* width, int* height);
int SetMaskPixel(int mask, int x, int y, int open);
// Mode 0: the mask's pixels replace the layer's; 1: they open the layer where the mask is
// open. Clipped to the layer.
int PutMaskOnLayer(int x, int y, int mask, int mode);
// 1 opens the whole layer, 0 closes it.
int FillMaskLayer(int open);
int ReleaseMaskHandle(int handle);
int ReleaseAllMaskHandles();
// The requested flag (what the window-move handling switches off and back on).
int GetMaskUseFlag();
// Whether draws go to the mask screen now: the brackets are needed only then.
int IsMaskDrawingActive();
// What a draw-state reset sets: masking requested, not active.
int ResetMaskFlags();
// Builds whatever part of the mask screen is missing; nothing when `create` is 0. A part that
// cannot be made takes the whole layer with it: -1, with the reason in `why`.
int BuildMaskScreen(int create, const char** why = nullptr);
int ReleaseMaskScreen();
// -1 when there are no mask bytes, changing nothing. Points drawing at the mask screen or back
// at the target. Quiet: every change of draw target calls it, layer or not.
int SwitchMaskDrawing(int flag);
// The program's switch: as SwitchMaskDrawing, with a line in the log when there is no layer.
int EnableMaskDrawing(int flag);
// Around a draw while masking is active, with its bounding rectangle (right and bottom
// exclusive): the outermost begin copies the target under it onto the mask screen, the
// outermost end copies the result back where the mask allows.
int BeginMaskDraw(int x1, int y1, int x2, int y2);
int EndMaskDraw(int x1, int y1, int x2, int y2);
// After a device reset, and at graphics shut-down.
int RestoreMaskScreen();
int TerminateMaskScreen();
// The surface a draw lands on without masking: the draw target graph's first texture, else the
// sub back buffer, else the back buffer.
IDirect3DSurface9* GetDrawTargetSurface();

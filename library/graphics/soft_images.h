// Soft images: pictures held in memory by handle, always 32-bit with alpha (A8R8G8B8), that a
// program makes, loads, reads and writes pixel by pixel, turns into graphs and saves as PNG.
#pragma once

#include <cstdint>

#include "library/pictures/graph_image.h"

constexpr int32_t kSoftImageHandleTag = 0x58000000;
constexpr int kMaxSoftImages = 8192;

struct SoftImageRecord {
    GraphImage image;
    uint32_t check;
};

struct SoftImageTable {
    SoftImageRecord* slots[kMaxSoftImages];
    int32_t count;
    int32_t mark;  // one past the highest slot used since the table was last empty
    int32_t next_check;
};

extern SoftImageTable g_SoftImageTable;

// Cleared to transparent black; sizes as pictures are bounded (kMaxGraphImageSide and
// kMaxGraphImageBytes).
int CreateSoftImage(int width, int height);
// Any picture the loaders take, from a file or an archive member; a companion "_a" picture
// gives the alpha as it does for LoadGraphFile, else a picture without alpha is opaque.
int LoadSoftImageFile(const char* path);
// Channels 0 to 255.
int SetSoftImagePixel(int handle, int x, int y, int r, int g, int b, int a);
// Any of the channel pointers may be null.
int GetSoftImagePixel(int handle, int x, int y, int* r, int* g, int* b, int* a);
int GetSoftImageSize(int handle, int* width, int* height);
// A new graph with the image's pixels and alpha.
int MakeGraphFromSoftImage(int handle);
// 8-bit RGBA PNG.
int SaveSoftImageFile(int handle, const char* path);

int ReleaseSoftImage(int handle);
int ReleaseAllSoftImages();
// The shut-down hook: every soft image left is released.
int TerminateSoftImages();

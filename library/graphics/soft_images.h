// Soft images: decoded pictures held by handle. Nothing in this system makes one; the library
// keeps the table so that it can release them, one by one or all at shut-down.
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
};

extern SoftImageTable g_SoftImageTable;

int ReleaseSoftImage(int handle);
int ReleaseAllSoftImages();
// The shut-down hook: every soft image left is released.
int TerminateSoftImages();

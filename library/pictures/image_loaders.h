// Turning image files (or image files held in memory) into GraphImages: the loader table, the
// alpha companion file, and the built-in BMP, raw "BGRA", TGA and DDS loaders. The format is
// decided by content alone.
#pragma once

#include <cstdint>

#include "library/pictures/graph_image.h"

struct StreamData;
struct BITMAPINFO;

// Every loader: 0 when it filled the image, -1 when the data is not its kind or cannot be
// read; a failing loader frees whatever it allocated.
using ImageLoader = int (*)(StreamData* stream, GraphImage* image);

// Quiet: a failed decode is often not the caller's failure (a missing alpha companion).
int DecodeGraphImageStream(StreamData* stream, GraphImage* image);
int LoadGraphImageFromStream(StreamData* stream, GraphImage* image);
int LoadGraphImageCore(const char* file_name, const void* memory_image, int memory_size,
                       int from_memory, int to_dib, int mirror, GraphImage* result,
                       BITMAPINFO** dib_header, void** dib_bits);
int LoadGraphImageFile(const char* file_name, const void* memory_image, int memory_size,
                       int from_memory, GraphImage* result, int mirror);
// 0 when an alpha image was loaded, 1 when there is none (the main image stays loaded), -1
// when the main image cannot be loaded. Alpha mode 0: the "_a" file, 1: the memory image.
int LoadGraphImageWithAlpha(const char* file_name, const void* memory_image, int memory_size,
                            int from_memory, const void* alpha_memory_image, int alpha_memory_size,
                            int alpha_mode, GraphImage* result, GraphImage* alpha_result,
                            int mirror);
// "_a" before the last "." of the path; `out` needs the name's length plus 3 bytes.
int MakeAlphaFileName(const char* file_name, char* out);

int ReadBmpImage(StreamData* stream, GraphImage* image);
int ReadBgraImage(StreamData* stream, GraphImage* image);
int ReadTgaImage(StreamData* stream, GraphImage* image);
int ReadDdsImage(StreamData* stream, GraphImage* image);

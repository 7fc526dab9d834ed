// PNG and JPEG loading through libpng and libjpeg, reading through the library's streams.
#pragma once

#include <cstddef>

struct StreamData;
struct GraphImage;

// libjpeg's own working memory for one picture: room for the coefficients of the largest
// progressive picture the size limits allow (two bytes a sample), far below what a hostile
// header can ask for.
constexpr size_t kJpegWorkingMemoryBytes = size_t{256} << 20;

int ReadPngImage(StreamData* stream, GraphImage* image);
int ReadJpegImage(StreamData* stream, GraphImage* image);

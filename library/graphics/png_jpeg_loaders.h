// PNG and JPEG loading through libpng and libjpeg, reading through the library's streams.
#pragma once

struct StreamData;
struct GraphImage;

int ReadPngImage(StreamData* stream, GraphImage* image);
int ReadJpegImage(StreamData* stream, GraphImage* image);

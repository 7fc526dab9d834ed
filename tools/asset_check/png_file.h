// PNG reading and writing for the asset build, over libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // RGBA, 8 bits a channel, rows packed
    const uint8_t* At(int x, int y) const { return &pixels[(size_t(y) * width + x) * 4]; }
};

// Any PNG, expanded to RGBA8 (opaque alpha where the file has none).
bool ReadPngRgba(const std::string& path, RgbaImage* image, std::string* error);

// 8-bit RGB with no optional chunks; alpha is ignored.
bool WritePngRgb(const std::string& path, const RgbaImage& image, std::string* error);

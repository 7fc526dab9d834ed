// Byte builders for the picture tests: little-endian writers and ready-made formats.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "library/pictures/color_format.h"
#include "library/pictures/graph_image.h"

namespace pictures_test {

using Bytes = std::vector<uint8_t>;

inline void Put8(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
}
inline void Put16(Bytes& b, uint32_t v) {
    Put8(b, v);
    Put8(b, v >> 8);
}
inline void Put32(Bytes& b, uint32_t v) {
    Put16(b, v);
    Put16(b, v >> 16);
}
inline void PutText(Bytes& b, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) b.push_back(static_cast<uint8_t>(*p));
}

inline ColorFormat Format(int depth, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    ColorFormat f{};
    MakeColorFormat(&f, depth, r, g, b, a);
    return f;
}
inline ColorFormat R5G6B5() {
    return Format(16, 0xF800, 0x07E0, 0x001F, 0);
}
inline ColorFormat X1R5G5B5() {
    return Format(16, 0x7C00, 0x03E0, 0x001F, 0);
}
inline ColorFormat A1R5G5B5() {
    return Format(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
}
inline ColorFormat R8G8B8() {
    return Format(24, 0xFF0000, 0xFF00, 0xFF, 0);
}
inline ColorFormat X8R8G8B8() {
    return Format(32, 0xFF0000, 0xFF00, 0xFF, 0);
}
inline ColorFormat A8R8G8B8() {
    return Format(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
}
inline ColorFormat Gray8() {
    ColorFormat f{};
    SetColorFormatGray8(&f);
    return f;
}

// A small palette whose entry i is (red i*3, green 255-i, blue i), fourth byte 0.
inline ColorFormat Pal8() {
    ColorFormat f{};
    SetColorFormatPal8(&f);
    for (int i = 0; i < 256; ++i) {
        f.palette[i][0] = static_cast<uint8_t>(i);
        f.palette[i][1] = static_cast<uint8_t>(255 - i);
        f.palette[i][2] = static_cast<uint8_t>(i * 3);
        f.palette[i][3] = 0;
    }
    return f;
}

// A pixel of an image read back as a raw little-endian value.
inline uint32_t RawPixel(const GraphImage& image, int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(image.pixels) + y * image.pitch +
                       x * image.format.bytes_per_pixel;
    uint32_t v = 0;
    for (int i = 0; i < image.format.bytes_per_pixel; ++i) v |= uint32_t{p[i]} << (8 * i);
    return v;
}

}  // namespace pictures_test

#include "library/pictures/image_loaders.h"
#include "library/system/file_functions.h"

namespace pictures_test {

// Runs one loader (or the whole table when null) over a memory stream of `bytes`.
inline int LoadBytes(const Bytes& bytes, GraphImage* image, ImageLoader loader = nullptr) {
    MemStream* mem = MemStreamOpen(bytes.data(), static_cast<int>(bytes.size()));
    StreamData stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};
    std::memset(image, 0, sizeof(*image));
    int result = loader ? loader(&stream, image) : LoadGraphImageFromStream(&stream, image);
    MemStreamClose(stream.data);
    return result;
}

// 0x00RRGGBB of a pixel whatever the format.
inline uint32_t Rgb(const GraphImage& image, int x, int y) {
    return GetGraphImagePixel(&image, x, y) & 0xFFFFFF;
}

// 0xAARRGGBB of a pixel whatever the format; a picture without an alpha channel is opaque.
inline uint32_t Argb(GraphImage& image, int x, int y) {
    uint32_t r = 0, g = 0, b = 0, a = 0;
    if (GetGraphImagePixelRGBA(&image, x, y, &r, &g, &b, &a) != 0) return 0xDEADBEEF;
    if (image.format.alpha_width == 0) a = 255;
    return a << 24 | r << 16 | g << 8 | b;
}

// Picture files built byte by byte.
// A bitmap file: header, the colour words (palette entries or masks), then the rows as given.
// The loader reads a whole palette of 2^bit-count entries, so indexed kinds are padded to it.
inline Bytes BmpFile(int bit_count, uint32_t compression, int width, int height,
                     const std::vector<uint32_t>& colours, const Bytes& data) {
    Bytes b;
    std::vector<uint32_t> words = colours;
    if (bit_count <= 8 && words.size() < (1u << bit_count)) words.resize(1u << bit_count);
    uint32_t offset = 14 + 40 + static_cast<uint32_t>(words.size()) * 4;
    PutText(b, "BM");
    Put32(b, offset + static_cast<uint32_t>(data.size()));
    Put32(b, 0);
    Put32(b, offset);
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(width));
    Put32(b, static_cast<uint32_t>(height));
    Put16(b, 1);
    Put16(b, static_cast<uint32_t>(bit_count));
    Put32(b, compression);
    for (int i = 0; i < 5; ++i) Put32(b, 0);
    for (uint32_t c : words) Put32(b, c);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A bitmap file laid out as the format defines it for each header size: 40 bytes (masks after
// it for compression 3, three, or 6, four), 108 (the four masks inside, then a colour space) or
// 124 (also the rendering intent and a profile that is absent). The palette follows the header
// and masks with only the entries given; the colours-used count is written as given.
struct BmpSpec {
    int header_size = 40;
    int bits = 24;
    uint32_t compression = 0;
    int width = 3, height = 2;
    uint32_t colours_used = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    std::vector<uint32_t> palette;
};

inline Bytes BmpFileOf(const BmpSpec& s, const Bytes& data) {
    Bytes h;
    Put32(h, static_cast<uint32_t>(s.header_size));
    Put32(h, static_cast<uint32_t>(s.width));
    Put32(h, static_cast<uint32_t>(s.height));
    Put16(h, 1);
    Put16(h, static_cast<uint32_t>(s.bits));
    Put32(h, s.compression);
    Put32(h, static_cast<uint32_t>(data.size()));
    Put32(h, 2835);  // 72 dots an inch, both ways
    Put32(h, 2835);
    Put32(h, s.colours_used);
    Put32(h, 0);
    if (s.header_size >= 108) {
        for (uint32_t m : s.masks) Put32(h, m);
        PutText(h, "BGRs");                        // the colour space 'sRGB', stored little-endian
        for (int i = 0; i < 12; ++i) Put32(h, 0);  // end points and gammas, unused with sRGB
    }
    if (s.header_size >= 124) {
        Put32(h, 4);  // picture rendering intent
        for (int i = 0; i < 3; ++i) Put32(h, 0);
    }
    if (s.header_size == 40 && (s.compression == 3 || s.compression == 6)) {
        for (int i = 0; i < (s.compression == 6 ? 4 : 3); ++i) Put32(h, s.masks[i]);
    }
    for (uint32_t c : s.palette) Put32(h, c);
    uint32_t offset = 14 + static_cast<uint32_t>(h.size());
    Bytes b;
    PutText(b, "BM");
    Put32(b, offset + static_cast<uint32_t>(data.size()));
    Put32(b, 0);
    Put32(b, offset);
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline Bytes BgraFile(uint32_t tag, uint32_t w, uint32_t h, const Bytes& pixels) {
    Bytes b;
    PutText(b, "BGRA");
    Put32(b, tag);
    Put32(b, w);
    Put32(b, h);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

inline Bytes TgaFile(int type, int w, int h, int pixel_bits, int descriptor, const Bytes& body,
                     int map_first = 0, int map_length = 0, int map_bits = 0, bool footer = false,
                     const Bytes& id = {}) {
    Bytes b;
    Put8(b, static_cast<uint32_t>(id.size()));
    Put8(b, map_length ? 1 : 0);
    Put8(b, static_cast<uint32_t>(type));
    Put16(b, static_cast<uint32_t>(map_first));
    Put16(b, static_cast<uint32_t>(map_length));
    Put8(b, static_cast<uint32_t>(map_bits));
    Put16(b, 0);
    Put16(b, 0);
    Put16(b, static_cast<uint32_t>(w));
    Put16(b, static_cast<uint32_t>(h));
    Put8(b, static_cast<uint32_t>(pixel_bits));
    Put8(b, static_cast<uint32_t>(descriptor));
    b.insert(b.end(), id.begin(), id.end());
    b.insert(b.end(), body.begin(), body.end());
    if (footer) {
        Put32(b, 0);
        Put32(b, 0);
        PutText(b, "TRUEVISION-XFILE");
        Put8(b, '.');
        Put8(b, 0);
    }
    return b;
}

struct DdsSpec {
    uint32_t flags = 0x1007;
    uint32_t width = 4, height = 4, pitch = 0, mips = 0;
    uint32_t pf_flags = 4, four_cc = 0, bits = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    uint32_t caps = 0x1000;
    char fourth = ' ';
};

// Gives `s` uncompressed 32-bit pixels with alpha, channels in the order A, R, G, B.
inline DdsSpec Argb32(DdsSpec s) {
    s.pf_flags = 0x41;
    s.bits = 32;
    s.masks[0] = 0xFF0000;
    s.masks[1] = 0xFF00;
    s.masks[2] = 0xFF;
    s.masks[3] = 0xFF000000;
    return s;
}

inline Bytes DdsFile(const DdsSpec& s, const Bytes& data) {
    Bytes b;
    PutText(b, "DDS");
    Put8(b, static_cast<uint8_t>(s.fourth));
    Put32(b, 124);
    Put32(b, s.flags);
    Put32(b, s.height);
    Put32(b, s.width);
    Put32(b, s.pitch);
    Put32(b, 0);
    Put32(b, s.mips);
    for (int i = 0; i < 11; ++i) Put32(b, 0);
    Put32(b, 32);
    Put32(b, s.pf_flags);
    Put32(b, s.four_cc);
    Put32(b, s.bits);
    for (uint32_t m : s.masks) Put32(b, m);
    Put32(b, s.caps);
    for (int i = 0; i < 4; ++i) Put32(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

inline uint32_t Dxt(int n) {
    return 0x31545844u + (static_cast<uint32_t>(n - 1) << 24);
}  // "DXTn"

}  // namespace pictures_test

// Flattens a rendered picture to the game's format: 8-bit RGB with no optional chunks.
//   picture_flatten keyed|opaque IN.png OUT.img
// Keyed pictures are cut with a hard edge, so no dark anti-aliased pixel can sit next to the
// transparent black: alpha 128 or more keeps the colour, anything less becomes (0,0,0).
// Opaque pictures are laid over black.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/asset_check/png_file.h"

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "keyed") != 0 && std::strcmp(argv[1], "opaque") != 0)) {
        std::fprintf(stderr, "usage: picture_flatten keyed|opaque IN.png OUT.img\n");
        return 2;
    }
    const bool keyed = std::strcmp(argv[1], "keyed") == 0;
    RgbaImage image;
    std::string error;
    if (!ReadPngRgba(argv[2], &image, &error)) {
        std::fprintf(stderr, "picture_flatten: %s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
        uint8_t* p = &image.pixels[i];
        const unsigned alpha = p[3];
        for (int c = 0; c < 3; ++c) {
            if (keyed)
                p[c] = alpha >= 128 ? p[c] : 0;
            else
                p[c] = static_cast<uint8_t>((p[c] * alpha + 127) / 255);
        }
        p[3] = 255;
    }
    const std::string out = argv[3], temp = out + ".part";
    if (!WritePngRgb(temp, image, &error) || std::rename(temp.c_str(), out.c_str()) != 0) {
        std::remove(temp.c_str());
        std::fprintf(stderr, "picture_flatten: %s\n", error.empty() ? out.c_str() : error.c_str());
        return 1;
    }
    return 0;
}

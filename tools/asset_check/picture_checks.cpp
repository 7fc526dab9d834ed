/*
 * Checks one picture file in two stages and words each finding as a line of text. CheckLayout
 * reads the raw bytes for the PNG signature, the size, the pixel format and the chunk types. If it
 * finds nothing, the file is decoded through ReadPngRgba and CheckPixels applies the colour rules
 * of the manifest entry. The order matters: the pixel stage relies on the decoded size being the
 * one the entry gives.
 */
#include "tools/asset_check/picture_checks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tools/asset_check/png_file.h"

namespace {

// PNG stores its numbers with the high byte first, whatever the host's own order.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool IsBlack(const uint8_t* p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// Dark enough to become transparent once reduced to R5G6B5, yet not exact black.
bool IsNearBlack(const uint8_t* p) {
    // R5G6B5 drops the low 3 bits of red and blue and the low 2 of green. (7,3,7) therefore
    // becomes 0, while (8,0,0) keeps a red of 1.
    return !IsBlack(p) && p[0] < 8 && p[1] < 4 && p[2] < 8;
}

// The right and bottom edges are outside: a Rect of 0,0,10,5 holds (9,4) but not (10,4).
bool Inside(const Rect& r, int x, int y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

std::string Where(const std::string& path, int x, int y) {
    return path + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

// The file itself: signature, IHDR, and only the chunks a plain RGB picture needs.
void CheckLayout(const PictureEntry& entry, const std::string& path,
                 std::vector<std::string>* errors) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 33 bytes are the 8 of the signature plus a whole IHDR chunk: length 4, type 4, data 13 and
    // CRC 4. The type is thus at offset 12 and the data at 16, and the fixed offsets below stay
    // inside the buffer.
    if (bytes.size() < 33 || std::memcmp(bytes.data(), kSignature, 8) != 0 ||
        std::memcmp(&bytes[12], "IHDR", 4) != 0) {
        errors->push_back(path + ": not PNG content");
        return;
    }
    const uint8_t* ihdr = &bytes[16];
    if (int(Be32(ihdr)) != entry.width || int(Be32(ihdr + 4)) != entry.height)
        errors->push_back(path + ": " + std::to_string(Be32(ihdr)) + "x" +
                          std::to_string(Be32(ihdr + 4)) + ", wants " +
                          std::to_string(entry.width) + "x" + std::to_string(entry.height));
    if (ihdr[8] != 8 || ihdr[9] != 2)
        errors->push_back(path + ": not 8-bit RGB (depth " + std::to_string(ihdr[8]) +
                          ", colour type " + std::to_string(ihdr[9]) + ")");
    // A chunk takes 12 bytes besides its data. The loop condition keeps the subtraction in the
    // length test from wrapping, and that test stops the walk before a length that would lead past
    // the end.
    for (size_t at = 8; at + 12 <= bytes.size();) {
        const uint32_t length = Be32(&bytes[at]);
        const std::string type(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
        if (type != "IHDR" && type != "IDAT" && type != "IEND")
            errors->push_back(path + ": carries a " + type + " chunk");
        if (type == "IEND" || length > bytes.size() - at - 12) break;
        at += 12 + length;
    }
}

void CheckPixels(const PictureEntry& entry, const RgbaImage& image, const std::string& path,
                 std::vector<std::string>* errors) {
    const size_t first_error = errors->size();
    auto report = [&](const std::string& text) {
        // At most five lines are added for one picture, so a wrongly filled area does not flood
        // the output. The scan goes on, but later findings are dropped.
        if (errors->size() - first_error < 5) errors->push_back(text);
    };
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.At(x, y);
            if (entry.keyed && IsNearBlack(p)) report(Where(path, x, y) + " is near-black");
            if (entry.no_black && IsBlack(p)) report(Where(path, x, y) + " is black");
            if (std::max({p[0], p[1], p[2]}) > entry.max_channel)
                report(Where(path, x, y) + " is brighter than " +
                       std::to_string(entry.max_channel));
            for (const Rect& r : entry.black)
                if (Inside(r, x, y) && !IsBlack(p)) report(Where(path, x, y) + " must be black");
            // An empty list means no limit on where black may be; with several rectangles, being
            // inside one is enough.
            if (!entry.black_within.empty() && IsBlack(p)) {
                bool allowed = false;
                for (const Rect& r : entry.black_within) allowed = allowed || Inside(r, x, y);
                if (!allowed) report(Where(path, x, y) + " is black outside the holes");
            }
        }
    }
    // Piece 0 is the pattern for the others. With width 96 and 4 pieces, column 5 is compared with
    // columns 29, 53 and 77, and only black against non-black counts, so colours may differ.
    const int piece = image.width / entry.pieces;
    for (int k = 1; k < entry.pieces; ++k) {
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < piece; ++x) {
                if (IsBlack(image.At(x, y)) != IsBlack(image.At(k * piece + x, y)))
                    report(Where(path, k * piece + x, y) + " differs from piece 0's shape");
            }
        }
    }
}

}  // namespace

void CheckPicture(const PictureEntry& entry, const std::string& path,
                  std::vector<std::string>* errors) {
    const size_t before = errors->size();
    CheckLayout(entry, path, errors);
    // A wrong size would make the piece width and the rectangles meaningless, so the pixels are
    // left alone after a layout error.
    if (errors->size() != before) return;
    RgbaImage image;
    std::string error;
    if (!ReadPngRgba(path, &image, &error)) {
        errors->push_back(error);
        return;
    }
    CheckPixels(entry, image, path, errors);
}

// How the graph file target turns its bytes into the files a game loads a picture from; the
// seed generator writes its inputs in the same shape.
//   byte 0      where the files lie (bits 0-1, a Where), alpha companion (bit 2), archive
//               version (bits 3-5, taken modulo 5)
//   bytes 1-2   length of the picture file, little-endian (cut to what follows)
//   then        the picture file, then the alpha companion file (the rest)
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graph_file_input {

enum Where : uint8_t {
    kPlainFiles = 0,
    kArchive = 1,
    kStoredArchive = 2,
    kArchiveBesidePlainFiles = 3,  // the member wins over the plain file of the same name
};
constexpr uint8_t kWithAlpha = 4;

struct Input {
    Where where = kPlainFiles;
    bool with_alpha = false;
    int archive_version = 4;
    std::vector<uint8_t> picture;
    std::vector<uint8_t> alpha;
};

inline bool Parse(const uint8_t* data, size_t size, Input* out) {
    if (size < 3) return false;
    out->where = static_cast<Where>(data[0] & 3);
    out->with_alpha = (data[0] & kWithAlpha) != 0;
    out->archive_version = (data[0] >> 3 & 7) % 5;
    size_t length = data[1] | static_cast<size_t>(data[2]) << 8;
    if (length > size - 3) length = size - 3;
    out->picture.assign(data + 3, data + 3 + length);
    out->alpha.assign(data + 3 + length, data + size);
    return true;
}

inline std::vector<uint8_t> Pack(const Input& input) {
    std::vector<uint8_t> out = {
        static_cast<uint8_t>(input.where | (input.with_alpha ? kWithAlpha : 0) |
                             input.archive_version << 3),
        static_cast<uint8_t>(input.picture.size()),
        static_cast<uint8_t>(input.picture.size() >> 8)};
    out.insert(out.end(), input.picture.begin(), input.picture.end());
    out.insert(out.end(), input.alpha.begin(), input.alpha.end());
    return out;
}

}  // namespace graph_file_input

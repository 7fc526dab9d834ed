/*
 * Builds a whole WAVE file in memory, header then samples, and writes it in one go. The Put
 * helpers append little-endian values, so the bytes do not depend on the machine's own order.
 */
#include "tools/sound_synth/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutTag(std::vector<uint8_t>* out, const char* tag) {
    out->insert(out->end(), tag, tag + 4);
}

}  // namespace

bool WriteWave(const std::string& path, const Buffer& buffer) {
    const uint32_t data_bytes = uint32_t(buffer.data.size() * 2);
    const uint32_t block = uint32_t(buffer.channels * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + data_bytes);
    PutTag(&out, "RIFF");
    // Counts what follows this field: 44 header bytes less the first 8. One mono second has 88200
    // data bytes, so this holds 88236.
    Put32(&out, 36 + data_bytes);
    PutTag(&out, "WAVE");
    PutTag(&out, "fmt ");
    Put32(&out, 16);
    Put16(&out, 1);
    Put16(&out, uint32_t(buffer.channels));
    Put32(&out, kRate);
    Put32(&out, kRate * block);
    Put16(&out, block);
    Put16(&out, 16);
    PutTag(&out, "data");
    Put32(&out, data_bytes);
    for (float v : buffer.data) {
        const long s = std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f);
        // Negative samples go out as two's complement: -1.0 becomes -32767, stored as 01 80.
        Put16(&out, uint32_t(uint16_t(int16_t(s))));
    }
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first so the file is closed even after a short write, and its result catches
    // late write errors before the rename.
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

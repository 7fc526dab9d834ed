// Writes "DxShaderPack.bin" in the layout the loader reads (shader_pack_format.h).
// tools/shader_pack packs the library's own shaders with it; tests build packs with it.
#pragma once

#include <cstdint>
#include <vector>

struct ShaderPackEntry {
    bool vertex;
    int record;
    int column;
    std::vector<uint32_t> tokens;  // the whole shader, version and end token included
};

// The size records and the shaders in record and column order. False, with nothing written,
// when a key lies outside the tables or comes twice, or a shader is empty or too large for its
// size record.
bool WriteShaderPack(const std::vector<ShaderPackEntry>& shaders, std::vector<uint8_t>* pack);

// The library's own shaders and the pack that holds them.
#pragma once

#include <cstdint>
#include <vector>

// "DxShaderPack.bin": the size records, then every shader in record and column order. False
// when a shader does not fit the pack's layout.
bool BuildShaderPack(std::vector<uint8_t>* pack);

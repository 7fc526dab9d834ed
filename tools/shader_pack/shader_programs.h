// The library's own shaders and the pack that holds them.
#pragma once

#include <cstdint>
#include <vector>

// "DxShaderPack.bin": the size records, then every shader in record and column order.
std::vector<uint8_t> BuildShaderPack();

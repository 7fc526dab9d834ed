// The layout of "DxShaderPack.bin", the library's compiled shaders, shared by the loader and
// the build tool that writes the pack (tools/shader_pack).
//
// The pack starts with one size record per shader key, vertex records first: six 16-bit
// little-endian byte sizes each, one per column (0: no shader). The shaders follow in record
// and column order. A shader is a blob of 32-bit tokens in the form the software device takes:
// the version token (0xFFFE0000 | version for vertex shaders, 0xFFFF0000 | version for pixel
// shaders), the program, and the end token.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kVertexShaderRecords = 16384;
constexpr int kPixelShaderRecords = 6912;
constexpr int kShaderColumns = 6;
constexpr uint32_t kShaderSizeBytes = 2;
constexpr uint32_t kShaderSizeTableBytes =
    (kVertexShaderRecords + kPixelShaderRecords) * kShaderColumns * kShaderSizeBytes;
// The largest shader a size record holds, in whole tokens.
constexpr uint32_t kMaxShaderBytes = 0xFFFC;

// Where the size of a key's shader lies in the pack.
constexpr size_t ShaderSizeOffset(bool vertex, int record, int column) {
    return (static_cast<size_t>((vertex ? 0 : kVertexShaderRecords) + record) * kShaderColumns +
            static_cast<size_t>(column)) *
           kShaderSizeBytes;
}

constexpr uint32_t kVertexShaderVersion20 = 0xFFFE0200u;
constexpr uint32_t kPixelShaderVersion20 = 0xFFFF0200u;
constexpr uint32_t kShaderEndToken = 0x0000FFFFu;

// The two shaders that start-up creates only to learn whether the device takes shaders.
constexpr int kProbeVertexRecord = 5462;
constexpr int kProbeVertexColumn = 2;
constexpr int kProbePixelRecord = 409;
constexpr int kProbePixelColumn = 0;

constexpr const char* kShaderPackMemberName = "DxShaderPack.bin";

#include "tools/shader_pack/shader_programs.h"

#include <cstddef>

#include "library/graphics/shader_pack_format.h"

namespace {

// One token per instruction: the operation in the high half, the destination register in
// bits 8 to 15 and the source register in bits 0 to 7. Operations start at 1, so no
// instruction can read as the end token. The device keeps shaders without running them;
// these programs say what the fixed-function path draws for the same key.
enum Op : uint32_t {
    kInput = 1,      // declare input register `src` of usage `dst`
    kTransform = 2,  // dst = src x the four constant registers from the projection's first
    kMove = 3,       // dst = src
    kOutput = 4,     // colour output = src
};
enum Register : uint32_t {
    kPositionIn = 0x00,
    kDiffuseIn = 0x01,
    kPositionOut = 0x80,
    kDiffuseOut = 0x81,
    kProjection = 0x02,  // vertex constants 2 to 5: the transposed projection
};

constexpr uint32_t Token(Op op, uint32_t dst, uint32_t src) {
    return (static_cast<uint32_t>(op) << 16) | (dst << 8) | src;
}

struct Program {
    bool vertex;
    int record;
    int column;
    std::vector<uint32_t> tokens;  // between the version and the end token
};

// Only the probe keys carry a shader: nothing draws with one, and start-up creates just these
// two to learn whether the device takes shaders.
const Program kPrograms[] = {
    {true,
     kProbeVertexRecord,
     kProbeVertexColumn,
     {Token(kInput, 0, kPositionIn), Token(kInput, 1, kDiffuseIn),
      Token(kTransform, kPositionOut, kProjection), Token(kMove, kDiffuseOut, kDiffuseIn)}},
    {false, kProbePixelRecord, kProbePixelColumn, {Token(kOutput, 0, kDiffuseIn)}},
};

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Append32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    Put32(out, out.size() - 4, v);
}

size_t SizeSlot(bool vertex, int record, int column) {
    const int index = (vertex ? 0 : kVertexShaderRecords) + record;
    return (static_cast<size_t>(index) * kShaderColumns + column) * 4;
}

}  // namespace

std::vector<uint8_t> BuildShaderPack() {
    std::vector<uint8_t> pack(kShaderSizeTableBytes, 0);
    // The code follows in the order the loader walks the records.
    for (int pass = 0; pass < 2; ++pass) {
        const bool vertex = pass == 0;
        const int records = vertex ? kVertexShaderRecords : kPixelShaderRecords;
        for (int record = 0; record < records; ++record)
            for (int column = 0; column < kShaderColumns; ++column)
                for (const Program& p : kPrograms) {
                    if (p.vertex != vertex || p.record != record || p.column != column) continue;
                    const size_t start = pack.size();
                    Append32(pack, vertex ? kVertexShaderVersion20 : kPixelShaderVersion20);
                    for (uint32_t t : p.tokens) Append32(pack, t);
                    Append32(pack, kShaderEndToken);
                    Put32(pack, SizeSlot(vertex, record, column),
                          static_cast<uint32_t>(pack.size() - start));
                }
    }
    return pack;
}

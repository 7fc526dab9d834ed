#include "tools/shader_pack/shader_programs.h"

#include <cstddef>
#include <utility>

#include "library/graphics/shader_pack_format.h"
#include "library/graphics/shader_pack_writer.h"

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

}  // namespace

bool BuildShaderPack(std::vector<uint8_t>* pack) {
    std::vector<ShaderPackEntry> shaders;
    for (const Program& p : kPrograms) {
        ShaderPackEntry e{p.vertex, p.record, p.column, {}};
        e.tokens.push_back(p.vertex ? kVertexShaderVersion20 : kPixelShaderVersion20);
        e.tokens.insert(e.tokens.end(), p.tokens.begin(), p.tokens.end());
        e.tokens.push_back(kShaderEndToken);
        shaders.push_back(std::move(e));
    }
    return WriteShaderPack(shaders, pack);
}

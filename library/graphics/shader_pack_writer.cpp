/*
 * Checks a list of shaders, sorts it by key and writes the size table followed by the code. The
 * result is built in a local buffer and moved out at the end, so a failure leaves the caller's
 * pack untouched.
 */
#include "library/graphics/shader_pack_writer.h"

#include <algorithm>
#include <utility>

#include "library/graphics/shader_pack_format.h"

bool WriteShaderPack(const std::vector<ShaderPackEntry>& shaders, std::vector<uint8_t>* pack) {
    std::vector<const ShaderPackEntry*> order;
    for (const ShaderPackEntry& e : shaders) {
        const int records = e.vertex ? kVertexShaderRecords : kPixelShaderRecords;
        if (e.record < 0 || e.record >= records || e.column < 0 || e.column >= kShaderColumns ||
            e.tokens.empty() || e.tokens.size() > kMaxShaderBytes / 4)
            return false;
        order.push_back(&e);
    }
    // The loader hands out the code in the order it walks the records.
    auto key = [](const ShaderPackEntry* e) {
        // The size record's offset serves as sort key, which puts vertex shaders before pixel
        // shaders.
        return ShaderSizeOffset(e->vertex, e->record, e->column);
    };
    std::sort(order.begin(), order.end(),
              [&](const ShaderPackEntry* a, const ShaderPackEntry* b) { return key(a) < key(b); });
    // Sorting has made equal keys neighbours.
    for (size_t i = 1; i < order.size(); ++i)
        if (key(order[i - 1]) == key(order[i])) return false;
    std::vector<uint8_t> out(kShaderSizeTableBytes, 0);
    for (const ShaderPackEntry* e : order) {
        const size_t size = e->tokens.size() * 4;
        // Low byte first: 300 bytes is 0x012C, stored as 0x2C, 0x01.
        out[key(e)] = static_cast<uint8_t>(size);
        out[key(e) + 1] = static_cast<uint8_t>(size >> 8);
        for (uint32_t t : e->tokens)
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t >> (8 * i)));
    }
    *pack = std::move(out);
    return true;
}

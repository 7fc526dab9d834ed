// Every handle kind of the graphics subsystem refuses its handles with the sign bit set: the
// negative twin of a live handle names no object, and the object is left alone.
#include "tests/graphics/gfx_fixture.h"

#include <algorithm>

#include "library/graphics/buffer_handles.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/masks.h"
#include "library/graphics/math3d.h"
#include "library/graphics/model_tables.h"
#include "library/graphics/shader_pack_format.h"
#include "library/graphics/soft_images.h"
#include "library/system/memory.h"
#include "tests/support/handle_kinds.h"

namespace gfx_test {
namespace {

using doriz_test::HandleKindRow;

// Three 32-bit words, opened by the version token and closed by the end token; the shader row
// passes them with their size in bytes, 12.
const uint32_t kSignRowShader[] = {kVertexShaderVersion20, 0x10000, kShaderEndToken};

// Masks and soft images are put into their tables by hand here, at chosen slots.
int MaskInSlot(int slot, uint32_t check) {
    // Takes the slot in place and overwrites whatever record it held, so the caller must pick a
    // free one.
    MaskRecord& r = g_MaskTable[slot];
    r = MaskRecord{};
    r.check = check;
    r.bytes = static_cast<uint8_t*>(AllocMemoryZeroed(64));
    r.in_use = 1;
    // The record holds the bare check, while the handle carries it ORed with 0x2800 in its upper
    // half and the slot in its lower. Slot 3 with check 5 gives 0x28050003, whose sign bit is
    // clear; its negative twin is 0xA8050003.
    return static_cast<int>(((check | 0x2800u) << 16) | static_cast<uint32_t>(slot));
}

int SoftImageInSlot(int slot, uint32_t check) {
    // Unlike a mask, the record is a heap block of its own and the table holds only a pointer to
    // it.
    auto* r = static_cast<SoftImageRecord*>(AllocMemoryZeroed(sizeof(SoftImageRecord)));
    if (!r || AllocXRGB8GraphImage(4, 4, &r->image) != 0) return -1;
    r->check = check;
    SoftImageTable& t = g_SoftImageTable;
    t.slots[slot] = r;
    // Filling the slot by hand means keeping the table's totals by hand too: slot 2 needs a mark
    // of at least 3, and max keeps a higher one already there.
    ++t.count;
    t.mark = std::max(t.mark, slot + 1);
    // Slot 2 with check 9 gives 0x58090002, again with the sign bit clear.
    return static_cast<int>(((check | 0x5800u) << 16) | static_cast<uint32_t>(slot));
}

TEST_F(GfxTest, EveryGraphicsHandleKindRefusesTheSignBit) {
    StartWindowed(32);
    // A row holds a name, a maker, a test that a handle still names its object, and the release
    // function. Masks and soft images have null in place of that test. The makers are lambdas, so
    // building the table creates no objects.
    const std::vector<HandleKindRow> rows = {
        {"graph", [] { return MakeDrawableGraph(8, 8); },
         [](int h) { return IsGraphHandleValid(h) == 1; }, [](int h) { return DeleteGraph(h); }},
        {"font", [] { return CreateFontToHandle(nullptr, 12, 4, 0, -1, -1, 0, -1, -1); },
         [](int h) { return CheckFontHandleValid(h) == 1; }, DeleteFontToHandle},
        {"mask", [] { return MaskInSlot(3, 5); }, nullptr, ReleaseMaskHandle},
        {"light", [] { return CreateDirectionalLight(0.0f, 0.0f, 1.0f); },
         [](int h) { return GetLightData(h, nullptr) != nullptr; }, DeleteLight},
        {"model base",
         [] {
             auto* base = static_cast<ModelBaseRecord*>(AllocMemoryZeroed(sizeof(ModelBaseRecord)));
             // The zeroed block would start at no references; the base is given one before it
             // enters the table.
             base->ref_count = 1;
             return AddModelBase(base);
         },
         [](int h) { return GetModelBaseRecord(h) != nullptr; }, ReleaseModelBase},
        {"model",
         [] { return AddModel(static_cast<ModelRecord*>(AllocMemoryZeroed(sizeof(ModelRecord)))); },
         [](int h) { return GetModelRecord(h) != nullptr; }, ReleaseModel},
        {"soft image", [] { return SoftImageInSlot(2, 9); }, nullptr, ReleaseSoftImage},
        {"shader", [] { return AddShaderHandle(1, kSignRowShader, sizeof kSignRowShader); },
         [](int h) { return GetShaderRecord(h) != nullptr; }, DeleteShader},
        {"vertex buffer", [] { return AddVertexBufferHandle(0, 4, 5); },
         [](int h) { return GetVertexBufferRecord(h) != nullptr; }, DeleteVertexBuffer},
        {"index buffer", [] { return AddIndexBufferHandle(0, 2, 5); },
         [](int h) { return GetIndexBufferRecord(h) != nullptr; }, DeleteIndexBuffer},
    };
    doriz_test::ExpectSignBitRefused(rows);
}

}  // namespace
}  // namespace gfx_test

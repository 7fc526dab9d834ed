// A caller's own draw-state block: stored, it stays in force for every draw until it is ended,
// its texture slots read as graph handles; applied once, the next draw works out its own
// states again.
#include "tests/graphics/gfx_fixture.h"

#include "library/graphics/blend_table.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"

namespace gfx_test {
namespace {

DWORD DeviceState(D3DRENDERSTATETYPE state) {
    FlushVertexBatch();
    DWORD v = 0;
    g_D3D.device->GetRenderState(state, &v);
    return v;
}

IDirect3DBaseTexture9* StageTexture(DWORD stage) {
    IDirect3DBaseTexture9* t = nullptr;
    g_D3D.device->GetTexture(stage, &t);
    if (t) t->Release();
    return t;
}

DrawStateBlock BlockWith(intptr_t texture_slot) {
    DrawStateBlock b{};
    b.alpha_test_enable = 1;
    b.alpha_ref = 7;
    b.alpha_func = D3DCMP_GREATER;
    b.alpha_blend_enable = 0;
    b.texture_factor = 0x80FFFFFF;
    b.src_blend = b.dest_blend = b.blend_op = -1;
    b.stage_count = 1;
    b.stages[0] = {texture_slot,     0, -1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1,
                   D3DTOP_SELECTARG1};
    return b;
}

TEST_F(GfxTest, AStoredBlockStaysInForceUntilItIsEnded) {
    StartWindowed(32);
    WriteFile("pic.png", PicturePng(16, 16));
    const int graph = LoadGraphFile("pic.png");
    ASSERT_GE(graph, 0);
    IDirect3DTexture9* texture = GetGraphRecord(graph)->tiles[0].base_tile->texture;
    DrawRectangle(0, 0, 4, 4, MakeColorValue(0, 0, 255), 1);
    const DrawStateBlock block = BlockWith(graph);
    ASSERT_EQ(D3DSetBlendTextureParams(&block, 0), 0);
    EXPECT_EQ(DeviceState(D3DRS_ALPHAREF), 7u);
    EXPECT_EQ(DeviceState(D3DRS_TEXTUREFACTOR), 0x80FFFFFFu);
    EXPECT_EQ(StageTexture(0), texture);
    // An ordinary draw while it is in force keeps its states.
    DrawRectangle(0, 0, 4, 4, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(DeviceState(D3DRS_ALPHAREF), 7u);
    EXPECT_EQ(DeviceState(D3DRS_ALPHATESTENABLE), 1u);
    EXPECT_EQ(StageTexture(0), texture);
    // Ended: the next draw has its own states again.
    ASSERT_EQ(D3DSetBlendTextureParams(nullptr, 0), 0);
    DrawRectangle(0, 0, 4, 4, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(DeviceState(D3DRS_ALPHATESTENABLE), 0u);
    EXPECT_EQ(StageTexture(0), nullptr);
    EXPECT_EQ(ScreenPixel(1, 1), 0xFF0000u);
}

TEST_F(GfxTest, ABlockAppliedOnceGivesWayToTheNextDraw) {
    StartWindowed(32);
    WriteFile("pic.png", PicturePng(16, 16));
    const int graph = LoadGraphFile("pic.png");
    IDirect3DTexture9* texture = GetGraphRecord(graph)->tiles[0].base_tile->texture;
    // Slots read as device textures here; an invalid graph handle elsewhere gives no texture.
    DrawRectangle(0, 0, 4, 4, MakeColorValue(0, 0, 255), 1);
    const DrawStateBlock block = BlockWith(reinterpret_cast<intptr_t>(texture));
    ASSERT_EQ(D3DReapplyDrawState(&block, 0, 0), 0);
    EXPECT_EQ(StageTexture(0), texture);
    EXPECT_EQ(DeviceState(D3DRS_ALPHAREF), 7u);
    DrawRectangle(0, 0, 4, 4, MakeColorValue(0, 255, 0), 1);
    EXPECT_EQ(DeviceState(D3DRS_ALPHATESTENABLE), 0u);
    EXPECT_EQ(ScreenPixel(1, 1), 0x00FF00u);
    const DrawStateBlock bad = BlockWith(0x08000000 | 12345);
    ASSERT_EQ(D3DReapplyDrawState(&bad, 0, 1), 0);
    EXPECT_EQ(StageTexture(0), nullptr);
}

}  // namespace
}  // namespace gfx_test

// The model tables. Nothing in the system loads a model, so start-up, restore and shut-down
// walk empty tables; the tests build model bases and models the way a loader would, to show
// the packing into device buffers, the vertex layouts, the release and the restore, and the
// texture images: the built-in pictures, the bump map of a height map and the sizes.
#include "tests/graphics/gfx_fixture.h"

#include <cstring>
#include <vector>

#include "library/pictures/builtin_images.h"
#include "library/graphics/device_restore.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/pictures/image_loaders.h"
#include "library/graphics/model_tables.h"
#include "library/graphics/model_textures.h"
#include "library/graphics/shader_pack.h"
#include "library/system/memory.h"
#include "library/graphics/device_formats.h"

namespace gfx_test {
namespace {

// An uncompressed 24-bit top-down TGA whose pixel (x, y) is `rgb(x, y)`.
template <class F>
std::vector<uint8_t> Tga(int w, int h, F rgb) {
    // The first 12 of the 18 header bytes: no id field, no colour map, image type 2 for
    // uncompressed true colour, and an origin of zero.
    std::vector<uint8_t> out = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Width and height go low byte first, so 256 is written as 0, 1. Then come 24 bits per pixel
    // and the descriptor, whose 0x20 bit says that the top row is first.
    out.insert(out.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                           static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8), 24, 0x20});
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t c = rgb(x, y);
            // TGA stores blue, green, red, which for a 0xRRGGBB value means the lowest byte first.
            out.insert(out.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                   static_cast<uint8_t>(c >> 16)});
        }
    return out;
}

// Packs the channels as 0xAARRGGBB, so a test that does not care about alpha masks the result with
// 0xFFFFFF.
uint32_t PixelAt(GraphImage* image, int x, int y) {
    uint32_t r, g, b, a;
    EXPECT_EQ(GetGraphImagePixelRGBA(image, x, y, &r, &g, &b, &a), 0);
    return (a << 24) | (r << 16) | (g << 8) | b;
}

// Allocates a zeroed array and enters it in the base's owned list, through which it is freed with
// the base. The list must exist already and has 16 places, with no check here; NewBase itself
// takes two of them.
template <class T>
T* Owned(ModelBaseRecord* base, int count) {
    auto* p = static_cast<T*>(AllocMemoryZeroed(static_cast<uint32_t>(sizeof(T) * count)));
    base->owned[base->owned_count++] = p;
    return p;
}

// A base the way a loader leaves it: one reference, its arrays in its owned list.
ModelBaseRecord* NewBase(int meshes, int frames = 1) {
    auto* base = static_cast<ModelBaseRecord*>(AllocMemoryZeroed(sizeof(ModelBaseRecord)));
    base->ref_count = 1;
    // The list has to come before the first Owned call, which writes into it.
    base->owned = static_cast<void**>(AllocMemoryZeroed(sizeof(void*) * 16));
    base->meshes = Owned<ModelMesh>(base, meshes);
    base->mesh_count = meshes;
    base->frames = Owned<ModelFrame>(base, frames);
    base->frame_count = frames;
    return base;
}

// A model of `base` with its arrays in its own allocation.
ModelRecord* NewModel(ModelBaseRecord* base, int base_handle) {
    // One block holds the record, then a buffer pointer per mesh, then a state per frame. The
    // base's counts must be final by now, because the block is sized from them and the arrays
    // cannot grow.
    const size_t bytes = sizeof(ModelRecord) + sizeof(void*) * base->mesh_count +
                         sizeof(ModelFrameState) * base->frame_count;
    auto* m = static_cast<ModelRecord*>(AllocMemoryZeroed(static_cast<uint32_t>(bytes)));
    m->base = base;
    m->base_handle = base_handle;
    // The address just past the record is where the pointer array starts, and the frame states
    // follow its last element.
    m->mesh_buffers = reinterpret_cast<IDirect3DVertexBuffer9**>(m + 1);
    m->frames = reinterpret_cast<ModelFrameState*>(m->mesh_buffers + base->mesh_count);
    return m;
}

// Copies n bytes out while the buffer is locked, because the locked pointer is no longer valid
// after Unlock.
std::vector<uint8_t> BufferBytes(IDirect3DVertexBuffer9* b, size_t offset, size_t n) {
    void* p = nullptr;
    EXPECT_EQ(b->Lock(static_cast<UINT>(offset), static_cast<UINT>(n), &p, D3DLOCK_READONLY),
              D3D_OK);
    std::vector<uint8_t> out(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
    b->Unlock();
    return out;
}

// Gives the values' bytes as they lie in memory. The element type is named at the call, so a plain
// 1 among floats is stored as 1.0f, in four bytes.
template <class T>
std::vector<uint8_t> AsBytes(std::initializer_list<T> values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

TEST_F(GfxTest, WithNoModelsStartRestoreAndShutDownTouchNothing) {
    StartWindowed(32);
    EXPECT_EQ(g_ModelSystem.initialised, 1);
    SetCreateGraphDrawTargetFlag(1);
    const int graph = MakeDrawableGraph(256, 8);
    SetCreateGraphDrawTargetFlag(0);
    FillGraph(graph, 255, 0, 0, 255);
    RestoreModelTextures();  // its three graphs are 0: nothing changes
    DrawGraphAt(0, 0, graph, 0);
    EXPECT_EQ(ScreenPixel(100, 4), 0xFF0000u);
    // Setting up and releasing over empty tables must neither create nor drop a device object, so
    // the count has to stay the same.
    const int live = d3d9::LiveObjectCount();
    SetupAllModelVertexBuffers();
    ReleaseAllModelDeviceObjects();
    EXPECT_EQ(d3d9::LiveObjectCount(), live);
    RestoreGraphicsAsIs();
    // A bare tag names slot 0 with nothing in it, so the handle is of the right kind and still
    // refused. Model bases use the graph tag.
    EXPECT_EQ(ReleaseModel(kModelHandleTag), -1);
    EXPECT_EQ(ReleaseModelBase(kGraphHandleTag), -1);
    ShutDownLibrary();
    EXPECT_EQ(g_ModelSystem.initialised, 0);
    // In software mode the model module is never started.
    host::SetSwitch("d3d9.fail.create_device", 1);
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_EQ(g_ModelSystem.initialised, 0);
}

TEST_F(GfxTest, TheBuiltInTexturesDecodeToTheirPixels) {
    StartWindowed(32);
    GraphImage white{}, ramp{};
    ASSERT_EQ(LoadGraphImageFile(nullptr, kBuiltInWhiteTga, 84, 1, &white, 0), 0);
    ASSERT_EQ(LoadGraphImageFile(nullptr, kBuiltInRampTga, 172, 1, &ramp, 0), 0);
    ASSERT_EQ(white.width, 8);
    ASSERT_EQ(white.height, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(&white, x, y), 0xFFFFFFFFu);
    ASSERT_EQ(ramp.width, 256);
    ASSERT_EQ(ramp.height, 8);
    const uint32_t steps[4] = {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF};
    // The ramp has four steps of 256 / 4 = 64 columns, and the samples are the first and last
    // column of each: x = 63 gives step 0 and x = 64 step 1.
    for (int y = 0; y < 8; ++y)
        for (int x : {0, 63, 64, 127, 128, 191, 192, 255})
            EXPECT_EQ(PixelAt(&ramp, x, y) & 0xFFFFFF, steps[x / 64]) << x << "," << y;
    FreeGraphImage(&white);
    FreeGraphImage(&ramp);

    // The three graphs (made here, as a loader would) get the pictures back on a restore.
    SetCreateGraphDrawTargetFlag(1);
    g_ModelBuiltInTextures = {MakeDrawableGraph(8, 8), MakeDrawableGraph(256, 8),
                              MakeDrawableGraph(256, 8)};
    SetCreateGraphDrawTargetFlag(0);
    // Red appears in none of the three pictures, so a graph that the restore missed would show it
    // below.
    for (int g : {g_ModelBuiltInTextures.white, g_ModelBuiltInTextures.ramp,
                  g_ModelBuiltInTextures.gray_ramp})
        FillGraph(g, 255, 0, 0, 255);
    RestoreModelTextures();
    DrawGraphAt(0, 0, g_ModelBuiltInTextures.white, 0);
    DrawGraphAt(0, 10, g_ModelBuiltInTextures.ramp, 0);
    DrawGraphAt(0, 20, g_ModelBuiltInTextures.gray_ramp, 0);
    EXPECT_EQ(ScreenPixel(4, 4), 0xFFFFFFu);
    // Dividing by 64 turns the columns 10, 70, 130 and 200 into the steps 0, 1, 2 and 3.
    for (int x : {10, 70, 130, 200}) EXPECT_EQ(ScreenPixel(x, 14), steps[x / 64]);
    // The grey ramp has one level per column, so x = 77 must read 0x4D4D4D.
    for (int x : {0, 1, 77, 254, 255})
        EXPECT_EQ(ScreenPixel(x, 24), static_cast<uint32_t>(x) * 0x010101u);
    // The table is global and outlives this test, so its handles go back to 0, the state that the
    // test without models relies on.
    g_ModelBuiltInTextures = {};
}

TEST_F(GfxTest, HeightMapsBecomeNormalMaps) {
    StartWindowed(32);
    struct Case {
        const char* name;
        std::vector<uint8_t> height;
        float scale;
        int x;
        uint32_t normal;  // 0xRRGGBB, alpha 0
    };
    // A component c from -1 to 1 is stored as (c + 1) * 127.5, cut to a whole number. The flat
    // normal (0, 0, 1) gives 127, 127, 255, or 0x7F7FFF. The slope gives -0.7071 and 0.7071 for
    // red and blue, hence 37.3 and 217.7, which become 0x25 and 0xD9. The scale of 0 shows that a
    // flat map needs no scale to give a valid normal.
    const Case cases[] = {
        {"flat", Tga(4, 4, [](int, int) { return 0x640000u; }), 1.0f, 1, 0x7F7FFF},
        {"flat_scale_0", Tga(4, 4, [](int, int) { return 0x640000u; }), 0.0f, 2, 0x7F7FFF},
        // A step of 255 to the right: (-1, 0, 1) normalised.
        {"slope", Tga(4, 4, [](int x, int) { return x == 1 ? 0xFF0000u : 0u; }), 1.0f, 0, 0x257FD9},
    };
    for (const Case& c : cases) {
        GraphImage color{}, alpha{};
        // The 1 before the scale asks for a normal map; the texture tests below pass 0 there and
        // keep their colours.
        ASSERT_EQ(
            LoadModelTextureImage(&color, &alpha, c.height.data(),
                                  static_cast<int>(c.height.size()), nullptr, 0, 1, c.scale, 0),
            0)
            << c.name;
        EXPECT_EQ(PixelAt(&color, c.x, 1) & 0xFFFFFF, c.normal) << c.name;
        EXPECT_EQ(color.format.bytes_per_pixel, 4);
        // Byte 3 of the first four-byte pixel is its alpha, which a normal map leaves at 0.
        EXPECT_EQ(static_cast<uint8_t*>(color.pixels)[3], 0) << c.name;
        FreeGraphImage(&color);
        FreeGraphImage(&alpha);
    }
}

TEST_F(GfxTest, TextureImagesTakePowerOfTwoSizesAndTurn) {
    // Set before start-up so that the device reports the small limit from the beginning.
    host::SetSwitch("d3d9.caps.max_texture", 8);
    StartWindowed(32);
    const std::vector<uint8_t> odd =
        Tga(3, 5, [](int x, int y) { return x == 0 && y == 0 ? 0xFF0000u : 0x0000FFu; });
    GraphImage color{}, alpha{};
    ASSERT_EQ(LoadModelTextureImage(&color, &alpha, odd.data(), static_cast<int>(odd.size()),
                                    nullptr, 0, 0, 0, 0),
              0);
    // A width of 3 is raised to the next power of two. The height of 5 would go to 8, but half of
    // the limit of 8 is 4.
    EXPECT_EQ(color.width, 4);
    EXPECT_EQ(color.height, 4);  // 8 would be more than half the largest texture
    FreeGraphImage(&color);
    // Turned half round: the red corner goes to the bottom right.
    const std::vector<uint8_t> square =
        Tga(4, 4, [](int x, int y) { return x == 0 && y == 0 ? 0xFF0000u : 0x0000FFu; });
    // White in columns 0 and 1. After the half turn these are columns 3 and 2, which is why the
    // alpha image is white at (3, 0).
    const std::vector<uint8_t> mask = Tga(4, 4, [](int x, int) { return x < 2 ? 0xFFFFFFu : 0u; });
    ASSERT_EQ(LoadModelTextureImage(&color, &alpha, square.data(), static_cast<int>(square.size()),
                                    mask.data(), static_cast<int>(mask.size()), 0, 0, 1),
              0);
    EXPECT_EQ(PixelAt(&color, 3, 3) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(PixelAt(&alpha, 3, 0) & 0xFFFFFF, 0xFFFFFFu);
    FreeGraphImage(&color);
    FreeGraphImage(&alpha);
    // Alpha alone: the colour is white at its size. Broken alpha data: nothing is kept.
    ASSERT_EQ(LoadModelTextureImage(&color, &alpha, nullptr, 0, mask.data(),
                                    static_cast<int>(mask.size()), 0, 0, 0),
              0);
    EXPECT_EQ(color.width, 4);
    EXPECT_EQ(PixelAt(&color, 1, 2) & 0xFFFFFF, 0xFFFFFFu);
    FreeGraphImage(&color);
    FreeGraphImage(&alpha);
    // Taken just before the two failing loads. The first of them has good colour data and broken
    // alpha data, so the equal count afterwards shows that the colour image was not left
    // allocated.
    const int live = CountLiveBlocks();
    const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(LoadModelTextureImage(&color, &alpha, square.data(), static_cast<int>(square.size()),
                                    junk, 8, 0, 0, 0),
              -1);
    EXPECT_EQ(LoadModelTextureImage(&color, &alpha, nullptr, 0, nullptr, 0, 0, 0, 0), -1);
    EXPECT_EQ(CountLiveBlocks(), live);
}

class ModelBuffers : public GfxTest {
  protected:
    // Only the shader capability is set here. Each test starts the window itself, so that it can
    // put another shader archive in place first.
    void SetUp() override {
        GfxTest::SetUp();
        host::SetSwitch("d3d9.caps.shader_model2", 1);
    }
    void TearDown() override {
        GfxTest::TearDown();
        // Takes back the archive that a test may have put in, so that the next test does not start
        // with it.
        UseShaderArchiveImage(nullptr, 0);
    }
};

// The vertex limit of a block: the mesh that would fill it to 393,216 vertices starts a new
// block of the same group; the index limit likewise at 786,432 indices.
TEST_F(ModelBuffers, MeshesSplitIntoBlocksAtTheLimits) {
    StartWindowed(32);
    ASSERT_EQ(IsShaderInUse(), 1);
    ModelBaseRecord* base = NewBase(4);
    // All four meshes point at the same two arrays, sized for the largest counts, because only the
    // counts decide the packing. Each array is in the owned list once and so is freed once.
    auto* vertices = Owned<ModelSourceVertex>(base, 200000);
    auto* indices = Owned<uint16_t>(base, 400000);
    const int32_t sizes[4][2] = {{200000, 3}, {193215, 3}, {1, 3}, {10, 400000}};
    for (int i = 0; i < 4; ++i) {
        ModelMesh& m = base->meshes[i];
        m.vertex_count = sizes[i][0];
        m.vertices = vertices;
        m.indices[0] = indices;
        m.index_count[0] = sizes[i][1];
    }
    const int handle = AddModelBase(base);
    ASSERT_EQ(handle & 0x78000000, kGraphHandleTag);
    ASSERT_EQ(SetupModelBaseVertexBuffers(handle, 1), 0);
    // 200,000 + 193,215 = 393,215 fits; one more vertex reaches the limit.
    EXPECT_EQ(base->meshes[0].block, base->meshes[1].block);
    EXPECT_NE(base->meshes[2].block, base->meshes[1].block);
    // Offsets start again in a new block. The last mesh still fits behind this one, with 1 + 10
    // vertices and 3 + 400,000 indices.
    EXPECT_EQ(base->meshes[2].first_vertex, 0);
    EXPECT_EQ(base->meshes[3].block, base->meshes[2].block);
    EXPECT_EQ(base->meshes[1].first_vertex, 200000);
    // The first mesh's 3 indices come before this one's, just as its 200,000 vertices do.
    EXPECT_EQ(base->meshes[1].first_index, 3);
    EXPECT_EQ(base->group_blocks[0], 2);
    EXPECT_EQ(base->meshes[0].block->stride, 64);
    EXPECT_EQ(base->meshes[0].block->fvf, 0xD2u);
    // With 400,000 indices in the last mesh, 386,431 before it fit; one more reaches the limit.
    ReleaseModelBaseVertexBuffers(handle);
    // 386,431 + 400,000 = 786,431, one below the index limit, so the two meshes share a block.
    base->meshes[2].index_count[0] = 386431;
    ASSERT_EQ(SetupModelBaseVertexBuffers(handle, 1), 0);
    EXPECT_EQ(base->meshes[3].block, base->meshes[2].block);
    // Now the sum is 786,432, the limit itself, and the last mesh needs a third block. A changed
    // count takes effect only when the base is released and set up again.
    base->meshes[2].index_count[0] = 386432;
    ReleaseModelBaseVertexBuffers(handle);
    ASSERT_EQ(SetupModelBaseVertexBuffers(handle, 1), 0);
    EXPECT_NE(base->meshes[3].block, base->meshes[2].block);
    EXPECT_EQ(base->group_blocks[0], 3);
}

// Every element where the declaration puts it: a skinned mesh with tangent frames and two
// texture sets, next to a plain one, and the indices as they were given.
TEST_F(ModelBuffers, VerticesTakeTheDeclarationLayouts) {
    StartWindowed(32);
    ModelBaseRecord* base = NewBase(2);
    float* normals = Owned<float>(base, 9);
    // The nine distinct values are three vectors of three floats: the normal first, then the two
    // others of the tangent frame. A swapped or shifted vector would show in the bytes.
    for (int i = 0; i < 9; ++i) normals[i] = static_cast<float>(i + 1);
    base->frames[0] = {normals, 1};
    auto* v = Owned<ModelSourceVertex>(base, 1);
    *v = {{1.5f, 2.5f, 3.5f},
          0,
          {1, 2, 3, 4, 5, 6, 7, 8},
          {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f},
          0x11223344,
          0x55667788,
          {{0.25f, 0.75f}, {0.5f, 1.0f}}};
    auto* index = Owned<uint16_t>(base, 4);
    index[0] = 0;
    index[1] = 7;
    index[2] = 9;
    index[3] = 0;
    // Both meshes read the same source vertex, but the first is plain with one texture set and the
    // second skinned with tangent frames and two sets. The different layouts put them into
    // separate blocks. The first mesh also has two index lists, of three and one.
    base->meshes[0] = {0, 0, 1, 0, 1, v, {index, index + 3}, {3, 1}, nullptr, 0, 0};
    base->meshes[1] = {2, 1, 2, 0, 1, v, {index, nullptr}, {3, 0}, nullptr, 0, 0};
    const int handle = AddModelBase(base);
    ASSERT_EQ(SetupModelBaseVertexBuffers(handle, 1), 0);

    const ModelBufferBlock* plain = base->meshes[0].block;
    ASSERT_NE(plain, nullptr);
    // One texture set adds 16 bytes to the 64 that a plain vertex takes without any.
    EXPECT_EQ(plain->stride, 80);
    EXPECT_EQ(plain->fvf, 0xD2u | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0));
    // Position and normal only: without tangent frames the other six floats of the frame's array
    // are not written.
    std::vector<uint8_t> expected = AsBytes<float>({1.5f, 2.5f, 3.5f, 1, 2, 3});
    const std::vector<uint8_t> colors = AsBytes<uint32_t>({0x11223344, 0x55667788});
    // A texture set has two source values but takes four floats in the buffer, with the last two
    // filled with 1.
    const std::vector<uint8_t> set0 = AsBytes<float>({0.25f, 0.75f, 1, 1});
    expected.insert(expected.end(), colors.begin(), colors.end());
    expected.insert(expected.end(), set0.begin(), set0.end());
    // Compares the first 48 bytes of the 80-byte vertex: 24 for position and normal, 8 for the
    // colours and 16 for the set.
    EXPECT_EQ(BufferBytes(plain->vertex_buffer, 0, expected.size()), expected);

    const ModelBufferBlock* skinned = base->meshes[1].block;
    ASSERT_NE(skinned, nullptr);
    EXPECT_EQ(skinned->stride, 96 + 32);
    // The FVF code is 0 because this layout is given by a vertex declaration.
    EXPECT_EQ(skinned->fvf, 0u);
    expected = AsBytes<float>({1.5f, 2.5f, 3.5f});
    // Each bone number is stored times 3 in one byte, so bone 8 becomes 24. The largest number
    // that fits is 85, as 85 * 3 = 255.
    for (int b = 1; b <= 8; ++b) expected.push_back(static_cast<uint8_t>(b * 3));
    const std::vector<uint8_t> rest =
        AsBytes<float>({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    expected.insert(expected.end(), rest.begin(), rest.end());
    expected.insert(expected.end(), colors.begin(), colors.end());
    const std::vector<uint8_t> sets = AsBytes<float>({0.25f, 0.75f, 1, 1, 0.5f, 1.0f, 1, 1});
    expected.insert(expected.end(), sets.begin(), sets.end());
    ASSERT_EQ(expected.size(), 128u);
    EXPECT_EQ(BufferBytes(skinned->vertex_buffer, 0, 128), expected);

    void* p = nullptr;
    // Eight bytes are four 16-bit indices: the first list's three and, right behind them, the
    // second list's one. The 7 and 9 stay as given although the mesh has one vertex, so no offset
    // is added.
    ASSERT_EQ(plain->index_buffer->Lock(0, 8, &p, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(std::vector<uint16_t>(static_cast<uint16_t*>(p), static_cast<uint16_t*>(p) + 4),
              (std::vector<uint16_t>{0, 7, 9, 0}));
    plain->index_buffer->Unlock();
}

// With the device able to take shaders but shaders not in use, only plain vertices get
// buffers: the skinned mesh's block goes and the mesh loses it.
TEST_F(ModelBuffers, GroupsForShadersAreSkippedWithoutThem) {
    const uint8_t junk[16] = {};
    // Must come before start-up, where the archive is needed. The device can then take shaders,
    // but there are none to use, and the two checks below confirm that state.
    UseShaderArchiveImage(junk, sizeof junk);
    StartWindowed(32);
    ASSERT_EQ(g_DeviceCaps.shader_capable, 1);
    ASSERT_EQ(IsShaderInUse(), 0);
    ModelBaseRecord* base = NewBase(2);
    auto* v = Owned<ModelSourceVertex>(base, 3);
    auto* index = Owned<uint16_t>(base, 3);
    base->meshes[0] = {0, 0, 0, 0, 3, v, {index, nullptr}, {3, 0}, nullptr, 0, 0};
    base->meshes[1] = {1, 0, 0, 0, 3, v, {index, nullptr}, {3, 0}, nullptr, 0, 0};
    const int handle = AddModelBase(base);
    ModelRecord* model = NewModel(base, handle);
    // The model is added before the buffers are set up, because the set-up also makes the model's
    // own buffers for the meshes that keep a block.
    const int model_handle = AddModel(model);
    ASSERT_GE(model_handle, 0);
    EXPECT_EQ(model_handle & 0x78000000, kModelHandleTag);
    ASSERT_EQ(SetupModelBaseVertexBuffers(handle, 1), 0);
    EXPECT_NE(base->meshes[0].block, nullptr);
    EXPECT_EQ(base->meshes[1].block, nullptr);
    EXPECT_EQ(base->block_count, 1);
    // The model's own buffer for the plain mesh, dynamic and write-only.
    ASSERT_NE(model->mesh_buffers[0], nullptr);
    EXPECT_EQ(model->mesh_buffers[1], nullptr);
    EXPECT_EQ(model->vertex_buffers_changed, 1);
    D3DVERTEXBUFFER_DESC desc{};
    model->mesh_buffers[0]->GetDesc(&desc);
    EXPECT_EQ(desc.Usage, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    // Three vertices at the plain stride of 64 make 192 bytes.
    EXPECT_EQ(desc.Size, 3u * 64);
}

// A reset releases every buffer and packs the bases again; shut-down frees every table.
TEST_F(ModelBuffers, TheTablesSurviveARestoreAndGoAtShutDown) {
    StartWindowed(32);
    // Counted after start-up and before the base exists, so that the last check covers all that
    // the base and its models allocate.
    const int live_blocks = CountLiveBlocks();
    ModelBaseRecord* base = NewBase(1);
    auto* v = Owned<ModelSourceVertex>(base, 2);
    v[1].position[0] = 42.0f;
    auto* index = Owned<uint16_t>(base, 3);
    base->meshes[0] = {0, 0, 0, 0, 2, v, {index, nullptr}, {3, 0}, nullptr, 0, 0};
    const int handle = AddModelBase(base);
    ModelRecord* model = NewModel(base, handle);
    const int model_handle = AddModel(model);
    // One reference is the loader's and the other was taken by AddModel.
    EXPECT_EQ(base->ref_count, 2);
    // The placeholder fills a slot without a record behind it, so the set-up and the restore have
    // to step over it.
    const int placeholder = AddModelBase(MODEL_PLACEHOLDER);
    ASSERT_EQ(SetupModelBaseVertexBuffers(handle, 1), 0);
    const int objects = d3d9::LiveObjectCount();

    RestoreGraphicsAsIs();
    EXPECT_EQ(GetModelBaseRecord(handle), base);
    EXPECT_EQ(GetModelRecord(model_handle), model);
    EXPECT_EQ(base->buffers_set_up, 1);
    ASSERT_NE(base->meshes[0].block, nullptr);
    // The second vertex starts at one stride, byte 64, and its first float is the 42 set above.
    // The fresh buffer was therefore filled again from the source arrays.
    EXPECT_EQ(BufferBytes(base->meshes[0].block->vertex_buffer, 64, 4), AsBytes<float>({42.0f}));
    EXPECT_NE(model->mesh_buffers[0], nullptr);
    // As many objects as before the reset: each buffer was released and made again once.
    EXPECT_EQ(d3d9::LiveObjectCount(), objects);

    // The placeholder goes without freeing anything; a model's release drops its reference.
    EXPECT_EQ(ReleaseModelBase(placeholder), 0);
    EXPECT_EQ(ReleaseModelBase(placeholder), -1);
    EXPECT_EQ(g_ModelSystem.bases.live, 1);
    EXPECT_EQ(ReleaseModel(model_handle), 0);
    EXPECT_EQ(ReleaseModel(model_handle), -1);
    EXPECT_EQ(base->ref_count, 1);
    EXPECT_EQ(base->first_model, nullptr);
    // Leaves a base with a model still attached, so that the termination has both to free.
    AddModel(NewModel(base, handle));
    TerminateModelSystem();
    EXPECT_EQ(g_ModelSystem.bases.items, nullptr);
    EXPECT_EQ(CountLiveBlocks(), live_blocks);
}

}  // namespace
}  // namespace gfx_test

// The restore after a lost device: the device is made again from nothing, graphs that remember
// their file come back with the same pixels (one load for the pieces of one file), other graphs
// come back as fresh textures or through a registered routine, text and the draw state carry
// on, and a device that cannot be made again leaves a library that draws nothing until the
// next activation brings it back.
#include "tests/graphics/gfx_fixture.h"
#include "tests/graphics/mask_fixture.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "library/graphics/device_formats.h"
#include "library/graphics/device_restore.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_bases.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/math3d.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/text_draw.h"
#include "library/system/file_functions.h"
#include "library/system/memory.h"
#include "tests/graphics/image_fixtures.h"

namespace gfx_test {
namespace {

constexpr int kSceneWidth = 160, kSceneHeight = 110;

// Opens of files whose name ends in `g_CountedName`, through the library's file table.
const char* g_CountedName = "";
int g_CountedOpens = 0;
FileHandleWord (*g_PlainOpen)(const char*, int, int, int) = nullptr;

FileHandleWord CountingOpen(const char* path, int cache, int ignored, int async) {
    const size_t n = std::strlen(path), m = std::strlen(g_CountedName);
    if (n >= m && std::strcmp(path + n - m, g_CountedName) == 0) ++g_CountedOpens;
    return g_PlainOpen(path, cache, ignored, async);
}

void CountOpensOf(const char* name) {
    FileFunctionTable table = g_FileFunctionTable;
    g_PlainOpen = table.open;
    table.open = CountingOpen;
    SetFileFunctionTable(&table);
    g_CountedName = name;
    g_CountedOpens = 0;
}

class DeviceRestore : public GfxTest {
  protected:
    void TearDown() override {
        SetGraphRestoreCallback(nullptr);
        GfxTest::TearDown();
    }

    // Graphs from a file, four pieces of one file, one from memory, one drawn on, and a font.
    void MakeScene() {
        WriteFile("pic.png", PicturePng(40, 30));
        WriteFile("div.png", PicturePng(40, 30));
        file_graph_ = LoadGraphFile("pic.png");
        ASSERT_GE(file_graph_, 0);
        CountOpensOf("div.png");
        ASSERT_EQ(LoadDivGraphFile("div.png", 4, 4, 1, 10, 30, pieces_), 0);
        opens_per_load_ = g_CountedOpens;
        ASSERT_GE(opens_per_load_, 1);
        png_ = PicturePng(16, 16);
        memory_graph_ =
            CreateGraphFromMemoryFile(png_.data(), static_cast<int>(png_.size()), nullptr, 0, 1, 0);
        ASSERT_GE(memory_graph_, 0);
        SetCreateGraphDrawTargetFlag(1);
        drawn_graph_ = MakeDrawableGraph(16, 16);
        SetCreateGraphDrawTargetFlag(0);
        ASSERT_GE(drawn_graph_, 0);
        SelectDrawTarget(drawn_graph_);
        DrawRectangle(0, 0, 16, 16, MakeColorValue(255, 0, 0), 1);
        SelectDrawTarget(-2);
        font_ = CreateFontToHandle(nullptr, 16, 3, -1, -1, -1, 0, -1, -1);
        ASSERT_GE(font_, 0);
        SetDrawFilterMode(1);  // stretched draws show whether the samplers came back
    }

    // What survives every restore: graphs from files, text, boxes in the blend modes that use
    // the built-in white texture, a bilinear stretch. Pixels of the scene's rectangle.
    std::vector<uint32_t> DrawScene() {
        ClearDrawTarget(nullptr);
        DrawGraphAt(0, 0, file_graph_, 0);
        for (int i = 0; i < 4; ++i) DrawGraphAt(50 + i * 12, 0, pieces_[i], 0);
        DrawGraphStretched(0, 40, 70, 75, file_graph_, 0);
        const int modes[] = {1, 5, 12, 13};
        for (int i = 0; i < 4; ++i) {
            SetBlendState(modes[i], 160);
            DrawRectangle(100, i * 10, 150, i * 10 + 8, MakeColorValue(40, 200, 90), 1);
        }
        SetBlendState(0, 255);
        DrawTextToHandle(80, 80, "Ag", MakeColorValue(255, 255, 255), font_, 0, 0);
        return ReadScene();
    }

    static std::vector<uint32_t> ReadScene() {
        FlushVertexBatch();
        std::vector<uint32_t> out(kSceneWidth * kSceneHeight);
        const RECT r{0, 0, kSceneWidth, kSceneHeight};
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(g_D3D.back_buffer->LockRect(&locked, &r, D3DLOCK_READONLY), D3D_OK);
        if (!locked.pBits) return out;
        for (int y = 0; y < kSceneHeight; ++y)
            std::memcpy(&out[y * kSceneWidth],
                        static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, kSceneWidth * 4);
        g_D3D.back_buffer->UnlockRect();
        for (uint32_t& p : out) p &= 0xFFFFFF;
        return out;
    }

    // The loss as the window sees it: a present fails, then the window is left and activated
    // again, which tests the device with a present and restores it.
    void LoseAndReactivate() {
        host::SetSwitch("d3d9.device_lost", 1);
        EXPECT_EQ(PresentBackScreen(), -1);
        host::SetSwitch("d3d9.device_lost", 0);
        Reactivate();
    }

    static void Reactivate() {
        host::Event lost{host::EventType::FocusLost}, gained{host::EventType::FocusGained};
        lost.window = gained.window = Host().MainWindow();
        Host().PushEvent(lost);
        Host().PushEvent(gained);
        // A pump call dispatches at most five messages while the window is active.
        for (int i = 0; i < 4; ++i) PumpWindowMessages();
        ASSERT_EQ(g_System.active, 1);
    }

    // Draws a graph unscaled at the origin and reads its top-left pixel.
    static uint32_t DrawnPixel(int graph) {
        ClearDrawTarget(nullptr);
        DrawGraphAt(0, 0, graph, 0);
        return ScreenPixel(3, 3);
    }

    int file_graph_ = -1, pieces_[4] = {-1, -1, -1, -1}, memory_graph_ = -1, drawn_graph_ = -1;
    int font_ = -1, opens_per_load_ = 0;
    std::vector<uint8_t> png_;
};

TEST_F(DeviceRestore, AThousandLossesBringEverythingBackAndLeakNothing) {
    // A screen no larger than the scene keeps each new device's clears and presents cheap.
    SetScreenResolution(kSceneWidth, kSceneHeight, 32, 0);
    StartWindowed(32);
    MakeScene();
    const std::vector<uint32_t> scene = DrawScene();
    EXPECT_EQ(DrawnPixel(memory_graph_), PicturePixel(3, 3));
    EXPECT_EQ(DrawnPixel(drawn_graph_), 0xFF0000u);
    // Text, pieces and the white-texture boxes are all in the picture.
    EXPECT_NE(scene[85 * kSceneWidth + 85], 0u);
    EXPECT_EQ(scene[5 * kSceneWidth + 50], PicturePixel(0, 5));
    EXPECT_EQ(scene[5 * kSceneWidth + 86], PicturePixel(30, 5));
    DrawScene();  // the caches are full now
    const int blocks = CountLiveBlocks();
    const int objects = d3d9::LiveObjectCount();
    g_CountedOpens = 0;
    for (int cycle = 1; cycle <= 1000; ++cycle) {
        LoseAndReactivate();
        ASSERT_EQ(PresentBackScreen(), 0) << "cycle " << cycle << ": the device was not made again";
        ASSERT_EQ(g_CountedOpens, cycle * opens_per_load_) << "cycle " << cycle;
        ASSERT_EQ(CheckFontHandleValid(font_), 1);
        ASSERT_TRUE(DrawScene() == scene) << "cycle " << cycle;
    }
    // Graphs without a file come back as fresh textures: black, for both kinds.
    EXPECT_EQ(DrawnPixel(memory_graph_), 0u);
    EXPECT_EQ(DrawnPixel(drawn_graph_), 0u);
    DrawScene();
    EXPECT_EQ(CountLiveBlocks(), blocks);
    EXPECT_EQ(d3d9::LiveObjectCount(), objects);
    const std::string log = LogText();
    EXPECT_NE(log.find("グラフィックを復帰します"), std::string::npos);
}

// The built-in white texture goes with the lost device. Boxes in the colour-times-four modes
// drawn on in the same mode right after the restore (nothing else changed) find it again.
TEST_F(DeviceRestore, ColourTimesFourBoxesInTheSameModeDrawAlikeAcrossARestore) {
    SetScreenResolution(kSceneWidth, kSceneHeight, 32, 0);
    StartWindowed(32);
    auto boxes = [] {
        ClearDrawTarget(nullptr);
        DrawRectangle(0, 0, 20, 20, MakeColorValue(40, 20, 10), 1);
        DrawRectangle(30, 0, 50, 20, MakeColorValue(10, 30, 50), 1);
        return ReadScene();
    };
    for (int mode : {12, 13}) {
        SCOPED_TRACE(mode);
        SetBlendState(mode, 255);
        const std::vector<uint32_t> before = boxes();
        EXPECT_EQ(before[5 * kSceneWidth + 5], 0xA05028u);  // over black: four times the colour
        EXPECT_EQ(before[5 * kSceneWidth + 35], 0x2878C8u);
        LoseAndReactivate();
        const std::vector<uint32_t> after = boxes();
        EXPECT_EQ(after[5 * kSceneWidth + 5], 0xA05028u);
        EXPECT_TRUE(after == before);
        SetBlendState(0, 255);
    }
}

// A registered routine stands in for the reload from files; nothing restores twice even when
// the routine itself asks for a restore.
TEST_F(DeviceRestore, RegisteredRoutineReplacesTheReloadFromFiles) {
    StartWindowed(32);
    MakeScene();
    EXPECT_EQ(IsGraphRestoreFuncSet(), 1);
    static int calls, graph;
    static const std::vector<uint8_t>* png;
    calls = 0;
    graph = memory_graph_;
    png = &png_;
    SetGraphRestoreCallback([] {
        ++calls;
        RestoreGraphicsAsIs();
        ReCreateGraphFromMemoryFile(png->data(), static_cast<int>(png->size()), graph, nullptr, 0,
                                    1, 0);
    });
    LoseAndReactivate();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(DrawnPixel(memory_graph_), PicturePixel(3, 3));
    EXPECT_EQ(DrawnPixel(file_graph_), 0u);
    SetGraphRestoreCallback(nullptr);
    LoseAndReactivate();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(DrawnPixel(file_graph_), PicturePixel(3, 3));
}

// The draw target, the draw area and the blend graph are where they were, on the new objects.
TEST_F(DeviceRestore, DrawTargetAreaAndBlendGraphCarryOver) {
    StartWindowed(32);
    MakeScene();
    pictures_test::PngSpec spec;
    spec.width = 40;
    spec.height = 30;
    spec.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    WriteFile("blend.png", pictures_test::WritePng(spec));
    const int blend = LoadGraphFile("blend.png");
    ASSERT_GE(blend, 0);
    ASSERT_EQ(SetBlendGraph(blend, 100, 64), 0);
    ClearDrawTarget(nullptr);
    DrawGraphAt(0, 0, file_graph_, 0);
    const std::vector<uint32_t> blended = ReadScene();
    SelectDrawTarget(drawn_graph_);
    SetClipRect(4, 4, 8, 8);
    LoseAndReactivate();
    EXPECT_EQ(g_DrawState.draw_target, drawn_graph_);
    EXPECT_EQ(g_DrawState.blend_graph, blend);
    DrawRectangle(0, 0, 16, 16, MakeColorValue(0, 0, 255), 1);
    SelectDrawTarget(-2);
    ClearDrawTarget(nullptr);
    DrawGraphAt(0, 0, file_graph_, 0);
    EXPECT_TRUE(ReadScene() == blended);
    SetBlendGraph(-1, 0, 0);
    ClearDrawTarget(nullptr);
    DrawGraphAt(0, 0, drawn_graph_, 0);
    EXPECT_EQ(ScreenPixel(5, 5), 0x0000FFu);
    EXPECT_EQ(ScreenPixel(3, 5), 0u);
}

// Draws after a loss look as they would without it: every blend mode, textured (with and
// without an alpha channel) and untextured, plain, masked, through a blend graph and both. Each
// step draws its picture twice, ending in a plain draw; in the second run the device is lost
// and restored between the two.
class DrawsAfterALoss : public DeviceRestore {
  protected:
    struct Step {
        int mode;
        bool masked, blended;
    };

    std::vector<std::vector<uint32_t>> Run(bool lose) {
        std::vector<std::vector<uint32_t>> pictures;
        SetScreenResolution(kSceneWidth, kSceneHeight, 32, 0);
        StartWindowed(32);
        WriteFile("pic.png", PicturePng(40, 30));
        pictures_test::PngSpec spec;
        spec.width = 40;
        spec.height = 30;
        spec.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
        WriteFile("alpha.png", pictures_test::WritePng(spec));
        plain_ = LoadGraphFile("pic.png");
        alpha_ = LoadGraphFile("alpha.png");
        EXPECT_GE(plain_, 0);
        EXPECT_GE(alpha_, 0);
        for (const Step& step : Steps()) {
            Draw(step);
            if (lose) LoseAndReactivate();
            Draw(step);
            pictures.push_back(ReadScene());
        }
        ShutDownLibrary();
        return pictures;
    }

    static std::vector<Step> Steps() {
        std::vector<Step> steps;
        for (const bool masked : {false, true})
            for (const bool blended : {false, true})
                for (int mode = 0; mode < 15; ++mode) steps.push_back({mode, masked, blended});
        return steps;
    }

    void Draw(const Step& step) {
        // The mask does not outlive a restore: its maker puts it back.
        if (step.masked) PutMask([](int x, int y) { return x >= 120 || y >= 90; });
        SetBlendGraph(step.blended ? alpha_ : -1, 100, 64);
        SetBlendState(0, 255);
        ClearDrawTarget(nullptr);
        DrawGraphStretched(0, 0, kSceneWidth, kSceneHeight, plain_, 0);
        SetBlendState(step.mode, 160);
        DrawGraphAt(5, 5, plain_, 1);
        DrawGraphAt(50, 5, alpha_, 1);
        DrawGraphStretched(95, 5, 155, 50, alpha_, 0);
        DrawRectangle(5, 60, 60, 100, MakeColorValue(200, 100, 50), 1);
        DrawSegment(70, 60, 150, 105, MakeColorValue(30, 220, 120), 1);
        // The last draw before a loss leaves the blend factors and the stages past its own.
        SetBlendState(0, 255);
        DrawGraphAt(120, 75, plain_, 0);
        SetBlendGraph(-1, 0, 0);
        if (step.masked) EnableMaskDrawing(0);
    }

    int plain_ = -1, alpha_ = -1;
};

TEST_F(DrawsAfterALoss, MatchTheSameDrawsWithoutALoss) {
    const std::vector<std::vector<uint32_t>> kept = Run(false);
    const std::vector<std::vector<uint32_t>> restored = Run(true);
    const std::vector<Step> steps = Steps();
    ASSERT_EQ(kept.size(), steps.size());
    ASSERT_EQ(restored.size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        int differ = 0;
        for (size_t p = 0; p < kept[i].size(); ++p) differ += kept[i][p] != restored[i][p];
        EXPECT_EQ(differ, 0) << "mode " << steps[i].mode << (steps[i].masked ? ", masked" : "")
                             << (steps[i].blended ? ", blend graph" : "");
    }
}

// Every state the device was given, named for the report of a difference.
std::map<std::string, uint32_t> DeviceStates() {
    std::map<std::string, uint32_t> out;
    IDirect3DDevice9* d = g_D3D.device;
    DWORD v = 0;
    for (DWORD rs = 0; rs < D3DRS_COUNT; ++rs)
        if (d->GetRenderState(static_cast<D3DRENDERSTATETYPE>(rs), &v) == D3D_OK)
            out["rs" + std::to_string(rs)] = v;
    for (DWORD s = 0; s < 8; ++s) {
        for (DWORD t = 0; t < D3DTSS_COUNT; ++t)
            if (d->GetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(t), &v) == D3D_OK)
                out["tss" + std::to_string(s) + "." + std::to_string(t)] = v;
        for (DWORD t = 0; t < D3DSAMP_COUNT; ++t)
            if (d->GetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t), &v) == D3D_OK)
                out["samp" + std::to_string(s) + "." + std::to_string(t)] = v;
    }
    auto words = [&](const std::string& name, const void* data, size_t bytes) {
        for (size_t i = 0; i < bytes / 4; ++i) {
            uint32_t w;
            std::memcpy(&w, static_cast<const uint8_t*>(data) + i * 4, 4);
            out[name + "." + std::to_string(i)] = w;
        }
    };
    const D3DTRANSFORMSTATETYPE transforms[3] = {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION};
    for (D3DTRANSFORMSTATETYPE t : transforms) {
        D3DMATRIX m{};
        d->GetTransform(t, &m);
        words("transform" + std::to_string(static_cast<int>(t)), &m, sizeof m);
    }
    D3DMATERIAL9 material{};
    d->GetMaterial(&material);
    words("material", &material, sizeof material);
    for (DWORD i = 0; i < 4; ++i) {
        D3DLIGHT9 light{};
        BOOL on = FALSE;
        if (d->GetLight(i, &light) != D3D_OK) continue;
        d->GetLightEnable(i, &on);
        words("light" + std::to_string(i), &light, sizeof light);
        out["light" + std::to_string(i) + ".on"] = static_cast<uint32_t>(on);
    }
    D3DVIEWPORT9 viewport{};
    d->GetViewport(&viewport);
    words("viewport", &viewport, sizeof viewport);
    RECT scissor{};
    d->GetScissorRect(&scissor);
    words("scissor", &scissor, sizeof scissor);
    return out;
}

// The new device is given every state that the lost one had: fog, lights, material, samplers,
// transforms and the draw area as well as the 2-D blend states.
TEST_F(DeviceRestore, NewDeviceHasTheStatesOfTheLostOne) {
    StartWindowed(32);
    MakeScene();
    SetFogColor(10, 20, 30);
    SetFogStartEnd(5, 700);
    SetDrawFilterMode(1);
    SetClipRect(3, 4, 300, 200);
    float view[16];
    MakeIdentityMatrix(view);
    view[12] = 7;
    view[14] = 9;
    SetViewMatrix(view);
    CreateDirectionalLight(0, 1, 0);
    RefreshLights();
    D3DSetAmbientColor(0x00203040);
    D3DMATERIAL9 material{};
    material.Diffuse = {0.5f, 0.25f, 1, 1};
    material.Power = 3;
    D3DSetMaterial(&material);
    SetBlendState(1, 128);
    DrawGraphStretched(0, 0, 60, 50, file_graph_, 1);
    // Untextured last: a restore forgets the texture, and the stages follow.
    DrawRectangle(5, 5, 9, 9, MakeColorValue(1, 2, 3), 1);
    FlushVertexBatch();
    const std::map<std::string, uint32_t> before = DeviceStates();
    LoseAndReactivate();
    const std::map<std::string, uint32_t> after = DeviceStates();
    for (const auto& [name, value] : before) EXPECT_EQ(after.at(name), value) << name;
}

// Full screen restores on every activation that is not a minimisation: once the window is
// left and activated again, the game's display mode and its pictures are back.
TEST_F(DeviceRestore, FullScreenActivationRestoresModeAndPictures) {
    Host().SetDisplayModes({{640, 480, 16, 60}, {640, 480, 32, 60}});
    ChangeWindowMode(0);
    SetScreenResolution(640, 480, 16, 0);
    ASSERT_EQ(StartUpLibrary(), 0);
    ASSERT_EQ(g_Graphics.hardware_active, 1);
    SelectDrawTarget(-2);
    WriteFile("pic.png", PicturePng(40, 30));
    const int graph = LoadGraphFile("pic.png");
    ASSERT_GE(graph, 0);
    const int objects = d3d9::LiveObjectCount();
    auto five = [](uint32_t c) { return ((c >> 3) << 3) | (c >> 5); };
    const uint32_t p = PicturePixel(3, 3);
    const uint32_t want =
        Quantize((five(p >> 16 & 0xFF) << 16) | (five(p >> 8 & 0xFF) << 8) | five(p & 0xFF), 16);
    ClearDrawTarget(nullptr);
    DrawGraphAt(0, 0, graph, 0);
    ASSERT_EQ(PresentBackScreen(), 0);
    const uint32_t shown = WindowPixel(3, 3);
    for (int cycle = 0; cycle < 3; ++cycle) {
        host::Event lost{host::EventType::FocusLost};
        lost.window = Host().MainWindow();
        Host().PushEvent(lost);
        const uint64_t start = Host().PeekMicroseconds();
        Host().LoadScript(std::to_string(start / 1000 + 100) + " activate\n");
        for (int i = 0; i < 4; ++i) PumpWindowMessages();
        ASSERT_EQ(g_System.active, 1);
        ASSERT_TRUE(Host().CurrentDisplayMode().has_value());
        EXPECT_EQ(Host().CurrentDisplayMode()->bits, 16);
        EXPECT_EQ(Host().Window(Host().MainWindow())->minimized, false);
        ClearDrawTarget(nullptr);
        DrawGraphAt(0, 0, graph, 0);
        EXPECT_EQ(ReadBackPixel(3, 3), want);
        ASSERT_EQ(PresentBackScreen(), 0);
        EXPECT_EQ(WindowPixel(3, 3), shown);
        EXPECT_EQ(d3d9::LiveObjectCount(), objects);
    }
}

// Whatever keeps the device from being made again (GetParam: the failing step), the library
// draws nothing without failing and makes no graph that could not be shown; the next
// activation brings it back.
class DeviceRestoreFailure : public DeviceRestore,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(DeviceRestoreFailure, DrawsNothingUntilTheNextRestore) {
    StartWindowed(32);
    MakeScene();
    const std::vector<uint32_t> scene = DrawScene();
    const int blocks = CountLiveBlocks();
    const int objects = d3d9::LiveObjectCount();

    host::SetSwitch(GetParam(), 1);
    LoseAndReactivate();
    ASSERT_EQ(g_D3D.device, nullptr);
    EXPECT_EQ(g_Graphics.hardware_active, 1);
    EXPECT_EQ(DrawGraphAt(0, 0, file_graph_, 0), -1);
    EXPECT_EQ(DrawGraphStretched(0, 0, 9, 9, pieces_[1], 1), -1);
    DrawRectangle(0, 0, 20, 20, MakeColorValue(255, 255, 255), 1);
    DrawSegment(0, 0, 20, 20, MakeColorValue(255, 255, 255), 3);
    SetBlendState(12, 100);
    DrawRectangle(0, 0, 20, 20, MakeColorValue(255, 255, 255), 1);
    SetBlendState(0, 255);
    DrawTextToHandle(0, 0, "Ag", MakeColorValue(255, 255, 255), font_, 0, 0);
    DrawTextToHandle(0, 0, "xyz", MakeColorValue(255, 255, 255), font_, 0, 0);
    EXPECT_EQ(LoadGraphFile("pic.png"), -1);
    EXPECT_EQ(MakeDrawableGraph(8, 8), -1);
    // A font made now draws once the device is back: the restore makes every font again.
    const int late_font = CreateFontToHandle(nullptr, 12, 3, -1, -1, -1, 0, -1, -1);
    ASSERT_GE(late_font, 0);
    DrawTextToHandle(0, 0, "Ag", MakeColorValue(255, 255, 255), late_font, 0, 0);
    EXPECT_EQ(SetBlendGraph(file_graph_, 10, 10), -1);
    SelectDrawTarget(drawn_graph_);
    FillGraph(drawn_graph_, 1, 2, 3, 4);
    SelectDrawTarget(-2);
    ClearDrawTarget(nullptr);
    EXPECT_EQ(PresentBackScreen(), 0);
    GraphImage screen{};
    const RECT r{0, 0, 4, 4};
    EXPECT_EQ(LockDrawScreen(&r, &screen), -1);
    Reactivate();  // still failing
    EXPECT_EQ(g_D3D.device, nullptr);

    host::SetSwitch(GetParam(), 0);
    Reactivate();
    ASSERT_NE(g_D3D.device, nullptr);
    EXPECT_EQ(CheckFontHandleValid(font_), 1);
    ClearDrawTarget(nullptr);
    DrawTextToHandle(0, 0, "Ag", MakeColorValue(255, 255, 255), late_font, 0, 0);
    const std::vector<uint32_t> text = ReadScene();
    EXPECT_NE(std::count(text.begin(), text.end(), 0u), static_cast<long>(text.size()));
    DeleteFontToHandle(late_font);
    // The scene binds the textures it bound before, so the device holds the same objects.
    EXPECT_TRUE(DrawScene() == scene);
    EXPECT_EQ(CountLiveBlocks(), blocks);
    EXPECT_EQ(d3d9::LiveObjectCount(), objects);
}

INSTANTIATE_TEST_SUITE_P(Steps, DeviceRestoreFailure,
                         ::testing::Values("d3d9.fail.create_device",
                                           "d3d9.fail.create_depth_stencil"));

// A new device that cannot give the graphs their textures again: nothing is drawn from them
// and nothing is written into textures that are not there; the next restore fills them.
TEST_F(DeviceRestore, TexturesThatCannotBeMadeAgainComeWithTheNextRestore) {
    StartWindowed(32);
    MakeScene();
    const std::vector<uint32_t> scene = DrawScene();
    const int blocks = CountLiveBlocks();
    const int objects = d3d9::LiveObjectCount();
    host::SetSwitch("d3d9.fail.create_texture", 1);
    LoseAndReactivate();
    ASSERT_NE(g_D3D.device, nullptr);
    EXPECT_EQ(LoadGraphFile("pic.png"), -1);
    DrawScene();
    host::SetSwitch("d3d9.fail.create_texture", 0);
    LoseAndReactivate();
    EXPECT_TRUE(DrawScene() == scene);
    EXPECT_EQ(CountLiveBlocks(), blocks);
    EXPECT_EQ(d3d9::LiveObjectCount(), objects);
}

// A picture of one colour, as a top-down 24-bit bitmap.
std::vector<uint8_t> SolidBmp(int width, int height, uint32_t rgb) {
    const int pitch = (width * 3 + 3) & ~3;
    std::vector<uint8_t> rows(static_cast<size_t>(pitch) * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                rows[static_cast<size_t>(y) * pitch + x * 3 + c] =
                    static_cast<uint8_t>(rgb >> (8 * c));
    return pictures_test::BmpFile(24, 0, width, -height, {}, rows);
}

// Sizes of a picture file and of its alpha companion (0 x 0: none).
struct FileSizes {
    int width, height, alpha_width, alpha_height;
};

void WritePictureFiles(const std::string& stem, const FileSizes& s, uint32_t rgb) {
    WriteFile(stem + ".bmp", SolidBmp(s.width, s.height, rgb));
    if (s.alpha_width > 0)
        WriteFile(stem + "_a.bmp", SolidBmp(s.alpha_width, s.alpha_height, 0xFFFFFF));
    else
        std::remove((stem + "_a.bmp").c_str());
}

// Files that changed between the load and the restore. A graph whose part the new picture
// still holds is reloaded from it; one that it no longer holds, or whose new alpha image has
// another size than the picture (which the creation would refuse), is refused as a file that
// cannot be loaded: its line in the log, and it keeps what it had before the reload (a fresh
// texture after a loss). GetParam: software mode, where the reload is called directly.
class ChangedFilesOnRestore : public DeviceRestore, public ::testing::WithParamInterface<bool> {};

TEST_P(ChangedFilesOnRestore, GraphsTheNewFilesNoLongerHoldAreRefused) {
    struct Change {
        const char* stem;
        FileSizes made, now;
        bool reloaded;
    };
    const Change changes[] = {
        {"shrunk", {40, 30, 0, 0}, {20, 15, 0, 0}, false},
        {"narrower", {40, 30, 0, 0}, {39, 30, 0, 0}, false},
        {"shorter", {40, 30, 0, 0}, {40, 29, 0, 0}, false},
        {"grown", {40, 30, 0, 0}, {48, 40, 0, 0}, true},
        {"alphashrunk", {40, 30, 40, 30}, {40, 30, 40, 10}, false},
        {"bothshrunk", {40, 30, 40, 30}, {20, 15, 20, 15}, false},
        {"alphagrown", {40, 30, 40, 30}, {40, 30, 48, 40}, false},
        {"alphacame", {40, 30, 0, 0}, {40, 30, 40, 30}, true},
        {"smallalphacame", {40, 30, 0, 0}, {40, 30, 20, 15}, false},
        {"alphagone", {40, 30, 40, 30}, {40, 30, 0, 0}, true},
    };
    const bool software = GetParam();
    if (software) host::SetSwitch("d3d9.fail.create_device", 1);
    StartWindowed(32);
    ASSERT_EQ(g_Graphics.hardware_active, software ? 0 : 1);
    constexpr uint32_t kMade = 0x2040C0, kNow = 0xC08020;
    std::vector<int> graphs;
    for (const Change& c : changes) {
        WritePictureFiles(c.stem, c.made, kMade);
        graphs.push_back(LoadGraphFile((std::string(c.stem) + ".bmp").c_str()));
        ASSERT_GE(graphs.back(), 0) << c.stem;
    }
    // Pieces 10 wide of a picture that narrows to 24: the first two are still held.
    WritePictureFiles("div", {40, 30, 0, 0}, kMade);
    int pieces[4];
    ASSERT_EQ(LoadDivGraphFile("div.bmp", 4, 4, 1, 10, 30, pieces), 0);
    // Every file rewritten in the new colour, then the graphs restored from them.
    auto rewrite_and_restore = [&](bool sizes_now, int div_width) {
        for (const Change& c : changes) WritePictureFiles(c.stem, sizes_now ? c.now : c.made, kNow);
        WritePictureFiles("div", {div_width, 30, 0, 0}, kNow);
        if (software)
            RestoreAllGraphsFromFiles();
        else
            LoseAndReactivate();
    };
    rewrite_and_restore(true, 24);
    const uint32_t kept = software ? kMade : 0u;
    const std::string log = LogText();
    auto refusals = [&log](const std::string& stem) {
        const std::string line = "\\" + stem + ".bmp がロードできませんでした";
        int n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        const Change& c = changes[i];
        EXPECT_EQ(DrawnPixel(graphs[i]), c.reloaded ? kNow : kept) << c.stem;
        EXPECT_EQ(refusals(c.stem), c.reloaded ? 0 : 1) << c.stem;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(DrawnPixel(pieces[i]), i < 2 ? kNow : kept) << i;
    EXPECT_EQ(refusals("div"), 2);

    // A refused graph still remembers its file: once the file fits again, it comes back.
    rewrite_and_restore(false, 40);
    for (size_t i = 0; i < std::size(changes); ++i)
        EXPECT_EQ(DrawnPixel(graphs[i]), kNow) << changes[i].stem;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(DrawnPixel(pieces[i]), kNow) << i;
}

INSTANTIATE_TEST_SUITE_P(Modes, ChangedFilesOnRestore, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Software" : "Device"; });

// Software surfaces have no device objects: the restore keeps software mode even when a device
// could be had now, and the pictures stay.
TEST_F(DeviceRestore, SoftwareModeStaysSoftware) {
    host::SetSwitch("d3d9.fail.create_device", 1);
    StartWindowed(32);
    ASSERT_EQ(g_Graphics.hardware_active, 0);
    WriteFile("pic.png", PicturePng(40, 30));
    const int graph = LoadGraphFile("pic.png");
    ASSERT_GE(graph, 0);
    host::SetSwitch("d3d9.fail.create_device", 0);
    const int blocks = CountLiveBlocks();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(RestoreGraphicsAsIs(), 0);
    EXPECT_EQ(g_Graphics.hardware_active, 0);
    EXPECT_EQ(g_D3D.device, nullptr);
    EXPECT_EQ(DrawnPixel(graph), PicturePixel(3, 3));
    DrawRectangle(0, 0, 2, 2, MakeColorValue(0, 255, 0), 1);
    EXPECT_EQ(ScreenPixel(1, 1), 0x00FF00u);
    EXPECT_EQ(PresentBackScreen(), 0);
    EXPECT_EQ(CountLiveBlocks(), blocks);
}

}  // namespace
}  // namespace gfx_test

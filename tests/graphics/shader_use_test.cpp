// Programmable shaders: the embedded pack is read only on a device with shader model 2.0, the
// probe shaders decide, the log says which at its place, the declarations and constants follow
// the use flag, a broken pack leaves shaders off, and drawing looks the same either way.
#include "tests/graphics/gfx_fixture.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "library/graphics/device_restore.h"
#include "library/graphics/draw_api.h"
#include "library/graphics/font_handles.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/math3d.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/shader_constants.h"
#include "library/graphics/shader_pack.h"
#include "library/graphics/shader_pack_format.h"
#include "library/graphics/shader_pack_writer.h"
#include "library/graphics/text_draw.h"
#include "library/graphics/vertex_declarations.h"
#include "library/system/archive_writer.h"
#include "library/system/memory.h"
#include "tests/support/system_log_text.h"

namespace gfx_test {
namespace {

constexpr char kNotUsed[] = "プログラマブルシェーダーを使用しません";
constexpr char kUsed[] = "プログラマブルシェーダーを使用します";
constexpr char kNoMemory[] = "シェーダーコードを展開するメモリ領域の確保に失敗しました";

std::vector<std::string> LogLines() {
    std::vector<std::string> lines = doriz_test::MaskedLogLines(LogText());
    // The stamp and any indent go: only the text is compared.
    for (std::string& line : lines) {
        line.erase(0, line.find(':') == std::string::npos ? 0 : line.find(':') + 1);
        line.erase(0, line.find_first_not_of('\t') == std::string::npos
                          ? line.size()
                          : line.find_first_not_of('\t'));
    }
    return lines;
}

// The lines that follow each "Ｚバッファを作成します.... 成功" line, up to `n` of them.
std::vector<std::vector<std::string>> AfterDepthBuffer(size_t n) {
    const std::vector<std::string> lines = LogLines();
    std::vector<std::vector<std::string>> out;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "Ｚバッファを作成します.... 成功")
            out.emplace_back(lines.begin() + static_cast<long>(i) + 1,
                             lines.begin() + static_cast<long>(std::min(lines.size(), i + 1 + n)));
    return out;
}

using Blob = ShaderPackEntry;

// A pack of the given shaders, archived and compressed as the program embeds it. `overrun`
// adds a size record that points past the end.
std::vector<uint8_t> ArchiveOf(const std::vector<Blob>& blobs, bool overrun = false) {
    std::vector<uint8_t> pack;
    EXPECT_TRUE(WriteShaderPack(blobs, &pack));
    if (overrun) {
        const size_t at = ShaderSizeOffset(false, 6000, 0);
        pack[at] = 0x00;
        pack[at + 1] = 0x10;  // 4096 bytes
    }
    ArchiveWriterEntry member;
    member.name = kShaderPackMemberName;
    member.data = pack;
    ArchiveWriteOptions options;
    options.compress_whole = true;
    return BuildArchive({member}, options);
}

const std::vector<uint32_t> kGoodVertex = {kVertexShaderVersion20, 0x10000, kShaderEndToken};
const std::vector<uint32_t> kGoodPixel = {kPixelShaderVersion20, 0x40001, kShaderEndToken};

std::vector<float> DeviceVertexRegister(int r) {
    std::vector<float> v(4);
    g_D3D.device->GetVertexShaderConstantF(static_cast<UINT>(r), v.data(), 1);
    return v;
}

std::vector<float> DevicePixelRegister(int r) {
    std::vector<float> v(4);
    g_D3D.device->GetPixelShaderConstantF(static_cast<UINT>(r), v.data(), 1);
    return v;
}

class ShaderUse : public GfxTest {
  protected:
    void TearDown() override {
        GfxTest::TearDown();
        UseShaderArchiveImage(nullptr, 0);
    }
    void StartWithShaders() {
        host::SetSwitch("d3d9.caps.shader_model2", 1);
        StartWindowed(32);
    }
};

TEST_F(ShaderUse, WithoutShaderModelTwoTheLogSaysSoAfterTheDepthBufferAndNoPackIsRead) {
    Host().SetDisplayModes({{640, 480, 32, 60}, {800, 600, 32, 60}});
    StartWindowed(32);
    EXPECT_EQ(IsShaderInUse(), 0);
    EXPECT_EQ(GetVertexShaderCode(kProbeVertexRecord, kProbeVertexColumn), nullptr);
    EXPECT_EQ(GetVertexDeclarationObject(0), nullptr);
    EXPECT_EQ(g_D3D.brightness_lut, nullptr);
    // The screen-mode change starts the device again and says it again.
    ASSERT_EQ(SetScreenResolution(800, 600, 32, 0), 0);
    const auto after = AfterDepthBuffer(2);
    ASSERT_EQ(after.size(), 2u);
    // Written with the formatting writer, which adds a line break of its own.
    for (const auto& lines : after) EXPECT_EQ(lines, (std::vector<std::string>{kNotUsed, ""}));
    const std::string raw = LogText();
    EXPECT_NE(raw.find(std::string(kNotUsed) + "\r\n\r\n"), std::string::npos);
    // The constants stay in the copies only.
    EXPECT_EQ(g_ShaderConstants.vertex_float[0][1], 1.0f);
    EXPECT_EQ(g_ShaderConstants.pixel_float[0][3], 2.0f);
    EXPECT_EQ(DeviceVertexRegister(0), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(DevicePixelRegister(0), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(DeviceVertexRegister(2), (std::vector<float>{0, 0, 0, 0}));
}

TEST_F(ShaderUse, WithShaderModelTwoThePackIsReadAndTheProbesDecide) {
    StartWithShaders();
    ASSERT_EQ(IsShaderInUse(), 1);
    EXPECT_NE(LogText().find("ハードウエア頂点演算を使用します"), std::string::npos);
    const auto after = AfterDepthBuffer(1);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0], std::vector<std::string>{kUsed});
    EXPECT_EQ(LogText().find(kNotUsed), std::string::npos);
    EXPECT_NE(GetVertexShaderObject(kProbeVertexRecord, kProbeVertexColumn), nullptr);
    EXPECT_NE(GetPixelShaderObject(kProbePixelRecord, kProbePixelColumn), nullptr);
    EXPECT_NE(g_D3D.brightness_lut, nullptr);
    // The code tables: the probes' entries point into the pack, one after the other; the
    // other columns stay empty.
    const uint32_t* vs = GetVertexShaderCode(kProbeVertexRecord, kProbeVertexColumn);
    const uint32_t* ps = GetPixelShaderCode(kProbePixelRecord, kProbePixelColumn);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(vs[0], kVertexShaderVersion20);
    EXPECT_EQ(ps[0], kPixelShaderVersion20);
    EXPECT_GT(ps, vs);
    EXPECT_EQ(GetVertexShaderCode(kProbeVertexRecord, 0), nullptr);
    EXPECT_EQ(GetPixelShaderCode(0, 0), nullptr);
    // Loaded once: a second load changes nothing.
    EXPECT_EQ(LoadShaderPack(), 1);
    EXPECT_EQ(GetVertexShaderCode(kProbeVertexRecord, kProbeVertexColumn), vs);
}

TEST_F(ShaderUse, TheFiftyFiveDeclarationsHaveTheirLayouts) {
    StartWithShaders();
    for (int i = 0; i < kVertexDeclarationCount; ++i)
        EXPECT_NE(GetVertexDeclarationObject(i), nullptr) << i;
    struct Case {
        int index;
        std::vector<std::vector<int>> elements;  // offset, type, usage, usage index
    };
    const Case cases[] = {
        {ModelDeclarationIndex(0, 0, 0),
         {{0, 2, 0, 0}, {12, 2, 3, 0}, {24, 4, 10, 0}, {28, 4, 10, 1}}},
        {ModelDeclarationIndex(0, 1, 1),
         {{0, 2, 0, 0},
          {12, 5, 2, 0},
          {16, 3, 1, 0},
          {32, 2, 3, 0},
          {44, 4, 10, 0},
          {48, 4, 10, 1},
          {52, 3, 5, 0}}},
        {ModelDeclarationIndex(1, 0, 2),
         {{0, 2, 0, 0},
          {12, 2, 3, 0},
          {24, 2, 3, 1},
          {36, 2, 3, 2},
          {48, 4, 10, 0},
          {52, 4, 10, 1},
          {56, 3, 5, 0},
          {72, 3, 5, 1}}},
        {kModelDeclarationCount,
         {{0, 2, 0, 0},
          {12, 2, 3, 0},
          {24, 4, 10, 0},
          {28, 4, 10, 1},
          {32, 1, 5, 0},
          {40, 1, 5, 1}}},
    };
    for (const Case& c : cases) {
        D3DVERTEXELEMENT9 e[kMaxDeclarationElements];
        ASSERT_EQ(BuildVertexDeclaration(c.index, e), static_cast<int>(c.elements.size()) + 1)
            << c.index;
        for (size_t i = 0; i < c.elements.size(); ++i) {
            EXPECT_EQ(e[i].Stream, 0);
            EXPECT_EQ(e[i].Method, D3DDECLMETHOD_DEFAULT);
            EXPECT_EQ((std::vector<int>{e[i].Offset, e[i].Type, e[i].Usage, e[i].UsageIndex}),
                      c.elements[i])
                << c.index << " element " << i;
        }
        EXPECT_EQ(e[c.elements.size()].Stream, 0xFF);
    }
    // The last of the 54: ten base elements, then eight sets of four floats from 96 on.
    D3DVERTEXELEMENT9 last[kMaxDeclarationElements];
    ASSERT_EQ(ModelDeclarationIndex(1, 2, 8), 53);
    ASSERT_EQ(BuildVertexDeclaration(53, last), 19);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(last[10 + k].Offset, 96 + 16 * k);
        EXPECT_EQ(last[10 + k].Type, D3DDECLTYPE_FLOAT4);
        EXPECT_EQ(last[10 + k].Usage, D3DDECLUSAGE_TEXCOORD);
        EXPECT_EQ(last[10 + k].UsageIndex, k);
    }
    EXPECT_EQ(BuildVertexDeclaration(55, last), 0);
    // A declaration the device refuses stays empty without a word.
    ShutDownLibrary();
    host::SetSwitch("d3d9.fail.create_vertex_declaration", 54);
    ASSERT_EQ(StartUpLibrary(), 0);
    EXPECT_NE(GetVertexDeclarationObject(52), nullptr);
    EXPECT_EQ(GetVertexDeclarationObject(53), nullptr);
    EXPECT_EQ(GetVertexDeclarationObject(54), nullptr);
}

TEST_F(ShaderUse, ConstantsReachTheDeviceOnlyWhileShadersAreInUse) {
    StartWithShaders();
    EXPECT_EQ(DeviceVertexRegister(0), (std::vector<float>{0, 1, 0, 0}));
    EXPECT_EQ(DevicePixelRegister(0), (std::vector<float>{0, 0.5f, 1, 2}));
    // The projection as the device has it, transposed into registers 2 to 5.
    D3DMATRIX projection{};
    g_D3D.device->GetTransform(D3DTS_PROJECTION, &projection);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(DeviceVertexRegister(2 + col)[row], projection.m[row][col]);
    // Fog: register 10 from the draw state's start and end (0 and 1500).
    EXPECT_FLOAT_EQ(DeviceVertexRegister(10)[0], 1500.0f / 1500.0f);
    EXPECT_FLOAT_EQ(DeviceVertexRegister(10)[1], -1.0f / 1500.0f);
    // Material: diffuse, specular and power; the texture factor of the last draw state.
    D3DMATERIAL9 material{};
    material.Diffuse = {0.5f, 0.25f, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    material.Emissive = {0.125f, 0, 0, 0};
    material.Power = 3;
    D3DSetMaterial(&material);
    EXPECT_EQ(DeviceVertexRegister(11), (std::vector<float>{0.5f, 0.25f, 1, 1}));
    EXPECT_EQ(DeviceVertexRegister(13), (std::vector<float>{3, 0, 0, 0}));
    EXPECT_EQ(DevicePixelRegister(2), (std::vector<float>{0.5f, 0.25f, 1, 1}));
    D3DSetAmbientColor(0xFF804000);
    EXPECT_FLOAT_EQ(DeviceVertexRegister(1)[0], 128.0f / 255 + 0.125f);
    EXPECT_FLOAT_EQ(DevicePixelRegister(1)[1], 64.0f / 255);
    SetBlendState(2, 128);
    DrawRectangle(0, 0, 4, 4, MakeColorValue(255, 255, 255), 1);
    FlushVertexBatch();
    DWORD factor = 0;
    g_D3D.device->GetRenderState(D3DRS_TEXTUREFACTOR, &factor);
    const std::vector<float> f = DevicePixelRegister(5);
    EXPECT_FLOAT_EQ(f[0], static_cast<float>(factor & 0xFF) / 255);
    EXPECT_FLOAT_EQ(f[3], static_cast<float>(factor >> 24) / 255);
    // The light bool flags and the light registers of a directional light at index 0.
    CreateDirectionalLight(0, 0, 1);
    RefreshLights();
    BOOL flags[3] = {};
    g_D3D.device->GetVertexShaderConstantB(4, flags, 3);
    EXPECT_EQ(flags[0], TRUE);   // enabled
    EXPECT_EQ(flags[1], FALSE);  // not a point or spot light
    EXPECT_NE(g_ShaderKey.vertex, 0u);
    // Ranges past the registers are refused and change nothing, however far they reach.
    const float data[4] = {7, 7, 7, 7};
    for (const auto& [first, count] : {std::pair{1, INT_MAX}, {INT_MAX, 1}, {-1, 1}, {0, -1}}) {
        EXPECT_EQ(SetVertexShaderConstantsF(first, data, count), -1) << first << " " << count;
        EXPECT_EQ(SetPixelShaderConstantsF(first, data, count), -1) << first << " " << count;
    }
    EXPECT_EQ(DeviceVertexRegister(1)[0], 128.0f / 255 + 0.125f);
}

TEST_F(ShaderUse, TheSameDrawsGiveTheSamePixelsWithAndWithoutShaders) {
    std::vector<uint32_t> pictures[2];
    for (int shaders = 0; shaders < 2; ++shaders) {
        host::SetSwitch("d3d9.caps.shader_model2", shaders);
        StartWindowed(32);
        ASSERT_EQ(IsShaderInUse(), shaders);
        WriteFile("pic.png", PicturePng(40, 30));
        const int graph = LoadGraphFile("pic.png");
        ASSERT_GE(graph, 0);
        const int font = CreateFontToHandle(nullptr, 16, 3, -1, -1, -1, 0, -1, -1);
        ClearDrawTarget(nullptr);
        DrawGraphAt(0, 0, graph, 0);
        SetDrawFilterMode(1);
        DrawGraphStretched(40, 0, 110, 45, graph, 1);
        SetDrawFilterMode(0);
        const int modes[] = {1, 2, 3, 4, 12, 13};
        for (int i = 0; i < 6; ++i) {
            SetBlendState(modes[i], 150);
            DrawRectangle(0, 50 + i * 8, 60, 56 + i * 8, MakeColorValue(200, 90, 40), 1);
            DrawGraphAt(70, 50 + i * 8, graph, 1);
        }
        SetBlendState(0, 255);
        DrawSegment(0, 110, 120, 130, MakeColorValue(0, 255, 255), 1);
        DrawTextToHandle(10, 120, "Ag", MakeColorValue(255, 255, 255), font, 0, 0);
        FlushVertexBatch();
        EXPECT_EQ(ScreenPixel(3, 3), PicturePixel(3, 3));
        for (int y = 0; y < 140; ++y)
            for (int x = 0; x < 120; ++x) pictures[shaders].push_back(ScreenPixel(x, y));
        ShutDownLibrary();
        EXPECT_EQ(d3d9::LiveObjectCount(), baseline_);
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

TEST_F(ShaderUse, ARestoreMakesTheProbesAndDeclarationsAgain) {
    StartWithShaders();
    RestoreGraphicsAsIs();
    ASSERT_EQ(IsShaderInUse(), 1);
    EXPECT_NE(GetVertexShaderObject(kProbeVertexRecord, kProbeVertexColumn), nullptr);
    EXPECT_NE(GetVertexDeclarationObject(54), nullptr);
    EXPECT_EQ(DeviceVertexRegister(0), (std::vector<float>{0, 1, 0, 0}));
    EXPECT_EQ(AfterDepthBuffer(1).size(), 2u);
}

struct BrokenPack {
    const char* name;
    std::vector<uint8_t> image;
    bool memory_line;  // the pack cannot be read at all
};

class ShaderPackBroken : public ShaderUse, public ::testing::WithParamInterface<BrokenPack> {};

TEST_P(ShaderPackBroken, LeavesShadersOffWithTheLogLines) {
    const std::vector<uint8_t> image = GetParam().image;
    UseShaderArchiveImage(image.data(), static_cast<uint32_t>(image.size()));
    StartWithShaders();
    EXPECT_EQ(IsShaderInUse(), 0);
    const auto after = AfterDepthBuffer(4);
    ASSERT_EQ(after.size(), 1u);
    if (GetParam().memory_line)
        EXPECT_EQ(after[0], (std::vector<std::string>{kNoMemory, "", kNotUsed, ""}));
    else
        EXPECT_EQ(after[0][0], kNotUsed);
    // Drawing goes on without them.
    DrawRectangle(0, 0, 4, 4, MakeColorValue(255, 0, 0), 1);
    EXPECT_EQ(ScreenPixel(1, 1), 0xFF0000u);
    // The next device start tries again and fails the same way, holding no more memory.
    const int live = CountLiveBlocks();
    RestoreGraphicsAsIs();
    EXPECT_EQ(IsShaderInUse(), 0);
    EXPECT_EQ(CountLiveBlocks(), live);
}

std::vector<uint8_t> Truncated() {
    std::vector<uint8_t> image = ArchiveOf({});
    image.resize(image.size() / 2);
    return image;
}

std::vector<uint8_t> HugeClaim() {
    // An LZ header that claims nearly 4 GB.
    return {0xF0, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0, 0};
}

std::vector<uint8_t> WrongMember() {
    ArchiveWriterEntry member;
    member.name = "Other.bin";
    member.data.assign(kShaderSizeTableBytes, 0);
    ArchiveWriteOptions options;
    options.compress_whole = true;
    return BuildArchive({member}, options);
}

INSTANTIATE_TEST_SUITE_P(
    Packs, ShaderPackBroken,
    ::testing::Values(
        BrokenPack{"truncated", Truncated(), true}, BrokenPack{"huge", HugeClaim(), true},
        BrokenPack{"no_member", WrongMember(), true},
        BrokenPack{"sizes_past_the_end",
                   ArchiveOf({{true, kProbeVertexRecord, kProbeVertexColumn, kGoodVertex},
                              {false, kProbePixelRecord, kProbePixelColumn, kGoodPixel}},
                             true),
                   true},
        // The device would read on past the pack for the end of a shader that has none.
        BrokenPack{
            "no_end_token",
            ArchiveOf(
                {{true, kProbeVertexRecord, kProbeVertexColumn, {kVertexShaderVersion20, 0x10000}},
                 {false, kProbePixelRecord, kProbePixelColumn, kGoodPixel}}),
            true},
        BrokenPack{"no_probes", ArchiveOf({}), false},
        BrokenPack{"bad_vertex_header",
                   ArchiveOf({{true,
                               kProbeVertexRecord,
                               kProbeVertexColumn,
                               {0xFFFF0200u, 0x10000, kShaderEndToken}},
                              {false, kProbePixelRecord, kProbePixelColumn, kGoodPixel}}),
                   false},
        BrokenPack{"pixel_version_too_high",
                   ArchiveOf({{true, kProbeVertexRecord, kProbeVertexColumn, kGoodVertex},
                              {false,
                               kProbePixelRecord,
                               kProbePixelColumn,
                               {0xFFFF0300u, 0x40001, kShaderEndToken}}}),
                   false}),
    [](const ::testing::TestParamInfo<BrokenPack>& info) { return std::string(info.param.name); });

// The largest shader a 16-bit size record holds, in whole tokens.
std::vector<uint32_t> LargestShader(uint32_t version) {
    std::vector<uint32_t> tokens(kMaxShaderBytes / 4, 0x10000);
    tokens.front() = version;
    tokens.back() = kShaderEndToken;
    return tokens;
}

TEST_F(ShaderUse, AHandBuiltPackIsIndexedRecordByRecord) {
    // Two shaders in one record, an empty record between them and the probe, and the largest
    // shader a size record holds before the pixel probe.
    const std::vector<uint8_t> image =
        ArchiveOf({{true, 7, 1, {kVertexShaderVersion20, 0x10001, kShaderEndToken}},
                   {true, 7, 4, {kVertexShaderVersion20, 0x10002, 0x10003, kShaderEndToken}},
                   {true, kProbeVertexRecord, kProbeVertexColumn, kGoodVertex},
                   {false, kProbePixelRecord, kProbePixelColumn, kGoodPixel},
                   {false, 0, 5, LargestShader(kPixelShaderVersion20)}});
    UseShaderArchiveImage(image.data(), static_cast<uint32_t>(image.size()));
    StartWithShaders();
    ASSERT_EQ(IsShaderInUse(), 1);
    const uint32_t* a = GetVertexShaderCode(7, 1);
    const uint32_t* b = GetVertexShaderCode(7, 4);
    const uint32_t* probe = GetVertexShaderCode(kProbeVertexRecord, kProbeVertexColumn);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a[1], 0x10001u);
    EXPECT_EQ(b, a + 3);
    EXPECT_EQ(b[2], 0x10003u);
    EXPECT_EQ(probe, b + 4);
    for (int column : {0, 2, 3, 5}) EXPECT_EQ(GetVertexShaderCode(7, column), nullptr);
    for (int column = 0; column < kShaderColumns; ++column)
        EXPECT_EQ(GetVertexShaderCode(8, column), nullptr);
    const uint32_t* largest = GetPixelShaderCode(0, 5);
    EXPECT_EQ(largest, probe + 3);
    EXPECT_EQ(GetPixelShaderCode(kProbePixelRecord, kProbePixelColumn),
              largest + kMaxShaderBytes / 4);
}

// A size record holds 16 bits: the writer takes the largest shader in whole tokens and
// refuses one token more, as it refuses keys outside the tables, a key given twice and an
// empty shader, writing nothing then.
TEST(ShaderPackWriter, WritesOnlyWhatTheSizeRecordsHold) {
    std::vector<uint8_t> pack;
    ASSERT_TRUE(WriteShaderPack({{true, 3, 5, LargestShader(kVertexShaderVersion20)}}, &pack));
    ASSERT_EQ(pack.size(), kShaderSizeTableBytes + kMaxShaderBytes);
    EXPECT_EQ(pack[ShaderSizeOffset(true, 3, 5)], 0xFC);
    EXPECT_EQ(pack[ShaderSizeOffset(true, 3, 5) + 1], 0xFF);
    EXPECT_EQ(std::count(pack.begin(), pack.begin() + kShaderSizeTableBytes, 0),
              static_cast<long>(kShaderSizeTableBytes) - 2);
    std::vector<uint32_t> too_large = LargestShader(kVertexShaderVersion20);
    too_large.insert(too_large.begin() + 1, 0x10000);
    const struct {
        const char* name;
        std::vector<ShaderPackEntry> shaders;
    } refused[] = {
        {"one token more", {{true, 0, 0, too_large}}},
        {"negative record", {{true, -1, 0, kGoodVertex}}},
        {"vertex record past the table", {{true, kVertexShaderRecords, 0, kGoodVertex}}},
        {"pixel record past the table", {{false, kPixelShaderRecords, 0, kGoodPixel}}},
        {"column past the record", {{true, 0, kShaderColumns, kGoodVertex}}},
        {"empty", {{true, 0, 0, {}}}},
        {"twice",
         {{false, 2, 1, kGoodPixel}, {true, 0, 0, kGoodVertex}, {false, 2, 1, kGoodPixel}}},
    };
    for (const auto& r : refused) {
        std::vector<uint8_t> untouched = {1, 2, 3};
        EXPECT_FALSE(WriteShaderPack(r.shaders, &untouched)) << r.name;
        EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3})) << r.name;
    }
}

}  // namespace
}  // namespace gfx_test

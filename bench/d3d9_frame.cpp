// One frame of the slot screen on the software device: a 640x480 background in two texture
// tiles, 60 sprites of 64x64 (opaque with a colour key, alpha-blended, additive) and the present,
// at 16 and 32 bits. Reports the time per frame.
//
// Then a program's frame through the library on the device, on the scripted host: a clear, N
// alpha-blended 64x64 sprites drawn with DrawGraphAt (or stretched to twice their size) and the
// present, at 640x480 and 1920x1080, 32 bits. Run it on one core: `taskset -c 3 bench_d3d9_frame`.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/doriz.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/spans.h"
#include "platform/host/scripted_host.h"

namespace {

struct TexVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};

IDirect3DTexture9* MakeTexture(IDirect3DDevice9* dev, UINT w, UINT h, D3DFORMAT fmt,
                               uint32_t seed) {
    IDirect3DTexture9* t = nullptr;
    if (dev->CreateTexture(w, h, 1, 0, fmt, D3DPOOL_MANAGED, &t, nullptr) != D3D_OK) std::abort();
    D3DLOCKED_RECT lr;
    t->LockRect(0, &lr, nullptr, 0);
    for (UINT y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch;
        for (UINT i = 0; i < lr.Pitch; ++i)
            row[i] = static_cast<uint8_t>((i * 31 + y * 17 + seed) ^ (i >> 3));
    }
    t->UnlockRect(0);
    return t;
}

void AddQuad(std::vector<TexVertex>& v, float x, float y, float w, float h, float tw, float th,
             DWORD c) {
    float l = x - 0.5f, t = y - 0.5f, r = l + w, b = t + h;
    float u1 = w / tw, v1 = h / th;
    v.push_back({l, t, 0.2f, 1, c, 0, 0});
    v.push_back({r, t, 0.2f, 1, c, u1, 0});
    v.push_back({l, b, 0.2f, 1, c, 0, v1});
    v.push_back({r, b, 0.2f, 1, c, u1, v1});
    v.push_back({l, b, 0.2f, 1, c, 0, v1});
    v.push_back({r, t, 0.2f, 1, c, u1, 0});
}

void Frame(benchmark::State& state) {
    setenv("DORIZ_HOST", "scripted", 0);
    D3DFORMAT bb = state.range(0) == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = bb;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.hDeviceWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5150));
    pp.Windowed = TRUE;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* dev = nullptr;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                          &pp, &dev) != D3D_OK)
        std::abort();

    // The graphs as the library keeps them: background tiles in the screen's colour format,
    // keyed sprites with one alpha bit, blended sprites with full alpha.
    D3DFORMAT color = state.range(0) == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
    D3DFORMAT keyed = state.range(0) == 16 ? D3DFMT_A1R5G5B5 : D3DFMT_A8R8G8B8;
    IDirect3DTexture9* bg0 = MakeTexture(dev, 512, 512, color, 1);
    IDirect3DTexture9* bg1 = MakeTexture(dev, 128, 512, color, 2);
    IDirect3DTexture9* sprites = MakeTexture(dev, 64, 64, keyed, 3);
    IDirect3DTexture9* glow = MakeTexture(dev, 64, 64, D3DFMT_A8R8G8B8, 4);

    dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

    std::vector<TexVertex> bg_a, bg_b, keyed_batch, blend_batch, add_batch;
    AddQuad(bg_a, 0, 0, 512, 480, 512, 512, 0xFFFFFFFF);
    AddQuad(bg_b, 512, 0, 128, 480, 128, 512, 0xFFFFFFFF);
    for (int i = 0; i < 60; ++i) {
        float x = static_cast<float>((i * 97) % 576), y = static_cast<float>((i * 53) % 416);
        if (i % 3 == 0)
            AddQuad(keyed_batch, x, y, 64, 64, 64, 64, 0xFFFFFFFF);
        else if (i % 3 == 1)
            AddQuad(blend_batch, x, y, 64, 64, 64, 64, 0xB4FFFFFF);
        else
            AddQuad(add_batch, x, y, 64, 64, 64, 64, 0x80FFFFFF);
    }
    auto draw = [&](const std::vector<TexVertex>& v) {
        dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(v.size() / 3), v.data(),
                             sizeof(TexVertex));
    };
    auto stage = [&](DWORD alpha_op) {
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, alpha_op);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    };

    for (auto _ : state) {
        dev->BeginScene();
        // Background: copy.
        stage(D3DTOP_SELECTARG2);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        dev->SetTexture(0, bg0);
        draw(bg_a);
        dev->SetTexture(0, bg1);
        draw(bg_b);
        // Keyed sprites: alpha test cuts the transparent texels.
        stage(D3DTOP_SELECTARG1);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        dev->SetRenderState(D3DRS_ALPHAREF, 16);
        dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
        dev->SetTexture(0, sprites);
        draw(keyed_batch);
        // Blended sprites: texture alpha times the draw's blend parameter.
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        stage(D3DTOP_MODULATE);
        dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        dev->SetTexture(0, glow);
        draw(blend_batch);
        // Additive sprites.
        dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        draw(add_batch);
        dev->EndScene();
        dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    state.SetLabel(state.range(0) == 16 ? "R5G6B5" : "X8R8G8B8");
    for (auto* t : {bg0, bg1, sprites, glow}) t->Release();
    dev->Release();
    d3d->Release();
}

// Each start runs in a fresh folder, as the library writes its log where it starts.
void EnterFreshFolder() {
    static std::string base;
    if (base.empty()) {
        char tmpl[] = "/tmp/bench_d3d9_frame.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        base = tmpl;
    }
    static int n = 0;
    std::string dir = base + "/" + std::to_string(n++);
    if (mkdir(dir.c_str(), 0700) != 0 || chdir(dir.c_str()) != 0) std::abort();
}

// A 64x64 sprite with an alpha channel: a soft disc over a pattern, alpha 0 at the corners.
int MakeSprite() {
    GraphImage image{};
    if (AllocARGB8GraphImage(64, 64, &image) != 0) return -1;
    for (int y = 0; y < 64; ++y) {
        auto* row =
            reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image.pixels) + y * image.pitch);
        for (int x = 0; x < 64; ++x) {
            const int dx = x - 32, dy = y - 32, d2 = dx * dx + dy * dy;
            const uint32_t a = d2 >= 1024 ? 0 : 255 - static_cast<uint32_t>(d2 / 4);
            row[x] = a << 24 | static_cast<uint32_t>(x * 4) << 16 |
                     static_cast<uint32_t>(y * 4) << 8 | static_cast<uint32_t>((x ^ y) * 4 & 255);
        }
    }
    const int graph = CreateGraphFromGraphImage(&image, nullptr, 1, 0, 0);
    FreeGraphImage(&image);
    return graph;
}

// Args: width, height, sprites, scale (1 or 2), and the span kernels' level: 0 the plain loops
// (the device before its vector kernels), 1 to 3 the 16-, 32- and 64-byte registers, capped to
// what the processor runs.
void Sprites(benchmark::State& state) {
    const auto level = d3d9::LimitSpanLevel(static_cast<d3d9::SpanLevel>(state.range(4)));
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int count = static_cast<int>(state.range(2)), scale = static_cast<int>(state.range(3));
    setenv("DORIZ_HOST", "scripted", 1);
    setenv("DORIZ_WINDOW_REGISTRY", "off", 1);
    host::ScriptedHost::Instance().SetDesktop(2560, 1600, 32);
    EnterFreshFolder();
    ChangeWindowMode(1);
    SetScreenResolution(width, height, 32, 0);
    SetPresentWaitVBlank(0);
    if (StartUpLibrary() != 0) {
        state.SkipWithError("the library did not start");
        return;
    }
    SelectDrawTarget(-2);
    const int sprite = MakeSprite();
    const int size = 64 * scale;
    std::vector<std::pair<int, int>> at;
    for (int i = 0; i < count; ++i)
        at.push_back(
            {static_cast<int>((i * 7919u) % static_cast<unsigned>(width - size / 2)) - size / 4,
             static_cast<int>((i * 104729u) % static_cast<unsigned>(height - size / 2)) -
                 size / 4});
    const uint32_t background = MakeColorValue(24, 32, 64);
    for (auto _ : state) {
        DrawRectangle(0, 0, width, height, background, 1);
        SetBlendState(1, 255);
        for (const auto& [x, y] : at) {
            if (scale == 1)
                DrawGraphAt(x, y, sprite, 1);
            else
                DrawGraphStretched(x, y, x + size, y + size, sprite, 1);
        }
        SetBlendState(0, 255);
        PresentBackScreen();
    }
    static const char* const kLevels[] = {"plain", "sse2", "avx2", "avx512"};
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " " +
                   std::to_string(count) + " sprites" + (scale == 2 ? " at twice their size" : "") +
                   ", " + kLevels[static_cast<int>(level)] + " spans");
    DeleteGraph(sprite, 0);
    ShutDownLibrary();
}

}  // namespace

BENCHMARK(Frame)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(Sprites)
    ->ArgsProduct({{640}, {480}, {1000}, {1, 2}, {0, 1, 2, 3}})
    ->ArgsProduct({{1920}, {1080}, {1000, 5000}, {1, 2}, {0, 3}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

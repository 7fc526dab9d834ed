// One frame of the slot screen on the software device: a 640x480 background in two texture
// tiles, 60 sprites of 64x64 (opaque with a colour key, alpha-blended, additive) and the present,
// at 16 and 32 bits. Reports the time per frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/d3d9/d3d9.h"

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

}  // namespace

BENCHMARK(Frame)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

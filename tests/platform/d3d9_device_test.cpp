// The Direct3D object and device: creation and its switches, formats, locks, copies, the present,
// a lost device and reference counts.
#include <functional>
#include <string>

#include "platform/host/scripted_host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"
#include "tests/platform/d3d9_fixture.h"

namespace d3d9_test {
namespace {

// Adds surfaces with known contents and full-screen parameters to the shared fixture. Tests that
// make their own device or object store it in device_ or d3d_, and set these to null once they
// have released them by hand.
class D3d9Device : public DeviceTest {
  protected:
    // Makes a lockable render target. The reference belongs to the caller, who has to release it.
    IDirect3DSurface9* Target(UINT w, UINT h, D3DFORMAT f = D3DFMT_X8R8G8B8) {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(device_->CreateRenderTarget(w, h, f, D3DMULTISAMPLE_NONE, 0, TRUE, &s, nullptr),
                  D3D_OK);
        return s;
    }
    // Writes 0xFF000000 | (y << 8) | x into every pixel of a lockable 32-bit surface.
    static void Coordinates(IDirect3DSurface9* s) {
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
        // Each pixel then names its own place: (5, 3) holds 0xFF000305, so after a copy the value
        // tells which source pixel it came from. Rows are stepped by the pitch, not by the width.
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
                    0xFF000000u | (y << 8) | x;
        s->UnlockRect();
    }
    D3DPRESENT_PARAMETERS FullScreen(UINT w, UINT h, D3DFORMAT f) {
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = w;
        pp.BackBufferHeight = h;
        pp.BackBufferFormat = f;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.hDeviceWindow = FakeWindow();
        pp.Windowed = FALSE;
        pp.FullScreen_RefreshRateInHz = 60;
        return pp;
    }
};

// Looks up both creators by name, checks what their objects answer to QueryInterface, and then
// hides the Ex one.
TEST_F(D3d9Device, ExportsBothCreatorsAndTheExOneCanBeSwitchedOff) {
    HMODULE dll = LoadLibraryA("d3d9.dll");
    ASSERT_NE(dll, nullptr);
    auto create = reinterpret_cast<PFN_Direct3DCreate9>(
        reinterpret_cast<void*>(GetProcAddress(dll, "Direct3DCreate9")));
    auto create_ex = reinterpret_cast<PFN_Direct3DCreate9Ex>(
        reinterpret_cast<void*>(GetProcAddress(dll, "Direct3DCreate9Ex")));
    ASSERT_NE(create, nullptr);
    ASSERT_NE(create_ex, nullptr);
    IDirect3D9Ex* ex = nullptr;
    ASSERT_EQ(create_ex(D3D_SDK_VERSION, &ex), D3D_OK);
    void* same = nullptr;
    EXPECT_EQ(ex->QueryInterface(IID_IDirect3D9Ex, &same), S_OK);
    // A successful QueryInterface adds a reference, which is given back here before the object's
    // own is released.
    static_cast<IUnknown*>(same)->Release();
    ex->Release();
    // The switch works on the lookup: GetProcAddress stops finding the name although the library
    // is already loaded and the same name was found before.
    host::SetSwitch("win32.missing.d3d9.Direct3DCreate9Ex", 1);
    EXPECT_EQ(GetProcAddress(dll, "Direct3DCreate9Ex"), nullptr);
    EXPECT_NE(GetProcAddress(dll, "Direct3DCreate9"), nullptr);
    IDirect3D9* plain = create(D3D_SDK_VERSION);
    ASSERT_NE(plain, nullptr);
    // The object from the plain creator must not pass for an Ex one. A caller that uses this query
    // to choose the Ex path would otherwise take it on the wrong object.
    EXPECT_EQ(plain->QueryInterface(IID_IDirect3D9Ex, &same), E_NOINTERFACE);
    plain->Release();
    // A version number other than D3D_SDK_VERSION gives no object.
    EXPECT_EQ(create(31), nullptr);
    FreeLibrary(dll);
}

// The same object is asked before and after each change of the host's desktop, so an answer
// remembered from its creation would fail.
TEST_F(D3d9Device, DesktopFormatAndModesFollowTheHost) {
    auto& h = host::ScriptedHost::Instance();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    D3DDISPLAYMODE mode;
    h.SetDesktop(1024, 768, 16);
    ASSERT_EQ(d3d_->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
    EXPECT_EQ(mode.Width, 1024u);
    h.SetDesktop(1280, 1024, 32);
    d3d_->GetAdapterDisplayMode(0, &mode);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    // Modes are sorted by colour depth: the two 16-bit ones count for R5G6B5 and the 32-bit one
    // for X8R8G8B8. X1R5G5B5 is 16-bit as well but has none.
    h.SetDisplayModes({{640, 480, 16, 60}, {800, 600, 16, 60}, {640, 480, 32, 60}});
    EXPECT_EQ(d3d_->GetAdapterModeCount(0, D3DFMT_R5G6B5), 2u);
    EXPECT_EQ(d3d_->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 1u);
    EXPECT_EQ(d3d_->GetAdapterModeCount(0, D3DFMT_X1R5G5B5), 0u);
    // The index counts within one format: 0 is 640x480 and 1 is 800x600. Index 2 is past the end
    // for R5G6B5, although the host's list has three modes.
    ASSERT_EQ(d3d_->EnumAdapterModes(0, D3DFMT_R5G6B5, 1, &mode), D3D_OK);
    EXPECT_EQ(mode.Width, 800u);
    EXPECT_EQ(d3d_->EnumAdapterModes(0, D3DFMT_R5G6B5, 2, &mode), D3DERR_INVALIDCALL);
}

// First each capability switch on its own, then which texture and depth formats are offered, with
// and without their switches.
TEST_F(D3d9Device, CapabilitiesAndFormatsAreSwitchable) {
    struct Case {
        const char* name;
        int value;
        std::function<bool(const D3DCAPS9&)> check;
    };
    const Case cases[] = {
        {"", 0,
         [](const D3DCAPS9& c) {
             // The low 16 bits of a shader version hold major and minor, so the comparison with
             // 0x200 asks for a model below 2.0. The high half only marks the kind of shader and
             // has to be masked off.
             return (c.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) &&
                    (c.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) &&
                    !(c.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) &&
                    (c.VertexShaderVersion & 0xFFFF) < 0x200 &&
                    (c.PixelShaderVersion & 0xFFFF) < 0x200;
         }},
        {"d3d9.caps.no_blendop", 1,
         [](const D3DCAPS9& c) { return !(c.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP); }},
        {"d3d9.caps.no_tssargtemp", 1,
         [](const D3DCAPS9& c) { return !(c.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP); }},
        {"d3d9.caps.square_only", 1,
         [](const D3DCAPS9& c) { return (c.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0; }},
        {"d3d9.caps.max_texture", 0,
         [](const D3DCAPS9& c) { return c.MaxTextureWidth == 0 && c.MaxTextureHeight == 0; }},
        {"d3d9.caps.max_texture", 512, [](const D3DCAPS9& c) { return c.MaxTextureWidth == 512; }},
        {"d3d9.caps.shader_model2", 1,
         [](const D3DCAPS9& c) {
             // The high half is 0xFFFE for vertex and 0xFFFF for pixel shaders; the low half
             // 0x0200 is model 2.0.
             return c.VertexShaderVersion == 0xFFFE0200u && c.PixelShaderVersion == 0xFFFF0200u;
         }},
        {"d3d9.caps.ps_version", 0x104,
         [](const D3DCAPS9& c) { return c.PixelShaderVersion == 0xFFFF0104u; }},
    };
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    for (const auto& c : cases) {
        // Switches stay set until cleared, so without this each row would also see those of the
        // rows before it. A row with an empty name sets none.
        host::ClearSwitches();
        if (*c.name) host::SetSwitch(c.name, c.value);
        D3DCAPS9 caps;
        ASSERT_EQ(d3d_->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
        EXPECT_TRUE(c.check(caps)) << c.name << "=" << c.value;
    }
    host::ClearSwitches();
    // Asks for textures on a 16-bit desktop; a usage can be added to the question.
    auto check = [&](D3DFORMAT f, DWORD usage = 0) {
        return d3d_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, usage, D3DRTYPE_TEXTURE,
                                       f);
    };
    for (D3DFORMAT f :
         {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X8R8G8B8,
          D3DFMT_A8R8G8B8, D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5})
        EXPECT_EQ(check(f), D3D_OK) << f;
    // A format that is fine as a texture can still be refused as a render target.
    EXPECT_EQ(check(D3DFMT_DXT1, D3DUSAGE_RENDERTARGET), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(check(D3DFMT_YV12), D3DERR_NOTAVAILABLE);
    host::SetSwitch("d3d9.format.off.A4R4G4B4", 1);
    host::SetSwitch("d3d9.format.off.D16", 1);
    EXPECT_EQ(check(D3DFMT_A4R4G4B4), D3DERR_NOTAVAILABLE);
    // With D16 switched off the match is refused, while D24X8 is still accepted for the same
    // 16-bit target. A caller can thus fall back from one to the other.
    EXPECT_EQ(
        d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, D3DFMT_D16),
        D3DERR_NOTAVAILABLE);
    EXPECT_EQ(
        d3d_->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, D3DFMT_D24X8),
        D3D_OK);
}

// Works through the failure switches, object by object and then for the device itself, and looks
// at the result code and at the pointer left behind.
TEST_F(D3d9Device, EachCreationStepCanBeMadeToFail) {
    MakeDevice();
    IDirect3DTexture9* t = nullptr;
    IDirect3DSurface9* s = nullptr;
    // The N-th call and every later one fail.
    host::SetSwitch("d3d9.fail.create_texture", 2);
    ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);
    t->Release();
    EXPECT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    // t still held the address of the released texture, so this shows that a failed call writes
    // null over it.
    EXPECT_EQ(t, nullptr);
    host::SetSwitch("d3d9.fail.create_depth_stencil", 1);
    EXPECT_NE(device_->CreateDepthStencilSurface(1024, 512, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0,
                                                 TRUE, &s, nullptr),
              D3D_OK);
    host::SetSwitch("d3d9.fail.create_render_target", 1);
    EXPECT_NE(device_->CreateRenderTarget(8, 8, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &s,
                                          nullptr),
              D3D_OK);
    host::SetSwitch("d3d9.fail.create_offscreen", 1);
    EXPECT_NE(
        device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &s, nullptr),
        D3D_OK);
    IDirect3DVolumeTexture9* v = nullptr;
    // Counts like the texture switch: with 2 the first volume texture is made and the second
    // refused.
    host::SetSwitch("d3d9.fail.create_volume_texture", 2);
    ASSERT_EQ(
        device_->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &v, nullptr),
        D3D_OK);
    v->Release();
    EXPECT_NE(device_->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &v,
                                           nullptr),
              D3D_OK);
    // Covers the three failed surface calls at once: none of them may have put anything in s.
    EXPECT_EQ(s, nullptr);

    // Device creation: always, or only with hardware vertex processing.
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    IDirect3DDevice9* other = nullptr;
    // Refuses mixed vertex processing but lets software processing through, so a caller can try
    // again with less.
    host::SetSwitch("d3d9.fail.hardware_vp", 1);
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_MIXED_VERTEXPROCESSING,
                                 &pp, &other),
              D3DERR_NOTAVAILABLE);
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(),
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &other),
              D3D_OK);
    other->Release();
    host::SetSwitch("d3d9.fail.create_device", 1);
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(),
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &other),
              D3DERR_NOTAVAILABLE);
    // other was left pointing at the device released above; the failed call has to null it.
    EXPECT_EQ(other, nullptr);
}

// Goes through size limits and pools on a plain device, then again on an Ex device with square
// textures required.
TEST_F(D3d9Device, TexturesKeepToTheirLimitsAndPools) {
    MakeDevice();
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device_->CreateTexture(4096, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    // Zero levels asks for the full chain: 64x16, 32x8, 16x4, 8x2, 4x1, 2x1, 1x1. Each side halves
    // but stops at 1, so level 3 is 8x2.
    ASSERT_EQ(device_->CreateTexture(64, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3D_OK);
    EXPECT_EQ(t->GetLevelCount(), 7u);  // 64x16 down to 1x1
    D3DSURFACE_DESC d;
    t->GetLevelDesc(3, &d);
    EXPECT_EQ(d.Width, 8u);
    EXPECT_EQ(d.Height, 2u);
    t->Release();
    // Render targets cannot live in the managed pool.
    EXPECT_EQ(device_->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                     D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    device_->Release();
    d3d_->Release();
    device_ = nullptr;
    // Set before the new object and device are made, so that the limit is in force for the texture
    // calls below.
    host::SetSwitch("d3d9.caps.square_only", 1);
    // An Ex device has no managed pool.
    IDirect3D9Ex* ex = nullptr;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), D3D_OK);
    // d3d_ takes over the only reference, and so does device_ below; ex and dev are just other
    // views of the same objects and are not released separately.
    d3d_ = ex;
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    IDirect3DDevice9Ex* dev = nullptr;
    ASSERT_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, FakeWindow(),
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, nullptr, &dev),
              D3D_OK);
    device_ = dev;
    EXPECT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
              D3DERR_INVALIDCALL);
    // Refused for its shape, 16 by 8: the same call with 8 by 8 succeeds next.
    EXPECT_EQ(device_->CreateTexture(16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
              D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr),
              D3D_OK);
    t->Release();
    EXPECT_EQ(dev->SetMaximumFrameLatency(1), D3D_OK);
    // No YUV surfaces: movie frames go through RGB pictures instead.
    IDirect3DSurface9* yuv = nullptr;
    for (D3DFORMAT f : {D3DFMT_YV12, D3DFMT_YUY2, D3DFMT_UYVY})
        EXPECT_NE(device_->CreateOffscreenPlainSurface(64, 64, f, D3DPOOL_DEFAULT, &yuv, nullptr),
                  D3D_OK)
            << f;
    EXPECT_EQ(yuv, nullptr);
}

// Locks the back buffer whole and in parts, then other surfaces by pool, usage and format. Each
// successful lock is undone before the next, since a locked surface refuses a second lock.
TEST_F(D3d9Device, LocksCheckTheirSurfaceAndRectangle) {
    MakeDevice(D3DFMT_R5G6B5, 32, 32);
    IDirect3DSurface9* bb = BackBuffer();
    D3DLOCKED_RECT lr;
    // A read-only lock still writes into the pixels.
    ASSERT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(bb->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);  // locked already
    static_cast<uint16_t*>(lr.pBits)[3] = 0xBEEF;
    bb->UnlockRect();
    EXPECT_EQ(Pixel(3, 0), 0xBEEFu);
    // An unlock without a lock is an error, not ignored.
    EXPECT_EQ(bb->UnlockRect(), D3DERR_INVALIDCALL);
    RECT r{4, 2, 8, 6};
    ASSERT_EQ(bb->LockRect(&lr, &r, 0), D3D_OK);
    // The pitch is that of the whole surface, 32 pixels of 2 bytes, even though the locked part is
    // 4 pixels wide. pBits points at the part's corner, so index 0 is pixel (4, 2).
    EXPECT_EQ(lr.Pitch, 64);
    static_cast<uint16_t*>(lr.pBits)[0] = 0x1234;
    bb->UnlockRect();
    EXPECT_EQ(Pixel(4, 2), 0x1234u);
    struct Case {
        RECT r;
        HRESULT want;
    };
    // One pixel past the right edge, a negative left edge and an empty rectangle are refused; the
    // last pixel of the 32x32 surface is the accepted limit.
    for (auto c : {Case{{0, 0, 33, 1}, D3DERR_INVALIDCALL}, Case{{-1, 0, 2, 2}, D3DERR_INVALIDCALL},
                   Case{{5, 5, 5, 6}, D3DERR_INVALIDCALL}, Case{{31, 31, 32, 32}, D3D_OK}}) {
        HRESULT hr = bb->LockRect(&lr, &c.r, 0);
        EXPECT_EQ(hr, c.want) << c.r.left << "," << c.r.top << "," << c.r.right << ","
                              << c.r.bottom;
        // Unlocks only what was locked; left locked, the surface would refuse the locks that
        // follow.
        if (hr == D3D_OK) bb->UnlockRect();
    }
    // What can be locked.
    IDirect3DTexture9* t = nullptr;
    // A default-pool texture without the dynamic usage has no lockable memory. With
    // D3DUSAGE_DYNAMIC, as made next, it can be locked.
    device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr);
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
    t->Release();
    device_->CreateTexture(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t,
                           nullptr);
    EXPECT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
    t->UnlockRect(0);
    t->Release();
    IDirect3DSurface9* rt = nullptr;
    // Made with the lockable argument FALSE, and so refused.
    device_->CreateRenderTarget(8, 8, D3DFMT_R5G6B5, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr);
    EXPECT_EQ(rt->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
    rt->Release();
    // DXT levels lock on whole blocks.
    device_->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr);
    // block starts and ends on multiples of 4. off starts at x = 2, in the middle of a block, and
    // is refused although its size is a whole block.
    RECT block{4, 8, 12, 16}, off{2, 0, 6, 4};
    ASSERT_EQ(t->LockRect(0, &lr, &block, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, 32);  // four blocks of 8 bytes per block row
    t->UnlockRect(0);
    EXPECT_EQ(t->LockRect(0, &lr, &off, 0), D3DERR_INVALIDCALL);
    t->Release();
    // Comes last because it makes locks fail from here on, even the plain one that worked at the
    // start.
    host::SetSwitch("d3d9.fail.lock", 1);
    EXPECT_EQ(bb->LockRect(&lr, nullptr, 0), D3DERR_INVALIDCALL);
}

// The parameters carry no D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, so even a read-only lock of the back
// buffer is refused.
TEST_F(D3d9Device, BackBufferLocksOnlyWhenAskedFor) {
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferWidth = pp.BackBufferHeight = 16;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(),
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
              D3D_OK);
    D3DLOCKED_RECT lr;
    EXPECT_EQ(BackBuffer()->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
}

// Every source pixel names its own place, so each destination pixel shows which one was sampled,
// first when doubling and then when shrinking.
TEST_F(D3d9Device, StretchRectMapsRectanglesPointByPoint) {
    MakeDevice(D3DFMT_X8R8G8B8, 16, 16);
    IDirect3DSurface9* src = Target(8, 8);
    Coordinates(src);
    IDirect3DSurface9* bb = BackBuffer();
    Clear(0);
    // 4x4 source pixels from (2, 2) doubled into 8x8 at (8, 4).
    RECT sr{2, 2, 6, 6}, dr{8, 4, 16, 12};
    ASSERT_EQ(device_->StretchRect(src, &sr, bb, &dr, D3DTEXF_NONE), D3D_OK);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            bool in = x >= 8 && y >= 4 && y < 12;
            // Each source pixel fills a 2x2 block: at (11, 7) the source is x = 2 + 3 / 2 = 3 and
            // y = 2 + 3 / 2 = 3, giving 0xFF000303. Outside the block the clear must be untouched.
            uint32_t want =
                in ? (0xFF000000u | (uint32_t(2 + (y - 4) / 2) << 8) | uint32_t(2 + (x - 8) / 2))
                   : 0xFF000000u;
            ASSERT_EQ(Pixel(x, y), want) << x << "," << y;
        }
    // Shrinking takes the source pixel under each destination centre: 8 -> 3 gives 1, 4, 6.
    RECT small{0, 0, 3, 1};
    // The centres are (x + 0.5) * 8 / 3, which gives 1.33, 4 and 6.67, each rounded down. The mask
    // with 0xFF keeps the source x and drops the row.
    ASSERT_EQ(device_->StretchRect(src, nullptr, bb, &small, D3DTEXF_POINT), D3D_OK);
    EXPECT_EQ(Pixel(0, 0) & 0xFF, 1u);
    EXPECT_EQ(Pixel(1, 0) & 0xFF, 4u);
    EXPECT_EQ(Pixel(2, 0) & 0xFF, 6u);
    // Refused: system memory, overlapping self-copies, rectangles off the surface.
    IDirect3DSurface9* sys = nullptr;
    device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr);
    EXPECT_EQ(device_->StretchRect(sys, nullptr, bb, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    RECT a{0, 0, 4, 4}, b{2, 2, 6, 6}, far{0, 0, 17, 4};
    // The rectangles share the pixels from (2, 2) to (3, 3). A copy within one surface is refused
    // when source and destination overlap.
    EXPECT_EQ(device_->StretchRect(bb, &a, bb, &b, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    // The right edge 17 is one past the 16-pixel back buffer.
    EXPECT_EQ(device_->StretchRect(src, nullptr, bb, &far, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    // Readback through a render target and system memory, as the library's lock test does.
    IDirect3DSurface9* copy = Target(16, 16);
    ASSERT_EQ(device_->StretchRect(bb, nullptr, copy, nullptr, D3DTEXF_NONE), D3D_OK);
    IDirect3DSurface9* sys16 = nullptr;
    device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &sys16,
                                         nullptr);
    // Copies the target into system memory, where it can be read. Both must have the same size:
    // the 8x8 surface sys is refused below.
    ASSERT_EQ(device_->GetRenderTargetData(copy, sys16), D3D_OK);
    EXPECT_EQ(Raw(sys16, 9, 5), Pixel(9, 5));
    EXPECT_EQ(device_->GetRenderTargetData(copy, sys), D3DERR_INVALIDCALL);  // other size
    for (auto* s : {src, sys, copy, sys16}) s->Release();
}

// As on the real device, an update copies only what changed in the source since its last
// update: a fresh source whole, then the rectangles locked on any of its levels.
TEST_F(D3d9Device, AnUpdateCopiesWhatChangedInTheSource) {
    MakeDevice();
    IDirect3DTexture9 *sys = nullptr, *tex = nullptr;
    ASSERT_EQ(device_->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
              D3D_OK);
    // Fills through a lock of just r, or of the whole level when r is null. The locked rectangle
    // is what the next update counts as changed, so it must not be wider than the pixels written.
    auto fill = [&](UINT level, const RECT* r, uint32_t c) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(sys->LockRect(level, &lr, r, 0), D3D_OK);
        // A level is 8 >> level pixels on each side, so level 1 is 4x4.
        const int w = r ? r->right - r->left : 8 >> level, h = r ? r->bottom - r->top : 8 >> level;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = c;
        sys->UnlockRect(level);
    };
    // The default texture is read back through a draw of its level 0 at 1:1.
    auto texel = [&](int x, int y) {
        // Moving the quad by half a pixel puts texel centres on pixel centres, so pixel (x, y)
        // shows texel (x, y) unmixed. The texture is unbound again before the read.
        device_->SetTexture(0, tex);
        device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        Clear(0);
        DrawTex(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFF));
        device_->SetTexture(0, nullptr);
        return Pixel(x, y) & 0xFFFFFF;
    };
    fill(0, nullptr, 0xFFFF0000);
    ASSERT_EQ(device_->UpdateTexture(sys, tex), D3D_OK);
    EXPECT_EQ(texel(6, 6), 0xFF0000u);

    // Green put straight into the default texture stays where the source did not change.
    IDirect3DSurface9 *green = nullptr, *dest = nullptr;
    device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &green, nullptr);
    D3DLOCKED_RECT lr;
    green->LockRect(&lr, nullptr, 0);
    // i / 8 is the row and i % 8 the column: 19 is column 3 of row 2.
    for (int i = 0; i < 64; ++i)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + i / 8 * lr.Pitch)[i % 8] =
            0xFF00FF00;
    green->UnlockRect();
    tex->GetSurfaceLevel(0, &dest);
    // Changes the default texture without a lock on sys. From here on the two differ, and texels
    // that stay green show where an update did not copy.
    ASSERT_EQ(device_->UpdateSurface(green, nullptr, dest, nullptr), D3D_OK);
    RECT corner{0, 0, 2, 2};
    fill(0, &corner, 0xFF0000FF);
    // Just the 2x2 corner locked by fill may be copied. Texel (1, 1) turns blue while (2, 2),
    // right beside it, keeps its green.
    ASSERT_EQ(device_->UpdateTexture(sys, tex), D3D_OK);
    EXPECT_EQ(texel(1, 1), 0x0000FFu);
    EXPECT_EQ(texel(2, 2), 0x00FF00u);
    EXPECT_EQ(texel(6, 6), 0x00FF00u);
    ASSERT_EQ(device_->UpdateTexture(sys, tex), D3D_OK);  // nothing changed: nothing copied
    EXPECT_EQ(texel(6, 6), 0x00FF00u);

    // A lock of level 1 covers the level-0 pixels below it too.
    RECT low{1, 1, 2, 2};
    // Pixel (1, 1) of level 1 lies over pixels (2, 2) to (3, 3) of level 0. Those are copied again
    // and bring back the red that sys has held there since the first fill, while (4, 4) stays
    // green.
    fill(1, &low, 0xFFFFFFFF);
    ASSERT_EQ(device_->UpdateTexture(sys, tex), D3D_OK);
    EXPECT_EQ(texel(2, 3), 0xFF0000u);
    EXPECT_EQ(texel(4, 4), 0x00FF00u);
    // The pointers have different interface types, so the list has to be spelled out as IUnknown*
    // for one loop to release them.
    for (IUnknown* o : std::initializer_list<IUnknown*>{dest, green, tex, sys}) o->Release();
}

// Tries the ways pixels get into memory that cannot be locked: texture updates, surface updates on
// compressed blocks, volume updates and colour fills.
TEST_F(D3d9Device, UploadsAndFillsReachTheirTargets) {
    MakeDevice();
    // System-memory texture -> default texture, as graphs on an Ex device are updated.
    IDirect3DTexture9 *sys = nullptr, *tex = nullptr;
    device_->CreateTexture(4, 4, 0, D3DUSAGE_DYNAMIC, D3DFMT_A4R4G4B4, D3DPOOL_SYSTEMMEM, &sys,
                           nullptr);
    device_->CreateTexture(4, 4, 0, 0, D3DFMT_A4R4G4B4, D3DPOOL_DEFAULT, &tex, nullptr);
    D3DLOCKED_RECT lr;
    sys->LockRect(0, &lr, nullptr, 0);
    *static_cast<uint16_t*>(lr.pBits) = 0xF00F;  // opaque blue
    sys->UnlockRect(0);
    ASSERT_EQ(device_->UpdateTexture(sys, tex), D3D_OK);
    // Updates go from system memory to the default pool; the other way round is refused.
    EXPECT_EQ(device_->UpdateTexture(tex, sys), D3DERR_INVALIDCALL);
    // The default texture cannot be locked; its first texel is read back through a draw.
    device_->SetTexture(0, tex);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Clear(0);
    // Covers pixel (0, 0) alone. Texture coordinates up to 0.25 span the first of four texels, so
    // the sample falls on the one that was written.
    DrawTex(Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFFFFFF, 0, 0, 0.25f, 0.25f));
    EXPECT_EQ(Pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
    device_->SetTexture(0, nullptr);
    tex->Release();
    sys->Release();

    IDirect3DSurface9* plain = nullptr;
    IDirect3DSurface9* dest = nullptr;
    device_->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, &plain, nullptr);
    IDirect3DTexture9* dxt = nullptr;
    device_->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT, &dxt, nullptr);
    dxt->GetSurfaceLevel(0, &dest);
    plain->LockRect(&lr, nullptr, 0);
    // An 8x8 DXT1 surface is 2x2 blocks of 8 bytes, exactly these 32 bytes.
    for (int i = 0; i < 32; ++i) static_cast<uint8_t*>(lr.pBits)[i] = static_cast<uint8_t>(i);
    plain->UnlockRect();
    // The 8x8 source fits at (8, 4) in the 16x16 texture and starts on a block. odd, with x = 2,
    // does not and is refused.
    POINT at{8, 4};
    ASSERT_EQ(device_->UpdateSurface(plain, nullptr, dest, &at), D3D_OK);
    POINT odd{2, 0};
    EXPECT_EQ(device_->UpdateSurface(plain, nullptr, dest, &odd), D3DERR_INVALIDCALL);
    dest->Release();
    dxt->Release();
    plain->Release();

    // The volume lookup texture's way in: a locked system-memory volume copied to the device.
    IDirect3DVolumeTexture9 *vsys = nullptr, *vdev = nullptr;
    device_->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &vsys, nullptr);
    device_->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &vdev, nullptr);
    D3DLOCKED_BOX box;
    EXPECT_EQ(vdev->LockBox(0, &box, nullptr, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(vsys->LockBox(0, &box, nullptr, 0), D3D_OK);
    // Four pixels of 4 bytes make a row of 16, and four rows make a slice of 64.
    EXPECT_EQ(box.RowPitch, 16);
    EXPECT_EQ(box.SlicePitch, 64);
    ASSERT_EQ(vsys->UnlockBox(0), D3D_OK);
    EXPECT_EQ(device_->UpdateTexture(vsys, vdev), D3D_OK);
    vsys->Release();
    vdev->Release();

    // Right and bottom edges are exclusive: pixels (1, 1) and (2, 1) are filled and (3, 1) is not.
    RECT r{1, 1, 3, 2};
    ASSERT_EQ(device_->ColorFill(BackBuffer(), &r, 0xFF112233), D3D_OK);
    EXPECT_EQ(Pixel(2, 1), 0xFF112233u);
    EXPECT_NE(Pixel(3, 1), 0xFF112233u);
}

// Each accepted present adds one frame holding the whole window, so the expected pixels are looked
// up in frames[0], frames[1] and frames[2] in order.
TEST_F(D3d9Device, PresentCopiesRectanglesAndKeepsTheBackBuffer) {
    std::vector<host::Frame> frames;
    d3d9::SetPresentHook([&](HWND, const host::Frame& f) { frames.push_back(f); });
    MakeDevice(D3DFMT_X8R8G8B8, 8, 8);
    Coordinates(BackBuffer());
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 8);
    EXPECT_EQ(frames[0].pixels[3 * 8 + 5], 0x000305u);
    // A repaint rectangle copies just that part; the rest of the window keeps its picture.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    // Two pixels, (2, 2) and (3, 2). The neighbour at (4, 2) still shows 0x000204 from the first
    // present, although the back buffer there is white by now.
    RECT part{2, 2, 4, 3};
    ASSERT_EQ(device_->Present(&part, &part, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(frames[1].pixels[2 * 8 + 3], 0xFFFFFFu);
    EXPECT_EQ(frames[1].pixels[2 * 8 + 4], 0x000204u);
    // A quarter of the back buffer scaled up to the whole window.
    Coordinates(BackBuffer());
    RECT quarter{0, 0, 4, 4};
    IDirect3DSwapChain9* chain = nullptr;
    device_->GetSwapChain(0, &chain);
    // A null destination means the whole window, so each source pixel becomes 2x2: window pixel
    // (7, 7) shows (3, 3) and (2, 1) shows (1, 0). The swap chain's Present takes the same
    // rectangles as the device's.
    ASSERT_EQ(chain->Present(&quarter, nullptr, nullptr, nullptr, 0), D3D_OK);
    chain->Release();
    EXPECT_EQ(frames[2].pixels[7 * 8 + 7], 0x000303u);
    EXPECT_EQ(frames[2].pixels[1 * 8 + 2], 0x000001u);
    // The copy swap effect leaves the back buffer as it was.
    EXPECT_EQ(Pixel(6, 6), 0xFF000606u);
    EXPECT_EQ(device_->Present(&part, nullptr, nullptr, nullptr), D3D_OK);
    // Nine pixels wide on an 8-pixel back buffer, so refused.
    RECT bad{0, 0, 9, 1};
    EXPECT_EQ(device_->Present(&bad, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    // The hook refers to the local frames and must not outlive them.
    d3d9::SetPresentHook(nullptr);
}

// Uses a real window and the scripted host's record of it instead of the present hook, so the path
// through the window code is covered as well.
TEST_F(D3d9Device, PresentReachesTheHostWindowAtItsClientSize) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "D3d9PresentTest";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // A popup without borders, so its client area is the full 16x8: twice the back buffer each
    // way.
    HWND w = CreateWindowExA(0, "D3d9PresentTest", "t", WS_POPUP, 0, 0, 16, 8, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferFormat = D3DFMT_R5G6B5;
    pp.BackBufferWidth = 8;
    pp.BackBufferHeight = 4;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = w;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, w, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                 &device_),
              D3D_OK);
    Clear(0xFFFF0000);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    auto rec = host::ScriptedHost::Instance().Window(win32::HostWindowOf(w));
    ASSERT_TRUE(rec.has_value());
    // The frame arrives at the client's size and not at the back buffer's 8x4. Pixel (15, 5) lies
    // outside 8x4, so finding red there shows that the picture was scaled up.
    EXPECT_EQ(rec->last_frame.width, 16);
    EXPECT_EQ(rec->last_frame.height, 8);
    EXPECT_EQ(rec->last_frame.pixels[5 * 16 + 15], 0xFF0000u);
    // Releases the device while its window still exists, and only then destroys the window.
    device_->Release();
    device_ = nullptr;
    DestroyWindow(w);
}

// A present with the vertical-blank interval queues its frame for the next free blank and
// waits only when the device's frame latency is already queued.
TEST_F(D3d9Device, SyncedPresentsWaitOnlyForAFullQueue) {
    auto& h = host::ScriptedHost::Instance();
    constexpr uint64_t kPeriod = 10000;
    host::SetSwitch("ddraw.vblank_period_us", kPeriod);
    // The scripted clock ticks a little on each reading; a wait moves it a whole blank.
    auto near = [](uint64_t now, uint64_t want) { return now >= want && now < want + 100; };
    IDirect3D9Ex* ex = nullptr;
    ASSERT_EQ(Direct3DCreate9Ex(D3D_SDK_VERSION, &ex), D3D_OK);
    d3d_ = ex;
    for (UINT latency : {1u, 3u}) {
        SCOPED_TRACE(latency);
        D3DPRESENT_PARAMETERS pp{};
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 8;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_COPY;
        pp.hDeviceWindow = FakeWindow();
        pp.Windowed = TRUE;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        IDirect3DDevice9Ex* device = nullptr;
        ASSERT_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, FakeWindow(),
                                     D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, nullptr, &device),
                  D3D_OK);
        device_ = device;
        ASSERT_EQ(device->SetMaximumFrameLatency(latency), D3D_OK);
        // Mid-way through a blank period, after a pause: the queue has room.
        h.AdvanceMicroseconds(3 * kPeriod - h.PeekMicroseconds() % kPeriod + 2500);
        const uint64_t start = h.PeekMicroseconds();
        const uint64_t first_blank = start / kPeriod + 1;
        // Fills the queue exactly. Not one of these presents may wait.
        for (UINT i = 0; i < latency; ++i)
            ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_TRUE(near(h.PeekMicroseconds(), start)) << "frames within the latency do not wait";
        // Faster than the display: each further frame waits for one to go out.
        for (int i = 1; i <= 4; ++i) {
            ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            // One queued frame goes out per blank, so the i-th extra present returns at the i-th
            // blank from first_blank on: 50000, then 60000. The times are the same for both
            // latencies, as a longer queue only puts off the first wait.
            EXPECT_TRUE(near(h.PeekMicroseconds(), (first_blank + i - 1) * kPeriod)) << i;
        }
        // Once the queue has drained, a present returns at once again.
        h.AdvanceMicroseconds((latency + 1) * kPeriod);
        // Taken after more blanks than the queue has frames, so the next present finds room.
        const uint64_t later = h.PeekMicroseconds();
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        EXPECT_TRUE(near(h.PeekMicroseconds(), later));
        device_->Release();
        device_ = nullptr;
    }
}

// Switches the loss on and off again to show that the device remembers it, then replaces the
// device.
TEST_F(D3d9Device, ALostDeviceFailsItsPresentsUntilANewDeviceIsMade) {
    MakeDevice();
    host::SetSwitch("d3d9.device_lost", 1);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // The loss shows up in the presents; a clear still reports success.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    host::SetSwitch("d3d9.device_lost", 0);
    // The switch going off does not bring this device back, through either present.
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    IDirect3DSwapChain9* chain = nullptr;
    ASSERT_EQ(device_->GetSwapChain(0, &chain), D3D_OK);
    EXPECT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), D3DERR_DEVICELOST);
    chain->Release();
    // The lost device and its object are both released, and the next present succeeds on a freshly
    // made pair with the switch off.
    device_->Release();
    device_ = nullptr;
    d3d_->Release();
    d3d_ = nullptr;
    MakeDevice();
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

// The host has a display mode set just as long as the full-screen device lives.
TEST_F(D3d9Device, ExclusiveFullScreenSetsAndGivesBackTheDisplayMode) {
    auto& h = host::ScriptedHost::Instance();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = FullScreen(640, 480, D3DFMT_R5G6B5);
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(),
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
              D3D_OK);
    ASSERT_TRUE(h.CurrentDisplayMode().has_value());
    // The depth follows from the back-buffer format: R5G6B5 asks for a 16-bit mode.
    EXPECT_EQ(h.CurrentDisplayMode()->bits, 16);
    device_->Release();
    device_ = nullptr;
    EXPECT_FALSE(h.CurrentDisplayMode().has_value());
    host::SetSwitch("host.display_mode_fails", 1);
    // When the host cannot set the mode, creation itself fails instead of giving a device in the
    // wrong mode.
    EXPECT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(),
                                 D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
              D3DERR_NOTAVAILABLE);
}

// Follows the counts that Release returns, first for a texture and one of its levels, then for a
// device and the objects made from it.
TEST_F(D3d9Device, ReferencesKeepObjectsAliveUntilTheLastRelease) {
    MakeDevice();
    // Taken with the device already made, so it includes the device's own objects, and the texture
    // must bring the count back to exactly this.
    int base = d3d9::LiveObjectCount();
    IDirect3DTexture9* t =
        MakeTexture(D3DFMT_X8R8G8B8, 2, 2, {0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF});
    IDirect3DSurface9* level = nullptr;
    t->GetSurfaceLevel(0, &level);
    EXPECT_EQ(t->Release(), 1u);  // the level's reference holds it
    device_->SetTexture(0, t);
    // Returns 0 although the texture lives on: the device's binding keeps it without being part of
    // the returned count. Unbinding it below is what ends it.
    EXPECT_EQ(level->Release(), 0u);
    // Only the device's binding holds the texture now; it still draws.
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    Clear(0);
    DrawTex(Quad(-0.5f, -0.5f, 1.5f, 1.5f, 0xFFFFFFFF));
    EXPECT_EQ(Pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
    device_->SetTexture(0, nullptr);
    EXPECT_EQ(d3d9::LiveObjectCount(), base);
    // Objects hold their device: releasing the device first leaves it until they go.
    IDirect3DVertexBuffer9* vb = nullptr;
    device_->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0x2D2, D3DPOOL_DEFAULT, &vb, nullptr);
    IDirect3DSurface9* bb = nullptr;
    device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    // The two references left are those of the vertex buffer and the back buffer. device_ is set
    // to null next, as the test no longer owns a reference.
    EXPECT_EQ(device_->Release(), 2u);
    device_ = nullptr;
    EXPECT_EQ(bb->Release(), 1u);
    IDirect3DDevice9* owner = nullptr;
    // GetDevice adds a reference, and releasing it leaves the 1 held by the vertex buffer. The
    // buffer's own release then lets the device go.
    vb->GetDevice(&owner);
    EXPECT_EQ(owner->Release(), 1u);
    vb->Release();
    d3d_->Release();
    d3d_ = nullptr;
    // Zero and not base: by now the device and the Direct3D object have gone as well.
    EXPECT_EQ(d3d9::LiveObjectCount(), 0);
}

TEST_F(D3d9Device, BuffersShadersAndDeclarationsAreChecked) {
    MakeDevice();
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(
        device_->CreateVertexBuffer(40, D3DUSAGE_WRITEONLY, 0x2D2, D3DPOOL_DEFAULT, &vb, nullptr),
        D3D_OK);
    void* p = nullptr;
    // Offset 32 plus 16 bytes ends at 48, past the 40-byte buffer. The next lock gives size 0 at
    // offset 24, which is accepted.
    EXPECT_EQ(vb->Lock(32, 16, &p, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(vb->Lock(24, 0, &p, 0), D3D_OK);
    vb->Unlock();
    vb->Release();
    // The first word holds kind and version, 0xFFFE for vertex and 0xFFFF for pixel shaders, and
    // 0x0000FFFF ends the code.
    const DWORD vs20[] = {0xFFFE0200, 0x12345678, 0x0000FFFF};
    const DWORD ps20[] = {0xFFFF0200, 0x0000FFFF};
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(device_->CreateVertexShader(vs20, &vs), D3DERR_INVALIDCALL);  // model 2.0 is off
    EXPECT_EQ(device_->CreatePixelShader(ps20, &ps), D3DERR_INVALIDCALL);
    device_->Release();
    d3d_->Release();
    // Shader support is tried again on a new device, made after the switch is set.
    device_ = nullptr;
    host::SetSwitch("d3d9.caps.shader_model2", 1);
    MakeDevice();
    ASSERT_EQ(device_->CreateVertexShader(vs20, &vs), D3D_OK);
    ASSERT_EQ(device_->SetVertexShader(vs), D3D_OK);
    vs->Release();
    // Model 2.0 is on now, so this is refused for its first word 0xFFFE, which marks vertex code.
    EXPECT_EQ(device_->CreatePixelShader(vs20, &ps), D3DERR_INVALIDCALL);  // a vertex blob
    const float c[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    float back[8];
    // Two registers from 254 fill 254 and 255, the last of 256; from 255 they would reach 256.
    // back[7] below is the fourth component of register 255.
    EXPECT_EQ(device_->SetVertexShaderConstantF(254, c, 2), D3D_OK);
    EXPECT_EQ(device_->SetVertexShaderConstantF(255, c, 2), D3DERR_INVALIDCALL);
    device_->GetVertexShaderConstantF(254, back, 2);
    EXPECT_EQ(back[7], 8.0f);
    // The position is three floats, 12 bytes, so the colour starts at offset 12.
    const D3DVERTEXELEMENT9 decl[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        D3DDECL_END()};
    IDirect3DVertexDeclaration9* d = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(decl, &d), D3D_OK);
    d->Release();
    // Indices must name vertices the draw passes.
    ColorVertex v[3] = {{0, 0, 0, 1, ~0u}, {4, 0, 0, 1, ~0u}, {0, 4, 0, 1, ~0u}};
    // Three vertices are passed, so 2 is the highest valid index and the 3 in bad names a vertex
    // that is not there.
    const uint16_t good[3] = {0, 1, 2}, bad[3] = {0, 1, 3};
    device_->SetFVF(kColorFvf);
    EXPECT_EQ(device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, good, D3DFMT_INDEX16, v,
                                              sizeof(ColorVertex)),
              D3D_OK);
    EXPECT_EQ(device_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, bad, D3DFMT_INDEX16, v,
                                              sizeof(ColorVertex)),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, 8),
              D3DERR_INVALIDCALL);  // stride too small
    // This format has no RHW, so its vertices would still need transforming. The stride is large
    // enough here, which leaves the format as the reason for the refusal.
    device_->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ColorVertex)),
              D3DERR_INVALIDCALL);
}

TEST_F(D3d9Device, DepthBufferTestsAndClears) {
    MakeDevice();
    IDirect3DSurface9* z = nullptr;
    // No depth buffer is attached yet, so a depth clear is an error.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->CreateDepthStencilSurface(64, 64, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                 &z, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->SetDepthStencilSurface(z), D3D_OK);
    // The device keeps the bound surface, so the test can drop its own reference at once.
    z->Release();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device_->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // The parameter z is a depth and hides the surface pointer of the same name.
    auto rect = [&](float z, DWORD c) {
        DrawColor({{0, 0, z, 1, c},
                   {4, 0, z, 1, c},
                   {0, 4, z, 1, c},
                   {4, 4, z, 1, c},
                   {0, 4, z, 1, c},
                   {4, 0, z, 1, c}},
                  D3DPT_TRIANGLELIST, 2);
    };
    // No compare function is set, so the default LESSEQUAL decides: 0.2 passes against the cleared
    // 1.0, 0.5 fails against 0.2, and 0.1 passes again.
    rect(0.2f, 0xFFFF0000);
    rect(0.5f, 0xFF00FF00);  // behind: hidden
    EXPECT_EQ(Pixel(1, 1) & 0xFFFFFF, 0xFF0000u);
    rect(0.1f, 0xFF0000FF);
    EXPECT_EQ(Pixel(1, 1) & 0xFFFFFF, 0x0000FFu);
}

}  // namespace
}  // namespace d3d9_test

/*
 * Implements a Direct3D 9 device in software: it creates resources, keeps the bound objects and
 * state, and hands draws to the rasterizer. The constructor only stores its arguments, so
 * Initialize must succeed before the device is used; it makes the back buffer and binds it as
 * render target, which drawing and viewport code rely on. Setters check their arguments and store
 * values that DrawCommon later gathers into a DrawSetup. Bound objects are kept alive by Binding
 * holds, separate from the references callers get. A process-wide, mutex-guarded call log, shared
 * by all devices, records the counted calls for tests.
 */
#include "platform/d3d9/device.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/d3d9/d3d9_testing.h"
#include "platform/d3d9/raster.h"
#include "platform/win32/ole/ole.h"
#include "platform/win32/user/user.h"

namespace d3d9 {
namespace {

// The lock guards both members. Counts are indexed by the DeviceCall value, and the array is sized
// by DeviceCall::Count, so a new kind must be added before that last enumerator.
struct CallLog {
    std::mutex lock;
    int counts[static_cast<int>(DeviceCall::Count)] = {};
    std::vector<DeviceCall> sequence;
};

// A function-local static is built on first use, so the log exists even if the first call comes
// during static initialization elsewhere.
CallLog& Calls() {
    static CallLog log;
    return log;
}

// Callers run this before checking their arguments, so rejected calls are logged too.
void Count(DeviceCall kind) {
    CallLog& log = Calls();
    std::lock_guard<std::mutex> hold(log.lock);
    ++log.counts[static_cast<int>(kind)];
    // The cap stops a long run from growing the list without bound. The counts go on past it:
    // after 5000 calls the sequence holds the first 4096, while the total says 5000.
    if (log.sequence.size() < 4096) log.sequence.push_back(kind);
}

// Upper limit for either side of a surface, and the fallback for textures when the caps give no
// maximum.
constexpr UINT kMaxSurfaceSize = 16384;

// Direct3D passes float render states as the raw bits of a DWORD, so 1.0f becomes 0x3F800000. The
// copy through memcpy avoids the undefined behaviour of reading a float through a DWORD pointer.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}

D3DMATRIX Identity() {
    D3DMATRIX m{};
    m._11 = m._22 = m._33 = m._44 = 1.0f;
    return m;
}

// Maps a transform state to its slot in transforms_: world 0, view 1, projection 2, then the eight
// texture matrices at 3 to 10, so D3DTS_TEXTURE3 gives 6. Other states, among them the further
// world matrices for blending, give -1, which callers must test before indexing.
int TransformIndex(D3DTRANSFORMSTATETYPE t) {
    if (t == D3DTS_WORLD) return 0;
    if (t == D3DTS_VIEW) return 1;
    if (t == D3DTS_PROJECTION) return 2;
    if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) return 3 + (t - D3DTS_TEXTURE0);
    return -1;
}

// Counts the mip levels down to 1x1. Each side halves on its own and stops at 1: 8x2, 4x1, 2x1,
// 1x1 makes 4. Both sides must be nonzero, which the callers check first.
UINT FullChain(UINT w, UINT h) {
    UINT n = 1;
    while (w > 1 || h > 1) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
        ++n;
    }
    return n;
}

// Rectangles that do not meet give an empty one, never a negative size: spans 0 to 10 and 20 to 30
// first give left 20 and right 10, then right is raised to 20.
RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// A shader blob: the kind token, then tokens up to the end token.
bool ReadShader(const DWORD* function, DWORD kind, DWORD max_version, std::vector<DWORD>& out) {
    // The first token holds the shader kind in its high word and the version in its low word.
    // 0xFFFF0200 is a pixel shader of version 2.0.
    if (function == nullptr || (function[0] >> 16) != kind) return false;
    // The major version is in the higher byte, so a plain comparison orders versions correctly:
    // 0x0104 (1.4) is below 0x0200 (2.0).
    if ((function[0] & 0xFFFF) > (max_version & 0xFFFF)) return false;
    // The caller passes no length, so the end token is the only sign of where the blob stops. The
    // bound limits how far a blob without one is read; such a blob is refused.
    for (size_t i = 1; i < 65536; ++i) {
        if (function[i] == 0x0000FFFFu) {
            // The copy includes the end token, so the stored shader is complete and does not
            // depend on the caller's memory.
            out.assign(function, function + i + 1);
            return true;
        }
    }
    return false;
}

// Only a mode the adapter lists can be taken. The change goes through the display settings,
// as on the real platform, so the windows follow the screen and get their WM_DISPLAYCHANGE.
bool SetFullScreenMode(const host::DisplayMode& mode) {
    const auto modes = host::GetHost().DisplayModes();
    // The lambda takes each mode by value, so counting 24 bits as 32 changes only its copy. A
    // requested refresh of 0 accepts any listed rate.
    const bool listed = std::any_of(modes.begin(), modes.end(), [&](host::DisplayMode m) {
        if (m.bits == 24) m.bits = 32;
        return m.width == mode.width && m.height == mode.height && m.bits == mode.bits &&
               (mode.refresh == 0 || m.refresh == mode.refresh);
    });
    if (!listed) return false;
    DEVMODEA dm{};
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT | DM_BITSPERPEL | DM_DISPLAYFREQUENCY;
    dm.dmPelsWidth = static_cast<DWORD>(mode.width);
    dm.dmPelsHeight = static_cast<DWORD>(mode.height);
    dm.dmBitsPerPel = static_cast<DWORD>(mode.bits);
    dm.dmDisplayFrequency = static_cast<DWORD>(mode.refresh);
    return ChangeDisplaySettingsA(&dm, CDS_FULLSCREEN) == DISP_CHANGE_SUCCESSFUL;
}

}  // namespace

// Takes the new hold before dropping the old one, and stores the new pointer in between, so
// anything that runs inside Unhold already sees the new binding. Setting the same object again
// changes nothing, and null clears the binding.
void Device::Binding::Set(DeviceChild* o) {
    if (o == object) return;
    if (o != nullptr) o->Hold();
    DeviceChild* old = object;
    object = o;
    if (old != nullptr) old->Unhold();
}

// Does only what cannot report an error; the steps that can fail are in Initialize. The reference
// on the Direct3D object and the live count taken here are given back in the destructor.
Device::Device(Direct3D* d3d, bool ex, HWND focus, DWORD flags, const D3DPRESENT_PARAMETERS& params)
    : d3d_(d3d), ex_(ex), focus_(focus), flags_(flags), params_(params), caps_(BuildCaps()) {
    d3d_->AddRef();
    CountLive(1);
}

Device::~Device() {
    // The device's own holds go with it; objects the caller still references stay usable.
    for (auto& t : textures_) t.Set(nullptr);
    // This must come before back_buffer_.reset(): the render target is often the back buffer, and
    // the binding would otherwise call Unhold on a destroyed surface.
    render_target_.Set(nullptr);
    depth_stencil_.Set(nullptr);
    declaration_.Set(nullptr);
    vertex_shader_.Set(nullptr);
    pixel_shader_.Set(nullptr);
    // A null mode returns the display to its registry settings. The flag is set only after a
    // successful switch, so a windowed device, or one whose mode was refused, leaves the display
    // alone.
    if (display_mode_set_) ChangeDisplaySettingsA(nullptr, 0);
    back_buffer_.reset();
    swap_chain_.reset();
    CountLive(-1);
    // Comes last because it may drop the final reference to the Direct3D object.
    d3d_->Release();
}

// Expects params_ to hold a known back buffer format and the final size, since bb is used without
// a null check. On failure it simply returns; the destructor undoes whatever was already set up,
// including a display mode change.
HRESULT Device::Initialize() {
    const FormatInfo* bb = FindFormat(params_.BackBufferFormat);
    back_buffer_ = std::make_unique<Surface>(
        this, Surface::Owner::Device, static_cast<IDirect3DDevice9*>(this), bb,
        params_.BackBufferWidth, params_.BackBufferHeight, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
        (params_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
    swap_chain_ = std::make_unique<SwapChain>(this);
    // Must run before the depth buffer is made, because it turns the Z test off and the code below
    // turns it on again.
    ResetStates();
    render_target_.Set(back_buffer_.get());
    if (!params_.Windowed) {
        // The colour depth follows the back buffer: two bytes per pixel ask for a 16-bit mode,
        // anything else for 32. A refresh rate of 0 in the parameters means the desktop's rate.
        host::DisplayMode mode{static_cast<int>(params_.BackBufferWidth),
                               static_cast<int>(params_.BackBufferHeight), bb->bytes == 2 ? 16 : 32,
                               params_.FullScreen_RefreshRateInHz != 0
                                   ? static_cast<int>(params_.FullScreen_RefreshRateInHz)
                                   : host::GetHost().DesktopRefresh()};
        if (!SetFullScreenMode(mode)) return D3DERR_NOTAVAILABLE;
        display_mode_set_ = true;
    }
    if (params_.EnableAutoDepthStencil) {
        IDirect3DSurface9* depth = nullptr;
        // Goes through the public method, so the "create_depth_stencil" failure switch also makes
        // device creation fail here.
        HRESULT hr = CreateDepthStencilSurface(params_.BackBufferWidth, params_.BackBufferHeight,
                                               params_.AutoDepthStencilFormat, D3DMULTISAMPLE_NONE,
                                               0, FALSE, &depth, nullptr);
        if (FAILED(hr)) return hr;
        depth_stencil_.Set(AsSurface(depth));
        // Gives up the reference that creation returned. The order matters: the binding must hold
        // the surface before this release, or nothing would keep it alive.
        depth->Release();
        rs_[D3DRS_ZENABLE] = D3DZB_TRUE;
    }
    return D3D_OK;
}

// Sets render, stage, sampler and transform states, the viewport and the scissor to their starting
// values. It leaves bindings, FVF, lights, material and shader constants as they are.
void Device::ResetStates() {
    // States not named below start at 0, so a state whose default is not 0 needs its own line
    // here.
    std::memset(rs_, 0, sizeof(rs_));
    rs_[D3DRS_ZENABLE] = D3DZB_FALSE;
    rs_[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs_[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs_[D3DRS_ZWRITEENABLE] = TRUE;
    rs_[D3DRS_LASTPIXEL] = TRUE;
    rs_[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs_[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs_[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs_[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs_[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs_[D3DRS_FOGSTART] = FloatBits(0.0f);
    rs_[D3DRS_FOGEND] = FloatBits(1.0f);
    rs_[D3DRS_FOGDENSITY] = FloatBits(1.0f);
    rs_[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
    rs_[D3DRS_CLIPPING] = TRUE;
    rs_[D3DRS_LIGHTING] = TRUE;
    rs_[D3DRS_COLORVERTEX] = TRUE;
    rs_[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs_[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs_[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs_[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs_[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs_[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
    for (DWORD i = 0; i < 8; ++i) {
        DWORD* t = tss_[i];
        std::memset(t, 0, sizeof(tss_[i]));
        // Only stage 0 starts active, multiplying texture and current colour. The later stages are
        // disabled until the caller sets them.
        t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage reads the texture coordinate set with its own number by default.
        t[D3DTSS_TEXCOORDINDEX] = i;
        t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    for (auto& s : samp_) {
        std::memset(s, 0, sizeof(s));
        s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        s[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (auto& m : transforms_) m = Identity();
    // The viewport and scissor start at the back buffer's size, matching the render target that
    // Initialize binds next.
    viewport_ = {0, 0, params_.BackBufferWidth, params_.BackBufferHeight, 0.0f, 1.0f};
    scissor_ = {0, 0, static_cast<LONG>(params_.BackBufferWidth),
                static_cast<LONG>(params_.BackBufferHeight)};
}

// Lets a host switch make a named creation fail. Each name has its own entry in calls_, passed
// along with it. The Create methods ask only after their argument checks, so an invalid call
// neither reaches the switch nor hides behind its error code.
bool Device::Fails(const char* name) {
    return SwitchFails(name, calls_[name]);
}

HRESULT Device::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // The Ex interface is offered only on a device created as Ex. The same pointer answers for
    // IUnknown too, as COM requires for comparing object identity.
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9 ||
        (ex_ && riid == IID_IDirect3DDevice9Ex)) {
        *ppv = static_cast<IDirect3DDevice9Ex*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG Device::AddRef() {
    return static_cast<ULONG>(++refs_);
}

ULONG Device::Release() {
    // The count is kept in a local because refs_ no longer exists after delete this.
    long n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
    if (caps == nullptr) return D3DERR_INVALIDCALL;
    *caps = caps_;
    return D3D_OK;
}

HRESULT Device::GetSwapChain(UINT index, IDirect3DSwapChain9** chain) {
    if (chain == nullptr) return D3DERR_INVALIDCALL;
    *chain = nullptr;
    if (index != 0) return D3DERR_INVALIDCALL;
    *chain = swap_chain_.get();
    // The reference is counted on the device, which owns the swap chain through a unique_ptr.
    AddRef();
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT chain, UINT index, D3DBACKBUFFER_TYPE type,
                              IDirect3DSurface9** surface) {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    // The device has one swap chain with one back buffer, so only index 0 of each exists. As with
    // the swap chain, the reference is counted on the device.
    if (chain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
    *surface = back_buffer_.get();
    AddRef();
    return D3D_OK;
}

HRESULT Device::SetDialogBoxMode(BOOL enable) {
    // Enabling requires a lockable back buffer. Nothing is stored, so the call only validates.
    if (enable && !(params_.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)) return D3DERR_INVALIDCALL;
    return D3D_OK;
}

// ---- Creation

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) {
    if (texture == nullptr) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const FormatInfo* f = FindFormat(format);
    // Shared handles are not supported, so any non-null shared pointer is refused. The other
    // Create methods do the same.
    if (f == nullptr || !f->texture || width == 0 || height == 0 || shared != nullptr)
        return D3DERR_INVALIDCALL;
    // An Ex device has no managed pool, which is why each method that takes a pool refuses it
    // there.
    if (pool > D3DPOOL_SCRATCH || (ex_ && pool == D3DPOOL_MANAGED)) return D3DERR_INVALIDCALL;
    if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !f->target))
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    // A maximum of 0 in the caps means no stated limit. The std::min below keeps textures within
    // kMaxSurfaceSize even if the caps claim more.
    UINT max_w = caps_.MaxTextureWidth ? caps_.MaxTextureWidth : kMaxSurfaceSize;
    UINT max_h = caps_.MaxTextureHeight ? caps_.MaxTextureHeight : kMaxSurfaceSize;
    if (width > std::min(max_w, kMaxSurfaceSize) || height > std::min(max_h, kMaxSurfaceSize))
        return D3DERR_INVALIDCALL;
    if ((caps_.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) && width != height)
        return D3DERR_INVALIDCALL;
    UINT chain = FullChain(width, height);
    // Zero levels asks for the full chain. For 256x64 that is 9, and a request for 10 is refused.
    if (levels == 0) levels = chain;
    if (levels > chain) return D3DERR_INVALIDCALL;
    if (Fails("create_texture")) return D3DERR_OUTOFVIDEOMEMORY;
    auto* t = new (std::nothrow) Texture(this, f, width, height, levels, usage, pool);
    if (t == nullptr) return E_OUTOFMEMORY;
    *texture = t;
    return D3D_OK;
}

HRESULT Device::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                    D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DVolumeTexture9** texture, HANDLE* shared) {
    if (texture == nullptr) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    const FormatInfo* f = FindFormat(format);
    if (f == nullptr || f->kind != FormatKind::Color || width == 0 || height == 0 || depth == 0 ||
        shared != nullptr)
        return D3DERR_INVALIDCALL;
    if (pool > D3DPOOL_SCRATCH || (ex_ && pool == D3DPOOL_MANAGED)) return D3DERR_INVALIDCALL;
    if (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    if (width > caps_.MaxVolumeExtent || height > caps_.MaxVolumeExtent ||
        depth > caps_.MaxVolumeExtent)
        return D3DERR_INVALIDCALL;
    // FullChain takes two sides, so the larger of width and depth stands for both. The chain
    // length depends only on the largest side: 4x4x16 gives 5 levels.
    UINT chain = FullChain(std::max(width, depth), height);
    if (levels == 0) levels = chain;
    if (levels > chain) return D3DERR_INVALIDCALL;
    if (Fails("create_volume_texture")) return D3DERR_OUTOFVIDEOMEMORY;
    auto* t = new (std::nothrow) VolumeTexture(this, f, width, height, depth, levels, usage, pool);
    if (t == nullptr) return E_OUTOFMEMORY;
    *texture = t;
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
    if (buffer == nullptr) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    // A buffer may be at most 64 MiB (64 << 20 bytes).
    if (length == 0 || length > (64u << 20) || pool > D3DPOOL_SCRATCH ||
        (ex_ && pool == D3DPOOL_MANAGED) || shared != nullptr)
        return D3DERR_INVALIDCALL;
    if (Fails("create_vertex_buffer")) return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new (std::nothrow) VertexBuffer(this, length, usage, D3DFMT_UNKNOWN, fvf, pool);
    if (b == nullptr) return E_OUTOFMEMORY;
    *buffer = b;
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
    if (buffer == nullptr) return D3DERR_INVALIDCALL;
    *buffer = nullptr;
    if (length == 0 || length > (64u << 20) || pool > D3DPOOL_SCRATCH ||
        (ex_ && pool == D3DPOOL_MANAGED) || shared != nullptr ||
        (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    if (Fails("create_index_buffer")) return D3DERR_OUTOFVIDEOMEMORY;
    auto* b = new (std::nothrow) IndexBuffer(this, length, usage, format, 0, pool);
    if (b == nullptr) return E_OUTOFMEMORY;
    *buffer = b;
    return D3D_OK;
}

// Shared last step of the render target, depth and offscreen methods. It checks only format and
// size; the caller must already have checked usage, pool and the out pointer, and set *out to
// null, because *out is written only on success.
HRESULT Device::CreateSurface(Surface::Owner owner, UINT width, UINT height, D3DFORMAT format,
                              DWORD usage, D3DPOOL pool, bool lockable, IDirect3DSurface9** out) {
    const FormatInfo* f = FindFormat(format);
    if (f == nullptr || width == 0 || height == 0 || width > kMaxSurfaceSize ||
        height > kMaxSurfaceSize)
        return D3DERR_INVALIDCALL;
    auto* s =
        new (std::nothrow) Surface(this, owner, nullptr, f, width, height, usage, pool, lockable);
    if (s == nullptr) return E_OUTOFMEMORY;
    *out = s;
    return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                   D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL lockable,
                                   IDirect3DSurface9** surface, HANDLE* shared) {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const FormatInfo* f = FindFormat(format);
    // Multisampling is not supported, and quality has no effect.
    if (f == nullptr || !f->target || multisample != D3DMULTISAMPLE_NONE || shared != nullptr)
        return D3DERR_INVALIDCALL;
    if (Fails("create_render_target")) return D3DERR_OUTOFVIDEOMEMORY;
    return CreateSurface(Surface::Owner::Self, width, height, format, D3DUSAGE_RENDERTARGET,
                         D3DPOOL_DEFAULT, lockable != FALSE, surface);
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                          BOOL discard, IDirect3DSurface9** surface,
                                          HANDLE* shared) {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const FormatInfo* f = FindFormat(format);
    if (f == nullptr || f->kind != FormatKind::Depth || multisample != D3DMULTISAMPLE_NONE ||
        shared != nullptr)
        return D3DERR_INVALIDCALL;
    if (Fails("create_depth_stencil")) return D3DERR_OUTOFVIDEOMEMORY;
    // Depth surfaces are created as not lockable, and quality and discard have no effect.
    return CreateSurface(Surface::Owner::Self, width, height, format, D3DUSAGE_DEPTHSTENCIL,
                         D3DPOOL_DEFAULT, false, surface);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** surface, HANDLE* shared) {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    const FormatInfo* f = FindFormat(format);
    if (f == nullptr || !(f->texture || f->kind == FormatKind::Yuv) || shared != nullptr)
        return D3DERR_INVALIDCALL;
    if (pool == D3DPOOL_MANAGED || pool > D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    // YUV formats share colour samples between neighbouring pixels, so both sides must be even.
    if (f->kind == FormatKind::Yuv && ((width & 1) || (height & 1))) return D3DERR_INVALIDCALL;
    if (Fails("create_offscreen")) return D3DERR_OUTOFVIDEOMEMORY;
    return CreateSurface(Surface::Owner::Self, width, height, format, 0, pool, true, surface);
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** declaration) {
    if (declaration == nullptr) return D3DERR_INVALIDCALL;
    *declaration = nullptr;
    if (elements == nullptr) return D3DERR_INVALIDCALL;
    std::vector<DWORD> data;
    for (size_t i = 0;; ++i) {
        // Tested before the element is read, so at most 65 are touched: 64 real ones and the end
        // marker. A list without a marker in that range is refused.
        if (i == 65) return D3DERR_INVALIDCALL;
        const D3DVERTEXELEMENT9& e = elements[i];
        DWORD words[2];
        std::memcpy(words, &e, sizeof(words));
        // An element is 8 bytes and is stored as two DWORDs. The end marker is stored as well.
        data.insert(data.end(), words, words + 2);
        // The marker must be recognised before the type check, because its own type is
        // D3DDECLTYPE_UNUSED, which that check refuses.
        if (e.Stream == 0xFF) break;
        if (e.Type >= D3DDECLTYPE_UNUSED) return D3DERR_INVALIDCALL;
    }
    if (Fails("create_vertex_declaration")) return D3DERR_INVALIDCALL;
    auto* d = new (std::nothrow) VertexDeclaration(this, std::move(data));
    if (d == nullptr) return E_OUTOFMEMORY;
    *declaration = d;
    return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
    if (shader == nullptr) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    std::vector<DWORD> data;
    // 0xFFFE marks a vertex shader and 0xFFFF a pixel shader, so a blob of the other kind is
    // refused. So is one with a version above what the caps report.
    if (!ReadShader(function, 0xFFFE, caps_.VertexShaderVersion, data)) return D3DERR_INVALIDCALL;
    if (Fails("create_vertex_shader")) return D3DERR_INVALIDCALL;
    auto* s = new (std::nothrow) VertexShader(this, std::move(data));
    if (s == nullptr) return E_OUTOFMEMORY;
    *shader = s;
    return D3D_OK;
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
    if (shader == nullptr) return D3DERR_INVALIDCALL;
    *shader = nullptr;
    std::vector<DWORD> data;
    if (!ReadShader(function, 0xFFFF, caps_.PixelShaderVersion, data)) return D3DERR_INVALIDCALL;
    if (Fails("create_pixel_shader")) return D3DERR_INVALIDCALL;
    auto* s = new (std::nothrow) PixelShader(this, std::move(data));
    if (s == nullptr) return E_OUTOFMEMORY;
    *shader = s;
    return D3D_OK;
}

// ---- Bindings

HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    Count(DeviceCall::RenderTarget);
    // Only target 0 exists. Clearing slots 1 to 3 is accepted since they are already empty;
    // binding a surface there fails.
    if (index != 0) return surface == nullptr && index < 4 ? D3D_OK : D3DERR_INVALIDCALL;
    Surface* s = AsSurface(surface);
    // Null is refused for target 0. After Initialize a render target is therefore bound at all
    // times, and SetViewport, ViewportRect and DrawCommon use it without a null check.
    if (s == nullptr || s->device() != this || !(s->usage & D3DUSAGE_RENDERTARGET))
        return D3DERR_INVALIDCALL;
    render_target_.Set(s);
    // A new render target brings a viewport and scissor rectangle of its whole size.
    viewport_ = {0, 0, s->image.width, s->image.height, 0.0f, 1.0f};
    scissor_ = {0, 0, static_cast<LONG>(s->image.width), static_cast<LONG>(s->image.height)};
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (index != 0) return D3DERR_NOTFOUND;
    auto* s = static_cast<Surface*>(render_target_.object);
    *surface = s;
    s->AddRef();
    return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    Surface* s = AsSurface(surface);
    // Null is allowed and unbinds the depth buffer. A surface must belong to this device and have
    // a depth format.
    if (s != nullptr && (s->device() != this || s->image.info->kind != FormatKind::Depth))
        return D3DERR_INVALIDCALL;
    depth_stencil_.Set(s);
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    auto* s = static_cast<Surface*>(depth_stencil_.object);
    *surface = s;
    if (s == nullptr) return D3DERR_NOTFOUND;
    s->AddRef();
    return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    Count(DeviceCall::Texture);
    if (stage >= 16) return D3DERR_INVALIDCALL;
    DeviceChild* child = nullptr;
    if (texture != nullptr) {
        Texture* t = AsTexture(texture);
        VolumeTexture* v = AsVolumeTexture(texture);
        // An object that is neither kind of texture gets the scratch pool and a null child, so the
        // test below refuses it.
        D3DPOOL pool = t ? t->pool : (v ? v->pool : D3DPOOL_SCRATCH);
        // The two classes are unrelated pointer types, so both sides are cast to the common base
        // that Binding stores.
        child = t ? static_cast<DeviceChild*>(t) : static_cast<DeviceChild*>(v);
        if (child == nullptr || child->device() != this || pool == D3DPOOL_SYSTEMMEM ||
            pool == D3DPOOL_SCRATCH)
            return D3DERR_INVALIDCALL;
    }
    textures_[stage].Set(child);
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
    if (stage >= 16 || texture == nullptr) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    DeviceChild* c = textures_[stage].object;
    if (c == nullptr) return D3D_OK;
    // The binding keeps only a DeviceChild, so the real type is found again at run time before the
    // interface pointer is handed out.
    if (auto* t = dynamic_cast<Texture*>(c))
        *texture = t;
    else
        *texture = dynamic_cast<VolumeTexture*>(c);
    (*texture)->AddRef();
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    auto* d = static_cast<VertexDeclaration*>(declaration);
    if (d != nullptr && d->device() != this) return D3DERR_INVALIDCALL;
    declaration_.Set(d);
    // A declaration and an FVF replace each other, here and in SetFVF. Passing null here leaves
    // the FVF as it was, just as SetFVF(0) leaves the declaration.
    if (d != nullptr) fvf_ = 0;
    return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
    if (declaration == nullptr) return D3DERR_INVALIDCALL;
    auto* d = static_cast<VertexDeclaration*>(declaration_.object);
    *declaration = d;
    if (d != nullptr) d->AddRef();
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
    Count(DeviceCall::Fvf);
    fvf_ = fvf;
    if (fvf != 0) declaration_.Set(nullptr);
    return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
    if (fvf == nullptr) return D3DERR_INVALIDCALL;
    *fvf = fvf_;
    return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
    auto* s = static_cast<VertexShader*>(shader);
    if (s != nullptr && s->device() != this) return D3DERR_INVALIDCALL;
    vertex_shader_.Set(s);
    return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
    if (shader == nullptr) return D3DERR_INVALIDCALL;
    auto* s = static_cast<VertexShader*>(vertex_shader_.object);
    *shader = s;
    if (s != nullptr) s->AddRef();
    return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
    auto* s = static_cast<PixelShader*>(shader);
    if (s != nullptr && s->device() != this) return D3DERR_INVALIDCALL;
    pixel_shader_.Set(s);
    return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
    if (shader == nullptr) return D3DERR_INVALIDCALL;
    auto* s = static_cast<PixelShader*>(pixel_shader_.object);
    *shader = s;
    if (s != nullptr) s->AddRef();
    return D3D_OK;
}

// ---- States

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    Count(DeviceCall::RenderState);
    // Only the state number is checked, because it indexes rs_. The value is stored as given and
    // read back unchanged.
    if (state >= D3DRS_COUNT) return D3DERR_INVALIDCALL;
    rs_[state] = value;
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
    if (state >= D3DRS_COUNT || value == nullptr) return D3DERR_INVALIDCALL;
    *value = rs_[state];
    return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    Count(DeviceCall::TextureStageState);
    // There are 8 texture stages but 16 samplers and texture slots, so the limits here and in
    // SetSamplerState differ.
    if (stage >= 8 || type >= D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    tss_[stage][type] = value;
    return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
    if (stage >= 8 || type >= D3DTSS_COUNT || value == nullptr) return D3DERR_INVALIDCALL;
    *value = tss_[stage][type];
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    Count(DeviceCall::SamplerState);
    if (sampler >= 16 || type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    samp_[sampler][type] = value;
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
    if (sampler >= 16 || type >= D3DSAMP_COUNT || value == nullptr) return D3DERR_INVALIDCALL;
    *value = samp_[sampler][type];
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    Count(DeviceCall::Transform);
    int i = TransformIndex(state);
    if (i < 0 || matrix == nullptr) return D3DERR_INVALIDCALL;
    transforms_[i] = *matrix;
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
    int i = TransformIndex(state);
    if (i < 0 || matrix == nullptr) return D3DERR_INVALIDCALL;
    *matrix = transforms_[i];
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
    Count(DeviceCall::Viewport);
    if (viewport == nullptr) return D3DERR_INVALIDCALL;
    const Image& rt = static_cast<Surface*>(render_target_.object)->image;
    // The sums are 64-bit so they cannot wrap. With X 0xFFFFFFFF and Width 2, a 32-bit sum would
    // be 1 and pass the test.
    uint64_t right = uint64_t(viewport->X) + viewport->Width;
    uint64_t bottom = uint64_t(viewport->Y) + viewport->Height;
    // The viewport must lie on the render target.
    if (viewport->Width == 0 || viewport->Height == 0 || right > rt.width || bottom > rt.height)
        return D3DERR_INVALIDCALL;
    viewport_ = *viewport;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
    if (viewport == nullptr) return D3DERR_INVALIDCALL;
    *viewport = viewport_;
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* rect) {
    Count(DeviceCall::Scissor);
    if (rect == nullptr) return D3DERR_INVALIDCALL;
    // Stored without comparing it to the render target; ViewportRect clips it when drawing.
    scissor_ = *rect;
    return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* rect) {
    if (rect == nullptr) return D3DERR_INVALIDCALL;
    *rect = scissor_;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
    Count(DeviceCall::Material);
    if (material == nullptr) return D3DERR_INVALIDCALL;
    material_ = *material;
    return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
    if (material == nullptr) return D3DERR_INVALIDCALL;
    *material = material_;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
    if (light == nullptr || light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL)
        return D3DERR_INVALIDCALL;
    // Lights are looked up by number rather than held in a fixed array. Setting one does not
    // enable it, and setting it again replaces it.
    lights_[index] = *light;
    return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
    auto it = lights_.find(index);
    if (light == nullptr || it == lights_.end()) return D3DERR_INVALIDCALL;
    *light = it->second;
    return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
    // Enabling a light never set gives it the default: a white directional light along +z.
    if (lights_.find(index) == lights_.end()) {
        D3DLIGHT9 l{};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
        l.Direction = {0.0f, 0.0f, 1.0f};
        lights_[index] = l;
    }
    light_enabled_[index] = enable ? TRUE : FALSE;
    return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
    // The test is on lights_, so an index that was neither set nor enabled fails instead of
    // reading as off. LightEnable adds a light even when called to disable it.
    if (enable == nullptr || lights_.find(index) == lights_.end()) return D3DERR_INVALIDCALL;
    *enable = light_enabled_[index];
    return D3D_OK;
}

namespace {
// Copies whole registers of W values; start and count are in registers, so two registers of four
// floats are 32 bytes. N and W come from the destination array.
template <class T, size_t N, size_t W>
HRESULT CopyIn(T (&dst)[N][W], UINT start, const T* data, UINT count) {
    // Written as a subtraction so that a huge count cannot wrap past the check. With N 256 and
    // start 250, 6 registers fit and 7 are refused. A count of 0 at start N passes and copies
    // nothing.
    if (data == nullptr || start > N || count > N - start) return D3DERR_INVALIDCALL;
    std::memcpy(dst[start], data, sizeof(T) * W * count);
    return D3D_OK;
}
template <class T, size_t N, size_t W>
HRESULT CopyOut(const T (&src)[N][W], UINT start, T* data, UINT count) {
    if (data == nullptr || start > N || count > N - start) return D3DERR_INVALIDCALL;
    std::memcpy(data, src[start], sizeof(T) * W * count);
    return D3D_OK;
}
template <size_t N>
HRESULT CopyBools(BOOL (&dst)[N], UINT start, const BOOL* data, UINT count) {
    if (data == nullptr || start > N || count > N - start) return D3DERR_INVALIDCALL;
    // Any nonzero value is stored as TRUE, so reading a constant back may give a different number
    // from the one set.
    for (UINT i = 0; i < count; ++i) dst[start + i] = data[i] ? TRUE : FALSE;
    return D3D_OK;
}
}  // namespace

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
    return CopyIn(vs_float_, start, data, count);
}
HRESULT Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
    return CopyOut(vs_float_, start, data, count);
}
HRESULT Device::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
    return CopyIn(vs_int_, start, data, count);
}
HRESULT Device::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
    return CopyBools(vs_bool_, start, data, count);
}
HRESULT Device::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
    // The 16 is the length of vs_bool_. That array has one dimension, so CopyOut does not fit it
    // and the range check is repeated here.
    if (data == nullptr || start > 16 || count > 16 - start) return D3DERR_INVALIDCALL;
    std::memcpy(data, vs_bool_ + start, sizeof(BOOL) * count);
    return D3D_OK;
}
HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
    return CopyIn(ps_float_, start, data, count);
}
HRESULT Device::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
    return CopyOut(ps_float_, start, data, count);
}
HRESULT Device::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
    return CopyIn(ps_int_, start, data, count);
}
HRESULT Device::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
    return CopyBools(ps_bool_, start, data, count);
}

HRESULT Device::SetMaximumFrameLatency(UINT frames) {
    if (frames > 16) return D3DERR_INVALIDCALL;
    // Zero asks for the default of 3, and the getter then reports 3, not 0.
    frame_latency_ = frames == 0 ? 3 : frames;
    return D3D_OK;
}

HRESULT Device::GetMaximumFrameLatency(UINT* frames) {
    if (frames == nullptr) return D3DERR_INVALIDCALL;
    *frames = frame_latency_;
    return D3D_OK;
}

// ---- Scenes and drawing

HRESULT Device::BeginScene() {
    Count(DeviceCall::Scene);
    // Scenes do not nest: a second begin, or an end without a begin, fails and leaves the flag
    // unchanged. The failed call is still counted.
    if (in_scene_) return D3DERR_INVALIDCALL;
    in_scene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    Count(DeviceCall::Scene);
    if (!in_scene_) return D3DERR_INVALIDCALL;
    in_scene_ = false;
    return D3D_OK;
}

// Works out the pixels a draw may touch: the viewport cut to the render target, then to the
// scissor if its test is on. The result may be empty, and its sides are never reversed.
RECT Device::ViewportRect() const {
    const Image& rt = static_cast<Surface*>(render_target_.object)->image;
    RECT r{static_cast<LONG>(viewport_.X), static_cast<LONG>(viewport_.Y),
           static_cast<LONG>(viewport_.X + viewport_.Width),
           static_cast<LONG>(viewport_.Y + viewport_.Height)};
    r = Intersect(r, RECT{0, 0, static_cast<LONG>(rt.width), static_cast<LONG>(rt.height)});
    if (rs_[D3DRS_SCISSORTESTENABLE]) r = Intersect(r, scissor_);
    return r;
}

HRESULT Device::DrawCommon(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride,
                           UINT vertex_count, const void* indices, int index_size) {
    VertexFormat vf;
    // Both public draw methods leave these checks to this method, so a null vertex pointer or a
    // zero count is caught here.
    if (vertices == nullptr || count == 0 || count > caps_.MaxPrimitiveCount)
        return D3DERR_INVALIDCALL;
    if (VerticesFor(type, count) == 0) return D3DERR_INVALIDCALL;
    // Vertices are described by the FVF alone. While a declaration is bound fvf_ is 0, so the draw
    // is refused. The stride may exceed the format's size but not fall below it.
    if (fvf_ == 0 || !ParseFvf(fvf_, vf) || stride < vf.size) return D3DERR_INVALIDCALL;
    DrawSetup setup;
    Surface* rt = static_cast<Surface*>(render_target_.object);
    setup.target = &rt->image;
    // Without a bound depth surface, setup.depth keeps its initial value.
    if (auto* ds = static_cast<Surface*>(depth_stencil_.object)) setup.depth = &ds->image;
    setup.clip = ViewportRect();
    // The rasterizer writes depth only inside the clip rectangle.
    if (setup.depth != nullptr && rs_[D3DRS_ZENABLE] != 0 && rs_[D3DRS_ZWRITEENABLE] != 0)
        setup.depth->DepthWritten(setup.clip);
    // The setup points at the device's own state arrays instead of copying them, so they must not
    // change until Draw returns.
    setup.rs = rs_;
    setup.tss = tss_;
    for (int i = 0; i < 8; ++i) {
        Sampler& s = setup.samplers[i];
        // Only the first 8 texture slots reach the rasterizer, each with its top mip level. A
        // volume texture fails the cast, so its sampler gets no image.
        if (auto* t = dynamic_cast<Texture*>(textures_[i].object)) s.image = &t->levels[0]->image;
        s.address_u = samp_[i][D3DSAMP_ADDRESSU];
        s.address_v = samp_[i][D3DSAMP_ADDRESSV];
        s.mag_filter = samp_[i][D3DSAMP_MAGFILTER];
        s.min_filter = samp_[i][D3DSAMP_MINFILTER];
    }
    setup.temp_register = (caps_.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0;
    // A nonzero switch turns the span path off. It is read at each draw, so a change takes effect
    // with the next one.
    setup.spans = host::GetSwitch("d3d9.raster.generic") == 0;
    (void)vertex_count;
    Draw(setup, vf, type, count, static_cast<const uint8_t*>(vertices), stride, indices,
         index_size);
    return D3D_OK;
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void* vertices,
                                UINT stride) {
    Count(DeviceCall::Draw);
    // The vertices are taken in order, so their number follows from the primitive type and count.
    // The null index pointer and size 0 mark the draw as not indexed.
    return DrawCommon(type, count, vertices, stride, VerticesFor(type, count), nullptr, 0);
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count,
                                       UINT count, const void* indices, D3DFORMAT index_format,
                                       const void* vertices, UINT stride) {
    Count(DeviceCall::Draw);
    // Checked before the loop below, which reads the indices as either 2 or 4 bytes wide.
    if (indices == nullptr || (index_format != D3DFMT_INDEX16 && index_format != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    UINT n = VerticesFor(type, count);
    if (n == 0) return D3DERR_INVALIDCALL;
    int size = index_format == D3DFMT_INDEX16 ? 2 : 4;
    // Every index must name one of the vertices the caller says it passes.
    uint64_t end = uint64_t(min_index) + vertex_count;
    for (UINT i = 0; i < n; ++i) {
        // The valid range runs from min_index up to but not including end: with min_index 4 and 3
        // vertices, indices 4, 5 and 6 pass and 7 fails. One bad index refuses the draw before any
        // pixel is written.
        uint32_t ix = size == 2 ? static_cast<const uint16_t*>(indices)[i]
                                : static_cast<const uint32_t*>(indices)[i];
        if (ix < min_index || ix >= end) return D3DERR_INVALIDCALL;
    }
    return DrawCommon(type, count, vertices, stride, vertex_count, indices, size);
}

// The kind must be a real one; DeviceCall::Count would index one past the array.
int DeviceCallCount(DeviceCall kind) {
    CallLog& log = Calls();
    std::lock_guard<std::mutex> hold(log.lock);
    return log.counts[static_cast<int>(kind)];
}

// Sums the counters rather than using the sequence's length, which stops at 4096.
int DeviceCallTotal() {
    CallLog& log = Calls();
    std::lock_guard<std::mutex> hold(log.lock);
    int total = 0;
    for (int n : log.counts) total += n;
    return total;
}

// Counters and sequence are cleared under one lock, so no call from another thread can land in one
// and be lost from the other.
void ResetDeviceCalls() {
    CallLog& log = Calls();
    std::lock_guard<std::mutex> hold(log.lock);
    for (int& n : log.counts) n = 0;
    log.sequence.clear();
}

std::vector<DeviceCall> DeviceCallSequence() {
    CallLog& log = Calls();
    std::lock_guard<std::mutex> hold(log.lock);
    // Returns a copy, made before the lock is released, so the caller can read it while other
    // threads go on logging.
    return log.sequence;
}

}  // namespace d3d9

/*
 * Answers the Direct3D 9 adapter-level calls for a single adapter, number 0, and for the HAL
 * device type, then builds devices on request. Format questions go through FindFormat, so a format
 * switched off in the host drops out of the mode lists, the format checks and device creation
 * together. CreateDevice and CreateDeviceEx share Create, which validates and completes a copy of
 * the presentation parameters, constructs and initializes a Device, and writes to the caller's
 * pointers after success. The two functions at the end create the Direct3D object itself and are
 * registered as exports of d3d9.dll.
 */
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/d3d9/device.h"
#include "platform/host/host.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/ole/ole.h"
#include "platform/win32/user/host_window.h"

namespace d3d9 {
namespace {

int BitsOf(D3DFORMAT f) {
    switch (f) {
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
            return 16;
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8R8G8B8:
            return 32;
        default:
            return 0;
    }
}

// The host's display modes are 5-6-5 at 16 bits and 8-8-8 at 32 bits.
bool ModeFormat(D3DFORMAT f) {
    // Both formats named below are in the format table, so a null result for one of them means the
    // host switched it off; its modes then vanish from enumeration too.
    const FormatInfo* info = FindFormat(f);
    return info != nullptr && (f == D3DFMT_R5G6B5 || f == D3DFMT_X8R8G8B8);
}

// ModeFormat is needed beside the bit count: X1R5G5B5 also has 16 bits, but must not match a
// 16-bit host mode, which is 5-6-5.
bool ModeMatches(const host::DisplayMode& m, D3DFORMAT f) {
    return ModeFormat(f) && m.bits == BitsOf(f);
}

}  // namespace

// A desktop depth other than 16, 24 included, is reported as X8R8G8B8. The host's format switches
// are not consulted here; Create runs the result through FindFormat afterwards.
D3DFORMAT DesktopFormat() {
    return host::GetHost().DesktopBits() == 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
}

D3DCAPS9 BuildCaps() {
    // Zeroed first, so a capability left unset below reads as absent. The switches are read again
    // on each call.
    D3DCAPS9 c{};
    c.DeviceType = D3DDEVTYPE_HAL;
    c.AdapterOrdinal = 0;
    c.PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
    c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW |
                          D3DPMISCCAPS_CULLCCW | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP;
    if (host::GetSwitch("d3d9.caps.no_blendop")) c.PrimitiveMiscCaps &= ~D3DPMISCCAPS_BLENDOP;
    if (host::GetSwitch("d3d9.caps.no_tssargtemp")) c.PrimitiveMiscCaps &= ~D3DPMISCCAPS_TSSARGTEMP;
    c.TextureCaps = D3DPTEXTURECAPS_ALPHA | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_VOLUMEMAP;
    if (host::GetSwitch("d3d9.caps.square_only")) c.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
    // One bit per blend factor from ZERO to INVBLENDFACTOR.
    c.SrcBlendCaps = c.DestBlendCaps = 0x7FFF;
    c.TextureOpCaps = (1u << D3DTOP_DISABLE) | (1u << D3DTOP_SELECTARG1) |
                      (1u << D3DTOP_SELECTARG2) | (1u << D3DTOP_MODULATE) |
                      (1u << D3DTOP_MODULATE2X) | (1u << D3DTOP_MODULATE4X) | (1u << D3DTOP_ADD) |
                      (1u << D3DTOP_SUBTRACT) | (1u << D3DTOP_BLENDDIFFUSEALPHA) |
                      (1u << D3DTOP_BLENDTEXTUREALPHA) | (1u << D3DTOP_BLENDFACTORALPHA) |
                      (1u << D3DTOP_BLENDCURRENTALPHA);
    // The default of -1 marks the switch as unset. A negative value keeps 2048, while zero or more
    // replaces both limits as given.
    int max_texture = host::GetSwitch("d3d9.caps.max_texture", -1);
    c.MaxTextureWidth = c.MaxTextureHeight =
        max_texture < 0 ? 2048 : static_cast<DWORD>(max_texture);
    c.MaxVolumeExtent = 256;
    c.MaxAnisotropy = 1;
    c.MaxTextureBlendStages = 8;
    c.MaxSimultaneousTextures = 8;
    c.MaxActiveLights = 8;
    c.MaxStreams = 1;
    c.MaxStreamStride = 255;
    c.MaxPrimitiveCount = 0xFFFFF;
    c.MaxVertexIndex = 0xFFFFFF;
    // One switch raises the default of both shader versions, and the separate vs and ps switches
    // still override it one by one.
    int model2 = host::GetSwitch("d3d9.caps.shader_model2");
    int vs = host::GetSwitch("d3d9.caps.vs_version", model2 ? 0x200 : 0x101);
    int ps = host::GetSwitch("d3d9.caps.ps_version", model2 ? 0x200 : 0x101);
    // The low half holds the major and minor version bytes and the high half tags the shader kind:
    // 0x200 gives 0xFFFE0200, vertex shader 2.0. The mask keeps a large switch value from spilling
    // into the tag.
    c.VertexShaderVersion = 0xFFFE0000u | (static_cast<DWORD>(vs) & 0xFFFF);
    c.PixelShaderVersion = 0xFFFF0000u | (static_cast<DWORD>(ps) & 0xFFFF);
    c.MaxVertexShaderConst = 256;
    return c;
}

// ---- Direct3D

Direct3D::Direct3D(bool ex) : ex_(ex) {
    // Balanced by the -1 in the destructor, so the count follows object lifetimes and not
    // references.
    CountLive(1);
}

Direct3D::~Direct3D() {
    CountLive(-1);
}

HRESULT Direct3D::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // One pointer serves all three ids because IDirect3D9Ex derives from IDirect3D9 and so from
    // IUnknown. An object made without ex_ refuses the Ex id, and a refusal also nulls the
    // caller's pointer.
    if (riid == IID_IUnknown || riid == IID_IDirect3D9 || (ex_ && riid == IID_IDirect3D9Ex)) {
        *ppv = static_cast<IDirect3D9Ex*>(this);
        // The returned pointer carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG Direct3D::AddRef() {
    return static_cast<ULONG>(++refs_);
}

ULONG Direct3D::Release() {
    // The new count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    long n = --refs_;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
}

HRESULT Direct3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* id) {
    if (adapter != 0 || id == nullptr) return D3DERR_INVALIDCALL;
    // Clears the fields not filled in below, such as the vendor and device ids, so the caller
    // never reads leftover memory.
    std::memset(id, 0, sizeof(*id));
    std::snprintf(id->Driver, sizeof(id->Driver), "doriz_d3d9");
    std::snprintf(id->Description, sizeof(id->Description), "DoRiz software rasterizer");
    std::snprintf(id->DeviceName, sizeof(id->DeviceName), "\\\\.\\DISPLAY1");
    // Four 16-bit parts from high to low, which reads as version 9.0.0.1.
    id->DriverVersion.QuadPart = 0x0009000000000001LL;
    return D3D_OK;
}

// Applies the same filter as EnumAdapterModes, so with an unchanged host the valid indices there
// run from 0 to this count minus one. A format that is no display mode format counts 0.
UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    if (adapter != 0) return 0;
    UINT n = 0;
    for (const auto& m : host::GetHost().DisplayModes())
        if (ModeMatches(m, format)) ++n;
    return n;
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index,
                                   D3DDISPLAYMODE* mode) {
    if (adapter != 0 || mode == nullptr) return D3DERR_INVALIDCALL;
    UINT n = 0;
    for (const auto& m : host::GetHost().DisplayModes()) {
        if (!ModeMatches(m, format)) continue;
        // The index counts matching modes, not host modes. With host depths 16, 32, 32 and
        // X8R8G8B8, index 1 skips the first mode, passes the second as n = 0 and returns the
        // third.
        if (n++ == index) {
            *mode = {static_cast<UINT>(m.width), static_cast<UINT>(m.height),
                     static_cast<UINT>(m.refresh), format};
            return D3D_OK;
        }
    }
    // Reached when the index is past the last match, which is how a caller looping without a count
    // learns to stop.
    return D3DERR_INVALIDCALL;
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
    if (adapter != 0 || mode == nullptr) return D3DERR_INVALIDCALL;
    host::Host& h = host::GetHost();
    *mode = {static_cast<UINT>(h.DesktopWidth()), static_cast<UINT>(h.DesktopHeight()),
             static_cast<UINT>(h.DesktopRefresh()), DesktopFormat()};
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format,
                                  D3DFORMAT back_buffer_format, BOOL windowed) {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    const FormatInfo* d = FindFormat(display_format);
    const FormatInfo* b = FindFormat(back_buffer_format);
    // The two formats are tested separately, not as a pair: the first needs the display flag, the
    // second the target flag. A8R8G8B8 therefore passes as a back buffer but not as a display
    // format.
    if (d == nullptr || !d->display || b == nullptr || !b->target) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                    DWORD usage, D3DRESOURCETYPE resource, D3DFORMAT format) {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    const FormatInfo* a = FindFormat(adapter_format);
    // A bad adapter format is an invalid call, whereas an unknown or disabled resource format
    // below is merely not available.
    if (a == nullptr || a->kind != FormatKind::Color) return D3DERR_INVALIDCALL;
    const FormatInfo* f = FindFormat(format);
    if (f == nullptr) return D3DERR_NOTAVAILABLE;
    // Must precede the switch on resource: depth formats have neither the texture nor the target
    // flag, so the surface case would refuse them. With this usage D24X8 passes as a surface but
    // not as a texture.
    if (usage & D3DUSAGE_DEPTHSTENCIL)
        return f->kind == FormatKind::Depth && resource == D3DRTYPE_SURFACE ? D3D_OK
                                                                            : D3DERR_NOTAVAILABLE;
    switch (resource) {
        case D3DRTYPE_TEXTURE:
        case D3DRTYPE_SURFACE:
            // The usage picks which flag decides. DXT1 passes as a plain texture and fails as a
            // render target.
            if (usage & D3DUSAGE_RENDERTARGET) return f->target ? D3D_OK : D3DERR_NOTAVAILABLE;
            return f->texture ? D3D_OK : D3DERR_NOTAVAILABLE;
        case D3DRTYPE_VOLUMETEXTURE:
            // Requiring the Color kind keeps block-compressed formats out of volume textures,
            // though they pass as ordinary ones.
            return f->kind == FormatKind::Color && !(usage & D3DUSAGE_RENDERTARGET)
                       ? D3D_OK
                       : D3DERR_NOTAVAILABLE;
        case D3DRTYPE_VERTEXBUFFER:
            return D3D_OK;
        case D3DRTYPE_INDEXBUFFER:
            return f->kind == FormatKind::Index ? D3D_OK : D3DERR_NOTAVAILABLE;
        default:
            return D3DERR_NOTAVAILABLE;
    }
}

HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                         D3DFORMAT render_target_format, D3DFORMAT depth_format) {
    if (adapter != 0) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    const FormatInfo* rt = FindFormat(render_target_format);
    const FormatInfo* ds = FindFormat(depth_format);
    // No pairing rule applies beyond the two kinds, so a 16-bit R5G6B5 target may go with a 32-bit
    // D24X8 depth buffer.
    if (rt == nullptr || !rt->target || ds == nullptr || ds->kind != FormatKind::Depth)
        return D3DERR_NOTAVAILABLE;
    return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    if (adapter != 0 || caps == nullptr) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    *caps = BuildCaps();
    return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
    if (device == nullptr) return D3DERR_INVALIDCALL;
    *device = nullptr;
    // Create writes an Ex pointer, so a local of that type receives it and converts to the base
    // interface on assignment. It stays null when Create fails.
    IDirect3DDevice9Ex* out = nullptr;
    HRESULT hr = Create(adapter, type, focus, flags, params, nullptr, false, &out);
    *device = out;
    return hr;
}

HRESULT Direct3D::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                 D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* mode,
                                 IDirect3DDevice9Ex** device) {
    if (device == nullptr) return D3DERR_INVALIDCALL;
    *device = nullptr;
    if (!ex_) return D3DERR_INVALIDCALL;
    return Create(adapter, type, focus, flags, params, mode, true, device);
}

HRESULT Direct3D::Create(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                         D3DPRESENT_PARAMETERS* params, const D3DDISPLAYMODEEX* mode,
                         bool ex_device, IDirect3DDevice9Ex** out) {
    if (adapter != 0 || params == nullptr) return D3DERR_INVALIDCALL;
    if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
    DWORD vp = flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                        D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly one vertex processing flag must be set. None leaves 0, and software with hardware
    // gives 0x60, which equals no single flag, so both are refused.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vp != D3DCREATE_MIXED_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    if (SwitchFails("create_device", device_calls_)) return D3DERR_NOTAVAILABLE;
    // Mixed processing is refused along with hardware, leaving software as the mode a caller can
    // fall back to.
    if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && host::GetSwitch("d3d9.fail.hardware_vp"))
        return D3DERR_NOTAVAILABLE;

    // Defaults are filled into a copy, so a failed call leaves the caller's structure as it was,
    // ready for another try.
    D3DPRESENT_PARAMETERS pp = *params;
    // Swap effects run from DISCARD (1) to COPY (3); a zeroed structure therefore fails here, as
    // do OVERLAY and FLIPEX.
    if (pp.BackBufferCount > 1 || pp.MultiSampleType != D3DMULTISAMPLE_NONE ||
        pp.SwapEffect < D3DSWAPEFFECT_DISCARD || pp.SwapEffect > D3DSWAPEFFECT_COPY)
        return D3DERR_INVALIDCALL;
    if (pp.BackBufferCount == 0) pp.BackBufferCount = 1;
    // Has to happen before the client size is read below, which needs the final window.
    if (pp.hDeviceWindow == nullptr) pp.hDeviceWindow = focus;
    if (pp.Windowed) {
        // An Ex device takes a display mode exactly when it is full screen, so a mode here and a
        // missing one in the other branch are both errors.
        if (ex_device && mode != nullptr) return D3DERR_INVALIDCALL;
        if (pp.BackBufferFormat == D3DFMT_UNKNOWN) pp.BackBufferFormat = DesktopFormat();
        // Each zero side is filled on its own: 640 by 0 in an 800 by 600 client area becomes 640
        // by 600. An empty client area gives 1, so no side stays zero.
        if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) {
            int w = 0, h = 0;
            win32::ClientSizeOf(pp.hDeviceWindow, w, h);
            if (pp.BackBufferWidth == 0) pp.BackBufferWidth = w > 0 ? static_cast<UINT>(w) : 1;
            if (pp.BackBufferHeight == 0) pp.BackBufferHeight = h > 0 ? static_cast<UINT>(h) : 1;
        }
        if (pp.FullScreen_RefreshRateInHz != 0) return D3DERR_INVALIDCALL;
    } else {
        if (ex_device && mode == nullptr) return D3DERR_INVALIDCALL;
        // Full screen gets no defaults: format and size must be stated, and D3DFMT_UNKNOWN fails
        // here.
        if (!ModeFormat(pp.BackBufferFormat)) return D3DERR_NOTAVAILABLE;
        if (pp.BackBufferWidth == 0 || pp.BackBufferHeight == 0) return D3DERR_INVALIDCALL;
        if (mode != nullptr &&
            (mode->Width != pp.BackBufferWidth || mode->Height != pp.BackBufferHeight))
            return D3DERR_INVALIDCALL;
    }
    // Matters mainly for windowed devices, whose format has not been checked yet; depth,
    // block-compressed and disabled formats stop here.
    const FormatInfo* bb = FindFormat(pp.BackBufferFormat);
    if (bb == nullptr || !bb->target) return D3DERR_NOTAVAILABLE;
    // Tested after the defaults, so a size taken from the window is bounded too. 8192 itself is
    // allowed.
    if (pp.BackBufferWidth > 8192 || pp.BackBufferHeight > 8192) return D3DERR_OUTOFVIDEOMEMORY;

    // The nothrow form turns a failed allocation into a null pointer and an error code instead of
    // an exception.
    auto* device = new (std::nothrow) Device(this, ex_device, focus, flags, pp);
    if (device == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = device->Initialize();
    // The half-started device is given up through Release, and the caller gets Initialize's own
    // error with params and out unwritten.
    if (FAILED(hr)) {
        device->Release();
        return hr;
    }
    *params = pp;
    *out = device;
    return D3D_OK;
}

}  // namespace d3d9

IDirect3D9* WINAPI Direct3DCreate9(UINT sdk_version) {
    // With a pointer as the return type, a wrong SDK version and a forced failure both show up as
    // null.
    if (sdk_version != D3D_SDK_VERSION || host::GetSwitch("d3d9.fail.create9")) return nullptr;
    return new d3d9::Direct3D(false);
}

HRESULT WINAPI Direct3DCreate9Ex(UINT sdk_version, IDirect3D9Ex** out) {
    if (out == nullptr) return D3DERR_INVALIDCALL;
    *out = nullptr;
    // Tested before the version, so a forced failure reports not available even when the version
    // is wrong as well.
    if (host::GetSwitch("d3d9.fail.create9"))
        return D3DERR_NOTAVAILABLE;
    if (sdk_version != D3D_SDK_VERSION) return D3DERR_INVALIDCALL;
    *out = new d3d9::Direct3D(true);
    return D3D_OK;
}

namespace {
// Being a namespace-scope object, it registers the names during static initialization, with no
// call from the code above.
win32::ModuleRegistration g_d3d9_module("d3d9.dll",
                                        {{"Direct3DCreate9", DORIZ_EXPORT(Direct3DCreate9)},
                                         {"Direct3DCreate9Ex", DORIZ_EXPORT(Direct3DCreate9Ex)}});
}  // namespace

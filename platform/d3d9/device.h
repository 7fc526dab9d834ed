// The Direct3D object, the device and its swap chain.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/objects.h"
#include "platform/host/host.h"

namespace d3d9 {

// The entry object: it answers questions about the adapter and makes devices. Lifetime is by
// reference count, not by scope, and both creation calls have one private counterpart in Create,
// whose arguments cover those of either call.
class Direct3D final : public IDirect3D9Ex {
  public:
    explicit Direct3D(bool ex);
    ~Direct3D() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // A single adapter is reported, and Direct3D numbers adapters from zero, so 0 is the one valid
    // adapter argument for the queries and creation calls below.
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT adapter, DWORD flags,
                                                   D3DADAPTER_IDENTIFIER9* id) override;
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index,
                                               D3DDISPLAYMODE* mode) override;
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT adapter, D3DDEVTYPE type,
                                              D3DFORMAT display_format,
                                              D3DFORMAT back_buffer_format, BOOL windowed) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT adapter, D3DDEVTYPE type,
                                                D3DFORMAT adapter_format, DWORD usage,
                                                D3DRESOURCETYPE resource,
                                                D3DFORMAT format) override;
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type,
                                                     D3DFORMAT adapter_format,
                                                     D3DFORMAT render_target_format,
                                                     D3DFORMAT depth_format) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                           D3DPRESENT_PARAMETERS* params,
                                           IDirect3DDevice9** device) override;
    HRESULT STDMETHODCALLTYPE CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                                             D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX* mode,
                                             IDirect3DDevice9Ex** device) override;

  private:
    // Takes what CreateDevice and CreateDeviceEx take between them. The plain call has no display
    // mode to give, so mode is a pointer that can be null, and ex_device tells the two kinds of
    // device apart.
    HRESULT Create(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                   D3DPRESENT_PARAMETERS* params, const D3DDISPLAYMODEEX* mode, bool ex_device,
                   IDirect3DDevice9Ex** out);

    // Starts at one because the code that constructs the object already holds a reference. It is
    // atomic so that AddRef and Release may come from different threads.
    std::atomic<long> refs_{1};
    bool ex_;
    int device_calls_ = 0;
};

// The capabilities as the switches make them.
D3DCAPS9 BuildCaps();
// The desktop's format by the host's depth.
D3DFORMAT DesktopFormat();

// Declared ahead because SwapChain points to a Device while Device owns a SwapChain. A pointer
// needs no complete type, so this is enough to break the circle.
class Device;

// A thin view of the device's one chain. It keeps no buffers, parameters or reference count of its
// own: calls are passed to the device or answered from the device's data, so chain and device
// cannot disagree.
class SwapChain final : public IDirect3DSwapChain9 {
  public:
    // Stores the pointer without adding a reference. The device owns this object, so a counted
    // reference back to it would form a cycle and keep both alive.
    explicit SwapChain(Device* device);
    ~SwapChain() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND dest_window,
                                      const RGNDATA* dirty, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT index, D3DBACKBUFFER_TYPE type,
                                            IDirect3DSurface9** surface) override;
    HRESULT STDMETHODCALLTYPE GetPresentParameters(D3DPRESENT_PARAMETERS* params) override;

  private:
    // Not owned, and used without a null check by the methods, so it must be a live device for the
    // whole life of the chain.
    Device* device_;
};

// Holds the complete pipeline state, the bound objects and the images that are shown. Setters
// record state which draws, clears and copies then work from, and a present scales the back buffer
// into a per-window frame and hands that to the host. Construction takes two steps: the
// constructor, then Initialize, which must succeed before the device is given out, since presents
// use the back buffer unchecked.
class Device final : public IDirect3DDevice9Ex {
  public:
    // A constructor has no result to return, so work that can be refused belongs in Initialize.
    // The parameters are held by value in params_, so the caller's structure need not outlive the
    // call.
    Device(Direct3D* d3d, bool ex, HWND focus, DWORD flags, const D3DPRESENT_PARAMETERS& params);
    ~Device() override;
    // Back buffer, depth buffer and display mode; D3D_OK or the reason it cannot be made.
    HRESULT Initialize();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetDeviceCaps(D3DCAPS9* caps) override;
    HRESULT STDMETHODCALLTYPE GetSwapChain(UINT index, IDirect3DSwapChain9** chain) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT chain, UINT index, D3DBACKBUFFER_TYPE type,
                                            IDirect3DSurface9** surface) override;
    // Shares PresentChain with SwapChain::Present, so both routes follow the same rules for loss,
    // scaling and pacing.
    HRESULT STDMETHODCALLTYPE Present(const RECT* source, const RECT* dest, HWND dest_window,
                                      const RGNDATA* dirty) override;
    HRESULT STDMETHODCALLTYPE SetDialogBoxMode(BOOL enable) override;

    HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage,
                                            D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DTexture9** texture, HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels,
                                                  DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                                  IDirect3DVolumeTexture9** texture,
                                                  HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                 IDirect3DVertexBuffer9** buffer,
                                                 HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format,
                                                D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                                                HANDLE* shared) override;
    // The three calls that follow make surfaces that stand alone, outside any texture. That
    // matters later, because StretchRect and ColorFill treat a texture's level more strictly than
    // a surface of its own.
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                                 D3DMULTISAMPLE_TYPE multisample, DWORD quality,
                                                 BOOL lockable, IDirect3DSurface9** surface,
                                                 HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                        D3DMULTISAMPLE_TYPE multisample,
                                                        DWORD quality, BOOL discard,
                                                        IDirect3DSurface9** surface,
                                                        HANDLE* shared) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format,
                                                          D3DPOOL pool, IDirect3DSurface9** surface,
                                                          HANDLE* shared) override;

    // The copy calls are told apart by pool. UpdateSurface and UpdateTexture go from system memory
    // to the default pool, GetRenderTargetData brings a render target back to system memory, and
    // StretchRect and ColorFill work within the default pool.
    HRESULT STDMETHODCALLTYPE UpdateSurface(IDirect3DSurface9* source, const RECT* source_rect,
                                            IDirect3DSurface9* dest,
                                            const POINT* dest_point) override;
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* source,
                                            IDirect3DBaseTexture9* dest) override;
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* render_target,
                                                  IDirect3DSurface9* dest) override;
    HRESULT STDMETHODCALLTYPE StretchRect(IDirect3DSurface9* source, const RECT* source_rect,
                                          IDirect3DSurface9* dest, const RECT* dest_rect,
                                          D3DTEXTUREFILTERTYPE filter) override;
    HRESULT STDMETHODCALLTYPE ColorFill(IDirect3DSurface9* surface, const RECT* rect,
                                        D3DCOLOR color) override;

    // Clear uses the bound target without a null test, so a render target must stay bound whenever
    // drawing calls can arrive. The depth surface may be absent.
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** surface) override;

    HRESULT STDMETHODCALLTYPE BeginScene() override;
    HRESULT STDMETHODCALLTYPE EndScene() override;
    HRESULT STDMETHODCALLTYPE Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color,
                                    float z, DWORD stencil) override;

    HRESULT STDMETHODCALLTYPE SetTransform(D3DTRANSFORMSTATETYPE state,
                                           const D3DMATRIX* matrix) override;
    HRESULT STDMETHODCALLTYPE GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
    // The viewport bounds more than drawing: Clear takes ViewportRect as its area and crops the
    // caller's rectangles to it.
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* viewport) override;
    HRESULT STDMETHODCALLTYPE SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT STDMETHODCALLTYPE GetMaterial(D3DMATERIAL9* material) override;
    HRESULT STDMETHODCALLTYPE SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT STDMETHODCALLTYPE GetLight(DWORD index, D3DLIGHT9* light) override;
    HRESULT STDMETHODCALLTYPE LightEnable(DWORD index, BOOL enable) override;
    HRESULT STDMETHODCALLTYPE GetLightEnable(DWORD index, BOOL* enable) override;
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
    HRESULT STDMETHODCALLTYPE SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                   DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type,
                                                   DWORD* value) override;
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type,
                                              DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type,
                                              DWORD* value) override;
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* rect) override;
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* rect) override;

    // The vertices come straight from the caller's memory and are needed just for the duration of
    // the call, so no buffer has to be created or bound first.
    HRESULT STDMETHODCALLTYPE DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count,
                                              const void* vertices, UINT stride) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index,
                                                     UINT vertex_count, UINT count,
                                                     const void* indices, D3DFORMAT index_format,
                                                     const void* vertices, UINT stride) override;

    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(
        const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) override;
    HRESULT STDMETHODCALLTYPE
    SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
    HRESULT STDMETHODCALLTYPE
    GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
    // A vertex layout can be given as an FVF code or as a declaration object. The device has a
    // field for each, fvf_ and declaration_.
    HRESULT STDMETHODCALLTYPE SetFVF(DWORD fvf) override;
    HRESULT STDMETHODCALLTYPE GetFVF(DWORD* fvf) override;

    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* function,
                                                 IDirect3DVertexShader9** shader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** shader) override;
    // Both start and count are in registers of four floats, not in floats. A start of 10 with a
    // count of 2 covers registers 10 and 11 and reads 8 floats. The range has to end within the
    // 256 registers of vs_float_.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT start, const float* data,
                                                       UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT start, float* data,
                                                       UINT count) override;
    // Integer registers also have four components, so a count of 2 reads 8 ints. There are 16 of
    // them.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT start, const int* data,
                                                       UINT count) override;
    // Boolean registers hold one value, so here count is simply the number of BOOLs read.
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT start, const BOOL* data,
                                                       UINT count) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* function,
                                                IDirect3DPixelShader9** shader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** shader) override;
    // Counts in four-float registers like the vertex version, but the pixel shader file is
    // smaller: 224 registers, so the last valid start is 223.
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT start, const float* data,
                                                      UINT count) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT start, const int* data,
                                                      UINT count) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT start, const BOOL* data,
                                                      UINT count) override;

    // The value sets how many presented frames may wait for their blank before WaitForQueueRoom
    // blocks. That method treats zero as one.
    HRESULT STDMETHODCALLTYPE SetMaximumFrameLatency(UINT frames) override;
    HRESULT STDMETHODCALLTYPE GetMaximumFrameLatency(UINT* frames) override;

    // Shared with the swap chain and the objects.
    HRESULT PresentChain(const RECT* source, const RECT* dest, HWND dest_window);
    // Lends the surface without adding a reference. The device keeps ownership, so a caller that
    // hands it to the application must add one.
    Surface* back_buffer() const { return back_buffer_.get(); }
    // Returned by reference into the device. SwapChain::GetPresentParameters copies from it, so
    // the application gets its own structure.
    const D3DPRESENT_PARAMETERS& params() const { return params_; }
    const D3DCAPS9& caps() const { return caps_; }
    bool ex() const { return ex_; }
    // "d3d9.fail.<name>" for this device's calls of that kind.
    bool Fails(const char* name);

  private:
    // One slot for a bound object, null when nothing is bound. The pointer has the common base
    // type, so whoever reads a slot casts it to the kind that slot holds, as Clear does with
    // Surface; binding another kind there would make that cast invalid. Changes should go through
    // Set, not through the pointer.
    struct Binding {
        DeviceChild* object = nullptr;
        void Set(DeviceChild* o);
    };

    void ResetStates();
    // Takes the vertex count as well as the primitive count, because one does not give the other
    // without the type: two triangles use 6 vertices as a list but 4 as a strip, and with indices
    // the vertices can be shared freely.
    HRESULT DrawCommon(D3DPRIMITIVETYPE type, UINT count, const void* vertices, UINT stride,
                       UINT vertex_count, const void* indices, int index_size);
    // The owner and usage given here decide what the surface may do later: StretchRect and
    // ColorFill turn away a texture's level that lacks render target usage.
    HRESULT CreateSurface(Surface::Owner owner, UINT width, UINT height, D3DFORMAT format,
                          DWORD usage, D3DPOOL pool, bool lockable, IDirect3DSurface9** out);
    // Clear writes pixel rows inside this rectangle without testing it against the image again, so
    // the result has to lie on the bound render target.
    RECT ViewportRect() const;
    void WaitForQueueRoom();

    // Counts references to the device and its swap chain together, because the chain forwards its
    // AddRef and Release here.
    std::atomic<long> refs_{1};
    Direct3D* d3d_;
    bool ex_;
    // The last choice of window for a present, used when neither the call nor params_ names one.
    HWND focus_;
    DWORD flags_;
    D3DPRESENT_PARAMETERS params_;
    D3DCAPS9 caps_;
    bool display_mode_set_ = false;
    // The image presents read from. It is declared before swap_chain_, so on destruction the chain
    // goes first.
    std::unique_ptr<Surface> back_buffer_;
    std::unique_ptr<SwapChain> swap_chain_;
    std::map<std::string, int> calls_;

    // State.
    DWORD rs_[D3DRS_COUNT];
    // These tables have no initialiser here, unlike the shader constants below, so they must be
    // filled before anything reads them.
    DWORD tss_[8][D3DTSS_COUNT];
    DWORD samp_[16][D3DSAMP_COUNT];
    // One slot for each of the 16 samplers in samp_. The stage states in tss_ cover just the first
    // 8.
    Binding textures_[16];
    Binding render_target_, depth_stencil_, declaration_, vertex_shader_, pixel_shader_;
    DWORD fvf_ = 0;
    D3DVIEWPORT9 viewport_{};
    RECT scissor_{};
    // Direct3D's own numbers for these states are far apart (view is 2, texture 0 is 16, world is
    // 256), so a state has to be mapped to its place here. Texture 2, for example, is at 3 + 2 =
    // 5.
    D3DMATRIX transforms_[11];  // world, view, projection, texture 0 to 7
    D3DMATERIAL9 material_{};
    // A map, because the application picks light indices freely and they may be large with wide
    // gaps. The enable flags are kept apart from the light's description.
    std::map<DWORD, D3DLIGHT9> lights_;
    std::map<DWORD, BOOL> light_enabled_;
    // The shader constants start as zero, so a register the application has not set reads as a
    // defined value.
    float vs_float_[256][4] = {};
    int vs_int_[16][4] = {};
    BOOL vs_bool_[16] = {};
    float ps_float_[224][4] = {};
    int ps_int_[16][4] = {};
    BOOL ps_bool_[16] = {};
    // Three frames may wait unless the application asks for another number, which is Direct3D's
    // usual default.
    UINT frame_latency_ = 3;
    // Blank numbers in rising order, oldest at the front. WaitForQueueRoom relies on that order
    // when it drops shown frames from the front and stops at the first one still due.
    std::deque<uint64_t> queued_blanks_;  // the blank each presented, unshown frame goes out at
    bool in_scene_ = false;
    // Once lost, always lost: only a new device presents again.
    bool lost_ = false;
    // What each window shows: Present copies into it and hands the whole image on.
    std::map<HWND, host::Frame> windows_;
};

}  // namespace d3d9

// The objects a device creates. Reference counts are real: an object with references keeps
// its device alive, and the device's own bindings (textures set on stages, the render target,
// the depth buffer, shaders) hold objects without keeping the device alive, so releasing every
// reference the caller took frees everything.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/formats.h"

namespace d3d9 {

class Device;

// The live-object counter behind LiveObjectCount.
void CountLive(int delta);

// "d3d9.fail.<name>" = N fails the N-th and later calls counted by `calls`.
bool SwitchFails(const char* name, int& calls);

// Reference counting of everything a device creates. While references exist the object holds
// one on its device; holds are the device's own and do not.
class DeviceChild {
  public:
    explicit DeviceChild(Device* device);
    DeviceChild(const DeviceChild&) = delete;
    DeviceChild& operator=(const DeviceChild&) = delete;
    virtual ~DeviceChild();

    ULONG ChildAddRef();
    ULONG ChildRelease();
    virtual void Hold();
    virtual void Unhold();
    Device* device() const { return device_; }

  protected:
    Device* device_;
    std::atomic<long> refs_{1};
    int holds_ = 0;
};

// The pixels of one surface or texture level.
struct Image {
    const FormatInfo* info = nullptr;
    uint32_t width = 0, height = 0;
    size_t pitch = 0;
    std::vector<uint8_t> bytes;
    std::vector<float> depth;  // depth formats: one value per pixel
    // Depth formats: every value outside depth_changed is depth_base (an empty rectangle: the
    // whole buffer is), so a clear to that value rewrites only the part a draw has changed.
    float depth_base = 1.0f;
    RECT depth_changed{};
    // Block formats expanded to 0xAARRGGBB for sampling; refreshed after every change.
    std::vector<uint32_t> expanded;
    bool expanded_valid = false;

    void Allocate(const FormatInfo* format, uint32_t w, uint32_t h);
    uint8_t* Row(uint32_t y) { return bytes.data() + y * pitch; }
    const uint8_t* Row(uint32_t y) const { return bytes.data() + y * pitch; }
    void Touch() { expanded_valid = false; }
    // Depth values inside `r` may have been written since the last clear.
    void DepthWritten(const RECT& r);
    // Sets the depth values inside `r` (kept on the image) to `value`.
    void ClearDepth(const RECT& r, float value);
    // 0xAARRGGBB pixels of a block format, expanded on demand.
    const uint32_t* Expanded();
};

class Texture;

class Surface final : public IDirect3DSurface9, public DeviceChild {
  public:
    enum class Owner { Self, Texture, Device };

    // Standalone surfaces take a device reference; contained ones count with their owner.
    Surface(Device* device, Owner owner, IUnknown* container, const FormatInfo* format,
            uint32_t width, uint32_t height, DWORD usage, D3DPOOL pool, bool lockable);
    ~Surface() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect,
                                       DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect() override;
    void Hold() override;
    void Unhold() override;

    Image image;
    Owner owner;
    IUnknown* container;
    DWORD usage;
    D3DPOOL pool;
    bool lockable;
    bool locked = false;
    int level = 0;
};

class Texture final : public IDirect3DTexture9, public DeviceChild {
  public:
    Texture(Device* device, const FormatInfo* format, uint32_t width, uint32_t height,
            uint32_t levels, DWORD usage, D3DPOOL pool);
    ~Texture() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ChildAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ChildRelease(); }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override;
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                       DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override;

    // What changed since the last UpdateTexture from this texture, in level-0 pixels: locks and
    // copies into any level add to it, and a new texture has changed everywhere.
    void MarkDirty(UINT level, const RECT* rect);
    // The changed rectangle, which is then forgotten; false when nothing changed.
    bool TakeDirty(RECT& out);

    std::vector<std::unique_ptr<Surface>> levels;
    DWORD usage;
    D3DPOOL pool;

  private:
    RECT dirty_{};
    bool has_dirty_ = false;
};

class VolumeTexture final : public IDirect3DVolumeTexture9, public DeviceChild {
  public:
    struct Level {
        uint32_t width, height, depth;
        size_t row_pitch, slice_pitch;
        std::vector<uint8_t> bytes;
        bool locked = false;
    };

    VolumeTexture(Device* device, const FormatInfo* format, uint32_t width, uint32_t height,
                  uint32_t depth, uint32_t levels, DWORD usage, D3DPOOL pool);
    ~VolumeTexture() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ChildAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ChildRelease(); }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
    DWORD STDMETHODCALLTYPE GetLevelCount() override;
    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box,
                                      DWORD flags) override;
    HRESULT STDMETHODCALLTYPE UnlockBox(UINT level) override;

    const FormatInfo* format;
    std::vector<Level> levels;
    DWORD usage;
    D3DPOOL pool;
};

// Vertex and index buffers: bytes in memory, locked by range.
template <class Interface, class Desc>
class Buffer final : public Interface, public DeviceChild {
  public:
    Buffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, DWORD fvf, D3DPOOL pool);
    ~Buffer() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ChildAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ChildRelease(); }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override;
    HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Unlock() override;
    HRESULT STDMETHODCALLTYPE GetDesc(Desc* desc) override;

    std::vector<uint8_t> bytes;
    DWORD usage;
    D3DFORMAT format;
    DWORD fvf;
    D3DPOOL pool;
    bool locked = false;
};
using VertexBuffer = Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
using IndexBuffer = Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// Shaders and declarations: stored, never run.
template <class Interface>
class Stored final : public Interface, public DeviceChild {
  public:
    Stored(Device* device, std::vector<DWORD> data);
    ~Stored() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ChildAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ChildRelease(); }
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override;

    std::vector<DWORD> data;
};
using VertexShader = Stored<IDirect3DVertexShader9>;
using PixelShader = Stored<IDirect3DPixelShader9>;
using VertexDeclaration = Stored<IDirect3DVertexDeclaration9>;

// The device-side object behind an interface pointer the caller passes in; null for null.
Surface* AsSurface(IDirect3DSurface9* s);
Texture* AsTexture(IDirect3DBaseTexture9* t);
VolumeTexture* AsVolumeTexture(IDirect3DBaseTexture9* t);

}  // namespace d3d9

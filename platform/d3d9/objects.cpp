/*
 * Implements the objects a device hands out: reference counts that tie each object's life to its
 * device, and memory that callers lock, write and unlock. Calls on a mip level's surface go to its
 * texture for counting and holding, so a texture and its levels live and die together. Locks check
 * their arguments, return a pointer into the object's own storage and set a flag that refuses a
 * second lock until the unlock. Texture locks also grow a dirty rectangle that TakeDirty hands
 * over and forgets. Depth images remember their last full clear so that a repeated clear touches
 * little memory.
 */
#include "platform/d3d9/objects.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/d3d9/d3d9_testing.h"
#include "platform/d3d9/device.h"
#include "platform/host/host.h"
#include "platform/win32/ole/ole.h"

namespace d3d9 {
namespace {

// Counts DeviceChild instances, and each texture level is one through its Surface: a texture with
// three levels adds 4, a volume texture adds 1 whatever its level count.
std::atomic<int> g_live{0};

// A lock rectangle must lie inside the level and, for blocks, start and end on block edges.
bool ValidLockRect(const Image& im, const RECT* r) {
    // A null rectangle means the whole level.
    if (r == nullptr) return true;
    if (r->left < 0 || r->top < 0 || r->left >= r->right || r->top >= r->bottom) return false;
    if (static_cast<uint32_t>(r->right) > im.width || static_cast<uint32_t>(r->bottom) > im.height)
        return false;
    if (im.info->kind == FormatKind::Block) {
        if ((r->left & 3) || (r->top & 3)) return false;
        // A right edge off the 4-pixel grid is accepted only at the level's own edge. In a level 6
        // wide, right = 6 passes and right = 5 fails; without this, levels of 2x2 or 1x1 could not
        // be locked by rectangle.
        if ((r->right & 3) && static_cast<uint32_t>(r->right) != im.width) return false;
        if ((r->bottom & 3) && static_cast<uint32_t>(r->bottom) != im.height) return false;
    }
    return true;
}

// Shared by all surface locks. The checks run before anything is changed, so a refused lock leaves
// both `out` and `locked` as they were.
HRESULT LockImage(Image& im, bool& locked, D3DLOCKED_RECT* out, const RECT* rect, Device* device) {
    if (out == nullptr || locked || im.info->kind == FormatKind::Depth) return D3DERR_INVALIDCALL;
    if (!ValidLockRect(im, rect)) return D3DERR_INVALIDCALL;
    if (device != nullptr && device->Fails("lock")) return D3DERR_INVALIDCALL;
    size_t x = rect ? static_cast<size_t>(rect->left) : 0,
           y = rect ? static_cast<size_t>(rect->top) : 0;
    if (im.info->kind == FormatKind::Block) {
        // Pixels become block units. With 8-byte blocks, left = 8 and top = 4 give x = 8 / 4 * 8 =
        // 16 bytes and y = 1 block row, so pBits lies one pitch plus 16 bytes into the level.
        x = x / 4 * im.info->bytes;
        y /= 4;
    } else {
        x *= im.info->bytes;
    }
    // The pitch is that of the whole level, even for a small rectangle, so callers must step by it
    // and not by the rectangle's width.
    out->Pitch = static_cast<INT>(im.pitch);
    out->pBits = im.bytes.data() + y * im.pitch + x;
    locked = true;
    // Writes through any lock land in the pixels, a read-only one included.
    im.Touch();
    return D3D_OK;
}

// On success the caller owns one more device reference and must release it. Without a device the
// call fails and leaves null in `out`.
HRESULT GetDeviceOf(Device* device, IDirect3DDevice9** out) {
    if (out == nullptr) return D3DERR_INVALIDCALL;
    *out = device;
    if (device == nullptr) return D3DERR_INVALIDCALL;
    device->AddRef();
    return D3D_OK;
}

// Answers IID_IUnknown and nothing else; even an object's own interface id gets E_NOINTERFACE and
// a null pointer. The AddRef is virtual, so for a contained surface it counts on the container.
HRESULT QueryUnknown(IUnknown* self, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown) {
        *ppv = self;
        self->AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

}  // namespace

void CountLive(int delta) {
    g_live += delta;
}

int LiveObjectCount() {
    return g_live.load();
}

// The counter advances even while the switch is off. With N = 3, calls 1 and 2 pass and call 3
// onwards fails; if N is set to 3 after five calls, the next one fails at once.
bool SwitchFails(const char* name, int& calls) {
    int n = host::GetSwitch(std::string("d3d9.fail.") + name);
    ++calls;
    return n > 0 && calls >= n;
}

// ---- DeviceChild

DeviceChild::DeviceChild(Device* device) : device_(device) {
    // This matches the initial refs_ of 1: the object keeps one device reference for as long as
    // refs_ is above zero, however large it grows.
    if (device_ != nullptr) device_->AddRef();
    CountLive(1);
}

DeviceChild::~DeviceChild() {
    CountLive(-1);
}

// A count going from 0 to 1 means the object was kept alive by a hold alone and is being handed
// out again, so it must take back the device reference that ChildRelease returned.
ULONG DeviceChild::ChildAddRef() {
    long n = ++refs_;
    if (n == 1 && device_ != nullptr) device_->AddRef();
    return static_cast<ULONG>(n);
}

ULONG DeviceChild::ChildRelease() {
    long n = --refs_;
    if (n != 0) return static_cast<ULONG>(n);
    // Copied first because `delete this` may destroy the member before the device is released
    // below.
    Device* device = device_;
    if (holds_ == 0) delete this;
    // The device may go now; its bindings then free this object if they still held it.
    if (device != nullptr) device->Release();
    return 0;
}

void DeviceChild::Hold() {
    ++holds_;
}

// The object goes when both counts are zero, whichever falls last. No device reference is returned
// here, since ChildRelease did that when refs_ reached zero.
void DeviceChild::Unhold() {
    if (--holds_ == 0 && refs_ == 0) delete this;
}

// ---- Image

void Image::Allocate(const FormatInfo* format, uint32_t w, uint32_t h) {
    info = format;
    width = w;
    height = h;
    // Depth images hold floats only: `bytes` gets no storage and the pitch is 0, so Row is of no
    // use on them. Filling with 1.0 and an empty changed rectangle establishes the depth_base rule
    // from the start.
    if (format->kind == FormatKind::Depth) {
        depth.assign(static_cast<size_t>(w) * h, 1.0f);
        depth_base = 1.0f;
        depth_changed = {};
        pitch = 0;
        return;
    }
    pitch = RowPitch(*format, w);
    bytes.assign(pitch * StorageRows(*format, h), 0);
    Touch();
}

namespace {

// Inverted rectangles count as empty too, which the results of Common depend on.
bool EmptyRect(const RECT& r) {
    return r.left >= r.right || r.top >= r.bottom;
}

// Rectangles that do not meet give an inverted result, such as left 20 and right 10, so callers
// must test it with EmptyRect before using its size.
RECT Common(const RECT& a, const RECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

// The smallest rectangle holding both; an empty one adds nothing.
RECT Bounds(const RECT& a, const RECT& b) {
    if (EmptyRect(a)) return b;
    if (EmptyRect(b)) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// Bit for bit, so that a clear to -0 or to a NaN is never taken for one to 0 or skipped.
bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The rectangle must already be clipped to the image, as nothing here checks bounds.
void FillDepth(Image& im, const RECT& r, float value) {
    if (EmptyRect(r)) return;
    const size_t n = static_cast<size_t>(r.right - r.left);
    float* first = im.depth.data() + size_t(r.top) * im.width + r.left;
    std::fill_n(first, n, value);
    // The first row serves as the pattern for the others, copied with the image width as the
    // stride.
    for (LONG y = r.top + 1; y < r.bottom; ++y)
        std::memcpy(first + size_t(y - r.top) * im.width, first, sizeof(float) * n);
}

}  // namespace

// Clipping first keeps the changed rectangle inside the image, so FillDepth can later use it
// unchecked. The result is one bounding box, which may include untouched pixels; that costs time
// but not correctness.
void Image::DepthWritten(const RECT& r) {
    const RECT all{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    depth_changed = Bounds(depth_changed, Common(r, all));
}

void Image::ClearDepth(const RECT& r, float value) {
    const RECT all{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    const RECT part = Common(r, all);
    if (EmptyRect(part)) return;
    // With depth_base 1.0 and changes inside {10, 10, 50, 50}, clearing a whole 640x480 image to
    // 1.0 rewrites 40 x 40 = 1600 values instead of 307200.
    if (SameBits(value, depth_base)) {
        // Outside the changed rectangle the values are this one already.
        FillDepth(*this, Common(part, depth_changed), value);
        // The changed rectangle is dropped only when the clear covered all of it. After a partial
        // cover it stays at full size, because the remaining part may still differ from
        // depth_base.
        if (EmptyRect(depth_changed) ||
            (part.left <= depth_changed.left && part.top <= depth_changed.top &&
             part.right >= depth_changed.right && part.bottom >= depth_changed.bottom))
            depth_changed = {};
        return;
    }
    FillDepth(*this, part, value);
    // Only a clear of the whole image may change depth_base, since the value must hold everywhere
    // outside the changed rectangle. A smaller clear to another value counts as a change, like a
    // draw.
    if (part.left == 0 && part.top == 0 && part.right == all.right && part.bottom == all.bottom) {
        depth_base = value;
        depth_changed = {};
    } else {
        depth_changed = Bounds(depth_changed, part);
    }
}

// The result is cached until Touch, so code that writes to `bytes` must call Touch or sampling
// will see old pixels.
const uint32_t* Image::Expanded() {
    if (!expanded_valid) {
        expanded.resize(static_cast<size_t>(width) * height);
        DecodeBlocks(info->format, bytes.data(), pitch, width, height, expanded.data());
        expanded_valid = true;
    }
    return expanded.data();
}

// ---- Surface

Surface::Surface(Device* device, Owner owner_kind, IUnknown* owner_object, const FormatInfo* format,
                 uint32_t width, uint32_t height, DWORD usage_flags, D3DPOOL pool_kind,
                 bool can_lock)
    : DeviceChild(owner_kind == Owner::Self ? device : nullptr),
      owner(owner_kind),
      container(owner_object),
      usage(usage_flags),
      pool(pool_kind),
      lockable(can_lock) {
    // Contained surfaces reach their device through the container.
    if (owner != Owner::Self) device_ = device;
    image.Allocate(format, width, height);
}

Surface::~Surface() = default;

HRESULT Surface::QueryInterface(REFIID riid, void** ppv) {
    return QueryUnknown(this, riid, ppv);
}

// A contained surface leaves its own refs_ alone, so a reference to one mip level keeps the whole
// texture alive.
ULONG Surface::AddRef() {
    if (owner == Owner::Self) return ChildAddRef();
    return container->AddRef();
}

// For a contained surface the last release may destroy the container and this surface with it, so
// no member may be read after the call.
ULONG Surface::Release() {
    if (owner == Owner::Self) return ChildRelease();
    return container->Release();
}

// Holding a level holds its texture, so a level bound to the device survives after the caller
// releases the texture. A device-owned surface needs no hold and the call does nothing.
void Surface::Hold() {
    if (owner == Owner::Self)
        DeviceChild::Hold();
    else if (owner == Owner::Texture)
        dynamic_cast<Texture*>(container)->Hold();
}

// Must choose the same branch as Hold, or the counts would no longer pair up.
void Surface::Unhold() {
    if (owner == Owner::Self)
        DeviceChild::Unhold();
    else if (owner == Owner::Texture)
        dynamic_cast<Texture*>(container)->Unhold();
}

HRESULT Surface::GetDevice(IDirect3DDevice9** out) {
    return GetDeviceOf(device_, out);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
    if (desc == nullptr) return D3DERR_INVALIDCALL;
    desc->Format = image.info->format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = usage;
    desc->Pool = pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = image.width;
    desc->Height = image.height;
    return D3D_OK;
}

// The flags are not looked at. Texture::LockRect also ends up here, so a lock marks the texture
// dirty whether it came through the texture or through the level's surface.
HRESULT Surface::LockRect(D3DLOCKED_RECT* locked_rect, const RECT* rect, DWORD flags) {
    if (!lockable) return D3DERR_INVALIDCALL;
    HRESULT hr = LockImage(image, locked, locked_rect, rect, device_);
    // A read-only lock counts too: its writes land in the pixels as well.
    if (hr == D3D_OK && owner == Owner::Texture)
        dynamic_cast<Texture*>(container)->MarkDirty(static_cast<UINT>(level), rect);
    return hr;
}

HRESULT Surface::UnlockRect() {
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    // The lock already did this, but sampling while the surface was locked may have expanded
    // half-written blocks, so the cache is dropped again.
    image.Touch();
    return D3D_OK;
}

// ---- Texture

Texture::Texture(Device* device, const FormatInfo* format, uint32_t width, uint32_t height,
                 uint32_t level_count, DWORD usage_flags, D3DPOOL pool_kind)
    : DeviceChild(device), usage(usage_flags), pool(pool_kind) {
    // Default-pool textures are lockable only when dynamic, and render targets never.
    bool lockable =
        (pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC)) && !(usage & D3DUSAGE_RENDERTARGET);
    // Each level halves the size, never below 1: an 8x2 texture gets 8x2, 4x1, 2x1 and 1x1.
    for (uint32_t i = 0; i < level_count; ++i) {
        auto s = std::make_unique<Surface>(device, Surface::Owner::Texture, this, format,
                                           std::max(1u, width >> i), std::max(1u, height >> i),
                                           usage, pool, lockable);
        s->level = static_cast<int>(i);
        levels.push_back(std::move(s));
    }
    // Must follow the loop, because MarkDirty takes its size from level 0 and returns early when
    // there are no levels.
    MarkDirty(0, nullptr);
}

Texture::~Texture() = default;

// Scales a rectangle of the given level up to level 0: {1, 1, 3, 2} in level 2 becomes {4, 4, 12,
// 8}. A null rectangle marks the whole texture.
void Texture::MarkDirty(UINT level, const RECT* rect) {
    if (levels.empty()) return;
    const Image& top = levels[0]->image;
    RECT r{0, 0, static_cast<LONG>(top.width), static_cast<LONG>(top.height)};
    if (rect != nullptr) {
        r = {rect->left << level, rect->top << level, rect->right << level, rect->bottom << level};
        // Levels stopped at 1 pixel scale past the edge. In an 8x2 texture, level 2 is 2x1, so
        // bottom = 1 becomes 4 and is cut back to 2.
        r.right = std::min<LONG>(r.right, static_cast<LONG>(top.width));
        r.bottom = std::min<LONG>(r.bottom, static_cast<LONG>(top.height));
    }
    // TakeDirty clears only the flag, so dirty_ may still hold an old rectangle here and must be
    // replaced rather than joined.
    if (!has_dirty_) {
        dirty_ = r;
        has_dirty_ = true;
        return;
    }
    dirty_ = {std::min(dirty_.left, r.left), std::min(dirty_.top, r.top),
              std::max(dirty_.right, r.right), std::max(dirty_.bottom, r.bottom)};
}

// Taking the rectangle resets it, so a caller that then fails to copy must mark the area again.
// When the result is false, `out` is untouched.
bool Texture::TakeDirty(RECT& out) {
    if (!has_dirty_) return false;
    out = dirty_;
    has_dirty_ = false;
    return true;
}

HRESULT Texture::QueryInterface(REFIID riid, void** ppv) {
    return QueryUnknown(this, riid, ppv);
}

HRESULT Texture::GetDevice(IDirect3DDevice9** out) {
    return GetDeviceOf(device_, out);
}

DWORD Texture::GetLevelCount() {
    return static_cast<DWORD>(levels.size());
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    return levels[level]->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    *surface = levels[level].get();
    // The reference goes on the texture, which is where the surface's own Release will return it.
    AddRef();
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    return levels[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
    if (level >= levels.size()) return D3DERR_INVALIDCALL;
    return levels[level]->UnlockRect();
}

// ---- VolumeTexture

VolumeTexture::VolumeTexture(Device* device, const FormatInfo* fmt, uint32_t width, uint32_t height,
                             uint32_t depth, uint32_t level_count, DWORD usage_flags,
                             D3DPOOL pool_kind)
    : DeviceChild(device), format(fmt), usage(usage_flags), pool(pool_kind) {
    // Depth halves along with width and height: 16x8x4 is followed by 8x4x2, 4x2x1 and so on. Each
    // level owns a zeroed block of memory holding its slices one after another.
    for (uint32_t i = 0; i < level_count; ++i) {
        Level l;
        l.width = std::max(1u, width >> i);
        l.height = std::max(1u, height >> i);
        l.depth = std::max(1u, depth >> i);
        l.row_pitch = RowPitch(*fmt, l.width);
        l.slice_pitch = l.row_pitch * l.height;
        l.bytes.assign(l.slice_pitch * l.depth, 0);
        levels.push_back(std::move(l));
    }
}

VolumeTexture::~VolumeTexture() = default;

HRESULT VolumeTexture::QueryInterface(REFIID riid, void** ppv) {
    return QueryUnknown(this, riid, ppv);
}

HRESULT VolumeTexture::GetDevice(IDirect3DDevice9** out) {
    return GetDeviceOf(device_, out);
}

DWORD VolumeTexture::GetLevelCount() {
    return static_cast<DWORD>(levels.size());
}

HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
    if (level >= levels.size() || desc == nullptr) return D3DERR_INVALIDCALL;
    const Level& l = levels[level];
    *desc = {format->format, D3DRTYPE_VOLUMETEXTURE, usage, pool, l.width, l.height, l.depth};
    return D3D_OK;
}

// Each level has its own lock flag, so different levels can be locked at once. Default-pool
// volumes can be locked only when dynamic.
HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) {
    if (level >= levels.size() || locked == nullptr) return D3DERR_INVALIDCALL;
    Level& l = levels[level];
    if (l.locked || (pool == D3DPOOL_DEFAULT && !(usage & D3DUSAGE_DYNAMIC)))
        return D3DERR_INVALIDCALL;
    if (box != nullptr &&
        (box->Left >= box->Right || box->Top >= box->Bottom || box->Front >= box->Back ||
         box->Right > l.width || box->Bottom > l.height || box->Back > l.depth))
        return D3DERR_INVALIDCALL;
    if (device_ != nullptr && device_->Fails("lock")) return D3DERR_INVALIDCALL;
    size_t offset = 0;
    // In a 16x8 level with 4-byte pixels, a row is 64 bytes and a slice 512, so Front = 1, Top =
    // 3, Left = 2 gives 512 + 192 + 8 = 712.
    if (box != nullptr)
        offset = box->Front * l.slice_pitch + box->Top * l.row_pitch + box->Left * format->bytes;
    locked->RowPitch = static_cast<INT>(l.row_pitch);
    locked->SlicePitch = static_cast<INT>(l.slice_pitch);
    locked->pBits = l.bytes.data() + offset;
    l.locked = true;
    return D3D_OK;
}

HRESULT VolumeTexture::UnlockBox(UINT level) {
    if (level >= levels.size() || !levels[level].locked) return D3DERR_INVALIDCALL;
    levels[level].locked = false;
    return D3D_OK;
}

// ---- Buffers

template <class I, class D>
Buffer<I, D>::Buffer(Device* device, UINT length, DWORD usage_flags, D3DFORMAT fmt,
                     DWORD vertex_fvf, D3DPOOL pool_kind)
    : DeviceChild(device),
      bytes(length, 0),
      usage(usage_flags),
      format(fmt),
      fvf(vertex_fvf),
      pool(pool_kind) {}

template <class I, class D>
Buffer<I, D>::~Buffer() = default;

template <class I, class D>
HRESULT Buffer<I, D>::QueryInterface(REFIID riid, void** ppv) {
    return QueryUnknown(this, riid, ppv);
}

template <class I, class D>
HRESULT Buffer<I, D>::GetDevice(IDirect3DDevice9** out) {
    return GetDeviceOf(device_, out);
}

template <class I, class D>
D3DRESOURCETYPE Buffer<I, D>::GetType() {
    return std::is_same_v<I, IDirect3DVertexBuffer9> ? D3DRTYPE_VERTEXBUFFER : D3DRTYPE_INDEXBUFFER;
}

// The size is compared with what remains after the offset, so a huge offset plus size cannot wrap
// round. In a 100-byte buffer, offset 60 accepts size 40 and refuses 41. One lock covers the whole
// buffer: a second is refused even for a separate range.
template <class I, class D>
HRESULT Buffer<I, D>::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    if (data == nullptr || locked) return D3DERR_INVALIDCALL;
    // Size 0 locks to the end.
    if (offset > bytes.size() || (size != 0 && size > bytes.size() - offset))
        return D3DERR_INVALIDCALL;
    if (device_ != nullptr && device_->Fails("lock")) return D3DERR_INVALIDCALL;
    *data = bytes.data() + offset;
    locked = true;
    return D3D_OK;
}

template <class I, class D>
HRESULT Buffer<I, D>::Unlock() {
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    return D3D_OK;
}

template <class I, class D>
HRESULT Buffer<I, D>::GetDesc(D* desc) {
    if (desc == nullptr) return D3DERR_INVALIDCALL;
    std::memset(desc, 0, sizeof(*desc));
    desc->Format = format;
    desc->Type = GetType();
    desc->Usage = usage;
    desc->Pool = pool;
    desc->Size = static_cast<UINT>(bytes.size());
    // The test must be made at compile time, because the index buffer description has no FVF
    // member and the line would not compile for it.
    if constexpr (std::is_same_v<D, D3DVERTEXBUFFER_DESC>) desc->FVF = fvf;
    return D3D_OK;
}

// The template bodies are in this source file, so other files can link only against the types
// instantiated here; a new kind of buffer needs its own line.
template class Buffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class Buffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// ---- Stored

template <class I>
Stored<I>::Stored(Device* device, std::vector<DWORD> tokens)
    : DeviceChild(device), data(std::move(tokens)) {}

template <class I>
Stored<I>::~Stored() = default;

template <class I>
HRESULT Stored<I>::QueryInterface(REFIID riid, void** ppv) {
    return QueryUnknown(this, riid, ppv);
}

template <class I>
HRESULT Stored<I>::GetDevice(IDirect3DDevice9** out) {
    return GetDeviceOf(device_, out);
}

template class Stored<IDirect3DVertexShader9>;
template class Stored<IDirect3DPixelShader9>;
template class Stored<IDirect3DVertexDeclaration9>;

// Nothing is checked at run time: the pointer must be null or a Surface made here, as any other
// implementation of the interface would be misread.
Surface* AsSurface(IDirect3DSurface9* s) {
    return static_cast<Surface*>(s);
}
// A base texture may be either kind, so the cast is checked and gives null for a volume texture.
// Callers can use that to tell the two apart.
Texture* AsTexture(IDirect3DBaseTexture9* t) {
    return dynamic_cast<Texture*>(t);
}
VolumeTexture* AsVolumeTexture(IDirect3DBaseTexture9* t) {
    return dynamic_cast<VolumeTexture*>(t);
}

}  // namespace d3d9

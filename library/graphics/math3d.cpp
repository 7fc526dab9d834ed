/*
 * Builds row-vector matrices and vectors, keeps the camera matrices in g_DrawState, and feeds
 * lights, material and ambient colour to Direct3D and to the matching shader constants. The
 * transform setters flush the vertex batch first, then store the new matrix, then pass it to the
 * device if there is one. Lights live in two layers: g_Lights holds the records behind the
 * program's handles, and RefreshLights packs the enabled ones into device indices, whose last sent
 * state is cached in g_DeviceLights. That cache is what the shader constants are recomputed from
 * when the material, ambient colour or view changes. ResetDrawState clears g_DrawState but leaves
 * both light tables in place.
 */
#include "library/graphics/math3d.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "library/graphics/draw_api.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/masks.h"
#include "library/graphics/render_state_cache.h"
#include "library/graphics/shader_constants.h"
#include "library/graphics/shader_pack.h"
#include "library/graphics/vertex_batch.h"
#include "library/system/fatal_error.h"
#include "library/system/log.h"
#include "library/system/memory.h"

namespace {

// Single-precision thresholds compared in double precision.
constexpr double kBuilderEpsilon = static_cast<double>(0.0001f);
// A float determinant strictly inside plus or minus this counts as zero, so MakeInverseMatrix
// refuses the matrix.
constexpr double kDeterminantEpsilon = static_cast<double>(0.0000001f);

// AddLight writes the same tag as 0x4800 in the upper half of the handle; the two must stay in
// step or LookupLight rejects new handles.
constexpr int32_t kLightTag = 0x48000000;
constexpr int kMaxLights = 4096;

// One light behind a handle. `check` is the stamp that tells this light from an earlier one in the
// same slot, `device_index` is -1 until RefreshLights places it, and `changed` asks for its data
// to be sent again.
struct LightRecord {
    uint32_t check;
    int32_t handle;
    D3DLIGHT9 light;
    int32_t device_index;
    int32_t enabled;
    int32_t changed;
};

// Survives the draw-state reset.
struct LightTable {
    // Records are allocated by AddLight and freed by DeleteLight; a null entry is a free slot.
    LightRecord* slots[kMaxLights];
    // `count` is the number of live lights, `mark` is one past the highest slot in use, and
    // `next_check` runs from 0 to 2047 and wraps.
    int32_t count, mark, next_check;
    int32_t default_light = -1;
    // `lights_changed` lets RefreshLights do its pass, which still skips lights that are up to
    // date; `force_refresh` makes it send the enabled ones regardless.
    int32_t lights_changed, force_refresh;
    // The last index RefreshLights filled, or -1 for none; the next pass uses it to switch off
    // what is left over.
    int32_t highest_device_index = -1;
};
LightTable g_Lights;

// Device-side lights, ambient and material as last sent.
struct DeviceLightState {
    D3DLIGHT9 light[256];
    int32_t enabled[256];
    // 0 stands both for "only light 0" and for "none", so readers must also look at `enabled`.
    int32_t highest_enabled;
    float ambient[4];
    uint32_t ambient_color;
    D3DMATERIAL9 material;
};
DeviceLightState g_DeviceLights;

// Views the matrix as 16 consecutive floats starting at _11, the layout the builders here use.
float* M(D3DMATRIX& m) {
    return &m._11;
}

// Turns a handle into its record, or null when it is negative, of another kind, out of range, or
// names a slot that is empty or has been reused.
LightRecord* LookupLight(int handle) {
    if (handle < 0 || (handle & kHandleKindMask) != kLightTag) return nullptr;
    const int index = handle & kHandleIndexMask;
    if (index >= kMaxLights) return nullptr;
    LightRecord* r = g_Lights.slots[index];
    // The stamp is compared in its place in the handle's upper half. If slot 3 held stamp 5 and is
    // refilled with stamp 9, the old handle 0x48050003 no longer matches.
    if (!r || (static_cast<int32_t>(r->check << 16)) != (handle & kHandleCheckMask)) return nullptr;
    return r;
}

Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A negative aspect asks for the screen's own. The ratio is height over width, so 640 x 480 gives
// 0.75; the projection builders expect it that way round.
void DefaultAspect(float& aspect) {
    if (aspect < 0) {
        int w, h;
        GetScreenSizeOrDefault(&w, &h);
        aspect = static_cast<float>(h) / static_cast<float>(w);
    }
}

}  // namespace

// ---- Matrices and vectors

namespace {
// A null among the caller's vectors and matrices: its line, and true.
bool RefusesNull(const char* function, std::initializer_list<const void*> pointers) {
    // Stops at the first null, so one call logs at most one line; the comma operator then yields
    // true.
    for (const void* p : pointers)
        if (p == nullptr) return LogNullArgument("行列またはベクトル", function), true;
    return false;
}
}  // namespace

int MakeIdentityMatrix(float* out) {
    if (RefusesNull("MakeIdentityMatrix", {out})) return -1;
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = out[5] = out[10] = out[15] = 1.0f;
    return 0;
}

int MultiplyMatrix(float* out, const float* a, const float* b) {
    // A null product is no product: nothing to do.
    if (!out) return 0;
    // Checked only once `out` is known to be non-null, so a null `out` gives 0 even when `a` or
    // `b` is null too.
    if (RefusesNull("MultiplyMatrix", {a, b})) return -1;
    // Built in a local array so that `out` may be the same matrix as `a` or `b`;
    // ApplyDeviceProjection relies on this.
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j] +
                           a[i * 4 + 3] * b[12 + j];
    std::memcpy(out, r, sizeof r);
    return 0;
}

// Left-handed perspective with `fov` as the full vertical angle in radians. The 1 in out[11]
// copies view z into w, and depth runs from 0 at the near plane to 1 at the far one: with planes
// 10 and 10000, z = 10 gives 10q - 10q = 0.
int MakePerspectiveMatrix(float* out, float fov, float near_plane, float far_plane, float aspect) {
    if (RefusesNull("MakePerspectiveMatrix", {out})) return -1;
    DefaultAspect(aspect);
    const float s = std::sin(fov / 2), c = std::cos(fov / 2);
    // Equal planes or a zero angle would divide by zero below; `out` is left as it was.
    if (std::fabs(static_cast<double>(far_plane - near_plane)) < kBuilderEpsilon ||
        std::fabs(static_cast<double>(s)) < kBuilderEpsilon)
        return -1;
    const float cot = c / s, q = far_plane / (far_plane - near_plane);
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = aspect * cot;
    out[5] = cot;
    out[10] = q;
    out[11] = 1;
    out[14] = -q * near_plane;
    return 0;
}

int MakeOrthoMatrix(float* out, float size, float near_plane, float far_plane, float aspect) {
    if (RefusesNull("MakeOrthoMatrix", {out})) return -1;
    DefaultAspect(aspect);
    if (std::fabs(static_cast<double>(near_plane - far_plane)) < kBuilderEpsilon) return -1;
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = 2 / (size / aspect);
    out[5] = 2 / size;
    out[10] = 1 / (far_plane - near_plane);
    out[14] = near_plane / (near_plane - far_plane);
    out[15] = 1;
    return 0;
}

int MakeTransposedMatrix(float* out, const float* in) {
    if (RefusesNull("MakeTransposedMatrix", {out, in})) return -1;
    float r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[j * 4 + i] = in[i * 4 + j];
    std::memcpy(out, r, sizeof r);
    return 0;
}

namespace {
// Determinant of the 3 x 3 matrix left after striking out one row and one column, worked in double
// to limit rounding loss.
double Minor3(const float* m, int skip_row, int skip_col) {
    double a[9];
    int k = 0;
    for (int i = 0; i < 4; ++i) {
        if (i == skip_row) continue;
        for (int j = 0; j < 4; ++j)
            if (j != skip_col) a[k++] = m[i * 4 + j];
    }
    return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
           a[2] * (a[3] * a[7] - a[4] * a[6]);
}
}  // namespace

// Inverts by cofactors: the signed minors, transposed and divided by the determinant.
int MakeInverseMatrix(float* out, const float* in) {
    if (RefusesNull("MakeInverseMatrix", {out, in})) return -1;
    double cof[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) cof[i * 4 + j] = (((i + j) & 1) ? -1 : 1) * Minor3(in, i, j);
    // Expansion along the first row, reusing the cofactors already computed.
    const float det =
        static_cast<float>(in[0] * cof[0] + in[1] * cof[1] + in[2] * cof[2] + in[3] * cof[3]);
    // `out` is untouched on this path, so a caller needing a usable matrix must supply its own, as
    // SetupCameraForTarget does.
    if (det > -kDeterminantEpsilon && det < kDeterminantEpsilon)
        return WriteLog("行列式が 0 に近く逆行列がありません in MakeInverseMatrix\n");
    // Reading cof[j * 4 + i] does the transposing. The cofactors are complete before the first
    // write, so `out` may be `in`.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<float>(cof[j * 4 + i] / det);
    return 0;
}

// Maps the -1 to 1 range onto pixels, with (x, y) as the centre and y turned downwards. For 640 x
// 480 centred on (320, 240), x = -1 lands on 0 and y = 1 lands on 0.
int MakeViewportMatrix(float* out, float x, float y, float width, float height) {
    if (RefusesNull("MakeViewportMatrix", {out})) return -1;
    std::memset(out, 0, 16 * sizeof(float));
    out[0] = width * 0.5f;
    out[5] = -height * 0.5f;
    out[10] = 1;
    out[12] = x;
    out[13] = y;
    out[15] = 1;
    return 0;
}

// Makes the matrix that takes world space to a camera at `eye` looking along +z at `target`. The
// two points must differ and `up` must not lie along the line between them, since the axes come
// from cross products.
int MakeLookAtMatrix(float* out, const Vector3* eye, const Vector3* target, const Vector3* up) {
    if (RefusesNull("MakeLookAtMatrix", {out, eye, target, up})) return -1;
    Vector3 d{target->x - eye->x, target->y - eye->y, target->z - eye->z};
    Vector3 right = Cross(*up, d);
    // Recomputed from the other two axes, so the caller's `up` need not be at right angles to the
    // view direction.
    Vector3 up2 = Cross(d, right);
    NormalizeVector(&right, &right);
    NormalizeVector(&up2, &up2);
    NormalizeVector(&d, &d);
    const Vector3 e = *eye;
    // The axes go in as columns, which is the inverse of a pure rotation; the last row then moves
    // `eye` to the origin.
    float r[16] = {right.x,
                   up2.x,
                   d.x,
                   0,
                   right.y,
                   up2.y,
                   d.y,
                   0,
                   right.z,
                   up2.z,
                   d.z,
                   0,
                   -DotVector(&right, &e),
                   -DotVector(&up2, &e),
                   -DotVector(&d, &e),
                   1};
    std::memcpy(out, r, sizeof r);
    return 0;
}

// Scales to length 1. `out` may be `in`, because the three quotients are worked out before the
// assignment; the vector must have a nonzero length.
int NormalizeVector(Vector3* out, const Vector3* in) {
    if (RefusesNull("NormalizeVector", {out, in})) return -1;
    const float sum = in->x * in->x + in->y * in->y + in->z * in->z;
    const float length = std::sqrt(sum);
    *out = {in->x / length, in->y / length, in->z / length};
    return 0;
}

Vector3* MakeNormalizedVector(Vector3* out, float x, float y, float z) {
    if (RefusesNull("MakeNormalizedVector", {out})) return nullptr;
    const Vector3 v{x, y, z};
    NormalizeVector(out, &v);
    return out;
}

// A null argument also gives 0, the same answer as two perpendicular vectors.
float DotVector(const Vector3* a, const Vector3* b) {
    if (RefusesNull("DotVector", {a, b})) return 0;
    return a->x * b->x + a->y * b->y + a->z * b->z;
}

// Treats the vector as a point with w 1, so the matrix's last row moves it. The resulting w is not
// computed and nothing is divided by it.
Vector3* TransformPoint(Vector3* out, const Vector3* v, const float* m) {
    if (RefusesNull("TransformPoint", {out, v, m})) return nullptr;
    // A copy, so that `out` may be `v`: x is overwritten before y and z are worked out.
    const Vector3 p = *v;
    out->x = p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12];
    out->y = p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13];
    out->z = p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14];
    return out;
}

int TransformVector(Vector3* out, const Vector3* v, const float* m) {
    if (RefusesNull("TransformVector", {out, v, m})) return -1;
    TransformPoint(out, v, m);
    return 0;
}

// As TransformPoint but with w 0: the last row is left out, so moving the matrix does not alter a
// direction.
Vector3* TransformDirection(Vector3* out, const Vector3* v, const float* m) {
    if (RefusesNull("TransformDirection", {out, v, m})) return nullptr;
    const Vector3 p = *v;
    out->x = p.x * m[0] + p.y * m[4] + p.z * m[8];
    out->y = p.x * m[1] + p.y * m[5] + p.z * m[9];
    out->z = p.x * m[2] + p.y * m[6] + p.z * m[10];
    return out;
}

// ---- Transform setters

int SetWorldTransform(const float* m) {
    if (RefusesNull("SetWorldTransform", {m})) return -1;
    if (GraphicsNotStarted("SetWorldTransform")) return -1;
    // Vertices already batched belong to the old matrix and must go out before it is replaced.
    FlushVertexBatch();
    std::memcpy(M(g_DrawState.world), m, 64);
    // Without a device only the copy in g_DrawState is kept.
    if (g_D3D.device) g_D3D.device->SetTransform(D3DTS_WORLD, &g_DrawState.world);
    return 0;
}

int SetViewMatrix(const float* m) {
    if (RefusesNull("SetViewMatrix", {m})) return -1;
    if (GraphicsNotStarted("SetViewMatrix")) return -1;
    FlushVertexBatch();
    std::memcpy(M(g_DrawState.view), m, 64);
    if (g_D3D.device) ApplyViewMatrix(M(g_DrawState.view));
    return 0;
}

int ApplyDeviceProjection() {
    if (!g_D3D.device) return 0;
    float product[16];
    // When the viewport and the clip viewport are equal they cancel and the projection is left as
    // it was. With the origin 64 pixels right of the centre of a 640-wide target, the picture
    // shifts by 64 / 320 = 0.2 in device coordinates.
    MultiplyMatrix(product, M(g_DrawState.projection), M(g_DrawState.viewport));
    MultiplyMatrix(product, product, M(g_DrawState.clip_viewport_inverse));
    return ApplyProjectionMatrix(product);
}

int SetProjectionMatrix(const float* m) {
    if (RefusesNull("SetProjectionMatrix", {m})) return -1;
    if (GraphicsNotStarted("SetProjectionMatrix")) return -1;
    FlushVertexBatch();
    std::memcpy(M(g_DrawState.projection), m, 64);
    ApplyDeviceProjection();
    return 0;
}

int SetViewportMatrix(const float* m) {
    FlushVertexBatch();
    std::memcpy(M(g_DrawState.viewport), m, 64);
    ApplyDeviceProjection();
    return 0;
}

// Places the centre of the projected picture at pixel (x, y). The size comes from the current
// target and viewport_scale, so those must be set beforehand.
int SetViewportOrigin(float x, float y) {
    if (GraphicsNotStarted("SetViewportOrigin")) return -1;
    DrawState& ds = g_DrawState;
    ds.viewport_origin_x = x;
    ds.viewport_origin_y = y;
    float m[16];
    MakeViewportMatrix(m, x, y, ds.viewport_scale * static_cast<float>(ds.target_width),
                       ds.viewport_scale * static_cast<float>(ds.target_height));
    return SetViewportMatrix(m);
}

// Rebuilds the source matrix from the stored camera fields, perspective in mode 0 and orthographic
// in mode 1, then sends it. Mode 2 means the program gave its own matrix, which is sent unchanged.
int UpdateProjectionMatrix() {
    DrawState& ds = g_DrawState;
    if (ds.projection_mode != 2) {
        const float aspect = static_cast<float>(ds.target_height) /
                             static_cast<float>(ds.target_width) * ds.aspect_factor;
        float m[16];
        int r =
            ds.projection_mode == 0
                ? MakePerspectiveMatrix(m, ds.field_of_view, ds.near_plane, ds.far_plane, aspect)
                : MakeOrthoMatrix(m, ds.ortho_size, ds.near_plane, ds.far_plane, aspect);
        // When the builder refuses the settings, the previous source matrix stays and is sent
        // again.
        if (r == 0) std::memcpy(M(ds.projection_source), m, 64);
    }
    return SetProjectionMatrix(M(ds.projection_source));
}

int SetCameraClipPlanes(float near_plane, float far_plane) {
    if (GraphicsNotStarted("SetCameraClipPlanes")) return -1;
    g_DrawState.near_plane = near_plane;
    g_DrawState.far_plane = far_plane;
    return UpdateProjectionMatrix();
}

int SetCameraPerspective(float fov) {
    if (GraphicsNotStarted("SetCameraPerspective")) return -1;
    g_DrawState.projection_mode = 0;
    g_DrawState.field_of_view = fov;
    return UpdateProjectionMatrix();
}

int SetCameraProjectionMatrix(const float* m) {
    if (RefusesNull("SetCameraProjectionMatrix", {m})) return -1;
    if (GraphicsNotStarted("SetCameraProjectionMatrix")) return -1;
    // Mode 2 keeps later clip-plane changes from overwriting the program's matrix;
    // SetCameraPerspective goes back to a built one.
    g_DrawState.projection_mode = 2;
    std::memcpy(M(g_DrawState.projection_source), m, 64);
    return UpdateProjectionMatrix();
}

// Places the camera so that on the plane z = 0 one world unit is one pixel, with y pointing up.
int SetupCameraForTarget(int width, int height) {
    DrawState& ds = g_DrawState;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    float m[16];
    MakeIdentityMatrix(m);
    SetWorldTransform(m);
    MakeViewportMatrix(M(ds.clip_viewport), w * 0.5f, h * 0.5f, w, h);
    // A target of zero width or height has no inverse; the identity keeps ApplyDeviceProjection
    // from using stale contents.
    if (MakeInverseMatrix(M(ds.clip_viewport_inverse), M(ds.clip_viewport)) < 0)
        MakeIdentityMatrix(M(ds.clip_viewport_inverse));
    SetViewportOrigin(w * 0.5f, h * 0.5f);
    // Half the height over tan 30 degrees, to match the 60-degree angle set below. For height 480
    // this is 240 / 0.57735, about 415.7, the distance at which the view is exactly 480 units
    // high. The halving is in integers, so 481 also gives 240.
    const float d = static_cast<float>((height / 2) / 0.5773502588272095);
    const Vector3 eye{w * 0.5f, h * 0.5f, -d}, target{w * 0.5f, h * 0.5f, -d + 1}, up{0, 1, 0};
    MakeLookAtMatrix(m, &eye, &target, &up);
    SetViewMatrix(m);
    SetCameraPerspective(1.0471976f);
    // The projection is settled only here: the SetCameraPerspective call before it still built
    // with the old clip planes.
    SetCameraClipPlanes(d * 0.1f, d + 20000);
    return 0;
}

// ---- Light handles

int AddLight() {
    int slot;
    // New lights are appended until the mark reaches the end of the table; only then are gaps left
    // by deleted lights searched for.
    if (g_Lights.mark < kMaxLights) {
        slot = g_Lights.mark;
    } else {
        // Bounded, unlike the search it stands for: a full table gives no light.
        for (slot = 0; slot < kMaxLights && g_Lights.slots[slot]; ++slot) {
        }
        if (slot == kMaxLights) return -1;
    }
    // Zeroed memory leaves the light's type at 0, which RefreshLights does not match, so a light
    // is not sent until its creator sets a type.
    auto* r = static_cast<LightRecord*>(AllocMemoryZeroed(sizeof(LightRecord), __FILE__, __LINE__));
    if (!r) FatalErrorExit("ライト用のメモリの確保に失敗しました");
    D3DLIGHT9& l = r->light;
    l.Diffuse = {1, 1, 1, 1};
    l.Specular = {1, 1, 1, 1};
    l.Ambient = {0.33f, 0.33f, 0.33f, 0.33f};
    l.Range = 2000;
    l.Falloff = 1;
    l.Attenuation0 = 0.1f;
    l.Theta = 2.0f;
    l.Phi = 2.0f;
    // No real index equals -1, so the first refresh is sure to send this light.
    r->device_index = -1;
    r->check = static_cast<uint32_t>(g_Lights.next_check);
    g_Lights.next_check = (g_Lights.next_check + 1) & 2047;
    // Stamp 5 in slot 3 gives ((0x0005 | 0x4800) << 16) | 3 = 0x48050003. The stamp's 11 bits stay
    // clear of the tag bits.
    r->handle = static_cast<int32_t>(((r->check | 0x4800u) << 16) | static_cast<uint32_t>(slot));
    g_Lights.slots[slot] = r;
    ++g_Lights.count;
    if (slot == g_Lights.mark) ++g_Lights.mark;
    r->enabled = 1;
    r->changed = 1;
    g_Lights.lights_changed = 1;
    return r->handle;
}

int CreateDirectionalLight(float x, float y, float z) {
    if (GraphicsNotStarted("CreateDirectionalLight")) return -1;
    const int handle = AddLight();
    // Also catches a full table: AddLight's -1 is negative and finds no record.
    LightRecord* r = LookupLight(handle);
    if (!r) return -1;
    r->light.Type = D3DLIGHT_DIRECTIONAL;
    const Vector3 v{x, y, z};
    const float length = std::sqrt(DotVector(&v, &v));
    // Stored at unit length: (1, -1, 1) has length 1.732 and becomes about (0.577, -0.577, 0.577).
    r->light.Direction = {x / length, y / length, z / length};
    return handle;
}

int DeleteLight(int handle) {
    LightRecord* r = LookupLight(handle);
    if (!r) return -1;
    const int slot = handle & kHandleIndexMask;
    --g_Lights.count;
    FreeMemory(r);
    g_Lights.slots[slot] = nullptr;
    // The mark drops only when the top slot is freed, and then past the empty slots beneath it:
    // with mark 5 and slot 3 already empty, deleting slot 4 brings it to 3.
    if (slot == g_Lights.mark - 1) {
        if (g_Lights.count == 0) g_Lights.mark = 0;
        while (g_Lights.mark > 0 && !g_Lights.slots[g_Lights.mark - 1]) --g_Lights.mark;
    }
    // The device still has the light on; the next RefreshLights renumbers the rest and switches
    // off the surplus index.
    g_Lights.lights_changed = 1;
    return 0;
}

int DeleteAllLights() {
    // DeleteLight may lower the mark during the loop; the slots it drops are empty, so none is
    // missed.
    for (int i = 0; i < g_Lights.mark; ++i) {
        LightRecord* r = g_Lights.slots[i];
        if (r && r->handle != g_Lights.default_light) DeleteLight(r->handle);
    }
    return 0;
}

int DeleteDefaultLight() {
    DeleteLight(g_Lights.default_light);
    g_Lights.default_light = -1;
    return 0;
}

int GetLightCount() {
    return g_Lights.count;
}

// Handle 0 stands for the default light. The pointer leads into the record itself and is good only
// until that light is deleted.
const D3DLIGHT9* GetLightData(int handle, int* device_index) {
    LightRecord* r = LookupLight(handle == 0 ? g_Lights.default_light : handle);
    if (!r) return nullptr;
    if (device_index) *device_index = r->device_index;
    return &r->light;
}

// Gives the enabled lights consecutive device indices from 0 and sends only those that moved or
// changed. Lighting is switched on even when there is nothing to send.
int RefreshLights() {
    SetLightingEnable(1);
    if (!g_Lights.lights_changed && !g_Lights.force_refresh) return 0;
    const int prev = g_Lights.highest_device_index;
    int next = 0, highest = -1;
    // Directional lights come first, then spot, then point. With a directional light at 0 and a
    // point light at 1, adding another directional light gives it index 1 and moves the point
    // light to 2, while light 0 is not sent again.
    for (int type : {3, 2, 1}) {
        for (int i = 0; i < g_Lights.mark; ++i) {
            LightRecord* r = g_Lights.slots[i];
            if (!r || !r->enabled || static_cast<int>(r->light.Type) != type) continue;
            if (!(r->device_index == next && !r->changed && !g_Lights.force_refresh)) {
                r->device_index = next;
                r->changed = 0;
                D3DSetLightState(next, 1, &r->light);
            }
            highest = next++;
        }
    }
    // Switches off indices used last time but not now: going from three lights to one turns off 1
    // and 2.
    for (int i = highest + 1; i <= prev; ++i) D3DSetLightState(i, 0, nullptr);
    g_Lights.highest_device_index = highest;
    g_Lights.lights_changed = 0;
    g_Lights.force_refresh = 0;
    return 0;
}

// ---- Device side: fixed-function states, and the shader constants that match them (kept in
// the constant copies, sent only while shaders are in use)

namespace {

void Product(float* out, const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
    out[0] = a.r * b.r;
    out[1] = a.g * b.g;
    out[2] = a.b * b.b;
    out[3] = a.a * b.a;
}

void Color(float* out, const D3DCOLORVALUE& c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// The view-space position (w 1) and direction (w 0) of a light: its first two registers.
void LightViewRegisters(const D3DLIGHT9& light, const float* view, float (*out)[4]) {
    const Vector3 position{light.Position.x, light.Position.y, light.Position.z};
    const Vector3 direction{light.Direction.x, light.Direction.y, light.Direction.z};
    Vector3 p, d;
    TransformPoint(&p, &position, view);
    TransformDirection(&d, &direction, view);
    out[0][0] = p.x;
    out[0][1] = p.y;
    out[0][2] = p.z;
    out[0][3] = 1.0f;
    out[1][0] = d.x;
    out[1][1] = d.y;
    out[1][2] = d.z;
    out[1][3] = 0.0f;
}

}  // namespace

// `light` is read only when `enable` is 1, which is why RefreshLights may pass null to switch an
// index off.
int D3DSetLightState(int index, int enable, const D3DLIGHT9* light) {
    if (!g_D3D.device) return 0;
    if (enable == 1) D3DSetLight(index, light);
    return D3DEnableLight(index, enable);
}

int D3DSetLight(int index, const D3DLIGHT9* light) {
    if (!g_D3D.device) return 0;
    FlushVertexBatch();
    // Up to 256 lights are cached, but only the first four have shader constants.
    if (index >= 0 && index < 256) g_DeviceLights.light[index] = *light;
    if (index >= 0 && index < 4) {
        const D3DLIGHT9& l = *light;
        const D3DCOLORVALUE& material_ambient = g_DeviceLights.material.Ambient;
        float v[7][4];
        LightViewRegisters(l, M(g_DrawState.view), v);
        Color(v[2], l.Diffuse);
        Color(v[3], l.Specular);
        Product(v[4], l.Ambient, material_ambient);
        // The cone angles are full angles, so they are halved before the cosines are taken.
        const float cos_phi = std::cos(l.Phi * 0.5f), cos_theta = std::cos(l.Theta * 0.5f);
        const float spot[2][4] = {{l.Range * l.Range, l.Falloff, l.Attenuation0, l.Attenuation1},
                                  {l.Attenuation2, cos_phi, 1.0f / (cos_theta - cos_phi), 0.0f}};
        // Fills the last two rows, v[5] and v[6], in one copy.
        std::memcpy(v[5], spot, sizeof spot);
        // Seven vertex registers a light from 14 and three pixel registers a light from 9: light 2
        // has vertex 28 to 34 and pixel 15 to 17, the latter being its diffuse, specular and
        // ambient rows.
        SetVertexShaderConstantsF(14 + 7 * index, v[0], 7);
        SetPixelShaderConstantsF(9 + 3 * index, v[2], 3);
        D3DApplyLights();
        // Whether the light has a position, and whether it has a cone; both are false for a
        // directional light. They follow the on flag that D3DEnableLight sends: for light 1 that
        // flag is in register 7 and these are in 8 and 9.
        const BOOL kinds[2] = {l.Type == D3DLIGHT_POINT || l.Type == D3DLIGHT_SPOT,
                               l.Type == D3DLIGHT_SPOT};
        SendVertexShaderBools(5 + 3 * index, kinds, 2);
    }
    UpdateShaderStateKey();
    return g_D3D.device->SetLight(static_cast<DWORD>(index), light) == D3D_OK ? 0 : -1;
}

int D3DEnableLight(int index, int enable) {
    if (!g_D3D.device) return 0;
    FlushVertexBatch();
    if (index >= 0 && index < 256) {
        g_DeviceLights.enabled[index] = enable;
        int& highest = g_DeviceLights.highest_enabled;
        if (enable == 1) {
            if (index > highest) highest = index;
        } else if (index == highest) {
            // The top light went off, so the next one down is searched for. The loop can stop at 1
            // because 0 is already the answer when nothing higher is on: with 0 and 5 on,
            // switching 5 off gives 0.
            highest = 0;
            for (int i = index - 1; i >= 1; --i)
                if (g_DeviceLights.enabled[i]) {
                    highest = i;
                    break;
                }
        }
        D3DApplyLights();
    }
    if (IsShaderInUse() && index >= 0 && index < 4) {
        const BOOL on = enable;
        SendVertexShaderBools(4 + 3 * index, &on, 1);
    }
    UpdateShaderStateKey();
    return g_D3D.device->LightEnable(static_cast<DWORD>(index), enable) == D3D_OK ? 0 : -1;
}

int GetHighestEnabledLight() {
    return g_DeviceLights.highest_enabled;
}

const D3DLIGHT9* GetDeviceLight(int index, int* enabled) {
    if (index < 0 || index >= 256) return nullptr;
    if (enabled) *enabled = g_DeviceLights.enabled[index];
    return &g_DeviceLights.light[index];
}

// Recomputes the constants that mix light with material, so it must run after either cache
// changes. Of each light's block only the ambient row is rewritten.
int D3DApplyLights() {
    const D3DMATERIAL9& m = g_DeviceLights.material;
    for (int i = 0; i < 4 && i <= g_DeviceLights.highest_enabled; ++i) {
        if (!g_DeviceLights.enabled[i]) continue;
        float ambient[4];
        Product(ambient, g_DeviceLights.light[i].Ambient, m.Ambient);
        SetVertexShaderConstantsF(18 + 7 * i, ambient, 1);
        SetPixelShaderConstantsF(11 + 3 * i, ambient, 1);
    }
    const float* a = g_DeviceLights.ambient;
    // The part of the lighting that depends on no light: global ambient times material ambient,
    // plus the material's own emission.
    const float global[4] = {a[0] * m.Ambient.r + m.Emissive.r, a[1] * m.Ambient.g + m.Emissive.g,
                             a[2] * m.Ambient.b + m.Emissive.b, a[3] * m.Ambient.a + m.Emissive.a};
    SetVertexShaderConstantsF(1, global, 1);
    SetPixelShaderConstantsF(1, global, 1);
    return 0;
}

// Only the first two of a light's seven registers depend on the view. Disabled lights are updated
// too, so one that is switched on later already has the right position.
int RecomputeLightViewConstants(const float* view) {
    for (int i = 0; i < 4; ++i) {
        float v[2][4];
        LightViewRegisters(g_DeviceLights.light[i], view, v);
        SetVertexShaderConstantsF(14 + 7 * i, v[0], 2);
    }
    return 0;
}

int D3DSetMaterial(const D3DMATERIAL9* material) {
    if (!g_D3D.device) return 0;
    // An identical material is not sent again unless the render cache asks for everything to be
    // reapplied.
    if (!g_RenderCache.reapply_all &&
        std::memcmp(material, &g_DeviceLights.material, sizeof(D3DMATERIAL9)) == 0)
        return 0;
    FlushVertexBatch();
    // Stored before D3DApplyLights, which multiplies the cached light colours by the cached
    // material.
    g_DeviceLights.material = *material;
    // Diffuse, specular, then the power with three zeros, sent to vertex registers 11 to 13 and
    // pixel registers 2 to 4.
    float registers[3][4] = {};
    Color(registers[0], material->Diffuse);
    Color(registers[1], material->Specular);
    registers[2][0] = material->Power;
    SetVertexShaderConstantsF(11, registers[0], 3);
    SetPixelShaderConstantsF(2, registers[0], 3);
    D3DApplyLights();
    return g_D3D.device->SetMaterial(material) == D3D_OK ? 0 : -1;
}

// Replaces only the cached copy; the shader constants are not recomputed here.
int D3DReadDeviceMaterial() {
    if (!g_D3D.device) return 0;
    D3DMATERIAL9 material{};
    g_D3D.device->GetMaterial(&material);
    g_DeviceLights.material = material;
    return 0;
}

int D3DSetAmbientColor(uint32_t color) {
    if (!g_D3D.device) return 0;
    FlushVertexBatch();
    // The colour is packed as alpha, red, green, blue from the top byte down: in 0xFF804020 red is
    // 0x80, or 128 / 255, about 0.502.
    g_DeviceLights.ambient[0] = static_cast<float>((color >> 16) & 0xFF) / 255;
    g_DeviceLights.ambient[1] = static_cast<float>((color >> 8) & 0xFF) / 255;
    g_DeviceLights.ambient[2] = static_cast<float>(color & 0xFF) / 255;
    g_DeviceLights.ambient[3] = static_cast<float>(color >> 24) / 255;
    g_DeviceLights.ambient_color = color;
    D3DApplyLights();
    return g_D3D.device->SetRenderState(D3DRS_AMBIENT, color) == D3D_OK ? 0 : -1;
}

int ForceLightRefresh() {
    g_Lights.force_refresh = 1;
    return 0;
}

const D3DMATERIAL9* GetCachedDeviceMaterial() {
    return &g_DeviceLights.material;
}

uint32_t GetCachedAmbientColor() {
    return g_DeviceLights.ambient_color;
}

// Unlike the setters, which return 0 without a device, this reports -1.
int D3DResendDeviceLights() {
    if (!g_D3D.device) return -1;
    for (int i = 0; i < 256; ++i) {
        // A copy: the setters write the cache that it comes from.
        const D3DLIGHT9 light = g_DeviceLights.light[i];
        // Direct3D's light types start at 1, so type 0 marks an entry that was not set.
        if (static_cast<int>(light.Type) == 0) continue;
        D3DSetLight(i, &light);
        // Sent for lights that are off as well, so the device's flags match the cache again.
        D3DEnableLight(i, g_DeviceLights.enabled[i]);
    }
    return 0;
}

// ---- The draw-state reset

int ResetDrawState() {
    DrawState& ds = g_DrawState;
    // These three settings outlive the reset: they are saved around the memset and put back.
    const int32_t lighting_off = ds.lighting_off, diffuse = ds.diffuse_from_material,
                  specular = ds.specular_from_material;
    std::memset(&ds, 0, sizeof ds);
    ds.lighting_off = lighting_off;
    ds.diffuse_from_material = diffuse;
    ds.specular_from_material = specular;
    ds.blend_graph = -1;
    for (auto& sampler : ds.address_mode)
        for (auto& mode : sampler) mode = D3DTADDRESS_CLAMP;
    ds.depth_2d = 0.2f;
    for (DepthSettings& d : ds.depth) d = {0, 0, static_cast<int32_t>(D3DCMP_LESSEQUAL), 0};
    // The light table is not cleared, so the next RefreshLights is made to go through it again.
    g_Lights.lights_changed = 1;
    ds.fill_mode = D3DFILL_SOLID;
    ds.max_anisotropy = 1;
    ds.alpha_test_func = -1;
    ds.create_color_key = 1;
    ds.draw_bright = 0;  // so that the tint below is a change
    ds.vertex_color = 0xFFFFFFFF;
    SetTintRGB(255, 255, 255);
    SetFogMode(3);
    SetFogColor(255, 255, 255);
    SetFogStartEnd(0, 1500);
    ResetMaskFlags();
    ds.draw_target = -2;
    SelectDrawTarget(-4);
    // The memset cleared the target size, so it is read only after SelectDrawTarget has run.
    SetDrawArea(0, 0, ds.target_width, ds.target_height, nullptr);
    // Kept so that DeleteAllLights passes over this light and GetLightData can find it under
    // handle 0.
    g_Lights.default_light = CreateDirectionalLight(1, -1, 1);
    // These camera fields are only stored; they reach the device at the next
    // UpdateProjectionMatrix.
    ds.near_plane = 10;
    ds.far_plane = 10000;
    ds.projection_mode = 0;
    ds.aspect_factor = 1;
    ds.field_of_view = 1.0471976f;
    ds.ortho_size = 1;
    MakeIdentityMatrix(M(ds.projection_source));
    ds.material.Diffuse = {0.8f, 0.8f, 0.8f, 1};
    ds.material.Specular = {0.8f, 0.8f, 0.8f, 0};
    ds.material.Power = 20;
    ds.material_changed = 1;
    ds.viewport_scale = 1;
    return 0;
}

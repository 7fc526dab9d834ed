/*
 * Refills the built-in textures and those of every model base and model in the tables, keeping
 * their graph handles. Each model texture is decoded again from the image data its record points
 * to, turned into a normal map if asked, scaled to sizes a texture takes, and transferred to its
 * graph. The built-in ones are refilled with edge bleed switched off, and the setting is put back
 * before the model textures follow. It reads the tables in g_ModelSystem, so the records and their
 * image data must still be there.
 */
#include "library/graphics/model_textures.h"

#include <cstring>

#include "library/pictures/builtin_images.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/draw_state.h"
#include "library/graphics/graph_create.h"
#include "library/pictures/dxt_decode.h"
#include "library/pictures/graph_image.h"
#include "library/pictures/image_loaders.h"
#include "library/pictures/image_ops.h"
#include "library/graphics/math3d.h"
#include "library/graphics/model_tables.h"

ModelBuiltInTextures g_ModelBuiltInTextures;

namespace {

// The draw state holds the setting inverted; this gives the value to hand back to
// SetTransColorEdgeBleed later.
int EdgeBleed() {
    return g_DrawState.trans_color_edge_bleed_inverse ? 0 : 1;
}

// A power of two has a single bit set, which v - 1 clears: 64 & 63 is 0, but 96 & 95 is 64. Zero
// and negative sizes are refused.
bool IsPowerOfTwo(int v) {
    return v > 0 && (v & (v - 1)) == 0;
}

// The next power of two, at most half the device's largest texture side (when it has one).
int TextureSide(int v, uint32_t device_max) {
    int side = 1;
    while (side < v) side *= 2;
    // With a device limit of 4096, 300 becomes 512 and 3000 becomes 2048 instead of 4096. A limit
    // of 0 or 1 gives a cap of 0, which means no cap.
    const int cap = static_cast<int>(device_max / 2);
    return cap >= 1 && side > cap ? cap : side;
}

// A picture whose sides are not powers of two, scaled to the sizes a texture takes.
int ScaleToTextureSize(GraphImage* image) {
    // Such a picture is left alone even if it is larger than the cap in TextureSide.
    if (IsPowerOfTwo(image->width) && IsPowerOfTwo(image->height)) return 0;
    const D3DCAPS9& caps = g_DeviceCaps.caps;
    const int w = TextureSide(image->width, caps.MaxTextureWidth);
    const int h = TextureSide(image->height, caps.MaxTextureHeight);
    GraphImage scaled{};
    if (CreateGraphImageLike(w, h, image, &scaled) < 0) return -1;
    if (StretchBltGraphImage(0, 0, image->width, image->height, image, 0, 0, w, h, &scaled, 1) <
        0) {
        FreeGraphImage(&scaled);
        return -1;
    }
    // The old pixels are freed only once the scaled copy is complete. On failure the caller still
    // owns the unchanged image; on success it owns the new one through the same structure.
    FreeGraphImage(image);
    *image = scaled;
    return 0;
}

// The height map's red channel as a normal map: each pixel's slope to its right and lower
// neighbours (wrapping), the normal stored as (n + 1) x 127.5 in red, green and blue.
int HeightToNormalMap(GraphImage* height_map, float bump_scale) {
    // The lower bound keeps z above zero, so a flat area still has a direction to normalise.
    // Dividing the vector by scale squared shows that the slope counts as dx / scale: a larger
    // bump_scale gives a flatter map.
    const float scale = bump_scale < 0.000001f ? 0.000001f : bump_scale;
    const int w = height_map->width, h = height_map->height;
    GraphImage normals{};
    if (AllocXRGB8GraphImage(w, h, &normals) < 0) return -1;
    auto red = [height_map](int x, int y) {
        uint32_t r = 0, g, b, a;
        GetGraphImagePixelRGBA(height_map, x, y, &r, &g, &b, &a);
        return static_cast<float>(r);
    };
    for (int y = 0; y < h; ++y) {
        auto* row = static_cast<uint8_t*>(normals.pixels) + static_cast<size_t>(y) * normals.pitch;
        for (int x = 0; x < w; ++x) {
            const float h0 = red(x, y);
            const float dx = (red(x + 1 == w ? 0 : x + 1, y) - h0) / 255.0f;
            const float dy = (red(x, y + 1 == h ? 0 : y + 1) - h0) / 255.0f;
            Vector3 n;
            MakeNormalizedVector(&n, -scale * dx, -scale * dy, scale * scale);
            // Bytes lie in memory as blue, green, red, so z goes first. A flat pixel has the
            // normal (0, 0, 1) and is stored as 255, 127, 127. With scale 1 and a right neighbour
            // 51 higher, dx is 0.2 and x about -0.196, stored as 102.
            row[x * 4 + 0] = static_cast<uint8_t>((n.z + 1.0f) * 127.5f);
            row[x * 4 + 1] = static_cast<uint8_t>((n.y + 1.0f) * 127.5f);
            row[x * 4 + 2] = static_cast<uint8_t>((n.x + 1.0f) * 127.5f);
            row[x * 4 + 3] = 0;
        }
    }
    FreeGraphImage(height_map);
    *height_map = normals;
    return 0;
}

// If the image can't be loaded the graph is left as it is, and the other textures are still
// restored.
void RestoreTexture(const ModelTextureData& t) {
    GraphImage color{}, alpha{};
    if (LoadModelTextureImage(&color, &alpha, t.color_data, t.color_size, t.alpha_data,
                              t.alpha_size, t.bump, t.bump_scale, 0) < 0)
        return;
    TransferGraphImageToGraph(&color, t.alpha_data ? &alpha : nullptr, t.graph, 1, 0, 0);
    FreeGraphImage(&color);
    FreeGraphImage(&alpha);
}

}  // namespace

int RestoreModelTextures() {
    const int bleed = EdgeBleed();
    // Off for the built-in pictures only; the model textures below are transferred with the
    // setting that was in force before.
    SetTransColorEdgeBleed(0);
    const ModelBuiltInTextures& b = g_ModelBuiltInTextures;
    ReCreateGraphFromMemoryFile(kBuiltInWhiteTga, sizeof kBuiltInWhiteTga, b.white, nullptr, 0, 1,
                                0);
    ReCreateGraphFromMemoryFile(kBuiltInRampTga, sizeof kBuiltInRampTga, b.ramp, nullptr, 0, 1, 0);
    CreateGrayRampGraph(b.gray_ramp);
    SetTransColorEdgeBleed(bleed);
    const ModelSystem& s = g_ModelSystem;
    for (int i = 0; i < s.bases.length; ++i) {
        void* item = s.bases.items[i];
        if (!item || item == MODEL_PLACEHOLDER) continue;
        const auto* base = static_cast<const ModelBaseRecord*>(item);
        for (int t = 0; t < base->texture_count; ++t) RestoreTexture(base->textures[t]);
    }
    for (int i = 0; i < s.models.length; ++i) {
        void* item = s.models.items[i];
        if (!item || item == MODEL_PLACEHOLDER) continue;
        const auto* model = static_cast<const ModelRecord*>(item);
        // Unused entries have no texture to restore, so only those marked in use are loaded.
        for (int t = 0; t < model->texture_count; ++t)
            if (model->textures[t].in_use) RestoreTexture(model->textures[t].data);
    }
    return 0;
}

// On success the caller owns both images and has to free them. Alpha stays empty without alpha
// data, and having neither kind of data is an error.
int LoadModelTextureImage(GraphImage* color, GraphImage* alpha, const void* color_data,
                          int color_size, const void* alpha_data, int alpha_size, int bump,
                          float bump_scale, int flip) {
    *color = {};
    *alpha = {};
    if (color_data &&
        LoadGraphImageCore(nullptr, color_data, color_size, 1, 0, 0, color, nullptr, nullptr) < 0)
        return -1;
    // The alpha image is scaled and turned as pixels, never handed on as blocks.
    if (alpha_data && (LoadGraphImageCore(nullptr, alpha_data, alpha_size, 1, 0, 0, alpha, nullptr,
                                          nullptr) < 0 ||
                       DecodeDxtGraphImage(alpha) < 0)) {
        FreeGraphImage(color);
        FreeGraphImage(alpha);
        return -1;
    }
    if (!color_data) {
        // Without colour data the texture is white over the alpha image; without either there
        // is nothing to size it by.
        if (!alpha_data || AllocXRGB8GraphImage(alpha->width, alpha->height, color) < 0) {
            FreeGraphImage(alpha);
            return -1;
        }
        std::memset(color->pixels, 0xFF, static_cast<size_t>(color->pitch) * color->height);
    }
    // The normal map is made before scaling, so slopes come from the original pixels. Once a step
    // has failed the later ones are skipped, and both images are freed in one place.
    bool failed = bump && HeightToNormalMap(color, bump_scale) < 0;
    if (color_data && !failed) failed = ScaleToTextureSize(color) < 0;
    if (alpha_data && !failed) failed = ScaleToTextureSize(alpha) < 0;
    if (failed) {
        FreeGraphImage(color);
        FreeGraphImage(alpha);
        return -1;
    }
    if (flip) {
        // Colour made here instead of loaded is the same at every pixel, so turning it would
        // change nothing.
        if (color_data) RotateGraphImage180(color);
        if (alpha_data) RotateGraphImage180(alpha);
    }
    return 0;
}

// Fills an existing graph with 256 gray levels from left to right, the same in all 8 rows, and
// returns its handle, or -1 if the image can't be allocated.
int CreateGrayRampGraph(int handle) {
    GraphImage ramp{};
    if (AllocXRGB8GraphImage(256, 8, &ramp) < 0) return -1;
    for (int y = 0; y < 8; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(ramp.pixels) +
                                                static_cast<size_t>(y) * ramp.pitch);
        // The factor copies x into red, green and blue: 128 becomes 0x808080.
        for (uint32_t x = 0; x < 256; ++x) row[x] = x * 0x010101u;
    }
    // Saved and put back here too, so the function can be called on its own. Called from
    // RestoreModelTextures, it finds the setting off and leaves it off.
    const int bleed = EdgeBleed();
    SetTransColorEdgeBleed(0);
    TransferGraphImageToGraphPlain(&ramp, handle);
    SetTransColorEdgeBleed(bleed);
    FreeGraphImage(&ramp);
    return handle;
}

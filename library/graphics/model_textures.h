// Model textures: their images made from the data the model files carry (with the bump map of a
// height map), their restore after a device reset, and the built-in textures of the model
// module (a white texture, a four-step ramp and a grey ramp).
#pragma once

#include <cstdint>

struct GraphImage;

// The graphs of the built-in textures; 0 until a model loader (not part of this system) makes
// them.
struct ModelBuiltInTextures {
    int32_t white;
    int32_t ramp;
    int32_t gray_ramp;
};
extern ModelBuiltInTextures g_ModelBuiltInTextures;

// The built-in textures refilled, then every model-base and model texture loaded again into its
// graph. Textures that cannot be loaded keep what their graph had.
int RestoreModelTextures();
// The colour and alpha images of a texture from its file data (either may be absent, not both).
// A bump texture's colour data is a height map and becomes a normal map. 0 or -1.
int LoadModelTextureImage(GraphImage* color, GraphImage* alpha, const void* color_data,
                          int color_size, const void* alpha_data, int alpha_size, int bump,
                          float bump_scale, int flip);
// Fills an existing 256 x 8 graph with a ramp from black to white across; the handle or -1.
int CreateGrayRampGraph(int handle);

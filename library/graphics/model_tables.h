// The part of the 3-D model module that graphics start-up, device reset and release and shut-
// down call: the model and model-base tables and their release, the device vertex and index
// buffers that a model base's meshes are packed into, and the per-model vertex buffers.
// Nothing in this system loads a model or a model base; what fills the tables (the loaders)
// is not part of it.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

constexpr int32_t kModelHandleTag = 0x50000000;
constexpr int32_t kModelBaseIndexMask = 0x1FFFF;  // model bases: the graph tag and this index
constexpr int kModelBufferGroups = 54;
constexpr int32_t kMaxBlockVertices = 0x60000;
constexpr int32_t kMaxBlockIndices = 0xC0000;
// A table slot that counts as live but has no record.
#define MODEL_PLACEHOLDER (reinterpret_cast<void*>(1))

// One device vertex buffer and index buffer that meshes of one group share.
struct ModelBufferBlock {
    IDirect3DVertexBuffer9* vertex_buffer;
    IDirect3DIndexBuffer9* index_buffer;
    int32_t vertex_count;
    int32_t index_count;
    void* locked_vertices;
    void* locked_indices;
    uint32_t fvf;  // 0: laid out by a vertex declaration
    int32_t stride;
    ModelBufferBlock* next;
    ModelBufferBlock* previous;
};

// A vertex as the loaders give it: its normal, tangent and binormal come from the frame's
// normal array, entry `normal_index`.
struct ModelSourceVertex {
    float position[3];
    int32_t normal_index;
    uint8_t bones[8];
    float weights[8];
    uint32_t diffuse;
    uint32_t specular;
    float uv[8][2];
};

struct ModelMesh {
    int32_t skinning;      // 0 none, 1 four bones, 2 eight bones; anything else is not packed
    int32_t tangent;       // the material wants the tangent frame
    int32_t texture_sets;  // 0 to 8
    int32_t frame;
    int32_t vertex_count;
    const ModelSourceVertex* vertices;
    const uint16_t* indices[2];
    int32_t index_count[2];
    // Where packing put it.
    ModelBufferBlock* block;
    int32_t first_vertex;
    int32_t first_index;
};

struct ModelFrame {
    const float* normals;  // nine floats an entry: normal, tangent, binormal
    int32_t normal_count;
};

struct ModelTextureData {
    const void* color_data;
    int32_t color_size;
    const void* alpha_data;
    int32_t alpha_size;
    int32_t bump;
    float bump_scale;
    int32_t graph;
};

struct ModelBaseRecord {
    int32_t ref_count;
    int32_t buffers_set_up;
    int32_t setup_flag;
    ModelBufferBlock* group_first[kModelBufferGroups];
    ModelBufferBlock* group_last[kModelBufferGroups];
    int32_t group_blocks[kModelBufferGroups];
    int32_t block_count;
    ModelMesh* meshes;
    int32_t mesh_count;
    ModelFrame* frames;
    int32_t frame_count;
    ModelTextureData* textures;
    int32_t texture_count;
    void** owned;  // buffers the base owns (the texture image data among them) and their list
    int32_t owned_count;
    struct ModelRecord* first_model;
    struct ModelRecord* last_model;
    int32_t model_count;
};

// A mesh work list of a model or frame: nodes chained from the list.
struct ModelNode {
    ModelNode* next;
};
struct ModelNodeList {
    ModelNode* first;
};

struct ModelFrameState {
    ModelNodeList* nodes;
    void* work[2];
    void* entry_buffer;  // the entry buffer this frame refers to, or null
};

struct ModelEntry {
    int32_t in_use;
    void* buffer;
};

struct ModelTextureEntry {
    int32_t in_use;
    void* buffers[6];
    ModelTextureData data;
};

// The arrays a model points to live in its record's own allocation.
struct ModelRecord {
    uint32_t check;
    int32_t handle;
    int32_t base_handle;
    ModelBaseRecord* base;
    ModelRecord* previous;
    ModelRecord* next;
    IDirect3DVertexBuffer9** mesh_buffers;  // one per mesh of the base
    ModelNodeList* nodes;
    void* work[2];
    ModelFrameState* frames;  // one per frame of the base
    ModelEntry* entries;
    int32_t entry_count;
    int32_t entries_in_use;
    ModelTextureEntry* textures;
    int32_t texture_count;
    int32_t vertex_buffers_changed;
    int32_t state_flags[2];
};

struct PointerList {
    void** items;
    int32_t length;
    int32_t capacity;
    int32_t live;
};

struct ModelSystem {
    PointerList bases;
    PointerList models;
    PointerList third;  // freed at the end, otherwise untouched here
    int32_t next_check;
    uint8_t initialised;
};
extern ModelSystem g_ModelSystem;

int InitModelSystem();
int TerminateModelSystem();

// What the loaders use to enter a record (or MODEL_PLACEHOLDER): the new handle, or -1. A
// model is linked into its base's list and holds a reference on it.
int AddModelBase(void* record);
int AddModel(ModelRecord* record);
ModelBaseRecord* GetModelBaseRecord(int handle);
ModelRecord* GetModelRecord(int handle);

int ReleaseModel(int handle);
int ReleaseModelBase(int handle);
int SetupModelBaseVertexBuffers(int handle, int flag);
int SetupModelVertexBuffers(int handle);
int SetupAllModelVertexBuffers();
int ReleaseModelVertexBuffers(int handle);
int ReleaseModelBaseVertexBuffers(int handle);
int ReleaseAllModelDeviceObjects();
int FreeModelEntryBuffer(int handle, int entry);
int FreeModelMeshBufferA(int handle, int frame);
int FreeModelMeshBufferB(int handle, int frame, int which);

// The stride and vertex format of a buffer group's blocks, by skinning, tangent flag and
// texture sets.
int ModelBlockStride(int skinning, int tangent, int texture_sets);
uint32_t ModelBlockFormat(int skinning, int tangent, int texture_sets);

/*
 * Keeps model bases and models in growing tables, hands out handles that encode a table index, and
 * owns the Direct3D buffers made from their meshes. Setting up a base packs its meshes into shared
 * blocks by vertex layout, creates and locks the block buffers, copies vertices and indices in,
 * unlocks them and then makes buffers for each linked model. Releasing a model unlinks it and
 * drops its reference on the base, which is freed when its count runs out. Everything goes through
 * g_ModelSystem, so InitModelSystem has to run before records are added. The device buffers can be
 * released and rebuilt while the records stay.
 */
#include "library/graphics/model_tables.h"

#include <cstring>

#include "library/graphics/buffer_handles.h"
#include "library/graphics/device_formats.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/shader_pack.h"
#include "library/graphics/vertex_declarations.h"
#include "library/system/memory.h"

// Static storage starts it all zero, so the system counts as not initialised. Neither
// InitModelSystem nor TerminateModelSystem resets next_check, so the check numbers run on over a
// restart while the table indices begin at 0 again.
ModelSystem g_ModelSystem;

namespace {

// Clears the pointer as well as dropping the reference, so a second release of the same field does
// nothing.
template <class T>
void ReleaseRef(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// A placeholder is the address 1 and must not be read through, so code that walks a table asks
// this before it casts a slot.
bool IsRecord(void* slot) {
    return slot && slot != MODEL_PLACEHOLDER;
}

// Numbers the 54 groups without gaps: nine texture set counts (0 to 8) for each tangent flag, and
// two tangent flags for each skinning kind. Skinning 1, no tangent and 2 texture sets give 2 + 9 *
// (0 + 2) = 20; the highest is 8 + 9 * (1 + 4) = 53. The arguments have to be in range, since the
// result indexes the group arrays directly.
int Group(int skinning, int tangent, int texture_sets) {
    return texture_sets + 9 * (tangent + 2 * skinning);
}

// The group's blocks get buffers now: plain vertices always, the others only for shaders.
bool GroupIsMade(int skinning, int tangent) {
    return (skinning == 0 && tangent == 0) || IsShaderInUse();
}

// Appends and returns the new index, or -1 when the list can't grow. Slots emptied by a release
// are not filled again, so an index keeps its meaning for as long as the list lives; length counts
// slots ever used, live those still occupied.
int Add(PointerList& list, void* item) {
    if (list.length == list.capacity) {
        // Capacity goes 16, 32, 64 and so on up to 131072, which is exactly the number of indices
        // that kModelBaseIndexMask can hold.
        const int32_t capacity = list.capacity ? list.capacity * 2 : 16;
        if (capacity > (1 << 17)) return -1;
        void* grown = ReallocMemory(list.items, static_cast<uint32_t>(capacity * sizeof(void*)),
                                    __FILE__, __LINE__);
        if (!grown) return -1;
        list.items = static_cast<void**>(grown);
        list.capacity = capacity;
    }
    list.items[list.length] = item;
    ++list.live;
    return list.length++;
}

void FreeList(PointerList& list) {
    if (list.items) FreeMemory(list.items);
    list = {};
}

// The slot of a model-base handle, or -1.
int BaseSlot(int handle) {
    if (handle < 0 || (handle & kHandleKindMask) != kGraphHandleTag) return -1;
    const int index = handle & kModelBaseIndexMask;
    const PointerList& bases = g_ModelSystem.bases;
    if (index >= bases.length || !bases.items[index]) return -1;
    return index;
}

// The slot of a model handle (a placeholder slot passes without a check value), or -1.
int ModelSlot(int handle) {
    // The tag and sign are tested first, then the index against the table, and last the check
    // number, which refuses a handle kept from an earlier record that had the same index.
    if (handle < 0 || (handle & kHandleKindMask) != kModelHandleTag) return -1;
    const int index = handle & kHandleIndexMask;
    const PointerList& models = g_ModelSystem.models;
    if (index >= models.length || !models.items[index]) return -1;
    void* slot = models.items[index];
    if (slot == MODEL_PLACEHOLDER) return index;
    const auto* r = static_cast<ModelRecord*>(slot);
    if (static_cast<int32_t>(r->check << 16) != (handle & kHandleCheckMask)) return -1;
    return index;
}

// Puts the check number above the index: check 5 at index 3 gives 0x50050003. The record must
// already be in the table, because its check is read from there; a placeholder gets check 0.
int ModelHandleOf(int index) {
    void* slot = g_ModelSystem.models.items[index];
    const uint32_t check = IsRecord(slot) ? static_cast<ModelRecord*>(slot)->check : 0;
    return static_cast<int>(((check | 0x5000u) << 16) | static_cast<uint32_t>(index));
}

int BaseHandleOf(int index) {
    return kGraphHandleTag | index;
}

// Takes the base back to having no blocks, also from a set-up that stopped halfway: a non-null
// locked pointer tells which buffers are still locked and need Unlock before their release.
void FreeBlocks(ModelBaseRecord* base) {
    for (int g = 0; g < kModelBufferGroups; ++g) {
        for (ModelBufferBlock* b = base->group_first[g]; b;) {
            ModelBufferBlock* next = b->next;
            if (b->locked_vertices) b->vertex_buffer->Unlock();
            if (b->locked_indices) b->index_buffer->Unlock();
            ReleaseRef(b->vertex_buffer);
            ReleaseRef(b->index_buffer);
            FreeMemory(b);
            b = next;
        }
        base->group_first[g] = base->group_last[g] = nullptr;
        base->group_blocks[g] = 0;
    }
    base->block_count = 0;
    // The blocks are gone, so no mesh may keep pointing at one; a null block is also what makes
    // SetupModelVertexBuffers skip the mesh.
    for (int i = 0; i < base->mesh_count; ++i) base->meshes[i].block = nullptr;
}

// Appends at the group's tail, since PackMeshes goes on filling group_last. The zeroed memory
// matters: counts start at 0, and null buffer and lock pointers let FreeBlocks handle a block that
// got no buffers.
ModelBufferBlock* NewBlock(ModelBaseRecord* base, int group) {
    auto* b = static_cast<ModelBufferBlock*>(
        AllocMemoryZeroed(sizeof(ModelBufferBlock), __FILE__, __LINE__));
    if (!b) return nullptr;
    b->previous = base->group_last[group];
    if (b->previous)
        b->previous->next = b;
    else
        base->group_first[group] = b;
    base->group_last[group] = b;
    ++base->group_blocks[group];
    ++base->block_count;
    return b;
}

// Takes the block out of its group and frees only the structure. It releases no device buffers, so
// the block must have none, which holds for both callers.
void Unlink(ModelBaseRecord* base, int group, ModelBufferBlock* b) {
    (b->previous ? b->previous->next : base->group_first[group]) = b->next;
    (b->next ? b->next->previous : base->group_last[group]) = b->previous;
    --base->group_blocks[group];
    --base->block_count;
    for (int i = 0; i < base->mesh_count; ++i)
        if (base->meshes[i].block == b) base->meshes[i].block = nullptr;
    FreeMemory(b);
}

// Step 3 of the set-up: every mesh into its group's current block, a new block when one
// would grow too large.
bool PackMeshes(ModelBaseRecord* base) {
    for (int i = 0; i < base->mesh_count; ++i) {
        ModelMesh& m = base->meshes[i];
        // Cleared first so that a mesh skipped on the next line has no block left from an earlier
        // packing.
        m.block = nullptr;
        if (m.skinning < 0 || m.skinning > 2) continue;
        const int group = Group(m.skinning, m.tangent ? 1 : 0, m.texture_sets);
        ModelBufferBlock* b = base->group_last[group];
        if (!b && !(b = NewBlock(base, group))) return false;
        const int32_t indices = m.index_count[0] + m.index_count[1];
        // A mesh too large for any block keeps the block it starts: a new one would be no
        // better and would leave this one empty.
        const bool had_content = b->vertex_count > 0 || b->index_count > 0;
        // Reaching a limit already counts as too large: with 0x50000 vertices in the block, a mesh
        // of 0x10000 makes 0x60000 and starts a new one. The earlier blocks of the group are not
        // tried again, so meshes stay in order.
        if (had_content && (b->index_count + indices >= kMaxBlockIndices ||
                            b->vertex_count + m.vertex_count >= kMaxBlockVertices)) {
            if (!(b = NewBlock(base, group))) return false;
        }
        m.block = b;
        // The mesh begins where the block ended so far. These offsets are in vertices and indices,
        // not bytes, and FillMesh relies on them to keep meshes from overlapping.
        m.first_vertex = b->vertex_count;
        m.first_index = b->index_count;
        b->vertex_count += m.vertex_count;
        b->index_count += indices;
    }
    // A group's last block without indices is dropped.
    for (int g = 0; g < kModelBufferGroups; ++g)
        if (ModelBufferBlock* last = base->group_last[g]; last && last->index_count == 0)
            Unlink(base, g, last);
    return true;
}

// Step 5: the buffers of every block of the groups made now, locked whole.
bool CreateBlockBuffers(ModelBaseRecord* base) {
    // Goes by the three properties instead of the group number because stride and format are
    // worked out from them. On failure it returns with some buffers made and locked, and the
    // caller has to clean up with FreeBlocks.
    for (int s = 0; s < 3; ++s)
        for (int f = 0; f < 2; ++f)
            for (int k = 0; k < 9; ++k) {
                if (!GroupIsMade(s, f)) continue;
                for (ModelBufferBlock* b = base->group_first[Group(s, f, k)]; b; b = b->next) {
                    b->stride = ModelBlockStride(s, f, k);
                    b->fvf = ModelBlockFormat(s, f, k);
                    // Buffers in the default pool don't survive a device reset, so they have to be
                    // released before it and built again afterwards.
                    b->vertex_buffer = CreateDeviceVertexBuffer(
                        b->vertex_count * b->stride, D3DUSAGE_WRITEONLY, b->fvf, D3DPOOL_DEFAULT);
                    b->index_buffer = CreateDeviceIndexBuffer(
                        b->index_count * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT);
                    if (!b->vertex_buffer || !b->index_buffer) return false;
                    if (b->vertex_buffer->Lock(0, 0, &b->locked_vertices, 0) != D3D_OK) {
                        // FreeBlocks unlocks wherever this pointer is set, so it must be null
                        // after a lock that failed.
                        b->locked_vertices = nullptr;
                        return false;
                    }
                    if (b->index_buffer->Lock(0, 0, &b->locked_indices, 0) != D3D_OK) {
                        b->locked_indices = nullptr;
                        return false;
                    }
                }
            }
    return true;
}

uint8_t* PutFloats(uint8_t* p, const float* v, int n) {
    std::memcpy(p, v, sizeof(float) * n);
    return p + sizeof(float) * n;
}

// Step 6: one mesh's vertices in the declaration layout, and its two index lists.
void FillMesh(const ModelBaseRecord* base, const ModelMesh& m) {
    // The block must have both buffers locked. Vertices are written field by field without gaps,
    // in the order the vertex format or declaration expects, so a change here has to be matched by
    // the stride and format functions.
    ModelBufferBlock* b = m.block;
    const ModelFrame* frame =
        m.frame >= 0 && m.frame < base->frame_count ? &base->frames[m.frame] : nullptr;
    static const float kNoFrame[9] = {};
    for (int i = 0; i < m.vertex_count; ++i) {
        const ModelSourceVertex& v = m.vertices[i];
        // A mesh without a valid frame, or a vertex with a normal index out of range, gets zeros
        // for its normal and tangent frame instead of reading outside the array.
        const float* normals = frame && v.normal_index >= 0 && v.normal_index < frame->normal_count
                                   ? frame->normals + 9 * v.normal_index
                                   : kNoFrame;
        // Each vertex starts from its own multiple of the stride, so spare bytes at the end of a
        // vertex are stepped over and keep whatever the buffer held.
        uint8_t* p = static_cast<uint8_t*>(b->locked_vertices) +
                     static_cast<size_t>(m.first_vertex + i) * b->stride;
        p = PutFloats(p, v.position, 3);
        const int bone_sets = m.skinning;  // 0, 1 or 2 sets of four
        // All bone bytes come before all weights, also with two sets. The stored value is three
        // times the bone number, so 85 is the highest bone that fits a byte (255).
        for (int set = 0; set < bone_sets; ++set)
            for (int j = 0; j < 4; ++j) *p++ = static_cast<uint8_t>(v.bones[set * 4 + j] * 3);
        for (int set = 0; set < bone_sets; ++set) p = PutFloats(p, v.weights + set * 4, 4);
        // Nine floats take the normal, tangent and binormal; three take just the normal, which
        // comes first in the entry.
        p = PutFloats(p, normals, m.tangent ? 9 : 3);
        std::memcpy(p, &v.diffuse, 4);
        std::memcpy(p + 4, &v.specular, 4);
        p += 8;
        for (int k = 0; k < m.texture_sets; ++k) {
            // Each set is widened to four floats, matching the 16 bytes a set that the stride
            // counts and the four-component size in the vertex format.
            const float set[4] = {v.uv[k][0], v.uv[k][1], 1.0f, 1.0f};
            p = PutFloats(p, set, 4);
        }
    }
    // The indices are copied as they are, counted from the mesh's own first vertex, so drawing has
    // to add first_vertex. That is how 16-bit indices work in a block with more than 65536
    // vertices. The second list follows the first directly: with first_index 300 and 60 indices in
    // the first, it starts at 360.
    auto* indices = static_cast<uint16_t*>(b->locked_indices) + m.first_index;
    for (int list = 0; list < 2; ++list) {
        if (m.index_count[list] > 0)
            std::memcpy(indices, m.indices[list], sizeof(uint16_t) * m.index_count[list]);
        indices += m.index_count[list];
    }
}

// Also clears the locked pointers, so that a later FreeBlocks doesn't unlock the buffers a second
// time.
void UnlockAll(ModelBaseRecord* base) {
    for (int g = 0; g < kModelBufferGroups; ++g)
        for (ModelBufferBlock* b = base->group_first[g]; b; b = b->next) {
            if (b->locked_vertices) b->vertex_buffer->Unlock();
            if (b->locked_indices) b->index_buffer->Unlock();
            b->locked_vertices = b->locked_indices = nullptr;
        }
}

// Takes the pointer by reference and clears it before freeing, so the owner is left with null; an
// absent list is accepted.
void FreeNodeList(ModelNodeList*& list) {
    ModelNodeList* l = list;
    list = nullptr;
    if (!l) return;
    for (ModelNode* n = l->first; n;) {
        ModelNode* next = n->next;
        FreeMemory(n);
        n = next;
    }
    FreeMemory(l);
}

void FreeWork(void*& buffer) {
    if (buffer) FreeMemory(buffer);
    buffer = nullptr;
}

}  // namespace

// Returns 0 even when it does nothing. Without active hardware the system stays uninitialised, and
// adding records then fails with -1.
int InitModelSystem() {
    ModelSystem& s = g_ModelSystem;
    if (!g_Graphics.hardware_active || s.initialised) return 0;
    s.bases = s.models = s.third = {};
    s.initialised = 1;
    return 0;
}

int TerminateModelSystem() {
    ModelSystem& s = g_ModelSystem;
    if (!s.initialised) return 0;
    // Models go before bases: releasing a model reads its base's frame count and unlinks it from
    // the base, so the base must still exist.
    for (int i = 0; i < s.models.length; ++i)
        if (s.models.items[i]) ReleaseModel(ModelHandleOf(i));
    for (int i = 0; i < s.bases.length; ++i)
        if (s.bases.items[i]) ReleaseModelBase(BaseHandleOf(i));
    FreeList(s.bases);
    FreeList(s.models);
    FreeList(s.third);
    // Cleared only now because FreeModelEntryBuffer, which ReleaseModel calls, refuses to work
    // once the system is not initialised.
    s.initialised = 0;
    return 0;
}

int AddModelBase(void* record) {
    if (!g_ModelSystem.initialised || !record) return -1;
    const int index = Add(g_ModelSystem.bases, record);
    return index < 0 || index > kModelBaseIndexMask ? -1 : BaseHandleOf(index);
}

// The caller must have filled base and base_handle to match: the first is used for linking here,
// the second for giving the reference back in ReleaseModel.
int AddModel(ModelRecord* record) {
    ModelSystem& s = g_ModelSystem;
    if (!s.initialised || !record || s.models.length > kHandleIndexMask) return -1;
    if (record != MODEL_PLACEHOLDER) {
        // The check numbers run from 0 to 2047 and start over. The record needs its number before
        // its handle is made below.
        record->check = static_cast<uint32_t>(s.next_check);
        s.next_check = s.next_check == 2047 ? 0 : s.next_check + 1;
    }
    const int index = Add(s.models, record);
    if (index < 0) return -1;
    if (record != MODEL_PLACEHOLDER) {
        record->handle = ModelHandleOf(index);
        // The model holds a reference on its base until it is released.
        if (ModelBaseRecord* base = record->base) {
            record->previous = base->last_model;
            record->next = nullptr;
            (base->last_model ? base->last_model->next : base->first_model) = record;
            base->last_model = record;
            ++base->model_count;
            ++base->ref_count;
        }
    }
    return ModelHandleOf(index);
}

ModelBaseRecord* GetModelBaseRecord(int handle) {
    const int slot = BaseSlot(handle);
    void* item = slot < 0 ? nullptr : g_ModelSystem.bases.items[slot];
    return IsRecord(item) ? static_cast<ModelBaseRecord*>(item) : nullptr;
}

ModelRecord* GetModelRecord(int handle) {
    const int slot = ModelSlot(handle);
    void* item = slot < 0 ? nullptr : g_ModelSystem.models.items[slot];
    return IsRecord(item) ? static_cast<ModelRecord*>(item) : nullptr;
}

// Frees what hangs on the model first, through functions that look the handle up again, so the
// table slot has to keep the record until the end. A placeholder only gives up its slot.
int ReleaseModel(int handle) {
    ModelSystem& s = g_ModelSystem;
    const int slot = ModelSlot(handle);
    if (slot < 0) return -1;
    void* item = s.models.items[slot];
    if (item != MODEL_PLACEHOLDER) {
        auto* m = static_cast<ModelRecord*>(item);
        for (int i = 0; i < m->entry_count; ++i) FreeModelEntryBuffer(handle, i);
        ReleaseModelVertexBuffers(handle);
        const int frames = m->base ? m->base->frame_count : 0;
        // Frame -1 stands for the model's own buffers, the other numbers for those of its frames.
        for (int which = 0; which < 2; ++which) {
            FreeModelMeshBufferB(handle, -1, which);
            for (int f = 0; f < frames; ++f) FreeModelMeshBufferB(handle, f, which);
        }
        FreeModelMeshBufferA(handle, -1);
        for (int f = 0; f < frames; ++f) FreeModelMeshBufferA(handle, f);
        for (int i = 0; i < m->texture_count; ++i) {
            ModelTextureEntry& t = m->textures[i];
            if (!t.in_use) continue;
            for (void*& buffer : t.buffers) FreeWork(buffer);
            DeleteGraph(t.data.graph);
        }
        if (ModelBaseRecord* base = m->base) {
            (m->previous ? m->previous->next : base->first_model) = m->next;
            (m->next ? m->next->previous : base->last_model) = m->previous;
            // The model is already out of the base's list here. The base may be freed by the next
            // call, so it must not be touched after that.
            --base->model_count;
            ReleaseModelBase(m->base_handle);
        }
        // The mesh buffer, frame, entry and texture arrays are part of this allocation and go with
        // it.
        FreeMemory(m);
    }
    s.models.items[slot] = nullptr;
    --s.models.live;
    return 0;
}

// Gives back one reference and returns 0 while others remain: with a count of 3, the first two
// calls leave 2 and 1, and the third frees the base. A placeholder has no count and leaves at
// once.
int ReleaseModelBase(int handle) {
    ModelSystem& s = g_ModelSystem;
    const int slot = BaseSlot(handle);
    if (slot < 0) return -1;
    void* item = s.bases.items[slot];
    if (item != MODEL_PLACEHOLDER) {
        auto* base = static_cast<ModelBaseRecord*>(item);
        if (--base->ref_count > 0) return 0;
        // Looks the base up by its handle, so it has to run while the slot still holds the record.
        ReleaseModelBaseVertexBuffers(handle);
        for (int i = 0; i < base->texture_count; ++i) DeleteGraph(base->textures[i].graph);
        for (int i = 0; i < base->owned_count; ++i)
            if (base->owned[i]) FreeMemory(base->owned[i]);
        if (base->owned) FreeMemory(base->owned);
        FreeMemory(base);
    }
    s.bases.items[slot] = nullptr;
    --s.bases.live;
    return 0;
}

// Does nothing for a base already set up. Shader groups left out for want of shaders are therefore
// not added when shaders come into use later, until the buffers have been released and set up
// again. Any failure while packing or creating undoes all blocks and returns -1.
int SetupModelBaseVertexBuffers(int handle, int flag) {
    if (!g_Graphics.hardware_active || !g_DeviceCaps.shader_capable) return 0;
    ModelBaseRecord* base = GetModelBaseRecord(handle);
    if (!base) return -1;
    if (base->buffers_set_up) return 0;
    base->setup_flag = flag;
    std::memset(base->group_first, 0, sizeof base->group_first);
    std::memset(base->group_last, 0, sizeof base->group_last);
    std::memset(base->group_blocks, 0, sizeof base->group_blocks);
    base->block_count = 0;
    if (!PackMeshes(base) || !CreateBlockBuffers(base)) {
        FreeBlocks(base);
        return -1;
    }
    for (int i = 0; i < base->mesh_count; ++i) {
        const ModelMesh& m = base->meshes[i];
        // Blocks of groups not made now were never locked, and their meshes are passed over.
        if (m.block && m.block->locked_vertices) FillMesh(base, m);
    }
    UnlockAll(base);
    for (int g = 0; g < kModelBufferGroups; ++g)
        for (ModelBufferBlock* b = base->group_first[g]; b;) {
            ModelBufferBlock* next = b->next;
            // Such a block belongs to a group that was not made. Unlinking it also clears the
            // block of its meshes, so no model buffer is created for them.
            if (!b->vertex_buffer) Unlink(base, g, b);
            b = next;
        }
    base->buffers_set_up = 1;
    // Comes last because the models' buffers take their size and format from the finished blocks.
    for (ModelRecord* m = base->first_model; m; m = m->next) SetupModelVertexBuffers(m->handle);
    return 0;
}

// Makes one dynamic buffer for each packed mesh and leaves it unfilled. Buffers that exist are
// kept, so a repeated call only tries the missing ones. With 2 plain texture sets the stride is
// 96, and a mesh of 100 vertices gets 9600 bytes.
int SetupModelVertexBuffers(int handle) {
    if (!g_ModelSystem.initialised) return -1;
    ModelRecord* m = GetModelRecord(handle);
    if (!m) return -1;
    if (!g_Graphics.hardware_active || !g_DeviceCaps.shader_capable || !m->base) return 0;
    const ModelBaseRecord* base = m->base;
    for (int i = 0; i < base->mesh_count; ++i) {
        const ModelMesh& mesh = base->meshes[i];
        if (!mesh.block || m->mesh_buffers[i]) continue;
        if (mesh.skinning != 0 && !IsShaderInUse()) continue;
        m->mesh_buffers[i] = CreateDeviceVertexBuffer(mesh.vertex_count * mesh.block->stride,
                                                      D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY,
                                                      mesh.block->fvf, D3DPOOL_DEFAULT);
        if (m->mesh_buffers[i]) m->vertex_buffers_changed = 1;
    }
    return 0;
}

// Models are reached through their bases, so a base that is already set up leaves its models as
// they are.
int SetupAllModelVertexBuffers() {
    const PointerList& bases = g_ModelSystem.bases;
    for (int i = 0; i < bases.length; ++i)
        if (IsRecord(bases.items[i])) SetupModelBaseVertexBuffers(BaseHandleOf(i), 1);
    return 0;
}

int ReleaseModelVertexBuffers(int handle) {
    ModelRecord* m = GetModelRecord(handle);
    if (!m) return -1;
    const int meshes = m->base ? m->base->mesh_count : 0;
    for (int i = 0; i < meshes; ++i) ReleaseRef(m->mesh_buffers[i]);
    return 0;
}

// The models' buffers go too, as they were sized from the blocks freed here. The meshes' source
// data stays, which is what allows another set-up.
int ReleaseModelBaseVertexBuffers(int handle) {
    ModelBaseRecord* base = GetModelBaseRecord(handle);
    if (!base) return -1;
    if (!base->buffers_set_up) return 0;
    FreeBlocks(base);
    base->buffers_set_up = 0;
    for (ModelRecord* m = base->first_model; m; m = m->next) {
        for (int i = 0; i < base->mesh_count; ++i) ReleaseRef(m->mesh_buffers[i]);
    }
    return 0;
}

int ReleaseAllModelDeviceObjects() {
    const ModelSystem& s = g_ModelSystem;
    for (int i = 0; i < s.bases.length; ++i)
        if (IsRecord(s.bases.items[i])) ReleaseModelBaseVertexBuffers(BaseHandleOf(i));
    // The first loop passes over bases that are not set up, so this one catches buffers their
    // models may still hold. Buffers released twice are no problem, since the pointers are null by
    // then.
    for (int i = 0; i < s.models.length; ++i)
        if (IsRecord(s.models.items[i])) ReleaseModelVertexBuffers(ModelHandleOf(i));
    return 0;
}

int FreeModelEntryBuffer(int handle, int entry) {
    if (!g_ModelSystem.initialised) return -1;
    ModelRecord* m = GetModelRecord(handle);
    if (!m || entry < 0 || entry >= m->entry_count) return -1;
    ModelEntry& e = m->entries[entry];
    if (e.in_use) {
        const int frames = m->base ? m->base->frame_count : 0;
        // Frames that refer to this buffer must let go of it before it is freed, or they would
        // point at released memory.
        for (int f = 0; f < frames; ++f)
            if (m->frames[f].entry_buffer == e.buffer) m->frames[f].entry_buffer = nullptr;
        FreeWork(e.buffer);
        e = {};
        --m->entries_in_use;
    }
    // Both flags are cleared even when the entry was not in use.
    m->state_flags[0] = m->state_flags[1] = 0;
    return 0;
}

int FreeModelMeshBufferA(int handle, int frame) {
    ModelRecord* m = GetModelRecord(handle);
    if (!m) return -1;
    if (frame == -1) {
        FreeNodeList(m->nodes);
        return 0;
    }
    if (!m->base || frame < 0 || frame >= m->base->frame_count) return -1;
    FreeNodeList(m->frames[frame].nodes);
    return 0;
}

int FreeModelMeshBufferB(int handle, int frame, int which) {
    ModelRecord* m = GetModelRecord(handle);
    if (!m) return -1;
    const int slot = which ? 1 : 0;
    // Any nonzero which means the second buffer; frame -1 picks the model's own pair, which needs
    // no base.
    if (frame == -1) {
        FreeWork(m->work[slot]);
        return 0;
    }
    if (!m->base || frame < 0 || frame >= m->base->frame_count) return -1;
    FreeWork(m->frames[frame].work[slot]);
    return 0;
}

int ModelBlockStride(int skinning, int tangent, int texture_sets) {
    // Plain vertices keep 32 spare bytes after their data.
    const int base =
        skinning == 0 && tangent == 0 ? 64 : ModelVertexBaseSize(tangent ? 1 : 0, skinning);
    // FillMesh writes 32 bytes of plain data before the texture sets, hence 64 with the spare
    // part; 3 sets make 64 + 48 = 112. For the other layouts the size must cover what FillMesh
    // writes, such as 12 + 4 + 16 + 36 + 8 = 76 bytes for four bones with a tangent frame.
    return base + 16 * texture_sets;
}

uint32_t ModelBlockFormat(int skinning, int tangent, int texture_sets) {
    // Skinned and tangent vertices have no fixed format code; 0 marks them as described by a
    // vertex declaration.
    if (skinning != 0 || tangent != 0) return 0;
    uint32_t fvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                   D3DFVF_TEXCOUNT(texture_sets);
    for (int k = 0; k < texture_sets; ++k) fvf |= D3DFVF_TEXCOORDSIZE4(k);
    return fvf;
}

// Vertex-buffer, index-buffer and shader handles: records that keep a system-memory copy of
// their elements (or their compiled code) beside the device object, so that a new device gets
// them back. Nothing in this system creates such a handle; the tables are emptied at shut-down
// and their device objects follow the device through a restore.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

constexpr int32_t kVertexBufferHandleTag = 0x70000000;
constexpr int32_t kIndexBufferHandleTag = 0x78000000;
constexpr int32_t kShaderHandleTag = 0x60000000;
constexpr int kMaxBufferHandles = 16384;
constexpr int kMaxShaderHandles = 4096;
constexpr uint32_t kLitVertexFormat =
    D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;  // 0x2D2

struct VertexBufferRecord {
    uint32_t check;
    int32_t handle;
    int32_t type;  // 0: the lit 3-D vertex
    int32_t element_size;
    int32_t element_count;
    uint8_t* copy;  // element_count x element_size bytes, in this record's allocation
    IDirect3DVertexBuffer9* buffer;
};

struct IndexBufferRecord {
    uint32_t check;
    int32_t handle;
    int32_t type;  // 0: 16-bit indices
    int32_t element_size;
    int32_t element_count;
    uint8_t* copy;
    IDirect3DIndexBuffer9* buffer;
};

struct ShaderRecord {
    uint32_t check;
    int32_t handle;
    int32_t kind;      // not 0: vertex shader, 0: pixel shader
    uint32_t* code;    // in this record's allocation
    IUnknown* shader;  // IDirect3DVertexShader9 or IDirect3DPixelShader9, null while none
};

// Takes a free handle for a record of `count` zeroed elements (code of `code_bytes` bytes) and
// makes its device object when a device can have one; -1 when no slot or no memory is left.
// What the library's creators use; none of them is part of this system.
int AddVertexBufferHandle(int type, int element_size, int element_count);
int AddIndexBufferHandle(int type, int element_size, int element_count);
int AddShaderHandle(int kind, const void* code, int code_bytes);

VertexBufferRecord* GetVertexBufferRecord(int handle);
IndexBufferRecord* GetIndexBufferRecord(int handle);
ShaderRecord* GetShaderRecord(int handle);

int DeleteVertexBuffer(int handle);
int DeleteIndexBuffer(int handle);
int DeleteShader(int handle);
// 0 at once before graphics have started.
int DeleteAllVertexBuffers();
int DeleteAllIndexBuffers();
int DeleteAllShaders();

// Elements first .. first + count - 1 from `data`, into the device buffer and the copy.
int WriteVertexBuffer(int first, const void* data, int count, int handle);
int WriteIndexBuffer(int first, const void* data, int count, int handle);

// A write-only buffer of the device, or null without a device or when it refuses.
IDirect3DVertexBuffer9* CreateDeviceVertexBuffer(int length, uint32_t usage, uint32_t format,
                                                 D3DPOOL pool);
IDirect3DIndexBuffer9* CreateDeviceIndexBuffer(int length, uint32_t usage, D3DFORMAT format,
                                               D3DPOOL pool);

// Device buffer again from the copy; only on a device with mixed vertex processing.
int RecreateVertexBufferObject(VertexBufferRecord* record);
int RecreateIndexBufferObject(IndexBufferRecord* record);

// The buffer and shader halves of the release before and the restore after a device reset.
int ReleaseBufferAndShaderObjects();
int RestoreBufferAndShaderObjects();

// Vertex-buffer, index-buffer and shader handles: checked like every handle, written in bounds
// only, kept in system memory beside the device object, and given back to a new device.
#include "tests/graphics/gfx_fixture.h"

#include <cstring>
#include <vector>

#include "library/graphics/buffer_handles.h"
#include "library/graphics/device_restore.h"
#include "library/graphics/shader_pack_format.h"
#include "library/system/memory.h"

namespace gfx_test {
namespace {

const uint32_t kVertexShader[] = {kVertexShaderVersion20, 0x10000, kShaderEndToken};

// Counts upward from the first value and wraps after 255, so a misplaced element shows up by its
// bytes.
std::vector<uint8_t> ByteRun(int n, uint8_t first) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<uint8_t>(first + i);
    return v;
}

// The bytes are copied out before Unlock, because the locked pointer is valid only until then.
std::vector<uint8_t> DeviceBytes(IDirect3DVertexBuffer9* buffer, int n) {
    void* p = nullptr;
    EXPECT_EQ(buffer->Lock(0, static_cast<UINT>(n), &p, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint8_t> out(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    buffer->Unlock();
    return out;
}

class BufferHandles : public GfxTest {
  protected:
    void StartWithShaders() {
        // The switch is set before the start. With it a vertex buffer record gets a device buffer;
        // the plain start in the next test leaves that pointer null.
        host::SetSwitch("d3d9.caps.shader_model2", 1);
        StartWindowed(32);
    }
};

TEST_F(BufferHandles, WritesMustFitTheElements) {
    StartWindowed(32);
    // The arguments after the first are element size and element count: 4 bytes times 5 here, 2
    // bytes times 5 for the indices.
    const int vb = AddVertexBufferHandle(0, 4, 5);
    const int ib = AddIndexBufferHandle(0, 2, 5);
    ASSERT_GE(vb, 0);
    EXPECT_EQ(vb & 0x78000000, kVertexBufferHandleTag);
    EXPECT_EQ(ib & 0x78000000, kIndexBufferHandleTag);
    const std::vector<uint8_t> data = ByteRun(20, 1);
    struct Case {
        int first, count, result;
    };
    // A write fits when first and count are not negative and their sum is at most 5. So 2 + 3
    // passes, 2 + 4 fails, and an empty write at the very end, 5 + 0, is still accepted.
    for (Case c : {Case{2, 3, 0}, Case{2, 4, -1}, Case{-1, 1, -1}, Case{0, 5, 0}, Case{5, 0, 0},
                   Case{0, -1, -1}}) {
        EXPECT_EQ(WriteVertexBuffer(c.first, data.data(), c.count, vb), c.result)
            << c.first << " " << c.count;
        EXPECT_EQ(WriteIndexBuffer(c.first, data.data(), c.count, ib), c.result);
    }
    // Without mixed vertex processing there is no device buffer: the copy has the writes.
    VertexBufferRecord* r = GetVertexBufferRecord(vb);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->buffer, nullptr);
    // The case {0, 5} above left bytes 1 to 20 in the copy. This write puts 1 to 4 over element 2,
    // bytes 8 to 11, and must leave elements 0 and 1 alone.
    WriteVertexBuffer(2, data.data(), 1, vb);
    EXPECT_EQ(std::vector<uint8_t>(r->copy, r->copy + 12),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}));
    EXPECT_EQ(WriteVertexBuffer(0, data.data(), 1, ib), -1);  // another kind's handle
}

TEST_F(BufferHandles, DeletionChecksTheHandleAndFreesTheSlot) {
    StartWindowed(32);
    // The baseline for the leak check: once all the handles made here are deleted, the count must
    // be back at this value.
    const int live = CountLiveBlocks();
    const int a = AddVertexBufferHandle(0, 48, 3);
    const int b = AddVertexBufferHandle(0, 48, 3);
    const int s = AddShaderHandle(1, kVertexShader, sizeof kVertexShader);
    ASSERT_GE(s, 0);
    EXPECT_EQ(s & 0x78000000, kShaderHandleTag);
    // Same slot number under the wrong kind's tag: the low 16 bits match a live buffer, but the
    // tag must be refused.
    EXPECT_EQ(DeleteVertexBuffer(kIndexBufferHandleTag | (b & 0xFFFF)), -1);
    EXPECT_EQ(DeleteIndexBuffer(b), -1);
    EXPECT_EQ(DeleteVertexBuffer(b), 0);
    EXPECT_EQ(DeleteVertexBuffer(b), -1);
    EXPECT_EQ(DeleteShader(s), 0);
    EXPECT_EQ(DeleteShader(s), -1);
    // The highest slot went, so the next handle takes it again, with a new check value.
    const int c = AddVertexBufferHandle(0, 48, 3);
    // The slot is equal but the whole handle is not, so the stale handle finds no record although
    // its slot is in use again.
    EXPECT_EQ(c & 0xFFFF, b & 0xFFFF);
    EXPECT_NE(c, b);
    EXPECT_EQ(GetVertexBufferRecord(b), nullptr);
    DeleteVertexBuffer(a);
    DeleteVertexBuffer(c);
    EXPECT_EQ(CountLiveBlocks(), live);
    // Shut-down deletes whatever is left.
    const int d = AddIndexBufferHandle(0, 2, 8);
    AddShaderHandle(0, kVertexShader, sizeof kVertexShader);
    ShutDownLibrary();
    EXPECT_EQ(GetIndexBufferRecord(d), nullptr);
}

TEST_F(BufferHandles, DeviceBuffersFollowTheCopyThroughARestore) {
    StartWithShaders();
    const int vb = AddVertexBufferHandle(0, 48, 4);
    const int s = AddShaderHandle(1, kVertexShader, sizeof kVertexShader);
    VertexBufferRecord* r = GetVertexBufferRecord(vb);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->buffer, nullptr);
    D3DVERTEXBUFFER_DESC desc{};
    r->buffer->GetDesc(&desc);
    EXPECT_EQ(desc.FVF, kLitVertexFormat);
    // 48 bytes times 4 elements.
    EXPECT_EQ(desc.Size, 192u);
    EXPECT_EQ(desc.Usage, D3DUSAGE_WRITEONLY);
    const std::vector<uint8_t> data = ByteRun(96, 10);
    // Fills elements 1 and 2, bytes 48 to 143. The comparison after it covers all 192 bytes, so
    // the untouched elements must agree as well.
    ASSERT_EQ(WriteVertexBuffer(1, data.data(), 2, vb), 0);
    EXPECT_EQ(DeviceBytes(r->buffer, 192), std::vector<uint8_t>(r->copy, r->copy + 192));
    EXPECT_NE(GetShaderRecord(s)->shader, nullptr);

    // A lock that fails changes neither the device buffer nor the copy.
    host::SetSwitch("d3d9.fail.lock", 1);
    const std::vector<uint8_t> other = ByteRun(48, 200);
    EXPECT_EQ(WriteVertexBuffer(0, other.data(), 1, vb), -1);
    // Switched off before the next reads, because DeviceBytes locks the buffer itself.
    host::SetSwitch("d3d9.fail.lock", 0);
    EXPECT_NE(LogText().find("頂点バッファのロックに失敗しました"), std::string::npos);
    // Element 0 has not been written so far, so it still holds 0; a write that got through would
    // have left 200.
    EXPECT_EQ(r->copy[0], 0);

    // The record stays at the same address through the restore while its buffer is made anew, so r
    // is kept but r->buffer must be read again.
    RestoreGraphicsAsIs();
    ASSERT_NE(r->buffer, nullptr);
    EXPECT_EQ(DeviceBytes(r->buffer, 192), std::vector<uint8_t>(r->copy, r->copy + 192));
    // The first byte of element 1, from the write made before the restore.
    EXPECT_EQ(r->copy[48], 10);
    EXPECT_NE(GetShaderRecord(s)->shader, nullptr);

    // A buffer the new device refuses: the copy stays and takes later writes alone.
    host::SetSwitch("d3d9.fail.create_vertex_buffer", 1);
    RestoreGraphicsAsIs();
    EXPECT_EQ(r->buffer, nullptr);
    EXPECT_NE(LogText().find("頂点バッファの作成に失敗しました"), std::string::npos);
    // The write succeeds without a device buffer, since the copy alone can take it.
    EXPECT_EQ(WriteVertexBuffer(0, other.data(), 1, vb), 0);
    EXPECT_EQ(r->copy[0], 200);
}

}  // namespace
}  // namespace gfx_test

#include "library/graphics/soft_images.h"

#include "library/graphics/graph_handles.h"
#include "library/system/memory.h"

SoftImageTable g_SoftImageTable;

namespace {

SoftImageRecord* LookupSoftImage(int handle) {
    if (handle < 0 || (handle & kHandleKindMask) != kSoftImageHandleTag) return nullptr;
    const int slot = handle & kHandleIndexMask;
    if (slot >= kMaxSoftImages) return nullptr;
    SoftImageRecord* r = g_SoftImageTable.slots[slot];
    if (!r || static_cast<int32_t>(r->check << 16) != (handle & kHandleCheckMask)) return nullptr;
    return r;
}

}  // namespace

int ReleaseSoftImage(int handle) {
    SoftImageRecord* r = LookupSoftImage(handle);
    if (!r) return -1;
    SoftImageTable& t = g_SoftImageTable;
    const int slot = handle & kHandleIndexMask;
    FreeGraphImage(&r->image);
    --t.count;
    t.slots[slot] = nullptr;
    if (slot == t.mark - 1) {
        if (t.count == 0) t.mark = 0;
        while (t.mark > 0 && !t.slots[t.mark - 1]) --t.mark;
    }
    FreeMemory(r);
    return 0;
}

int ReleaseAllSoftImages() {
    SoftImageTable& t = g_SoftImageTable;
    for (int i = 0; i < t.mark; ++i)
        if (const SoftImageRecord* r = t.slots[i])
            ReleaseSoftImage(static_cast<int>(((r->check | (kSoftImageHandleTag >> 16)) << 16) |
                                              static_cast<uint32_t>(i)));
    return 0;
}

int TerminateSoftImages() {
    return ReleaseAllSoftImages();
}

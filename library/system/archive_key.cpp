#include "library/system/archive_format.h"

#include <cstring>

// Kept apart from the reader so that the build-time archive tools can scramble without the
// rest of the library.

namespace {

// Per-position key operations: rotate left, XOR, then complement when asked. Each is
// reversible, so any key string gives a distinct key.
struct KeyStep {
    uint8_t rotate;
    uint8_t xor_value;
    bool complement;
};
constexpr KeyStep kKeySteps[kDxaKeySize] = {
    {0, 0x00, true},  {4, 0x00, false}, {0, 0x8A, false}, {3, 0x00, true},
    {3, 0x00, false}, {0, 0x3D, false}, {0, 0x55, true},  {4, 0xC1, false},
    {4, 0x00, true},  {3, 0x96, false}, {0, 0xE2, true},  {4, 0x2B, true},
};

uint8_t RotateLeft(uint8_t value, int bits) {
    return bits == 0 ? value : static_cast<uint8_t>((value << bits) | (value >> (8 - bits)));
}

}  // namespace

void MakeArchiveKey(const char* key_string, uint8_t key[kDxaKeySize]) {
    size_t length = key_string ? std::strlen(key_string) : 0;
    for (uint32_t i = 0; i < kDxaKeySize; ++i) {
        uint8_t base =
            length == 0 ? kArchiveDefaultKeyByte : static_cast<uint8_t>(key_string[i % length]);
        const KeyStep& step = kKeySteps[i];
        uint8_t value = static_cast<uint8_t>(RotateLeft(base, step.rotate) ^ step.xor_value);
        key[i] = step.complement ? static_cast<uint8_t>(~value) : value;
    }
}

void XorArchiveData(uint32_t count, void* buffer, uint32_t file_offset,
                    const uint8_t key[kDxaKeySize]) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t k = file_offset % kDxaKeySize;
    for (uint32_t i = 0; i < count; ++i) {
        bytes[i] ^= key[k];
        if (++k == kDxaKeySize) k = 0;
    }
}

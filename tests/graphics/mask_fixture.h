// What a mask's creator does, straight on the mask screen, for the tests of the brackets
// beneath the public mask calls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "library/graphics/device_formats.h"
#include "library/graphics/graphics_startup.h"
#include "library/graphics/masks.h"

namespace gfx_test {

// Makes the mask screen, puts the mask into its bytes and into the device's mask image, and
// switches masking on.
inline void PutMask(const std::function<bool(int x, int y)>& blocked) {
    MaskScreenState& m = g_MaskScreen;
    m.made = 1;
    ASSERT_EQ(BuildMaskScreen(1), 0);
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x) m.bytes[y * m.pitch + x] = blocked(x, y) ? 1 : 0;
    if (m.image_texture) {
        const bool wide = g_DeviceFormats.entry[kFormatMaskAlpha] == D3DFMT_A8R8G8B8;
        D3DLOCKED_RECT locked;
        ASSERT_EQ(m.image_texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < m.height; ++y) {
            auto* row = static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch;
            for (int x = 0; x < m.width; ++x) {
                const bool b = blocked(x, y);
                if (wide) {
                    const uint32_t v = b ? 0xFF000000u : 0;
                    std::memcpy(row + x * 4, &v, 4);
                } else {
                    const uint16_t v = b ? 0xF000 : 0;
                    std::memcpy(row + x * 2, &v, 2);
                }
            }
        }
        m.image_texture->UnlockRect(0);
    }
    ASSERT_EQ(EnableMaskDrawing(1), 0);
}

}  // namespace gfx_test

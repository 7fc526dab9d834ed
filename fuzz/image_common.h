// Shared body of the picture fuzz targets: load the bytes through one loader, then push the
// result through the code that trusts a loaded picture (DXT decode, conversion, mirror).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/live_blocks.h"
#include "library/pictures/dxt_decode.h"
#include "library/pictures/image_loaders.h"
#include "library/pictures/image_ops.h"
#include "library/system/file_functions.h"

inline int FuzzImageLoader(ImageLoader loader, const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    LiveBlockCheck check;
    MemStream* mem = MemStreamOpen(data, static_cast<int>(size));
    if (!mem) return 0;
    StreamData stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};
    GraphImage image{};
    int result = loader ? loader(&stream, &image) : LoadGraphImageFromStream(&stream, &image);
    MemStreamClose(stream.data);
    if (result != 0) return 0;

    // Every row of the picture must be readable: copy it whole into a 32-bit picture.
    if (DecodeDxtGraphImage(&image) == 0) {
        GraphImage copy{};
        if (AllocARGB8GraphImage(image.width, image.height, &copy) == 0) {
            BltGraphImage(0, 0, image.width, image.height, 0, 0, &image, &copy);
        }
        FreeGraphImage(&copy);
        MirrorGraphImage(&image);
        GetGraphImagePixel(&image, image.width - 1, image.height - 1);
    }
    FreeGraphImage(&image);
    return 0;
}

// Shared body of the sound fuzz targets: the input as a sound file in memory, through the
// converter as the library loads sounds (set-up, whole conversion), then seeks and reads as a
// stream refill makes them. A read after a seek back to the start must repeat the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/live_blocks.h"
#include "library/sound/sound_converter.h"
#include "library/system/file_functions.h"
#include "library/system/memory.h"
#include "platform/win32/kernel/kernel.h"

inline void ExerciseConverter(SoundConverter* conv) {
    WAVEFORMATEX format;
    GetSoundConverterFormat(conv, &format);
    GetSoundConverterDestSize(conv);
    void* whole = nullptr;
    int whole_size = 0;
    if (ConvertWholeSoundToPcm(conv, &format, &whole, &whole_size) != 0) return;
    const auto* pcm = static_cast<const uint8_t*>(whole);
    unsigned sum = 0;
    for (int i = 0; i < whole_size; ++i) sum += pcm[i];
    const int align = format.nBlockAlign ? format.nBlockAlign : 1;
    const int frames = whole_size / align;

    uint8_t buffer[6000];
    SeekSoundConverter(conv, frames / 3);
    ReadSoundConverterBlock(conv, buffer, 3000);
    const bool moves = conv->OutputPosition >= 16;
    SeekSoundConverter(conv, 0);
    const int again = ReadSoundConverterBlock(conv, buffer, sizeof(buffer));
    const int compared = again < whole_size ? again : whole_size;
    if (moves && compared > 0 && std::memcmp(buffer, pcm, static_cast<size_t>(compared)) != 0) {
        std::fprintf(stderr, "a read after a seek to the start differs from the first read\n");
        std::abort();
    }
    SeekSoundConverter(conv, frames + 100);
    ReadSoundConverterBlock(conv, buffer, 100);
    SeekSoundConverter(conv, -5);
    ReadSoundConverterBlock(conv, buffer, 100);
    FreeMemory(whole);
    if (sum == 0xFFFFFFFFu) std::fprintf(stderr, "%u\n", sum);
}

inline int FuzzSoundConverter(const uint8_t* data, size_t size, int32_t disable_mask) {
    if (size > (64u << 10)) return 0;
    if (g_Acm.Library == nullptr) LoadAcmEntryPoints();
    LiveBlockCheck live;
    g_SoundDecoderDisableMask = disable_mask;
    MemStream* mem = MemStreamOpen(data, static_cast<int>(size));
    if (mem == nullptr) return 0;
    StreamData stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};
    SoundConverter conv;
    if (SetupSoundConverter(&stream, &conv) == 0) {
        ExerciseConverter(&conv);
        TerminateSoundConverter(&conv);
    }
    MemStreamClose(stream.data);
    return 0;
}

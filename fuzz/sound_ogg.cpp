// The converter's Ogg Vorbis source on outside bytes. The first byte picks the stream read that
// fails, reporting (uint32_t)-1 as a failing read of an unsigned count would (255: none); the
// rest is the file. The source is opened, its whole length decoded, then sought and decoded
// again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/live_blocks.h"
#include "library/sound/sound_converter.h"
#include "library/system/file_functions.h"
#include "library/system/memory.h"

namespace {

// Enough for every seed several times over; a longer stream is only read this far.
constexpr uint32_t kMaxDecodedBytes = 16u << 20;

int g_reads_until_failure = -1;

uint32_t FaultyRead(void* buffer, uint32_t size, uint32_t count, DWORD_PTR data) {
    if (g_reads_until_failure >= 0 && g_reads_until_failure-- == 0) return 0xFFFFFFFFu;
    return MemStreamRead(buffer, size, count, data);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

uint32_t DecodeAll(SoundConverter* conv) {
    uint32_t total = 0;
    while (total < kMaxDecodedBytes && DecodeOggVorbisBlock(conv) == 0) {
        if (conv->BlockBytesLeft == 0 || conv->BlockBytesLeft > conv->BlockSize)
            Fail("a block size outside the block");
        if (conv->BlockBytesLeft % conv->OutputFormat.nBlockAlign != 0)
            Fail("a block of part of a frame");
        total += conv->BlockBytesLeft;
    }
    return total;
}

}  // namespace

// vorbisfile 1.3.7 loses the link records it made (8 bytes to a few KB, allocated in vorbisfile
// or in libvorbis for it) when ov_open_callbacks fails with OV_EREAD on some damaged chained
// streams; the same inputs leak them in a plain program that calls only vorbisfile.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvorbisfile.so\nleak:libvorbis.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    LiveBlockCheck live;
    g_reads_until_failure = data[0] == 255 ? -1 : data[0];
    MemStream* mem = MemStreamOpen(data + 1, static_cast<int>(size - 1));
    if (mem == nullptr) return 0;
    StreamFunctionTable functions = *GetMemoryStreamFunctions();
    functions.read = FaultyRead;
    SoundConverter conv{};
    conv.Stream.functions = functions;
    conv.Stream.data = reinterpret_cast<DWORD_PTR>(mem);
    if (OpenOggVorbisDecoder(&conv) == 0) {
        const WAVEFORMATEX& f = conv.OutputFormat;
        if (f.nChannels == 0 || f.nBlockAlign != f.nChannels * 2 ||
            f.nAvgBytesPerSec != uint64_t{f.nBlockAlign} * f.nSamplesPerSec)
            Fail("an inconsistent format");
        const int total = GetOggSoundConverterDestSize(&conv);
        if (total < 0 || static_cast<uint32_t>(total) != conv.DataSize ||
            total % f.nBlockAlign != 0)
            Fail("a size that does not fit");
        conv.BlockBuffer = static_cast<uint8_t*>(AllocMemory(conv.BlockSize));
        if (conv.BlockBuffer != nullptr) {
            DecodeAll(&conv);
            const int frames = total / f.nBlockAlign;
            SeekOggVorbisDecoder(&conv,
                                 frames > 0 ? static_cast<int>(data[size - 1]) * frames / 255 : 0);
            DecodeAll(&conv);
            SeekOggVorbisDecoder(&conv, 0);
            DecodeAll(&conv);
            FreeMemory(conv.BlockBuffer);
        }
        CloseOggVorbisDecoder(&conv);
    }
    MemStreamClose(reinterpret_cast<DWORD_PTR>(mem));
    return 0;
}

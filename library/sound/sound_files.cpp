// The sound module's small helpers: a WAVE image around PCM, whole files and streams read into
// memory, and sample counts as milliseconds.
#include <cstring>

#include "library/sound/sound_converter.h"
#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/memory.h"

namespace {

// The RIFF id, its size and the WAVE id take 12 bytes and the two chunk headers 8 each: 12 + 8 +
// 8. A 16-byte format with 100 bytes of PCM gives an image of 144 bytes.
constexpr uint32_t kWaveImageOverhead = 28;

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The stream's length, the stream left at 0; -1 when it cannot be had.
int StreamLength(const StreamData* stream) {
    stream->functions.seek(stream->data, 0, 2);
    const int size = stream->functions.tell(stream->data);
    stream->functions.seek(stream->data, 0, 0);
    return size;
}

}  // namespace

int BuildWaveFileImage(void** imageOut, int* sizeOut, const WAVEFORMATEX* format, int formatSize,
                       const void* pcm, int pcmSize) {
    // Summed in 64 bits so that two large sizes cannot wrap around and pass the limit test below.
    // The limit is the largest int because the size is handed out as one; negative sizes are
    // refused by their own tests.
    const uint64_t total = static_cast<uint64_t>(kWaveImageOverhead) +
                           static_cast<uint32_t>(formatSize) + static_cast<uint32_t>(pcmSize);
    auto* image = formatSize < 0 || pcmSize < 0 || total > 0x7FFFFFFF
                      ? nullptr
                      : static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(total)));
    if (image == nullptr) return WriteLog("仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    const uint32_t n = static_cast<uint32_t>(formatSize), m = static_cast<uint32_t>(pcmSize);
    std::memcpy(image, "RIFF", 4);
    // The RIFF size leaves out the id and the size field itself: 136 for a 144-byte image.
    PutLe32(image + 4, static_cast<uint32_t>(total) - 8);
    std::memcpy(image + 8, "WAVEfmt ", 8);
    PutLe32(image + 16, n);
    // With a size of 0 the format pointer may be null, and so may the PCM pointer below; memcpy
    // must not be given null even for no bytes.
    if (n != 0) std::memcpy(image + 20, format, n);
    std::memcpy(image + 20 + n, "data", 4);
    PutLe32(image + 24 + n, m);
    if (m != 0) std::memcpy(image + 28 + n, pcm, m);
    *imageOut = image;
    *sizeOut = static_cast<int>(total);
    return 0;
}

int LoadFileToMemory(const char* path, void** dataOut, int* sizeOut) {
    const DWORD_PTR file = FileStreamOpen(path, 0, 1, 0);
    if (file == 0) return WriteLogFormat("右記のファイルのオープンに失敗しました：%s", path);
    FileStreamSeek(file, 0, 2);
    // The position at the end is the length. A negative one skips the allocation and leaves
    // through the same exit as a failed one, with the outputs untouched.
    const int size = FileStreamTell(file);
    FileStreamSeek(file, 0, 0);
    void* data = size < 0 ? nullptr : AllocMemory(static_cast<uint32_t>(size));
    if (data == nullptr) {
        FileStreamClose(file);
        return WriteLogFormat("右記のファイルのロードに必要なメモリの確保に失敗しました：%s", path);
    }
    const uint32_t got = FileStreamRead(data, 1, static_cast<uint32_t>(size), file);
    FileStreamClose(file);
    *dataOut = data;
    // A file that shrank while it was read hands out only what was read.
    *sizeOut = got < static_cast<uint32_t>(size) ? static_cast<int>(got) : size;
    return 0;
}

int ReadStreamToMemory(const StreamData* stream, void** dataOut, int* sizeOut) {
    const int size = StreamLength(stream);
    void* data = size < 0 ? nullptr : AllocMemory(static_cast<uint32_t>(size));
    if (data == nullptr)
        return WriteLogFormat("ストリームの読み込みに必要なメモリの確保に失敗しました");
    const uint32_t got = stream->functions.read(data, 1, static_cast<uint32_t>(size), stream->data);
    *dataOut = data;
    *sizeOut = got < static_cast<uint32_t>(size) ? static_cast<int>(got) : size;
    return 0;
}

int SamplesToMilliseconds(int samples, int rate) {
    // samples x 1000 no longer fits an int above 2,147,483 samples, about 48 seconds at 44100 Hz,
    // so the product is taken in 128 bits and then divided. 66150 samples at 44100 Hz give
    // 66,150,000 / 44100 = 1500. The rate must not be 0; SoundDataTotalTimeMs tests for that
    // before it calls.
    const uint64_t wide = static_cast<uint64_t>(static_cast<int64_t>(samples));
    const uint64_t thousand = 1000;
    const uint64_t divisor = static_cast<uint64_t>(static_cast<int64_t>(rate));
    uint8_t product[16];
    uint64_t quotient = 0;
    Mul64To128(&wide, &thousand, product);
    Div128By64(product, &divisor, &quotient);
    return static_cast<int>(static_cast<uint32_t>(quotient));
}

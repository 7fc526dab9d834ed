// The sound converter's Ogg Vorbis source: vorbisfile reads the converter's stream through the
// callbacks below and decodes 16-bit PCM (or 8-bit, by the module's sample size setting).
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "library/sound/sound_converter.h"
#include "library/sound/sound_module.h"

namespace {

constexpr uint32_t kOggBlockSize = 4096;
// Consecutive holes in the data read past before the rest counts as lost.
constexpr int kMaxHolesInARow = 16;

size_t OggVorbisReadCallback(void* ptr, size_t size, size_t count, void* source);
int OggVorbisSeekCallback(void* source, ogg_int64_t offset, int origin);
int OggVorbisCloseCallback(void* source);
long OggVorbisTellCallback(void* source);

const ov_callbacks kOggCallbacks = {OggVorbisReadCallback, OggVorbisSeekCallback,
                                    OggVorbisCloseCallback, OggVorbisTellCallback};

}  // namespace

int OpenOggVorbisDecoder(SoundConverter* conv, uint32_t) {
    conv->Ogg.VorbisOpen = 0;
    conv->Ogg.BytesPerSample = static_cast<uint32_t>(g_OggOutputSampleBytes);
    if (ov_open_callbacks(conv, &conv->Ogg.VorbisFile, nullptr, 0, kOggCallbacks) != 0) return -1;
    conv->Ogg.VorbisOpen = 1;
    const vorbis_info* info = ov_info(&conv->Ogg.VorbisFile, -1);
    // The total is kept in a 32-bit int and the rate in the format's 32-bit byte rate: a stream
    // that claims more than they hold is refused, never wrapped into a wrong (or negative) size.
    const int64_t bytes_per_frame = conv->Ogg.BytesPerSample * int64_t{info ? info->channels : 0};
    const int64_t total = ov_pcm_total(&conv->Ogg.VorbisFile, -1);
    if (info == nullptr || bytes_per_frame <= 0 || bytes_per_frame > 0xFFFF || info->rate <= 0 ||
        bytes_per_frame * info->rate > INT32_MAX || total < 0 ||
        total > INT32_MAX / bytes_per_frame) {
        CloseOggVorbisDecoder(conv);
        return -1;
    }
    WAVEFORMATEX& format = conv->OutputFormat;
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(info->channels);
    format.nSamplesPerSec = static_cast<DWORD>(info->rate);
    format.nBlockAlign = static_cast<WORD>(bytes_per_frame);
    format.wBitsPerSample = static_cast<WORD>(conv->Ogg.BytesPerSample * 8);
    format.nAvgBytesPerSec = static_cast<DWORD>(bytes_per_frame * info->rate);
    format.cbSize = 0;
    conv->BlockSize = kOggBlockSize;
    conv->DataSize = static_cast<uint32_t>(GetOggSoundConverterDestSize(conv));
    conv->Kind = kConverterOggVorbis;
    // With other streams in the file (a movie's pictures), the open can leave vorbisfile at the
    // end of the data; decoding starts from the first byte, where OutputPosition says it is.
    if (ov_pcm_tell(&conv->Ogg.VorbisFile) != 0 && ov_raw_seek(&conv->Ogg.VorbisFile, 0) != 0) {
        CloseOggVorbisDecoder(conv);
        return -1;
    }
    return 0;
}

int DecodeOggVorbisBlock(SoundConverter* conv) {
    const int word = static_cast<int>(conv->Ogg.BytesPerSample);
    for (int holes = 0; holes <= kMaxHolesInARow; ++holes) {
        int bitstream = 0;
        long got =
            ov_read(&conv->Ogg.VorbisFile, reinterpret_cast<char*>(conv->BlockBuffer),
                    static_cast<int>(conv->BlockSize), 0, word, word == 1 ? 0 : 1, &bitstream);
        if (got > 0) {
            // A later link of another channel count would be read as frames it does not have:
            // the data ends where the format taken at the open ends.
            const vorbis_info* info = ov_info(&conv->Ogg.VorbisFile, bitstream);
            if (info == nullptr || info->channels != conv->OutputFormat.nChannels) return -1;
            conv->BlockBytesLeft = static_cast<uint32_t>(got);
            return 0;
        }
        // A hole in the data is skipped; any other error, like the end, ends the data.
        if (got != OV_HOLE) return -1;
    }
    return -1;
}

// Back to the first byte, then decoded forward to the sample: vorbisfile's own sample seek
// bisects by page positions, and on a damaged stream it leaves libogg in a state where the next
// read copies with a negative length. Every seek in this system goes to sample 0, which costs
// nothing this way.
int SeekOggVorbisDecoder(SoundConverter* conv, int sample) {
    OggVorbis_File* vf = &conv->Ogg.VorbisFile;
    const int word = static_cast<int>(conv->Ogg.BytesPerSample);
    const uint32_t align = conv->OutputFormat.nBlockAlign;
    if (ov_raw_seek(vf, 0) == 0) {
        int64_t skip = int64_t{sample > 0 ? sample : 0} * align;
        int holes = 0;
        while (skip > 0) {
            int bitstream = 0;
            const int want = static_cast<int>(std::min<int64_t>(skip, conv->BlockSize));
            const long got = ov_read(vf, reinterpret_cast<char*>(conv->BlockBuffer), want, 0, word,
                                     word == 1 ? 0 : 1, &bitstream);
            if (got == OV_HOLE && ++holes <= kMaxHolesInARow) continue;
            if (got <= 0) break;
            skip -= got;
        }
    }
    conv->BlockBytesLeft = 0;
    conv->BlockReadOffset = 0;
    conv->OutputPosition = static_cast<uint32_t>(sample) * align;
    return 0;
}

int GetOggSoundConverterDestSize(SoundConverter* conv) {
    // The open refused any stream whose size does not fit.
    const int64_t total = ov_pcm_total(&conv->Ogg.VorbisFile, -1);
    const int64_t bytes = total * conv->OutputFormat.nChannels * conv->Ogg.BytesPerSample;
    return total < 0 || bytes > INT32_MAX ? 0 : static_cast<int>(bytes);
}

int CloseOggVorbisDecoder(SoundConverter* conv) {
    if (conv->Ogg.VorbisOpen == 1) {
        ov_clear(&conv->Ogg.VorbisFile);
        conv->Ogg.VorbisOpen = 0;
    }
    return 0;
}

namespace {

// vorbisfile takes the result as a byte count: a stream read that reports more than it was
// asked for (a failure read as unsigned) is a failed read, never bytes. It is told as fread tells
// one, 0 with errno set: a bare 0 would be an end of the data in the middle of a stream whose size
// vorbisfile already knows, and its open then seeks back and forth for ever.
size_t OggVorbisReadCallback(void* ptr, size_t size, size_t count, void* source) {
    auto* conv = static_cast<SoundConverter*>(source);
    if (conv == nullptr || size == 0 || count == 0) return 0;
    const uint32_t asked = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
    const uint32_t got =
        conv->Stream.functions.read(ptr, static_cast<uint32_t>(size), asked, conv->Stream.data);
    if (got > asked) {
        errno = EIO;
        return 0;
    }
    // vorbisfile reads a 0 with errno set as a failure: a value some earlier call on this
    // thread left behind must not turn the end of the data into one.
    errno = 0;
    return got;
}

int OggVorbisSeekCallback(void* source, ogg_int64_t offset, int origin) {
    auto* conv = static_cast<SoundConverter*>(source);
    if (conv == nullptr) return -1;
    return conv->Stream.functions.seek(conv->Stream.data,
                                       static_cast<int>(static_cast<uint32_t>(offset)), origin);
}

// The stream is the converter's caller's, which closes it after the converter has ended.
int OggVorbisCloseCallback(void*) {
    return 0;
}

long OggVorbisTellCallback(void* source) {
    auto* conv = static_cast<SoundConverter*>(source);
    if (conv == nullptr) return -1;
    return conv->Stream.functions.tell(conv->Stream.data);
}

}  // namespace

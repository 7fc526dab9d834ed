// The compression manager's entry points: format suggestion and conversion streams over the
// decoders of acm_codec.h, registered as "msacm32.dll".
#include <cstring>

#include "platform/acm/acm.h"
#include "platform/acm/acm_codec.h"
#include "platform/win32/kernel/modules.h"

namespace acm {
namespace {

// Looked up by format tag, so each tag may appear only once. A-law and µ-law share their
// functions, which get the source format and so its tag. A new source format needs a row here to
// be found.
const Codec kCodecs[] = {
    {WAVE_FORMAT_PCM, SuggestPcm, CreatePcmDecoder},
    {WAVE_FORMAT_ADPCM, SuggestMsAdpcm, CreateMsAdpcmDecoder},
    {WAVE_FORMAT_ALAW, SuggestG711, CreateG711Decoder},
    {WAVE_FORMAT_MULAW, SuggestG711, CreateG711Decoder},
    {WAVE_FORMAT_IMA_ADPCM, SuggestImaAdpcm, CreateImaAdpcmDecoder},
    {WAVE_FORMAT_MPEGLAYER3, SuggestMp3, CreateMp3Decoder},
};

// What an HACMSTREAM points to: made by acmStreamOpen, owned by the caller through the handle and
// deleted by acmStreamClose.
struct Stream {
    std::unique_ptr<Decoder> decoder;
    WAVEFORMATEX output;
    // Decoded bytes that did not fit the last destination; they come first next time.
    std::vector<uint8_t> pending;
    // Source bytes at the start of the next header that the decoder has already taken: they
    // were reported unused so that the caller does not see its source end while output is
    // still to come.
    uint32_t taken_ahead = 0;
};

// Matches the tag alone; whether the rest of the format block is usable is left to the codec's
// `suggest`. Null gives null, so callers need no check of their own.
const Codec* FindCodec(const WAVEFORMATEX* format) {
    if (format == nullptr) return nullptr;
    for (const Codec& codec : kCodecs)
        if (codec.tag == format->wFormatTag) return &codec;
    return nullptr;
}

// The handle is the pointer itself, so it is valid only between a successful open and the close.
Stream* StreamOf(HACMSTREAM has) {
    return reinterpret_cast<Stream*>(has);
}

// nAvgBytesPerSec and cbSize are left out of the comparison, so a destination that differs only
// there is still accepted.
bool SamePcm(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels &&
           a.nSamplesPerSec == b.nSamplesPerSec && a.wBitsPerSample == b.wBitsPerSample &&
           a.nBlockAlign == b.nBlockAlign;
}

}  // namespace

// The average rate uses nBlockAlign, which must be set first: 2 channels at 44100 give an
// alignment of 4 and 176400 bytes a second.
void SetPcm16(WAVEFORMATEX* pcm, WORD channels, DWORD rate) {
    pcm->wFormatTag = WAVE_FORMAT_PCM;
    pcm->nChannels = channels;
    pcm->nSamplesPerSec = rate;
    pcm->wBitsPerSample = 16;
    pcm->nBlockAlign = static_cast<WORD>(channels * 2);
    pcm->nAvgBytesPerSec = rate * pcm->nBlockAlign;
    pcm->cbSize = 0;
}

// Takes whole blocks only, enough to reach `want` and no more than `in` holds. With 256-byte
// blocks giving 1000 bytes, want 4096 and 96 already in `out`, 4 blocks are needed; 700 input
// bytes hold 2, so 2000 bytes are appended and 512 returned. The last block may carry `out` past
// `want`.
uint32_t BlockDecoder::Decode(const uint8_t* in, uint32_t size, std::vector<uint8_t>& out,
                              size_t want) {
    // Also protects the unsigned subtraction below, which would wrap if `out` were already larger
    // than `want`.
    if (out.size() >= want) return 0;
    uint64_t needed = (want - out.size() + block_output_ - 1) / block_output_;
    uint64_t count = size / block_bytes_;
    if (count > needed) count = needed;
    if (count == 0) return 0;
    size_t at = out.size();
    out.resize(at + count * block_output_);
    DecodeBlocks(in, static_cast<uint32_t>(count), out.data() + at);
    return static_cast<uint32_t>(count * block_bytes_);
}

}  // namespace acm

MMRESULT WINAPI acmFormatSuggest(HACMDRIVER had, LPWAVEFORMATEX pwfxSrc, LPWAVEFORMATEX pwfxDst,
                                 DWORD cbwfxDst, DWORD fdwSuggest) {
    // 16 bytes is a PCM format without the trailing cbSize field; the copy at the end then leaves
    // that field out.
    if (pwfxSrc == nullptr || pwfxDst == nullptr || cbwfxDst < 16) return MMSYSERR_INVALPARAM;
    if ((fdwSuggest & ACM_FORMATSUGGESTF_WFORMATTAG) && pwfxDst->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;
    const acm::Codec* codec = acm::FindCodec(pwfxSrc);
    // Filled locally first, so a refused format leaves the caller's block untouched.
    WAVEFORMATEX pcm{};
    if (codec == nullptr || !codec->suggest(pwfxSrc, &pcm)) return ACMERR_NOTPOSSIBLE;
    std::memcpy(pwfxDst, &pcm, cbwfxDst < sizeof(pcm) ? cbwfxDst : sizeof(pcm));
    return MMSYSERR_NOERROR;
}

// The destination must be the very PCM format the codec suggests for this source; there is no
// resampling or channel change.
MMRESULT WINAPI acmStreamOpen(LPHACMSTREAM phas, HACMDRIVER had, LPWAVEFORMATEX pwfxSrc,
                              LPWAVEFORMATEX pwfxDst, LPWAVEFILTER pwfltr, DWORD_PTR dwCallback,
                              DWORD_PTR dwInstance, DWORD fdwOpen) {
    // Cleared first, so every failure after this leaves a null handle.
    if (phas != nullptr) *phas = nullptr;
    if (pwfxSrc == nullptr || pwfxDst == nullptr) return MMSYSERR_INVALPARAM;
    if (fdwOpen & ACM_STREAMOPENF_ASYNC) return MMSYSERR_NOTSUPPORTED;
    const acm::Codec* codec = acm::FindCodec(pwfxSrc);
    WAVEFORMATEX pcm{};
    if (codec == nullptr || !codec->suggest(pwfxSrc, &pcm) || !acm::SamePcm(pcm, *pwfxDst))
        return ACMERR_NOTPOSSIBLE;
    // A query only asks whether the conversion is possible, so it ends before a decoder is made
    // and may pass a null `phas`.
    if (fdwOpen & ACM_STREAMOPENF_QUERY) return MMSYSERR_NOERROR;
    if (phas == nullptr) return MMSYSERR_INVALPARAM;
    auto stream = std::make_unique<acm::Stream>();
    stream->decoder = codec->create(pwfxSrc);
    if (stream->decoder == nullptr) return MMSYSERR_NOMEM;
    stream->output = pcm;
    *phas = reinterpret_cast<HACMSTREAM>(stream.release());
    return MMSYSERR_NOERROR;
}

// Decoded bytes still in `pending` are dropped with the stream.
MMRESULT WINAPI acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
    if (has == nullptr) return MMSYSERR_INVALHANDLE;
    delete acm::StreamOf(has);
    return MMSYSERR_NOERROR;
}

// The 50 is made up of the 18-byte WAVEFORMATEX, two 2-byte counts and 7 coefficient pairs of 4
// bytes each.
MMRESULT WINAPI acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric) {
    if (pMetric == nullptr) return MMSYSERR_INVALPARAM;
    if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    // The largest format block of the codecs: MS ADPCM with its seven coefficient pairs.
    *static_cast<DWORD*>(pMetric) = 50;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwPrepare) {
    if (has == nullptr) return MMSYSERR_INVALHANDLE;
    if (pash == nullptr || pash->cbStruct < sizeof(ACMSTREAMHEADER) || pash->pbSrc == nullptr ||
        pash->pbDst == nullptr)
        return MMSYSERR_INVALPARAM;
    // Assigned rather than added, which clears a DONE bit left from an earlier use.
    pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

// Decodes into `pending`, then hands out as much of it as fits. The caller moves on by
// cbSrcLengthUsed and must present the unused source bytes again at the start of the next header.
MMRESULT WINAPI acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER pash, DWORD fdwConvert) {
    if (has == nullptr) return MMSYSERR_INVALHANDLE;
    if (pash == nullptr || pash->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    acm::Stream& s = *acm::StreamOf(has);
    const uint32_t skip = s.taken_ahead < pash->cbSrcLength ? s.taken_ahead : pash->cbSrcLength;
    const uint32_t block = s.output.nBlockAlign;
    // Whole output frames only, so a sample never straddles two conversions.
    const size_t room = pash->cbDstLength / block * block;
    // `room` is the target for the whole of `pending`, so leftovers count: with 300 bytes waiting
    // and room for 1000, the decoder is asked for only 700 more.
    const uint32_t taken =
        s.decoder->Decode(pash->pbSrc + skip, pash->cbSrcLength - skip, s.pending, room);
    const size_t written = s.pending.size() < room ? s.pending.size() : room;
    if (written != 0) std::memcpy(pash->pbDst, s.pending.data(), written);
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<ptrdiff_t>(written));

    uint32_t used = skip + taken;
    s.taken_ahead = 0;
    const bool more = !s.pending.empty() || s.decoder->HoldsInput();
    // If all 500 source bytes were taken but output remains, 499 are reported and taken_ahead is
    // 1. The next header then starts with that last byte, `skip` passes over it and the decoder
    // doesn't see it twice. The test for `used > 0` keeps an empty source from wrapping below
    // zero.
    if (more && used == pash->cbSrcLength && used > 0) {
        used -= 1;
        s.taken_ahead = 1;
    }
    pash->cbSrcLengthUsed = used;
    pash->cbDstLengthUsed = static_cast<DWORD>(written);
    // PREPARED stays set, so the same header can be converted again without another prepare.
    pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER pash,
                                         DWORD fdwUnprepare) {
    if (has == nullptr) return MMSYSERR_INVALHANDLE;
    if (pash == nullptr || pash->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
    if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

// With the destination flag cbInput is an output size and the answer is the source size for it;
// otherwise it is the reverse. For blocks of 256 bytes giving 1000, 600 source bytes give 2000,
// and 1500 output bytes need 512.
MMRESULT WINAPI acmStreamSize(HACMSTREAM has, DWORD cbInput, LPDWORD pdwOutputBytes,
                              DWORD fdwSize) {
    if (has == nullptr) return MMSYSERR_INVALHANDLE;
    if (pdwOutputBytes == nullptr) return MMSYSERR_INVALPARAM;
    const acm::Decoder& decoder = *acm::StreamOf(has)->decoder;
    uint64_t size;
    if ((fdwSize & ~ACM_STREAMSIZEF_DESTINATION) != 0) return MMSYSERR_INVALFLAG;
    size = (fdwSize & ACM_STREAMSIZEF_DESTINATION) ? decoder.InputSizeFor(cbInput)
                                                   : decoder.OutputSizeFor(cbInput);
    // Zero comes up when the source is shorter than one block, for instance. The size is worked
    // out in 64 bits so that a result too large for a DWORD is refused instead of cut off.
    if (size == 0 || size > 0xFFFFFFFFu) return ACMERR_NOTPOSSIBLE;
    *pdwOutputBytes = static_cast<DWORD>(size);
    return MMSYSERR_NOERROR;
}

namespace {
// A global object, so the table is handed over during static initialisation. Callers find
// functions by these strings, so a new entry point must be listed here too.
win32::ModuleRegistration g_msacm32(
    "msacm32.dll", {{"acmFormatSuggest", DORIZ_EXPORT(acmFormatSuggest)},
                    {"acmStreamOpen", DORIZ_EXPORT(acmStreamOpen)},
                    {"acmStreamClose", DORIZ_EXPORT(acmStreamClose)},
                    {"acmMetrics", DORIZ_EXPORT(acmMetrics)},
                    {"acmStreamPrepareHeader", DORIZ_EXPORT(acmStreamPrepareHeader)},
                    {"acmStreamConvert", DORIZ_EXPORT(acmStreamConvert)},
                    {"acmStreamUnprepareHeader", DORIZ_EXPORT(acmStreamUnprepareHeader)},
                    {"acmStreamSize", DORIZ_EXPORT(acmStreamSize)}});
}  // namespace

// The sound converter: turns one sound source read through a StreamData (PCM or compressed
// RIFF WAVE, MP3, Ogg Vorbis, or MP3 decoded in advance) into PCM, delivered in blocks of any
// size, seekable by sample, or converted whole. Also the sound module's small file helpers.
// A converter has no lock of its own: callers hold the sound lock.
#pragma once

#include <cstdint>

// Every includer would otherwise get vorbisfile's unused static callback sets.
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

#include "library/system/file_functions.h"
#include "platform/acm/acm.h"
#include "platform/win32/winmm/winmm.h"

// Source kinds.
enum SoundConverterKind : int32_t {
    kConverterPcmWave = 0,
    kConverterAcm = 1,  // compressed WAVE, or MP3
    kConverterOggVorbis = 2,
    kConverterDecodedMp3 = 3,  // decoded whole in advance
};

// Decoder-disable mask bits: a set bit removes that source from the try order.
enum : int32_t {
    kDisablePcmWave = 1,
    kDisableAcmWave = 2,
    kDisableOggVorbis = 4,
    kDisableMp3Acm = 8,
    kDisableMp3DirectShow = 16,
};
// 0 by default; set and read through SetSoundDecoderDisableMask / GetSoundDecoderDisableMask.
extern int32_t g_SoundDecoderDisableMask;

// The eight ACM entry points, looked up by name from "msacm32.dll" at sound start-up (in this
// order) and cleared at shut-down. The converter calls ACM only through them; a missing one
// makes the ACM sources refuse.
struct AcmEntryPoints {
    HMODULE Library;
    decltype(&acmFormatSuggest) FormatSuggest;
    decltype(&acmStreamOpen) StreamOpen;
    decltype(&acmStreamClose) StreamClose;
    decltype(&acmMetrics) Metrics;
    decltype(&acmStreamPrepareHeader) StreamPrepareHeader;
    decltype(&acmStreamConvert) StreamConvert;
    decltype(&acmStreamUnprepareHeader) StreamUnprepareHeader;
    decltype(&acmStreamSize) StreamSize;
};
extern AcmEntryPoints g_Acm;
// The names, in lookup order, matching the pointer fields above.
extern const char* const kAcmEntryPointNames[8];
// Loads "msacm32.dll" into g_Acm and looks up the eight entry points by name, as sound start-up
// does (the fuzz targets and tests that drive a converter alone do the same). True when the
// library and every entry point were found.
bool LoadAcmEntryPoints();

struct ConverterSource;

// The state of one source. It lives inside its user's record.
struct SoundConverter {
    uint32_t IsSetUp;
    uint32_t EndReached;
    int32_t Kind;                   // SoundConverterKind
    const ConverterSource* Source;  // the row of the try order that took the stream
    StreamData Stream;              // the caller's; read, sought and told, never closed
    uint32_t FormatChunkPosition;
    uint32_t FormatChunkSize;
    uint32_t DataPosition;
    uint32_t DataSize;
    WAVEFORMATEX OutputFormat;  // always PCM
    union {
        struct {
            WAVEFORMATEX* SourceFormat;
            HACMSTREAM AcmStreams[2];  // playing, spare
            uint8_t* SourceData;
            uint32_t SourceSize;
            uint32_t SourcePosition;
            int32_t TotalSamples;  // -1 when unknown (compressed WAVE)
            uint32_t SpareSourcePosition;
            uint32_t SpareOutputBytes;
            uint8_t* SpareBuffer;  // BlockSize bytes
        } Acm;
        struct {
            uint32_t VorbisOpen;
            OggVorbis_File VorbisFile;
            uint32_t BytesPerSample;
        } Ogg;
        struct {
            uint8_t* DecodedData;
            uint32_t DecodedCapacity;
            uint32_t DecodedSize;
            uint32_t DecodedPosition;
        } Decoded;
    };
    uint8_t* BlockBuffer;
    uint32_t BlockSize;
    uint32_t BlockBytesLeft;
    uint32_t BlockReadOffset;
    uint32_t OutputPosition;  // PCM bytes delivered since the start
    uint32_t PrerollTarget;
};

struct Mp3FrameHeader {
    uint8_t Layer;    // 0 I, 1 II, 2 III
    uint8_t Version;  // 0 MPEG-1, 1 MPEG-2
    uint8_t BitRateIndex;
    uint8_t SampleRateIndex;
    uint8_t Padding;
    uint8_t Channels;
    uint32_t SampleRate;   // Hz
    uint32_t BitRate;      // kbit/s
    uint32_t FrameLength;  // bytes, header included
    uint32_t SamplesPerFrame;
};

// 0 when a source accepted the stream; -1 when none did or memory ran out, and then the
// converter holds nothing. Logs nothing. With `decodeLimitSeconds`, a source that decodes the
// whole stream while it is set up (MP3 through DirectShow) keeps at most that many seconds.
int SetupSoundConverter(const StreamData* stream, SoundConverter* conv,
                        uint32_t decodeLimitSeconds = 0);
// PCM bytes written to dest: fewer than `bytes` only when the source ends during the call,
// 0 once it has ended, -1 when not set up.
int ReadSoundConverterBlock(SoundConverter* conv, void* dest, int bytes);
// `sample` counts frames of nBlockAlign bytes. 0.
int SeekSoundConverter(SoundConverter* conv, int sample);
int GetSoundConverterFormat(SoundConverter* conv, WAVEFORMATEX* out);
// Total PCM bytes (for compressed WAVE an estimate that may exceed what is delivered).
int GetSoundConverterDestSize(SoundConverter* conv);
// True when that total is what the file states before any decoding: a WAVE's data size, an
// MP3's frame count, an Ogg's last granule (or what the DirectShow route decoded already).
bool SoundConverterSizeIsStated(const SoundConverter* conv);
// The PCM block comes from AllocMemory; the caller frees it. 0, or -1 without memory. The block
// grows with what is decoded, up to the total and to `limitBytes`, so a stated length the data
// does not hold is never allocated.
int ConvertWholeSoundToPcm(SoundConverter* conv, WAVEFORMATEX* formatOut, void** dataOut,
                           int* bytesOut, uint32_t limitBytes = 0xFFFFFFFFu);
// Releases everything but the stream. -1 when not set up.
int TerminateSoundConverter(SoundConverter* conv);

// The Ogg Vorbis source's row operations (see converter_sources.h), here as the source is also
// driven alone, on a converter whose Stream is filled. The open ignores the decode limit.
int OpenOggVorbisDecoder(SoundConverter* conv, uint32_t decodeLimitSeconds = 0);
int DecodeOggVorbisBlock(SoundConverter* conv);
int SeekOggVorbisDecoder(SoundConverter* conv, int sample);
int GetOggSoundConverterDestSize(SoundConverter* conv);
int CloseOggVorbisDecoder(SoundConverter* conv);

// 0 for a usable header, -2 when the bytes are no frame sync, -1 for a reserved or invalid
// field.
int ParseMp3FrameHeader(const uint8_t header[4], Mp3FrameHeader* out);

// A RIFF WAVE image (28 + formatSize + pcmSize bytes) in new memory. 0, or -1 (logged).
int BuildWaveFileImage(void** imageOut, int* sizeOut, const WAVEFORMATEX* format, int formatSize,
                       const void* pcm, int pcmSize);
// A whole file through the file layer into new memory. 0, or -1 (logged).
int LoadFileToMemory(const char* path, void** dataOut, int* sizeOut);
// The whole stream into new memory, left at its end and open. 0, or -1 (logged).
int ReadStreamToMemory(const StreamData* stream, void** dataOut, int* sizeOut);
// samples x 1000 / rate, truncated.
int SamplesToMilliseconds(int samples, int rate);

// The sound converter's dispatchers; the sources live in files of their own.
#include "library/sound/sound_converter.h"

int32_t g_SoundDecoderDisableMask = 0;
AcmEntryPoints g_Acm = {};
const char* const kAcmEntryPointNames[8] = {"acmFormatSuggest", "acmStreamOpen", "acmStreamClose",
    "acmMetrics", "acmStreamPrepareHeader", "acmStreamConvert", "acmStreamUnprepareHeader",
    "acmStreamSize"};

int SetupSoundConverter(const StreamData* stream, SoundConverter* conv) { return -1; }
int ReadSoundConverterBlock(SoundConverter* conv, void* dest, int bytes) { return -1; }
int SeekSoundConverter(SoundConverter* conv, int sample) { return -1; }
int GetSoundConverterFormat(SoundConverter* conv, WAVEFORMATEX* out) { return -1; }
int GetSoundConverterDestSize(SoundConverter* conv) { return -1; }
int ConvertWholeSoundToPcm(SoundConverter* conv, WAVEFORMATEX* formatOut, void** dataOut, int* bytesOut) { return -1; }
int TerminateSoundConverter(SoundConverter* conv) { return -1; }
int SetupPcmWaveSource(SoundConverter* conv) { return -1; }
int SetupAcmWaveSource(SoundConverter* conv) { return -1; }
int SetupMp3Source(SoundConverter* conv) { return -1; }
int ReadPcmSourceBlock(SoundConverter* conv) { return -1; }
int SeekPcmSource(SoundConverter* conv, uint32_t target) { return -1; }
int ConvertAcmBlock(SoundConverter* conv) { return -1; }
int SeekAcmSource(SoundConverter* conv, uint32_t target) { return -1; }
int CloseAcmConverter(SoundConverter* conv) { return -1; }
int CopyDecodedBlock(SoundConverter* conv) { return -1; }
int ParseMp3FrameHeader(const uint8_t header[4], Mp3FrameHeader* out) { return -1; }
int BuildWaveFileImage(void** imageOut, int* sizeOut, const WAVEFORMATEX* format, int formatSize, const void* pcm, int pcmSize) { return -1; }
int LoadFileToMemory(const char* path, void** dataOut, int* sizeOut) { return -1; }
int ReadStreamToMemory(const StreamData* stream, void** dataOut, int* sizeOut) { return -1; }
int SamplesToMilliseconds(int samples, int rate) { return -1; }

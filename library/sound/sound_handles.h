// Sound handles and their records: the handle table, making and deleting records with all
// they own, the length queries, the create mode and decoder-disable mask that steer later
// loads, and the silence filler of the stream refill.
#pragma once

#include <cstdint>

#include "library/sound/sound_buffer.h"
#include "library/sound/sound_converter.h"
#include "library/system/file_functions.h"
#include "library/system/linked_list.h"

constexpr int32_t kSoundHandleTag = 0x10000000;
constexpr int32_t kSoundHandleKindMask = 0x78000000;
constexpr int32_t kSoundHandleCheckMask = 0x07FF0000;
constexpr int32_t kSoundHandleIndexMask = 0x0000FFFF;
constexpr int kMaxSounds = 32768;
constexpr int kMaxSoundBuffers = 10;

// One source of a stream sound.
struct StreamSoundEntry {
    uint8_t LoopCount;  // plays after the first; 255 endless
    int32_t DataType;   // 0 decoded whole, 2 a copy of the source, 3 the caller's file stream
    void* Image;        // the entry's own copy (types 0 and 2)
    uint32_t ImageSize;
    StreamData Stream;  // over Image (types 0 and 2)
    int32_t LoopStartSample;
    int32_t LoopEndSample;  // -1: the data's natural end
    SoundConverter Converter;
};

// One locked region of a stream buffer, filled span 1 first.
struct LockedSpans {
    uint32_t StartOffset;
    uint8_t* Span1;
    uint8_t* Span2;
    uint32_t Span1Bytes, Span2Bytes;
    uint32_t Span1Used, Span2Used;
    uint32_t Span1Left, Span2Left;
};

struct SoundData {
    uint32_t CheckValue;
    SoundBuffer Buffers[kMaxSoundBuffers];
    WAVEFORMATEX Format;
    int32_t SoundKind;  // 0 normal (whole PCM in its buffers), 1 stream
    int32_t StreamPlayType;
    int32_t UnionHandle;  // stream sound whose buffer this one plays through; -1 its own
    int32_t UnionUserCount;
    int32_t UnionCurrentUser;
    int32_t DeletePending;
    uint32_t StreamBufferBytes;
    int32_t StreamWritePosition;
    int32_t StreamWriteLimit;
    StreamSoundEntry Entries[4];
    uint8_t EntryOwnsFile[4];
    int32_t EntryCount;
    int32_t CurrentEntry;
    int32_t EntryRepeatCount;
    int32_t EntryBytePosition;
    int32_t StreamTotalSamples;
    int32_t PlayedBytes;
    uint32_t LastPlayCursor;
    uint8_t StreamPlaying;
    uint8_t StreamEndWritten;
    uint8_t AllEntriesDone;
    int32_t LoopStartBytes;
    uint32_t StreamEndPosition;
    uint32_t StreamEndCursor;
    uint32_t LoopBufferPosition;
    // The loop points written and not yet heard (0: none pending), LoopBufferPosition the first
    // of them; a loop shorter than the queue has several, each LoopCycleBytes after the last.
    int32_t LoopPointsQueued;
    uint32_t LoopCycleBytes;
    LinkedListNode StreamListNode;
    int32_t PcmBytes;
    uint8_t* PcmData;
    int32_t* PcmRefCount;  // shared by every sound that shares PcmData
    int32_t BufferCount;
    int32_t PlayBufferIndex;
    int32_t Volume;  // hundredths of a decibel
    int32_t Pan;
    int32_t Frequency;
    uint8_t NextPlayVolumeSet, NextPlayPanSet, NextPlayFrequencySet;
    int32_t NextPlayVolume, NextPlayPan, NextPlayFrequency;
};

struct SoundHandleTable {
    SoundData* Records[kMaxSounds];
    int32_t Count;
    int32_t HighWater;     // one past the highest slot in use
    int32_t CheckCounter;  // 0 .. 2047
};

extern SoundHandleTable g_SoundHandles;
// 0 decode whole (over 180 s streamed), 2 stream from a memory image, 3 stream from the file.
extern int32_t g_SoundCreateMode;

// The record of a valid handle, or null.
SoundData* GetSoundData(int handle);

// -1 makes a new slot; a handle whose slot is free is made again there with its own check value.
int AddSoundData(int handle);
int DeleteSoundHandle(int handle);
int DeleteAllSoundHandles();
int GetSoundTotalSamples(int handle);
int GetSoundTotalTimeMs(int handle);
// The same for a record already looked up.
int SoundDataTotalSamples(const SoundData* sound);
int SoundDataTotalTimeMs(const SoundData* sound);
// Refuses values above 3 and below 0; 1 is stored as 0.
int SetSoundCreateMode(int mode);
// SetSoundCreateMode without its checks and lines, for the library's own loads.
int ChangeSoundCreateMode(int mode);
int GetSoundCreateMode();
int SetSoundDecoderDisableMask(int mask);
int GetSoundDecoderDisableMask();
// Silence (0x80 bytes for 8-bit sounds, else 0) into span 1, then span 2, at most `bytes`.
void FillSoundSilence(const SoundData* sound, LockedSpans* spans, uint32_t bytes);
// Where the next bytes go: span 1 until it is full, then span 2. `*room` is what that span
// has left (0 when both are full); AdvanceSpans records `bytes` put there.
uint8_t* NextSpanPlace(LockedSpans* spans, uint32_t* room);
void AdvanceSpans(LockedSpans* spans, uint32_t bytes);

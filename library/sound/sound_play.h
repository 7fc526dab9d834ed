// Creating and playing sounds: a file read whole, decoded whole to PCM and copied into one to
// ten DirectSound buffers of its own (a sound over 180 s, or whose buffers are refused, is
// streamed instead), plays that take the next buffer in turn, stop and the queries, and
// PlaySoundFile's single sound.
#pragma once

#include <cstdint>

#include "library/sound/sound_handles.h"

// PlaySoundFile's sound; -1 when there is none.
extern int32_t g_PlaySoundFileHandle;

// Play types: 0 once and wait for the end, 3 looped, anything else once in the background.
// fromStart: 1 from the beginning; 0 continue from where the last play stands and leave a
// still playing buffer alone; any other value continue, but stop a playing buffer first.

int LoadSoundFile(const char* path, int bufferCount, int unionHandle);
// bufferCount above 10 counts as 10; unionHandle matters only to stream sounds (-1 otherwise).
int LoadSoundFileToHandle(const char* path, int bufferCount, int unionHandle);
// The image stays the caller's. bufferCount above 10 is refused.
int CreateSoundFromMemoryImage(const void* image, int imageBytes, int bufferCount, int unionHandle);
// kind 0 normal, 1 stream. sourceHandle -1 or a normal sound whose first buffer is duplicated
// and whose format and size are used.
int CreateSoundHandleBuffers(int sourceHandle, const WAVEFORMATEX* format, int dataBytes, int kind,
                             int bufferCount, int handle);
// 0 ready, 1 the chosen buffer plays and is to be left alone, -1.
int PrepareSoundBufferForPlay(int fromStart, SoundData* sound);
int PlaySoundHandle(int handle, int playType, int fromStart);
int StopSoundHandle(int handle);
// 1 while any of its buffers plays, 0 when none does, -1 for a bad handle.
int IsSoundHandlePlaying(int handle);
int GetSoundCurrentTimeMs(int handle);
int PlaySoundFile(const char* path, int playType);
int PlaySingleSoundFile(const char* path, int playType);

// Stream sounds: PCM decoded while it plays into a ring of one second of the sound, or a fifth of
// a second at 200 kHz when that is more (the sound's single DirectSound buffer), from up to three
// entries of one format played one after the other, with loops, the end and resuming; several
// stream sounds of one format may share one ring. The refill keeps between about 3/8 and 7/8 of
// a second of play queued (at the rate it plays, within the ring): the refill thread every
// 30 ms, or the message pump on one-processor machines. Every operation returns -1 while the
// sound module is not started or the handle is no valid sound handle.
#pragma once

#include <cstdint>

#include "library/system/file_functions.h"
#include "platform/win32/win32.h"

// Adds an entry from the caller's stream. *streamCopied becomes 1 when the entry keeps its own
// copy (data types 0 and 2: the caller may close its stream), 0 when it reads the caller's
// stream while playing (type 3). 0 or -1.
int AddSreamSound(const StreamData* stream, int loopCount, int soundHandle, int dataType,
                  int* streamCopied, int unionHandle);
// An entry from a file, or from a file image in memory (type 3 taken as 2). 0 or -1.
int LoadStreamSoundFile(const char* path, int loopCount, int soundHandle, int dataType,
                        int unionHandle);
int CreateStreamSoundFromMemory(const void* image, int imageSize, int loopCount, int soundHandle,
                                int dataType, int unionHandle);
// Arms the stream and does the first fill (3/4 s at ring offset 0). 0.
int SetupStreamSoundPlayback(int soundHandle);
// playType 0 waits for the end, 3 loops, others play once; fromStart 1 from the beginning, 0
// leaves a playing sound alone (-1), others go on from where the stream stopped. 0 or -1.
int PlayStreamSoundHandle(int soundHandle, int playType, int fromStart);
// After the rate of a playing stream has been raised: its queue, measured at that rate, is
// brought up at once. 0.
int QueueStreamSoundForRate(int soundHandle);
// Stops the buffer and keeps the stream's position. 0.
int StopStreamSound(int soundHandle);
int IsStreamSoundPlaying(int soundHandle);
int GetStreamSoundCurrentTimeMs(int soundHandle);
// One refill pass: 0, or -1 when the ring has no room.
int ProcessStreamSound(int soundHandle);
// One refill pass over every armed stream sound (the message pump's refill). 0.
int ProcessAllStreamSounds();
// The refill thread's body (machines with more than one processor).
DWORD WINAPI SoundUpdateThreadProc(LPVOID);

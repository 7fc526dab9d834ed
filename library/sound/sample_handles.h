// Sample handles (raw sample buffers, and sample players that play PCM queued into a ring
// through a DirectSound buffer of their own) and the capture file. Nothing in this system makes
// either: the module deletes all sample handles at start-up and shut-down, walks the players on
// every refill and finishes the capture file at shut-down, and finds nothing.
#pragma once

#include <cstdint>

#include "library/sound/sound_buffer.h"
#include "library/system/linked_list.h"
#include "library/system/ring_buffer.h"
#include "platform/win32/win32.h"

constexpr int32_t kSampleHandleTag = 0x68000000;
constexpr int kMaxSampleHandles = 8192;

enum : int32_t { kSampleBuffer = 0, kSamplePlayer = 1 };

struct SampleRecord {
    uint32_t CheckValue;
    int32_t SampleType;
    WAVEFORMATEX Format;
    // A sample buffer.
    void* SampleMemory;
    // A sample player.
    LinkedListNode PlayerNode;  // in the sound module's SamplePlayerList
    int32_t QueuedFrames;
    RingBuffer Queue;  // PCM bytes waiting to be written
    SoundBuffer Buffer;
    int32_t BufferBytes;
    int32_t WritePosition;
    int32_t EndPosition;  // where the queued data stopped; -1 none
    uint32_t EndCursor;   // the play cursor when the end was set
    int32_t EndPassed;    // the play cursor has gone past EndPosition
    int32_t LeadBytes;    // kept between the play cursor and the write position
    int32_t Playing;
};

struct SampleHandleTable {
    SampleRecord* Records[kMaxSampleHandles];
    int32_t Count;
    int32_t HighWater;  // one past the highest slot in use
};
extern SampleHandleTable g_SampleHandles;

// The capture file: a WAVE file whose header is written when it is finished.
struct SoundCaptureState {
    int32_t Open;
    HANDLE File;
    uint32_t Frames;  // 44.1 kHz 16-bit stereo frames written
};
extern SoundCaptureState g_SoundCapture;

// The handle of a record in `slot`.
inline int SampleHandleOf(int slot, const SampleRecord* record) {
    return static_cast<int>(((record->CheckValue | 0x6800u) << 16) | static_cast<uint32_t>(slot));
}

// 0, or -1 when the handle is no valid sample handle of that type.
int DeleteSampleHandle(int handle, int sampleType);
// 0, or -1 while the sound module is not started.
int DeleteAllSampleBuffers();
int DeleteAllSamplePlayers();
int UpdateAllSamplePlayers();
// Refills one playing player's buffer. 0, or -1 when the buffer cannot be locked.
int UpdateSamplePlayer(SampleRecord* player);
// Writes the header and closes the file. 0, or -1 when none is open.
int FinishSoundCaptureFile();

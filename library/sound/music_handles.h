// Music handles: a Standard MIDI file held in memory, played through the MCI "sequencer" device
// from a temporary file and looped on the device's notification, which the main window procedure
// hands to OnMciNotify. On top, the game's music calls: PlayMusicFile plays a file as MIDI and,
// when that fails, as a stream sound (the menu music, an MP3, plays this way). Everything runs on
// the main thread and takes no lock.
#pragma once

#include <cstdint>

constexpr int32_t kMusicHandleTag = 0x40000000;
constexpr int kMaxMusics = 256;

struct MusicData {
    uint32_t CheckValue;
    uint32_t Playing;         // 1 from a play until a stop
    uint32_t SegmentStarted;  // the DirectMusic route's; never set here
    uint8_t* MidiData;        // the file image, owned
    uint32_t MidiDataSize;
    void* Segment;  // the DirectMusic route's segment; never made here
    int32_t SegmentStartTimeMs;
};

// A new empty handle, or -1 (also while the sound module is not started).
int AddMusicData();
// A handle holding a copy of the data (not examined), or -1.
int LoadMusicFromMemory(const void* data, int size);
// The whole file through the file layer into a new handle, or -1.
int LoadMusicMem(const char* path);
// playType 0 waits for the end, 3 loops, others play once in the background. 0 or -1.
int PlayMusicHandle(int musicHandle, int playType);
int StopMusicHandle(int musicHandle);
// The device's play state, whichever valid handle is asked about.
int IsMusicHandlePlaying(int musicHandle);
// Zero-fills the data before freeing it. 0 or -1.
int DeleteMusicHandle(int musicHandle);
int DeleteAllMusicHandles();
// The window procedure's call for every MM_MCINOTIFY: restarts a looping play from the start,
// else closes the device of a play that has ended. 0.
int OnMciNotify();
// The message pump's call; the MCI route has no segments to poll. 0 or -1.
int PollDirectMusicSegments();
// The game's music: one file at a time.
int PlayMusicFile(const char* path, int playType);
int StopMusicFile();
int IsMusicFilePlaying();
// 0 silent .. 255 full (the default), linear: the MIDI synth's output at once, and the sound
// of a PlayMusicFile that plays a sound file, now and at every later PlayMusicFile. Out of
// range: -1, one log line, nothing changed.
int SetMusicVolume(int volume);
int GetMusicVolume();
// Back to full for the next start (the sound module's shut-down).
void ResetMusicVolume();
// The temporary MIDI file of the last play ("" before any), for the sound module's shut-down.
const char* GetMidiTempFileName();

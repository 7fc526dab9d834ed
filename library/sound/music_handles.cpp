/*
 * Keeps MIDI images in a table of slots addressed by tagged integer handles, and plays one at a
 * time on a single MCI device. A load copies the bytes into a record; a play writes them to a
 * temporary file, opens the device on it and keeps the device id in g_Music, where the stop and
 * the notification find it. PlayMusicFile and its companions sit on top and remember one current
 * handle, with a flag telling whether it is a music or a sound handle. Window messages must be
 * pumped for a play to end by itself, because the device's notification is what clears the shared
 * play state.
 */
#include "library/sound/music_handles.h"

#include <cstring>

#include "library/sound/sound_handles.h"
#include "library/sound/sound_levels.h"
#include "library/sound/sound_module.h"
#include "library/sound/sound_play.h"
#include "library/system/file_functions.h"
#include "library/system/file_primitives.h"
#include "library/system/message_pump.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/mci/mci.h"
#include "platform/mci/midi_file.h"
#include "platform/win32/win32.h"

namespace {

// A handle packs three fields: the kind in bits 27 to 30, an 11-bit check value in bits 16 to 26
// and the slot in the low 16 bits. Check value 5 in slot 3 gives 0x40050003. Bit 31 stays clear,
// so a real handle is never negative and cannot be mistaken for -1.
constexpr int32_t kKindMask = 0x78000000;
constexpr int32_t kCheckMask = 0x07FF0000;
constexpr int32_t kIndexMask = 0x0000FFFF;
constexpr int kPumpsAfterStop = 5;
constexpr int kFullMusicVolume = 255;

struct MusicHandleTable {
    MusicData* Records[kMaxMusics];
    int32_t Count;
    // One past the highest slot in use: records from here up are null, which lets AddMusicData
    // take this slot without a search.
    int32_t HighWater;
    // The check value for the next record, 0 to 2047, so that it fits kCheckMask.
    int32_t CheckCounter;
};

struct MusicState {
    int32_t MidiPlaying;  // the MCI device plays: the play state of every music handle
    int32_t MidiLoop;
    // Meaningful only while MidiPlaying is 1; closing the device does not clear it.
    MCIDEVICEID MciDeviceId;
    char MidiTempFileName[MAX_PATH];
    // Set once a play has started. The name above stays in its buffer after the file is deleted,
    // so the name alone does not tell that the file is there.
    int32_t MidiTempFileExists;
    // 0 before the first play. That value lacks the music tag, so stopping it fails harmlessly in
    // GetMusicData.
    int32_t LastPlayedMusic;
    int32_t CurrentMusicFile;  // 0: none
    int32_t MusicFileIsSound;  // CurrentMusicFile is a sound handle, else a music handle
    int32_t Volume = kFullMusicVolume;
};

MusicHandleTable g_MusicHandles;
MusicState g_Music;

MCIERROR SendMci(MCIDEVICEID device, UINT command, DWORD_PTR flags, void* parms) {
    using SendCommand = MCIERROR (*)(MCIDEVICEID, UINT, DWORD_PTR, DWORD_PTR);
    auto send = reinterpret_cast<SendCommand>(g_System.winmm.mciSendCommandA);
    // Without the winmm entry each command reports an error, so a play fails at its open like any
    // other refused open.
    if (send == nullptr) return MCIERR_CANNOT_LOAD_DRIVER;
    return send(device, command, flags, reinterpret_cast<DWORD_PTR>(parms));
}

void CloseDevice() {
    MCI_GENERIC_PARMS parms{};
    SendMci(g_Music.MciDeviceId, MCI_CLOSE, 0, &parms);
}

DWORD_PTR MainWindowCallback() {
    return reinterpret_cast<DWORD_PTR>(GetMainWindowHandle());
}

MusicData* GetMusicData(int handle) {
    if (!IsSoundStarted() || handle < 0 || (handle & kKindMask) != kMusicHandleTag) return nullptr;
    const int index = handle & kIndexMask;
    if (index >= kMaxMusics) return nullptr;
    MusicData* music = g_MusicHandles.Records[index];
    // The check value catches a stale handle whose slot has been reused: after 0x40050003 is
    // deleted, a new record in slot 3 may be 0x40060003, and the old number no longer matches.
    // Check values repeat after 2048 additions.
    if (music == nullptr || music->CheckValue != static_cast<uint32_t>((handle & kCheckMask) >> 16))
        return nullptr;
    return music;
}

// The synth's output volume, both channels; false when winmm has no such call.
bool SendMidiVolume(int volume) {
    using SetVolume = MMRESULT (*)(HMIDIOUT, DWORD);
    auto set = reinterpret_cast<SetVolume>(g_System.winmm.midiOutSetVolume);
    if (set == nullptr) return false;
    const DWORD level = static_cast<DWORD>(volume) * 0x101u;  // 255 gives 0xFFFF
    // midiOutSetVolume takes a device identifier in place of a handle, so no MIDI output has to be
    // opened here. The low word is the left channel, the high word the right.
    return set(reinterpret_cast<HMIDIOUT>(static_cast<uintptr_t>(MIDI_MAPPER)),
               level | level << 16) == MMSYSERR_NOERROR;
}

void DeleteTempFileIfKept() {
    if (!g_Music.MidiTempFileExists) return;
    DeleteFileA(g_Music.MidiTempFileName);
    g_Music.MidiTempFileExists = 0;
}

// Any data: PlayMusicFile plays what the sequencer refuses as a sound instead.
int StoreMusicData(const void* data, int size) {
    if (data == nullptr && size > 0) return -1;
    const int handle = AddMusicData();
    if (handle == -1) return -1;
    MusicData* music = GetMusicData(handle);
    // Empty data gets its block too: its play fails.
    music->MidiData =
        size >= 0 ? static_cast<uint8_t*>(AllocMemory(static_cast<uint32_t>(size))) : nullptr;
    if (music->MidiData == nullptr) {
        WriteLog("ミュージックデータを一時的に保存しておくメモリ領域の確保に失敗しました\n");
        // The record is still without data here; DeleteMusicHandle copes with that and gives the
        // slot back.
        DeleteMusicHandle(handle);
        return -1;
    }
    if (size > 0) std::memcpy(music->MidiData, data, static_cast<size_t>(size));
    music->MidiDataSize = static_cast<uint32_t>(size);
    music->Playing = 0;
    return handle;
}

bool IsMidiImage(const void* data, int size) {
    return size > 0 &&
           mci::IsStandardMidiFile(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
}

// With midi_only the bytes must be a Standard MIDI image. Without it any content gets a handle,
// and it is left to the play to find out whether the sequencer takes it.
int LoadMusicFile(const char* path, bool midi_only) {
    if (midi_only && !IsSoundStarted()) return WriteLog("サウンドの初期化前です in LoadMusicMem\n");
    FileHandleWord file = FileStreamOpen(path, 0, 1, 0);
    if (file == 0) {
        WriteLogFormat("ミュージックファイル %s の読み込みに失敗しました in LoadMusicMem", path);
        return -1;
    }
    // The position at the end is the size; the second seek goes back so that the read starts at
    // the first byte.
    FileStreamSeek(file, 0, 2);
    const int size = FileStreamTell(file);
    FileStreamSeek(file, 0, 0);
    void* image = size >= 0 ? AllocMemory(static_cast<uint32_t>(size)) : nullptr;
    if (image == nullptr) {
        WriteLogFormat(
            "ミュージックファイル %s を読み込むメモリ領域の確保に失敗しました in LoadMusicMem",
            path);
        FileStreamClose(file);
        return -1;
    }
    const uint32_t got = FileStreamRead(image, 1, static_cast<uint32_t>(size), file);
    FileStreamClose(file);
    // A short read keeps what arrived: 60 bytes of 100 store 60. A count above the size, such as a
    // -1 read as unsigned, is taken as no data rather than as a length.
    const int length = got <= static_cast<uint32_t>(size) ? static_cast<int>(got) : 0;
    int handle;
    if (midi_only && !IsMidiImage(image, length)) {
        WriteLogFormat("ミュージックファイル %s は MIDI ファイルではありません in LoadMusicMem",
                       path);
        handle = -1;
    } else {
        handle = StoreMusicData(image, length);
    }
    // The record holds its own copy, so the image is freed whether or not a handle was made.
    FreeMemory(image);
    return handle;
}

}  // namespace

int AddMusicData() {
    if (!IsSoundStarted()) return -1;
    MusicHandleTable& t = g_MusicHandles;
    if (t.Count >= kMaxMusics) {
        // Despite its words, nothing ends.
        WriteLogFormat("ミュージックデータの数が許容量を越えました終了します");
        return -1;
    }
    // While the high-water mark is below the limit its slot is free by definition. At the limit
    // the table is searched from 0 for a hole, and the search must end because Count, checked
    // above, is below kMaxMusics.
    int slot = t.HighWater;
    if (slot >= kMaxMusics) {
        slot = 0;
        while (t.Records[slot] != nullptr) ++slot;
    }
    // Zeroed memory matters: a null MidiData tells DeleteMusicHandle that there is nothing to wipe
    // or free.
    auto* music = static_cast<MusicData*>(AllocMemoryZeroed(sizeof(MusicData)));
    if (music == nullptr) {
        WriteLogFormat("メモリ領域の確保に失敗しました in AddMusicData");
        return -1;
    }
    music->CheckValue = static_cast<uint32_t>(t.CheckCounter);
    t.CheckCounter = t.CheckCounter >= 2047 ? 0 : t.CheckCounter + 1;
    t.Records[slot] = music;
    ++t.Count;
    if (slot == t.HighWater) ++t.HighWater;
    return kMusicHandleTag | static_cast<int>(music->CheckValue << 16) | slot;
}

int LoadMusicFromMemory(const void* data, int size) {
    // No data for a size above 0 is no block to copy from.
    if (data == nullptr && size > 0) return LogNullArgument("データ", "LoadMusicFromMemory");
    if (!IsSoundStarted()) return WriteLog("サウンドの初期化前です in LoadMusicFromMemory\n");
    // Null data with size 0 gets past the first check and is refused here, since an empty image is
    // not MIDI.
    if (!IsMidiImage(data, size))
        return WriteLog(
            "ミュージックデータが MIDI ファイルではありません in LoadMusicFromMemory\n");
    return StoreMusicData(data, size);
}

int LoadMusicMem(const char* path) {
    if (path == nullptr) return LogNullArgument("ファイル名", "LoadMusicMem");
    return LoadMusicFile(path, true);
}

int PlayMusicHandle(int musicHandle, int playType) {
    // The handle is checked before anything is stopped, so a bad one leaves the current play
    // running.
    MusicData* music = GetMusicData(musicHandle);
    if (music == nullptr) return -1;
    StopMusicHandle(g_Music.LastPlayedMusic);
    // A play that failed after its open can leave its file behind. It has to go now, while the
    // buffer still holds its name, before the next name replaces it.
    if (g_Music.MidiTempFileName[0] != '\0') DeleteFileA(g_Music.MidiTempFileName);
    HANDLE file = CreateTempFile(g_Music.MidiTempFileName);
    if (file == nullptr) return -1;
    DWORD written = 0;
    WriteFile(file, music->MidiData, music->MidiDataSize, &written, nullptr);
    // The sequencer opens the file by its name, so this handle is closed first.
    CloseHandle(file);

    MCI_OPEN_PARMSA open{};
    open.lpstrDeviceType = "sequencer";
    open.lpstrElementName = g_Music.MidiTempFileName;
    if (SendMci(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, &open) != 0) {
        // The sequencer refuses what is no MIDI file; the caller may try it as a sound.
        DeleteFileA(g_Music.MidiTempFileName);
        return -1;
    }
    // From here the device is open, and each failure below closes it before returning.
    g_Music.MciDeviceId = open.wDeviceID;
    MCI_STATUS_PARMS status{};
    status.dwItem = MCI_SEQ_STATUS_PORT;
    if (SendMci(g_Music.MciDeviceId, MCI_STATUS, MCI_STATUS_ITEM, &status) != 0) {
        CloseDevice();
        WriteLog("ＭＩＤＩ演奏開始処理でエラーが起きました１\n");
        DeleteFileA(g_Music.MidiTempFileName);
        return -1;
    }
    if ((status.dwReturn & 0xFFFF) != MIDI_MAPPER) {
        CloseDevice();
        WriteLog("ＭＩＤＩ演奏開始処理でエラーが起きました２\n");
        return -1;
    }
    MCI_PLAY_PARMS play{};
    play.dwCallback = MainWindowCallback();
    // MCI_NOTIFY lets the call return at once; the device posts its message to the main window
    // when the play ends.
    if (SendMci(g_Music.MciDeviceId, MCI_PLAY, MCI_NOTIFY, &play) != 0) {
        CloseDevice();
        WriteLog("ＭＩＤＩ演奏に失敗しました\n");
        return -1;
    }
    // The shared state changes only after the device has accepted the play, so a failed start
    // never reports music as playing.
    g_Music.MidiTempFileExists = 1;
    g_Music.MidiPlaying = 1;
    g_Music.LastPlayedMusic = musicHandle;
    g_Music.MidiLoop = playType == 3 ? 1 : 0;
    music->Playing = 1;
    music->SegmentStarted = 0;
    if (playType == 0) {
        // The end arrives as a window message, so waiting without pumping would never finish. The
        // loop also ends when the pump returns nonzero, or when the handle is deleted meanwhile
        // and the query gives -1.
        while (ProcessWindowMessages() == 0 && IsMusicHandlePlaying(musicHandle) == 1) {
        }
        DeleteTempFileIfKept();
    }
    return 0;
}

int StopMusicHandle(int musicHandle) {
    MusicData* music = GetMusicData(musicHandle);
    if (music == nullptr) return -1;
    // Must come before OnMciNotify, which is used here to close the device: with the loop flag
    // still set it would restart the music instead.
    g_Music.MidiLoop = 0;
    OnMciNotify();
    // The stopped play's notification is taken here, before anything else can be played.
    for (int i = 0; i < kPumpsAfterStop; ++i) ProcessWindowMessages();
    DeleteTempFileIfKept();
    music->Playing = 0;
    music->SegmentStarted = 0;
    return 0;
}

int IsMusicHandlePlaying(int musicHandle) {
    // The handle is only checked for validity; the answer comes from the device's shared state.
    if (GetMusicData(musicHandle) == nullptr) return -1;
    return g_Music.MidiPlaying;
}

int DeleteMusicHandle(int musicHandle) {
    MusicData* music = GetMusicData(musicHandle);
    if (music == nullptr) return -1;
    // The device must let go before the record is freed. The stop needs a handle that still
    // resolves, so it comes first.
    if (IsMusicHandlePlaying(musicHandle) == 1) StopMusicHandle(musicHandle);
    if (music->MidiData != nullptr) {
        std::memset(music->MidiData, 0, music->MidiDataSize);
        FreeMemory(music->MidiData);
    }
    MusicHandleTable& t = g_MusicHandles;
    const int slot = musicHandle & kIndexMask;
    FreeMemory(music);
    t.Records[slot] = nullptr;
    --t.Count;
    // Deleting the top slot lowers the mark past the holes beneath it: with slots 0, 1 and 4 in
    // use the mark is 5, and deleting slot 4 brings it down to 2.
    if (slot == t.HighWater - 1) {
        while (t.HighWater > 0 && t.Records[t.HighWater - 1] == nullptr) --t.HighWater;
    }
    return 0;
}

int DeleteAllMusicHandles() {
    if (!IsSoundStarted()) return -1;
    // Walks the whole table rather than up to HighWater, which moves while records are deleted.
    // Each handle is rebuilt from its slot and check value.
    for (int slot = 0; slot < kMaxMusics; ++slot) {
        if (MusicData* music = g_MusicHandles.Records[slot])
            DeleteMusicHandle(kMusicHandleTag | static_cast<int>(music->CheckValue << 16) | slot);
    }
    return 0;
}

int OnMciNotify() {
    if (g_Music.MidiLoop == 1) {
        MCI_PLAY_PARMS play{};
        play.dwCallback = MainWindowCallback();
        // Together with MCI_FROM this rewinds; a plain play command would go on from the end,
        // where the device now stands.
        play.dwFrom = 0;
        SendMci(g_Music.MciDeviceId, MCI_PLAY, MCI_NOTIFY | MCI_FROM, &play);
        g_Music.MidiPlaying = 1;
    } else if (g_Music.MidiPlaying == 1) {
        // Closed only while marked as playing, so a notification that arrives after a stop does
        // not close the device a second time.
        CloseDevice();
        g_Music.MidiPlaying = 0;
    }
    return 0;
}

int PollDirectMusicSegments() {
    if (!IsSoundStarted()) return -1;
    // Only the DirectMusic route has segments to ask about.
    return 0;
}

int PlayMusicFile(const char* path, int playType) {
    if (path == nullptr) return LogNullArgument("ファイル名", "PlayMusicFile");
    // The previous file is released before the new one loads, so a failed load leaves no music at
    // all.
    if (g_Music.CurrentMusicFile != 0) {
        if (g_Music.MusicFileIsSound)
            DeleteSoundHandle(g_Music.CurrentMusicFile);
        else
            DeleteMusicHandle(g_Music.CurrentMusicFile);
        g_Music.CurrentMusicFile = 0;
    }
    g_Music.CurrentMusicFile = LoadMusicFile(path, false);
    if (g_Music.CurrentMusicFile == -1) {
        // A missing file is not tried as a sound.
        g_Music.CurrentMusicFile = 0;
        return -1;
    }
    g_Music.MusicFileIsSound = 0;
    if (PlayMusicHandle(g_Music.CurrentMusicFile, playType) == 0) return 0;

    DeleteMusicHandle(g_Music.CurrentMusicFile);
    // The create mode is a setting of the whole sound module: it is switched for this one load and
    // put back before the result is looked at, so a failed load restores it too.
    const int mode = GetSoundCreateMode();
    ChangeSoundCreateMode(2);
    g_Music.CurrentMusicFile = LoadSoundFileToHandle(path, 1, -1);
    ChangeSoundCreateMode(mode);
    if (g_Music.CurrentMusicFile == -1) {
        g_Music.CurrentMusicFile = 0;
        return -1;
    }
    // Applied before the play starts, so that the sound does not begin at another volume.
    if (g_Music.Volume != kFullMusicVolume)
        SetSoundHandleVolume(g_Music.CurrentMusicFile, g_Music.Volume);
    PlaySoundHandle(g_Music.CurrentMusicFile, playType, 1);
    g_Music.MusicFileIsSound = 1;
    return 0;
}

int SetMusicVolume(int volume) {
    if (!IsSoundStarted()) return WriteLog("サウンドの初期化前です in SetMusicVolume\n");
    if (volume < 0 || volume > kFullMusicVolume) {
        WriteLogFormat("音量 %d は 0 から 255 の範囲にありません in SetMusicVolume", volume);
        return -1;
    }
    // The synth is asked first; if it refuses, the stored setting and the playing sound keep their
    // old volume.
    if (!SendMidiVolume(volume)) {
        WriteLog("ＭＩＤＩの音量を変更できませんでした in SetMusicVolume\n");
        return -1;
    }
    g_Music.Volume = volume;
    // A program that deleted every sound took the music's too.
    if (g_Music.CurrentMusicFile != 0 && g_Music.MusicFileIsSound &&
        GetSoundData(g_Music.CurrentMusicFile) != nullptr)
        SetSoundHandleVolume(g_Music.CurrentMusicFile, volume);
    return 0;
}

int GetMusicVolume() {
    // Shut-down puts the setting back to 255, and it starts there.
    return g_Music.Volume;
}

void ResetMusicVolume() {
    // The synth is left alone when the setting was never moved from full.
    if (g_Music.Volume != kFullMusicVolume) SendMidiVolume(kFullMusicVolume);
    g_Music.Volume = kFullMusicVolume;
}

int StopMusicFile() {
    // Having nothing to stop counts as success.
    if (g_Music.CurrentMusicFile == 0) return 0;
    if (g_Music.MusicFileIsSound) {
        StopSoundHandle(g_Music.CurrentMusicFile);
        DeleteSoundHandle(g_Music.CurrentMusicFile);
    } else {
        StopMusicHandle(g_Music.CurrentMusicFile);
        DeleteMusicHandle(g_Music.CurrentMusicFile);
    }
    g_Music.CurrentMusicFile = 0;
    return 0;
}

int IsMusicFilePlaying() {
    if (g_Music.CurrentMusicFile == 0) return 0;
    return g_Music.MusicFileIsSound ? IsSoundHandlePlaying(g_Music.CurrentMusicFile)
                                    : IsMusicHandlePlaying(g_Music.CurrentMusicFile);
}

const char* GetMidiTempFileName() {
    // Points at the live buffer, which the next play overwrites.
    return g_Music.MidiTempFileName;
}

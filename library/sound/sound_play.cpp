// Loading a sound into buffers of its own, and playing, stopping and querying it.
#include "library/sound/sound_play.h"

#include "library/sound/sound_buffer.h"
#include "library/sound/sound_converter.h"
#include "library/sound/sound_module.h"
#include "library/sound/stream_sound.h"
#include "library/system/base_helpers.h"
#include "library/system/file_functions.h"
#include "library/system/linked_list.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/message_pump.h"

// Turns a file or a memory image into a sound handle and runs its playback. A sound of up to 180
// whole seconds is decoded to PCM and copied into buffers of its own; a longer one, or one loaded
// in mode 2 or 3, becomes a stream sound whose play, stop and query calls are passed on to the
// stream functions. Loading holds the sound lock from the creation of the handle to its return.
// Each play of a whole sound moves on to the handle's next buffer, so repeated plays can overlap.
// This variable keeps the one handle that PlaySingleSoundFile reuses.
int32_t g_PlaySoundFileHandle = -1;

namespace {

// Compared with seconds rounded down: 180.9 seconds still count as 180 and stay whole, 181 seconds
// are streamed.
constexpr int kLongestWholeSoundSeconds = 180;

DWORD BufferFlagsWith(DWORD controls) {
    return (g_Sound.SoftwareBufferOption ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC) | controls;
}

// Works on a copy of the format because the description wants a pointer that is not const. Returns
// what SoundBuffer::Create returns, which callers test for 0 or -1.
int CreateOneBuffer(SoundBuffer* buffer, const WAVEFORMATEX* format, DWORD bytes, DWORD flags) {
    WAVEFORMATEX f = *format;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &f;
    return SoundBuffer::Create(buffer, &desc);
}

// The first buffer of a normal sound, with every control or, failing that, without frequency.
int CreateFirstBuffer(SoundData* sound, const WAVEFORMATEX* format, int dataBytes) {
    const DWORD bytes = static_cast<DWORD>(dataBytes);
    if (CreateOneBuffer(&sound->Buffers[0], format, bytes,
                        BufferFlagsWith(DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN |
                                        DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS)) == 0)
        return 0;
    // The second try drops global focus as well as frequency control, so such a sound is muted
    // while another program's window is in front.
    if (CreateOneBuffer(&sound->Buffers[0], format, bytes,
                        BufferFlagsWith(DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME)) == 0)
        return 0;
    return WriteLog("DirectSoundBuffer の作成に失敗しました\n");
}

// The result is in bytes in both cases. The emulated position counts frames, so frame 1000 of
// 16-bit stereo becomes 1000 * 4 = 4000.
uint32_t PlayCursorOf(const SoundBuffer* buffer) {
    if (g_SoundBufferEmulation) return buffer->EmuPosition * buffer->EmuFormat.nBlockAlign;
    DWORD play = 0;
    buffer->DirectSoundBuffer->GetCurrentPosition(&play, nullptr);
    return play;
}

// Looked up afresh: the messages pumped while a play waits may delete the handle.
bool BufferOfHandlePlays(int handle, int index) {
    SoundData* sound = GetSoundData(handle);
    if (sound == nullptr || index < 0 || index >= sound->BufferCount) return false;
    uint32_t status = 0;
    // A status that cannot be read counts as not playing, which ends the wait in PlaySoundHandle.
    return SoundBuffer::GetStatus(&sound->Buffers[index], &status) == 0 &&
           (status & DSBSTATUS_PLAYING) != 0;
}

// Fills every buffer of a whole sound with its PCM.
int TransferPcm(SoundData* sound) {
    for (int i = 0; i < sound->BufferCount; ++i) {
        void *span1, *span2;
        uint32_t bytes1, bytes2;
        if (SoundBuffer::Lock(&sound->Buffers[i], 0, static_cast<uint32_t>(sound->PcmBytes), &span1,
                              &bytes1, &span2, &bytes2) == -1)
            return WriteLog("サウンドデータの転送に失敗しました_1\n");
        CopyBytes(span1, sound->PcmData, bytes1);
        // The second piece goes on where the first ended: 1000 bytes locked as 600 and 400 take
        // the last 400 from offset 600.
        if (span2 != nullptr) CopyBytes(span2, sound->PcmData + bytes1, bytes2);
        if (SoundBuffer::Unlock(&sound->Buffers[i], span1, bytes1, span2, bytes2) == -1)
            return WriteLog("サウンドデータの転送に失敗しました_2\n");
    }
    return 0;
}

}  // namespace

// The public entry: it logs a null path or a module not started, while LoadSoundFileToHandle
// returns -1 for the latter without a line.
int LoadSoundFile(const char* path, int bufferCount, int unionHandle) {
    if (path == nullptr) return LogNullArgument("ファイル名", "LoadSoundFile");
    if (!IsSoundStarted()) return WriteLog("サウンドの初期化前です in LoadSoundFile\n");
    return LoadSoundFileToHandle(path, bufferCount, unionHandle);
}

int LoadSoundFileToHandle(const char* path, int bufferCount, int unionHandle) {
    if (!IsSoundStarted()) return -1;
    // A whole sound without a buffer could never play; a stream sound is held to the same word.
    if (bufferCount < 1)
        return WriteLogFormat("バッファの数 %d は 1 より小さい値です in LoadSoundFile", bufferCount);
    // Too many buffers are cut to the limit here, since CreateSoundFromMemoryImage refuses such a
    // count outright.
    if (bufferCount > kMaxSoundBuffers) bufferCount = kMaxSoundBuffers;
    LockSound();
    // Read under the lock, because CreateSoundFromMemoryImage changes the mode for a while under
    // the same lock.
    const int mode = g_SoundCreateMode;
    if (mode == 2 || mode == 3) {
        const int handle = AddSoundData(-1);
        if (handle != -1) {
            if (LoadStreamSoundFile(path, 0, handle, mode, unionHandle) != -1) {
                SetupStreamSoundPlayback(handle);
                UnlockSound();
                return handle;
            }
            // The handle exists before the stream is opened, so a failed load has to give it back.
            DeleteSoundHandle(handle);
        }
        UnlockSound();
        return -1;
    }

    void* image = nullptr;
    int size = 0;
    if (LoadFileToMemory(path, &image, &size) == -1) {
        UnlockSound();
        return WriteLogFormat("右記の音声ファイルのロードに失敗しました_1：%s", path);
    }
    const int handle = CreateSoundFromMemoryImage(image, size, bufferCount, -1);
    // Freed whether or not the sound was made, so nothing the sound keeps may point into the
    // image.
    FreeMemory(image);
    UnlockSound();
    if (handle == -1) return WriteLogFormat("右記の音声ファイルのロードに失敗しました_2：%s", path);
    return handle;
}

// Tries a whole sound first and falls back to streaming when it is too long or its buffers cannot
// be made. A conversion failure does not fall back: the result is -1 and the handle is deleted.
// The sound lock is recursive, so LoadSoundFileToHandle can call this while holding it.
int CreateSoundFromMemoryImage(const void* image, int imageBytes, int bufferCount,
                               int unionHandle) {
    if (!IsMemoryBlock(image, imageBytes))
        return WriteLogFormat(
            "音声イメージのサイズ %d またはアドレスが異常です in "
            "CreateSoundFromMemoryImage",
            imageBytes);
    if (!IsSoundStarted())
        return WriteLog("サウンドの初期化前です in CreateSoundFromMemoryImage\n");
    if (bufferCount < 1 || bufferCount > kMaxSoundBuffers)
        return WriteLogFormat("バッファの数 %d は 1 から %d の範囲にありません in "
                              "CreateSoundFromMemoryImage",
                              bufferCount, kMaxSoundBuffers);
    LockSound();
    const int handle = AddSoundData(-1);
    if (handle == -1) {
        UnlockSound();
        return -1;
    }

    // The fallback below changes the global mode; this copy lets the exit block put the caller's
    // choice back.
    const int32_t saved_mode = g_SoundCreateMode;
    int mode = saved_mode;
    // These start out empty so that the exit block can tell what has been set up at whichever
    // point it is reached.
    MemStream* memory = nullptr;
    SoundConverter converter{};
    void* pcm = nullptr;
    int result = -1;

    if (mode != 2 && mode != 3) {
        memory = MemStreamOpen(image, imageBytes);
        StreamData stream{};
        if (memory != nullptr) {
            stream.functions = *GetMemoryStreamFunctions();
            stream.data = reinterpret_cast<DWORD_PTR>(memory);
        }
        if (memory == nullptr ||
            SetupSoundConverter(&stream, &converter, kLongestWholeSoundSeconds + 1) == -1) {
            WriteLogFormat("音声ファイルのＰＣＭへの変換に失敗しました");
            goto fail;
        }
        WAVEFORMATEX format{};
        GetSoundConverterFormat(&converter, &format);
        // The length a file states decides before anything is decoded; a length it cannot state
        // is decoded only until it is known to be too long for a whole sound.
        const uint32_t avg = format.nAvgBytesPerSec;
        // Tells from the stated size alone. At 44100 Hz 16-bit stereo, 31,928,400 bytes / 176400 =
        // 181, which is above 180, so nothing is decoded. A byte rate of zero skips the division.
        const bool stated_long =
            avg != 0 && SoundConverterSizeIsStated(&converter) &&
            static_cast<uint32_t>(GetSoundConverterDestSize(&converter)) / avg >
                kLongestWholeSoundSeconds;
        // The smallest PCM size that is too long, 181 * 176400 = 31,928,400 for that format. It is
        // computed in 64 bits because a high byte rate times 181 can pass 32 bits; such a product,
        // or a zero byte rate, gives 0xFFFFFFFF as the limit instead.
        const uint64_t first_streamed = uint64_t{kLongestWholeSoundSeconds + 1} * avg;
        int pcm_bytes = 0;
        // A stated long sound skips the conversion through the short circuit and leaves pcm null
        // and pcm_bytes 0.
        if (!stated_long && ConvertWholeSoundToPcm(&converter, &format, &pcm, &pcm_bytes,
                                                   avg != 0 && first_streamed < 0xFFFFFFFFu
                                                       ? static_cast<uint32_t>(first_streamed)
                                                       : 0xFFFFFFFFu) == -1) {
            WriteLogFormat("音声ファイルを格納するメモリ領域の確保に失敗しました");
            FreeMemory(pcm);
            pcm = nullptr;
            goto fail;
        }
        // The source has been read as far as needed. Clearing memory keeps the exit block from
        // closing the stream a second time.
        TerminateSoundConverter(&converter);
        MemStreamClose(reinterpret_cast<DWORD_PTR>(memory));
        memory = nullptr;

        // A header without a byte rate cannot say how long the sound is; its PCM is in
        // memory already, so it is kept whole.
        const int seconds =
            format.nAvgBytesPerSec != 0 ? pcm_bytes / static_cast<int>(format.nAvgBytesPerSec) : 0;
        // The length is tested first, so no buffers are made for a sound that will be streamed.
        // Buffers the device refuses also lead to the stream path rather than to an error.
        if (!stated_long && seconds <= kLongestWholeSoundSeconds &&
            CreateSoundHandleBuffers(-1, &format, pcm_bytes, 0, bufferCount, handle) == 0) {
            SoundData* sound = GetSoundData(handle);
            sound->Frequency = static_cast<int32_t>(format.nSamplesPerSec);
            auto* count = static_cast<int32_t*>(AllocMemory(sizeof(int32_t), "", 0));
            if (count == nullptr) {
                WriteLogFormat("サウンドデータの参照数を保存するメモリ領域の確保に失敗しました");
                // The record does not own the PCM yet, so deleting the handle would not free it.
                FreeMemory(pcm);
                goto fail;
            }
            sound->Format = format;
            sound->PcmBytes = pcm_bytes;
            sound->PcmData = static_cast<uint8_t*>(pcm);
            *count = 1;
            sound->PcmRefCount = count;
            pcm = nullptr;  // the record's now
            // Must come after the record is filled, as the copy reads its PCM fields. On failure
            // the PCM is left to DeleteSoundHandle, since the record owns it by now.
            if (TransferPcm(sound) == -1) goto fail;
            UnlockSound();
            return handle;
        }
        // Reached when the sound was too long or got no buffers; the stream decodes from the image
        // again, so this PCM is no longer needed.
        FreeMemory(pcm);
        pcm = nullptr;
        mode = 2;
        // The global follows the local mode while the stream is created and is restored below.
        g_SoundCreateMode = 2;
    }

    if (CreateStreamSoundFromMemory(image, imageBytes, 0, handle, mode, unionHandle) != -1) {
        SetupStreamSoundPlayback(handle);
        result = handle;
    }

fail:
    // A stream sound that succeeded passes through here too, with result set to its handle. The
    // block below undoes things only when result is still -1.
    g_SoundCreateMode = saved_mode;
    if (result == -1) {
        DeleteSoundHandle(handle);
        if (memory != nullptr) MemStreamClose(reinterpret_cast<DWORD_PTR>(memory));
        if (converter.IsSetUp) TerminateSoundConverter(&converter);
    }
    UnlockSound();
    return result;
}

// With a source handle the new record takes the source's format and size in place of the
// arguments, and both must be whole sounds. Kind 1 makes a single streaming buffer; otherwise up
// to bufferCount buffers are made. It returns 0 even with fewer of them, as long as the first
// exists.
int CreateSoundHandleBuffers(int sourceHandle, const WAVEFORMATEX* format, int dataBytes, int kind,
                             int bufferCount, int handle) {
    if (!IsSoundStarted()) return -1;
    SoundData* sound = GetSoundData(handle);
    if (sound == nullptr) return -1;
    SoundData* source = nullptr;
    if (sourceHandle != -1) {
        source = GetSoundData(sourceHandle);
        if (source == nullptr || source->SoundKind != 0 || kind != 0) return -1;
        format = &source->Format;
        dataBytes = source->PcmBytes;
    }

    if (kind == 1) {
        // The ring the stream sound sized.
        const auto bytes = static_cast<uint32_t>(dataBytes);
        // DSBCAPS_GETCURRENTPOSITION2 asks for the more exact play cursor, which matters to a ring
        // that is written while it plays.
        if (CreateOneBuffer(
                &sound->Buffers[0], format, bytes,
                BufferFlagsWith(DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME |
                                DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2)) == -1) {
            // A format the device refuses is the sound's fault, not the program's: the sound
            // fails and the program goes on.
            return WriteLog("ストリーム風サウンドバッファの作成に失敗しました\n");
        }
        sound->BufferCount = 1;
    } else {
        int made = 0;
        for (; made < bufferCount; ++made) {
            // Buffers are duplicated from the source's first one. If even the first duplicate
            // fails, this record gets a buffer of its own; a later failure just ends the loop.
            if (source != nullptr) {
                if (SoundBuffer::Duplicate(&sound->Buffers[made], &source->Buffers[0]) == 0)
                    continue;
                if (made != 0) break;
                if (CreateFirstBuffer(sound, format, dataBytes) == -1) return -1;
            } else if (made == 0) {
                if (CreateFirstBuffer(sound, format, dataBytes) == -1) return -1;
            } else if (SoundBuffer::Duplicate(&sound->Buffers[made], &sound->Buffers[0]) == -1) {
                break;
            }
        }
        // The number really made: when three are asked for and the third cannot be duplicated,
        // this is 2 and the sound still works with two overlapping plays.
        sound->BufferCount = made;
    }

    sound->SoundKind = kind;
    // The refill walks this list, so a stream sound joins it only once its buffer and kind are
    // set.
    if (kind == 1)
        AddLinkedListNode(&g_Sound.StreamSoundListHead, &sound->StreamListNode, handle, sound);
    return 0;
}

// Chooses the next buffer and sets its position and levels without starting it. Returns 0 when it
// is ready, 1 when it is still playing and fromStart is 0, and -1 on failure.
int PrepareSoundBufferForPlay(int fromStart, SoundData* sound) {
    uint32_t continue_at = 0;
    // Read before the index moves on, because a play that continues takes its position from the
    // buffer used last, not from the one chosen next. Without such a buffer it starts at 0.
    if (sound->PlayBufferIndex >= 0 && sound->PlayBufferIndex < kMaxSoundBuffers &&
        sound->Buffers[sound->PlayBufferIndex].Created)
        continue_at = PlayCursorOf(&sound->Buffers[sound->PlayBufferIndex]);

    // Goes round the buffers: with three of them index 2 leads to 3 and wraps to 0, and a starting
    // index of -1 leads to 0.
    int index = sound->PlayBufferIndex + 1;
    if (index >= sound->BufferCount || index >= kMaxSoundBuffers) index = 0;
    sound->PlayBufferIndex = index;
    SoundBuffer* buffer = &sound->Buffers[index];
    if (!buffer->Created) return -1;

    uint32_t status = 0;
    if (SoundBuffer::GetStatus(buffer, &status) == -1) return -1;
    if (status & DSBSTATUS_PLAYING) {
        // Leaves before the next-play values are used, so they stay pending for a later play.
        if (fromStart == 0) return 1;
        SoundBuffer::Stop(buffer);
    }
    // Only the value 1 rewinds; any other value goes on from the cursor read above.
    SoundBuffer::SetPosition(buffer, fromStart == 1 ? 0 : continue_at);

    // A next-play value overrides the lasting one for this play only. Its flag is cleared once
    // used, so the following play returns to the record's own volume; pan and frequency work the
    // same way.
    SoundBuffer::SetVolume(buffer,
                           sound->NextPlayVolumeSet ? sound->NextPlayVolume : sound->Volume);
    sound->NextPlayVolumeSet = 0;
    SoundBuffer::SetPan(buffer, sound->NextPlayPanSet ? sound->NextPlayPan : sound->Pan);
    sound->NextPlayPanSet = 0;
    SoundBuffer::SetFrequency(
        buffer, sound->NextPlayFrequencySet ? sound->NextPlayFrequency : sound->Frequency);
    sound->NextPlayFrequencySet = 0;
    return 0;
}

// playType 3 loops, 0 waits until the sound ends, and other values return as soon as it has
// started.
int PlaySoundHandle(int handle, int playType, int fromStart) {
    if (!IsSoundStarted()) return -1;
    SoundData* sound = GetSoundData(handle);
    if (sound == nullptr) return -1;
    if (sound->SoundKind == 1) return PlayStreamSoundHandle(handle, playType, fromStart);

    const int prepared = PrepareSoundBufferForPlay(fromStart, sound);
    // A buffer left playing counts as success, and the call returns without waiting even for
    // playType 0.
    if (prepared == 1) return 0;
    if (prepared == -1) return -1;
    if (SoundBuffer::Play(&sound->Buffers[sound->PlayBufferIndex], playType == 3) != 0) return -1;
    if (playType != 0) return 0;

    // The wait is for this play's buffer: another buffer of the handle may loop for ever.
    const int played = sound->PlayBufferIndex;
    bool alive = ProcessWindowMessages() == 0;
    // Ends when the buffer stops, when the handle is gone, or when the pump reports the end of the
    // program. All three return 0.
    while (alive && BufferOfHandlePlays(handle, played)) {
        Sleep(1);
        alive = ProcessWindowMessages() == 0;
    }
    return 0;
}

// Stops all buffers of a whole sound, not just the latest play. A status that cannot be read
// returns -1 before the remaining buffers are looked at.
int StopSoundHandle(int handle) {
    if (!IsSoundStarted()) return -1;
    SoundData* sound = GetSoundData(handle);
    if (sound == nullptr) return -1;
    if (sound->SoundKind == 1) return StopStreamSound(handle);
    for (int i = 0; i < sound->BufferCount; ++i) {
        uint32_t status = 0;
        if (SoundBuffer::GetStatus(&sound->Buffers[i], &status) == -1) return -1;
        if (status & DSBSTATUS_PLAYING) SoundBuffer::Stop(&sound->Buffers[i]);
    }
    return 0;
}

// Returns 1 if at least one buffer plays, 0 if none does and -1 for a bad handle, so the result
// must not be tested as a plain truth value. A buffer whose status cannot be read is passed over.
int IsSoundHandlePlaying(int handle) {
    if (!IsSoundStarted()) return -1;
    SoundData* sound = GetSoundData(handle);
    if (sound == nullptr) return -1;
    if (sound->SoundKind == 1) return IsStreamSoundPlaying(handle);
    for (int i = 0; i < sound->BufferCount; ++i) {
        uint32_t status = 0;
        if (SoundBuffer::GetStatus(&sound->Buffers[i], &status) == 0 &&
            (status & DSBSTATUS_PLAYING))
            return 1;
    }
    return 0;
}

// For a whole sound this is the time within the buffer played last, even while earlier plays still
// sound.
int GetSoundCurrentTimeMs(int handle) {
    if (!IsSoundStarted()) return -1;
    SoundData* sound = GetSoundData(handle);
    if (sound == nullptr) return -1;
    if (sound->SoundKind == 1) return GetStreamSoundCurrentTimeMs(handle);
    const SoundBuffer* buffer = &sound->Buffers[sound->PlayBufferIndex];
    // A sound without buffers has not moved.
    if (!buffer->Created || sound->Format.nBlockAlign == 0 || sound->Format.nSamplesPerSec == 0)
        return 0;
    // Bytes to frames to time: a cursor at 176400 in 16-bit stereo is frame 44100, which at 44100
    // Hz is 1000 milliseconds.
    const uint32_t samples = PlayCursorOf(buffer) / sound->Format.nBlockAlign;
    return SamplesToMilliseconds(static_cast<int>(samples),
                                 static_cast<int>(sound->Format.nSamplesPerSec));
}

int PlaySoundFile(const char* path, int playType) {
    if (path == nullptr) return LogNullArgument("ファイル名", "PlaySoundFile");
    return PlaySingleSoundFile(path, playType);
}

// Returns 0 once the file is loaded, even if the play itself fails. The handle lives on after the
// sound ends, until the next call or shut-down deletes it.
int PlaySingleSoundFile(const char* path, int playType) {
    if (!IsSoundStarted()) return -1;
    // The previous sound goes first, so at most one sound started this way exists at a time.
    if (g_PlaySoundFileHandle != -1) DeleteSoundHandle(g_PlaySoundFileHandle);
    // One buffer is enough because each call loads a new handle. A failed load stores -1, so the
    // deleted handle's number is not kept.
    g_PlaySoundFileHandle = LoadSoundFileToHandle(path, 1, -1);
    if (g_PlaySoundFileHandle == -1) return -1;
    PlaySoundHandle(g_PlaySoundFileHandle, playType, 1);
    return 0;
}

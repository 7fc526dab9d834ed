#include "library/sound/stream_sound.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "library/sound/sample_handles.h"
#include "library/sound/sound_buffer.h"
#include "library/sound/sound_converter.h"
#include "library/sound/sound_handles.h"
#include "library/sound/sound_module.h"
#include "library/sound/sound_play.h"
#include "library/system/linked_list.h"
#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/message_pump.h"

namespace {

constexpr int32_t kNotFilled = -800;  // StreamWritePosition before the first fill
constexpr uint8_t kEndlessLoop = 255;
constexpr int kRefillThreadPeriodMs = 30;
// AdvanceStreamEntry changed nothing: the writer waits until the cursor has passed the loop
// points written, as the next one would not repeat their cycle (see MarkLoopPoint).
constexpr int kHeldByLoopPoint = 1;

// The amounts of the ring, in whole blocks, from the format's bytes per second.
uint32_t WholeBlocksDown(uint32_t bytes, uint32_t block) {
    return bytes / block * block;
}
uint32_t WholeBlocksUp(uint32_t bytes, uint32_t block) {
    return (bytes + block - 1) / block * block;
}
// A second of the sound, and never less than a fifth of a second at the fastest rate a sound may
// be set to play at (200 kHz), so that the queue a refill leaves lasts past the next refill.
constexpr uint32_t kRingFramesAtFastestRate = 40000;
uint32_t RingBytes(const WAVEFORMATEX& f) {
    return std::max(WholeBlocksUp(f.nAvgBytesPerSec, f.nBlockAlign),
                    kRingFramesAtFastestRate * f.nBlockAlign);
}
uint32_t FirstFillBytes(const WAVEFORMATEX& f) {
    return WholeBlocksDown(static_cast<uint32_t>(uint64_t{f.nAvgBytesPerSec} * 192 / 256),
                           f.nBlockAlign);
}
uint32_t RefillStepBytes(const WAVEFORMATEX& f) {
    return WholeBlocksDown(f.nAvgBytesPerSec / 8, f.nBlockAlign);
}
// `second`: the bytes of a second of play (PlaySecondBytes).
uint32_t WriteWindowBytes(uint32_t second, const WAVEFORMATEX& f) {
    return WholeBlocksUp(static_cast<uint32_t>(uint64_t{second} * 192 / 256), f.nBlockAlign);
}
uint32_t EndSilenceBytes(const WAVEFORMATEX& f) {
    return RefillStepBytes(f);
}

// The sound of `soundHandle` with the sound lock taken; null, and the lock not taken, when the
// module is not started or the handle is no sound.
SoundData* LockStreamSoundData(int soundHandle) {
    if (!IsSoundStarted()) return nullptr;
    LockSound();
    SoundData* sound = GetSoundData(soundHandle);
    if (sound == nullptr) UnlockSound();
    return sound;
}

void LogFormatLine(const char* format, const char* argument) {
    char line[1024];
    std::snprintf(line, sizeof(line), format, argument);
    WriteLog(line);
}

bool BufferPlays(SoundBuffer* buffer) {
    uint32_t status = 0;
    return SoundBuffer::GetStatus(buffer, &status) == 0 && (status & DSBSTATUS_PLAYING) != 0;
}

uint32_t ReadPlayCursor(SoundBuffer* buffer) {
    DWORD play = 0, write = 0;
    if (buffer->DirectSoundBuffer != nullptr)
        buffer->DirectSoundBuffer->GetCurrentPosition(&play, &write);
    return play;
}

// The bytes the ring plays in a second, by which the queue is measured: the sound's own second,
// more at a faster rate, but at most the ring. At or below its own rate, the format's figure.
uint32_t PlaySecondBytes(const SoundData* sound, SoundBuffer* buffer) {
    const WAVEFORMATEX& f = sound->Format;
    DWORD hz = 0;
    if (buffer->DirectSoundBuffer != nullptr) buffer->DirectSoundBuffer->GetFrequency(&hz);
    const uint64_t at_rate = uint64_t{hz} * f.nBlockAlign;
    return static_cast<uint32_t>(std::min<uint64_t>(
        std::max<uint64_t>(f.nAvgBytesPerSec, at_rate), sound->StreamBufferBytes));
}

// The ring offset of the next byte to write into the spans.
uint32_t WriteOffset(const LockedSpans* spans, uint32_t ring_bytes) {
    if (spans->Span1Left > 0 || spans->Span2Bytes == 0)
        return (spans->StartOffset + spans->Span1Used) % ring_bytes;
    return spans->Span2Used;
}

// No room while the cursor lies strictly inside the arc from the write position forward to the
// limit: more than 3/4 s is queued there, and writing would overtake unplayed data.
bool HasRoom(int32_t write, int32_t limit, int32_t cursor) {
    if (write < limit) return !(write < cursor && cursor < limit);
    if (write > limit) return !(cursor > write || cursor < limit);
    return true;
}

// Below 3/8 of a second of play (`second`) queued from the cursor to the write position, what
// brings the queue there, in whole blocks (true); false at or above it. After the room test.
bool TopUpBytes(const SoundData* sound, uint32_t cursor, uint32_t second, uint32_t* bytes) {
    if (second == 0) return false;
    const int32_t write = sound->StreamWritePosition;
    int64_t queued = int64_t{write} - cursor;
    if (sound->StreamWriteLimit > write && cursor >= static_cast<uint32_t>(write))
        queued += sound->StreamBufferBytes;
    const int64_t queued_512ths = queued * 512 / second;
    if (queued_512ths >= 192) return false;
    *bytes = WholeBlocksDown(static_cast<uint32_t>((192 - queued_512ths) * second / 512),
                             sound->Format.nBlockAlign);
    return true;
}

void AdvanceWritePosition(SoundData* sound, uint32_t written, bool first_fill, uint32_t second) {
    const uint32_t ring = sound->StreamBufferBytes;
    if (first_fill) {
        sound->StreamWritePosition = static_cast<int32_t>(written);
        sound->StreamWriteLimit = 0;
        return;
    }
    int64_t position = int64_t{sound->StreamWritePosition} + written;
    if (position >= ring) position -= ring;
    int64_t limit = position - WriteWindowBytes(second, sound->Format);
    if (limit < 0) limit += ring;
    sound->StreamWritePosition = static_cast<int32_t>(position);
    sound->StreamWriteLimit = static_cast<int32_t>(limit);
}

bool LockRegion(SoundBuffer* buffer, uint32_t offset, uint32_t bytes, LockedSpans* spans) {
    void* span1 = nullptr;
    void* span2 = nullptr;
    uint32_t bytes1 = 0, bytes2 = 0;
    if (SoundBuffer::Lock(buffer, offset, bytes, &span1, &bytes1, &span2, &bytes2) != 0)
        return false;
    *spans = {};
    spans->StartOffset = offset;
    spans->Span1 = static_cast<uint8_t*>(span1);
    spans->Span2 = static_cast<uint8_t*>(span2);
    spans->Span1Bytes = bytes1;
    spans->Span2Bytes = span2 != nullptr ? bytes2 : 0;
    spans->Span1Left = spans->Span1Bytes;
    spans->Span2Left = spans->Span2Bytes;
    return true;
}

void UnlockRegion(SoundBuffer* buffer, const LockedSpans& spans) {
    SoundBuffer::Unlock(buffer, spans.Span1, spans.Span1Bytes, spans.Span2, spans.Span2Bytes);
}

// Stopped at the start of the first entry. AllEntriesDone stays: the end of a play keeps it for
// the next play to read.
void BackToStart(SoundData* sound) {
    sound->EntryBytePosition = 0;
    sound->PlayedBytes = 0;
    sound->LoopPointsQueued = 0;
    sound->EntryRepeatCount = 0;
    sound->CurrentEntry = 0;
    sound->StreamPlaying = 0;
}

void Rewind(SoundData* sound) {
    sound->AllEntriesDone = 0;
    BackToStart(sound);
}

// Volume, pan and frequency of a play: the one-shot values when set (then cleared), else the
// sound's own.
void ApplyStreamPlayParams(SoundData* sound, SoundBuffer* buffer) {
    int volume = sound->Volume, pan = sound->Pan, frequency = sound->Frequency;
    if (sound->NextPlayVolumeSet) {
        volume = sound->NextPlayVolume;
        sound->NextPlayVolumeSet = 0;
    }
    if (sound->NextPlayPanSet) {
        pan = sound->NextPlayPan;
        sound->NextPlayPanSet = 0;
    }
    if (sound->NextPlayFrequencySet) {
        frequency = sound->NextPlayFrequency;
        sound->NextPlayFrequencySet = 0;
    }
    SoundBuffer::SetVolume(buffer, volume);
    SoundBuffer::SetPan(buffer, pan);
    SoundBuffer::SetFrequency(buffer, frequency);
}

// Releases what an entry that is not kept holds (its converter, memory stream and copy).
void DiscardEntry(StreamSoundEntry* entry) {
    if (entry->Converter.IsSetUp) TerminateSoundConverter(&entry->Converter);
    if (entry->Stream.data != 0) entry->Stream.functions.close(entry->Stream.data);
    entry->Stream = {};
    if (entry->Image != nullptr) FreeMemory(entry->Image);
    entry->Image = nullptr;
}

// A memory stream over `image` as the entry's stream, with a converter on it.
bool OpenEntryOnImage(StreamSoundEntry* entry, void* image, int size) {
    entry->Image = image;
    entry->ImageSize = static_cast<uint32_t>(size);
    MemStream* mem = MemStreamOpen(image, size);
    if (mem != nullptr) {
        entry->Stream.functions = *GetMemoryStreamFunctions();
        entry->Stream.data = reinterpret_cast<DWORD_PTR>(mem);
        if (SetupSoundConverter(&entry->Stream, &entry->Converter) == 0) return true;
    }
    DiscardEntry(entry);
    WriteLogFormat("音声データのオープンに失敗しました");
    return false;
}

// Data type 0: the whole source decoded now and kept as a PCM WAVE image.
bool DecodeEntryWhole(StreamSoundEntry* entry, const StreamData* stream) {
    void* block = nullptr;
    int block_size = 0;
    if (ReadStreamToMemory(stream, &block, &block_size) != 0) {
        WriteLogFormat("音声データの読み込みに失敗しました");
        return false;
    }
    MemStream* mem = MemStreamOpen(block, block_size);
    StreamData temp_stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};
    SoundConverter temp{};
    if (mem == nullptr || SetupSoundConverter(&temp_stream, &temp) != 0) {
        if (mem != nullptr) MemStreamClose(reinterpret_cast<DWORD_PTR>(mem));
        FreeMemory(block);
        WriteLogFormat("音声データのオープンに失敗しました");
        return false;
    }
    WAVEFORMATEX format{};
    void* pcm = nullptr;
    int pcm_bytes = 0;
    const int converted = ConvertWholeSoundToPcm(&temp, &format, &pcm, &pcm_bytes);
    TerminateSoundConverter(&temp);
    MemStreamClose(reinterpret_cast<DWORD_PTR>(mem));
    FreeMemory(block);
    if (converted != 0) {
        WriteLogFormat("音声データの変換に失敗しました");
        return false;
    }
    void* image = nullptr;
    int image_size = 0;
    const int built = BuildWaveFileImage(&image, &image_size, &format, 18, pcm, pcm_bytes);
    FreeMemory(pcm);
    return built == 0 && OpenEntryOnImage(entry, image, image_size);
}

// Below the public functions: the work on a sound record the entry point has looked up, with
// the sound lock held. `soundHandle` is that record's handle, which a shared ring records as
// its user.
int GetStreamSoundBuffer(int soundHandle, SoundData* sound, SoundBuffer** bufferOut, int takeOver);
// Brings PlayedBytes up to the cursor, read from the buffer when `playCursor` is -1.
void UpdatePlayPosition(int soundHandle, SoundData* sound, int playCursor);
// Converter output into the spans' free room, at most `bytes`; the bytes written.
int FillFromStreamEntry(LockedSpans* spans, SoundConverter* converter, int bytes);
// At the end of the current entry's data: repeat, next entry, loop or end. 0; -1 when the data
// has ended; 1 when nothing changed, as a loop point the cursor has not reached holds it back.
int AdvanceStreamEntry(SoundData* sound, LockedSpans* spans, int playCursor);
// A playing stream whose ring plays faster than the sound's own rate: the queue left at a
// slower rate may not last until the next refill, so the writer's window becomes this rate's
// and a refill pass brings the queue up now.
void QueueForRate(int soundHandle, SoundData* sound);
// Stops the buffer and keeps the stream's position. 0, or -1 when its status cannot be read.
int StopStream(int soundHandle, SoundData* sound);
// One refill pass: 0, or -1 when the ring has no room.
int Refill(int soundHandle, SoundData* sound);
// Arms a stopped stream and does its first fill.
void SetupPlayback(int soundHandle, SoundData* sound);
// AddSreamSound's work. 0 or -1.
int AddEntry(int soundHandle, SoundData* sound, const StreamData* stream, int loopCount,
             int dataType, int* streamCopied, int unionHandle);

}  // namespace

int AddSreamSound(const StreamData* stream, int loopCount, int soundHandle, int dataType,
                  int* streamCopied, int unionHandle) {
    SoundData* sound = LockStreamSoundData(soundHandle);
    if (sound == nullptr) return -1;
    const int result =
        AddEntry(soundHandle, sound, stream, loopCount, dataType, streamCopied, unionHandle);
    UnlockSound();
    return result;
}

int LoadStreamSoundFile(const char* path, int loopCount, int soundHandle, int dataType,
                        int unionHandle) {
    if (path == nullptr) return LogNullArgument("ファイル名", "LoadStreamSoundFile");
    if (!IsSoundStarted()) return WriteLog("サウンドの初期化前です in LoadStreamSoundFile\n");
    LockSound();
    FileHandleWord file = FileStreamOpen(path, 0, 1, 0);
    if (file == 0) {
        LogFormatLine("右記のＷＡＶファイルのロードに失敗しました：%s \n", path);
        UnlockSound();
        return -1;
    }
    StreamData stream{*GetFileStreamFunctions(), file};
    int copied = 0;
    SoundData* sound = GetSoundData(soundHandle);
    if (sound == nullptr ||
        AddEntry(soundHandle, sound, &stream, loopCount, dataType, &copied, unionHandle) == -1) {
        FileStreamClose(file);
        LogFormatLine("右記のＷＡＶファイルのセットアップに失敗しました：%s \n", path);
        UnlockSound();
        return -1;
    }
    if (copied) FileStreamClose(file);
    sound->EntryOwnsFile[sound->EntryCount - 1] = 1;
    // A type-3 entry reads the file through its converter, which closes it at deletion.
    UnlockSound();
    return 0;
}

int CreateStreamSoundFromMemory(const void* image, int imageSize, int loopCount, int soundHandle,
                                int dataType, int unionHandle) {
    if (!IsMemoryBlock(image, imageSize))
        return WriteLogFormat(
            "音声イメージのサイズ %d またはアドレスが異常です in "
            "CreateStreamSoundFromMemory",
            imageSize);
    if (!IsSoundStarted())
        return WriteLog("サウンドの初期化前です in CreateStreamSoundFromMemory\n");
    if (dataType == 3) dataType = 2;
    LockSound();
    MemStream* mem = MemStreamOpen(image, imageSize);
    if (mem == nullptr) {
        WriteLog("ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        UnlockSound();
        return -1;
    }
    StreamData stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};
    int copied = 0;
    SoundData* sound = GetSoundData(soundHandle);
    if (sound == nullptr ||
        AddEntry(soundHandle, sound, &stream, loopCount, dataType, &copied, unionHandle) == -1) {
        MemStreamClose(reinterpret_cast<DWORD_PTR>(mem));
        WriteLog("ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
        UnlockSound();
        return -1;
    }
    if (copied) MemStreamClose(reinterpret_cast<DWORD_PTR>(mem));
    sound->EntryOwnsFile[sound->EntryCount - 1] = 1;
    UnlockSound();
    return 0;
}

int SetupStreamSoundPlayback(int soundHandle) {
    SoundData* sound = LockStreamSoundData(soundHandle);
    if (sound == nullptr) return -1;
    SetupPlayback(soundHandle, sound);
    UnlockSound();
    return 0;
}

int PlayStreamSoundHandle(int soundHandle, int playType, int fromStart) {
    SoundData* sound = LockStreamSoundData(soundHandle);
    if (sound == nullptr) return -1;
    SoundBuffer* buffer = nullptr;
    if (GetStreamSoundBuffer(soundHandle, sound, &buffer, 1) != 0 ||
        (fromStart == 0 && BufferPlays(buffer))) {
        UnlockSound();
        return -1;
    }
    StopStream(soundHandle, sound);
    // A joined sound's stop frees the shared ring; the play holds it on.
    GetStreamSoundBuffer(soundHandle, sound, &buffer, 1);
    if ((playType & 2) != (sound->StreamPlayType & 2) && sound->AllEntriesDone) Rewind(sound);
    if (fromStart == 1) {
        sound->AllEntriesDone = 0;
        if (sound->PlayedBytes != 0) Rewind(sound);
    }
    sound->StreamPlayType = playType;
    SetupPlayback(soundHandle, sound);
    // Through a joined sound's ring the values go to that shared buffer: they are the defaults
    // in this system either way.
    ApplyStreamPlayParams(sound, buffer);
    SoundBuffer::Play(buffer, 1);
    // The first fill was measured at the sound's own rate.
    QueueForRate(soundHandle, sound);
    UnlockSound();
    if (playType == 0 && ProcessWindowMessages() == 0) {
        while (IsStreamSoundPlaying(soundHandle) == 1) {
            Sleep(1);
            if (ProcessWindowMessages() != 0) break;
        }
    }
    return 0;
}

int QueueStreamSoundForRate(int soundHandle) {
    SoundData* sound = LockStreamSoundData(soundHandle);
    if (sound == nullptr) return -1;
    QueueForRate(soundHandle, sound);
    UnlockSound();
    return 0;
}

int StopStreamSound(int soundHandle) {
    SoundData* sound = LockStreamSoundData(soundHandle);
    if (sound == nullptr) return -1;
    const int result = StopStream(soundHandle, sound);
    UnlockSound();
    return result;
}

int IsStreamSoundPlaying(int soundHandle) {
    if (!IsSoundStarted()) return -1;
    SoundData* sound = GetSoundData(soundHandle);
    if (sound == nullptr) return -1;
    SoundBuffer* buffer = nullptr;
    if (GetStreamSoundBuffer(soundHandle, sound, &buffer, 0) != 0) return 0;
    return BufferPlays(buffer) ? 1 : 0;
}

int GetStreamSoundCurrentTimeMs(int soundHandle) {
    SoundData* sound = LockStreamSoundData(soundHandle);
    if (sound == nullptr) return -1;
    UpdatePlayPosition(soundHandle, sound, -1);
    int ms = SamplesToMilliseconds(sound->PlayedBytes / sound->Format.nBlockAlign,
                                   static_cast<int>(sound->Format.nSamplesPerSec));
    const int total = SoundDataTotalTimeMs(sound);
    if (ms > total) ms = total;
    UnlockSound();
    return ms;
}

int ProcessStreamSound(int soundHandle) {
    // Looked up once the lock is held: the sound may have been deleted while the caller waited.
    SoundData* sound = LockStreamSoundData(soundHandle);
    if (sound == nullptr) return -1;
    const int result = Refill(soundHandle, sound);
    UnlockSound();
    return result;
}

int ProcessAllStreamSounds() {
    if (!IsSoundStarted()) return -1;
    for (LinkedListNode* node = g_Sound.StreamSoundListHead.next;
         node != nullptr && node != &g_Sound.StreamSoundListTail;) {
        LinkedListNode* next = node->next;
        auto* sound = static_cast<SoundData*>(node->data);
        if (sound->StreamPlaying) ProcessStreamSound(node->handle);
        node = next;
    }
    return 0;
}

DWORD WINAPI SoundUpdateThreadProc(LPVOID) {
    // The pause is a timed wait on an event nobody sets, the same 30 ms as a Sleep on Windows;
    // on a host whose clock moves only when threads sleep, a Sleep loop would spin that clock.
    HANDLE pause = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    while (__atomic_load_n(&g_Sound.SoundThreadStopWord, __ATOMIC_SEQ_CST) != 1) {
        LockSound();
        if (IsSoundStarted()) {
            for (LinkedListNode* node = g_Sound.StreamSoundListHead.next;
                 node != nullptr && node != &g_Sound.StreamSoundListTail; node = node->next) {
                auto* sound = static_cast<SoundData*>(node->data);
                if (sound->StreamPlaying) Refill(node->handle, sound);
            }
            UpdateAllSamplePlayers();
        }
        UnlockSound();
        WaitForSingleObject(pause, kRefillThreadPeriodMs);
    }
    CloseHandle(pause);
    __atomic_store_n(&g_Sound.SoundThreadStopWord, 2, __ATOMIC_SEQ_CST);
    ExitThread(0);
    return 0;
}

namespace {

// For a stream sound: its own first buffer, or the first buffer of the sound it joined. That
// buffer's owner records its current user: none makes the asking sound the user; another user
// refuses (-1) unless `takeOver`, which stops that user first.
int GetStreamSoundBuffer(int soundHandle, SoundData* sound, SoundBuffer** bufferOut, int takeOver) {
    if (sound->SoundKind != 1) {
        *bufferOut = &sound->Buffers[0];
        return 0;
    }
    SoundData* owner = sound;
    if (sound->UnionHandle != -1) {
        owner = GetSoundData(sound->UnionHandle);
        if (owner == nullptr) return -1;
    }
    *bufferOut = &owner->Buffers[0];
    if (owner->UnionCurrentUser == -1) {
        owner->UnionCurrentUser = soundHandle;
    } else if (owner->UnionCurrentUser != soundHandle) {
        if (!takeOver) return -1;
        StopStreamSound(owner->UnionCurrentUser);
        owner->UnionCurrentUser = soundHandle;
    }
    return 0;
}

void UpdatePlayPosition(int soundHandle, SoundData* sound, int playCursor) {
    SoundBuffer* buffer = nullptr;
    if (sound->SoundKind != 1 || !sound->StreamPlaying ||
        GetStreamSoundBuffer(soundHandle, sound, &buffer, 0) != 0)
        return;
    const uint32_t cursor =
        playCursor == -1 ? ReadPlayCursor(buffer) : static_cast<uint32_t>(playCursor);
    const uint32_t last = sound->LastPlayCursor;
    if (cursor == last) return;
    const uint32_t ring = sound->StreamBufferBytes;
    auto distance = [ring](uint32_t from, uint32_t to) {
        return to >= from ? to - from : ring - from + to;
    };
    bool passed = false;
    if (sound->LoopPointsQueued > 0) {
        // A cursor on the loop point has reached it, across the ring's end too: a sound of whole
        // seconds loops at ring offset 0, and a wrap that stops there must not hold the writer.
        const uint32_t loop = sound->LoopBufferPosition;
        passed = last < cursor ? (loop > last && loop <= cursor) : (loop > last || loop <= cursor);
    }
    if (passed) {
        // Past the first loop point, and past those a cycle apart after it that it reached.
        uint32_t beyond = distance(sound->LoopBufferPosition, cursor);
        uint32_t points = 1;
        const uint32_t cycle = sound->LoopCycleBytes;
        if (cycle != 0) {
            points += std::min(beyond / cycle,
                               static_cast<uint32_t>(std::max(sound->LoopPointsQueued - 1, 0)));
            beyond -= (points - 1) * cycle;
        }
        sound->PlayedBytes = sound->LoopStartBytes + static_cast<int32_t>(beyond);
        sound->LoopPointsQueued -= static_cast<int32_t>(points);
        if (sound->LoopPointsQueued > 0)
            sound->LoopBufferPosition =
                static_cast<uint32_t>((sound->LoopBufferPosition + uint64_t{points} * cycle) % ring);
    } else {
        sound->PlayedBytes += static_cast<int32_t>(distance(last, cursor));
    }
    sound->LastPlayCursor = cursor;
}

int FillFromStreamEntry(LockedSpans* spans, SoundConverter* converter, int bytes) {
    int written = 0;
    while (written < bytes) {
        uint32_t room = 0;
        uint8_t* place = NextSpanPlace(spans, &room);
        if (room == 0) break;
        const int n = std::min<int>(bytes - written, static_cast<int>(room));
        const int got = ReadSoundConverterBlock(converter, place, n);
        if (got <= 0) break;
        AdvanceSpans(spans, static_cast<uint32_t>(got));
        written += got;
    }
    return written;
}

// Records a loop point at the write offset, where the play goes back to `startBytes`. With one
// not yet heard, another is taken only when it follows the last one by the same cycle (a loop
// shorter than the queue); else false: the writer waits until the cursor has passed them.
bool MarkLoopPoint(SoundData* sound, const LockedSpans* spans, int32_t startBytes) {
    const uint32_t ring = sound->StreamBufferBytes;
    const uint32_t at = WriteOffset(spans, ring);
    if (sound->LoopPointsQueued == 0) {
        sound->LoopStartBytes = startBytes;
        sound->LoopBufferPosition = at;
        sound->LoopPointsQueued = 1;
        sound->LoopCycleBytes = 0;
        return true;
    }
    if (startBytes != sound->LoopStartBytes) return false;
    const uint32_t last = static_cast<uint32_t>(
        (sound->LoopBufferPosition +
         uint64_t{sound->LoopCycleBytes} * static_cast<uint32_t>(sound->LoopPointsQueued - 1)) %
        ring);
    const uint32_t cycle = at >= last ? at - last : ring - last + at;
    if (cycle == 0 || (sound->LoopPointsQueued > 1 && cycle != sound->LoopCycleBytes)) return false;
    sound->LoopCycleBytes = cycle;
    ++sound->LoopPointsQueued;
    return true;
}

int AdvanceStreamEntry(SoundData* sound, LockedSpans* spans, int playCursor) {
    StreamSoundEntry* entry = &sound->Entries[sound->CurrentEntry];
    const uint32_t align = sound->Format.nBlockAlign;
    const uint32_t ring = sound->StreamBufferBytes;
    ++sound->EntryRepeatCount;
    if (entry->LoopCount == kEndlessLoop) {
        const int32_t start = entry->LoopStartSample * static_cast<int32_t>(align);
        if (!MarkLoopPoint(sound, spans, start)) return kHeldByLoopPoint;
        sound->EntryBytePosition = start;
        SeekSoundConverter(&entry->Converter, entry->LoopStartSample);
        return 0;
    }
    // Compared as a signed byte: 128 to 254 count as no repeat.
    if (sound->EntryRepeatCount <= static_cast<int8_t>(entry->LoopCount)) {
        sound->EntryBytePosition = 0;
        SeekSoundConverter(&entry->Converter, 0);
        return 0;
    }
    const bool last = sound->CurrentEntry == sound->EntryCount - 1;
    if (last && sound->StreamPlayType == 3 && !MarkLoopPoint(sound, spans, 0))
        return kHeldByLoopPoint;
    sound->EntryRepeatCount = 0;
    ++sound->CurrentEntry;
    if (sound->CurrentEntry < sound->EntryCount) {
        sound->EntryBytePosition = 0;
        SeekSoundConverter(&sound->Entries[sound->CurrentEntry].Converter, 0);
        return 0;
    }
    sound->AllEntriesDone = 1;
    if (sound->StreamPlayType == 3) {
        sound->CurrentEntry = 0;
        sound->EntryBytePosition = 0;
        SeekSoundConverter(&sound->Entries[0].Converter, 0);
        return 0;
    }
    sound->StreamEndWritten = 1;
    sound->StreamEndPosition = WriteOffset(spans, ring);
    sound->StreamEndCursor = static_cast<uint32_t>(playCursor);
    FillSoundSilence(sound, spans, EndSilenceBytes(sound->Format));
    return -1;
}

int StopStream(int soundHandle, SoundData* sound) {
    UpdatePlayPosition(soundHandle, sound, -1);
    SoundBuffer* buffer = nullptr;
    if (GetStreamSoundBuffer(soundHandle, sound, &buffer, 0) != 0) return 0;
    if (sound->UnionHandle != -1) {
        if (SoundData* owner = GetSoundData(sound->UnionHandle)) owner->UnionCurrentUser = -1;
    }
    uint32_t status = 0;
    if (SoundBuffer::GetStatus(buffer, &status) != 0) return -1;
    if ((status & DSBSTATUS_PLAYING) != 0) SoundBuffer::Stop(buffer);
    return 0;
}

int Refill(int soundHandle, SoundData* sound) {
    SoundBuffer* buffer = nullptr;
    if (sound->SoundKind != 1 || !sound->StreamPlaying ||
        GetStreamSoundBuffer(soundHandle, sound, &buffer, 0) != 0)
        return 0;
    const WAVEFORMATEX& format = sound->Format;
    UpdatePlayPosition(soundHandle, sound, -1);
    const uint32_t second = PlaySecondBytes(sound, buffer);

    if (sound->StreamEndWritten) {
        uint32_t cursor = ReadPlayCursor(buffer);
        // Measured as the cursor's way from where a pass last saw it, so that an end passed
        // and a wrap past the ring's end between two passes still counts.
        const uint32_t ring = sound->StreamBufferBytes;
        const uint32_t from = sound->StreamEndCursor;
        auto ahead = [ring, from](uint32_t to) { return to >= from ? to - from : ring - from + to; };
        if (ahead(cursor) > ahead(sound->StreamEndPosition)) {
            SoundBuffer::Stop(buffer);
            sound->StreamEndWritten = 0;
            BackToStart(sound);
        } else {
            sound->StreamEndCursor = cursor;
            cursor = ReadPlayCursor(buffer);
            LockedSpans spans;
            uint32_t amount = EndSilenceBytes(format);
            const bool room = HasRoom(sound->StreamWritePosition, sound->StreamWriteLimit,
                                      static_cast<int32_t>(cursor));
            // Fast, a pass may play more than a step of silence: the queue is kept as the
            // data's is, so that the cursor never reaches what the ring held before.
            uint32_t top_up = 0;
            if (room && TopUpBytes(sound, cursor, second, &top_up))
                amount = std::max(amount, top_up);
            if (room && LockRegion(buffer, static_cast<uint32_t>(sound->StreamWritePosition),
                                   amount, &spans)) {
                FillSoundSilence(sound, &spans, amount);
                UnlockRegion(buffer, spans);
                AdvanceWritePosition(sound, amount, false, second);
            }
        }
        return 0;
    }

    const bool first_fill = !BufferPlays(buffer);
    uint32_t amount, offset, cursor;
    if (first_fill) {
        // Stopped: the queued data waits for the next play.
        if (sound->StreamWritePosition != kNotFilled) return 0;
        amount = FirstFillBytes(format);
        offset = 0;
        cursor = 0;
    } else {
        amount = RefillStepBytes(format);
        const int32_t write = sound->StreamWritePosition;
        cursor = ReadPlayCursor(buffer);
        if (!HasRoom(write, sound->StreamWriteLimit, static_cast<int32_t>(cursor))) return -1;
        TopUpBytes(sound, cursor, second, &amount);
        offset = static_cast<uint32_t>(write);
    }

    LockedSpans spans;
    if (amount == 0 || !LockRegion(buffer, offset, amount, &spans)) return 0;
    int64_t remaining = amount;
    while (remaining > 0 && !sound->StreamEndWritten) {
        StreamSoundEntry* entry = &sound->Entries[sound->CurrentEntry];
        int64_t wanted = remaining;
        if (entry->LoopEndSample != -1) {
            const int64_t left =
                int64_t{entry->LoopEndSample} * format.nBlockAlign - sound->EntryBytePosition;
            wanted = std::min(wanted, std::max<int64_t>(left, 0));
        }
        const int got = FillFromStreamEntry(&spans, &entry->Converter, static_cast<int>(wanted));
        if (got == 0) {
            if (AdvanceStreamEntry(sound, &spans, static_cast<int>(cursor)) == kHeldByLoopPoint)
                break;
            continue;
        }
        remaining -= got;
        sound->EntryBytePosition += got;
        if (entry->LoopEndSample != -1 &&
            sound->EntryBytePosition >= int64_t{entry->LoopEndSample} * format.nBlockAlign)
            break;
    }
    UnlockRegion(buffer, spans);
    AdvanceWritePosition(sound, static_cast<uint32_t>(amount - remaining), first_fill, second);
    return 0;
}

void QueueForRate(int soundHandle, SoundData* sound) {
    if (sound->SoundKind != 1 || !sound->StreamPlaying || sound->StreamWritePosition == kNotFilled)
        return;
    // Only the sound that plays through the ring now: asking for the ring would take it.
    SoundData* owner = sound->UnionHandle == -1 ? sound : GetSoundData(sound->UnionHandle);
    if (owner == nullptr || owner->UnionCurrentUser != soundHandle) return;
    SoundBuffer* buffer = &owner->Buffers[0];
    if (!BufferPlays(buffer)) return;
    const uint32_t second = PlaySecondBytes(sound, buffer);
    if (second <= sound->Format.nAvgBytesPerSec) return;
    int64_t limit = int64_t{sound->StreamWritePosition} - WriteWindowBytes(second, sound->Format);
    if (limit < 0) limit += sound->StreamBufferBytes;
    sound->StreamWriteLimit = static_cast<int32_t>(limit);
    Refill(soundHandle, sound);
}

// Takes a stream's reading back to `PlayedBytes`, where it was heard, through its entries and
// their repeats; past its end, to its start.
void SeekToPlayedPosition(SoundData* sound) {
    const int64_t align = sound->Format.nBlockAlign;
    int64_t left = sound->PlayedBytes;
    sound->LoopPointsQueued = 0;
    for (int i = 0; i < sound->EntryCount; ++i) {
        StreamSoundEntry* entry = &sound->Entries[i];
        const int64_t size = GetSoundConverterDestSize(&entry->Converter) / align * align;
        const bool endless = entry->LoopCount == kEndlessLoop;
        // A signed byte, as the refill reads it: 128 to 254 play once.
        const int8_t repeats = static_cast<int8_t>(entry->LoopCount);
        const int64_t plays = repeats < 0 ? 1 : repeats + 1;
        if (endless || left < size * plays) {
            sound->CurrentEntry = i;
            sound->EntryRepeatCount = endless || size == 0 ? 0 : static_cast<int32_t>(left / size);
            sound->EntryBytePosition = size == 0 ? 0 : static_cast<int32_t>(left % size);
            return;
        }
        left -= size * plays;
    }
    BackToStart(sound);
}

// A fill of a shared ring overwrites what the other sounds on it had queued: they are disarmed,
// to be filled afresh from where they were heard when they play again.
void DisarmOthersOnRing(int soundHandle, const SoundData* sound) {
    const int ring = sound->UnionHandle != -1 ? sound->UnionHandle : soundHandle;
    for (LinkedListNode* node = g_Sound.StreamSoundListHead.next;
         node != nullptr && node != &g_Sound.StreamSoundListTail; node = node->next) {
        auto* other = static_cast<SoundData*>(node->data);
        const int other_ring = other->UnionHandle != -1 ? other->UnionHandle : node->handle;
        if (node->handle == soundHandle || other_ring != ring || !other->StreamPlaying) continue;
        SeekToPlayedPosition(other);
        other->StreamPlaying = 0;
    }
}

void SetupPlayback(int soundHandle, SoundData* sound) {
    SoundBuffer* buffer = nullptr;
    if (sound->SoundKind == 1 && !sound->StreamPlaying &&
        GetStreamSoundBuffer(soundHandle, sound, &buffer, 0) == 0 && !BufferPlays(buffer)) {
        DisarmOthersOnRing(soundHandle, sound);
        SoundBuffer::SetPosition(buffer, 0);
        sound->StreamWritePosition = kNotFilled;
        sound->StreamWriteLimit = -1;
        sound->LastPlayCursor = 0;
        sound->StreamEndWritten = 0;
        if (sound->CurrentEntry < sound->EntryCount)
            SeekSoundConverter(&sound->Entries[sound->CurrentEntry].Converter,
                               sound->EntryBytePosition / sound->Format.nBlockAlign);
        sound->StreamPlaying = 1;
        Refill(soundHandle, sound);
    }
}

int AddEntry(int soundHandle, SoundData* sound, const StreamData* stream, int loopCount,
             int dataType, int* streamCopied, int unionHandle) {
    if (sound->EntryCount > 0) {
        SoundBuffer* buffer = nullptr;
        const char* refusal = nullptr;
        if (sound->SoundKind != 1)
            refusal = "ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n";
        else if (GetStreamSoundBuffer(soundHandle, sound, &buffer, 0) == 0 && BufferPlays(buffer))
            refusal = "既に再生中のストリームサウンドデータにデータを追加しようとしました\n";
        else if (sound->EntryCount >= 3)
            refusal = "ストリーム風サウンドの制御データ領域がいっぱいです\n";
        if (refusal != nullptr) {
            WriteLog(refusal);
            return -1;
        }
    }
    StreamSoundEntry* entry = &sound->Entries[sound->EntryCount];
    std::memset(entry, 0, sizeof(*entry));
    entry->DataType = dataType;
    entry->LoopEndSample = -1;
    stream->functions.seek(stream->data, 0, 0);
    int copied = 1;
    bool ok;
    if (dataType == 3) {
        ok = SetupSoundConverter(stream, &entry->Converter) == 0;
        if (!ok) WriteLogFormat("音声データのオープンに失敗しました");
        copied = 0;
    } else if (dataType == 2) {
        void* image = nullptr;
        int size = 0;
        ok = ReadStreamToMemory(stream, &image, &size) == 0;
        if (!ok)
            WriteLogFormat("音声データの読み込みに失敗しました");
        else
            ok = OpenEntryOnImage(entry, image, size);
    } else {
        ok = DecodeEntryWhole(entry, stream);
    }
    if (!ok) {
        return -1;
    }

    WAVEFORMATEX format{};
    GetSoundConverterFormat(&entry->Converter, &format);
    if (sound->EntryCount == 0) {
        sound->Format = format;
        sound->StreamBufferBytes = RingBytes(format);
        SoundData* host = unionHandle != -1 ? GetSoundData(unionHandle) : nullptr;
        if (host != nullptr && host->SoundKind == 1 && host->UnionHandle == -1 &&
            std::memcmp(&host->Format, &format, sizeof(WAVEFORMATEX)) == 0) {
            sound->SoundKind = 1;
            sound->BufferCount = 1;
            AddLinkedListNode(&g_Sound.StreamSoundListHead, &sound->StreamListNode, soundHandle,
                              sound);
            sound->UnionHandle = unionHandle;
            ++host->UnionUserCount;
        } else {
            if (CreateSoundHandleBuffers(-1, &format, static_cast<int>(sound->StreamBufferBytes), 1,
                                         1, soundHandle) != 0) {
                DiscardEntry(entry);
                return -1;
            }
            sound->UnionHandle = -1;
            sound->Frequency = static_cast<int32_t>(format.nSamplesPerSec);
        }
        sound->UnionUserCount = 0;
        sound->UnionCurrentUser = -1;
        sound->DeletePending = 0;
    } else if (std::memcmp(&sound->Format, &format, sizeof(WAVEFORMATEX)) != 0) {
        DiscardEntry(entry);
        WriteLogFormat("フォーマットの違う音声データは同時に使うことは出来ません");
        return -1;
    }
    entry->LoopCount = static_cast<uint8_t>(loopCount);
    const int64_t bytes_before = int64_t{sound->StreamTotalSamples} * sound->Format.nBlockAlign;
    ++sound->EntryCount;
    int64_t samples = 0;
    for (int i = 0; i < sound->EntryCount; ++i)
        samples +=
            GetSoundConverterDestSize(&sound->Entries[i].Converter) / sound->Format.nBlockAlign;
    sound->StreamTotalSamples = static_cast<int32_t>(samples);
    if (streamCopied != nullptr) *streamCopied = copied;
    // An armed stream whose writer has passed its last entry queued its end, or its loop back
    // to the start, where this entry now belongs: it is filled afresh from where it was heard
    // (the end silence heard counts as the old end), so the entry plays in its turn.
    if (sound->EntryCount > 1 && sound->StreamPlaying && sound->AllEntriesDone) {
        sound->PlayedBytes =
            static_cast<int32_t>(std::min<int64_t>(sound->PlayedBytes, bytes_before));
        SeekToPlayedPosition(sound);
        sound->AllEntriesDone = 0;
        sound->StreamPlaying = 0;
        SetupPlayback(soundHandle, sound);
    }
    return 0;
}

}  // namespace

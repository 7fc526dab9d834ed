// The sound handle table and the life of a sound record.
#include "library/sound/sound_handles.h"

#include <algorithm>

#include "library/sound/sound_module.h"
#include "library/sound/sound_play.h"
#include "library/sound/stream_sound.h"
#include "library/system/base_helpers.h"
#include "library/system/log.h"
#include "library/system/memory.h"

// Starts zeroed, so the first new sound gets slot 0 with check value 0, which is handle
// 0x10000000.
SoundHandleTable g_SoundHandles = {};
int32_t g_SoundCreateMode = 0;

namespace {

// 0x1000 shifted up by 16 is kSoundHandleTag, and the check value lands in the bits of
// kSoundHandleCheckMask. Check 5 in slot 3 makes 0x10050003.
int MakeHandle(uint32_t check, int slot) {
    return static_cast<int>(((check | 0x1000u) << 16) | static_cast<uint32_t>(slot));
}

// Scans from the bottom, and is needed only once HighWater has reached kMaxSounds. AddSoundData
// has by then made sure that Count is below the maximum, so a gap exists.
int LowestFreeSlot() {
    for (int i = 0; i < kMaxSounds; ++i)
        if (g_SoundHandles.Records[i] == nullptr) return i;
    return -1;
}

void ReleaseNormalSound(SoundData* sound) {
    for (int i = 0; i < sound->BufferCount && i < kMaxSoundBuffers; ++i)
        if (sound->Buffers[i].Created) SoundBuffer::Release(&sound->Buffers[i]);
    if (sound->PcmRefCount != nullptr) {
        // The PCM and its counter are separate blocks that sounds can share. The one that brings
        // the counter to 0 frees both; the others only drop their pointers.
        if (--*sound->PcmRefCount == 0) {
            FreeMemory(sound->PcmData);
            FreeMemory(sound->PcmRefCount);
        }
    }
    sound->PcmData = nullptr;
    sound->PcmRefCount = nullptr;
}

void ReleaseStreamEntries(SoundData* sound) {
    for (int i = 0; i < sound->EntryCount && i < 4; ++i) {
        StreamSoundEntry& e = sound->Entries[i];
        // The converter goes first, while the memory or file its stream reads is still there. It
        // never closes that stream, so closing is left to the lines below.
        TerminateSoundConverter(&e.Converter);
        if (e.Image != nullptr) {
            FreeMemory(e.Image);
            e.Image = nullptr;
        }
        // A file stream (type 3) is closed only when the entry was marked as owning it; otherwise
        // it stays open for its owner.
        if (sound->EntryOwnsFile[i] == 1 && e.DataType == 3 && e.Converter.Stream.data != 0)
            e.Converter.Stream.functions.close(e.Converter.Stream.data);
        if (e.Stream.data != 0) e.Stream.functions.close(e.Stream.data);
    }
}

}  // namespace

SoundData* GetSoundData(int handle) {
    if (handle < 0 || (handle & kSoundHandleKindMask) != kSoundHandleTag) return nullptr;
    const int slot = handle & kSoundHandleIndexMask;
    if (slot >= kMaxSounds) return nullptr;
    SoundData* sound = g_SoundHandles.Records[slot];
    // The check value tells a stale handle from the slot's present sound. If 0x10050003 was
    // deleted and slot 3 now holds check 9, 0x00090000 differs from 0x00050000 and the old handle
    // is refused.
    if (sound == nullptr ||
        static_cast<int32_t>(sound->CheckValue << 16) != (handle & kSoundHandleCheckMask))
        return nullptr;
    return sound;
}

int AddSoundData(int handle) {
    if (!IsSoundStarted()) return -1;
    SoundHandleTable& t = g_SoundHandles;
    LockSound();
    int slot = -1;
    uint32_t check = 0;
    bool reuse = false;
    // A well-formed handle whose slot is empty gets that slot back. If the slot is taken, the
    // request is treated like -1 and the caller receives a different handle.
    if (handle >= 0 && (handle & kSoundHandleKindMask) == kSoundHandleTag &&
        (handle & kSoundHandleIndexMask) < kMaxSounds &&
        t.Records[handle & kSoundHandleIndexMask] == nullptr) {
        slot = handle & kSoundHandleIndexMask;
        check = static_cast<uint32_t>(handle & kSoundHandleCheckMask) >> 16;
        reuse = true;
    } else {
        if (t.Count >= kMaxSounds) {
            UnlockSound();
            return WriteLog("サウンドの数が許容量を越えました\n");
        }
        // New sounds go above the highest slot in use, and gaps left by deleted ones are filled
        // only when the table has grown to its end.
        slot = t.HighWater < kMaxSounds ? t.HighWater : LowestFreeSlot();
    }

    auto* sound = static_cast<SoundData*>(AllocMemory(sizeof(SoundData), "", 0));
    if (sound == nullptr) {
        UnlockSound();
        return WriteLog("メモリ領域の確保に失敗しました in AddSoundData\n");
    }
    FillBytes(sound, 0, sizeof(SoundData));
    if (!reuse) {
        check = static_cast<uint32_t>(t.CheckCounter);
        // Wraps after 2047, the largest value the 11 check bits of a handle can hold. A reused
        // handle brings its own check value and does not move the counter.
        t.CheckCounter = t.CheckCounter >= 2047 ? 0 : t.CheckCounter + 1;
    }
    sound->CheckValue = check;
    t.Records[slot] = sound;
    ++t.Count;
    // A reused handle can name a slot far above the others: slot 10 with HighWater at 4 raises it
    // to 11. DeleteAllSoundHandles would miss a record beyond this mark.
    t.HighWater = std::max({t.HighWater, slot + 1, t.Count});
    UnlockSound();
    return reuse ? handle : MakeHandle(check, slot);
}

int DeleteSoundHandle(int handle) {
    if (!IsSoundStarted()) return -1;
    LockSound();
    SoundData* sound = GetSoundData(handle);
    if (sound == nullptr) {
        UnlockSound();
        return -1;
    }

    // Playback is stopped while the record and its buffers are still whole, before anything is
    // released.
    if (sound->SoundKind == 1)
        StopStreamSound(handle);
    else if (sound->Buffers[0].Created)
        StopSoundHandle(handle);

    if (sound->SoundKind == 0) {
        ReleaseNormalSound(sound);
    } else {
        // A sound with its own buffer has UnionHandle -1, which GetSoundData turns into null.
        // Otherwise the owner loses one user, and an owner whose deletion was waiting is deleted
        // again here; it goes only if no users remain. That nested call takes the sound lock a
        // second time, so the lock must allow this on one thread.
        if (SoundData* owner = GetSoundData(sound->UnionHandle); owner != nullptr) {
            --owner->UnionUserCount;
            if (owner != sound && owner->DeletePending == 1) DeleteSoundHandle(sound->UnionHandle);
        }
        if (sound->UnionUserCount != 0) {
            // Its buffer still carries other stream sounds: it goes with the last of them.
            sound->DeletePending = 1;
            UnlockSound();
            return 0;
        }
        // The list node lies inside the record, so it must be unlinked before the record is freed.
        RemoveLinkedListNode(&sound->StreamListNode);
        ReleaseStreamEntries(sound);
        if (sound->Buffers[0].Created) SoundBuffer::Release(&sound->Buffers[0]);
    }

    SoundHandleTable& t = g_SoundHandles;
    const int slot = handle & kSoundHandleIndexMask;
    FreeMemory(sound);
    t.Records[slot] = nullptr;
    --t.Count;
    // Lowers the mark past all empty slots at the top. With slot 4 deleted, slot 3 empty and slot
    // 2 in use, HighWater goes from 5 to 3.
    if (slot == t.HighWater - 1) {
        while (t.HighWater > 0 && t.Records[t.HighWater - 1] == nullptr) --t.HighWater;
    }
    UnlockSound();
    return 0;
}

int DeleteAllSoundHandles() {
    if (!IsSoundStarted()) return -1;
    // HighWater is read anew on each pass because deletions lower it. A buffer owner that is only
    // marked when its slot comes up is deleted later, together with the last sound that uses it.
    for (int slot = 0; slot < g_SoundHandles.HighWater; ++slot) {
        if (const SoundData* sound = g_SoundHandles.Records[slot])
            DeleteSoundHandle(MakeHandle(sound->CheckValue, slot));
    }
    g_PlaySoundFileHandle = -1;
    return 0;
}

int GetSoundTotalSamples(int handle) {
    if (!IsSoundStarted()) return -1;
    const SoundData* sound = GetSoundData(handle);
    return sound != nullptr ? SoundDataTotalSamples(sound) : -1;
}

int GetSoundTotalTimeMs(int handle) {
    if (!IsSoundStarted()) return -1;
    const SoundData* sound = GetSoundData(handle);
    return sound != nullptr ? SoundDataTotalTimeMs(sound) : -1;
}

int SoundDataTotalSamples(const SoundData* sound) {
    if (sound->SoundKind == 1) return sound->StreamTotalSamples;
    // 176400 bytes of 16-bit stereo, 4 bytes a frame, are 44100 samples. A record whose format is
    // not filled in yet counts as 0 instead of dividing by zero.
    return sound->Format.nBlockAlign != 0 ? sound->PcmBytes / sound->Format.nBlockAlign : 0;
}

int SoundDataTotalTimeMs(const SoundData* sound) {
    if (sound->Format.nSamplesPerSec == 0) return 0;
    return SamplesToMilliseconds(SoundDataTotalSamples(sound),
                                 static_cast<int>(sound->Format.nSamplesPerSec));
}

int SetSoundCreateMode(int mode) {
    // Start-up sets the mode to 0: one set before it would be lost.
    if (!IsSoundStarted()) return WriteLog("サウンドの初期化前です in SetSoundCreateMode\n");
    if (mode < 0 || mode > 3)
        return WriteLogFormat("作成モード %d は 0 から 3 の範囲にありません in SetSoundCreateMode",
                              mode);
    return ChangeSoundCreateMode(mode);
}

int ChangeSoundCreateMode(int mode) {
    if (mode < 0 || mode > 3) return -1;
    g_SoundCreateMode = mode == 1 ? 0 : mode;
    return 0;
}

int GetSoundCreateMode() {
    return g_SoundCreateMode;
}

int SetSoundDecoderDisableMask(int mask) {
    g_SoundDecoderDisableMask = mask;
    return 0;
}

int GetSoundDecoderDisableMask() {
    return g_SoundDecoderDisableMask;
}

void FillSoundSilence(const SoundData* sound, LockedSpans* spans, uint32_t bytes) {
    // 8-bit samples are unsigned: their zero is 0x80.
    const uint8_t silence = sound->Format.wBitsPerSample == 8 ? 0x80 : 0;
    // Each pass stays within one span. For 300 bytes with 100 left in span 1 and 150 in span 2, it
    // writes 100, then 150, then finds no room and stops with 50 unwritten.
    while (bytes > 0) {
        uint32_t room = 0;
        uint8_t* place = NextSpanPlace(spans, &room);
        if (room == 0) break;
        const uint32_t n = std::min(bytes, room);
        FillBytes(place, silence, n);
        AdvanceSpans(spans, n);
        bytes -= n;
    }
}

uint8_t* NextSpanPlace(LockedSpans* spans, uint32_t* room) {
    if (spans->Span1Left > 0) {
        *room = spans->Span1Left;
        return spans->Span1 + spans->Span1Used;
    }
    *room = spans->Span2Left;
    // With both spans full this points just past span 2, so callers must look at the room before
    // they write.
    return spans->Span2 + spans->Span2Used;
}

// Picks the span by the same test as NextSpanPlace, so it must be called once for each place
// obtained and with no more than the room reported; a larger count would wrap the unsigned
// remainder.
void AdvanceSpans(LockedSpans* spans, uint32_t bytes) {
    if (spans->Span1Left > 0) {
        spans->Span1Used += bytes;
        spans->Span1Left -= bytes;
    } else {
        spans->Span2Used += bytes;
        spans->Span2Left -= bytes;
    }
}

// Sample handles, the sample players' refill and the capture file's header.
#include "library/sound/sample_handles.h"

#include <cstring>

#include "library/sound/sound_module.h"
#include "library/system/memory.h"

// Frees sample records held in a fixed slot table, keeps a playing player's DirectSound buffer
// topped up, and completes an open WAVE capture. A handle packs a slot number with a check value,
// so a stale one is refused once its slot is empty or the check value differs. A refill moves PCM
// from the player's queue into the free part of its buffer and pads with silence, all under the
// sound lock. The bulk calls only walk the table or the player list and leave locking to the
// single-record calls.
SampleHandleTable g_SampleHandles;
SoundCaptureState g_SoundCapture;

namespace {

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8);
}

// Bytes from `from` forward to `to` in a ring of `size`.
uint32_t Ahead(uint32_t from, uint32_t to, uint32_t size) {
    // Equal positions give 0, not a full turn. With size 4096, from 3000 to 1000 is 4096 - 3000 +
    // 1000 = 2096.
    return to >= from ? to - from : size - from + to;
}

int DeleteAllOfType(int type) {
    if (!IsSoundStarted()) return -1;
    for (int slot = 0; slot < kMaxSampleHandles; ++slot) {
        SampleRecord* r = g_SampleHandles.Records[slot];
        if (r != nullptr && r->SampleType == type)
            DeleteSampleHandle(SampleHandleOf(slot, r), type);
    }
    return 0;
}

}  // namespace

int DeleteSampleHandle(int handle, int sampleType) {
    // The mask leaves out bit 31, so the sign is tested separately. Handle 0x68050003 passes, with
    // slot 3 and check value 5.
    if (handle < 0 || (handle & 0x78000000) != kSampleHandleTag) return -1;
    const int slot = handle & 0xFFFF;
    // The slot field can hold up to 65535, far beyond the table's last index, 8191.
    if (slot >= kMaxSampleHandles) return -1;
    LockSound();
    SampleRecord* r = g_SampleHandles.Records[slot];
    if (r == nullptr || r->CheckValue != static_cast<uint32_t>((handle >> 16) & 0x7FF) ||
        r->SampleType != sampleType) {
        UnlockSound();
        return -1;
    }
    // The queue, buffer and list node are embedded in the record, so they must be released and
    // unlinked before the record is freed; otherwise the player list would point into freed
    // memory.
    if (r->SampleType == kSamplePlayer) {
        ReleaseRingBuffer(&r->Queue);
        SoundBuffer::Release(&r->Buffer);
        RemoveLinkedListNode(&r->PlayerNode);
    } else {
        FreeMemory(r->SampleMemory);
    }
    FreeMemory(r);
    g_SampleHandles.Records[slot] = nullptr;
    --g_SampleHandles.Count;
    // Pulls the mark down over trailing empty slots. With slots 0 and 2 in use, deleting 2 takes
    // it from 3 to 1.
    while (g_SampleHandles.HighWater > 0 &&
           g_SampleHandles.Records[g_SampleHandles.HighWater - 1] == nullptr)
        --g_SampleHandles.HighWater;
    UnlockSound();
    return 0;
}

int DeleteAllSampleBuffers() {
    return DeleteAllOfType(kSampleBuffer);
}

int DeleteAllSamplePlayers() {
    return DeleteAllOfType(kSamplePlayer);
}

int UpdateAllSamplePlayers() {
    if (!IsSoundStarted()) return -1;
    LinkedListNode* node = g_Sound.SamplePlayerListHead.next;
    // The node without a successor is the list's end marker and is not visited.
    while (node != nullptr && node->next != nullptr) {
        LinkedListNode* next = node->next;
        auto* player = static_cast<SampleRecord*>(node->data);
        if (player != nullptr && player->Playing) UpdateSamplePlayer(player);
        node = next;
    }
    return 0;
}

int UpdateSamplePlayer(SampleRecord* p) {
    if (!p->Playing) return 0;
    LockSound();
    const uint32_t size = static_cast<uint32_t>(p->BufferBytes);
    const uint32_t align = p->Format.nBlockAlign;
    DWORD play = 0, write = 0;
    // A zero size or alignment must stop here, because both are divisors below.
    if (size == 0 || align == 0 || p->Buffer.DirectSoundBuffer == nullptr ||
        p->Buffer.DirectSoundBuffer->GetCurrentPosition(&play, &write) < 0) {
        UnlockSound();
        return -1;
    }
    // The end of the queued data: noted once the play cursor has gone past it.
    if (p->EndPosition != -1 && !p->EndPassed &&
        Ahead(p->EndCursor, play, size) >= Ahead(p->EndCursor, uint32_t(p->EndPosition), size))
        p->EndPassed = 1;
    // Room from the write position up to the lead before the play cursor.
    const uint32_t limit = (play + size - uint32_t(p->LeadBytes) % size) % size;
    // Rounded down to whole frames. With size 4096, play cursor 1000 and lead 2048 the limit is
    // 3048; writing from 2000 leaves 1048 bytes.
    const uint32_t room = Ahead(uint32_t(p->WritePosition), limit, size) / align * align;
    if (room == 0) {
        UnlockSound();
        return 0;
    }
    void *a = nullptr, *b = nullptr;
    uint32_t an = 0, bn = 0;
    if (SoundBuffer::Lock(&p->Buffer, uint32_t(p->WritePosition), room, &a, &an, &b, &bn) != 0) {
        UnlockSound();
        return -1;
    }
    const uint32_t frames = room / align;
    const uint32_t take =
        static_cast<uint32_t>(p->QueuedFrames) < frames ? uint32_t(p->QueuedFrames) : frames;
    uint32_t data = take * align;
    if (take > 0 && p->EndPassed) {
        p->EndPosition = -1;  // new data after the end: a new end comes later
        p->EndPassed = 0;
    }
    // Queued bytes first, then silence (0x7F for 8-bit samples).
    uint8_t* spans[2] = {static_cast<uint8_t*>(a), static_cast<uint8_t*>(b)};
    const uint32_t lengths[2] = {an, bn};
    for (int s = 0; s < 2; ++s) {
        if (spans[s] == nullptr) continue;
        // The queued bytes run on across both spans: 1000 bytes over spans of 600 and 448 fill the
        // first, then 400 of the second, leaving 48 for silence.
        const uint32_t n = data < lengths[s] ? data : lengths[s];
        if (n > 0) ReadRingBuffer(&p->Queue, spans[s], int32_t(n), 0);
        data -= n;
        if (lengths[s] > n) {
            if (p->Format.wBitsPerSample == 8)
                std::memset(spans[s] + n, 0x7F, lengths[s] - n);
            else if (p->Format.wBitsPerSample == 16)
                std::memset(spans[s] + n, 0, lengths[s] - n);
        }
    }
    SoundBuffer::Unlock(&p->Buffer, a, an, b, bn);
    p->QueuedFrames -= int32_t(take);
    // Marks where silence begins, unless an end is already noted. Writing 400 queued bytes from
    // 2000 with the play cursor at 1000 sets the end to 2400, which counts as passed once the
    // cursor has advanced 1400 bytes.
    if (take < frames && p->EndPosition == -1) {
        p->EndPosition = int32_t((uint32_t(p->WritePosition) + take * align) % size);
        p->EndCursor = play;
    }
    // Advances by the whole room, padding included, so the next refill starts after the silence.
    p->WritePosition = int32_t((uint32_t(p->WritePosition) + room) % size);
    UnlockSound();
    return 0;
}

int FinishSoundCaptureFile() {
    if (!g_SoundCapture.Open) return -1;
    uint8_t h[46];
    const uint32_t bytes = g_SoundCapture.Frames * 4;
    std::memcpy(h, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 46 - 8 = 38 plus the data. For 1000 frames
    // that is 4000 + 38 = 4038.
    Put32(h + 4, bytes + 38);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 18);
    Put16(h + 20, 1);
    Put16(h + 22, 2);
    Put32(h + 24, 44100);
    Put32(h + 28, 176400);
    Put16(h + 32, 4);
    Put16(h + 34, 16);
    Put16(h + 36, 0);
    std::memcpy(h + 38, "data", 4);
    Put32(h + 42, bytes);
    // The header goes over the file's first 46 bytes, so the frames have to lie after them.
    SetFilePointer(g_SoundCapture.File, 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WriteFile(g_SoundCapture.File, h, sizeof(h), &written, nullptr);
    CloseHandle(g_SoundCapture.File);
    g_SoundCapture.File = nullptr;
    g_SoundCapture.Open = 0;
    return 0;
}

// Sample handles and the capture file: empty at start-up and shut-down, deletion by type, a
// player's refill of queued PCM and silence, and the capture file's header.
#include <cstring>

#include "library/sound/sample_handles.h"
#include "library/system/memory.h"
#include "tests/sound/sound_fixture.h"

namespace {

using sound_test::SoundModuleTest;

// Puts sample records straight into g_SampleHandles, so deletion, refill and shut-down can be
// checked without the module's own creation calls. AddRecord keeps the table's Count and HighWater
// in step and links players into g_Sound's list, which the tests then expect deletion to undo.
// Sound must be started before a record is added. The capture test uses no record: it sets
// g_SoundCapture by hand and compares the finished file's bytes.
class SampleHandlesTest : public SoundModuleTest {
  protected:
    // A record in `slot` as its creator would leave it.
    SampleRecord* AddRecord(int slot, int type, int bits) {
        // Zeroing leaves the embedded Buffer marked as not created, and SoundBuffer::Create
        // refuses one that is already created.
        auto* r = static_cast<SampleRecord*>(AllocMemoryZeroed(sizeof(SampleRecord)));
        r->CheckValue = 3;
        r->SampleType = type;
        r->Format = {1,
                     1,
                     22050,
                     static_cast<DWORD>(22050 * bits / 8),
                     static_cast<WORD>(bits / 8),
                     static_cast<WORD>(bits),
                     0};
        r->EndPosition = -1;
        if (type == kSampleBuffer) {
            r->SampleMemory = AllocMemory(100);
        } else {
            r->BufferBytes = 4000;
            DSBUFFERDESC desc{
                sizeof(DSBUFFERDESC), DSBCAPS_GETCURRENTPOSITION2, 4000, 0, &r->Format, {}};
            EXPECT_EQ(SoundBuffer::Create(&r->Buffer, &desc), 0);
            AddLinkedListNode(&g_Sound.SamplePlayerListHead, &r->PlayerNode, slot, r);
        }
        g_SampleHandles.Records[slot] = r;
        ++g_SampleHandles.Count;
        // HighWater is one past the highest used slot: slot 7 makes it 8, and adding slot 2
        // afterwards leaves it at 8.
        if (slot >= g_SampleHandles.HighWater) g_SampleHandles.HighWater = slot + 1;
        return r;
    }
};

TEST_F(SampleHandlesTest, NothingToDoAtStartAndEnd) {
    EXPECT_EQ(DeleteAllSampleBuffers(), -1);  // not started
    EXPECT_EQ(UpdateAllSamplePlayers(), -1);
    StartSound();
    EXPECT_EQ(UpdateAllSamplePlayers(), 0);
    EXPECT_EQ(DeleteAllSamplePlayers(), 0);
    EXPECT_EQ(FinishSoundCaptureFile(), -1);
    EXPECT_EQ(TerminateDirectSound(), 0);
    EXPECT_EQ(DeleteAllSamplePlayers(), -1);
}

TEST_F(SampleHandlesTest, DeletionChecksTheHandleAndTheType) {
    StartSound();
    // Counted after start-up and before the records, so the final comparison covers just what the
    // records allocated.
    const int live = CountLiveBlocks();
    SampleRecord* buffer = AddRecord(7, kSampleBuffer, 16);
    SampleRecord* player = AddRecord(2, kSamplePlayer, 16);
    const int buffer_handle = SampleHandleOf(7, buffer);
    // Slot 7 sits in the low 16 bits and CheckValue 3 starts at bit 16; the remaining 0x68000000
    // marks the kind of handle.
    EXPECT_EQ(buffer_handle, 0x68030007);
    EXPECT_EQ(DeleteSampleHandle(buffer_handle, kSamplePlayer), -1);
    EXPECT_EQ(DeleteSampleHandle(buffer_handle + 0x10000, kSampleBuffer), -1);  // other check
    EXPECT_EQ(DeleteSampleHandle(0x10030007, kSampleBuffer), -1);               // other kind
    EXPECT_EQ(g_SampleHandles.Count, 2);
    EXPECT_EQ(DeleteSampleHandle(buffer_handle, kSampleBuffer), 0);
    // Slot 7 was the highest, so the mark falls from 8 past the empty slots 3 to 6 and stops just
    // above the player in slot 2.
    EXPECT_EQ(g_SampleHandles.HighWater, 3);
    (void)player;
    EXPECT_EQ(DeleteAllSamplePlayers(), 0);
    EXPECT_EQ(g_SampleHandles.Count, 0);
    EXPECT_EQ(g_SampleHandles.HighWater, 0);
    EXPECT_EQ(g_Sound.SamplePlayerListHead.next, &g_Sound.SamplePlayerListTail);
    EXPECT_EQ(CountLiveBlocks(), live);
}

TEST_F(SampleHandlesTest, APlayerWritesItsQueueThenSilence) {
    StartSound();
    for (int bits : {16, 8}) {
        SCOPED_TRACE(bits);
        SampleRecord* p = AddRecord(0, kSamplePlayer, bits);
        p->LeadBytes = 1000;
        // 300 bytes queued: the player writes them and fills the rest of its room with silence.
        ReserveRingBuffer(&p->Queue, 300);
        for (int i = 0; i < 300; ++i)
            p->Queue.data[(p->Queue.write_pos + i) % p->Queue.size] = uint8_t(i + 1);
        p->Queue.write_pos = (p->Queue.write_pos + 300) % p->Queue.size;
        // The bytes bypass the queue's own functions, so the position and the count are both set
        // by hand; a position that wraps cannot tell a full ring from an empty one.
        p->Queue.stored = 300;
        // 150 frames at 16 bits, 300 at 8 bits.
        p->QueuedFrames = 300 / p->Format.nBlockAlign;
        p->Playing = 1;
        EXPECT_EQ(UpdateAllSamplePlayers(), 0);
        void *a = nullptr, *b = nullptr;
        uint32_t an = 0, bn = 0;
        ASSERT_EQ(SoundBuffer::Lock(&p->Buffer, 0, 4000, &a, &an, &b, &bn), 0);
        const auto* bytes = static_cast<const uint8_t*>(a);
        EXPECT_EQ(bytes[0], 1);
        EXPECT_EQ(bytes[299], 44);  // 300 & 0xFF
        // 8-bit silence is 0x7F here, whereas FillSoundSilence is tested for 0x80.
        EXPECT_EQ(bytes[300], bits == 8 ? 0x7F : 0);
        EXPECT_EQ(bytes[2999], bits == 8 ? 0x7F : 0);
        SoundBuffer::Unlock(&p->Buffer, a, an, b, bn);
        // 4000 - 1000 = 3000 with the cursor at 0: 300 bytes of PCM, then 2700 of silence.
        EXPECT_EQ(p->WritePosition, 3000);  // up to the lead before the play cursor
        EXPECT_EQ(p->EndPosition, 300);
        EXPECT_EQ(p->QueuedFrames, 0);
        // Frees slot 0 for the next pass, since AddRecord overwrites a slot without looking.
        EXPECT_EQ(DeleteSampleHandle(SampleHandleOf(0, p), kSamplePlayer), 0);
    }
}

TEST_F(SampleHandlesTest, TheCaptureFileGetsItsHeader) {
    StartSound();
    HANDLE f = CreateFileA("capture.wav", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    const std::vector<uint8_t> reserved(46 + 40, 0xAB);
    DWORD written = 0;
    WriteFile(f, reserved.data(), DWORD(reserved.size()), &written, nullptr);
    // 10 frames of 4 bytes make the 40 data bytes.
    g_SoundCapture = {1, f, 10};
    EXPECT_EQ(FinishSoundCaptureFile(), 0);
    EXPECT_EQ(g_SoundCapture.Open, 0);
    EXPECT_EQ(FinishSoundCaptureFile(), -1);
    const std::string file = doriz_test::ReadFileBytes("capture.wav");
    ASSERT_EQ(file.size(), reserved.size());
    // The RIFF size is 86 - 8 = 78. An 18-byte format chunk makes the header 46 bytes: 12 + 26 +
    // 8.
    const uint8_t expected[46] = {'R',  'I',  'F', 'F', 78,   0,    0,  0, 'W', 'A', 'V', 'E',
                                  'f',  'm',  't', ' ', 18,   0,    0,  0, 1,   0,   2,   0,
                                  0x44, 0xAC, 0,   0,   0x10, 0xB1, 2,  0, 4,   0,   16,  0,
                                  0,    0,    'd', 'a', 't',  'a',  40, 0, 0,   0};
    EXPECT_EQ(std::memcmp(file.data(), expected, 46), 0);
    EXPECT_EQ(uint8_t(file[46]), 0xAB);
}

}  // namespace

// Every handle kind of the sound module refuses its handles with the sign bit set: the negative
// twin of a live handle names no object, and the object is left alone.
#include "library/sound/music_handles.h"
#include "library/sound/sample_handles.h"
#include "library/sound/sound_handles.h"
#include "library/system/memory.h"
#include "tests/sound/midi_fixture.h"
#include "tests/sound/sound_fixture.h"
#include "tests/support/handle_kinds.h"

namespace {

using doriz_test::HandleKindRow;
using sound_test::SoundModuleTest;

// Nothing in the library makes a sample handle: the row plays its maker.
int SampleBufferInSlot(int slot, uint32_t check) {
    auto* r = static_cast<SampleRecord*>(AllocMemoryZeroed(sizeof(SampleRecord)));
    if (r == nullptr) return -1;
    r->CheckValue = check;
    r->SampleType = kSampleBuffer;
    r->SampleMemory = AllocMemory(100);
    r->EndPosition = -1;
    g_SampleHandles.Records[slot] = r;
    ++g_SampleHandles.Count;
    if (slot >= g_SampleHandles.HighWater) g_SampleHandles.HighWater = slot + 1;
    return SampleHandleOf(slot, r);
}

TEST_F(SoundModuleTest, EverySoundHandleKindRefusesTheSignBit) {
    StartSound();
    const std::vector<uint8_t> wave =
        sound_test::WaveImage(1, 16, 22050, sound_test::Pcm16(500, 1));
    const music_test::Bytes midi = music_test::OneNoteMidi(240, 480);
    const std::vector<HandleKindRow> rows = {
        {"sound",
         [&] {
             return CreateSoundFromMemoryImage(wave.data(), static_cast<int>(wave.size()), 1, -1);
         },
         [](int h) { return GetSoundData(h) != nullptr; }, DeleteSoundHandle},
        {"music", [&] { return LoadMusicFromMemory(midi.data(), static_cast<int>(midi.size())); },
         [](int h) { return IsMusicHandlePlaying(h) != -1; }, DeleteMusicHandle},
        {"sample", [] { return SampleBufferInSlot(0, 0); }, nullptr,
         [](int h) { return DeleteSampleHandle(h, kSampleBuffer); }},
    };
    doriz_test::ExpectSignBitRefused(rows);

    // A creator given a handle to re-use takes no negative one for it.
    const int freed = AddSoundData(-1);
    ASSERT_EQ(DeleteSoundHandle(freed), 0);
    EXPECT_GE(AddSoundData(static_cast<int>(static_cast<uint32_t>(freed) | 0x80000000u)), 0);
}

}  // namespace

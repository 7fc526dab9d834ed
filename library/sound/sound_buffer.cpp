// SoundBuffer: each operation on DirectSound, or on plain memory under the emulation switch.
#include "library/sound/sound_buffer.h"

#include <cstdlib>

#include "library/sound/sound_module.h"
#include "library/system/base_helpers.h"
#include "library/system/memory.h"

// Carries out each buffer operation either on a DirectSound secondary buffer or on a block of
// plain memory with its own play state. Create or Duplicate must succeed first, as the other
// operations test the Created flag and give -1 without it; Release clears it, after which the same
// object can be created again. The emulation switch is read anew on every call, so it has to keep
// its value for as long as a buffer lives. Sample data goes in between Lock and Unlock.
int32_t g_SoundBufferEmulation = 0;

namespace {

// The emulation's 0..256 scale for a level in hundredths of a decibel below full.
int32_t EmulatedLevel(int64_t hundredths) {
    // Each 1000 below zero divides the level by ten: -1000 gives 256 * 0.1 = 25.6 before
    // conversion to an integer, and -301 gives about 128.
    const float exponent = static_cast<float>(hundredths / 1000.0);
    return DoubleToInt(256.0 * PowFloat(10.0f, exponent) / 0.9999999999);
}

// Leaves Created alone, since the callers set it only once everything else is in place.
void ResetEmulatedState(SoundBuffer* b) {
    b->EmuPlaying = 0;
    b->EmuPosition = 0;
    b->EmuLoop = 0;
    b->EmuPan = 0;
    b->EmuVolume = 255;
    b->EmuFrequency = -1;
}

}  // namespace

int SoundBuffer::Create(SoundBuffer* b, const DSBUFFERDESC* desc) {
    // Creating over a live buffer would lose the only pointer to it.
    if (b->Created) return -1;
    if (g_SoundBufferEmulation) {
        // A format without a block size would make every offset meaningless.
        if (desc->lpwfxFormat == nullptr || desc->lpwfxFormat->nBlockAlign == 0) return -1;
        b->EmuData = static_cast<uint8_t*>(AllocMemory(desc->dwBufferBytes, "", 0));
        if (b->EmuData == nullptr) return -1;
        ResetEmulatedState(b);
        // A trailing partial frame is dropped: 1002 bytes at 4 bytes a frame count as 250 frames,
        // so Lock then works within 1000 bytes.
        b->EmuSampleCount = desc->dwBufferBytes / desc->lpwfxFormat->nBlockAlign;
        b->EmuFormat = *desc->lpwfxFormat;
        b->Created = 1;
        return 0;
    }
    b->DirectSoundBuffer = nullptr;
    if (g_Sound.DirectSound == nullptr ||
        FAILED(g_Sound.DirectSound->CreateSoundBuffer(desc, &b->DirectSoundBuffer, nullptr))) {
        b->DirectSoundBuffer = nullptr;
        return -1;
    }
    b->Created = 1;
    return 0;
}

int SoundBuffer::Duplicate(SoundBuffer* b, const SoundBuffer* source) {
    if (b->Created || !source->Created) return -1;
    if (g_SoundBufferEmulation) {
        // Sized from whole frames, so it can be smaller than the byte count the source was created
        // with. Play state starts from the defaults, not from the source's.
        const uint32_t bytes = source->EmuFormat.nBlockAlign * source->EmuSampleCount;
        b->EmuData = static_cast<uint8_t*>(AllocMemory(bytes, "", 0));
        if (b->EmuData == nullptr) return -1;
        ResetEmulatedState(b);
        b->EmuSampleCount = source->EmuSampleCount;
        b->EmuFormat = source->EmuFormat;
        b->Created = 1;
        return 0;
    }
    b->DirectSoundBuffer = nullptr;
    // The DirectSound object that made the source has to be still there, as it also makes the
    // duplicate.
    if (g_Sound.DirectSound == nullptr || FAILED(g_Sound.DirectSound->DuplicateSoundBuffer(
                                              source->DirectSoundBuffer, &b->DirectSoundBuffer))) {
        b->DirectSoundBuffer = nullptr;
        return -1;
    }
    b->Created = 1;
    return 0;
}

// Clearing Created makes a second call give -1 instead of freeing the same memory or interface
// twice.
int SoundBuffer::Release(SoundBuffer* b) {
    if (!b->Created) return -1;
    if (g_SoundBufferEmulation) {
        FreeMemory(b->EmuData);
        b->EmuData = nullptr;
    } else {
        b->DirectSoundBuffer->Release();
        b->DirectSoundBuffer = nullptr;
    }
    b->Created = 0;
    return 0;
}

// Playing does not touch the position, so a stopped buffer resumes where it stands unless
// SetPosition is called first.
int SoundBuffer::Play(SoundBuffer* b, int loop) {
    if (!b->Created) return -1;
    if (g_SoundBufferEmulation) {
        b->EmuPlaying = 1;
        b->EmuLoop = loop;
        return 0;
    }
    return b->DirectSoundBuffer->Play(0, 0, loop != 0 ? DSBPLAY_LOOPING : 0);
}

int SoundBuffer::Stop(SoundBuffer* b) {
    if (!b->Created) return -1;
    if (g_SoundBufferEmulation)
        b->EmuPlaying = 0;
    else
        b->DirectSoundBuffer->Stop();
    return 0;
}

int SoundBuffer::GetStatus(SoundBuffer* b, uint32_t* status) {
    if (!b->Created) return -1;
    if (g_SoundBufferEmulation) {
        // 1 is DirectSound's own playing bit, so callers test both halves alike; looping is not
        // reported here.
        if (status != nullptr) *status = b->EmuPlaying ? 1 : 0;
        return 0;
    }
    return FAILED(b->DirectSoundBuffer->GetStatus(status)) ? -1 : 0;
}

int SoundBuffer::Lock(SoundBuffer* b, uint32_t offset, uint32_t bytes, void** span1,
                      uint32_t* span1Bytes, void** span2, uint32_t* span2Bytes) {
    if (!b->Created) return -1;
    if (g_SoundBufferEmulation) {
        // Counted in bytes, so that an offset or size that is not whole frames still ends inside
        // the frames; for whole frames this is the frame count's split. A region that starts
        // past the end, or is longer than the buffer, has no spans.
        const uint64_t size = uint64_t{b->EmuSampleCount} * b->EmuFormat.nBlockAlign;
        // Two separate comparisons avoid an offset + bytes sum that could wrap in 32 bits. An
        // offset equal to the size is accepted and gives an empty first span, with the whole
        // region in the second.
        if (offset > size || bytes > size) return -1;
        // The part that doesn't fit before the end continues at the start. With size 1000, offset
        // 800 and 300 bytes, the first span has 200 bytes and the second 100.
        const auto first = static_cast<uint32_t>(bytes < size - offset ? bytes : size - offset);
        *span1 = b->EmuData + offset;
        *span1Bytes = first;
        *span2 = first < bytes ? b->EmuData : nullptr;
        *span2Bytes = bytes - first;
        return 0;
    }
    // Flags of 0 lock exactly the given region, not one at the write cursor or the entire buffer.
    return FAILED(
               b->DirectSoundBuffer->Lock(offset, bytes, span1, span1Bytes, span2, span2Bytes, 0))
               ? -1
               : 0;
}

int SoundBuffer::Unlock(SoundBuffer* b, void* span1, uint32_t span1Bytes, void* span2,
                        uint32_t span2Bytes) {
    if (!b->Created) return -1;
    // Lock handed out pointers into the emulated memory itself, so the data is already in place.
    if (g_SoundBufferEmulation) return 0;
    return FAILED(b->DirectSoundBuffer->Unlock(span1, span1Bytes, span2, span2Bytes)) ? -1 : 0;
}

// Emulation stores 0 as -1, its mark for the format's own rate; DirectSound takes 0 with that
// meaning directly.
int SoundBuffer::SetFrequency(SoundBuffer* b, int hz) {
    if (!b->Created) return -1;
    if (g_SoundBufferEmulation)
        b->EmuFrequency = hz == 0 ? -1 : hz;
    else
        b->DirectSoundBuffer->SetFrequency(static_cast<DWORD>(hz));
    return 0;
}

int SoundBuffer::SetPan(SoundBuffer* b, int pan) {
    if (!b->Created) return -1;
    // The centre and both ends bypass the curve to get exact values. Widening to 64 bits before
    // taking the absolute value keeps the lowest int from overflowing.
    if (g_SoundBufferEmulation) {
        // Past either end the curve has long fallen to 0, as it has for most of the range.
        if (pan == -10000)
            b->EmuPan = -256;
        else if (pan == 10000)
            b->EmuPan = 256;
        else if (pan == 0)
            b->EmuPan = 0;
        else
            b->EmuPan = (pan < 0 ? -1 : 1) * EmulatedLevel(-std::abs(int64_t{pan}));
    } else {
        b->DirectSoundBuffer->SetPan(pan);
    }
    return 0;
}

int SoundBuffer::SetVolume(SoundBuffer* b, int volume) {
    if (!b->Created) return -1;
    // Full volume bypasses the curve to give exactly 256, and -10000 or less is plain silence.
    if (g_SoundBufferEmulation) {
        if (volume <= -10000)
            b->EmuVolume = 0;
        else if (volume == 0)
            b->EmuVolume = 256;
        else
            b->EmuVolume = EmulatedLevel(volume);
    } else {
        b->DirectSoundBuffer->SetVolume(volume);
    }
    return 0;
}

int SoundBuffer::SetPosition(SoundBuffer* b, uint32_t offset) {
    if (!b->Created) return -1;
    // The emulated position is in frames, so a byte offset inside a frame rounds down: 1002 / 4 =
    // 250. The divisor is never zero, because Create refuses such a format and Duplicate copies an
    // accepted one.
    if (g_SoundBufferEmulation)
        b->EmuPosition = offset / b->EmuFormat.nBlockAlign;
    else
        b->DirectSoundBuffer->SetCurrentPosition(offset);
    return 0;
}

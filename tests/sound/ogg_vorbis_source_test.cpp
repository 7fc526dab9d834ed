// The converter's Ogg Vorbis source against vorbisfile's own output, and on hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "library/sound/sound_converter.h"
#include "library/sound/sound_module.h"
#include "library/system/file_functions.h"
#include "library/system/memory.h"
#include "tests/sound/ogg_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using ogg_test::Bytes;

// The source driven as the converter drives it, over a memory stream of the file.
class OggSource {
  public:
    // The stream is opened on file_, not on the parameter, which has been moved from by then. The
    // function table is copied into the converter, so a caller may pass a local, altered one; null
    // picks the plain memory stream's.
    explicit OggSource(Bytes file, const StreamFunctionTable* functions = nullptr)
        : file_(std::move(file)) {
        mem_ = MemStreamOpen(file_.data(), static_cast<int>(file_.size()));
        conv_.Stream.functions = functions ? *functions : *GetMemoryStreamFunctions();
        conv_.Stream.data = reinterpret_cast<DWORD_PTR>(mem_);
    }
    // The decoder reads through the stream, so it is closed first. This also runs after a refused
    // open, when BlockBuffer is still null, and after a test has already closed the decoder
    // itself.
    ~OggSource() {
        CloseOggVorbisDecoder(&conv_);
        delete[] conv_.BlockBuffer;
        MemStreamClose(reinterpret_cast<DWORD_PTR>(mem_));
    }
    // The block buffer can only be made after a successful open, because BlockSize is zero until
    // then.
    int Open() {
        int r = OpenOggVorbisDecoder(&conv_);
        if (r == 0) conv_.BlockBuffer = new uint8_t[conv_.BlockSize];
        return r;
    }
    // Collects from the current position to the first nonzero result, so after a seek it returns
    // just the rest. The size check is an EXPECT because gtest's ASSERT macros need a function
    // returning void.
    Bytes ReadAll(size_t* blocks = nullptr) {
        Bytes out;
        while (DecodeOggVorbisBlock(&conv_) == 0) {
            EXPECT_LE(conv_.BlockBytesLeft, conv_.BlockSize);
            out.insert(out.end(), conv_.BlockBuffer, conv_.BlockBuffer + conv_.BlockBytesLeft);
            if (blocks) ++*blocks;
        }
        return out;
    }
    SoundConverter& conv() { return conv_; }
    MemStream* mem() { return mem_; }

  private:
    // Must stay unchanged while mem_ is open on its bytes.
    Bytes file_;
    MemStream* mem_;
    // Value-initialized, so that BlockBuffer starts null and the destructor can delete it even
    // when no open succeeded.
    SoundConverter conv_{};
};

TEST(OggVorbisSource, MonoAndStereoDecodeToWhatVorbisfileGives) {
    struct Case {
        int channels, rate, frames;
    };
    for (Case c : {Case{1, 22050, 30000}, Case{2, 44100, 50000}}) {
        SCOPED_TRACE(c.channels);
        Bytes file = ogg_test::EncodeOggVorbis(ogg_test::Tones(c.channels, c.rate, c.frames),
                                               c.channels, c.rate);
        Bytes direct = ogg_test::DecodeDirectly(file);
        // Checks the reference first, since two empty outputs would also compare equal. At 2 bytes
        // a sample, the mono case gives 60000 bytes and the stereo case 200000.
        ASSERT_EQ(direct.size(), static_cast<size_t>(2 * c.channels * c.frames));
        OggSource source(file);
        ASSERT_EQ(source.Open(), 0);
        // The derived fields follow from 16-bit samples: for stereo at 44100 Hz a frame is 4 bytes
        // and a second is 176400.
        const WAVEFORMATEX& f = source.conv().OutputFormat;
        EXPECT_EQ(f.wFormatTag, 1);
        EXPECT_EQ(f.nChannels, c.channels);
        EXPECT_EQ(f.nSamplesPerSec, static_cast<DWORD>(c.rate));
        EXPECT_EQ(f.wBitsPerSample, 16);
        EXPECT_EQ(f.nBlockAlign, 2 * c.channels);
        EXPECT_EQ(f.nAvgBytesPerSec, static_cast<DWORD>(2 * c.channels * c.rate));
        EXPECT_EQ(f.cbSize, 0);
        EXPECT_EQ(source.conv().Kind, kConverterOggVorbis);
        EXPECT_EQ(source.conv().BlockSize, 4096u);
        // The full decoded size must be known straight after the open, before any block is
        // decoded.
        EXPECT_EQ(source.conv().DataSize, direct.size());
        EXPECT_EQ(GetOggSoundConverterDestSize(&source.conv()), static_cast<int>(direct.size()));
        EXPECT_EQ(source.ReadAll(), direct);
        EXPECT_EQ(DecodeOggVorbisBlock(&source.conv()), -1) << "the end stays the end";
    }
}

TEST(OggVorbisSource, SeekStartsTheNextBlockAtThatSample) {
    Bytes file = ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 44100, 40000), 2, 44100);
    OggSource source(file);
    ASSERT_EQ(source.Open(), 0);
    // Running to the end first makes the first seek start from an exhausted decoder. The ReadAll
    // inside the loop does the same for the later ones.
    source.ReadAll();
    // A sample inside the file, the very start, and the last of 40000 frames, after which only 4
    // bytes remain to be read.
    for (int sample : {12345, 0, 39999}) {
        ASSERT_EQ(SeekOggVorbisDecoder(&source.conv(), sample), 0);
        // The position counts output bytes, 4 to a stereo frame, so sample 12345 gives 49380. The
        // zero BlockBytesLeft shows that bytes left from the old block are not played after the
        // seek.
        EXPECT_EQ(source.conv().OutputPosition, static_cast<uint32_t>(sample) * 4);
        EXPECT_EQ(source.conv().BlockBytesLeft, 0u);
        EXPECT_EQ(source.ReadAll(), ogg_test::DecodeDirectly(file, sample)) << sample;
    }
}

TEST(OggVorbisSource, RefusesOtherDataAndLeavesTheStreamUsable) {
    Bytes wave = {'R', 'I', 'F', 'F', 40, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // Padded past the 16 bytes of the RIFF start so that the probe has some data to read before it
    // gives up.
    wave.resize(300, 0x11);
    OggSource source(wave);
    ASSERT_EQ(source.Open(), -1);
    EXPECT_EQ(source.conv().Ogg.VorbisOpen, 0u);
    // Closing after a refused open must succeed and do no harm; the destructor closes once more
    // after this.
    EXPECT_EQ(CloseOggVorbisDecoder(&source.conv()), 0);
    DWORD_PTR stream = reinterpret_cast<DWORD_PTR>(source.mem());
    // The failed open must leave the caller's stream open and seekable, because the next decoder
    // in the converter's try order has to read it from the start.
    EXPECT_EQ(MemStreamSeek(stream, 0, 0), 0);
    char riff[4];
    EXPECT_EQ(MemStreamRead(riff, 1, 4, stream), 4u);
    EXPECT_EQ(std::memcmp(riff, "RIFF", 4), 0);
}

// A rate whose byte rate does not fit the format's 32 bits is refused, not wrapped.
TEST(OggVorbisSource, RefusesAByteRatePastThirtyTwoBits) {
    Bytes file = ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 44100, 8000), 2, 44100);
    struct Case {
        uint32_t rate;
        int result;
    };
    // A stereo 16-bit frame is 4 bytes. 0x1FFFFFFF gives 0x7FFFFFFC bytes a second and is
    // accepted; one more gives 0x80000000, past a signed 32-bit value, and is refused. 0x7FFFFFFF
    // would give 0x1FFFFFFFC, which needs more than 32 bits.
    for (Case c : {Case{0x7FFFFFFFu, -1}, Case{0x20000000u, -1}, Case{0x1FFFFFFFu, 0}}) {
        std::vector<Bytes> pages = ogg_test::SplitPages(file);
        // Only the header page changes. The audio stays as encoded, so the rate alone decides each
        // result.
        ogg_test::SetSampleRate(pages.front(), c.rate);
        OggSource source(ogg_test::JoinPages(pages));
        EXPECT_EQ(source.Open(), c.result) << c.rate;
        if (c.result == 0) {
            EXPECT_EQ(source.conv().OutputFormat.nAvgBytesPerSec, 4 * c.rate);
        }
    }
}

TEST(OggVorbisSource, AHoleInTheDataIsSkippedNotTakenAsBytes) {
    // With a page for each packet, removing one page takes out a single packet and leaves plenty
    // of audio on both sides of the gap.
    Bytes file = ogg_test::EncodeOggVorbis(ogg_test::Tones(1, 22050, 60000), 1, 22050, true);
    std::vector<Bytes> pages = ogg_test::SplitPages(file);
    ASSERT_GE(pages.size(), 5u);
    // The middle page lies well behind the headers, whose loss would make the open fail instead of
    // leaving a hole.
    pages.erase(pages.begin() + static_cast<long>(pages.size() / 2));
    Bytes holed = ogg_test::JoinPages(pages);
    Bytes direct = ogg_test::DecodeDirectly(holed);
    ASSERT_FALSE(direct.empty());
    OggSource source(holed);
    ASSERT_EQ(source.Open(), 0);
    EXPECT_EQ(source.ReadAll(), direct) << "decoding goes on after the hole";
}

// The format is the first link's; a link with another channel count ends the data, and one with
// only another rate plays on.
TEST(OggVorbisSource, ChainedLinksPlayOnWhileTheirFramesFit) {
    // Each link has its own serial number, which is how vorbisfile tells the logical streams of a
    // chained file apart.
    Bytes stereo = ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 22050, 6000), 2, 22050, true, 1);
    Bytes stereo_fast =
        ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 44100, 7000), 2, 44100, true, 2);
    Bytes mono = ogg_test::EncodeOggVorbis(ogg_test::Tones(1, 22050, 5000), 1, 22050, true, 3);
    Bytes chained = stereo;
    chained.insert(chained.end(), stereo_fast.begin(), stereo_fast.end());
    chained.insert(chained.end(), mono.begin(), mono.end());
    OggSource source(chained);
    ASSERT_EQ(source.Open(), 0);
    EXPECT_EQ(source.conv().OutputFormat.nChannels, 2);
    EXPECT_EQ(source.conv().OutputFormat.nSamplesPerSec, 22050u);
    Bytes got = source.ReadAll();
    EXPECT_EQ(got, ogg_test::DecodeDirectly(chained, 0, true));
    // 13000 stereo frames make 52000 bytes. The faster link adds its 7000 frames unresampled, and
    // the mono link adds nothing.
    EXPECT_EQ(got.size(), 4u * (6000 + 7000));
}

// A stream whose read reports a failure as (uint32_t)-1, as an unsigned count would carry it.
uint32_t g_reads_before_failure = 0;
// The counter is the number of reads that succeed first: with 3, the fourth read fails. The
// decrement then wraps it to UINT32_MAX, so just that one read fails and later ones work again.
uint32_t FailingRead(void* buffer, uint32_t size, uint32_t count, DWORD_PTR data) {
    if (g_reads_before_failure-- == 0) return 0xFFFFFFFFu;
    return MemStreamRead(buffer, size, count, data);
}

// Inputs the fuzz target found, each its fault byte (the read that fails, 255 none) and a file:
// after vorbisfile's own sample seek one made libogg copy with a negative length; in the other
// a failed read told as a bare end of data kept vorbisfile's open seeking for ever.
TEST(OggVorbisSource, FuzzFindingsOpenDecodeAndSeekSafely) {
    for (const char* name : {"pcm_seek_negative_copy.ogg", "read_failure_in_open.ogg"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(DORIZ_SOURCE_DIR "/fuzz/corpus/sound_ogg/") + name;
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in.good()) << path;
        Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A copy, so that replacing read here does not change the table that other streams use.
        StreamFunctionTable failing = *GetMemoryStreamFunctions();
        failing.read = FailingRead;
        // Set again for each file because the counter is global and keeps what the last run left.
        // UINT32_MAX puts the failure out of reach.
        g_reads_before_failure = seed[0] == 255 ? UINT32_MAX : seed[0];
        OggSource source(Bytes(seed.begin() + 1, seed.end()), &failing);
#if defined(__SANITIZE_ADDRESS__)
        // When a read fails while vorbisfile looks for a later link, it drops that link's
        // headers without freeing them, inside its own open: nothing of ours holds them.
        __lsan::ScopedDisabler vorbisfile_leaks_here;
#endif
        // Either result of the open is accepted. If it succeeds, a full decode, a seek back to the
        // start and a second decode must all finish.
        if (source.Open() == 0) {
            source.ReadAll();
            EXPECT_EQ(SeekOggVorbisDecoder(&source.conv(), 0), 0);
            source.ReadAll();
        }
    }
}

TEST(OggVorbisSource, AFailedReadIsNeverTakenAsAByteCount) {
    Bytes file = ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 44100, 30000), 2, 44100);
    StreamFunctionTable failing = *GetMemoryStreamFunctions();
    failing.read = FailingRead;
    // 0 fails the very first read, and the larger counts move the failure later, into the open or
    // the decoding.
    for (uint32_t n : {0u, 1u, 3u, 6u}) {
        g_reads_before_failure = n;
        OggSource source(file, &failing);
        if (source.Open() == 0) {
            Bytes got = source.ReadAll();
            // Just an upper bound, since a failed read may cut the sound short. More than 120000
            // bytes would mean that output was made from data the file does not have.
            EXPECT_LE(got.size(), 4u * 30000) << n;
        }
    }
}

TEST(OggVorbisSource, EightBitOutputFollowsTheModuleSetting) {
    Bytes file = ogg_test::EncodeOggVorbis(ogg_test::Tones(1, 8000, 4000), 1, 8000);
    g_OggOutputSampleBytes = 1;
    OggSource source(file);
    ASSERT_EQ(source.Open(), 0);
    // Put back before any block is decoded, so the checks below also show that a source keeps the
    // sample size it was opened with.
    g_OggOutputSampleBytes = 2;
    EXPECT_EQ(source.conv().OutputFormat.wBitsPerSample, 8);
    EXPECT_EQ(source.conv().OutputFormat.nBlockAlign, 1);
    EXPECT_EQ(source.conv().DataSize, 4000u);
    Bytes got = source.ReadAll();
    Bytes direct = ogg_test::DecodeDirectly(file);
    // One byte a sample against two. A 16-bit sample of 0x1234 has the high byte 0x12 and becomes
    // 0x92; the comparison allows a difference of 1 for rounding.
    ASSERT_EQ(got.size() * 2, direct.size());
    // Unsigned 8-bit is the high byte of the signed 16-bit sample, offset by 128.
    for (size_t i = 0; i < got.size(); i += 97)
        EXPECT_NEAR(got[i], static_cast<uint8_t>(direct[2 * i + 1] ^ 0x80), 1) << i;
}

// Through the converter: the try order finds the Ogg Vorbis source after both WAVE readers, the
// whole conversion gives vorbisfile's samples, and the movie code's mask leaves only this source.
TEST(OggVorbisSource, TheConverterFindsItAndConvertsTheWholeSound) {
    Bytes file = ogg_test::EncodeOggVorbis(ogg_test::Tones(2, 32000, 20000), 2, 32000);
    MemStream* mem = MemStreamOpen(file.data(), static_cast<int>(file.size()));
    // Both converters below are set up from this one StreamData, so the second setup also shows
    // that terminating the first left the stream open.
    StreamData stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(mem)};
    SoundConverter conv{};
    ASSERT_EQ(SetupSoundConverter(&stream, &conv), 0);
    EXPECT_EQ(conv.Kind, kConverterOggVorbis);
    EXPECT_EQ(GetSoundConverterDestSize(&conv), 4 * 20000);
    WAVEFORMATEX format{};
    void* pcm = nullptr;
    int bytes = 0;
    ASSERT_EQ(ConvertWholeSoundToPcm(&conv, &format, &pcm, &bytes), 0);
    EXPECT_EQ(format.nSamplesPerSec, 32000u);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(pcm), static_cast<uint8_t*>(pcm) + bytes),
              ogg_test::DecodeDirectly(file));
    // The conversion allocates the buffer and hands it to the caller, who releases it with the
    // library's FreeMemory, not with delete.
    FreeMemory(pcm);
    EXPECT_EQ(TerminateSoundConverter(&conv), 0);
    EXPECT_EQ(conv.Ogg.VorbisOpen, 0u);

    // -5 has every bit set except bit 2, so one decoder stays enabled.
    g_SoundDecoderDisableMask = -5;
    SoundConverter only_ogg{};
    EXPECT_EQ(SetupSoundConverter(&stream, &only_ogg), 0);
    TerminateSoundConverter(&only_ogg);
    // A bare 12-byte RIFF start. With the WAVE readers masked off, setup has to fail instead of
    // falling back to them.
    Bytes wave = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    MemStream* wave_mem = MemStreamOpen(wave.data(), static_cast<int>(wave.size()));
    StreamData wave_stream{*GetMemoryStreamFunctions(), reinterpret_cast<DWORD_PTR>(wave_mem)};
    SoundConverter refused{};
    EXPECT_EQ(SetupSoundConverter(&wave_stream, &refused), -1);
    // The mask is global, so it is cleared for the tests that run after this one.
    g_SoundDecoderDisableMask = 0;
    // The streams belong to the test, which closes them after the converters that read from them
    // are finished.
    MemStreamClose(reinterpret_cast<DWORD_PTR>(wave_mem));
    MemStreamClose(reinterpret_cast<DWORD_PTR>(mem));
}

}  // namespace

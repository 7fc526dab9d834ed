// The compression manager stand-in on its own: its exports, which formats it takes, and
// conversions that never write past the destination and lose nothing at the end.
#include "tests/sound/converter_fixtures.h"

namespace {

using namespace converter_test;

TEST(AcmStandIn, ExportsAndFormatSize) {
    LoadAcm();
    DWORD size = 0;
    // 30 bytes is the 18-byte WAVEFORMATEX plus the 12 extra bytes an MPEG Layer-3 format carries,
    // so a caller that sizes its buffer from this metric can hold at least that format.
    ASSERT_EQ(g_Acm.Metrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size), 0u);
    EXPECT_GE(size, 30u);
}

// Formats are handed in as the bytes of a format chunk, cbSize and extra included.
WAVEFORMATEX* AsFormat(Bytes& chunk) {
    // The result points into the vector, so the chunk must outlive it and must not be resized
    // meanwhile. Build the chunk with cbSize: without it the body is 16 bytes, and reading cbSize
    // would run past the end.
    return reinterpret_cast<WAVEFORMATEX*>(chunk.data());
}

// Builds the bytes that follow cbSize: samples per block, the pair count, then the pairs, so 7
// pairs give 4 + 7 * 4 = 32 bytes. A count of 0 leaves just the 4 leading bytes, which the refusal
// case needs.
Bytes MsAdpcmExtra(uint16_t samples, int coefficients) {
    static const int16_t pairs[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                        {240, 0}, {460, -208}, {392, -232}};
    Bytes extra;
    Put16(extra, samples);
    Put16(extra, static_cast<uint32_t>(coefficients));
    for (int i = 0; i < coefficients; ++i) {
        Put16(extra, static_cast<uint16_t>(pairs[i % 7][0]));
        Put16(extra, static_cast<uint16_t>(pairs[i % 7][1]));
    }
    return extra;
}

TEST(AcmStandIn, SuggestsSixteenBitPcmForTheFormatsItDecodes) {
    // Sample counts have to fit the block. MS ADPCM stereo in 1024 bytes has 14 header bytes and
    // two samples per remaining byte over two channels, plus 2 from the header: 1010 + 2 = 1012.
    // Mono in 256 bytes holds (256 - 7) * 2 + 2 = 500, so 1012 is too many there, while the case
    // without coefficients uses 500 to be wrong in that one respect. IMA mono in 512 bytes holds
    // 508 * 2 + 1 = 1017, or 0x3F9.
    struct Case {
        const char* name;
        Bytes format;
        bool accepted;
    } cases[] = {
        {"PCM 8-bit", FormatBody(1, 1, 11025, 11025, 1, 8, true), true},
        {"A-law", FormatBody(6, 2, 8000, 16000, 2, 8, true), true},
        {"mu-law", FormatBody(7, 1, 8000, 8000, 1, 8, true), true},
        {"MS ADPCM", FormatBody(2, 2, 22050, 22311, 1024, 4, true, MsAdpcmExtra(1012, 7)), true},
        {"IMA ADPCM", FormatBody(0x11, 1, 22050, 11100, 512, 4, true, {0xF9, 0x03}), true},
        {"MPEG Layer-3", FormatBody(0x55, 2, 44100, 16000, 1, 0, true, Ramp(12, 0)), true},
        {"WMA", FormatBody(0x161, 2, 44100, 16000, 2048, 16, true, Ramp(10, 0)), false},
        {"GSM 6.10", FormatBody(0x31, 1, 8000, 1625, 65, 0, true, {0x40, 0x01}), false},
        {"PCM zero channels", FormatBody(1, 0, 11025, 11025, 1, 8, true), false},
        {"PCM block align off", FormatBody(1, 2, 11025, 11025, 3, 16, true), false},
        {"A-law 16 bits", FormatBody(6, 1, 8000, 16000, 2, 16, true), false},
        {"MS ADPCM three channels",
         FormatBody(2, 3, 22050, 22311, 1024, 4, true, MsAdpcmExtra(1012, 7)), false},
        {"MS ADPCM too many samples",
         FormatBody(2, 1, 22050, 22311, 256, 4, true, MsAdpcmExtra(1012, 7)), false},
        {"MS ADPCM no coefficients",
         FormatBody(2, 1, 22050, 22311, 256, 4, true, MsAdpcmExtra(500, 0)), false},
        {"IMA block shorter than its header", FormatBody(0x11, 2, 22050, 11100, 6, 4, true, {1, 0}),
         false},
        {"IMA 3-bit", FormatBody(0x11, 1, 22050, 11100, 512, 3, true, {0xF9, 0x03}), false},
        {"MP3 odd rate", FormatBody(0x55, 2, 44000, 16000, 1, 0, true, Ramp(12, 0)), false},
        {"MP3 no bit rate", FormatBody(0x55, 2, 44100, 0, 1, 0, true, Ramp(12, 0)), false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEX out{};
        out.wFormatTag = WAVE_FORMAT_PCM;
        const MMRESULT r = acmFormatSuggest(nullptr, AsFormat(c.format), &out, sizeof(out),
                                            ACM_FORMATSUGGESTF_WFORMATTAG);
        EXPECT_EQ(r == 0, c.accepted);
        if (!c.accepted) continue;
        const WAVEFORMATEX* in = AsFormat(c.format);
        EXPECT_EQ(out.wFormatTag, 1);
        EXPECT_EQ(out.nChannels, in->nChannels);
        EXPECT_EQ(out.nSamplesPerSec, in->nSamplesPerSec);
        // PCM input keeps its own depth, so the 8-bit case stays at 8; the compressed formats all
        // come out as 16-bit.
        EXPECT_EQ(out.wBitsPerSample, in->wFormatTag == 1 ? in->wBitsPerSample : 16);
        EXPECT_EQ(out.nAvgBytesPerSec, out.nSamplesPerSec * out.nBlockAlign);
        HACMSTREAM s = nullptr;
        ASSERT_EQ(acmStreamOpen(&s, nullptr, AsFormat(c.format), &out, nullptr, 0, 0, 0), 0u);
        acmStreamClose(s, 0);
        // Another destination than the suggested one is refused.
        out.nSamplesPerSec += 1;
        EXPECT_NE(acmStreamOpen(&s, nullptr, AsFormat(c.format), &out, nullptr, 0, 0, 0), 0u);
    }
    // The other direction is refused: PCM in with an ADPCM tag wanted out must not get a
    // suggestion.
    WAVEFORMATEX adpcm_out{};
    adpcm_out.wFormatTag = 2;
    Bytes pcm = FormatBody(1, 1, 11025, 11025, 1, 8, true);
    EXPECT_NE(acmFormatSuggest(nullptr, AsFormat(pcm), &adpcm_out, sizeof(adpcm_out),
                               ACM_FORMATSUGGESTF_WFORMATTAG),
              0u);
}

// Converts all of `source` in chunks of `chunk` bytes into destinations of `room` bytes,
// going on from where each conversion says it stopped.
Bytes ConvertInSteps(WAVEFORMATEX* format, const Bytes& source, uint32_t chunk, uint32_t room) {
    WAVEFORMATEX out{};
    out.wFormatTag = WAVE_FORMAT_PCM;
    EXPECT_EQ(acmFormatSuggest(nullptr, format, &out, sizeof(out), ACM_FORMATSUGGESTF_WFORMATTAG),
              0u);
    HACMSTREAM s = nullptr;
    EXPECT_EQ(acmStreamOpen(&s, nullptr, format, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              0u);
    Bytes result;
    // The 64 bytes beyond the stated room hold 0xEE, so a write running past the destination lands
    // in the vector and shows up in the check of dest[room].
    Bytes dest(room + 64, 0xEE);
    uint32_t at = 0;
    while (at < source.size()) {
        ACMSTREAMHEADER h{};
        h.cbStruct = sizeof(h);
        h.pbSrc = const_cast<uint8_t*>(source.data()) + at;
        h.cbSrcLength = std::min<uint32_t>(chunk, static_cast<uint32_t>(source.size()) - at);
        h.pbDst = dest.data();
        h.cbDstLength = room;
        // A header that was not prepared must be turned down first; the same header then works
        // once prepared.
        EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), ACMERR_UNPREPARED);
        EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), 0u);
        EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), 0u);
        EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), 0u);
        EXPECT_LE(h.cbDstLengthUsed, room);
        EXPECT_EQ(dest[room], 0xEE);
        // Stops a pass without output from looping forever. The loop also ends once the source is
        // used up, so output still held back at that point would be missing from the result and
        // fail the comparison.
        if (h.cbDstLengthUsed == 0) break;
        result.insert(result.end(), dest.begin(), dest.begin() + h.cbDstLengthUsed);
        // Advances by what was consumed, not by what was offered, so an unused tail is offered
        // again in the next chunk.
        at += h.cbSrcLengthUsed;
    }
    acmStreamClose(s, 0);
    return result;
}

TEST(AcmStandIn, SmallDestinationsKeepTheRestForTheNextConversion) {
    LoadAcm();
    // This also writes steps.mp3, which the reference decode below reads, so it has to come first.
    const Bytes mp3 = LameMp3("steps", 20000, 2, 44100, "-b 256");
    Bytes mp3_format = FormatBody(0x55, 2, 44100, 32000, 1, 0, true, Ramp(12, 0));
    const Bytes reference = DecodeWithMpg123("steps.mp3");
    const Bytes big = ConvertInSteps(AsFormat(mp3_format), mp3, 2048, 1 << 20);
    EXPECT_EQ(FirstDifference(big, reference), -1);
    // A stereo MPEG-1 Layer III frame decodes to 1152 * 2 * 2 = 4608 bytes: one room fits it
    // exactly, 1000 splits it, and 333 is not even a multiple of the 4-byte sample frame.
    for (uint32_t room : {1000u, 4608u, 333u}) {
        SCOPED_TRACE(room);
        EXPECT_EQ(FirstDifference(ConvertInSteps(AsFormat(mp3_format), mp3, 2048, room), reference),
                  -1);
    }

    // A 256-byte mono IMA block holds (256 - 4) * 2 + 1 = 505 samples, so this length fills six
    // blocks exactly.
    WriteToneWave("ima_in.wav", 6 * 505, 1, 22050);
    RunTool("sox ima_in.wav -e ima-adpcm ima.wav");
    MemoryConverter wave(ReadFile("ima.wav"));
    ASSERT_EQ(wave.result, 0);
    Bytes ima_data(wave.conv.Acm.SourceData, wave.conv.Acm.SourceData + wave.conv.Acm.SourceSize);
    // 20 bytes are the 18-byte header plus the 2-byte samples-per-block field.
    Bytes ima_format(reinterpret_cast<uint8_t*>(wave.conv.Acm.SourceFormat),
                     reinterpret_cast<uint8_t*>(wave.conv.Acm.SourceFormat) + 20);
    const Bytes whole = ConvertInSteps(AsFormat(ima_format), ima_data, 1 << 20, 1 << 20);
    EXPECT_EQ(whole.size(), 6u * 505 * 2);
    // 700 bytes cover two whole blocks and part of a third, and 900 is less than the 1010 bytes
    // one block decodes to, so both sides break inside a block.
    EXPECT_EQ(FirstDifference(ConvertInSteps(AsFormat(ima_format), ima_data, 700, 900), whole), -1);

    DWORD out = 0;
    HACMSTREAM s = nullptr;
    ASSERT_EQ(
        acmStreamOpen(&s, nullptr, AsFormat(ima_format), &wave.conv.OutputFormat, nullptr, 0, 0, 0),
        0u);
    // 1636 source bytes are six blocks and 100 left over; the remainder adds nothing to the 6060
    // bytes.
    EXPECT_EQ(acmStreamSize(s, 256 * 6 + 100, &out, ACM_STREAMSIZEF_SOURCE), 0u);
    EXPECT_EQ(out, 6u * 505 * 2);  // whole blocks only
    acmStreamClose(s, 0);
}

}  // namespace

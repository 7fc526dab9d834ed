// Ogg movies made by the tests: Theora video from libtheoraenc, an optional Vorbis track from
// libvorbisenc, pages muxed with libogg; and libtheora's own decode of the same bytes, which
// the library's frames are compared with.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace movie_test {

using Bytes = std::vector<uint8_t>;

// A plain bundle of settings for MakeOggMovie, which divides by fps_numerator, so that must not be
// zero. With the defaults the movie lasts 12 * 1 / 25 = 0.48 seconds.
struct OggMovieSpec {
    int width = 64, height = 48;  // the encoded frame (multiples of 16)
    int frames = 12;
    int fps_numerator = 25, fps_denominator = 1;
    int keyframe_every = 4;
    bool video = true;
    bool vorbis = true;
    int audio_rate = 22050;
    int audio_channels = 1;
    double audio_seconds = 0;  // 0: as long as the video
    th_pixel_fmt pixel_format = TH_PF_420;
};

// Plane bytes of frame `i`: smooth gradients that move, so frames differ and code cleanly.
inline uint8_t PlaneSample(int plane, int x, int y, int frame) {
    const double v = 128 + 90 * std::sin((x * (3 + plane) + y * (2 + plane) + frame * 9) * 0.07);
    // v stays within 38 to 218, so luma lands in 48 to 203 and chroma in 49 to 207, inside the
    // video ranges of 16-235 and 16-240. The cast drops the fraction: at x, y and frame 0, v is
    // 128 and luma 125.93 becomes 125.
    return static_cast<uint8_t>(plane == 0 ? 16 + v * 219 / 255 : 16 + v * 224 / 255);
}

// An ogg_page merely points into memory that libogg owns, so its bytes are copied here before the
// next libogg call can reuse them.
inline void AppendPage(Bytes& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Flushing forces queued packets out even when they would not fill a page, so the next packet
// starts a fresh page. It loops because one page may not hold the whole queue.
inline void FlushAll(ogg_stream_state* s, Bytes& out) {
    ogg_page page;
    while (ogg_stream_flush(s, &page) != 0) AppendPage(out, page);
}

// Unlike FlushAll, this takes just the pages libogg considers ready; leftover packets stay queued
// for a later call.
inline void PagesOut(ogg_stream_state* s, Bytes& out) {
    ogg_page page;
    while (ogg_stream_pageout(s, &page) != 0) AppendPage(out, page);
}

// Writes the first header page of each chosen stream, then the remaining headers, then frames and
// sound interleaved by time. The stream states live through the whole call, and each set is
// initialised, used and cleared under the same spec flag. With both flags off the result is empty.
inline Bytes MakeOggMovie(const OggMovieSpec& spec) {
    Bytes out;
    ogg_stream_state video{}, audio{};
    th_enc_ctx* encoder = nullptr;
    th_info ti;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp_state vd;
    vorbis_block vb;
    ogg_packet op;
    if (spec.video) {
        // Both streams share one file and a reader tells their pages apart by serial number, so
        // this must differ from the audio stream's.
        ogg_stream_init(&video, 0x7E0);
        th_info_init(&ti);
        ti.frame_width = spec.width;
        ti.frame_height = spec.height;
        ti.pic_width = spec.width;
        ti.pic_height = spec.height;
        ti.fps_numerator = spec.fps_numerator;
        ti.fps_denominator = spec.fps_denominator;
        ti.pixel_fmt = spec.pixel_format;
        ti.quality = 48;
        // The low 6 bits of a granule position count the frames since the last keyframe; the
        // default interval of 4 needs counts of 0 to 3.
        ti.keyframe_granule_shift = 6;
        encoder = th_encode_alloc(&ti);
        int every = spec.keyframe_every;
        th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &every, sizeof(every));
        th_comment tc;
        th_comment_init(&tc);
        bool first = true;
        // Ogg wants the first page of each stream ahead of all other pages. So the first header
        // goes out at once, while the later ones wait in the stream until the Vorbis first page
        // has been written.
        while (th_encode_flushheader(encoder, &tc, &op) > 0) {
            ogg_stream_packetin(&video, &op);
            if (first) FlushAll(&video, out);  // the beginning-of-stream page alone
            first = false;
        }
        th_comment_clear(&tc);
    }
    if (spec.vorbis) {
        ogg_stream_init(&audio, 0xA0D);
        vorbis_info_init(&vi);
        vorbis_encode_init_vbr(&vi, spec.audio_channels, spec.audio_rate, 0.3f);
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_packet h, hc, hcode;
        vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
        // The identification header gets a page of its own; the comment and setup headers are
        // queued together and flushed below, so that sound data begins on a new page, as Vorbis
        // requires.
        ogg_stream_packetin(&audio, &h);
        FlushAll(&audio, out);
        ogg_stream_packetin(&audio, &hc);
        ogg_stream_packetin(&audio, &hcode);
    }
    if (spec.video) FlushAll(&video, out);
    if (spec.vorbis) FlushAll(&audio, out);

    const double seconds = spec.audio_seconds > 0
                               ? spec.audio_seconds
                               : double(spec.frames) * spec.fps_denominator / spec.fps_numerator;
    // With the defaults, 0.48 * 22050 gives 10584 samples per channel.
    const long audio_frames = static_cast<long>(seconds * spec.audio_rate);
    long audio_done = 0;
    // One pass more than there are pictures: the last encodes no video but ends the Vorbis stream.
    // When frames is 0 it also carries all the sound.
    for (int f = 0; f <= spec.frames; ++f) {
        if (spec.video && f < spec.frames) {
            th_ycbcr_buffer ycbcr;
            // The ycbcr entries hold bare pointers into these planes, so the planes must outlive
            // the encoder call below.
            std::vector<Bytes> planes(3);
            for (int p = 0; p < 3; ++p) {
                const bool chroma = p > 0;
                // A 64x48 frame has chroma planes of 32x24 in 4:2:0, 32x48 in 4:2:2 and 64x48 in
                // 4:4:4.
                const int w =
                    chroma && spec.pixel_format != TH_PF_444 ? spec.width / 2 : spec.width;
                const int h =
                    chroma && spec.pixel_format == TH_PF_420 ? spec.height / 2 : spec.height;
                planes[p].resize(size_t(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        planes[p][size_t(y) * w + x] = PlaneSample(p, x, y, f);
                ycbcr[p].width = w;
                ycbcr[p].height = h;
                ycbcr[p].stride = w;
                ycbcr[p].data = planes[p].data();
            }
            th_encode_ycbcr_in(encoder, ycbcr);
            // The flag marks the last picture's packet as the end of the stream. The encoder is
            // drained until it has no more packets, before it is given another picture.
            while (th_encode_packetout(encoder, f == spec.frames - 1, &op) > 0)
                ogg_stream_packetin(&video, &op);
            // A page a frame, so that the page index and its seeks have pages to work with.
            FlushAll(&video, out);
        }
        if (spec.vorbis) {
            // The audio of one frame's time, so that the pages interleave.
            long target = f >= spec.frames
                              ? audio_frames
                              : static_cast<long>(double(f + 1) * audio_frames / spec.frames);
            if (target > audio_frames) target = audio_frames;
            // The target is a running total, so truncation does not build up from frame to frame.
            // With the defaults each of the 12 pictures brings 882 samples, and the extra pass
            // finds n at 0.
            const long n = target - audio_done;
            // The guard matters: telling libvorbis that 0 samples were written means end of
            // stream, which must not happen before the last pass.
            if (n > 0) {
                float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
                // Counting from audio_done keeps the sine's phase unbroken across frames. Each
                // channel has its own pitch: at 22050 Hz, channel 0 is about 175 Hz and channel 1
                // about 246 Hz.
                for (long i = 0; i < n; ++i)
                    for (int c = 0; c < spec.audio_channels; ++c)
                        buffer[c][i] = 0.4f * std::sin((audio_done + i) * (0.05 + 0.02 * c));
                vorbis_analysis_wrote(&vd, static_cast<int>(n));
                audio_done = target;
            }
            // Zero samples signals the end, so that the loop below also drains the final blocks
            // and libvorbis marks the last packet.
            if (f == spec.frames) vorbis_analysis_wrote(&vd, 0);
            while (vorbis_analysis_blockout(&vd, &vb) == 1) {
                // With no packet passed in, the coded block goes to the bitrate manager, and
                // finished packets are collected from there.
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                while (vorbis_bitrate_flushpacket(&vd, &op)) ogg_stream_packetin(&audio, &op);
            }
            PagesOut(&audio, out);
        }
    }
    if (spec.video) {
        FlushAll(&video, out);
        th_encode_free(encoder);
        th_info_clear(&ti);
        ogg_stream_clear(&video);
    }
    if (spec.vorbis) {
        FlushAll(&audio, out);
        // The block and the dsp state refer to the vorbis_info, so they are cleared before it.
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
        ogg_stream_clear(&audio);
    }
    return out;
}

// One decoded picture: three planes of the encoded frame's size, tightly packed.
struct Picture {
    // The chroma size is stored apart from the luma size because it depends on the pixel format.
    int y_width = 0, y_height = 0, uv_width = 0, uv_height = 0;
    Bytes y, u, v;
};

// Every picture libtheora's decoder gives for the file's video packets, in order.
inline std::vector<Picture> DecodeWithLibtheora(const Bytes& file) {
    std::vector<Picture> pictures;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_stream_state stream{};
    bool have_stream = false;
    th_info info;
    th_comment comment;
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    th_info_init(&info);
    th_comment_init(&comment);
    ogg_page page;
    ogg_packet packet;
    int headers = 0;
    // The loop ends at the first result other than 1, whether the data has run out or page sync
    // was lost.
    while (ogg_sync_pageout(&sync, &page) == 1) {
        // The Theora stream is found by offering each opening packet to the header parser. A
        // Vorbis one is refused and its candidate state cleared; once a stream is found, later
        // opening pages take the ordinary path below.
        if (ogg_page_bos(&page) && !have_stream) {
            ogg_stream_state candidate;
            ogg_stream_init(&candidate, ogg_page_serialno(&page));
            ogg_stream_pagein(&candidate, &page);
            if (ogg_stream_packetout(&candidate, &packet) == 1 &&
                th_decode_headerin(&info, &comment, &setup, &packet) > 0) {
                // This copy takes over the candidate's libogg buffers, so the candidate must not
                // be cleared as well; the continue skips that call.
                stream = candidate;
                have_stream = true;
                headers = 1;
                continue;
            }
            ogg_stream_clear(&candidate);
            continue;
        }
        // Pages with another serial number are refused by ogg_stream_pagein, which is how the
        // sound pages are passed over.
        if (!have_stream || ogg_stream_pagein(&stream, &page) != 0) continue;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            if (headers < 3) {
                if (th_decode_headerin(&info, &comment, &setup, &packet) > 0) ++headers;
                // The decoder needs what all three headers supplied, so it is made right after the
                // third and before any picture packet arrives.
                if (headers == 3) decoder = th_decode_alloc(&info, setup);
                continue;
            }
            // Each packet after the headers yields one Picture. An empty packet, Theora's mark for
            // a repeated frame, gives the previous picture again.
            th_decode_packetin(decoder, &packet, nullptr);
            th_ycbcr_buffer out;
            th_decode_ycbcr_out(decoder, out);
            Picture p;
            p.y_width = out[0].width, p.y_height = out[0].height;
            p.uv_width = out[1].width, p.uv_height = out[1].height;
            for (int plane = 0; plane < 3; ++plane) {
                Bytes& target = plane == 0 ? p.y : plane == 1 ? p.u : p.v;
                for (int y = 0; y < out[plane].height; ++y) {
                    // The planes belong to the decoder and their stride can differ from their
                    // width, so rows are copied one by one, before the next packet changes them.
                    const uint8_t* row = out[plane].data + ptrdiff_t(y) * out[plane].stride;
                    target.insert(target.end(), row, row + out[plane].width);
                }
            }
            pictures.push_back(std::move(p));
        }
    }
    if (decoder != nullptr) th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    if (have_stream) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return pictures;
}

// The library's conversion formula for 4:2:0 pictures, written out: 0xAARRGGBB per pixel.
inline std::vector<uint32_t> ExpectedRgb(const Picture& p) {
    auto clamp = [](int32_t sum) {
        // The factors are scaled by 16384, so 19070 stands for about 1.164. Luma 235 with neutral
        // chroma gives 19070 * 219 / 16384 = 254.9, hence 254 and not 255.
        const int32_t v = sum / 16384;  // toward zero
        return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    std::vector<uint32_t> out(size_t(p.y_width) * p.y_height);
    for (int y = 0; y < p.y_height; ++y)
        for (int x = 0; x < p.y_width; ++x) {
            // One chroma sample serves a 2x2 block without interpolation: pixels (2, 0) and (3, 1)
            // both read column 1 of row 0.
            const int cb = p.u[size_t(y / 2) * p.uv_width + x / 2] - 128;
            const int cr = p.v[size_t(y / 2) * p.uv_width + x / 2] - 128;
            const int32_t luma = 19070 * (p.y[size_t(y) * p.y_width + x] - 16);
            out[size_t(y) * p.y_width + x] = 0xFF000000u | clamp(luma + 26148 * cr) << 16 |
                                             clamp(luma - 6406 * cb - 13320 * cr) << 8 |
                                             clamp(luma + 33062 * cb);
        }
    return out;
}

}  // namespace movie_test

namespace movie_test {

// Writes the lowest byte first: 44100 (0xAC44) in 4 bytes becomes 44 AC 00 00.
inline void PutLe(Bytes& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so the tag must be at least that long.
inline void PutTag(Bytes& b, const char* tag) {
    b.insert(b.end(), tag, tag + 4);
}
// The size field leaves out the 8-byte header and the padding byte that keeps chunks on even
// offsets: a 3-byte body records size 3 but takes 12 bytes.
inline Bytes RiffChunk(const char* tag, const Bytes& body) {
    Bytes b;
    PutTag(b, tag);
    PutLe(b, static_cast<uint32_t>(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
    return b;
}
// The kind counts as part of the body, so 10 bytes of content record a size of 14.
inline Bytes RiffList(const char* tag, const char* kind, const Bytes& body) {
    Bytes inner;
    PutTag(inner, kind);
    inner.insert(inner.end(), body.begin(), body.end());
    return RiffChunk(tag, inner);
}

// Pixel (x, y) of AVI frame f as blue, green, red.
inline void AviPixel(int x, int y, int f, uint8_t bgr[3]) {
    // Values wrap modulo 256: x = 40 in frame 0 gives 280, stored as 24.
    bgr[0] = static_cast<uint8_t>(x * 7 + f * 13);
    bgr[1] = static_cast<uint8_t>(y * 5 + 1);
    bgr[2] = static_cast<uint8_t>((x + y) * 3 + f * 11);
}

// An uncompressed AVI: RGB24 frames stored bottom-up, as DIBs are, and with `pcm` (44.1 kHz
// 16-bit stereo) a sound stream cut into one chunk per frame.
inline Bytes MakeAvi(int width, int height, int frames, int fps, const Bytes& pcm = {}) {
    // DIB rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16.
    const int pitch = (width * 3 + 3) & ~3;
    Bytes avih;
    // Microseconds per frame in whole numbers: 25 fps gives 40000 and 30 fps gives 33333. fps must
    // not be zero.
    PutLe(avih, 1000000 / fps, 4);
    PutLe(avih, 0, 4);
    PutLe(avih, 0, 4);
    PutLe(avih, 0, 4);
    PutLe(avih, frames, 4);
    PutLe(avih, 0, 4);
    PutLe(avih, pcm.empty() ? 1 : 2, 4);
    PutLe(avih, pitch * height, 4);
    PutLe(avih, width, 4);
    PutLe(avih, height, 4);
    for (int i = 0; i < 4; ++i) PutLe(avih, 0, 4);
    Bytes strh;
    PutTag(strh, "vids");
    PutLe(strh, 0, 4);  // handler
    PutLe(strh, 0, 4);  // flags
    PutLe(strh, 0, 4);  // priority, language
    PutLe(strh, 0, 4);  // initial frames
    PutLe(strh, 1, 4);  // scale
    PutLe(strh, fps, 4);
    PutLe(strh, 0, 4);  // start
    PutLe(strh, frames, 4);
    PutLe(strh, pitch * height, 4);
    // All ones selects the default quality.
    PutLe(strh, 0xFFFFFFFF, 4);
    PutLe(strh, 0, 4);
    PutLe(strh, 0, 4);
    PutLe(strh, 0, 4);
    Bytes strf;
    // A 40-byte BITMAPINFOHEADER. The positive height declares the rows bottom-up, matching how
    // the pixels are stored below, and the first of the trailing zeros means no compression.
    PutLe(strf, 40, 4);
    PutLe(strf, width, 4);
    PutLe(strf, height, 4);
    PutLe(strf, 1, 2);
    PutLe(strf, 24, 2);
    for (int i = 0; i < 6; ++i) PutLe(strf, 0, 4);
    Bytes strl = RiffChunk("strh", strh);
    const Bytes f = RiffChunk("strf", strf);
    strl.insert(strl.end(), f.begin(), f.end());
    Bytes hdrl = RiffChunk("avih", avih);
    // Stream numbers follow the order of these lists. Video comes first and is stream 0, sound is
    // stream 1, and the chunk tags 00db and 01wb depend on that.
    const Bytes list = RiffList("LIST", "strl", strl);
    hdrl.insert(hdrl.end(), list.begin(), list.end());
    if (!pcm.empty()) {
        Bytes ah;
        PutTag(ah, "auds");
        for (int i = 0; i < 4; ++i) PutLe(ah, 0, 4);
        PutLe(ah, 4, 4);       // scale: one frame of 4 bytes
        PutLe(ah, 176400, 4);  // rate
        for (int i = 0; i < 7; ++i) PutLe(ah, 0, 4);
        Bytes af;
        // PCM format, 2 channels, 44100 frames a second, 44100 * 4 = 176400 bytes a second, 4
        // bytes per frame, 16 bits per sample.
        PutLe(af, 1, 2);
        PutLe(af, 2, 2);
        PutLe(af, 44100, 4);
        PutLe(af, 176400, 4);
        PutLe(af, 4, 2);
        PutLe(af, 16, 2);
        Bytes al = RiffChunk("strh", ah);
        const Bytes afc = RiffChunk("strf", af);
        al.insert(al.end(), afc.begin(), afc.end());
        const Bytes alist = RiffList("LIST", "strl", al);
        hdrl.insert(hdrl.end(), alist.begin(), alist.end());
    }
    Bytes movi;
    for (int frame = 0; frame < frames; ++frame) {
        // Zero filling sets the row padding too. The row index is flipped when writing, so y = 0
        // lands in the last stored row.
        Bytes data(size_t(pitch) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                AviPixel(x, y, frame, &data[size_t(height - 1 - y) * pitch + size_t(x) * 3]);
        const Bytes c = RiffChunk("00db", data);
        movi.insert(movi.end(), c.begin(), c.end());
        if (!pcm.empty()) {
            // Cuts fall on whole 4-byte stereo frames, and each chunk starts where the last one
            // ended. 100 bytes over 3 frames split at 0, 32, 64 and 100; odd bytes at the end of
            // pcm are left out.
            const size_t from = pcm.size() / 4 * size_t(frame) / size_t(frames) * 4;
            const size_t to = pcm.size() / 4 * size_t(frame + 1) / size_t(frames) * 4;
            const Bytes a =
                RiffChunk("01wb", Bytes(pcm.begin() + long(from), pcm.begin() + long(to)));
            movi.insert(movi.end(), a.begin(), a.end());
        }
    }
    Bytes body = RiffList("LIST", "hdrl", hdrl);
    const Bytes m = RiffList("LIST", "movi", movi);
    body.insert(body.end(), m.begin(), m.end());
    return RiffList("RIFF", "AVI ", body);
}

// The file with every page's body passed through `edit` (its checksum set again).
template <typename Edit>
Bytes EditOggPages(const Bytes& file, Edit edit) {
    Bytes out;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_page page;
    int index = 0;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        // The index counts pages from 0 across all streams in file order. The body may be changed
        // in place, but its length is fixed because the header is kept.
        edit(index++, page.body, page.body_len);
        // This must come after the edit and before the copy: readers discard a page whose checksum
        // does not match its bytes.
        ogg_page_checksum_set(&page);
        AppendPage(out, page);
    }
    ogg_sync_clear(&sync);
    return out;
}

}  // namespace movie_test

// Ogg Vorbis files made by code (libvorbisenc), their direct decode through vorbisfile, and
// page surgery for hostile variants.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/vorbisenc.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ogg_test {

using Bytes = std::vector<uint8_t>;

// `frames` frames of a different tone per channel, interleaved.
inline std::vector<float> Tones(int channels, int rate, int frames) {
    // Frame i of channel c lands at i * channels + c, so frame 3 of a stereo tone fills elements 6
    // and 7. Channel 0 is 330 Hz and channel 1 is 440 Hz, which makes swapped channels show up in
    // a comparison.
    std::vector<float> pcm(static_cast<size_t>(channels) * frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(i) * channels + c] =
                0.5f * static_cast<float>(std::sin(2 * M_PI * (330.0 + 110 * c) * i / rate));
    return pcm;
}

// One logical stream (serial `serial`) of the interleaved samples; with `page_per_packet` every
// audio packet gets a page of its own (many small pages).
inline Bytes EncodeOggVorbis(const std::vector<float>& pcm, int channels, int rate,
                             bool page_per_packet = false, int serial = 1) {
    // The encoder state is built in layers: the DSP state needs the filled info, and the block
    // needs the DSP state. The clears at the end undo them in the opposite order.
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, channels, rate, 0.1f);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    Bytes out;
    ogg_page og;
    // An ogg_page only points into the stream's own storage, so its bytes are copied out before
    // the next libogg call can reuse them.
    auto put_page = [&out](const ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    // A decoder needs these three packets before any audio. The flush after them forces out even a
    // partly filled page, so the first audio packet starts on a fresh page.
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    while (ogg_stream_flush(&os, &og) != 0) put_page(og);

    const int frames = static_cast<int>(pcm.size() / channels);
    // Feeds at most 1024 frames a pass, then makes one more pass with n == 0 to tell the encoder
    // that the input is over. 3000 frames go in as 1024, 1024, 952 and 0; only then does done
    // become 3001 and end the loop. Without the zero write the last samples would stay in the
    // encoder.
    for (int done = 0; done <= frames;) {
        int n = std::min(1024, frames - done);
        if (n == 0) {
            vorbis_analysis_wrote(&vd, 0);
            done = frames + 1;
        } else {
            float** buffer = vorbis_analysis_buffer(&vd, n);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = pcm[static_cast<size_t>(done + i) * channels + c];
            vorbis_analysis_wrote(&vd, n);
            done += n;
        }
        // One write may complete no block or several, so everything ready is drained before more
        // samples go in.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&vd, &op) != 0) {
                ogg_stream_packetin(&os, &op);
                // Flush closes a page after each packet however small it is, while pageout waits
                // until libogg has enough for a page of normal size.
                if (page_per_packet) {
                    while (ogg_stream_flush(&os, &og) != 0) put_page(og);
                } else {
                    while (ogg_stream_pageout(&os, &og) != 0) put_page(og);
                }
            }
        }
    }
    while (ogg_stream_flush(&os, &og) != 0) put_page(og);
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// The data source behind the vorbisfile callbacks. It borrows the bytes, which must outlive the
// decoder, and position stays within 0 and the size because reads and seeks both limit it.
struct MemoryFile {
    const Bytes* bytes;
    size_t position;
};

// Follows fread: a short read near the end returns the whole items read, and 0 at the end. An item
// size of 0 returns 0 instead of dividing by it.
inline size_t MemoryRead(void* ptr, size_t size, size_t count, void* source) {
    auto* f = static_cast<MemoryFile*>(source);
    size_t want = size * count;
    size_t left = f->bytes->size() - f->position;
    size_t n = std::min(want, left);
    std::memcpy(ptr, f->bytes->data() + f->position, n);
    f->position += n;
    return size == 0 ? 0 : n / size;
}
// A target outside the file is moved to the nearest edge and still counts as success. In a
// 100-byte file, SEEK_END with -10 gives 90 and with +10 gives 100.
inline int MemorySeek(void* source, ogg_int64_t offset, int origin) {
    auto* f = static_cast<MemoryFile*>(source);
    int64_t base = origin == SEEK_CUR   ? static_cast<int64_t>(f->position)
                   : origin == SEEK_END ? static_cast<int64_t>(f->bytes->size())
                                        : 0;
    int64_t target = std::clamp<int64_t>(base + offset, 0, static_cast<int64_t>(f->bytes->size()));
    f->position = static_cast<size_t>(target);
    return 0;
}
inline long MemoryTell(void* source) {
    return static_cast<long>(static_cast<MemoryFile*>(source)->position);
}

// What vorbisfile itself decodes from the file, 16-bit little-endian signed, from `from_sample`
// on; holes in the data are skipped, and with `same_channels` the output stops at the first
// link whose channel count differs from the first link's. Empty when vorbisfile refuses the file.
inline Bytes DecodeDirectly(const Bytes& file, int64_t from_sample = 0,
                            bool same_channels = false) {
    MemoryFile source{&file, 0};
    OggVorbis_File vf;
    // The null entry is the close callback, so ov_clear leaves the source on this stack frame
    // alone.
    ov_callbacks callbacks = {MemoryRead, MemorySeek, nullptr, MemoryTell};
    if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) != 0) return {};
    if (from_sample != 0) ov_pcm_seek(&vf, from_sample);
    Bytes out;
    char block[4096];
    for (;;) {
        int bitstream = 0;
        long got = ov_read(&vf, block, sizeof(block), 0, 2, 1, &bitstream);
        // OV_HOLE is negative, so it has to be tested before the check that ends the loop on zero
        // or an error.
        if (got == OV_HOLE) continue;
        if (got <= 0) break;
        // Tested before the block is appended, so nothing of the differing link gets into the
        // output.
        if (same_channels && ov_info(&vf, bitstream)->channels != ov_info(&vf, 0)->channels) break;
        out.insert(out.end(), block, block + got);
    }
    ov_clear(&vf);
    return out;
}

// The file's pages, whole.
inline std::vector<Bytes> SplitPages(const Bytes& file) {
    std::vector<Bytes> pages;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    // The whole file goes into libogg's buffer at once, so pageout never has to wait for more
    // data. The loop ends at the first result other than 1.
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        Bytes b(page.header, page.header + page.header_len);
        b.insert(b.end(), page.body, page.body + page.body_len);
        pages.push_back(b);
    }
    ogg_sync_clear(&sync);
    return pages;
}

// Nothing is renumbered, so a page left out before joining remains visible as a gap in the
// sequence numbers.
inline Bytes JoinPages(const std::vector<Bytes>& pages) {
    Bytes out;
    for (const Bytes& p : pages) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Makes a changed page's checksum right again.
inline void FixChecksum(Bytes& page) {
    ogg_page p;
    p.header = page.data();
    // Byte 26 holds the segment count, and the header is 27 fixed bytes plus one per segment: 28
    // for a single segment. The argument must be exactly one whole page.
    p.header_len = 27 + page[26];
    p.body = page.data() + p.header_len;
    p.body_len = static_cast<long>(page.size()) - p.header_len;
    ogg_page_checksum_set(&p);
}

// The identification header's sample rate (first page, one segment).
inline void SetSampleRate(Bytes& first_page, uint32_t rate) {
    // 28 bytes of page header, then 12 of the packet: type 1, "vorbis" 6, version 4, channels 1.
    // The rate is little-endian, so 0x1FFFFFFF is stored as FF FF FF 1F. The checksum must follow,
    // since libogg drops a page whose checksum is wrong.
    for (int i = 0; i < 4; ++i) first_page[28 + 12 + i] = static_cast<uint8_t>(rate >> (8 * i));
    FixChecksum(first_page);
}

}  // namespace ogg_test

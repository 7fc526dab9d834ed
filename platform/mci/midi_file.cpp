/*
 * Decides whether a byte buffer has the chunk layout of a Standard MIDI file, checking header
 * fields and chunk lengths but not the events inside tracks.
 */
#include "platform/mci/midi_file.h"

#include <cstring>

namespace mci {

namespace {

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

uint16_t BigEndian16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

bool IsStandardMidiFile(const uint8_t* data, size_t size) {
    if (data == nullptr || size < 14 || std::memcmp(data, "MThd", 4) != 0) return false;
    uint32_t header_size = BigEndian32(data + 4);
    if (header_size < 6 || header_size > size - 8) return false;
    uint16_t format = BigEndian16(data + 8);
    uint16_t tracks = BigEndian16(data + 10);
    uint16_t division = BigEndian16(data + 12);
    if (format > 2 || tracks == 0 || (format == 0 && tracks != 1) || division == 0) return false;

    size_t at = 8 + size_t{header_size};
    int track_chunks = 0;
    // at never passes size, so the subtraction cannot wrap. With a 6-byte header the first chunk
    // starts at 14; a 14-byte file leaves 0 and fails for want of a track.
    while (size - at >= 8) {
        uint32_t length = BigEndian32(data + at + 4);
        if (length > size - at - 8) return false;
        if (std::memcmp(data + at, "MTrk", 4) == 0) ++track_chunks;
        at += 8 + size_t{length};
    }
    return track_chunks > 0;
}

}  // namespace mci

/*
 * Tests reading of the archive format on images held in memory, some laid out here byte by byte
 * and some made by the archive writer. The opening tests share one path: get a scrambled image,
 * pass it to OpenArchiveMem, look members up by path, then call CloseArchive. The image is
 * unscrambled in place while it is open, so the vector must outlive the state and holds plain
 * bytes until the close. Relative lookups start at state.current_directory, a byte offset into the
 * directory table that the tests read and also set. The name and LZ tests need no opened archive
 * and call the normaliser, encoder and decoder directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/system/archive_format.h"
#include "library/system/archive_writer.h"

namespace {

// Little-endian byte building for the hand-made fixtures.
struct Bytes {
    std::vector<uint8_t> v;
    Bytes& u8(uint8_t x) {
        v.push_back(x);
        return *this;
    }
    // Wider values go out through the narrower appenders, low half first, so 0x5844 becomes the
    // bytes 44 58 on any host. Each appender returns the builder, which lets a whole record be
    // written as one chain.
    Bytes& u16(uint16_t x) { return u8(x & 0xFF).u8(x >> 8); }
    Bytes& u32(uint32_t x) { return u16(x & 0xFFFF).u16(x >> 16); }
    Bytes& u64(uint64_t x) {
        return u32(static_cast<uint32_t>(x)).u32(static_cast<uint32_t>(x >> 32));
    }
    // Writes exactly `padded` bytes: a short string is filled up with zeros and a longer one is
    // cut. An empty string with padded 4 therefore gives four zero bytes, as the root's name
    // entries need.
    Bytes& text(const char* s, size_t padded) {
        size_t n = std::strlen(s);
        for (size_t i = 0; i < padded; ++i) u8(i < n ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
};

// XOR is its own inverse, so the same call scrambles and unscrambles. The key position counts from
// the first byte of the vector, which means the whole image, header included, must be passed at
// once.
void Scramble(std::vector<uint8_t>& bytes, const uint8_t key[kDxaKeySize]) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % kDxaKeySize];
}

// Version 1: root { a.bmp "HELLO", sub { x.txt "xyz" } }, all stored, 40-byte records.
std::vector<uint8_t> HandBuiltVersion1() {
    // A name entry is a u16 length in 4-byte units, a u16 sum of the upper-case bytes, the
    // upper-case name and the name as spelled, both zero-padded to that length. For "A.BMP" the
    // sum is 65+46+66+77+80 = 334 = 0x014E, and the entry takes 4+8+8 = 20 bytes, so the one after
    // offset 12 starts at 32. Changing a name means recomputing its sum and every later offset.
    Bytes names;
    names.u16(1).u16(0).text("", 4).text("", 4);                 // 0: root
    names.u16(2).u16(0x014E).text("A.BMP", 8).text("a.bmp", 8);  // 12
    names.u16(1).u16(0x00EA).text("SUB", 4).text("sub", 4);      // 32
    names.u16(2).u16(0x0186).text("X.TXT", 8).text("x.txt", 8);  // 44
    EXPECT_EQ(names.v.size(), 64u);
    Bytes files;
    // `offset` has two meanings: for a file it counts from the start of the data area, for a
    // directory it is the byte offset of its record in the directory table. A record is
    // 4+4+3*8+4+4 = 40 bytes, with no compressed-size field in this version.
    auto record = [&](uint32_t name, uint32_t attributes, uint32_t offset, uint32_t size) {
        files.u32(name)
            .u32(attributes)
            .u64(0x01C08D2A5C8E4000ull)
            .u64(0)
            .u64(0x01C08D2A5C8E4000ull);
        files.u32(offset).u32(size);
    };
    record(0, 0x10, 0, 0);    // root, directory record 0
    record(12, 0x20, 0, 5);   // a.bmp
    record(32, 0x10, 16, 0);  // sub, directory record 16
    record(44, 0x20, 5, 3);   // x.txt
    // A directory record is 16 bytes: offset of its own file record, offset of its parent
    // directory (0xFFFFFFFF for the root), number of entries, and offset of the first entry's file
    // record. So "sub" owns the record at 80, has the root at 0 as parent, and holds one entry at
    // 120.
    Bytes dirs;
    dirs.u32(0).u32(0xFFFFFFFF).u32(2).u32(40);
    dirs.u32(80).u32(0).u32(1).u32(120);
    Bytes archive;
    // The header is 24 bytes: magic, version, table size, data offset, table offset, then the file
    // and directory table offsets counted from the table's start. The 8 data bytes follow at 24,
    // so the tables begin at 32, and 64+160+32 = 256 bytes of them give an image of 288 bytes.
    archive.u16(0x5844).u16(1).u32(64 + 160 + 32).u32(24).u32(32).u32(64).u32(224);
    archive.text("HELLOxyz", 8);
    archive.v.insert(archive.v.end(), names.v.begin(), names.v.end());
    archive.v.insert(archive.v.end(), files.v.begin(), files.v.end());
    archive.v.insert(archive.v.end(), dirs.v.begin(), dirs.v.end());
    return archive.v;
}

// Version 4, code page 932: root { z.bin compressed "abbbbbbbbbbb", s.bin stored "raw" }.
std::vector<uint8_t> HandBuiltVersion4() {
    Bytes names;
    names.u16(1).u16(0).text("", 4).text("", 4);                 // 0: root
    names.u16(2).u16(0x0161).text("Z.BIN", 8).text("z.bin", 8);  // 12
    names.u16(2).u16(0x015A).text("S.BIN", 8).text("s.bin", 8);  // 32
    // The two leading sizes are the decoded one, 12, and the encoded one, 14, which counts the 9
    // header bytes as well as the 5 stream bytes. The third header field, 0xFF, is the escape byte
    // for this stream.
    Bytes lz;  // 'a', 'b', then escape + code 0x30 (length 10) + distance byte 0 (distance 1)
    lz.u32(12).u32(14).u8(0xFF).u8('a').u8('b').u8(0xFF).u8(0x30).u8(0x00);
    Bytes files;
    // Version 4 records add the packed size, which makes them 44 bytes. The value 0xFFFFFFFF there
    // marks an entry that is stored as it is; z.bin carries 14, the encoded size of the block
    // built above.
    auto record = [&](uint32_t name, uint32_t attributes, uint32_t offset, uint32_t size,
                      uint32_t packed) {
        files.u32(name).u32(attributes).u64(0).u64(0).u64(0).u32(offset).u32(size).u32(packed);
    };
    record(0, 0x10, 0, 0, 0xFFFFFFFF);
    record(12, 0x20, 0, 12, 14);
    record(32, 0x20, 14, 3, 0xFFFFFFFF);
    Bytes dirs;
    dirs.u32(0).u32(0xFFFFFFFF).u32(2).u32(44);
    // The header is 4 bytes longer than in version 1 because the code page follows the table
    // offsets. The data area holds the 14 packed bytes and then the 3 of "raw", so s.bin has data
    // offset 14 and the tables start at 45.
    const uint32_t data_offset = 28, table_offset = 28 + 14 + 3;
    Bytes archive;
    archive.u16(0x5844)
        .u16(4)
        .u32(52 + 132 + 16)
        .u32(data_offset)
        .u32(table_offset)
        .u32(52)
        .u32(52 + 132)
        .u32(932);
    archive.v.insert(archive.v.end(), lz.v.begin(), lz.v.end());
    archive.text("raw", 3);
    archive.v.insert(archive.v.end(), names.v.begin(), names.v.end());
    archive.v.insert(archive.v.end(), files.v.begin(), files.v.end());
    archive.v.insert(archive.v.end(), dirs.v.begin(), dirs.v.end());
    return archive.v;
}

// Takes `size` bytes straight from the open image, where `position` counts from the image's start
// and not from the data area. Nothing is decoded, so it suits stored members; the compressed one
// is read through its record instead. A failed lookup gives a text that no fixture member
// contains.
std::string ReadMember(ArchiveState* state, const char* path) {
    uint32_t position = 0, size = 0;
    if (LocateArchiveFile(state, path, &position, &size) != 0) return "<missing>";
    return std::string(reinterpret_cast<const char*>(state->image) + position, size);
}

TEST(ArchiveKey, KeyStringsRepeatOrAreCut) {
    uint8_t a[kDxaKeySize], b[kDxaKeySize], none[kDxaKeySize];
    // A short string is repeated to fill the key and a long one is cut at the key size, so each
    // pair below must give equal keys.
    MakeArchiveKey("abc", a);
    MakeArchiveKey("abcabcabcabc", b);
    EXPECT_EQ(std::memcmp(a, b, kDxaKeySize), 0);
    MakeArchiveKey("0123456789abXYZ", a);
    MakeArchiveKey("0123456789ab", b);
    EXPECT_EQ(std::memcmp(a, b, kDxaKeySize), 0);
    // A null string also yields a key. The tests below scramble with it when they pass a null key
    // string to OpenArchiveMem.
    MakeArchiveKey(nullptr, none);
    EXPECT_NE(std::memcmp(a, none, kDxaKeySize), 0);
    // Positions differ even for one repeated byte: each goes through its own operation.
    int distinct = 0;
    for (uint32_t i = 1; i < kDxaKeySize; ++i) distinct += none[i] != none[0];
    EXPECT_GT(distinct, 6);
}

TEST(ArchiveOpen, HandBuiltVersion1UnderTheAlternativeKey) {
    std::vector<uint8_t> image = HandBuiltVersion1();
    // Two copies are kept because the image changes twice: it must equal the plain bytes while
    // open and the scrambled bytes after the close.
    const std::vector<uint8_t> original_plain = image;
    uint8_t alternative[kDxaKeySize];
    std::memset(alternative, kArchiveAlternativeKeyByte, kDxaKeySize);
    Scramble(image, alternative);
    const std::vector<uint8_t> scrambled = image;

    ArchiveState state{};
    ASSERT_EQ(OpenArchiveMem(&state, image.data(), static_cast<uint32_t>(image.size()), nullptr),
              0);
    EXPECT_EQ(state.header.version, 1);
    EXPECT_EQ(state.header.code_page, 0u);
    EXPECT_EQ(state.char_set, 0);
    EXPECT_EQ(image, original_plain);  // unscrambled in place with the alternative key
    EXPECT_EQ(ReadMember(&state, "A.bmp"), "HELLO");
    EXPECT_EQ(ReadMember(&state, "sub\\X.TXT"), "xyz");
    EXPECT_EQ(ReadMember(&state, "/SUB/x.txt"), "xyz");
    EXPECT_EQ(ReadMember(&state, "sub"), "<missing>");  // a directory is no member
    EXPECT_EQ(ReadMember(&state, "x.txt"), "<missing>");

    // The record pointer refers to raw table bytes, which LoadDxaFileRecord turns into a struct. A
    // version 1 record has no packed-size field, so the loaded value has to come out as
    // kDxaStored.
    const uint8_t* record = FindArchiveFileRecord(&state, "sub\\x.txt");
    DxaFileRecord loaded;
    ASSERT_TRUE(LoadDxaFileRecord(&state, record, &loaded));
    EXPECT_EQ(loaded.compressed_size, kDxaStored);
    EXPECT_EQ(loaded.last_write_time, 0x01C08D2A5C8E4000ull);
    char name[32];
    // Passing false selects the name as it was spelled, "x.txt", rather than the upper-case form
    // that lookups compare.
    ASSERT_EQ(CopyArchiveRecordName(&state, loaded, false, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "x.txt");

    // Directory walks: "\" goes to the root from anywhere, ".." fails at the root.
    EXPECT_EQ(ChangeArchiveDirPath(&state, "..", 0, nullptr), -1);
    EXPECT_EQ(ChangeArchiveDirPath(&state, "Sub", 0, nullptr), 0);
    // Directory positions are byte offsets, so 16 is the second 16-byte record, "sub". The
    // relative lookup of x.txt on the next line succeeds because the walk moved there; the same
    // path failed from the root above.
    EXPECT_EQ(state.current_directory, 16u);
    EXPECT_EQ(ReadMember(&state, "x.txt"), "xyz");
    EXPECT_EQ(ChangeArchiveDirPath(&state, "..", 0, nullptr), 0);
    EXPECT_EQ(state.current_directory, 0u);
    EXPECT_EQ(ChangeArchiveDirPath(&state, "sub", 0, nullptr), 0);
    EXPECT_EQ(ChangeArchiveDirPath(&state, "\\", 0, nullptr), 0);
    EXPECT_EQ(state.current_directory, 0u);
    ArchiveName last;
    // With 1 as the third argument a failed walk puts the starting directory back, and `last`
    // receives the component that stopped it in upper case. With 0, further down, the directory
    // reached before the failure stays current, so the test has to return to the root itself.
    EXPECT_EQ(ChangeArchiveDirPath(&state, "sub\\none\\deeper", 1, &last), -1);
    EXPECT_EQ(state.current_directory, 0u);  // restored
    EXPECT_STREQ(last.name, "NONE");
    EXPECT_EQ(ChangeArchiveDirPath(&state, "sub\\none", 0, nullptr), -1);
    EXPECT_EQ(state.current_directory, 16u);  // stays where the walk stopped
    ChangeArchiveDirPath(&state, "\\", 0, nullptr);

    // The caller gets its image back as it gave it.
    CloseArchive(&state);
    EXPECT_EQ(image, scrambled);
}

TEST(ArchiveOpen, HandBuiltVersion4WithCompressedAndStoredMembers) {
    std::vector<uint8_t> image = HandBuiltVersion4();
    uint8_t key[kDxaKeySize];
    MakeArchiveKey(nullptr, key);
    Scramble(image, key);
    ArchiveState state{};
    ASSERT_EQ(OpenArchiveMem(&state, image.data(), static_cast<uint32_t>(image.size()), nullptr),
              0);
    EXPECT_EQ(state.header.code_page, 932u);
    // Code page 932 from the header selects character set 1, while the version 1 fixture, which
    // has no such field, gives 0.
    EXPECT_EQ(state.char_set, 1);
    DxaFileRecord z, s;
    ASSERT_TRUE(LoadDxaFileRecord(&state, FindArchiveFileRecord(&state, "Z.BIN"), &z));
    ASSERT_TRUE(LoadDxaFileRecord(&state, FindArchiveFileRecord(&state, "s.bin"), &s));
    EXPECT_EQ(s.compressed_size, kDxaStored);
    EXPECT_EQ(ReadMember(&state, "s.bin"), "raw");
    // A record's data offset is relative to the data area, so the header's data offset has to be
    // added: 28 + 0 for z.bin, whose packed size then bounds what the decoder may read.
    const uint8_t* packed = state.image + state.header.data_offset + z.data_offset;
    char out[12];
    ASSERT_EQ(DecodeArchiveLz(packed, z.compressed_size, out, sizeof(out)), 12u);
    EXPECT_EQ(std::string(out, 12), "abbbbbbbbbbb");
    CloseArchive(&state);
}

TEST(ArchiveOpen, WritersHeaderVersionsAndCodePagesSetTheCharacterSet) {
    struct Case {
        int version;
        uint32_t code_page;
        int32_t kind;
    };
    // The code page counts from version 4 on. Versions 0 and 3 are written with 936 and still give
    // kind 0, whereas version 4 with 936 gives 4; a page outside the four double-byte ones, such
    // as 1252, also gives 0.
    for (Case c : {Case{0, 936, 0}, Case{3, 936, 0}, Case{4, 936, 4}, Case{4, 949, 2},
                   Case{4, 950, 3}, Case{4, 932, 1}, Case{4, 1252, 0}}) {
        std::vector<ArchiveWriterEntry> root(1);
        root[0].name = "f";
        root[0].data = {1, 2, 3};
        ArchiveWriteOptions options;
        options.version = c.version;
        options.code_page = c.code_page;
        std::vector<uint8_t> image = BuildArchive(root, options);
        ArchiveState state{};
        ASSERT_EQ(
            OpenArchiveMem(&state, image.data(), static_cast<uint32_t>(image.size()), nullptr), 0);
        EXPECT_EQ(state.header.version, c.version);
        EXPECT_EQ(state.char_set, c.kind) << c.version << " " << c.code_page;
        CloseArchive(&state);
    }
}

// A whole archive compressed as one block (the embedded form) decodes to the scrambled
// archive, which then opens in memory like any other.
TEST(ArchiveOpen, AWholeCompressedArchiveDecodesToOneThatOpens) {
    std::vector<ArchiveWriterEntry> root(1);
    root[0].name = "Pack.bin";
    root[0].data.assign(100000, 0);
    root[0].data[5000] = 7;
    ArchiveWriteOptions options;
    const std::vector<uint8_t> plain = BuildArchive(root, options);
    options.compress_whole = true;
    const std::vector<uint8_t> whole = BuildArchive(root, options);
    EXPECT_LT(whole.size(), plain.size());
    // A null output buffer asks for the decoded size alone. The second call then needs a buffer of
    // at least that size.
    const uint32_t size =
        DecodeArchiveLz(whole.data(), static_cast<uint32_t>(whole.size()), nullptr, 0);
    ASSERT_EQ(size, plain.size());
    std::vector<uint8_t> image(size);
    ASSERT_EQ(
        DecodeArchiveLz(whole.data(), static_cast<uint32_t>(whole.size()), image.data(), size),
        size);
    EXPECT_EQ(image, plain);
    ArchiveState state{};
    ASSERT_EQ(OpenArchiveMem(&state, image.data(), size, nullptr), 0);
    uint32_t position = 0, member_size = 0;
    ASSERT_EQ(LocateArchiveFile(&state, "PACK.BIN", &position, &member_size), 0);
    EXPECT_EQ(member_size, 100000u);
    CloseArchive(&state);
}

TEST(ArchiveOpen, BadHeadersFailAndLeaveTheStateEmpty) {
    uint8_t key[kDxaKeySize];
    MakeArchiveKey(nullptr, key);
    // Takes its argument by value, so scrambling does not touch the caller's fixture and `good`
    // can still be opened at the end. On success the archive is closed before the local image goes
    // away.
    auto attempt = [&](std::vector<uint8_t> plain) {
        Scramble(plain, key);
        std::vector<uint8_t> copy = plain;
        ArchiveState state{};
        int result =
            OpenArchiveMem(&state, plain.data(), static_cast<uint32_t>(plain.size()), nullptr);
        if (result != 0) {
            EXPECT_EQ(plain, copy);  // a refused image is handed back untouched
            ArchiveState empty{};
            EXPECT_EQ(std::memcmp(&state, &empty, sizeof(state)), 0);
        } else {
            CloseArchive(&state);
        }
        return result;
    };
    std::vector<uint8_t> good = HandBuiltVersion1();
    std::vector<uint8_t> version5 = good;
    version5[2] = 5;
    EXPECT_EQ(attempt(version5), -1);
    std::vector<uint8_t> magic = good;
    magic[0] = 'Q';
    EXPECT_EQ(attempt(magic), -1);
    // Twenty bytes are fewer than the 24-byte version 1 header, so the open must fail before it
    // relies on the missing fields.
    EXPECT_EQ(attempt(std::vector<uint8_t>(good.begin(), good.begin() + 20)), -1);
    std::vector<uint8_t> table_outside = good;
    // Changes the table size from 0x100 to 0x1F0. With the tables at 32 they would end at 32+496 =
    // 528, past the 288 bytes of the image.
    table_outside[4] = 0xF0;  // table size beyond the image
    EXPECT_EQ(attempt(table_outside), -1);
    EXPECT_EQ(attempt(good), 0);
}

TEST(ArchiveOpen, CorruptTablesFailLookupsCleanly) {
    uint8_t key[kDxaKeySize];
    MakeArchiveKey(nullptr, key);
    // Each case points one table field somewhere it must not go; lookups that need it fail,
    // the others still work.
    struct Case {
        const char* what;
        size_t offset;  // in the hand-built version-1 image
        uint32_t value;
        // Whether a.bmp and sub\x.txt are still expected to be found once the field has been
        // overwritten.
        bool a_found, x_found;
    };
    // Positions in the whole image: the tables start at 32, the file records 64 bytes after that
    // and the directory records 224 bytes after it. Record 40 is a.bmp, record 80 is "sub", and
    // +32 within a record is its data or directory offset.
    const size_t files = 32 + 64, dirs = 32 + 224;
    // A damaged entry must not end the search: with a.bmp's name offset or length broken, "sub"
    // comes after it and is still found. A huge record count leaves both names reachable, as their
    // records lie before the table's end, but the lookup of a missing name then depends on the
    // search stopping at that end. A bad first record in the root hides everything below it.
    const Case cases[] = {
        {"name offset", files + 40, 0xFFFFFF00u, false, true},
        {"directory record offset", files + 80 + 32, 0x7FFFFFF0u, true, false},
        {"first record", dirs + 12, 0xFFFFFFF0u, false, false},
        {"record count", dirs + 8, 0xFFFFFFFFu, true, true},
        {"name length", 32 + 12, 0x0000FFFFu, false, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = HandBuiltVersion1();
        // Patches the field in little-endian order on the plain bytes, before scrambling. The name
        // length case covers two fields: 0x0000FFFF sets the u16 length to 0xFFFF and the u16 sum
        // to 0.
        for (int i = 0; i < 4; ++i) image[c.offset + i] = static_cast<uint8_t>(c.value >> (8 * i));
        Scramble(image, key);
        ArchiveState state{};
        ASSERT_EQ(
            OpenArchiveMem(&state, image.data(), static_cast<uint32_t>(image.size()), nullptr), 0);
        EXPECT_EQ(FindArchiveFileRecord(&state, "a.bmp") != nullptr, c.a_found) << c.what;
        EXPECT_EQ(FindArchiveFileRecord(&state, "sub\\x.txt") != nullptr, c.x_found) << c.what;
        EXPECT_EQ(FindArchiveFileRecord(&state, "missing\\deep\\name"), nullptr) << c.what;
        EXPECT_EQ(state.current_directory, 0u);
        CloseArchive(&state);
    }
}

// A data offset that carries the member past 4 GiB is not wrapped back into the archive.
TEST(ArchiveOpen, AMemberPlacedPastFourGibIsNotLocated) {
    uint8_t key[kDxaKeySize];
    MakeArchiveKey(nullptr, key);
    std::vector<uint8_t> image = HandBuiltVersion1();
    const size_t a_data_offset = 32 + 64 + 40 + 32;
    // Writes 0xFFFFFFF0 as a.bmp's data offset. Added to the data area's 24 this is 0x100000008,
    // which 32-bit arithmetic would cut to 8, a position inside the image where 5 bytes would fit.
    // The sum therefore has to be checked in a wider type or before adding.
    for (int i = 0; i < 4; ++i) image[a_data_offset + i] = i == 0 ? 0xF0 : 0xFF;
    Scramble(image, key);
    ArchiveState state{};
    ASSERT_EQ(OpenArchiveMem(&state, image.data(), static_cast<uint32_t>(image.size()), nullptr),
              0);
    EXPECT_EQ(ReadMember(&state, "a.bmp"), "<missing>");
    EXPECT_EQ(ReadMember(&state, "sub\\x.txt"), "xyz");
    CloseArchive(&state);
}

TEST(ArchiveOpen, AMissingMiddleDirectoryIsNotAFileOfItsName) {
    uint8_t key[kDxaKeySize];
    MakeArchiveKey(nullptr, key);
    std::vector<uint8_t> image = HandBuiltVersion1();
    Scramble(image, key);
    ArchiveState state{};
    ASSERT_EQ(OpenArchiveMem(&state, image.data(), static_cast<uint32_t>(image.size()), nullptr),
              0);
    // a.bmp is a file, so a.bmp\\x.txt names nothing.
    EXPECT_EQ(FindArchiveFileRecord(&state, "a.bmp\\x.txt"), nullptr);
    EXPECT_NE(FindArchiveFileRecord(&state, "\\a.bmp"), nullptr);
    CloseArchive(&state);
}

// An empty component before a separator goes to the root; a separator that ends the path
// ends the walk, even after an empty component.
TEST(ArchiveOpen, TrailingSeparatorsEndTheWalk) {
    uint8_t key[kDxaKeySize];
    MakeArchiveKey(nullptr, key);
    std::vector<uint8_t> image = HandBuiltVersion1();
    Scramble(image, key);
    ArchiveState state{};
    ASSERT_EQ(OpenArchiveMem(&state, image.data(), static_cast<uint32_t>(image.size()), nullptr),
              0);
    struct Case {
        const char* path;
        uint32_t from, to;
    };
    // In "sub//" the walk enters "sub" at 16, then the empty component before the second slash
    // goes back to the root, giving 0. "sub//sub\" takes the same route and enters "sub" once
    // more, giving 16. The cases that start at 16 show that a leading separator leaves a
    // subdirectory.
    const Case cases[] = {
        {"sub/", 0, 16},    {"sub//", 0, 0},     {"sub\\\\", 0, 0},
        {"//", 16, 0},      {"\\\\", 16, 0}, {"sub//sub\\", 0, 16},
    };
    for (const Case& c : cases) {
        state.current_directory = c.from;
        ArchiveName last;
        EXPECT_EQ(ChangeArchiveDirPath(&state, c.path, 1, &last), 0) << c.path;
        EXPECT_EQ(state.current_directory, c.to) << c.path;
        // The lookup below begins at the current directory, so the root is set again to keep it
        // independent of where the walk ended.
        state.current_directory = 0;
        EXPECT_EQ(FindArchiveFileRecord(&state, c.path), nullptr) << c.path;  // a directory
    }
    CloseArchive(&state);
}

// Leaves `byte` in the stack below the caller, so that a callee's unwritten locals hold it.
__attribute__((noinline)) void PoisonStack(uint8_t byte) {
    uint8_t area[64 * 1024];
    std::memset(area, byte, sizeof(area));
    asm volatile("" : : "r"(area) : "memory");
}

// A last component too long to normalise names no member, whatever the lookup's name buffer
// held before: here a zeroed one would match a record whose name entry is empty (L = 0).
TEST(ArchiveOpen, ALastComponentTooLongToNormaliseIsRefused) {
    Bytes names;
    names.u16(1).u16(0).text("", 4).text("", 4);  // 0: root
    // Length 0 and sum 0 with no name bytes, which is what an all-zero ArchiveName would compare
    // equal to.
    names.u16(0).u16(0);                          // 12: empty
    Bytes files;
    for (uint32_t name : {0u, 12u}) {
        files.u32(name).u32(name ? 0x20 : 0x10).u64(0).u64(0).u64(0).u32(0).u32(name ? 1 : 0);
    }
    Bytes archive;
    // The names take 16 bytes, the two records 80 and the one directory record 16, so the file
    // records start at 16 and the directory at 96 within the tables. One data byte at 24 puts the
    // tables at 25, an unaligned position the reader has to cope with.
    archive.u16(0x5844).u16(1).u32(16 + 80 + 16).u32(24).u32(25).u32(16).u32(96);
    archive.u8('Z');
    archive.v.insert(archive.v.end(), names.v.begin(), names.v.end());
    archive.v.insert(archive.v.end(), files.v.begin(), files.v.end());
    archive.u32(0).u32(0xFFFFFFFF).u32(1).u32(40);
    uint8_t key[kDxaKeySize];
    MakeArchiveKey(nullptr, key);
    Scramble(archive.v, key);
    ArchiveState state{};
    ASSERT_EQ(OpenArchiveMem(&state, archive.v.data(), static_cast<uint32_t>(archive.v.size()),
                             nullptr),
              0);
    for (const char* prefix : {"\\", "/", "//", ""}) {
        const std::string path = prefix + std::string(1100, 'a');
        // Repeated for each prefix, because the calls of the previous round have overwritten that
        // part of the stack.
        PoisonStack(0);
        EXPECT_EQ(FindArchiveFileRecord(&state, path.c_str()), nullptr) << prefix;
        EXPECT_EQ(LocateArchiveFile(&state, path.c_str(), nullptr, nullptr), -1) << prefix;
        EXPECT_EQ(state.current_directory, 0u);
    }
    CloseArchive(&state);
}

TEST(ArchiveNames, NormalisedNamesPadAndSum) {
    ArchiveState state{};
    ArchiveName name;
    int length = 0;
    ASSERT_EQ(NormalizeArchiveName(&state, "a.bmp", &length, &name), 0);
    // `length` is the number of source bytes up to the separator or the end, while name.length
    // counts 4-byte units of the padded result.
    EXPECT_EQ(length, 5);
    EXPECT_EQ(name.length, 2);
    EXPECT_EQ(std::memcmp(name.name, "A.BMP\0\0\0", 8), 0);
    EXPECT_EQ(name.check, 'A' + '.' + 'B' + 'M' + 'P');
    ASSERT_EQ(NormalizeArchiveName(&state, "abcd\\rest", &length, &name), 0);
    EXPECT_EQ(length, 4);
    // Four characters still take two units, since at least one zero byte follows the name: (4+4)/4
    // = 2, and likewise (5+4)/4 = 2 for "a.bmp". A three-letter name such as "sub" fits in one.
    EXPECT_EQ(name.length, 2);
    EXPECT_EQ(std::memcmp(name.name, "ABCD\0\0\0\0", 8), 0);

    // Shift-JIS: the second byte of a pair is neither upper-cased nor a separator.
    const char sjis[] =
        "\x83\x61\x95\x5C"
        "b";
    ASSERT_EQ(NormalizeArchiveName(&state, sjis, &length, &name), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(std::memcmp(name.name,
                          "\x83\x61\x95\x5C"
                          "B",
                          5),
              0);
    // The sum runs over the bytes of the result, both halves of a pair included, and so uses 'B'
    // rather than 'b'.
    EXPECT_EQ(name.check, 0x83 + 0x61 + 0x95 + 0x5C + 'B');

    // Code page 936 kind: 0x80 leads a pair; Shift-JIS ranges do not include it.
    state.char_set = 4;
    ASSERT_EQ(NormalizeArchiveName(&state,
                                   "\x80"
                                   "a",
                                   &length, &name),
              0);
    EXPECT_EQ(std::memcmp(name.name,
                          "\x80"
                          "a",
                          2),
              0);
    state.char_set = 0;
    ASSERT_EQ(NormalizeArchiveName(&state,
                                   "\x80"
                                   "a",
                                   &length, &name),
              0);
    EXPECT_EQ(std::memcmp(name.name,
                          "\x80"
                          "A",
                          2),
              0);

    // A component longer than the name buffer is refused, not written past it.
    std::string long_name(5000, 'q');
    EXPECT_EQ(NormalizeArchiveName(&state, long_name.c_str(), &length, &name), -1);
}

TEST(ArchiveLz, TokenExamplesDecode) {
    struct Case {
        const char* what;
        std::vector<uint8_t> stream;  // after the header
        uint8_t escape;
        std::string expected;
    };
    std::string ramp;
    // Bytes with a period of 26, all above the escape 0x10 used for this stream, so they stand as
    // literals without doubling.
    for (int i = 0; i < 300; ++i) ramp += static_cast<char>('a' + i % 26);
    std::vector<uint8_t> long_match(ramp.begin(), ramp.end());
    // Length 39 (extra byte) at distance 300 (two distance bytes): code 0x1D, above the
    // escape 0x10, is stored as 0x1E.
    for (uint8_t b : {0x10, 0x1E, 0x01, 0x2B, 0x01}) long_match.push_back(b);
    // A code holds the length in its upper five bits, less 4, and the distance size in its lowest
    // two. In the third case 0x11 is above the escape 0x05 and stands for 0x10: length 2+4 = 6,
    // and distance byte 2 means distance 3, so "abc" is repeated twice. In the long match, bit 2
    // of 0x1D announces the extra byte: 1*32+3+4 = 39, and 0x012B+1 = 300.
    const Case cases[] = {
        {"escape twice is one escape byte", {'x', 0xFF, 0xFF, 'y'}, 0xFF, "x\xFFy"},
        {"distance 1 length 10", {'a', 'b', 0xFF, 0x30, 0x00}, 0xFF, "abbbbbbbbbbb"},
        {"code above the escape is one higher",
         {'a', 'b', 'c', 0x05, 0x11, 0x02},
         0x05,
         "abcabcabc"},
        {"long match, two distance bytes", long_match, 0x10, ramp + ramp.substr(0, 39)},
    };
    for (const Case& c : cases) {
        Bytes data;
        data.u32(static_cast<uint32_t>(c.expected.size()))
            .u32(static_cast<uint32_t>(c.stream.size() + 9))
            .u8(c.escape);
        data.v.insert(data.v.end(), c.stream.begin(), c.stream.end());
        std::vector<char> out(c.expected.size());
        EXPECT_EQ(DecodeArchiveLz(data.v.data(), static_cast<uint32_t>(data.v.size()), nullptr, 0),
                  c.expected.size())
            << c.what;
        ASSERT_EQ(DecodeArchiveLz(data.v.data(), static_cast<uint32_t>(data.v.size()), out.data(),
                                  static_cast<uint32_t>(out.size())),
                  c.expected.size())
            << c.what;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.what;
    }
}

TEST(ArchiveLz, CorruptStreamsAreRefused) {
    struct Case {
        const char* what;
        uint32_t decoded;
        std::vector<uint8_t> stream;
        uint32_t capacity;
    };
    // The capacity is often larger than the decoded size, so that it is the declared size which
    // has to stop the output. In the second case the literal leaves 4 bytes of the declared 5,
    // while code 0x30 asks for 10. In "cut inside the distance", 0x31 calls for two distance bytes
    // and one is present.
    const Case cases[] = {
        {"distance before the start", 10, {'a', 0xFF, 0x30, 0x05}, 10},
        {"match beyond the decoded size", 5, {'a', 0xFF, 0x30, 0x00}, 64},
        {"literal beyond the decoded size", 1, {'a', 'b'}, 64},
        {"decoded size beyond the buffer", 100, {'a'}, 10},
        {"cut after the escape", 2, {'a', 0xFF}, 10},
        {"cut inside the distance", 12, {'a', 'b', 0xFF, 0x31, 0x00}, 12},
        {"distance size 4", 8, {'a', 0xFF, 0x03, 0, 0, 0, 0}, 8},
        {"stream ends short of the size", 8, {'a', 'b'}, 8},
        {"empty stream with a size", 8, {}, 8},
    };
    for (const Case& c : cases) {
        Bytes data;
        data.u32(c.decoded).u32(static_cast<uint32_t>(c.stream.size() + 9)).u8(0xFF);
        data.v.insert(data.v.end(), c.stream.begin(), c.stream.end());
        // Sixteen guard bytes follow the capacity given to the decoder and must keep 0xAA. Bytes
        // within the capacity are not checked, as a refused stream may have been partly decoded.
        std::vector<uint8_t> out(c.capacity + 16, 0xAA);
        EXPECT_EQ(DecodeArchiveLz(data.v.data(), static_cast<uint32_t>(data.v.size()), out.data(),
                                  c.capacity),
                  kArchiveLzError)
            << c.what;
        for (size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xAA) << c.what;
    }
    // An encoded size beyond the bytes given.
    Bytes data;
    // The header claims 500 encoded bytes while the call passes 10, so the claimed size must be
    // checked against the argument before it is used as a limit.
    data.u32(1).u32(500).u8(0xFF).u8('a');
    uint8_t out[4];
    EXPECT_EQ(DecodeArchiveLz(data.v.data(), 10, out, 4), kArchiveLzError);
}

TEST(ArchiveLz, WriterRoundTripsAwkwardData) {
    std::vector<std::vector<uint8_t>> inputs;
    inputs.push_back({});
    inputs.push_back(std::vector<uint8_t>(20000, 0x00));
    std::vector<uint8_t> every_byte;
    for (int r = 0; r < 40; ++r)
        for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<uint8_t>(b));
    inputs.push_back(every_byte);  // no byte is rare: the escape appears as a literal
    std::vector<uint8_t> far(200000);
    uint32_t seed = 1;
    // The multiplication wraps in 32 bits and the seed is fixed, so each run gets the same bytes.
    // The copied 9000 bytes lie 191000 behind their repeat, further than two distance bytes can
    // express.
    for (auto& b : far) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    std::copy(far.begin(), far.begin() + 9000, far.end() - 9000);  // long match, far back
    inputs.push_back(far);
    for (const auto& input : inputs) {
        std::vector<uint8_t> packed = EncodeArchiveLz(input.data(), input.size());
        // One spare byte keeps the buffer pointer non-null for the empty input, where a null
        // pointer would turn the call into a size query. It is cut off again before the
        // comparison.
        std::vector<uint8_t> out(input.size() + 1);
        EXPECT_EQ(DecodeArchiveLz(packed.data(), static_cast<uint32_t>(packed.size()), out.data(),
                                  static_cast<uint32_t>(input.size())),
                  input.size());
        out.resize(input.size());
        EXPECT_EQ(out, input);
    }
}

}  // namespace

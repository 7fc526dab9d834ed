// The archive fuzz target's hand-made seeds (the packed ones come from
// tools/dxa_pack/make_fuzz_corpus.sh). Set DORIZ_WRITE_ARCHIVE_SEEDS=1 to (re)write them into
// fuzz/corpus/archive/; every run checks the committed ones and that they still read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/system/archive_files.h"
#include "tests/support/hostile_archive.h"

TEST(ArchiveFuzzSeeds, DirectoryLoopReadsAtAnyDepth) {
    namespace fs = std::filesystem;
    // 64 folders, each back to the root: a walk that lists each path it can form never ends.
    const std::vector<uint8_t> bytes = doriz_test::DirectoryLoopArchive(64);
    fs::path file =
        fs::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus" / "archive" / "directory_loop.dxa";
    if (std::getenv("DORIZ_WRITE_ARCHIVE_SEEDS") != nullptr) {
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> committed((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
    EXPECT_EQ(committed, bytes) << file << " differs from what the builder makes";

    std::ofstream("loop.dxa", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    FileHandleWord handle = ArchiveFileOpen("loop\\d3\\d0\\d63\\d3\\x.txt", 0, 1, 0);
    ASSERT_NE(handle, 0u);
    char text[8] = {};
    EXPECT_EQ(ArchiveFileRead(text, 1, sizeof(text), handle), 4u);
    EXPECT_STREQ(text, "loop");
    ArchiveFileClose(handle);
    TerminateArchives();
}

// Pictures read the way the game reads them: the input becomes cg\x.img and its alpha
// companion cg\x_a.img, as plain files or as members of CG.DXA in a folder of this process,
// and LoadGraphFile("cg\\x.img") loads them through the archive-aware file layer on the
// scripted host, with the library started as the tests start it; the same picture is loaded as
// a soft image and as a mask, which take the same route.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/work_folder.h"
#include "fuzz/graph_file_input.h"
#include "fuzz/live_blocks.h"
#include "library/graphics/graph_create.h"
#include "library/graphics/graph_handles.h"
#include "library/graphics/masks.h"
#include "library/graphics/soft_images.h"
#include "library/system/archive_files.h"
#include "library/system/archive_writer.h"
#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"

namespace {

using fuzz_folder::g_folder;
using fuzz_folder::g_home;
using fuzz_folder::InFolder;
using fuzz_folder::PointArtifactsHome;

void WriteFile(const char* path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) std::abort();
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

ArchiveWriterEntry Member(const char* name, const std::vector<uint8_t>& data) {
    ArchiveWriterEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

void LoadOnce(const graph_file_input::Input& input) {
    using namespace graph_file_input;
    if (input.where != kArchive && input.where != kStoredArchive) {
        WriteFile("cg/x.img", input.picture);
        if (input.with_alpha) WriteFile("cg/x_a.img", input.alpha);
    }
    if (input.where != kPlainFiles) {
        std::vector<ArchiveWriterEntry> members = {Member("x.img", input.picture)};
        if (input.with_alpha) members.push_back(Member("x_a.img", input.alpha));
        ArchiveWriteOptions options;
        options.version = input.archive_version;
        options.compress = input.where != kStoredArchive;
        WriteFile("CG.DXA", BuildArchive(members, options));
    }
    int graph = LoadGraphFile("cg\\x.img");
    if (graph >= 0) DeleteGraph(graph);
    ReleaseSoftImage(LoadSoftImageFile("cg\\x.img"));
    ReleaseMaskHandle(LoadMaskFromPicture("cg\\x.img"));
    // The next input brings another CG.DXA: the one read now must not stay open.
    CloseUnusedArchives();
    unlink("CG.DXA");
    unlink("cg/x.img");
    unlink("cg/x_a.img");
}

// A 1x1 24-bit bitmap.
std::vector<uint8_t> TinyBitmap() {
    std::vector<uint8_t> bmp(58, 0);
    auto put32 = [&bmp](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 58);
    put32(10, 54);
    put32(14, 40);
    put32(18, 1);
    put32(22, 1);
    bmp[26] = 1;
    bmp[28] = 24;
    return bmp;
}

void ShutDown() {
    {
        InFolder in_folder;
        ShutDownLibrary();
    }
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    g_home = std::filesystem::current_path().string();
    PointArtifactsHome(argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "doriz-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    g_folder = pattern;
    std::atexit(ShutDown);

    InFolder in_folder;
    mkdir("cg", 0777);
    setenv("DORIZ_HOST", "scripted", 1);
    host::ScriptedHost::Instance().Reset();
    host::ScriptedHost::Instance().SetDesktop(1280, 1024, 32);
    ChangeWindowMode(1);
    if (StartUpLibrary() != 0) std::abort();
    // The log would grow by a line for every picture refused.
    g_System.log_off = 1;
    // Blocks made once on first use (handle tables and the like) are not an input's leak.
    graph_file_input::Input warm_up;
    warm_up.picture = TinyBitmap();
    for (auto where : {graph_file_input::kPlainFiles, graph_file_input::kArchive}) {
        warm_up.where = where;
        LoadOnce(warm_up);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    graph_file_input::Input input;
    if (size > (1u << 20) || !graph_file_input::Parse(data, size, &input)) return 0;
    InFolder in_folder;
    LiveBlockCheck check;
    LoadOnce(input);
    return 0;
}

// fontconfig keeps blocks from parsing its configuration until the process ends.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

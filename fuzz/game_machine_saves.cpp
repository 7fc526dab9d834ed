// The F8 load on outside bytes. The first byte's low four bits leave out play.dat, slump.dat,
// sb.dat, etc.dat; the rest is cut into the files present in that order at their whole sizes,
// the last one taking whatever is left, so it may be short or long.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz/live_blocks.h"
#include "game/machine_saves.h"

namespace {

const char* const kFiles[] = {"s_save/play.dat", "s_save/slump.dat", "s_save/sb.dat",
                              "s_save/etc.dat"};
constexpr size_t kSizes[] = {120, 804, 4, 12};

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

char g_dir[] = "/tmp/doriz-fuzz-machine-XXXXXX";

void RemoveWorkDirectory() {
    for (const char* name : kFiles) {
        std::remove((std::string(g_dir) + "/" + name).c_str());
        std::remove((std::string(g_dir) + "/" + name + ".new").c_str());
    }
    rmdir((std::string(g_dir) + "/s_save").c_str());
    rmdir(g_dir);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (mkdtemp(g_dir) == nullptr || chdir(g_dir) != 0 || mkdir("s_save", 0755) != 0) std::abort();
    std::atexit(RemoveWorkDirectory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    LiveBlockCheck blocks;
    const unsigned missing = data[0];
    int last = -1;
    for (int i = 0; i < 4; ++i)
        if ((missing & (1u << i)) == 0) last = i;
    size_t at = 1;
    for (int i = 0; i < 4; ++i) {
        std::remove(kFiles[i]);
        if ((missing & (1u << i)) != 0) continue;
        size_t take = i == last ? size - at : std::min(kSizes[i], size - at);
        std::ofstream(kFiles[i], std::ios::binary)
            .write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(take));
        at += take;
    }

    MachineSave save;
    if (ReadMachineSave(&save) != 0) return 0;
    Require((missing & 15u) == 0 && at == size && size == 1 + 120 + 804 + 4 + 12, "whole files");
    Require(MachineSaveValid(save), "valid");
    // What a load then works out of the words stays inside 32 bits.
    volatile int32_t offset = save.machine.medals / 5 * 100 + save.investment;
    (void)offset;
    Require(std::memcmp(&save.machine, data + 1, 120) == 0, "play.dat in place");

    Require(WriteMachineSave(save) == 0, "save");
    MachineSave again;
    Require(ReadMachineSave(&again) == 0, "reload");
    Require(std::memcmp(&again, &save, sizeof save) == 0, "round trip");
    return 0;
}

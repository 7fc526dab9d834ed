// Packs a folder into a DXA archive the library reads.
//   dxa_pack [--version N] [--store] [--alternative-key] [--code-page N] [--whole] FOLDER ARCHIVE
// --whole compresses the finished archive as one block (the form a program embeds).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/system/archive_writer.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: dxa_pack [--version 0-4] [--store] [--alternative-key] "
                 "[--code-page N] [--whole] FOLDER ARCHIVE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ArchiveWriteOptions options;
    int i = 1;
    for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
        std::string flag = argv[i];
        if (flag == "--store") {
            options.compress = false;
        } else if (flag == "--whole") {
            options.compress_whole = true;
        } else if (flag == "--alternative-key") {
            options.alternative_key = true;
        } else if ((flag == "--version" || flag == "--code-page") && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0') return Usage();
            if (flag == "--version") {
                if (value < 0 || value > 4) return Usage();
                options.version = static_cast<int>(value);
            } else {
                options.code_page = static_cast<uint32_t>(value);
            }
        } else {
            return Usage();
        }
    }
    if (argc - i != 2) return Usage();
    std::string error;
    if (!PackArchiveFolder(argv[i], argv[i + 1], options, &error)) {
        std::fprintf(stderr, "dxa_pack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

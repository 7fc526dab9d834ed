// Writes the C++ source that embeds the library's shader archive: "DxShaderPack.bin" in an
// archive under the default key, the whole archive compressed.
//   shader_pack OUTPUT.cpp
#include <cstdio>
#include <fstream>
#include <string>

#include "library/graphics/shader_pack_format.h"
#include "library/system/archive_writer.h"
#include "tools/shader_pack/shader_programs.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shader_pack OUTPUT.cpp\n");
        return 2;
    }
    ArchiveWriterEntry member;
    member.name = kShaderPackMemberName;
    if (!BuildShaderPack(&member.data)) {
        std::fprintf(stderr, "shader_pack: a shader does not fit the pack's size records\n");
        return 1;
    }
    ArchiveWriteOptions options;
    options.compress_whole = true;
    const std::vector<uint8_t> image = BuildArchive({member}, options);

    std::string text =
        "// Made by tools/shader_pack: the library's shader archive, compressed as a whole.\n"
        "#include \"library/graphics/shader_pack.h\"\n\n"
        "const uint8_t kShaderArchiveImage[] = {";
    for (size_t i = 0; i < image.size(); ++i) {
        text += i % 16 == 0 ? "\n    " : " ";
        text += std::to_string(image[i]) + ",";
    }
    text +=
        "\n};\nconst uint32_t kShaderArchiveImageSize = " + std::to_string(image.size()) + ";\n";
    // Written beside the output and moved over it, so a failed run leaves no half file.
    const std::string partial = std::string(argv[1]) + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            std::fprintf(stderr, "shader_pack: cannot write %s\n", partial.c_str());
            return 1;
        }
    }
    if (std::rename(partial.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "shader_pack: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

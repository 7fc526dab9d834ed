// Checks the built pictures and sounds against the list before they are packed, since the game
// itself skips a broken or missing file without a word.
//   asset_check [--report] MANIFEST CG_DIR SE_DIR
// Exit 0 when every listed file is present and sound, nothing else is in the folders, and the
// sounds of each listed mix add up below full scale.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/asset_check/manifest.h"
#include "tools/asset_check/picture_checks.h"
#include "tools/asset_check/sound_checks.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::set<std::string> ListFolder(const std::string& folder, std::vector<std::string>* errors) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        errors->push_back(folder + ": cannot list");
        return names;
    }
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    closedir(dir);
    return names;
}

// The folder holds exactly the expected names; a NAME_a companion of a listed name gets its
// own message, because the loader would take it as the picture's alpha mask.
void CheckFolder(const std::string& folder, const std::set<std::string>& expected,
                 std::vector<std::string>* errors) {
    const std::set<std::string> present = ListFolder(folder, errors);
    for (const std::string& name : expected)
        if (!present.count(name)) errors->push_back(folder + "/" + name + ": missing");
    for (const std::string& name : present) {
        if (expected.count(name)) continue;
        const std::string lower = Lower(name);
        const size_t dot = lower.rfind('.');
        const std::string stem = lower.substr(0, dot),
                          ext = dot == std::string::npos ? "" : lower.substr(dot);
        const bool companion = stem.size() > 2 && stem.compare(stem.size() - 2, 2, "_a") == 0 &&
                               expected.count(stem.substr(0, stem.size() - 2) + ext);
        errors->push_back(
            folder + "/" + name +
            (companion ? ": an alpha companion of a listed picture" : ": not a listed file"));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool report = argc > 1 && std::strcmp(argv[1], "--report") == 0;
    if (report) ++first;
    if (argc - first != 3) {
        std::fprintf(stderr, "usage: asset_check [--report] MANIFEST CG_DIR SE_DIR\n");
        return 2;
    }
    const std::string cg = argv[first + 1], se = argv[first + 2];
    Manifest manifest;
    std::string error;
    if (!ReadManifest(argv[first], &manifest, &error)) {
        std::fprintf(stderr, "asset_check: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::string> errors;
    std::set<std::string> pictures, sounds;
    for (const PictureEntry& p : manifest.pictures) pictures.insert(p.name + ".img");
    for (const SoundEntry& s : manifest.sounds) sounds.insert(s.name + (s.mp3 ? ".mp3" : ".wav"));
    CheckFolder(cg, pictures, &errors);
    CheckFolder(se, sounds, &errors);
    const std::set<std::string> present = ListFolder(cg, &errors);
    for (const PictureEntry& p : manifest.pictures)
        if (present.count(p.name + ".img")) CheckPicture(p, cg + "/" + p.name + ".img", &errors);
    if (report)
        std::printf("%-14s %8s %7s %7s %6s %6s %6s %6s %6s %6s %6s\n", "sound", "seconds", "peak",
                    "rms", "head", "tail", "seam", "p99.9", "frames", "join", "gap");
    std::map<std::string, int> peaks;
    for (const SoundEntry& s : manifest.sounds) {
        SoundFigures figures;
        CheckSound(s, se + "/" + s.name + (s.mp3 ? ".mp3" : ".wav"), &figures, &errors);
        if (figures.peak > 0) peaks[s.name] = figures.peak;
        if (report)
            std::printf("%-14s %8.4f %7.2f %7.2f %6.1f %6.1f %6d %6d %6d %6.1f %6.1f\n",
                        s.name.c_str(), figures.seconds, figures.peak_db, figures.rms_db,
                        figures.head_ms, figures.tail_ms, figures.seam_jump, figures.typical_jump,
                        figures.frames, figures.join_db, figures.gap_ms);
    }
    for (const MixEntry& mix : manifest.mixes) {
        const int sum = CheckMix(mix, peaks, &errors);
        if (report) {
            std::printf("mix %6d of 32767:", sum);
            for (const std::string& name : mix.names) std::printf(" %s", name.c_str());
            std::printf("\n");
        }
    }
    for (const std::string& e : errors) std::fprintf(stderr, "asset_check: %s\n", e.c_str());
    return errors.empty() ? 0 : 1;
}

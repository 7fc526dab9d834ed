// The list of the game's data files (assets/manifest.txt) as the build and its checks read it.
#pragma once

#include <string>
#include <vector>

struct Rect {
    int x0, y0, x1, y1;  // x1 and y1 exclusive
};

struct PictureEntry {
    std::string name;
    int width = 0;
    int height = 0;
    bool keyed = false;
    int pieces = 1;                  // pieces across that must share one non-black shape
    std::vector<Rect> black;         // must be exact black
    std::vector<Rect> black_within;  // when not empty, exact black only inside these
    bool no_black = false;           // no exact-black pixel at all
    int max_channel = 255;           // no channel brighter than this
};

struct SoundEntry {
    std::string name;  // without extension
    bool mp3 = false;
    int channels = 1;
    double min_seconds = 0;
    double max_seconds = 0;
    bool loop = false;
};

// Sounds the game can play at the same moment; a name given twice is two of its buffers.
struct MixEntry {
    std::vector<std::string> names;
    int line = 0;
};

struct Manifest {
    std::vector<PictureEntry> pictures;
    std::vector<SoundEntry> sounds;
    std::vector<MixEntry> mixes;
};

// False with `error` naming the line when the file cannot be read, a line is malformed or a
// mix names a sound that is not listed.
bool ReadManifest(const std::string& path, Manifest* manifest, std::string* error);

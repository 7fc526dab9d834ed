/*
 * Turns the text list of game files into a Manifest, one entry to a line. ReadManifest takes the
 * first word of a line as its kind and hands the rest of that line's stream to the matching Parse
 * function, which answers false for whatever it cannot accept. Once all lines are in, a second
 * pass looks up the sound names used by the mixes. The first bad line or unknown name stops the
 * read, and the manifest then still holds what was added up to that point.
 */
#include "tools/asset_check/manifest.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The extra %c catches trailing text: "0,0,10,5" converts four values and passes, while
// "0,0,10,5x" converts five and is refused. An empty or reversed area is refused as well, so x0 <
// x1 and y0 < y1 hold for a stored Rect.
bool ParseRect(const std::string& text, Rect* rect) {
    char tail = 0;
    return std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &rect->x0, &rect->y0, &rect->x1, &rect->y1,
                       &tail) == 4 &&
           rect->x0 < rect->x1 && rect->y0 < rect->y1;
}

bool ParsePicture(std::istringstream& in, PictureEntry* entry) {
    std::string mode;
    if (!(in >> entry->name >> entry->width >> entry->height >> mode)) return false;
    if (mode != "keyed" && mode != "opaque") return false;
    entry->keyed = mode == "keyed";
    std::string option;
    while (in >> option) {
        if (option == "no-black") {
            entry->no_black = true;
            continue;
        }
        const size_t eq = option.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = option.substr(0, eq), value = option.substr(eq + 1);
        Rect rect;
        if (key == "pieces") {
            entry->pieces = std::atoi(value.c_str());
            // CheckPixels divides the width by this count, so it must be at least 1 and leave no
            // remainder: width 96 takes pieces=4, 24 columns each, but not pieces=5.
            if (entry->pieces < 1 || entry->width % entry->pieces != 0) return false;
        } else if (key == "max-channel") {
            entry->max_channel = std::atoi(value.c_str());
        } else if (key == "black" && ParseRect(value, &rect)) {
            entry->black.push_back(rect);
        } else if (key == "black-within" && ParseRect(value, &rect)) {
            entry->black_within.push_back(rect);
        } else {
            // Unknown keys end here, and so does a known rectangle key whose value ParseRect
            // refused.
            return false;
        }
    }
    return entry->width > 0 && entry->height > 0;
}

bool ParseSound(std::istringstream& in, bool mp3, SoundEntry* entry) {
    entry->mp3 = mp3;
    if (!(in >> entry->name >> entry->channels >> entry->min_seconds >> entry->max_seconds))
        return false;
    if (!mp3) {
        std::string mode;
        if (!(in >> mode) || (mode != "once" && mode != "loop")) return false;
        entry->loop = mode == "loop";
    } else {
        entry->loop = true;
    }
    std::string extra;
    // A leftover word makes the line malformed, so a music line that also says "loop" is refused.
    return !(in >> extra) && (entry->channels == 1 || entry->channels == 2) &&
           entry->min_seconds > 0 && entry->min_seconds <= entry->max_seconds;
}

bool ParseMix(std::istringstream& in, MixEntry* entry) {
    std::string name;
    while (in >> name) entry->names.push_back(name);
    return entry->names.size() >= 2;
}

}  // namespace

bool ReadManifest(const std::string& path, Manifest* manifest, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = path + ": cannot read";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        std::istringstream in(line);
        std::string kind;
        // Blank lines and # lines are skipped but still counted, which keeps the number in a
        // message equal to the line in the file.
        if (!(in >> kind) || kind[0] == '#') continue;
        // Stays false for an unknown kind, which is then reported as malformed.
        bool ok = false;
        if (kind == "picture") {
            PictureEntry entry;
            ok = ParsePicture(in, &entry);
            manifest->pictures.push_back(entry);
        } else if (kind == "sound" || kind == "music") {
            SoundEntry entry;
            ok = ParseSound(in, kind == "music", &entry);
            manifest->sounds.push_back(entry);
        } else if (kind == "mix") {
            MixEntry entry;
            entry.line = number;
            ok = ParseMix(in, &entry);
            manifest->mixes.push_back(entry);
        }
        if (!ok) {
            *error = path + ":" + std::to_string(number) + ": malformed line";
            return false;
        }
    }
    // Mixes may come before the sounds they name.
    for (const MixEntry& mix : manifest->mixes) {
        for (const std::string& name : mix.names) {
            bool listed = false;
            for (const SoundEntry& sound : manifest->sounds) listed = listed || sound.name == name;
            if (!listed) {
                *error =
                    path + ":" + std::to_string(mix.line) + ": " + name + " is not a listed sound";
                return false;
            }
        }
    }
    return true;
}

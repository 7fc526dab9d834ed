#include "platform/win32/files/path_map.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32/kernel/kernel.h"

namespace win32 {

namespace {

// A directory's form leaves room for a separator and an old 8.3 name below MAX_PATH, the
// room the library's fixed buffers assume.
constexpr size_t kRoomForAName = 13;

// Substitute drives go from Y: down; A: to C: stay unused, as on the machines the library knew.
constexpr char kFirstSubstitute = 'Y';
constexpr char kLastSubstitute = 'D';

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

char FoldCase(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

// The Linux directory behind each substitute drive letter; empty where there is none. They
// stay for the life of the process, so a path handed out keeps its meaning.
struct SubstituteDrives {
    std::mutex lock;
    std::string roots[26];
};
SubstituteDrives& Substitutes() {
    static SubstituteDrives* drives = new SubstituteDrives;
    return *drives;
}

std::string SubstituteRoot(char letter) {
    letter = FoldCase(letter);
    if (letter < 'A' || letter > 'Z') return {};
    SubstituteDrives& drives = Substitutes();
    std::lock_guard<std::mutex> guard(drives.lock);
    return drives.roots[letter - 'A'];
}

// Splits UTF-8 `text` into components, applying "." and ".."; ".." never removes the first
// `floor` components (a drive's root).
void SplitComponents(std::string_view text, std::vector<std::string>* out, size_t floor = 0) {
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        std::string_view part = text.substr(i, end - i);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            if (out->size() > floor) out->pop_back();
        } else {
            out->emplace_back(part);
        }
        i = end + 1;
    }
}

// The entry of `directory` named `name` regardless of case: the exact name when it exists,
// else the first entry that differs only in case, else empty.
std::string FindEntry(const std::string& directory, const std::string& name) {
    std::string exact = directory == "/" ? "/" + name : directory + "/" + name;
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) return name;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return {};
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (EqualNoCase(entry->d_name, name)) {
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// "\a\b" in CP932 for the Linux path below a root ("/a/b"); "\" for none.
bool RelativeWindowsForm(std::string_view linux_rest, std::string* out) {
    std::string utf8;
    for (char c : linux_rest) {
        if (c == '/') {
            if (!utf8.empty() && utf8.back() == '\\') continue;
            utf8 += '\\';
        } else {
            utf8 += c;
        }
    }
    if (utf8.size() > 1 && utf8.back() == '\\') utf8.pop_back();
    if (utf8.empty() || utf8[0] != '\\') utf8.insert(utf8.begin(), '\\');
    return TryUtf8ToCp932(utf8, out);
}

bool Fits(const std::string& directory_form) {
    return directory_form.size() + kRoomForAName < MAX_PATH;
}

// `path` lies at or below `root` (both absolute, without a trailing "/" unless the root).
bool IsWithin(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path.compare(0, root.size(), root) == 0 &&
           (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

bool MapPath(const char* windows_path, std::string* linux_path) {
    if (windows_path == nullptr || windows_path[0] == '\0') return false;
    // Converting before splitting keeps a 5C second byte (the one of "ソ") from separating.
    std::string utf8;
    if (!TryCp932ToUtf8(windows_path, &utf8)) return false;
    std::string_view rest(utf8);
    std::vector<std::string> components;
    size_t floor = 0;
    if (rest.size() >= 2 && rest[1] == ':') {
        if (FoldCase(rest[0]) == 'Z') {
            rest.remove_prefix(2);
            if (rest.empty() || !IsSeparator(rest[0])) {
                std::string current;
                if (!CurrentLinuxDirectory(&current)) current = "/";
                SplitComponents(current, &components);
            }
        } else {
            // A substitute drive has no current directory of its own: it starts at its root.
            std::string root = SubstituteRoot(rest[0]);
            if (root.empty()) return false;
            rest.remove_prefix(2);
            SplitComponents(root, &components);
            floor = components.size();
        }
    } else if (rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1])) {
        return false;  // network shares do not exist here
    } else if (!IsSeparator(rest[0])) {
        std::string current;
        if (!CurrentLinuxDirectory(&current)) current = "/";
        SplitComponents(current, &components);
    }
    SplitComponents(rest, &components, floor);

    std::string result = "/";
    bool resolving = true;
    for (const std::string& part : components) {
        std::string name = part;
        if (resolving) {
            std::string found = FindEntry(result, part);
            if (found.empty())
                resolving = false;
            else
                name = found;
        }
        if (result.size() > 1) result += '/';
        result += name;
    }
    *linux_path = std::move(result);
    return true;
}

std::string MapPath(const char* windows_path) {
    std::string out;
    if (!MapPath(windows_path, &out)) return {};
    return out;
}

bool ToWindowsPath(const std::string& linux_path, std::string* windows_path) {
    std::string_view rest(linux_path);
    const bool absolute = !rest.empty() && rest[0] == '/';
    std::string form;
    if (absolute) {
        if (!RelativeWindowsForm(rest, &form)) return false;
        form.insert(0, "Z:");
    } else {
        std::string utf8(rest);
        std::replace(utf8.begin(), utf8.end(), '/', '\\');
        if (!TryUtf8ToCp932(utf8, &form)) return false;
    }
    *windows_path = std::move(form);
    return true;
}

std::string ToWindowsPath(const std::string& linux_path) {
    std::string out;
    if (!ToWindowsPath(linux_path, &out)) return {};
    return out;
}

bool ToWindowsDirectory(const std::string& linux_directory, std::string* windows_path) {
    std::string directory = linux_directory;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    std::string form;
    if (ToWindowsPath(directory, &form) && Fits(form)) {
        *windows_path = std::move(form);
        return true;
    }
    SubstituteDrives& drives = Substitutes();
    std::lock_guard<std::mutex> guard(drives.lock);
    std::string best;
    for (char letter = kFirstSubstitute; letter >= kLastSubstitute; --letter) {
        const std::string& root = drives.roots[letter - 'A'];
        if (root.empty() || !IsWithin(directory, root)) continue;
        std::string rest;
        if (!RelativeWindowsForm(std::string_view(directory).substr(root.size()), &rest)) continue;
        std::string candidate = std::string(1, letter) + ":" + rest;
        if (Fits(candidate) && (best.empty() || candidate.size() < best.size()))
            best = std::move(candidate);
    }
    if (best.empty()) {
        for (char letter = kFirstSubstitute; letter >= kLastSubstitute && best.empty(); --letter) {
            std::string& root = drives.roots[letter - 'A'];
            if (!root.empty()) continue;
            root = directory;
            best = std::string(1, letter) + ":\\";
        }
    }
    if (best.empty()) return false;
    *windows_path = std::move(best);
    return true;
}

bool ToWindowsName(std::string_view linux_name, std::string* windows_name) {
    if (linux_name.find('\\') != std::string_view::npos) return false;
    return TryUtf8ToCp932(linux_name, windows_name);
}

bool CurrentLinuxDirectory(std::string* linux_directory) {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return false;
        buffer.resize(buffer.size() * 2);
    }
    *linux_directory = buffer.data();
    return true;
}

}  // namespace win32

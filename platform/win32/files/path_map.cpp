#include "platform/win32/files/path_map.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace win32 {

namespace {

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

std::string CurrentLinuxDirectory() {
    std::vector<char> buffer(4096);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

void SplitComponents(std::string_view text, std::vector<std::string>* out) {
    size_t i = 0;
    while (i < text.size()) {
        size_t end = i;
        while (end < text.size() && !IsSeparator(text[end])) ++end;
        std::string_view part = text.substr(i, end - i);
        if (part.empty() || part == ".") {
            // nothing
        } else if (part == "..") {
            if (!out->empty()) out->pop_back();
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

}  // namespace

bool MapPath(const char* windows_path, std::string* linux_path) {
    if (windows_path == nullptr || windows_path[0] == '\0') return false;
    std::string_view rest(windows_path);
    std::vector<std::string> components;
    bool from_root = false;
    if (rest.size() >= 2 && rest[1] == ':') {
        if (FoldCase(rest[0]) != 'Z') return false;
        rest.remove_prefix(2);
        from_root = !rest.empty() && IsSeparator(rest[0]);
    } else if (rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1])) {
        return false;  // network shares do not exist here
    } else {
        from_root = IsSeparator(rest[0]);
    }
    if (!from_root) SplitComponents(CurrentLinuxDirectory(), &components);
    SplitComponents(rest, &components);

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

std::string ToWindowsPath(const std::string& linux_path) {
    std::string out;
    size_t start = 0;
    if (!linux_path.empty() && linux_path[0] == '/') {
        out = "Z:\\";
        start = 1;
    }
    for (size_t i = start; i < linux_path.size(); ++i) {
        char c = linux_path[i];
        if (c == '/') {
            if (!out.empty() && out.back() == '\\') continue;
            out += '\\';
        } else {
            out += c;
        }
    }
    if (out.size() > 3 && out.back() == '\\') out.pop_back();
    return out;
}

}  // namespace win32

// Top-level windows made visible to the user's other processes, so that FindWindowA finds a
// program that is already running. One file per window in a per-user directory holds the
// owner's pid, its start time (so a reused pid does not count), the class and the title.
// The directory is the shared folder of platform/win32/kernel/shared_folder.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <cerrno>
#include <fstream>
#include <map>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/win32/kernel/shared_folder.h"
#include "platform/win32/user/user_internal.h"

namespace win32::user {

namespace {

namespace fs = std::filesystem;

// Remote windows get handles from this range so they never meet local ones.
constexpr uintptr_t kRemoteBase = 0x40000000;

std::string RegistryDir() {
    return SharedObjectsFolder();
}

std::string ProcessStartTime(long pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return {};
    // Field 22 (start time) counts from after the parenthesised command name.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) return field;
    }
    return {};
}

bool ProcessAlive(long pid, const std::string& start) {
    if (pid <= 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    std::string now = ProcessStartTime(pid);
    return start.empty() || now.empty() || now == start;
}

std::string FileName(HWND hwnd) {
    char name[64];
    std::snprintf(name, sizeof name, "%ld-%lx", static_cast<long>(getpid()),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(hwnd)));
    return name;
}

void Write(HWND hwnd, const std::string& class_name, const std::string& title) {
    std::string dir = RegistryDir();
    if (dir.empty()) return;
    std::error_code ec;
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
    std::string path = dir + "/" + FileName(hwnd);
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::trunc);
        if (!f) return;
        f << getpid() << '\n'
          << ProcessStartTime(getpid()) << '\n'
          << class_name << '\n'
          << title << '\n';
    }
    fs::rename(tmp, path, ec);
}

struct Entry {
    long pid = 0;
    std::string start, class_name, title;
};

bool Read(const fs::path& path, Entry& e) {
    std::ifstream f(path);
    std::string pid;
    if (!std::getline(f, pid) || !std::getline(f, e.start) || !std::getline(f, e.class_name))
        return false;
    std::getline(f, e.title);
    e.pid = std::strtol(pid.c_str(), nullptr, 10);
    return true;
}

// Class names (and titles) recorded per registered window, for updates.
std::map<HWND, std::string>& Classes() {
    static auto* m = new std::map<HWND, std::string>;
    return *m;
}

}  // namespace

void RegistryAdd(HWND hwnd, const std::string& class_name, const std::string& title) {
    Classes()[hwnd] = class_name;
    if (const int ms = host::GetSwitch("user.registry_add_delay_ms"); ms > 0 && ms <= 60000)
        ::usleep(static_cast<useconds_t>(ms) * 1000);
    Write(hwnd, class_name, title);
}

void RegistryUpdateTitle(HWND hwnd, const std::string& title) {
    auto it = Classes().find(hwnd);
    if (it != Classes().end()) Write(hwnd, it->second, title);
}

void RegistryRemove(HWND hwnd) {
    if (!Classes().erase(hwnd)) return;
    std::string dir = RegistryDir();
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove(dir + "/" + FileName(hwnd), ec);
}

HWND RegistryFind(const char* class_name, const char* title) {
    std::string dir = RegistryDir();
    if (dir.empty()) return nullptr;
    std::error_code ec;
    std::string want_class = class_name ? Lower(class_name) : std::string();
    long self = static_cast<long>(getpid());
    for (const auto& item : fs::directory_iterator(dir, ec)) {
        std::string name = item.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) continue;
        Entry e;
        if (!Read(item.path(), e) || e.pid == self) continue;
        if (!ProcessAlive(e.pid, e.start)) {
            fs::remove(item.path(), ec);  // left behind by a program that died
            continue;
        }
        if (class_name && Lower(e.class_name) != want_class) continue;
        if (title && e.title != title) continue;
        return reinterpret_cast<HWND>(kRemoteBase + (static_cast<uintptr_t>(e.pid) << 2));
    }
    return nullptr;
}

bool RegistryIsRemote(HWND hwnd) {
    uintptr_t v = reinterpret_cast<uintptr_t>(hwnd);
    if (v < kRemoteBase) return false;
    long pid = static_cast<long>((v - kRemoteBase) >> 2);
    return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0;
}

}  // namespace win32::user

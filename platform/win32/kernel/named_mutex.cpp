// Named mutexes as the single-instance check uses them: the one who creates a name holds it
// until its last handle closes, and a second create of the name, in this process or another,
// gets a handle and ERROR_ALREADY_EXISTS. Across processes the name is an exclusive lock on a
// file of the shared folder, so of two creates at the same moment exactly one holds it and a
// process that dies lets go of it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/host/host.h"
#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/kernel_object.h"
#include "platform/win32/kernel/shared_folder.h"
#include "platform/win32/files/files.h"

namespace win32 {
namespace {

std::mutex g_names_mutex;

// Names held in this process while no folder is shared.
std::set<std::string>& LocalNames() {
    static auto* names = new std::set<std::string>;
    return *names;
}

// The name in hexadecimal: any bytes make a plain file name. A long name keeps its first bytes
// and a hash of the whole, as a file name has at most 255 bytes.
std::string LockFileName(const std::string& name) {
    constexpr size_t kWholeBytes = 100;
    std::string file = "mutex-";
    char hex[17];
    for (size_t i = 0; i < name.size() && i < kWholeBytes; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[i]));
        file += hex;
    }
    if (name.size() > kWholeBytes) {
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        file += std::string("-") + hex;
    }
    return file + ".lock";
}

class NamedMutex : public KernelObject {
  public:
    NamedMutex(std::string name, int fd, bool local)
        : name_(std::move(name)), fd_(fd), local_(local) {}
    ~NamedMutex() override {
        if (fd_ >= 0) ::close(fd_);
        if (local_) {
            std::lock_guard<std::mutex> lock(g_names_mutex);
            LocalNames().erase(name_);
        }
    }

  private:
    std::string name_;
    int fd_;      // holds the lock; -1 when another holds the name
    bool local_;  // held in LocalNames()
};

}  // namespace

std::string SharedObjectsFolder() {
    if (const char* env = std::getenv("DORIZ_WINDOW_REGISTRY")) {
        std::string dir = env;
        return dir == "off" ? std::string() : dir;
    }
    if (std::strcmp(host::GetHost().Name(), "scripted") == 0) return {};
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return std::string(run) + "/doriz-windows";
    return "/tmp/doriz-" + std::to_string(getuid());
}

}  // namespace win32

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR lpName) {
    const std::string name = lpName != nullptr ? lpName : "";
    bool exists = false;
    int fd = -1;
    bool local = false;
    const std::string folder = name.empty() ? std::string() : win32::SharedObjectsFolder();
    if (!name.empty() && folder.empty()) {
        std::lock_guard<std::mutex> lock(win32::g_names_mutex);
        local = win32::LocalNames().insert(name).second;
        exists = !local;
    } else if (!name.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
        const std::string path = folder + "/" + win32::LockFileName(name);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // Each open is its own holder, so a second create in this process is refused as one
        // in another process is.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            fd = -1;
            exists = true;
        }
    }
    HANDLE h = win32::RegisterHandle(std::make_shared<win32::NamedMutex>(name, fd, local));
    SetLastError(exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

#include "platform/win32/kernel/modules.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/host.h"
#include "platform/win32/kernel/cp932_text.h"
#include "platform/win32/kernel/kernel.h"

namespace win32 {
namespace {

struct Module {
    std::string name;  // normalised
    std::map<std::string, FARPROC> exports;
    int loads = 0;
    bool pinned = false;  // always loaded: the program and kernel32
};

// `program` sits outside the map, so no name finds it; its handle comes from
// GetModuleHandleA(nullptr).
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Module>> modules;
    Module program;
};

// Built on first use: registrations run from static initialisers in any order.
Registry& Modules() {
    // Never deleted, so loader calls made while static destructors run still find the table.
    static Registry* registry = [] {
        auto* r = new Registry();
        r->program.pinned = true;
        return r;
    }();
    return *registry;
}

// "C:\\Windows\\System32\\User32.DLL", "user32" and "USER32.dll" are one module.
std::string Normalise(const char* name) {
    std::string s(name);
    const size_t slash = LastPathSeparator(s);
    if (slash != std::string::npos) s.erase(0, slash + 1);
    // Steps by whole characters: the second byte of a two-byte CP932 character can lie in the
    // range of 'A' to 'Z' and must not be changed.
    for (size_t i = 0; i < s.size(); i += Cp932CharLength(s.c_str() + i))
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
    // Runs after the lowering, so ".DLL" is cut too; a name that is just ".dll" is kept.
    if (s.size() > 4 && s.compare(s.size() - 4, 4, ".dll") == 0) s.resize(s.size() - 4);
    return s;
}

// A non-zero switch hides a module, as "win32.missing.user32", or one export, as
// "win32.missing.kernel32.GetSystemInfo"; the export part keeps its case.
bool SwitchedMissing(const std::string& name) {
    return host::GetSwitch("win32.missing." + name) != 0;
}

// Caller holds the registry's lock.
Module* FindLocked(Registry& r, HMODULE h) {
    auto* m = reinterpret_cast<Module*>(h);
    if (m == &r.program) return m;
    // Compares addresses without following `h`, so a null or made-up handle just finds nothing.
    for (auto& [name, module] : r.modules)
        if (module.get() == m) return m;
    return nullptr;
}

}  // namespace

ModuleRegistration::ModuleRegistration(
    const char* dll_name, std::initializer_list<std::pair<const char*, FARPROC>> exports) {
    auto& r = Modules();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::string key = Normalise(dll_name);
    // A second registration of the same DLL adds to the existing module; for a repeated export
    // name the later one wins.
    auto& module = r.modules[key];
    if (module == nullptr) {
        module = std::make_unique<Module>();
        module->name = key;
        module->pinned = key == "kernel32";
    }
    for (const auto& [name, proc] : exports) module->exports[name] = proc;
}

}  // namespace win32

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (lpLibFileName == nullptr || *lpLibFileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string key = win32::Normalise(lpLibFileName);
    if (win32::SwitchedMissing(key)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    auto& r = win32::Modules();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.modules.find(key);
    if (it == r.modules.end()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++it->second->loads;
    return reinterpret_cast<HMODULE>(it->second.get());
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    auto& r = win32::Modules();
    std::lock_guard<std::mutex> lock(r.mutex);
    win32::Module* m = win32::FindLocked(r, hLibModule);
    if (m == nullptr || (m->loads == 0 && !m->pinned)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    // A pinned module already at zero stays there and the call still succeeds.
    if (m->loads > 0) --m->loads;
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    auto& r = win32::Modules();
    std::lock_guard<std::mutex> lock(r.mutex);
    win32::Module* m = win32::FindLocked(r, hModule);
    if (m == nullptr || (m->loads == 0 && !m->pinned)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Values below 0x10000 are ordinals, which no stand-in exports.
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    auto it = m->exports.find(lpProcName);
    if (it == m->exports.end() || win32::SwitchedMissing(m->name + "." + lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return it->second;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    auto& r = win32::Modules();
    if (lpModuleName == nullptr) return reinterpret_cast<HMODULE>(&r.program);
    std::string key = win32::Normalise(lpModuleName);
    if (win32::SwitchedMissing(key)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.modules.find(key);
    // Takes no load of its own. A registered but unloaded "comctl32" is not found here, while the
    // pinned "kernel32" always has an entry to return once registered.
    if (it == r.modules.end() || (it->second->loads == 0 && !it->second->pinned)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(it->second.get());
}

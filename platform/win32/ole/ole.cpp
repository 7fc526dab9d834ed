// COM: per-thread initialisation counts, the class registry and task memory.
#include "platform/win32/ole/ole.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/modules.h"

namespace win32 {

namespace {

// Keeps two process-wide tables behind one mutex: factories found by class id, and a count of open
// CoInitialize calls per thread. RegisterComClass fills the first, and CoCreateInstance copies the
// matching factory out and runs it with the mutex released. The counts decide what CoInitializeEx
// returns and what ComInitializedThreadCount reports, but they do not gate object creation. Task
// memory is the plain C heap.
struct ClassEntry {
    CLSID clsid;
    ComFactory factory;
};

struct ComState {
    std::mutex mutex;
    std::vector<ClassEntry> classes;
    std::map<DWORD, int> init_counts;  // thread id -> CoInitialize calls not yet undone
};

// Built on first use, so a registration in another source file works whatever order static
// initialisers run in. It is not deleted, so calls made during process exit still find it.
ComState& Com() {
    static ComState* c = new ComState;  // registrations come from static initialisers
    return *c;
}

}  // namespace

void RegisterComClass(REFCLSID clsid, ComFactory factory) {
    ComState& c = Com();
    std::lock_guard lock(c.mutex);
    // Replacing in place keeps one entry per class, which leaves CoCreateInstance a single match.
    for (ClassEntry& e : c.classes) {
        if (e.clsid == clsid) {
            e.factory = std::move(factory);
            return;
        }
    }
    c.classes.push_back({clsid, std::move(factory)});
}

void UnregisterComClass(REFCLSID clsid) {
    ComState& c = Com();
    std::lock_guard lock(c.mutex);
    std::erase_if(c.classes, [&](const ClassEntry& e) { return e.clsid == clsid; });
}

bool IsComClassRegistered(REFCLSID clsid) {
    ComState& c = Com();
    std::lock_guard lock(c.mutex);
    for (const ClassEntry& e : c.classes)
        if (e.clsid == clsid) return true;
    return false;
}

ComClassRegistration::ComClassRegistration(REFCLSID clsid, ComFactory factory) {
    RegisterComClass(clsid, std::move(factory));
}

int ComInitializedThreadCount() {
    ComState& c = Com();
    std::lock_guard lock(c.mutex);
    int n = 0;
    for (auto& [tid, count] : c.init_counts)
        if (count > 0) ++n;
    return n;
}

}  // namespace win32

using namespace win32;

HRESULT CoInitializeEx(LPVOID, DWORD) {
    ComState& c = Com();
    std::lock_guard lock(c.mutex);
    int& count = c.init_counts[GetCurrentThreadId()];
    // The old count decides: 0 gives S_OK and becomes 1, the next call sees 1 and gives S_FALSE.
    // The requested threading model is ignored, so a differing second call is counted like any
    // other.
    return count++ == 0 ? S_OK : S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

void CoUninitialize() {
    ComState& c = Com();
    std::lock_guard lock(c.mutex);
    auto it = c.init_counts.find(GetCurrentThreadId());
    // A call without a matching CoInitialize changes nothing. The entry goes at zero, so ended
    // threads that balanced their calls leave nothing in the map.
    if (it != c.init_counts.end() && it->second > 0 && --it->second == 0) c.init_counts.erase(it);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // The bit test lets CLSCTX_ALL (0x17) through, while CLSCTX_LOCAL_SERVER (0x4) alone is
    // refused.
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    ComFactory factory;
    {
        // The factory is copied under the lock and called after it. The mutex is not recursive, so
        // a factory that creates or registers another class would deadlock otherwise.
        ComState& c = Com();
        std::lock_guard lock(c.mutex);
        for (const ClassEntry& e : c.classes)
            if (e.clsid == clsid) factory = e.factory;
    }
    if (!factory) return REGDB_E_CLASSNOTREG;
    HRESULT hr = factory(iid, out);
    if (FAILED(hr)) *out = nullptr;
    return hr;
}

LPVOID CoTaskMemAlloc(SIZE_T size) {
    // One byte stands in for a zero size, so a null result means failure alone.
    return std::malloc(size ? size : 1);
}
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) {
    // A size of zero shrinks the block to one byte, because realloc with zero may free it. A null
    // block makes this a plain allocation.
    return std::realloc(block, size ? size : 1);
}
void CoTaskMemFree(LPVOID block) {
    std::free(block);
}
void CoFreeUnusedLibraries() {}

namespace {
win32::ModuleRegistration g_ole32("ole32.dll",
                                  {
                                      {"CoCreateInstance", DORIZ_EXPORT(CoCreateInstance)},
                                      {"CoTaskMemAlloc", DORIZ_EXPORT(CoTaskMemAlloc)},
                                      {"CoTaskMemFree", DORIZ_EXPORT(CoTaskMemFree)},
                                      {"CoInitialize", DORIZ_EXPORT(CoInitialize)},
                                      {"CoInitializeEx", DORIZ_EXPORT(CoInitializeEx)},
                                      {"CoFreeUnusedLibraries",
                                       DORIZ_EXPORT(CoFreeUnusedLibraries)},
                                      {"CoUninitialize", DORIZ_EXPORT(CoUninitialize)},
                                  });
}  // namespace

/*
 * Settles which Host the process uses and hands it out. GetHost reads g_current without a lock and
 * takes g_choose_mutex only when it is empty; the choice then follows DORIZ_HOST, with SDL as the
 * fallback. SetHost and ScriptedHost::Instance change g_current under the same mutex. A per-thread
 * counter, raised while an AudioPullsHeld lives, answers AudioPullsHeldHere.
 */
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/host/host.h"
#include "platform/win32/kernel/cpu.h"
#include "platform/host/scripted_host.h"
#include "platform/host/sdl/sdl_host.h"

namespace host {
namespace {

std::atomic<Host*> g_current{nullptr};
std::mutex g_choose_mutex;
// The hosts made here live until exit: stand-ins may still reach them from static
// destructors and threads that outlive main.
Host* g_sdl = nullptr;
ScriptedHost* g_scripted = nullptr;

// Caller holds g_choose_mutex.
ScriptedHost* OwnScriptedLocked() {
    if (g_scripted == nullptr) g_scripted = new ScriptedHost();
    return g_scripted;
}

// Caller holds g_choose_mutex.
Host* ChooseLocked() {
    const char* name = std::getenv("DORIZ_HOST");
    if (name != nullptr && std::strcmp(name, "scripted") == 0) {
        ScriptedHost* scripted = OwnScriptedLocked();
        scripted->RunAsProgram();
        return scripted;
    }
    if (name != nullptr && *name != '\0' && std::strcmp(name, "sdl") != 0)
        std::fprintf(stderr, "DORIZ_HOST=%s is not a host; using sdl\n", name);
    if (g_sdl == nullptr) g_sdl = MakeSdlHost().release();
    return g_sdl;
}

// A depth and not a flag, so that of several nested holders on a thread the last one to go ends
// the hold.
thread_local int t_audio_pulls_held = 0;

}  // namespace

AudioPullsHeld::AudioPullsHeld() {
    ++t_audio_pulls_held;
}

AudioPullsHeld::~AudioPullsHeld() {
    --t_audio_pulls_held;
}

bool AudioPullsHeldHere() {
    return t_audio_pulls_held > 0;
}

uint64_t Host::TimeStampCounter() {
    return win32::ReadTimeStampCounter();
}

Host& GetHost() {
    if (Host* h = g_current.load(std::memory_order_acquire)) return *h;
    std::lock_guard<std::mutex> lock(g_choose_mutex);
    // Read again because another thread may have chosen while this one waited. Relaxed order is
    // enough here, as every store happens under this mutex.
    Host* h = g_current.load(std::memory_order_relaxed);
    if (h == nullptr) {
        h = ChooseLocked();
        g_current.store(h, std::memory_order_release);
    }
    return *h;
}

void SetHost(Host* h) {
    std::lock_guard<std::mutex> lock(g_choose_mutex);
    g_current.store(h, std::memory_order_release);
}

ScriptedHost& ScriptedHost::Instance() {
    std::lock_guard<std::mutex> lock(g_choose_mutex);
    Host* h = g_current.load(std::memory_order_relaxed);
    if (h == nullptr) {
        const char* name = std::getenv("DORIZ_HOST");
        if (name != nullptr && std::strcmp(name, "scripted") == 0) h = OwnScriptedLocked();
    }
    auto* scripted = dynamic_cast<ScriptedHost*>(h);
    // A current host of another kind gives way to the scripted host owned here, which then becomes
    // the process's host.
    if (scripted == nullptr) scripted = OwnScriptedLocked();
    g_current.store(scripted, std::memory_order_release);
    scripted->HandOverToTest();
    return *scripted;
}

}  // namespace host

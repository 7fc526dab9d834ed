/*
 * Keeps named integer settings in one process-wide map, filled from DORIZ_SWITCHES when a public
 * function first needs it. Those functions take the mutex before they touch the map.
 */
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/host/host.h"

namespace host {
namespace {

std::mutex g_mutex;
std::map<std::string, int>* g_switches = nullptr;

// Caller holds g_mutex. The environment's presets are read once, on first use.
std::map<std::string, int>& Switches() {
    if (g_switches == nullptr) {
        g_switches = new std::map<std::string, int>();
        if (const char* env = std::getenv("DORIZ_SWITCHES")) {
            std::stringstream in(env);
            std::string item;
            while (std::getline(in, item, ',')) {
                // "a=3,b" sets a to 3 and b to 1. Text that is not a number gives 0, and a
                // repeated name keeps its last value.
                auto eq = item.find('=');
                if (eq == std::string::npos) (*g_switches)[item] = 1;
                else (*g_switches)[item.substr(0, eq)] = std::atoi(item.c_str() + eq + 1);
            }
        }
    }
    return *g_switches;
}

}  // namespace

void SetSwitch(const std::string& name, int value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Switches()[name] = value;
}

int GetSwitch(const std::string& name, int fallback) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& s = Switches();
    auto it = s.find(name);
    return it == s.end() ? fallback : it->second;
}

void ClearSwitches() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // The emptied map stays allocated, so the environment's presets do not return.
    Switches().clear();
}

}  // namespace host

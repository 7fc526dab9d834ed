/*
 * Reads this process's memory figures from Linux and lowers its address space limit for the life
 * of a scoped object.
 */
#include "tests/support/process_memory.h"

#include <fstream>
#include <string>

namespace doriz_test {

namespace {

uint64_t MappedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The figure is in kB: "VmSize: 2048 kB" gives 2097152.
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

}  // namespace

long PeakResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

AddressSpaceCap::AddressSpaceCap(uint64_t extra) {
    getrlimit(RLIMIT_AS, &saved_);
    rlimit capped = saved_;
    // Only the soft limit drops, so the destructor may raise it again unprivileged.
    capped.rlim_cur = MappedBytes() + extra;
    if (saved_.rlim_cur != RLIM_INFINITY && capped.rlim_cur > saved_.rlim_cur) return;
    setrlimit(RLIMIT_AS, &capped);
}

AddressSpaceCap::~AddressSpaceCap() {
    setrlimit(RLIMIT_AS, &saved_);
}

}  // namespace doriz_test

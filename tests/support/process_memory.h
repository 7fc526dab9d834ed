// What a test process has taken from the system, for the tests of inputs that ask for huge
// blocks: the peak resident size shows whether a refusal came before the allocation.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace doriz_test {

// Peak resident memory of this process so far, in KiB.
long PeakResidentKib();

// While it lives, the process may map at most `extra` bytes more than now: a fault that does
// allocate what an input asks for fails its allocation instead of taking the machine down.
class AddressSpaceCap {
  public:
    explicit AddressSpaceCap(uint64_t extra);
    ~AddressSpaceCap();
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

  private:
    rlimit saved_{};
};

}  // namespace doriz_test

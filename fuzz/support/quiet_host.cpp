// Every fuzz target runs on the scripted host with no audio device: nothing it decodes is played,
// and opening a real device for each input would cost most of the run.
#include <cstdlib>

#include "platform/host/host.h"

namespace {

const bool kQuietHost = [] {
    setenv("DORIZ_HOST", "scripted", 1);
    host::SetSwitch("host.audio_fails", 1);
    return true;
}();

}  // namespace

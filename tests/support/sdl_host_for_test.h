// A test that runs on the SDL host (dummy video and audio, alone on the machine: other programs
// running the library neither see it nor stop it). Tests that follow in the same process get
// their host back when this goes, whatever path the test leaves by.
#pragma once

#include <stdlib.h>

#include <memory>

#include "platform/host/host.h"
#include "platform/host/sdl/sdl_host.h"

namespace doriz_test {

class SdlHostForTest {
  public:
    SdlHostForTest() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("DORIZ_WINDOW_REGISTRY", "off", 1);
        sdl_ = host::MakeSdlHost();
        host::SetHost(sdl_.get());
    }
    ~SdlHostForTest() { host::SetHost(previous_); }
    SdlHostForTest(const SdlHostForTest&) = delete;
    SdlHostForTest& operator=(const SdlHostForTest&) = delete;

    host::Host& Sdl() { return *sdl_; }

  private:
    host::Host* previous_ = &host::GetHost();
    std::unique_ptr<host::Host> sdl_;
};

}  // namespace doriz_test

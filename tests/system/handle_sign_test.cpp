// Every handle kind of the system core refuses its handles with the sign bit set: the negative
// twin of a live handle names no object, and the object is left alone.
// POSIX socket headers before the library's winsock names, for the files built after this one
// in the same unit.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "library/system/key_input.h"
#include "library/system/network.h"
#include "tests/support/handle_kinds.h"
#include "tests/system/windowed_library.h"

namespace {

using doriz_test::HandleKindRow;

// A listening socket on a free loopback port.
int ListenOnSomePort() {
    const int first = 20000 + getpid() % 20000;
    for (int port = first; port < first + 200; ++port) {
        const int handle = OpenListeningSocket("127.0.0.1", port);
        if (handle >= 0) return handle;
    }
    return -1;
}

TEST_F(WindowedLibraryTest, EverySystemHandleKindRefusesTheSignBit) {
    ASSERT_EQ(StartNetWork(), 0);
    const std::vector<HandleKindRow> rows = {
        {"network", ListenOnSomePort, [](int h) { return GetSocketRecord(h) != nullptr; },
         CloseNetWork},
        {"key input", [] { return MakeKeyInputHandle(8, 0, 0, 0); },
         [](int h) { return GetKeyInputRecord(h) != nullptr; }, DeleteKeyInput},
    };
    doriz_test::ExpectSignBitRefused(rows);
}

}  // namespace

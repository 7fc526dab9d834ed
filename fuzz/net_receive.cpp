// The network receive path on outside bytes: a raw peer on loopback connects to the library's
// listening socket, sends the input as its stream and leaves; the library takes it as framed
// blocks until the handle closes. Nothing may crash, the receive ring may never pass its cap,
// and every block of the handle must be freed again.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/live_blocks.h"
#include "library/system/network.h"
#include "library/system/system_data.h"
#include "platform/host/scripted_host.h"

namespace {

constexpr size_t kMaxInput = 64 << 10;
int g_port = 0;

bool StartListening() {
    host::ScriptedHost::Instance();
    HMODULE ws2_32 = LoadLibraryA("ws2_32.dll");
    if (ws2_32 == nullptr) return false;
    g_System.ws2_32.module = ws2_32;
#define DORIZ_LOAD_EXPORT(fn) g_System.ws2_32.fn = GetProcAddress(ws2_32, #fn);
    WS2_32_EXPORTS(DORIZ_LOAD_EXPORT)
#undef DORIZ_LOAD_EXPORT
    if (StartNetWork() != 0) return false;
    for (int port = 30000 + getpid() % 20000; port < 65000; ++port)
        if (OpenListeningSocket("127.0.0.1", port) >= 0) {
            g_port = port;
            return true;
        }
    return false;
}

int Connect() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(g_port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The accepted connection's handle; only one is open at a time.
int AcceptedHandle() {
    for (int round = 0; round < 20000; ++round) {
        PumpSocketMessages(1);
        for (int slot = 0; slot < kNetworkSlots - 1; ++slot)
            if (g_Network.records[slot] != nullptr) return g_Network.records[slot]->node.handle;
        usleep(10);
    }
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = StartListening();
    if (!ready) {
        std::fprintf(stderr, "no listening socket on loopback\n");
        std::abort();
    }
    if (size > kMaxInput) return 0;
    LiveBlockCheck live;
    const int peer = Connect();
    if (peer < 0) return 0;
    const int handle = AcceptedHandle();
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the library has already closed on a bad length
        sent += static_cast<size_t>(n);
    }
    ::shutdown(peer, SHUT_WR);
    for (int round = 0; round < 20000 && GetSocketRecord(handle) != nullptr; ++round) {
        PumpSocketMessages(1);
        if (const SocketRecord* r = GetSocketRecord(handle);
            r != nullptr && r->receive_ring.stored > kMaxReceiveBytes) {
            std::fprintf(stderr, "the receive ring passed its cap: %d bytes\n",
                         r->receive_ring.stored);
            std::abort();
        }
        usleep(10);
    }
    if (GetSocketRecord(handle) != nullptr) CloseNetWork(handle);
    ::close(peer);
    return 0;
}

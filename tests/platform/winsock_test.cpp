// winsock over POSIX sockets: calls, errors and WSAAsyncSelect's events, against a raw POSIX
// peer on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"
#include "platform/win32/winsock/winsock.h"

namespace {

namespace ws = winsock;
// Runs winsock calls on one end of a loopback connection and plain POSIX calls on the other,
// checking results, error codes and the window messages that WSAAsyncSelect asks for. The usual
// path is Listen, Peer, Events for the FD_ACCEPT, accept, and then a WSAAsyncSelect for the
// accepted socket. An event once reported is held back until something renews it, such as an
// accept, a recv that leaves bytes or a send that falls short, so tests call Events(0) between
// steps to show that nothing more came. Everything runs on one thread, so no step may wait for a
// later one.
constexpr UINT kSocketMessage = WM_USER + 261;

// Events of the socket message, with the socket each came for.
struct Event {
    SOCKET socket;
    long event;
    int error;
    // Memberwise equality lets a test compare a whole list of events at once, order included.
    bool operator==(const Event&) const = default;
};

class WinsockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "SocketClass";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, "SocketClass", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                  nullptr, nullptr);
        WSADATA data;
        ASSERT_EQ(ws::WSAStartup(0x0202, &data), 0);
        EXPECT_EQ(data.wVersion, 0x0202);
    }
    void TearDown() override {
        // Closes the winsock sockets a test left open, so tests need not close their listeners. It
        // runs before the window goes, so no socket is left reporting to a destroyed window.
        ws::WSACleanup();
        DestroyWindow(window_);
        // The peers are plain descriptors that winsock does not know, so they are closed
        // separately.
        for (int fd : peers_) close(fd);
    }

    // A listening socket on a free loopback port, registered for FD_ACCEPT.
    SOCKET Listen() {
        SOCKET s = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        EXPECT_NE(s, INVALID_SOCKET);
        SOCKADDR_IN at{};
        at.sin_family = AF_INET;
        at.sin_addr.addr = ws::inet_addr("127.0.0.1");
        // The process id spreads the first port tried over 20000 to 39999, so that runs side by
        // side seldom meet: process 41234 starts at 21234. A taken port moves the search on by
        // one, and only WSAEADDRINUSE is accepted as the reason.
        for (int port = 20000 + getpid() % 20000;; ++port) {
            // The parentheses keep a macro of the same name from the system headers from being
            // expanded here.
            at.sin_port = (ws::htons)(static_cast<USHORT>(port));
            if (ws::bind(s, reinterpret_cast<SOCKADDR*>(&at), sizeof at) == 0) break;
            EXPECT_EQ(ws::WSAGetLastError(), WSAEADDRINUSE);
        }
        // Kept in host byte order, which Peer converts again for its own address.
        port_ = (ws::ntohs)(at.sin_port);
        EXPECT_EQ(ws::listen(s, 4), 0);
        EXPECT_EQ(ws::WSAAsyncSelect(s, window_, kSocketMessage, FD_ACCEPT), 0);
        return s;
    }
    // A raw POSIX peer connected to the listening port.
    int Peer() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The system completes the connection into the listener's backlog, so this returns before
        // accept is called and one thread can play both ends.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        // The fixture owns the descriptor from here and closes it in TearDown.
        peers_.push_back(fd);
        return fd;
    }
    // The socket events waiting now, after giving loopback a moment when none are.
    std::vector<Event> Events(size_t at_least = 1) {
        std::vector<Event> got;
        // Waits about two seconds at worst, in steps of a millisecond. With at_least 0 the first
        // round is also the last, so the call looks once without waiting. When too few events
        // come, those that did are returned and the caller's comparison fails.
        for (int tries = 0; tries < 2000; ++tries) {
            MSG m;
            // Takes all that are waiting, even beyond at_least, so that a surplus event shows up
            // in the comparison.
            while (PeekMessageA(&m, window_, kSocketMessage, kSocketMessage, PM_REMOVE))
                got.push_back({static_cast<SOCKET>(m.wParam),
                               static_cast<long>(WSAGETSELECTEVENT(m.lParam)),
                               static_cast<int>(WSAGETSELECTERROR(m.lParam))});
            if (got.size() >= at_least) break;
            usleep(1000);
        }
        return got;
    }

    HWND window_ = nullptr;
    int port_ = 0;
    std::vector<int> peers_;
};

TEST_F(WinsockTest, AcceptReadWriteAndCloseArriveAsMessages) {
    SOCKET listener = Listen();
    EXPECT_TRUE(Events(0).empty());
    int peer = Peer();
    ASSERT_EQ(Events(), (std::vector<Event>{{listener, FD_ACCEPT, 0}}));
    EXPECT_TRUE(Events(0).empty());  // not again until accepted

    SOCKADDR_IN from{};
    int length = sizeof from;
    SOCKET s = ws::accept(listener, reinterpret_cast<SOCKADDR*>(&from), &length);
    ASSERT_NE(s, INVALID_SOCKET);
    // The length goes in as the size of the buffer and comes back as the size of the address.
    EXPECT_EQ(length, 16);
    EXPECT_EQ(from.sin_addr.bytes[0], 127);
    ASSERT_EQ(ws::WSAAsyncSelect(s, window_, kSocketMessage, FD_READ | FD_WRITE | FD_CLOSE), 0);
    // A new connection can take data at once, so FD_WRITE comes without any send; FD_READ waits
    // for bytes.
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_WRITE, 0}}));

    ASSERT_EQ(::send(peer, "hello", 5, 0), 5);
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_READ, 0}}));
    EXPECT_TRUE(Events(0).empty());  // not again until read
    char buf[16] = {};
    EXPECT_EQ(ws::recv(s, buf, 2, MSG_PEEK), 2);
    EXPECT_TRUE(Events(0).empty());  // a peek does not ask for more
    ASSERT_EQ(::send(peer, "!", 1, 0), 1);
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_READ, 0}}));  // but more bytes bring one
    EXPECT_EQ(ws::recv(s, buf, 2, 0), 2);
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_READ, 0}}));  // bytes are still there
    // Six bytes were sent and the peek took none, so after the recv of two there are four left.
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "llo!");
    EXPECT_TRUE(Events(0).empty());
    // WSAAsyncSelect makes the socket non-blocking, so a recv with nothing to read fails at once
    // instead of waiting.
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);

    EXPECT_EQ(ws::send(s, "back", 4, 0), 4);
    char back[4];
    // The peer's socket does block, and MSG_WAITALL makes it wait for all four bytes.
    EXPECT_EQ(::recv(peer, back, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(back, 4), "back");

    // Bytes the peer leaves behind are offered before the close, which follows the answer.
    ASSERT_EQ(::send(peer, "xy", 2, 0), 2);
    ::shutdown(peer, SHUT_WR);
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_READ, 0}}));
    EXPECT_TRUE(Events(0).empty());
    // Even a peek counts as the answer that lets the close through. The two bytes stay readable
    // after FD_CLOSE, and recv gives 0 only once they are taken.
    EXPECT_EQ(ws::recv(s, buf, 1, MSG_PEEK), 1);
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_CLOSE, 0}}));
    EXPECT_TRUE(Events(0).empty());  // once
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 2);
    EXPECT_EQ(ws::recv(s, buf, sizeof buf, 0), 0);
    EXPECT_EQ(ws::closesocket(s), 0);
    // A closed socket is forgotten, so closing it again is refused with WSAENOTSOCK.
    EXPECT_EQ(ws::closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(WinsockTest, AResetConnectionClosesWithItsError) {
    SOCKET listener = Listen();
    int peer = Peer();
    // Waits until the connection is there to accept and takes its FD_ACCEPT out of the queue.
    Events();
    SOCKET s = ws::accept(listener, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_EQ(ws::WSAAsyncSelect(s, window_, kSocketMessage, FD_READ | FD_CLOSE), 0);
    // Lingering for zero seconds makes close send a reset instead of an orderly end.
    linger hard{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(peer);
    // The descriptor is closed already. Left in the list, its number would be closed again in
    // TearDown, when it might belong to something else.
    peers_.clear();
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_CLOSE, WSAECONNRESET}}));
}

TEST_F(WinsockTest, ASendThatWouldBlockAsksForTheNextWrite) {
    SOCKET listener = Listen();
    int peer = Peer();
    Events();
    SOCKET s = ws::accept(listener, nullptr, nullptr);
    ASSERT_EQ(ws::WSAAsyncSelect(s, window_, kSocketMessage, FD_WRITE), 0);
    // Takes the first FD_WRITE, so that one seen later can only come from the send that failed.
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_WRITE, 0}}));
    std::vector<char> chunk(1 << 16, 'z');
    // Counts sends, not bytes. A send cut short still returns a positive number, so the loop goes
    // on until one takes nothing.
    int sent = 0;
    while (ws::send(s, chunk.data(), static_cast<int>(chunk.size()), 0) > 0) sent += 1;
    EXPECT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_TRUE(Events(0).empty());
    // The peer drains everything: the socket can take data again.
    std::vector<char> sink(1 << 20);
    std::vector<Event> got;
    // Reading and looking take turns, because bytes still on their way arrive only as the peer
    // makes room. MSG_DONTWAIT keeps the read from blocking the only thread.
    for (int i = 0; i < 2000 && got.empty(); ++i) {
        while (::recv(peer, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {
        }
        got = Events(0);
        usleep(500);
    }
    EXPECT_EQ(got, (std::vector<Event>{{s, FD_WRITE, 0}}));
    EXPECT_GT(sent, 0);
}

// A send that the socket takes only in part asks for the next FD_WRITE as one that would block
// does: a sender that stops there must hear when it can go on.
TEST_F(WinsockTest, ASendCutShortAsksForTheNextWrite) {
    SOCKET listener = Listen();
    int peer = Peer();
    Events();
    SOCKET s = ws::accept(listener, nullptr, nullptr);
    ASSERT_EQ(ws::WSAAsyncSelect(s, window_, kSocketMessage, FD_WRITE), 0);
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_WRITE, 0}}));
    std::vector<char> big(32 << 20, 'z');  // more than loopback buffers hold
    const int sent = ws::send(s, big.data(), static_cast<int>(big.size()), 0);
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, static_cast<int>(big.size()));
    EXPECT_TRUE(Events(0).empty());
    // Reads exactly what was sent, which leaves the connection empty and the socket writable
    // again.
    std::vector<char> sink(sent);
    EXPECT_EQ(::recv(peer, sink.data(), sink.size(), MSG_WAITALL), sent);
    EXPECT_EQ(Events(), (std::vector<Event>{{s, FD_WRITE, 0}}));
}

// select waits for the sockets of its sets and keeps the ready ones; getsockname tells the
// port a socket was given.
TEST_F(WinsockTest, SelectKeepsTheReadySockets) {
    SOCKET listener = Listen();
    SOCKADDR_IN at{};
    int length = sizeof at;
    ASSERT_EQ(ws::getsockname(listener, reinterpret_cast<SOCKADDR*>(&at), &length), 0);
    EXPECT_EQ((ws::ntohs)(at.sin_port), port_);
    EXPECT_EQ(ws::getsockname(listener, nullptr, &length), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAEFAULT);

    // The zero timeout makes select look once and return; the ten seconds only keep a failing test
    // from hanging.
    const ws::timeval none{0, 0}, guard{10, 0};
    // A winsock set is a count and a list of sockets, not a bit mask. select cuts it down to the
    // ready ones, so it has to be filled again before the next call.
    ws::fd_set readable{1, {listener}};
    EXPECT_EQ(ws::select(0, &readable, nullptr, nullptr, &none), 0);
    EXPECT_EQ(readable.fd_count, 0u);
    int peer = Peer();
    readable = {1, {listener}};
    ASSERT_EQ(ws::select(0, &readable, nullptr, nullptr, &guard), 1);  // ends with the connection
    EXPECT_EQ(readable.fd_array[0], listener);
    SOCKET s = ws::accept(listener, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    // The only waiting connection has been accepted, so the listener is no longer readable and
    // must drop out of the set.
    ws::fd_set both{2, {listener, s}}, writable{1, {s}};
    ASSERT_EQ(::send(peer, "x", 1, 0), 1);
    // The result adds up the sets: s counts once as readable and once as writable.
    EXPECT_EQ(ws::select(0, &both, &writable, nullptr, &guard), 2);
    EXPECT_EQ(both.fd_count, 1u);
    EXPECT_EQ(both.fd_array[0], s);
    EXPECT_EQ(writable.fd_count, 1u);

    ws::fd_set empty{0, {}}, unknown{1, {12345}};
    // With no socket in any set there is nothing to wait for, which is an error and not a timeout.
    EXPECT_EQ(ws::select(0, &empty, nullptr, nullptr, &none), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(ws::select(0, &unknown, nullptr, nullptr, &none), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(WinsockTest, CallsCheckTheirSocketAndTheStart) {
    EXPECT_EQ(ws::send(12345, "x", 1, 0), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
    // A descriptor winsock did not make is not a socket to it.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(ws::closesocket(static_cast<SOCKET>(fd)), SOCKET_ERROR);
    // This succeeds only if the refused closesocket left the descriptor open.
    EXPECT_EQ(::close(fd), 0);
    EXPECT_EQ(ws::socket(23, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(ws::WSAGetLastError(), WSAEAFNOSUPPORT);
    // The result is in network order: the 1 comes first in memory, which a little-endian machine
    // reads as the lowest byte.
    EXPECT_EQ(ws::inet_addr("1.2.3.4"), 0x04030201u);
    EXPECT_EQ(ws::inet_addr("no address"), INADDR_NONE);
    EXPECT_EQ((ws::htons)(0x1234), 0x3412);
    HOSTENT* local = ws::gethostbyname("localhost");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->h_length, 4);
    EXPECT_EQ(static_cast<BYTE>(local->h_addr_list[0][0]), 127);

    SOCKET s = ws::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    ASSERT_EQ(ws::WSACleanup(), 0);  // closes what is left
    // The missing start is reported ahead of the dead socket, so the error is not WSAENOTSOCK.
    EXPECT_EQ(ws::closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(ws::WSAGetLastError(), WSANOTINITIALISED);
    // Each cleanup needs a start of its own, and the fixture's has been used up.
    EXPECT_EQ(ws::WSACleanup(), SOCKET_ERROR);
    WSADATA data;
    ASSERT_EQ(ws::WSAStartup(0x0202, &data), 0);  // for TearDown
}

TEST_F(WinsockTest, TheModuleExportsTheTable) {
    HMODULE m = LoadLibraryA("ws2_32.dll");
    ASSERT_NE(m, nullptr);
    // A program that loads the module at run time finds these functions by name, so each has to
    // resolve; on failure the name is printed.
    for (const char* name : {"WSAGetLastError",
                             "WSAStartup",
                             "WSACleanup",
                             "WSAAsyncSelect",
                             "gethostbyaddr",
                             "gethostbyname",
                             "gethostname",
                             "ntohs",
                             "htons",
                             "connect",
                             "socket",
                             "send",
                             "sendto",
                             "recvfrom",
                             "accept",
                             "closesocket",
                             "shutdown",
                             "listen",
                             "bind",
                             "inet_addr",
                             "recv",
                             "select",
                             "getsockname"})
        EXPECT_NE(GetProcAddress(m, name), nullptr) << name;
    FreeLibrary(m);
}

}  // namespace

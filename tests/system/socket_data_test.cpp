// Sockets as a program uses them, through doriz.h alone: two handles of one program over
// loopback, a plain POSIX peer on either side, TCP framed and raw, UDP, and what goes wrong.
//
// The kernel carries loopback bytes outside the scripted host's virtual clock, so no wait here
// counts passes against time: a POSIX peer's bytes are waited for until the kernel has
// acknowledged them (Landed) or queued them at the port (UdpQueued), the library waits so for
// its own, and then a few passes of the pump must see them; a peer thread's progress is waited
// for as it comes. Their limits only stop a run that has stopped moving.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"
#include "tests/support/system_log_text.h"

namespace {

std::string Header(uint32_t n) {
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
}

std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

size_t LogLineCount() {
    return doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt")).size();
}

std::string LastLogLine() {
    const auto lines = doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    return lines.empty() ? "" : lines.back();
}

void Pause() {
    const timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
}

// Waits until the kernel has acknowledged all that `fd` sent: it then lies in the receiving
// socket. The guard is for a broken run only.
void Landed(int fd) {
    for (int i = 0; i < 200000; ++i) {
        tcp_info info{};
        socklen_t length = sizeof info;
        ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
        if (info.tcpi_unacked == 0) return;
        Pause();
    }
    FAIL() << "the kernel never acknowledged the peer's bytes";
}

// True once the kernel's table of `file` has a socket that `holds` (local port, remote port,
// state, received bytes).
bool KernelTableHas(const char* file, const std::function<bool(int, int, int, long)>& holds) {
    for (int i = 0; i < 200000; ++i) {
        std::ifstream table(file);
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            auto port = [](const std::string& a) {
                return std::stoi(a.substr(a.find(':') + 1), nullptr, 16);
            };
            if (holds(port(local), port(remote), std::stoi(state, nullptr, 16),
                      std::stol(queues.substr(queues.find(':') + 1), nullptr, 16)))
                return true;
        }
        Pause();
    }
    return false;
}

// Waits until a datagram is queued at a local UDP port.
void UdpQueued(int port) {
    EXPECT_TRUE(KernelTableHas(
        "/proc/net/udp",
        [&](int local, int, int, long received) { return local == port && received > 0; }))
        << "no datagram reached port " << port;
}

// Waits until the listener at `port` holds the connection from `client_port`.
void Established(int port, int client_port) {
    constexpr int kEstablished = 1;
    EXPECT_TRUE(KernelTableHas("/proc/net/tcp",
                               [&](int local, int remote, int state, long) {
                                   return local == port && remote == client_port &&
                                          state == kEstablished;
                               }))
        << "no connection from port " << client_port;
}

// Pumps as a game frame does until `done` holds.
bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 20; ++i) {
        if (done()) return true;
        if (PumpWindowMessages() != 0) return false;
        WaitMilliseconds(1);
    }
    return done();
}

std::string ReceiveAll(int handle, int peek = 0) {
    std::string out(1 << 16, '\0');
    const int n = ReceiveSocketData(handle, out.data(), static_cast<int>(out.size()), peek);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

sockaddr_in Loopback(int port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
}

// A POSIX socket of the test's own; reads give up after ten seconds of silence.
int PosixSocket(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    timeval guard{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    return fd;
}

int LocalPort(int fd) {
    sockaddr_in at{};
    socklen_t length = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin_port);
}

std::string PosixReceive(int fd, size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
}

void PosixSend(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    Landed(fd);
}

class SocketDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        ASSERT_EQ(StartNetWork(), 0);
        listener_ = OpenListeningSocket("127.0.0.1", 0);
        ASSERT_GE(listener_, 0);
        port_ = GetSocketLocalPort(listener_);
        ASSERT_GT(port_, 0);
    }
    void TearDown() override {
        for (int fd : posix_) close(fd);
        ShutDownLibrary();
    }
    int Posix(int type) {
        posix_.push_back(PosixSocket(type));
        return posix_.back();
    }
    // A POSIX client of the library's listener.
    int PosixClient() {
        const int fd = Posix(SOCK_STREAM);
        const sockaddr_in to = Loopback(port_);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        Established(port_, LocalPort(fd));
        return fd;
    }
    // The next connection the pump accepts.
    static int Taken() {
        int handle = -1;
        EXPECT_TRUE(PumpUntil([&] { return (handle = TakeAcceptedSocket()) >= 0; }));
        return handle;
    }

    int listener_ = -1;
    int port_ = 0;
    std::vector<int> posix_;
};

TEST_F(SocketDataTest, NothingPendingIsMinusOneWithoutALogLine) {
    const size_t lines = LogLineCount();
    for (int i = 0; i < 3; ++i) {
        PumpWindowMessages();
        EXPECT_EQ(TakeAcceptedSocket(), -1);
    }
    EXPECT_EQ(LogLineCount(), lines);
}

TEST_F(SocketDataTest, TwoHandlesOfOneProgramTalkBothWays) {
    for (int framing : {1, 0}) {
        SCOPED_TRACE(framing);
        ASSERT_EQ(SetSocketFraming(framing), 0);
        const uint64_t before = host::ScriptedHost::Instance().PeekMicroseconds();
        const int client = ConnectSocket("127.0.0.1", port_);
        ASSERT_GE(client, 0);
        EXPECT_LT(host::ScriptedHost::Instance().PeekMicroseconds() - before, 1000000u);
        EXPECT_EQ(IsSocketConnected(client), 1);
        // The client's first bytes are acknowledged only by an accepted connection, so once
        // they have landed the listener holds it.
        ASSERT_EQ(SendSocketData(client, "ping", 4), 0);
        const int server = Taken();
        ASSERT_GE(server, 0);
        EXPECT_EQ(TakeAcceptedSocket(), -1);
        ASSERT_TRUE(PumpUntil([&] { return GetSocketReceivedSize(server) == 4; }));
        EXPECT_EQ(ReceiveAll(server, 1), "ping");
        char two[2];
        EXPECT_EQ(ReceiveSocketData(server, two, 2, 0), 2);
        EXPECT_EQ(std::string(two, 2), "pi");
        EXPECT_EQ(ReceiveAll(server), "ng");
        EXPECT_EQ(GetSocketReceivedSize(server), 0);

        // Several sends arrive as one stream in order; the way back too.
        ASSERT_EQ(SendSocketData(server, "po", 2), 0);
        ASSERT_EQ(SendSocketData(server, "ng", 2), 0);
        ASSERT_EQ(SendSocketData(server, "", 0), 0);
        ASSERT_TRUE(PumpUntil([&] { return GetSocketReceivedSize(client) == 4; }));
        EXPECT_EQ(ReceiveAll(client), "pong");

        // Closing one end: the other reads what was left, then sees the close.
        ASSERT_EQ(SendSocketData(client, "bye", 3), 0);
        ASSERT_EQ(CloseNetWork(client), 0);
        ASSERT_TRUE(PumpUntil([&] { return GetSocketReceivedSize(server) == 3; }));
        EXPECT_EQ(IsSocketConnected(server), 1);  // until its bytes are read
        EXPECT_EQ(ReceiveAll(server), "bye");
        ASSERT_TRUE(PumpUntil([&] { return IsSocketConnected(server) == 0; }));
        EXPECT_EQ(ReceiveAll(server), "");
        EXPECT_EQ(CloseNetWork(server), 0);
    }
}

// What a POSIX peer sees on the wire and sends back, with the library on either side.
TEST_F(SocketDataTest, APosixPeerSpeaksTheWireFormat) {
    struct Case {
        int framing;
        std::string sent_by_library;  // as the peer receives "hello" + "!"
        std::string sent_by_peer;     // which the library reads as "abcde"
    };
    const Case cases[] = {
        {1, Header(5) + "hello" + Header(1) + "!",
         Header(3) + "abc" + Header(0) + Header(2) + "de"},
        {0, "hello!", "abcde"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framing);
        ASSERT_EQ(SetSocketFraming(c.framing), 0);
        // The library accepts.
        const int peer = PosixClient();
        const int server = Taken();
        ASSERT_GE(server, 0);
        ASSERT_EQ(SendSocketData(server, "hello", 5), 0);
        ASSERT_EQ(SendSocketData(server, "!", 1), 0);
        EXPECT_EQ(PosixReceive(peer, c.sent_by_library.size()), c.sent_by_library);
        PosixSend(peer, c.sent_by_peer);
        ASSERT_TRUE(PumpUntil([&] { return GetSocketReceivedSize(server) == 5; }));
        EXPECT_EQ(ReceiveAll(server), "abcde");

        // The library connects, by the host's name, to a POSIX listener.
        const int listening = Posix(SOCK_STREAM);
        const sockaddr_in any = Loopback(0);
        ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
        ASSERT_EQ(::listen(listening, 4), 0);
        const int client = ConnectSocket("localhost", LocalPort(listening));
        ASSERT_GE(client, 0);
        const int accepted = ::accept(listening, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        posix_.push_back(accepted);
        timeval guard{10, 0};
        setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        ASSERT_EQ(SendSocketData(client, "hello!", 6), 0);
        const std::string whole = c.framing ? Header(6) + "hello!" : "hello!";
        EXPECT_EQ(PosixReceive(accepted, whole.size()), whole);
        PosixSend(accepted, c.sent_by_peer);
        ASSERT_TRUE(PumpUntil([&] { return GetSocketReceivedSize(client) == 5; }));
        EXPECT_EQ(ReceiveAll(client), "abcde");
        CloseNetWork(client);
        CloseNetWork(server);
    }
}

TEST_F(SocketDataTest, AcceptedConnectionsAreTakenOldestFirst) {
    const int first = PosixClient();
    const int second = PosixClient();
    PosixSend(first, Header(1) + "1");
    PosixSend(second, Header(1) + "2");
    const int a = Taken();
    const int b = Taken();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_TRUE(PumpUntil([&] { return GetSocketReceivedSize(b) == 1; }));
    EXPECT_EQ(ReceiveAll(a), "1");
    EXPECT_EQ(ReceiveAll(b), "2");
    EXPECT_EQ(TakeAcceptedSocket(), -1);
}

// Far more than the kernel's buffers take: the rest waits in the handle's queue and goes as
// the peer reads, every byte in order, while the program goes on with its frames.
TEST_F(SocketDataTest, BytesForASlowPeerAreQueuedNotLost) {
    const std::string data = Pattern(8 << 20);
    for (int framing : {1, 0}) {
        SCOPED_TRACE(framing);
        ASSERT_EQ(SetSocketFraming(framing), 0);
        const int peer = PosixClient();
        const int server = Taken();
        ASSERT_GE(server, 0);
        ASSERT_EQ(SendSocketData(server, data.data(), static_cast<int>(data.size())), 0);
        const std::string want = framing ? Header(static_cast<uint32_t>(data.size())) + data : data;

        // The peer reads only now, in a thread, and tells each read through a pipe; the
        // program pumps after each. Only a run that has stopped moving ends the wait.
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        std::atomic<size_t> got{0};
        std::atomic<bool> over{false};
        std::string read(want.size(), '\0');
        std::thread reader([&] {
            size_t have = 0;
            while (have < want.size()) {
                const size_t chunk = std::min<size_t>(256 << 10, want.size() - have);
                const ssize_t n = ::recv(peer, read.data() + have, chunk, 0);
                if (n <= 0) break;
                have += static_cast<size_t>(n);
                got = have;
                [[maybe_unused]] ssize_t w = write(told[1], "r", 1);
            }
            over = true;
            [[maybe_unused]] ssize_t w = write(told[1], "e", 1);
        });
        for (int stalls = 0; !over && stalls < 5;) {
            PumpWindowMessages();
            pollfd wait{told[0], POLLIN, 0};
            if (poll(&wait, 1, 2000) == 1) {
                char drain[256];
                [[maybe_unused]] ssize_t r = ::read(told[0], drain, sizeof drain);
                stalls = 0;
            } else {
                ++stalls;
            }
        }
        shutdown(peer, SHUT_RDWR);  // ends a reader left waiting by a broken run
        reader.join();
        close(told[0]);
        close(told[1]);
        ASSERT_EQ(got.load(), want.size());
        EXPECT_TRUE(read == want);
        CloseNetWork(server);
    }
}

// A raw handle whose program does not read holds 16 MiB and leaves the rest in the socket, so
// the peer is held back; read, it takes the rest, every byte in order.
TEST_F(SocketDataTest, ARawHandleHoldsBackAPeerItDoesNotRead) {
    constexpr int kCap = 16 << 20;
    const std::string data = Pattern(kCap + (1 << 20));
    ASSERT_EQ(SetSocketFraming(0), 0);
    const int peer = PosixClient();
    const int server = Taken();
    ASSERT_GE(server, 0);
    std::thread writer([&] { ::send(peer, data.data(), data.size(), MSG_NOSIGNAL); });
    // Pumps until `done`; a pass that brings nothing waits a moment for the peer's thread, and
    // only a run that stops moving for seconds ends the wait.
    auto pump_until = [&](const std::function<bool()>& done, const std::function<int()>& size) {
        int last = -1;
        for (int idle = 0; idle < 5000; ++idle) {
            PumpWindowMessages();
            if (done()) return true;
            const int now = size();
            if (now != last) idle = 0;
            last = now;
            poll(nullptr, 0, 1);
        }
        return false;
    };
    EXPECT_TRUE(pump_until([&] { return GetSocketReceivedSize(server) == kCap; },
                           [&] { return GetSocketReceivedSize(server); }));
    for (int i = 0; i < 3; ++i) PumpWindowMessages();
    EXPECT_EQ(GetSocketReceivedSize(server), kCap);
    std::string read;
    std::string chunk(1 << 20, '\0');
    EXPECT_TRUE(pump_until(
        [&] {
            const int n =
                ReceiveSocketData(server, chunk.data(), static_cast<int>(chunk.size()), 0);
            read.append(chunk.data(), n > 0 ? static_cast<size_t>(n) : 0);
            return read.size() == data.size();
        },
        [&] { return static_cast<int>(read.size()); }));
    writer.join();
    EXPECT_EQ(read.size(), data.size());
    EXPECT_TRUE(read == data);
}

TEST_F(SocketDataTest, ARefusedConnectFailsAtOnce) {
    // A port bound and not listening refuses, and no other program can take it meanwhile.
    const int closed = Posix(SOCK_STREAM);
    const sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(closed, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    const size_t lines = LogLineCount();
    const uint64_t before = host::ScriptedHost::Instance().PeekMicroseconds();
    EXPECT_EQ(ConnectSocket("127.0.0.1", LocalPort(closed)), -1);
    EXPECT_LT(host::ScriptedHost::Instance().PeekMicroseconds() - before, 1000000u);
    EXPECT_EQ(LogLineCount(), lines + 1);
    EXPECT_NE(LastLogLine().find("[10061]"), std::string::npos) << LastLogLine();
}

// A listener whose queue is full drops the connection's first packet, so the connect never
// ends on its own: it gives up after its five seconds, both on the host's clock and in real
// time, as its wait lets real time pass; the window is served meanwhile, and a close of it ends
// the wait at once.
TEST_F(SocketDataTest, AConnectThatGetsNoAnswerEnds) {
    const int full = Posix(SOCK_STREAM);
    const sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(full, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(full, 0), 0);
    const int waiting = Posix(SOCK_STREAM);
    const sockaddr_in to = Loopback(LocalPort(full));
    ASSERT_EQ(::connect(waiting, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    Established(LocalPort(full), LocalPort(waiting));

    host::ScriptedHost& host = host::ScriptedHost::Instance();
    size_t lines = LogLineCount();
    uint64_t before = host.PeekMicroseconds();
    EXPECT_EQ(ConnectSocket("127.0.0.1", LocalPort(full)), -1);
    EXPECT_GE(host.PeekMicroseconds() - before, 5000000u);
    EXPECT_LT(host.PeekMicroseconds() - before, 6000000u);
    EXPECT_EQ(LogLineCount(), lines + 1);
    EXPECT_NE(LastLogLine().find("[10060]"), std::string::npos) << LastLogLine();

    lines = LogLineCount();
    before = host.PeekMicroseconds();
    ASSERT_EQ(host.LoadScript(std::to_string(before / 1000 + 300) + " close\n"), 0);
    EXPECT_EQ(ConnectSocket("127.0.0.1", LocalPort(full)), -1);
    EXPECT_LT(host.PeekMicroseconds() - before, 1000000u);
    EXPECT_NE(LastLogLine().find("への接続を中断しました"), std::string::npos) << LastLogLine();
}

// The peer goes while a framed block is on its way, or vanishes with a reset: what arrived
// whole is read, then the handle says it is over, and a send fails without a signal.
TEST_F(SocketDataTest, APeerThatGoesMidStream) {
    struct Case {
        int framing;
        bool reset;
        std::string sent;       // before the peer goes
        std::string readable;   // what the library reads of it
        std::string log_words;  // of the one line that tells
    };
    const Case cases[] = {
        {1, false, Header(2) + "ok" + Header(8) + "abc", "ok",
         "ブロックの途中で接続が閉じられました(残り 5 byte)"},
        {0, false, "abc", "abc", ""},
        {1, true, Header(2) + "ok", "ok", "接続が切断されました[10054]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log_words);
        ASSERT_EQ(SetSocketFraming(c.framing), 0);
        const int peer = PosixClient();
        const int server = Taken();
        ASSERT_GE(server, 0);
        PosixSend(peer, c.sent);
        ASSERT_TRUE(PumpUntil(
            [&] { return GetSocketReceivedSize(server) == static_cast<int>(c.readable.size()); }));
        const size_t lines = LogLineCount();
        if (c.reset) {
            // A close with bytes unread, or with a zero linger, resets the connection.
            linger abort{1, 0};
            setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            close(peer);
            posix_.erase(std::find(posix_.begin(), posix_.end(), peer));
        } else {
            ::shutdown(peer, SHUT_RDWR);
            Landed(peer);  // the close too is acknowledged
        }
        ASSERT_TRUE(PumpUntil([&] { return LogLineCount() > lines || !c.log_words.size(); }));
        if (!c.log_words.empty()) {
            EXPECT_EQ(LogLineCount(), lines + 1);
            EXPECT_NE(LastLogLine().find(c.log_words), std::string::npos) << LastLogLine();
        }
        EXPECT_EQ(IsSocketConnected(server), 1);  // its bytes are still to be read
        EXPECT_EQ(ReceiveAll(server), c.readable);
        ASSERT_TRUE(PumpUntil([&] { return IsSocketConnected(server) == 0; }));
        EXPECT_EQ(GetSocketReceivedSize(server), 0);
        // A send to the closed connection: -1 and one line, and no SIGPIPE ends the test.
        const size_t before_send = LogLineCount();
        EXPECT_EQ(SendSocketData(server, "late", 4), -1);
        EXPECT_EQ(LogLineCount(), before_send + 1);
        EXPECT_EQ(CloseNetWork(server), 0);
        EXPECT_EQ(IsSocketConnected(server), -1);
    }
}

TEST_F(SocketDataTest, UdpBetweenTwoHandlesAndAPosixPeer) {
    const int a = OpenUdpSocket(-1);
    const int b = OpenUdpSocket(-1);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const int port_a = GetSocketLocalPort(a), port_b = GetSocketLocalPort(b);
    ASSERT_GT(port_a, 0);
    char address[16];
    int from_port = 0;
    char buffer[64];
    EXPECT_EQ(ReceiveUdpData(b, address, &from_port, buffer, sizeof buffer, 0), 0);

    ASSERT_EQ(SendUdpData(a, "127.0.0.1", port_b, "datagram", 8), 0);
    ASSERT_EQ(SendUdpData(a, "localhost", port_b, "", 0), 0);
    UdpQueued(port_b);
    // A peek with a small buffer tells the whole size and leaves the datagram.
    EXPECT_EQ(ReceiveUdpData(b, nullptr, nullptr, buffer, 4, 1), 8);
    EXPECT_EQ(std::string(buffer, 4), "data");
    EXPECT_EQ(ReceiveUdpData(b, address, &from_port, buffer, sizeof buffer, 0), 8);
    EXPECT_EQ(std::string(buffer, 8), "datagram");
    EXPECT_STREQ(address, "127.0.0.1");
    EXPECT_EQ(from_port, port_a);
    UdpQueued(port_b);
    EXPECT_EQ(ReceiveUdpData(b, address, &from_port, buffer, sizeof buffer, 0), 0);  // empty

    // Both ways with a POSIX peer.
    const int peer = Posix(SOCK_DGRAM);
    const sockaddr_in any = Loopback(0);
    ASSERT_EQ(::bind(peer, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(SendUdpData(a, "127.0.0.1", LocalPort(peer), "to peer", 7), 0);
    char got[16];
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    ASSERT_EQ(::recvfrom(peer, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&sender), &length),
              7);
    EXPECT_EQ(std::string(got, 7), "to peer");
    EXPECT_EQ(ntohs(sender.sin_port), port_a);
    const sockaddr_in to_a = Loopback(port_a);
    ASSERT_EQ(::sendto(peer, "reply", 5, 0, reinterpret_cast<const sockaddr*>(&to_a), sizeof to_a),
              5);
    UdpQueued(port_a);
    EXPECT_EQ(ReceiveUdpData(a, address, &from_port, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "reply");
    EXPECT_EQ(from_port, LocalPort(peer));
    EXPECT_EQ(CloseUdpSocketHandle(a), 0);
    EXPECT_EQ(CloseUdpSocketHandle(b), 0);
}

// Each bad call: its answer and exactly one log line.
TEST_F(SocketDataTest, BadArgumentsAreRefusedWithOneLine) {
    const int udp = OpenUdpSocket(-1);
    ASSERT_GE(udp, 0);
    ASSERT_EQ(SetSocketFraming(0), 0);
    const int client = ConnectSocket("127.0.0.1", port_);
    ASSERT_GE(client, 0);
    const int gone = ConnectSocket("127.0.0.1", port_);
    ASSERT_EQ(CloseNetWork(gone), 0);
    char buffer[8];
    char address[16];
    int port = 0;
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    const std::vector<int> bad_handles = {-1,         0,          INT_MAX,   INT_MIN,
                                          0x30000000, 0x37FF1FFF, listener_, gone};
    std::vector<Case> cases = {
        {"connect to null", [] { return ConnectSocket(nullptr, 80); }},
        {"connect to empty", [] { return ConnectSocket("", 80); }},
        {"connect to IPv6", [] { return ConnectSocket("::1", 80); }},
        {"connect port 0", [&] { return ConnectSocket("127.0.0.1", 0); }},
        {"connect port -1", [&] { return ConnectSocket("127.0.0.1", -1); }},
        {"connect port 65536", [&] { return ConnectSocket("127.0.0.1", 65536); }},
        {"send null", [&] { return SendSocketData(client, nullptr, 4); }},
        {"send negative", [&] { return SendSocketData(client, "x", -1); }},
        {"send huge", [&] { return SendSocketData(client, "x", INT_MAX); }},
        {"send past the queue", [&] { return SendSocketData(client, "x", (16 << 20) + 1); }},
        {"receive null", [&] { return ReceiveSocketData(client, nullptr, 4, 0); }},
        {"receive negative", [&] { return ReceiveSocketData(client, buffer, -5, 0); }},
        {"receive on UDP", [&] { return ReceiveSocketData(udp, buffer, 8, 0); }},
        {"size of UDP", [&] { return GetSocketReceivedSize(udp); }},
        {"connected UDP", [&] { return IsSocketConnected(udp); }},
        {"udp port -2", [] { return OpenUdpSocket(-2); }},
        {"udp port 65536", [] { return OpenUdpSocket(65536); }},
        {"udp port in use", [&] { return OpenUdpSocket(GetSocketLocalPort(udp)); }},
        {"udp send null data", [&] { return SendUdpData(udp, "127.0.0.1", 9, nullptr, 3); }},
        {"udp send null address", [&] { return SendUdpData(udp, nullptr, 9, "x", 1); }},
        {"udp send port 0", [&] { return SendUdpData(udp, "127.0.0.1", 0, "x", 1); }},
        {"udp send negative", [&] { return SendUdpData(udp, "127.0.0.1", 9, "x", -1); }},
        {"udp send too big", [&] { return SendUdpData(udp, "127.0.0.1", 9, "x", 65508); }},
        {"udp send on TCP", [&] { return SendUdpData(client, "127.0.0.1", 9, "x", 1); }},
        {"udp receive null", [&] { return ReceiveUdpData(udp, address, &port, nullptr, 8, 0); }},
        {"udp receive negative",
         [&] { return ReceiveUdpData(udp, address, &port, buffer, -1, 0); }},
        {"udp receive on TCP",
         [&] { return ReceiveUdpData(client, nullptr, nullptr, buffer, 8, 0); }},
        {"framing 2", [] { return SetSocketFraming(2); }},
        {"framing -1", [] { return SetSocketFraming(-1); }},
    };
    for (int h : bad_handles) {
        cases.push_back({"send", [&, h] { return SendSocketData(h, "x", 1); }});
        cases.push_back({"receive", [&, h] { return ReceiveSocketData(h, buffer, 8, 0); }});
        cases.push_back({"size", [h] { return GetSocketReceivedSize(h); }});
        cases.push_back({"connected", [h] { return IsSocketConnected(h); }});
        cases.push_back({"udp send", [h] { return SendUdpData(h, "127.0.0.1", 9, "x", 1); }});
        cases.push_back(
            {"udp receive", [&, h] { return ReceiveUdpData(h, address, &port, buffer, 8, 0); }});
        if (h != listener_) cases.push_back({"local port", [h] { return GetSocketLocalPort(h); }});
    }
    for (const Case& c : cases) {
        const size_t lines = LogLineCount();
        EXPECT_EQ(c.call(), -1) << c.what;
        EXPECT_EQ(LogLineCount(), lines + 1) << c.what << ": " << LastLogLine();
    }
    // Stated answers, without a line: nothing waits, a huge buffer, a null buffer of size 0.
    const size_t lines = LogLineCount();
    EXPECT_EQ(ReceiveSocketData(client, buffer, INT_MAX, 0), 0);
    EXPECT_EQ(ReceiveSocketData(client, nullptr, 0, 1), 0);
    EXPECT_EQ(ReceiveUdpData(udp, nullptr, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(ReceiveUdpData(udp, address, &port, buffer, INT_MAX, 0), 0);
    EXPECT_EQ(SendSocketData(client, nullptr, 0), 0);
    EXPECT_EQ(IsSocketConnected(client), 1);
    EXPECT_EQ(LogLineCount(), lines);
}

}  // namespace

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
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "library/doriz.h"
#include "platform/host/scripted_host.h"
#include "tests/support/sdl_host_for_test.h"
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

// Pumps while a reader thread of `peer` goes on: it writes to told[1] at each piece it reads
// and sets `over` when done. Ten seconds without a piece is a broken run; the pipe is closed.
void PumpWhileTheReaderReads(int told[2], const std::atomic<bool>& over, int peer,
                             std::thread& reader) {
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

// The bytes the kernel holds unread for the TCP socket at local_port talking to remote_port;
// -1 when there is none.
long KernelUnread(int local_port, int remote_port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        auto port = [](const std::string& a) {
            return std::stoi(a.substr(a.find(':') + 1), nullptr, 16);
        };
        if (port(local) == local_port && port(remote) == remote_port)
            return std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return -1;
}

// Pumps until `done`. A pass after which `state` reads as before waits a millisecond in real
// time for the kernel or a peer's thread; only a run that stays still for seconds gives up.
bool PumpWhileMoving(const std::function<bool()>& done,
                     const std::function<std::vector<long>()>& state) {
    std::vector<long> last;
    for (int still = 0; still < 5000; ++still) {
        PumpWindowMessages();
        if (done()) return true;
        std::vector<long> now = state();
        if (now != last) still = 0;
        last = std::move(now);
        poll(nullptr, 0, 1);
    }
    return false;
}

// Bytes that differ from send to send, so a block merged or cut at the wrong place shows.
std::string Numbered(size_t n, int seed) {
    std::string s = Pattern(n);
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(s[i] ^ (seed * 37 + 11));
    return s;
}

// Frame sizes from empty to past a socket read of 64 KiB, each sent by a POSIX peer as many
// frames in one write and as one frame split at every byte (in its first and last 12 bytes, and
// every 1,000 bytes between), to a program that pumps and reads all it has each frame. A 3-byte
// frame follows, so empty frames show by what comes after them.
void FramesOfEverySizeArriveWhole(int port) {
    const int sizes[] = {0, 1, 2, 3, 5, 100, 4093, 65535, 65536, 70000};
    for (int size : sizes) {
        for (bool one_write : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << size << " bytes, " << (one_write ? "many in one write" : "split"));
            const int peer = PosixSocket(SOCK_STREAM);
            const sockaddr_in to = Loopback(port);
            ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
            Established(port, LocalPort(peer));
            int handle = -1;
            ASSERT_TRUE(PumpUntil([&] { return (handle = TakeAcceptedSocket()) >= 0; }));
            std::string wire, want;
            const int count = one_write ? std::max(1, 200000 / (size + 4)) : 1;
            for (int i = 0; i < count; ++i) {
                const std::string block = Numbered(static_cast<size_t>(size), i);
                wire += Header(static_cast<uint32_t>(size)) + block;
                want += block;
            }
            wire += Header(3) + "end";
            want += "end";
            std::thread writer([&] {
                if (one_write) {
                    ::send(peer, wire.data(), wire.size(), MSG_NOSIGNAL);
                    return;
                }
                const int on = 1;
                setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                for (size_t at = 0; at < wire.size();) {
                    const size_t middle = wire.size() - 12;
                    const size_t n =
                        at < 12 || at >= middle ? 1 : std::min<size_t>(1000, middle - at);
                    const ssize_t sent = ::send(peer, wire.data() + at, n, MSG_NOSIGNAL);
                    if (sent <= 0) return;
                    at += static_cast<size_t>(sent);
                }
            });
            // A frame of the program: the pump, a read of all that is whole, a wait. Only a run
            // that stays still for seconds of real time gives up; the kernel's table is read
            // only when the program took nothing.
            std::string got;
            long unread = 0;
            for (int still = 0; got.size() < want.size() && still < 5000;) {
                PumpWindowMessages();
                const size_t before = got.size();
                got += ReceiveAll(handle);
                WaitMilliseconds(1);
                constexpr long kMoved = -2;
                const long now = got.size() > before ? kMoved : KernelUnread(port, LocalPort(peer));
                if (now == kMoved || now != unread) {
                    still = 0;
                } else {
                    ++still;
                    poll(nullptr, 0, 1);
                }
                unread = now;
            }
            EXPECT_EQ(got.size(), want.size())
                << KernelUnread(port, LocalPort(peer)) << " bytes unread in the kernel";
            EXPECT_TRUE(got == want);
            shutdown(peer, SHUT_RDWR);  // ends a writer a broken run left
            writer.join();
            close(peer);
            CloseNetWork(handle);
        }
    }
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
        std::string sent_by_library;  // as the peer receives "hello" + "" + "!"
        std::string sent_by_peer;     // which the library reads as "abcde"
    };
    const Case cases[] = {
        {1, Header(5) + "hello" + Header(0) + Header(1) + "!",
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
        ASSERT_EQ(SendSocketData(server, "", 0), 0);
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
        PumpWhileTheReaderReads(told, over, peer, reader);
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

// A block arrives whole however large, with nothing else happening: the receiving handle reads
// what the kernel holds until it would block, so a block larger than the socket's buffer does
// not wait for the peer's next send. From another handle of the program and from a POSIX peer
// writing it at once or in trickles (the header split too), framed and raw: a test each, so
// that a loaded machine's slow run of one is not held to the time of all six.
enum BlockSender { kHandle, kPosixAtOnce, kPosixTrickles };

class SocketBlockTest : public SocketDataTest,
                        public ::testing::WithParamInterface<std::tuple<int, BlockSender>> {};

TEST_P(SocketBlockTest, ABlockOfAnySizeArrivesWhole) {
    const int framing = std::get<0>(GetParam());
    const BlockSender from = std::get<1>(GetParam());
    const int sizes[] = {1, 128000, 128001, (1 << 20) + 3, 16 << 20};
    ASSERT_EQ(SetSocketFraming(framing), 0);
    for (int size : sizes) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const std::string data = Numbered(static_cast<size_t>(size), size);
        int client = -1, peer = -1, remote_port = 0;
        std::thread writer;
        if (from == kHandle) {
            client = ConnectSocket("127.0.0.1", port_);
            ASSERT_GE(client, 0);
            remote_port = GetSocketLocalPort(client);
        } else {
            peer = PosixClient();
            remote_port = LocalPort(peer);
        }
        const int server = Taken();
        ASSERT_GE(server, 0);
        if (from == kHandle) {
            ASSERT_EQ(SendSocketData(client, data.data(), size), 0);
        } else {
            writer = std::thread([&, peer, from] {
                const std::string wire =
                    framing ? Header(static_cast<uint32_t>(size)) + data : data;
                const size_t pieces[] = {1, 3, 1000, 4093, 65536};
                size_t at = 0;
                for (int i = 0; at < wire.size(); ++i) {
                    const size_t want = from == kPosixAtOnce ? wire.size() - at : pieces[i % 5];
                    const ssize_t n = ::send(peer, wire.data() + at,
                                             std::min(want, wire.size() - at), MSG_NOSIGNAL);
                    if (n <= 0) return;
                    at += static_cast<size_t>(n);
                }
            });
        }
        const bool whole =
            PumpWhileMoving([&] { return GetSocketReceivedSize(server) == size; },
                            [&] {
                                return std::vector<long>{GetSocketReceivedSize(server),
                                                         KernelUnread(port_, remote_port)};
                            });
        EXPECT_TRUE(whole) << GetSocketReceivedSize(server) << " bytes received, "
                           << KernelUnread(port_, remote_port) << " unread in the kernel";
        if (peer >= 0) shutdown(peer, SHUT_RDWR);  // ends a writer a broken run left
        if (writer.joinable()) writer.join();
        if (whole) {
            std::string read(static_cast<size_t>(size) + 1, '\0');
            EXPECT_EQ(ReceiveSocketData(server, read.data(), size + 1, 0), size);
            read.resize(static_cast<size_t>(size));
            EXPECT_TRUE(read == data);
        }
        if (client >= 0) CloseNetWork(client);
        CloseNetWork(server);
    }
}

std::string BlockTestName(const ::testing::TestParamInfo<std::tuple<int, BlockSender>>& info) {
    static const char* const kSenders[] = {"handle", "posix_at_once", "posix_trickles"};
    return std::string(std::get<0>(info.param) ? "framed_" : "raw_") +
           kSenders[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(FramingAndSender, SocketBlockTest,
                         ::testing::Combine(::testing::Values(1, 0),
                                            ::testing::Values(kHandle, kPosixAtOnce,
                                                              kPosixTrickles)),
                         BlockTestName);

// Sends that wait in the handle's queue behind a peer that does not read stay one block each:
// the peer, reading only once they are all queued, in small pieces, sees each length and each
// byte as sent. Its small receive buffer keeps all but the start of the first send queued.
TEST_F(SocketDataTest, QueuedSendsStayOneBlockEach) {
    const std::vector<std::vector<int>> cases = {
        std::vector<int>(8, 1 << 20),
        {1, 2, 70000, 1 << 20, 5, 300000, 1, 3},
    };
    ASSERT_EQ(SetSocketFraming(1), 0);
    for (const std::vector<int>& sizes : cases) {
        SCOPED_TRACE(sizes.size());
        const int peer = Posix(SOCK_STREAM);
        const int small = 16384;
        ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        const sockaddr_in to = Loopback(port_);
        ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        Established(port_, LocalPort(peer));
        const int server = Taken();
        ASSERT_GE(server, 0);
        std::vector<std::string> sent;
        size_t wire_bytes = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            sent.push_back(Numbered(static_cast<size_t>(sizes[i]), static_cast<int>(i)));
            ASSERT_EQ(SendSocketData(server, sent.back().data(), sizes[i]), 0);
            wire_bytes += 4 + sent.back().size();
        }

        // Only now the peer reads, in pieces of 1 to 997 bytes, and tells each read through a
        // pipe; the program pumps after each.
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        std::atomic<bool> over{false};
        std::string wire;
        std::thread reader([&] {
            std::string piece(997, '\0');
            for (size_t i = 0; wire.size() < wire_bytes; ++i) {
                const size_t want = std::min<size_t>(1 + (i * 131) % 997, wire_bytes - wire.size());
                const ssize_t n = ::recv(peer, piece.data(), want, 0);
                if (n <= 0) break;
                wire.append(piece.data(), static_cast<size_t>(n));
                [[maybe_unused]] ssize_t w = write(told[1], "r", 1);
            }
            over = true;
            [[maybe_unused]] ssize_t w = write(told[1], "e", 1);
        });
        PumpWhileTheReaderReads(told, over, peer, reader);

        std::vector<std::string> blocks;
        for (size_t at = 0; at + 4 <= wire.size();) {
            const auto* h = reinterpret_cast<const uint8_t*>(wire.data() + at);
            const size_t n = h[0] | h[1] << 8 | h[2] << 16 | static_cast<size_t>(h[3]) << 24;
            blocks.push_back(wire.substr(at + 4, n));
            at += 4 + n;
        }
        std::vector<size_t> lengths;
        for (const std::string& b : blocks) lengths.push_back(b.size());
        ASSERT_EQ(blocks.size(), sent.size()) << testing::PrintToString(lengths);
        EXPECT_EQ(wire.size(), wire_bytes);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(blocks[i].size(), sent[i].size()) << "block " << i;
            EXPECT_TRUE(blocks[i] == sent[i]) << "block " << i;
        }
        CloseNetWork(server);
    }
}

// Blocks that land on several handles at once all arrive: the pump announces them together,
// and those announced while another handle receives are not dropped.
TEST_F(SocketDataTest, BlocksLandingOnSeveralHandlesAtOnceAllArrive) {
    for (int framing : {1, 0}) {
        SCOPED_TRACE(framing);
        ASSERT_EQ(SetSocketFraming(framing), 0);
        std::vector<int> peers, handles;
        for (int i = 0; i < 4; ++i) {
            peers.push_back(PosixClient());
            handles.push_back(Taken());
            ASSERT_GE(handles.back(), 0);
        }
        for (int i = 0; i < 4; ++i) {
            const std::string text = "block " + std::to_string(i);
            PosixSend(peers[i], framing ? Header(static_cast<uint32_t>(text.size())) + text : text);
        }
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(PumpUntil([&] { return GetSocketReceivedSize(handles[i]) == 7; }));
            EXPECT_EQ(ReceiveAll(handles[i]), "block " + std::to_string(i));
        }
        for (int h : handles) CloseNetWork(h);
    }
}

// A listening socket takes what ConnectSocket takes, a dotted IPv4 address or a host name that
// resolves (null: every address); anything else is refused with one line and nothing listens.
// One listens at a time.
TEST_F(SocketDataTest, AListeningSocketTakesOnlyAnAddress) {
    ASSERT_EQ(CloseNetWork(listener_), 0);
    const std::string long_name(5000, 'a');
    const char* refused[] = {"999.1.1.1", "256.0.0.1",    "1.2.3.4.5",      "::1",
                             "",          "localhost:80", long_name.c_str()};
    for (const char* address : refused) {
        SCOPED_TRACE(std::string(address).substr(0, 20));
        const size_t lines = LogLineCount();
        EXPECT_EQ(OpenListeningSocket(address, 0), -1);
        EXPECT_EQ(LogLineCount(), lines + 1) << LastLogLine();
    }
    for (const char* address :
         {"localhost", "127.0.0.1", "0.0.0.0", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(address ? address : "null");
        const int listening = OpenListeningSocket(address, 0);
        ASSERT_GE(listening, 0);
        port_ = GetSocketLocalPort(listening);
        PosixClient();
        EXPECT_GE(Taken(), 0);
        const size_t lines = LogLineCount();
        EXPECT_EQ(OpenListeningSocket(address, 0), -1);
        EXPECT_EQ(LogLineCount(), lines + 1);
        EXPECT_EQ(CloseNetWork(listening), 0);
    }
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
// whole is read, then the handle says it is over, and a send fails without a signal once the
// peer's side is gone.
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
        // A close without an error only ends what the peer sends: sends go until the peer's
        // side is gone and its reset comes back. Then -1 and one line, and no SIGPIPE.
        if (!c.reset) {
            close(peer);
            posix_.erase(std::find(posix_.begin(), posix_.end(), peer));
        }
        const size_t before_send = LogLineCount();
        EXPECT_TRUE(PumpUntil([&] { return SendSocketData(server, "late", 4) == -1; }));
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
        {"close UDP as TCP", [&] { return CloseNetWork(udp); }},
        {"close TCP as UDP", [&] { return CloseUdpSocketHandle(client); }},
        {"a second listener", [] { return OpenListeningSocket("127.0.0.1", 0); }},
        {"listen port -1", [] { return OpenListeningSocket("127.0.0.1", -1); }},
        {"listen port 65536", [] { return OpenListeningSocket("127.0.0.1", 65536); }},
    };
    for (int h : bad_handles) {
        cases.push_back({"send", [&, h] { return SendSocketData(h, "x", 1); }});
        cases.push_back({"receive", [&, h] { return ReceiveSocketData(h, buffer, 8, 0); }});
        cases.push_back({"size", [h] { return GetSocketReceivedSize(h); }});
        cases.push_back({"connected", [h] { return IsSocketConnected(h); }});
        cases.push_back({"udp send", [h] { return SendUdpData(h, "127.0.0.1", 9, "x", 1); }});
        cases.push_back(
            {"udp receive", [&, h] { return ReceiveUdpData(h, address, &port, buffer, 8, 0); }});
        cases.push_back({"udp close", [h] { return CloseUdpSocketHandle(h); }});
        if (h != listener_) {
            cases.push_back({"local port", [h] { return GetSocketLocalPort(h); }});
            cases.push_back({"close", [h] { return CloseNetWork(h); }});
        }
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

TEST_F(SocketDataTest, FramesOfEverySizeArriveWholeOnTheScriptedHost) {
    FramesOfEverySizeArriveWhole(port_);
}

TEST(SocketDataSdl, FramesOfEverySizeArriveWholeOnTheSdlHost) {
    doriz_test::SdlHostForTest sdl;
    ChangeWindowMode(1);
    if (StartUpLibrary() != 0) GTEST_SKIP() << "no SDL video here";
    ASSERT_EQ(StartNetWork(), 0);
    const int listener = OpenListeningSocket("127.0.0.1", 0);
    ASSERT_GE(listener, 0);
    FramesOfEverySizeArriveWhole(GetSocketLocalPort(listener));
    ShutDownLibrary();
}

// A peer that never stops sending empty blocks: each pump takes a share and leaves the rest in
// the socket, and the blocks all pass in later frames.
TEST_F(SocketDataTest, APumpTakesABoundedShareOfAPeersBlocks) {
    const int peer = PosixClient();
    const int server = Taken();
    ASSERT_GE(server, 0);
    std::string wire;
    for (int i = 0; i < 100000; ++i) wire += Header(0);
    ASSERT_EQ(fcntl(peer, F_SETFL, O_NONBLOCK), 0);
    size_t sent = 0;
    while (sent < wire.size()) {
        const ssize_t n = ::send(peer, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    Landed(peer);
    ASSERT_GT(sent, 100000u);
    PumpWindowMessages();
    EXPECT_GT(KernelUnread(port_, LocalPort(peer)), 0) << "one pump took all " << sent << " bytes";
    ASSERT_EQ(fcntl(peer, F_SETFL, 0), 0);
    std::thread writer([&] {
        const std::string rest = wire.substr(sent) + Header(3) + "end";
        ::send(peer, rest.data(), rest.size(), MSG_NOSIGNAL);
    });
    EXPECT_TRUE(
        PumpWhileMoving([&] { return GetSocketReceivedSize(server) == 3; },
                        [&] { return std::vector<long>{KernelUnread(port_, LocalPort(peer))}; }));
    EXPECT_EQ(ReceiveAll(server), "end");
    shutdown(peer, SHUT_RDWR);
    writer.join();
}

// Out of file descriptors, a listener refuses each connection with one line and the pump
// returns; once descriptors are free it accepts again. A watchdog frees them should the pump
// not return, so a broken run fails instead of hanging.
TEST_F(SocketDataTest, AListenerOutOfDescriptorsRefusesAndThePumpReturns) {
    std::vector<int> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(Posix(SOCK_STREAM));
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit low{std::min<rlim_t>(limit.rlim_cur, 512), limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    std::atomic<bool> running{false}, filled{false}, pumped{false}, claimed{false}, released{false},
        freed_by_watchdog{false};
    auto free_filler = [&] {
        for (int fd : filler) close(fd);
    };
    // The thread starts and ends while descriptors are left: an instrumented build checks its
    // first and last calls with a pipe, and without a descriptor takes them for bad objects.
    std::thread watchdog([&] {
        running = true;
        while (!filled) poll(nullptr, 0, 1);
        for (int i = 0; i < 300 && !pumped; ++i) poll(nullptr, 0, 100);
        if (!pumped && !claimed.exchange(true)) {
            freed_by_watchdog = true;
            free_filler();
        }
        while (!released) poll(nullptr, 0, 1);
    });
    while (!running) poll(nullptr, 0, 1);
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) filler.push_back(fd);
    filled = true;
    for (int fd : clients) {
        const sockaddr_in to = Loopback(port_);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    }
    for (int i = 0; i < 20; ++i) {
        PumpWindowMessages();
        WaitMilliseconds(1);
    }
    const int taken = TakeAcceptedSocket();
    pumped = true;
    if (!claimed.exchange(true)) free_filler();
    released = true;
    watchdog.join();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_FALSE(freed_by_watchdog) << "the pump did not return";
    EXPECT_EQ(taken, -1);
    for (int fd : clients) {
        char byte;
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the connection was not refused";
    }
    const auto lines = doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) {
                          return line.find("ディスクリプタが足りないので接続を拒否しました") !=
                                 std::string::npos;
                      }),
        3);
    PosixClient();
    EXPECT_GE(Taken(), 0);
}

// The peer resets the connection while the program does not look: the first send after it
// fails with one line that says why.
TEST_F(SocketDataTest, TheFirstSendAfterAResetWritesOneLine) {
    const int peer = PosixClient();
    const int server = Taken();
    ASSERT_GE(server, 0);
    linger abort{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(peer);
    posix_.erase(std::find(posix_.begin(), posix_.end(), peer));
    const size_t lines = LogLineCount();
    EXPECT_EQ(SendSocketData(server, "late", 4), -1);
    EXPECT_EQ(LogLineCount(), lines + 1);
    EXPECT_NE(LastLogLine().find("[10054]"), std::string::npos) << LastLogLine();
}

// A peer that only stops sending still reads: a send back reaches it, framed or raw.
TEST_F(SocketDataTest, APeerThatStopsSendingStillGetsSends) {
    for (int framing : {1, 0}) {
        SCOPED_TRACE(framing);
        ASSERT_EQ(SetSocketFraming(framing), 0);
        const int peer = PosixClient();
        const int server = Taken();
        ASSERT_GE(server, 0);
        PosixSend(peer, framing ? Header(2) + "hi" : "hi");
        ::shutdown(peer, SHUT_WR);
        Landed(peer);
        ASSERT_TRUE(PumpUntil([&] { return GetSocketReceivedSize(server) == 2; }));
        EXPECT_EQ(ReceiveAll(server), "hi");
        ASSERT_TRUE(PumpUntil([&] { return IsSocketConnected(server) == 0; }));
        EXPECT_EQ(SendSocketData(server, "back", 4), 0);
        const std::string want = framing ? Header(4) + "back" : "back";
        EXPECT_EQ(PosixReceive(peer, want.size()), want);
        EXPECT_EQ(CloseNetWork(server), 0);
    }
}

// A close that cannot send all that is queued within its second says how much it dropped.
TEST_F(SocketDataTest, ACloseThatDropsQueuedBytesSaysSo) {
    PosixClient();  // it never reads
    const int server = Taken();
    ASSERT_GE(server, 0);
    const std::string block = Pattern(1 << 20);
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(SendSocketData(server, block.data(), static_cast<int>(block.size())), 0);
    EXPECT_EQ(CloseNetWork(server), 0);
    EXPECT_NE(LastLogLine().find("CloseNetWork: 送信できなかった"), std::string::npos)
        << LastLogLine();
    EXPECT_NE(LastLogLine().find("byte を破棄しました"), std::string::npos) << LastLogLine();
}

// A closed handle's number stays invalid while thousands of handles come and go after it.
TEST_F(SocketDataTest, AClosedHandlesNumberStaysInvalid) {
    const int closed = OpenUdpSocket(-1);
    ASSERT_GE(closed, 0);
    ASSERT_EQ(CloseUdpSocketHandle(closed), 0);
    for (int i = 0; i < 4100; ++i) {
        const int h = OpenUdpSocket(-1);
        ASSERT_GE(h, 0);
        ASSERT_NE(h, closed) << "after " << i << " handles";
        ASSERT_EQ(CloseUdpSocketHandle(h), 0);
    }
    EXPECT_EQ(GetSocketLocalPort(closed), -1);
}

// Without winsock nothing starts, and each refusal says why in one line.
TEST(NetworkWithoutWinsock, RefusalsSayWhyInOneLine) {
    host::ScriptedHost::Instance().Reset();
    host::SetSwitch("win32.missing.ws2_32", 1);
    ChangeWindowMode(1);
    ASSERT_EQ(StartUpLibrary(), 0);
    const std::vector<std::pair<const char*, std::function<int()>>> calls = {
        {"start", [] { return StartNetWork(); }},
        {"listen", [] { return OpenListeningSocket("127.0.0.1", 20000); }},
        {"listen anywhere", [] { return OpenListeningSocket(nullptr, 0); }},
    };
    for (const auto& [what, call] : calls) {
        const size_t lines = LogLineCount();
        EXPECT_EQ(call(), -1) << what;
        EXPECT_EQ(LogLineCount(), lines + 1) << what << ": " << LastLogLine();
    }
    ShutDownLibrary();
    host::ClearSwitches();
}

}  // namespace

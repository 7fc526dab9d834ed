// Network handles against a raw POSIX peer on loopback: accepting, framed blocks both ways,
// hostile lengths, a peer that goes away, and a full table.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/frame/frame.h"
#include "library/frame/window_mode_change.h"
#include "library/system/message_pump.h"
#include "library/system/memory.h"
#include "library/system/network.h"
#include "library/system/system_data.h"
#include "library/system/window_modes.h"
#include "platform/host/scripted_host.h"
#include "platform/win32/win32.h"
#include "tests/support/system_log_text.h"

namespace {

std::string MaskedLogText() {
    return doriz_test::MaskLogStamps(doriz_test::ReadFileBytes("Log.txt"));
}

std::string Header(uint32_t n) {
    return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
}

// The bytes stored in a ring, oldest first.
std::string Stored(const RingBuffer& ring) {
    std::string out;
    for (int32_t i = 0; i < ring.stored; ++i)
        out += static_cast<char>(ring.data[(ring.read_pos + i) % ring.size]);
    return out;
}

void Queue(SocketRecord* r, const std::string& bytes) {
    RingBuffer& ring = r->send_ring;
    ASSERT_EQ(ReserveRingBuffer(&ring, static_cast<int32_t>(bytes.size())), 0);
    for (char c : bytes) {
        ring.data[ring.write_pos] = static_cast<uint8_t>(c);
        ring.write_pos = (ring.write_pos + 1) % ring.size;
    }
    ring.stored += static_cast<int32_t>(bytes.size());
}

// As SendSocketData queues a framed send: its bytes, and its length for the block's header.
void QueueSend(SocketRecord* r, const std::string& bytes) {
    Queue(r, bytes);
    RingBuffer& lengths = r->block_lengths;
    ASSERT_EQ(ReserveRingBuffer(&lengths, 4), 0);
    for (char c : Header(static_cast<uint32_t>(bytes.size()))) {
        lengths.data[lengths.write_pos] = static_cast<uint8_t>(c);
        lengths.write_pos = (lengths.write_pos + 1) % lengths.size;
    }
    lengths.stored += 4;
}

class NetworkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::ScriptedHost::Instance().Reset();
        ChangeWindowMode(1);
        ASSERT_EQ(StartUpLibrary(), 0);
        ASSERT_EQ(StartNetWork(), 0);
        for (port_ = 20000 + getpid() % 20000; listener_ < 0; ++port_)
            listener_ = OpenListeningSocket("127.0.0.1", port_);
        --port_;
    }
    void TearDown() override {
        for (int fd : peers_) close(fd);
        ShutDownLibrary();
    }
    int Connect() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        peers_.push_back(fd);
        return fd;
    }
    // Pumps as a game frame does until `done` holds. The sockets are real, so their events come
    // in real time: a moment on loopback, far longer on a loaded machine; a minute means lost.
    static bool PumpUntil(const std::function<bool()>& done) {
        timespec start{}, now{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        do {
            host::ScriptedHost::Instance().AdvanceMicroseconds(1000);
            PumpWindowMessages();
            if (done()) return true;
            usleep(500);
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while (now.tv_sec - start.tv_sec < 60);
        return false;
    }
    // The handle of the connection the library accepted last.
    int Accepted() {
        const int before = g_Network.handle_count;
        EXPECT_TRUE(PumpUntil([&] { return g_Network.handle_count > before; }));
        for (int slot = 0; slot < kNetworkSlots - 1; ++slot) {
            const SocketRecord* r = g_Network.records[slot];
            if (r == nullptr) continue;
            bool known = false;
            for (int h : handles_) known |= h == r->node.handle;
            if (!known) {
                handles_.push_back(r->node.handle);
                return r->node.handle;
            }
        }
        return -1;
    }
    static void Send(int fd, const std::string& bytes) {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    static std::string Receive(int fd, size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        out.resize(got);
        return out;
    }

    int port_ = 0;
    int listener_ = -1;
    std::vector<int> handles_;
    std::vector<int> peers_;
};

TEST_F(NetworkTest, AcceptsARawPeerAndExchangesFramedBlocks) {
    int peer = Connect();
    int h = Accepted();
    SocketRecord* r = GetSocketRecord(h);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(h & 0x78000000, kNetworkHandleTag);
    EXPECT_EQ(r->connected, 1);
    EXPECT_EQ(r->accepted, 1);
    EXPECT_EQ(r->peer_address[0], 127);
    EXPECT_NE(r->peer_port, 0);

    // A 10-byte block in three pieces: 4 + 3 + 7 bytes.
    const std::string block = Header(10) + "0123456789";
    Send(peer, block.substr(0, 4));
    ASSERT_TRUE(PumpUntil([&] { return r->bytes_expected == 10; }));
    Send(peer, block.substr(4, 3));
    ASSERT_TRUE(PumpUntil([&] { return r->bytes_expected == 7; }));
    Send(peer, block.substr(7));
    ASSERT_TRUE(PumpUntil([&] { return r->complete_bytes == 10; }));
    EXPECT_EQ(r->bytes_expected, 0);
    EXPECT_EQ(Stored(r->receive_ring), "0123456789");

    // A peer that sends two header bytes leaves the record as it was.
    Send(peer, Header(5).substr(0, 2));
    for (int i = 0; i < 20; ++i) PumpWindowMessages();
    EXPECT_EQ(r->bytes_expected, 0);
    EXPECT_EQ(r->last_block_size, 10);
    Send(peer, Header(5).substr(2) + "abcde");
    ASSERT_TRUE(PumpUntil([&] { return r->complete_bytes == 15; }));
    EXPECT_EQ(Stored(r->receive_ring), "0123456789abcde");
    // An empty block holds up none behind it.
    Send(peer, Header(0) + Header(2) + "ok");
    ASSERT_TRUE(PumpUntil([&] { return r->complete_bytes == 17; }));
    EXPECT_EQ(Stored(r->receive_ring), "0123456789abcdeok");

    // Each queued send goes as a block of its own.
    QueueSend(r, "hello");
    QueueSend(r, " world");
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_EQ(Receive(peer, 19), Header(5) + "hello" + Header(6) + " world");
    EXPECT_EQ(r->send_ring.stored, 0);
    EXPECT_EQ(r->block_lengths.stored, 0);
    EXPECT_EQ(r->block_bytes_left, 0);
}

TEST_F(NetworkTest, BlocksWrapAroundTheRingsEnds) {
    int peer = Connect();
    int h = Accepted();
    SocketRecord* r = GetSocketRecord(h);
    Send(peer, Header(10) + std::string(10, 'x'));
    ASSERT_TRUE(PumpUntil([&] { return r->complete_bytes == 10; }));
    char sink[10];
    ASSERT_EQ(ReadRingBuffer(&r->receive_ring, sink, 10, 0), 0);  // a reader takes the block
    const int32_t size = r->receive_ring.size;
    std::string big;
    for (int i = 0; i < size - 5; ++i) big += static_cast<char>('a' + i % 26);
    Send(peer, Header(static_cast<uint32_t>(big.size())) + big);
    ASSERT_TRUE(PumpUntil([&] { return r->complete_bytes == 10 + static_cast<int>(big.size()); }));
    EXPECT_EQ(r->receive_ring.size, size);  // it fitted, around the end
    EXPECT_EQ(Stored(r->receive_ring), big);

    // The send ring wraps too: a block sent leaves its read position in the middle, and the
    // next one runs past the end.
    QueueSend(r, std::string(1000, '-'));
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_EQ(Receive(peer, 1004), Header(1000) + std::string(1000, '-'));
    const int32_t send_size = r->send_ring.size;
    std::string next;
    for (int i = 0; i < send_size - 990; ++i) next += static_cast<char>('A' + i % 26);
    QueueSend(r, next);
    EXPECT_EQ(r->send_ring.size, send_size);
    EXPECT_LT(r->send_ring.write_pos, r->send_ring.read_pos);  // it wrapped
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_EQ(Receive(peer, 4 + next.size()), Header(static_cast<uint32_t>(next.size())) + next);
}

TEST_F(NetworkTest, AHeaderCutShortGoesOnWithTheNextWrite) {
    int peer = Connect();
    int h = Accepted();
    SocketRecord* r = GetSocketRecord(h);
    // As after a socket that took three header bytes of a 100-byte block and then blocked.
    Queue(r, std::string(100, 'q'));
    r->block_bytes_left = 100;
    r->header_bytes_left = 1;
    ASSERT_EQ(SendSocket(h), 0);
    EXPECT_EQ(Receive(peer, 101), std::string(1, '\0') + std::string(100, 'q'));
    EXPECT_EQ(r->header_bytes_left, 0);
    EXPECT_EQ(r->block_bytes_left, 0);
}

TEST_F(NetworkTest, AHostileLengthIsRefusedAndTheHandleClosed) {
    for (uint32_t length :
         {0xFFFFFFF0u, 0x80000000u, static_cast<uint32_t>(kMaxReceiveBytes) + 1}) {
        SCOPED_TRACE(length);
        int peer = Connect();
        int h = Accepted();
        SocketRecord* r = GetSocketRecord(h);
        ASSERT_NE(r, nullptr);
        const int live = CountLiveBlocks();
        Send(peer, Header(length) + "abc");
        ASSERT_TRUE(PumpUntil([&] { return GetSocketRecord(h) == nullptr; }));
        EXPECT_LT(CountLiveBlocks(), live);  // nothing was made for the length
        EXPECT_NE(MaskedLogText().find(
                      "受信データを保存するリングバッファのリサイズに失敗しました(データサイズ " +
                      std::to_string(length) + " byte)"),
                  std::string::npos);
        EXPECT_EQ(Receive(peer, 1), "");  // the peer sees the close
    }
    EXPECT_EQ(g_Network.handle_count, 1);  // the listener
}

// A header alone takes no room for the block it announces: the ring grows as the bytes come.
TEST_F(NetworkTest, AnAnnouncedBlockTakesRoomOnlyAsItArrives) {
    int peer = Connect();
    int h = Accepted();
    SocketRecord* r = GetSocketRecord(h);
    ASSERT_NE(r, nullptr);
    Send(peer, Header(static_cast<uint32_t>(kMaxReceiveBytes)) + "abc");
    ASSERT_TRUE(PumpUntil([&] { return r->bytes_expected == kMaxReceiveBytes - 3; }));
    EXPECT_LT(r->receive_ring.size, 1 << 20);
    const std::string rest(static_cast<size_t>(kMaxReceiveBytes - 3), 'z');
    std::thread writer([&] { ::send(peer, rest.data(), rest.size(), MSG_NOSIGNAL); });
    EXPECT_TRUE(PumpUntil([&] { return r->complete_bytes == kMaxReceiveBytes; }));
    ::shutdown(peer, SHUT_RDWR);  // ends a writer a broken run left
    writer.join();
    EXPECT_EQ(r->receive_ring.stored, kMaxReceiveBytes);
}

TEST_F(NetworkTest, APeerThatLeavesIsNoticedAndItsHandleClosed) {
    int peer = Connect();
    int h = Accepted();
    SocketRecord* r = GetSocketRecord(h);
    Send(peer, Header(8) + "abc");  // a block cut short by the peer's going
    ASSERT_TRUE(PumpUntil([&] { return r->bytes_expected == 5; }));
    ::shutdown(peer, SHUT_WR);
    const uint64_t before = host::ScriptedHost::Instance().PeekMicroseconds();
    ASSERT_TRUE(PumpUntil([&] { return GetSocketRecord(h) == nullptr; }));
    // The close did not wait out the second it gives a block still on its way.
    EXPECT_LT(host::ScriptedHost::Instance().PeekMicroseconds() - before, 500000u);
    EXPECT_EQ(g_Network.handle_count, 1);
}

TEST_F(NetworkTest, AFullTableRefusesTheConnection) {
    SocketRecord placeholder{};
    for (int slot = 0; slot < kNetworkSlots - 1; ++slot) g_Network.records[slot] = &placeholder;
    int peer = Connect();
    ASSERT_TRUE(PumpUntil([&] {
        return MaskedLogText().find(
                   "空きソケットデータがなかったので accept を拒否しました \r\n") !=
               std::string::npos;
    }));
    EXPECT_EQ(Receive(peer, 1), "");  // turned away, not left waiting
    for (int slot = 0; slot < kNetworkSlots - 1; ++slot) g_Network.records[slot] = nullptr;
    // The listener still announces the next one.
    Connect();
    EXPECT_GE(Accepted(), 0);
}

TEST_F(NetworkTest, ChecksAndShutDown) {
    EXPECT_EQ(RecvSocket(-1), -1);
    EXPECT_EQ(SendSocket(0x30000000), -1);
    EXPECT_EQ(CloseNetWork(0x08000000), -1);
    EXPECT_EQ(CloseUdpSocketHandle(listener_), -1);  // not a UDP handle
    EXPECT_EQ(OnSocketEvent(12345, FD_READ), 0);
    EXPECT_NE(MaskedLogText().find("通信エラー No.1\r\n"), std::string::npos);
    int peer = Connect();
    int h = Accepted();
    GetSocketRecord(h)->error = 1;
    EXPECT_EQ(RecvSocket(h), -1);
    EXPECT_EQ(SendSocket(h), -1);
    GetSocketRecord(h)->error = 0;
    g_Network.receive_guard = 1;  // as from inside a receive
    EXPECT_EQ(RecvSocket(h), -1);
    g_Network.receive_guard = 0;
    ShutDownLibrary();
    EXPECT_EQ(Receive(peer, 1), "");
    const std::vector<std::string> lines =
        doriz_test::MaskedLogLines(doriz_test::ReadFileBytes("Log.txt"));
    size_t at = 0;
    while (at < lines.size() && lines[at] != "#:ネットワーク関連の終了処理を行います ") ++at;
    ASSERT_LT(at + 1, lines.size());
    EXPECT_EQ(lines[at + 1], "#:ネットワーク関連の終了処理は完了しました");
    EXPECT_EQ(g_Network.started, 0);
    EXPECT_EQ(CountLiveBlocks(), 0);
}

// The fuzz target's seeds are made here. Set DORIZ_WRITE_NET_SEEDS=1 to (re)write them into
// fuzz/corpus/net_receive; every run sends each committed seed down the receive path as the
// target does and checks what the handle took from it.
struct Seed {
    std::string bytes;
    int complete_bytes;  // -1: the handle fails on the stream
};

std::map<std::string, Seed> NetSeeds() {
    std::map<std::string, Seed> seeds;
    seeds["one_block.bin"] = {Header(10) + "0123456789", 10};
    seeds["blocks_and_empty.bin"] = {Header(3) + "abc" + Header(0) + Header(5) + "hello", 8};
    seeds["block_cut_short.bin"] = {Header(100) + "short", 0};
    seeds["header_cut_short.bin"] = {Header(7).substr(0, 2), 0};
    seeds["length_past_cap.bin"] = {Header(static_cast<uint32_t>(kMaxReceiveBytes) + 1), -1};
    seeds["length_negative.bin"] = {Header(0xFFFFFFF0u) + "abc", -1};
    return seeds;
}

TEST_F(NetworkTest, FuzzSeedsTakeTheReceivePath) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(DORIZ_SOURCE_DIR) / "fuzz" / "corpus" / "net_receive";
    const std::map<std::string, Seed> seeds = NetSeeds();
    if (std::getenv("DORIZ_WRITE_NET_SEEDS") != nullptr) {
        fs::create_directories(dir);
        for (const auto& [name, seed] : seeds)
            std::ofstream(dir / name, std::ios::binary) << seed.bytes;
    }
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ASSERT_EQ(seeds.count(name), 1u);
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        ASSERT_EQ(bytes.str(), seeds.at(name).bytes);
        int peer = Connect();
        int h = Accepted();
        SocketRecord* r = GetSocketRecord(h);
        ASSERT_NE(r, nullptr);
        Send(peer, bytes.str());
        const int want = seeds.at(name).complete_bytes;
        if (want >= 0) {
            ASSERT_TRUE(PumpUntil([&] { return r->complete_bytes == want && r->error == 0; }));
            ::shutdown(peer, SHUT_WR);
        }
        ASSERT_TRUE(PumpUntil([&] { return GetSocketRecord(h) == nullptr; }));
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<int>(seeds.size()));
    EXPECT_EQ(g_Network.handle_count, 1);
}

}  // namespace

#include "library/system/network.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "library/system/log.h"
#include "library/system/memory.h"
#include "library/system/message_pump.h"
#include "library/system/system_data.h"
#include "library/system/time_wait.h"

NetworkState g_Network;

namespace {

constexpr int kAcceptSlots = kNetworkSlots - 1;
constexpr int kListeningSlot = kNetworkSlots - 1;
constexpr int32_t kHandleKindMask = 0x78000000;
constexpr int32_t kHandleCheckMask = 0x07FF0000;
constexpr int32_t kDrainMs = 1000;
constexpr char kSocketWindowClass[] = "DoRizSocketWindow";
constexpr size_t kMaxHostName = 253;
constexpr int32_t kReceiveStep = 64 << 10;

// The winsock calls, through the table of ws2_32 exports.
template <auto Fn>
auto Ws(FARPROC p) {
    return reinterpret_cast<decltype(Fn)>(p);
}
#define WS(name) Ws<&winsock::name>(g_System.ws2_32.name)

int Slot(int handle) {
    return handle & 0xFFFF;
}

int MakeHandle(int check, int slot) {
    return ((check | 0x3000) << 16) | slot;
}

// Slots are taken in turn and each has its own check value, so a closed handle's number comes
// back only after every slot has been through 2,047 handles.
// Kept through a restart of the network.
struct HandleTurns {
    int32_t next_slot;
    uint16_t checks[kNetworkSlots];
};
HandleTurns g_HandleTurns;

// Check values run 1 to 0x7FF: the bare tag names no handle.
int32_t NextCheck(int slot) {
    g_HandleTurns.checks[slot] = static_cast<uint16_t>(g_HandleTurns.checks[slot] % 0x7FF + 1);
    return g_HandleTurns.checks[slot];
}

int HandleOf(const SocketRecord* r) {
    return r->node.handle;
}

int Recv(SOCKET s, void* buffer, int length, int flags) {
    return WS(recv)(s, static_cast<char*>(buffer), length, flags);
}

int Send(SOCKET s, const void* buffer, int length) {
    return WS(send)(s, static_cast<const char*>(buffer), length, 0);
}

// After a failed send: a full socket goes on with the next FD_WRITE, anything else has lost
// the connection for good.
void NoteSendFailure(SocketRecord* r) {
    if (WS(WSAGetLastError)() != WSAEWOULDBLOCK) r->send_failed = 1;
}

// The socket window's procedure: socket events, and the close that TerminateNetWork posts.
LRESULT CALLBACK SocketWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kSocketMessage) return OnSocketEvent(wparam, lparam);
    if (message == WM_DESTROY) g_Network.socket_window_destroyed = 1;
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

HWND MakeSocketWindow() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = SocketWindowProc;
    wc.hInstance = g_System.instance;
    wc.lpszClassName = kSocketWindowClass;
    RegisterClassA(&wc);
    // A child of the main window, so that no window of its own reaches the screen.
    HWND parent = g_System.main_window;
    return CreateWindowExA(0, kSocketWindowClass, "", parent ? WS_CHILD : WS_POPUP, 0, 0, 0, 0,
                           parent, nullptr, g_System.instance, nullptr);
}

SocketRecord* NewRecord() {
    auto* r = static_cast<SocketRecord*>(AllocMemory(sizeof(SocketRecord)));
    if (r != nullptr) std::memset(r, 0, sizeof *r);
    return r;
}

void MakeSpare() {
    if (g_Network.has_spare) return;
    const SOCKET s = WS(socket)(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    g_Network.spare = s;
    g_Network.has_spare = s != INVALID_SOCKET;
}

void ReleaseSpare() {
    if (g_Network.has_spare) WS(closesocket)(g_Network.spare);
    g_Network.has_spare = 0;
}

void DropRecord(SocketRecord* r, int slot) {
    RemoveLinkedListNode(&r->node);
    ReleaseRingBuffer(&r->receive_ring);
    ReleaseRingBuffer(&r->send_ring);
    ReleaseRingBuffer(&r->block_lengths);
    if (g_Network.listening == r) {
        g_Network.listening = nullptr;
        g_Network.accept_paused = 0;
        ReleaseSpare();
    }
    FreeMemory(r);
    g_Network.records[slot] = nullptr;
}

// A connection that cannot be given a handle is taken and closed, so its peer learns of the
// refusal and the listening socket goes on announcing the next one.
void RefusePendingConnection() {
    SOCKET s = WS(accept)(g_Network.listening->socket, nullptr, nullptr);
    if (s != INVALID_SOCKET) WS(closesocket)(s);
}

// Out of descriptors, the connection waiting at the listener would be announced again at every
// look for events: the spare descriptor is given up to take it and close it, or, with none to
// give, announcements stop until the pump can make one.
int RefuseWithoutDescriptors() {
    if (g_Network.has_spare) {
        ReleaseSpare();
        RefusePendingConnection();
        WriteLog("ディスクリプタが足りないので接続を拒否しました\n");
        MakeSpare();
        if (g_Network.has_spare) return -1;
    }
    WS(WSAAsyncSelect)(g_Network.listening->socket, g_Network.socket_window, 0, 0);
    g_Network.accept_paused = 1;
    WriteLog("ディスクリプタが空くまで接続を待たせます\n");
    return -1;
}

// Once a descriptor is free again, the listener announces the waiting connections anew.
void ResumeAccepting() {
    if (!g_Network.accept_paused || g_Network.listening == nullptr) return;
    MakeSpare();
    if (!g_Network.has_spare) return;
    if (WS(WSAAsyncSelect)(g_Network.listening->socket, g_Network.socket_window, kSocketMessage,
                           FD_ACCEPT) == 0)
        g_Network.accept_paused = 0;
}

// The checks that RecvSocket and SendSocket share.
SocketRecord* UsableRecord(int handle, int32_t guard) {
    if (!g_Network.started) return nullptr;
    SocketRecord* r = GetSocketRecord(handle);
    if (r == nullptr || r->udp || guard || !r->in_use || r->error) return nullptr;
    return r;
}

void LogRingFailure(SocketRecord* r, uint32_t length) {
    WriteLogFormat(
        "受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %u byte)", length);
    r->error = 1;
}

// Receives up to `want` bytes into the ring at its write position, wrapping at its end; the
// bytes that arrived, or -1 when the first receive failed.
int ReceiveIntoRing(SocketRecord* r, int32_t want) {
    RingBuffer& ring = r->receive_ring;
    NormalizeRingBuffer(&ring);
    if (ring.write_pos + want <= ring.size) {
        int got = Recv(r->socket, ring.data + ring.write_pos, want, 0);
        if (got < 0) return -1;
        ring.write_pos += got;
        return got;
    }
    const int32_t first = ring.size - ring.write_pos;
    int got = Recv(r->socket, ring.data + ring.write_pos, first, 0);
    if (got < 0) return -1;
    ring.write_pos += got;
    if (got == first) {
        int more = Recv(r->socket, ring.data, want - first, 0);
        ring.write_pos = more > 0 ? more : 0;
        if (more > 0) got += more;
    }
    return got;
}

// Sends up to `want` bytes from the send ring's read position, wrapping at its end; the bytes
// that went, or -1 when the first send failed.
int SendFromRing(SocketRecord* r, int32_t want) {
    RingBuffer& ring = r->send_ring;
    NormalizeRingBuffer(&ring);
    if (ring.read_pos + want <= ring.size) {
        int sent = Send(r->socket, ring.data + ring.read_pos, want);
        if (sent < 0) return -1;
        ring.read_pos += sent;
        return sent;
    }
    const int32_t first = ring.size - ring.read_pos;
    int sent = Send(r->socket, ring.data + ring.read_pos, first);
    if (sent < 0) return -1;
    ring.read_pos += sent;
    if (sent == first) {
        int more = Send(r->socket, ring.data, want - first);
        ring.read_pos = more >= 0 ? more : 0;
        if (more > 0) sent += more;
    }
    return sent;
}

int32_t Elapsed(int32_t since) {
    return (ReadTickMilliseconds() - since) & 0x7FFFFFFF;
}

// Without framing: takes what the socket holds, as far as the ring's cap allows; what is left
// waits in the socket, so a slow reader holds the peer back instead of failing.
int ReceiveRaw(SocketRecord* r) {
    constexpr int32_t kStep = 64 << 10;
    for (;;) {
        const int32_t room = kMaxReceiveBytes - r->receive_ring.stored;
        if (room <= 0) return 0;
        const int32_t want = room < kStep ? room : kStep;
        if (ReserveRingBuffer(&r->receive_ring, want) != 0) {
            LogRingFailure(r, static_cast<uint32_t>(want));
            return -1;
        }
        const int got = ReceiveIntoRing(r, want);
        if (got <= 0) return 0;
        r->receive_ring.stored += got;
        r->complete_bytes += got;
        if (got < want) return 0;
    }
}

void SendRaw(SocketRecord* r) {
    while (r->send_ring.stored > 0) {
        const int sent = SendFromRing(r, r->send_ring.stored);
        if (sent < 0) {
            NoteSendFailure(r);
            return;
        }
        r->send_ring.stored -= sent;
        if (sent == 0) return;
    }
}

// Answers, one record at a time until none is marked, the events that came while a send or a
// receive held its guard: `missed` marks them, `answer` is the send or the receive.
void AnswerMissedEvents(int32_t SocketRecord::*missed, int (*answer)(int)) {
    for (bool again = true; again;) {
        again = false;
        for (LinkedListNode* n = g_Network.list_head.next; n && n != &g_Network.list_tail;
             n = n->next) {
            auto* r = static_cast<SocketRecord*>(n->data);
            if (!(r->*missed)) continue;
            r->*missed = 0;
            answer(HandleOf(r));
            again = true;
            break;
        }
    }
}

void SendMissedWrites() {
    AnswerMissedEvents(&SocketRecord::write_missed, SendSocket);
}

// The bytes a missed FD_READ announced are announced by no other event, so a block larger than
// the socket's buffer would wait for the peer's next send.
void ReceiveMissedReads() {
    static bool answering = false;  // an inner receive leaves them to the loop already running
    if (answering) return;
    answering = true;
    AnswerMissedEvents(&SocketRecord::read_missed, RecvSocket);
    answering = false;
}

// A new pass: each handle's share of receives (or only `only`'s) starts again, and the bytes a
// spent share left in a socket are taken first, once each.
void StartSocketPass(SocketRecord* only) {
    for (int slot = 0; slot < kNetworkSlots; ++slot) {
        SocketRecord* r = g_Network.records[slot];
        if (r == nullptr || (only != nullptr && r != only)) continue;
        r->receive_calls = 0;
        if (!r->read_deferred || g_Network.receive_guard) continue;
        r->read_deferred = 0;
        RecvSocket(HandleOf(r));
    }
}

// The length of the next block to send: the oldest send's. Bytes queued without a length go as
// one block.
int32_t NextBlockLength(SocketRecord* r) {
    uint8_t length[4];
    if (ReadRingBuffer(&r->block_lengths, length, 4, 1) != 0) return r->send_ring.stored;
    return static_cast<int32_t>(length[0] | length[1] << 8 | length[2] << 16 |
                                static_cast<uint32_t>(length[3]) << 24);
}

// The next free slot below the listening socket's in turn, or -1.
int FreeSlot() {
    for (int i = 0; i < kAcceptSlots; ++i) {
        const int slot = (g_HandleTurns.next_slot + i) % kAcceptSlots;
        if (g_Network.records[slot] != nullptr) continue;
        g_HandleTurns.next_slot = (slot + 1) % kAcceptSlots;
        return slot;
    }
    return -1;
}

// A new record in `slot`, linked and counted, with the next check value; null when there is
// no memory (after the log line).
SocketRecord* AddRecord(int slot, SOCKET s, int udp) {
    SocketRecord* r = NewRecord();
    if (r == nullptr) {
        WriteLog("ソケット用のメモリの確保に失敗しました\n");
        return nullptr;
    }
    r->in_use = r->owned = 1;
    r->udp = udp;
    r->socket = s;
    r->framing_on = udp ? 0 : !g_Network.framing_off;
    r->check = NextCheck(slot);
    AddLinkedListNode(&g_Network.list_head, &r->node, MakeHandle(r->check, slot), r);
    g_Network.records[slot] = r;
    ++g_Network.handle_count;
    return r;
}

// Bytes or empty blocks still to go; what a block length announces, with framing.
bool SendPending(const SocketRecord* r) {
    return r->send_ring.stored > 0 || r->block_lengths.stored > 0 || r->header_bytes_left > 0 ||
           r->block_bytes_left > 0;
}

// A send may go while the connection lasts, and after the peer's close without an error: the
// peer has only stopped sending and may still read.
bool MaySend(const SocketRecord* r) {
    return !r->error && !r->send_failed && (r->connected || r->peer_finished);
}

// The program's calls start the network themselves.
bool EnsureStarted(const char* function) {
    if (StartNetWork() == 0) return true;
    WriteLogFormat("%s: ネットワークを開始できませんでした", function);
    return false;
}

// A TCP connection handle (not the listening one) or a UDP handle, as `udp` asks; null after
// the log line.
SocketRecord* ProgramRecord(int handle, int udp, const char* function) {
    SocketRecord* r = g_Network.started ? GetSocketRecord(handle) : nullptr;
    if (r == nullptr || !r->in_use || r->udp != udp || r == g_Network.listening) {
        WriteLogFormat("%s: ネットワークハンドル値が異常です(%d)", function, handle);
        return nullptr;
    }
    return r;
}

bool CheckBuffer(const void* buffer, int size, int limit, const char* function) {
    if (size < 0 || size > limit) {
        WriteLogFormat("%s: サイズが範囲外です(%d)", function, size);
        return false;
    }
    if (buffer == nullptr && size > 0) {
        WriteLogFormat("%s: バッファのアドレスが NULL です", function);
        return false;
    }
    return true;
}

// A dotted IPv4 address or a host name, in network byte order; false after the log line.
bool ResolveAddress(const char* address, int port, int lowest_port, ULONG* out,
                    const char* function) {
    if (address == nullptr) {
        WriteLogFormat("%s: アドレスが NULL です", function);
        return false;
    }
    if (port < lowest_port || port > 0xFFFF) {
        WriteLogFormat("%s: ポート番号が範囲外です(%d)", function, port);
        return false;
    }
    const ULONG dotted = WS(inet_addr)(address);
    if (dotted != INADDR_NONE || std::strcmp(address, "255.255.255.255") == 0) {
        *out = dotted;
        return true;
    }
    // Digits and dots that are no address (999.1.1.1) name no host, nor does a name longer than
    // a host name can be: neither is asked of the resolver.
    const size_t length = strnlen(address, kMaxHostName + 1);
    if (length > kMaxHostName || std::strspn(address, "0123456789.") == length) {
        WriteLogFormat("%s: %.200s は IPv4 アドレスでもホスト名でもありません", function, address);
        return false;
    }
    const HOSTENT* host = address[0] != '\0' ? WS(gethostbyname)(address) : nullptr;
    if (host == nullptr || host->h_length != 4 || host->h_addr_list[0] == nullptr) {
        LogNetworkError("%s: %.200s の IPv4 アドレスが見つかりませんでした", function, address);
        return false;
    }
    std::memcpy(out, host->h_addr_list[0], 4);
    return true;
}

SOCKADDR_IN MakeAddress(ULONG address, int port) {
    SOCKADDR_IN at{};
    at.sin_family = AF_INET;
    at.sin_port = Ws<&winsock::htons>(g_System.ws2_32.htons)(static_cast<USHORT>(port));
    at.sin_addr.addr = address;
    return at;
}

void CloseProgramRecord(SocketRecord* r) {
    WS(WSAAsyncSelect)(r->socket, g_Network.socket_window, 0, 0);
    WS(closesocket)(r->socket);
    DropRecord(r, Slot(HandleOf(r)));
    --g_Network.handle_count;
}

// Bytes a program can read now: those of whole blocks with framing, the stream's without.
int32_t Readable(const SocketRecord* r) {
    return r->complete_bytes;
}

// Waits up to `ms` for the socket to be ready to write (or failed), in real time: on a virtual
// clock the wait then still lasts as long as the kernel needs. The tick is moved by at least
// the span waited, so a timeout counted on it ends on either clock.
void WaitUntilWritable(SOCKET s, int32_t ms) {
    winsock::fd_set writable{}, failed{};
    writable.fd_count = failed.fd_count = 1;
    writable.fd_array[0] = failed.fd_array[0] = s;
    const winsock::timeval span{0, ms * 1000};
    const int32_t before = ReadTickMilliseconds();
    if (WS(select)(0, nullptr, &writable, &failed, &span) > 0) return;
    const int32_t spent = Elapsed(before);
    if (spent < ms) Sleep(static_cast<DWORD>(ms - spent));
}

uint8_t g_UdpBuffer[65536];

}  // namespace

int StartNetWork() {
    if (g_Network.started) return 0;
    if (g_System.ws2_32.WSAStartup == nullptr)
        return WriteLog("StartNetWork: WinSock が読み込まれていません\n");
    WSADATA data;
    if (WS(WSAStartup)(0x0202, &data) != 0)
        return WriteLog("StartNetWork: WinSock を初期化できませんでした\n");
    const int32_t framing_off = g_Network.framing_off;
    std::memset(&g_Network, 0, sizeof g_Network);
    g_Network.framing_off = framing_off;
    InitLinkedList(&g_Network.list_head, &g_Network.list_tail);
    g_Network.socket_window = MakeSocketWindow();
    if (g_Network.socket_window == nullptr) {
        WS(WSACleanup)();
        return WriteLog("StartNetWork: ソケット用のウインドウを作成できませんでした\n");
    }
    g_Network.started = 1;
    return 0;
}

int OpenListeningSocket(const char* address, int port) {
    constexpr char kName[] = "OpenListeningSocket";
    if (!g_Network.started) {
        WriteLogFormat("%s: ネットワークが開始されていません", kName);
        return -1;
    }
    // A null address listens on every address, as "0.0.0.0" does.
    ULONG on = 0;
    if (!ResolveAddress(address != nullptr ? address : "0.0.0.0", port, 0, &on, kName)) return -1;
    if (g_Network.records[kListeningSlot] != nullptr) {
        WriteLogFormat("%s: 待ち受け用のソケットは既に開かれています", kName);
        return -1;
    }
    SOCKET s = WS(socket)(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return LogNetworkError("%s: ソケットを作成できませんでした", kName);
    const SOCKADDR_IN at = MakeAddress(on, port);
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&on);
    SocketRecord* r = nullptr;
    if (WS(bind)(s, reinterpret_cast<const SOCKADDR*>(&at), sizeof at) != 0 ||
        WS(listen)(s, 16) != 0 ||
        WS(WSAAsyncSelect)(s, g_Network.socket_window, kSocketMessage, FD_ACCEPT) != 0) {
        LogNetworkError("%s: %d.%d.%d.%d:%d で待ち受けられませんでした", kName, ip[0], ip[1], ip[2],
                        ip[3], port);
        WS(closesocket)(s);
        return -1;
    }
    if ((r = NewRecord()) == nullptr) {
        WriteLog("ソケット用のメモリの確保に失敗しました\n");
        WS(closesocket)(s);
        return -1;
    }
    r->in_use = 1;
    r->socket = s;
    r->check = NextCheck(kListeningSlot);
    const int handle = MakeHandle(r->check, kListeningSlot);
    AddLinkedListNode(&g_Network.list_head, &r->node, handle, r);
    g_Network.records[kListeningSlot] = r;
    g_Network.listening = r;
    ++g_Network.handle_count;
    MakeSpare();
    return handle;
}

SocketRecord* GetSocketRecord(int handle) {
    if (handle < 0 || (handle & kHandleKindMask) != kNetworkHandleTag) return nullptr;
    const int slot = Slot(handle);
    if (slot >= kNetworkSlots) return nullptr;
    SocketRecord* r = g_Network.records[slot];
    if (r == nullptr || r->check != ((handle & kHandleCheckMask) >> 16)) return nullptr;
    return r;
}

int RecvSocket(int handle) {
    SocketRecord* r = UsableRecord(handle, g_Network.receive_guard);
    if (r == nullptr) return -1;
    g_Network.receive_guard = 1;
    if (!r->framing_on) {
        const int result = ReceiveRaw(r);
        g_Network.receive_guard = 0;
        ReceiveMissedReads();
        return result;
    }
    PumpSocketMessages(0);
    int result = 0;
    for (;;) {
        // The rest waits in the socket for the next pass; nothing announces it again, as no
        // receive answers the last announcement.
        if (r->receive_calls >= kReceiveCallsPerPass) {
            r->read_deferred = 1;
            break;
        }
        ++r->receive_calls;
        // The header is taken as it comes: bytes left waiting for the rest of it would be
        // announced by no event, and the peer may be held back until they are read.
        if (r->bytes_expected == 0) {
            const int got = Recv(r->socket, r->header + r->header_got, 4 - r->header_got, 0);
            if (got <= 0) break;
            r->header_got += got;
            if (r->header_got < 4) continue;
            r->header_got = 0;
            const uint8_t* h = r->header;
            const uint32_t length = static_cast<uint32_t>(h[0]) | h[1] << 8 | h[2] << 16 |
                                    static_cast<uint32_t>(h[3]) << 24;
            // A peer's length is taken only as far as the ring may grow.
            if (length > static_cast<uint32_t>(kMaxReceiveBytes - r->receive_ring.stored)) {
                LogRingFailure(r, length);
                result = -1;
                break;
            }
            r->bytes_expected = static_cast<int32_t>(length);
            r->last_block_size = static_cast<int32_t>(length);
            // An empty block counts as something that arrived, or the blocks behind it would
            // wait for an FD_READ that this receive has already answered.
            if (length == 0) continue;
        }
        // The ring grows as the bytes come, not by what a header announces: a receive fills
        // the room it has, or a step more.
        const RingBuffer& ring = r->receive_ring;
        const int32_t unused = ring.size - ring.stored;
        const int32_t room = unused > kReceiveStep ? unused : kReceiveStep;
        const int32_t want = r->bytes_expected < room ? r->bytes_expected : room;
        if (ReserveRingBuffer(&r->receive_ring, want) != 0) {
            LogRingFailure(r, static_cast<uint32_t>(r->last_block_size));
            result = -1;
            break;
        }
        const int got = ReceiveIntoRing(r, want);
        if (got <= 0) break;
        r->receive_ring.stored += got;
        r->bytes_expected -= got;
        if (r->bytes_expected == 0) r->complete_bytes += r->last_block_size;
        // A block cut short by what the socket held goes on until the socket would block: the
        // peer may be held back by the bytes still unread.
        if (PumpSocketMessages(0) != 0) break;
    }
    g_Network.receive_guard = 0;
    ReceiveMissedReads();
    return result;
}

int SendSocket(int handle) {
    SocketRecord* r = UsableRecord(handle, g_Network.send_guard);
    if (r == nullptr) return -1;
    if (!r->framing_on) {
        SendRaw(r);
        return 0;
    }
    if (!SendPending(r)) return 0;
    g_Network.send_guard = 1;
    PumpSocketMessages(0);
    for (;;) {
        // The header goes out of the block length field, little-endian.
        uint8_t header[4];
        auto fill_header = [&] {
            const uint32_t n = static_cast<uint32_t>(r->block_bytes_left);
            header[0] = static_cast<uint8_t>(n);
            header[1] = static_cast<uint8_t>(n >> 8);
            header[2] = static_cast<uint8_t>(n >> 16);
            header[3] = static_cast<uint8_t>(n >> 24);
        };
        if (r->header_bytes_left > 0) {
            fill_header();
            const int sent =
                Send(r->socket, header + 4 - r->header_bytes_left, r->header_bytes_left);
            if (sent < 0) {
                NoteSendFailure(r);
                break;
            }
            r->header_bytes_left -= sent;
            if (r->header_bytes_left > 0) break;
        } else if (r->block_bytes_left == 0) {
            if (!SendPending(r)) break;
            // Each send is a block of its own, however many wait behind it.
            r->block_bytes_left = NextBlockLength(r);
            fill_header();
            const int sent = Send(r->socket, header, 4);
            if (sent < 0) {
                NoteSendFailure(r);
                r->block_bytes_left = 0;
                break;
            }
            if (r->block_lengths.stored >= 4) {
                uint8_t taken[4];
                ReadRingBuffer(&r->block_lengths, taken, 4, 0);
            }
            if (sent < 4) {
                r->header_bytes_left = 4 - sent;
                break;
            }
        }
        // An empty block is whole once its header has gone.
        if (r->block_bytes_left > 0) {
            const int sent = SendFromRing(r, r->block_bytes_left);
            if (sent < 0) {
                NoteSendFailure(r);
                break;
            }
            r->send_ring.stored -= sent;
            r->block_bytes_left -= sent;
            if (sent == 0 || r->block_bytes_left != 0) break;
        }
        if (PumpSocketMessages(0) != 0 || !SendPending(r)) break;
    }
    g_Network.send_guard = 0;
    SendMissedWrites();
    return 0;
}

int AcceptNetWork() {
    PumpSocketMessages(0);
    if (!g_Network.started || g_Network.listening == nullptr) return -1;
    const int slot = FreeSlot();
    if (slot < 0) {
        WriteLog("空きソケットデータがなかったので accept を拒否しました \n");
        RefusePendingConnection();
        return -1;
    }
    SOCKADDR_IN peer{};
    int length = sizeof peer;
    const SOCKET s =
        WS(accept)(g_Network.listening->socket, reinterpret_cast<SOCKADDR*>(&peer), &length);
    if (s == INVALID_SOCKET) {
        if (WS(WSAGetLastError)() == WSAEMFILE) return RefuseWithoutDescriptors();
        return LogNetworkError("%s", "acceptに失敗しました");
    }
    SocketRecord* r = NewRecord();
    if (r == nullptr) {
        WriteLog("ソケット用のメモリの確保に失敗しました\n");
        WS(closesocket)(s);
        return -1;
    }
    r->socket = s;
    if (WS(WSAAsyncSelect)(s, g_Network.socket_window, kSocketMessage,
                           FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        LogNetworkError("%s", "WSAAsyncSelectのエラー in AcceptNetWork");
        WS(closesocket)(s);
        FreeMemory(r);
        return -1;
    }
    r->in_use = r->connected = r->accepted = 1;
    r->framing_on = !g_Network.framing_off;
    r->auto_close = !g_Network.auto_close_off;
    std::memcpy(r->peer_address, peer.sin_addr.bytes, 4);
    r->peer_port = Ws<&winsock::ntohs>(g_System.ws2_32.ntohs)(peer.sin_port);
    r->check = NextCheck(slot);
    const int handle = MakeHandle(r->check, slot);
    AddLinkedListNode(&g_Network.list_head, &r->node, handle, r);
    g_Network.records[slot] = r;
    ++g_Network.handle_count;
    return handle;
}

// Before closing, a block on its way in and the queue on its way out get up to a second each;
// a peer that has gone ends the wait, as nothing more can come or go.
int CloseNetWork(int handle) {
    SocketRecord* r = GetSocketRecord(handle);
    if (!g_Network.started || r == nullptr || r->udp || !r->in_use) {
        WriteLogFormat("CloseNetWork: ネットワークハンドル値が異常です(%d)", handle);
        return -1;
    }
    PumpSocketMessages(0);
    int32_t start = ReadTickMilliseconds();
    while (r->bytes_expected > 0 && !r->error && Elapsed(start) < kDrainMs) {
        if (PumpSocketMessages(0) != 0) break;
        r->receive_calls = 0;  // the close waits for the block, whatever a pass may take
        RecvSocket(handle);
        if (r->closed) break;
    }
    start = ReadTickMilliseconds();
    while (SendPending(r) && MaySend(r) && Elapsed(start) < kDrainMs) {
        if (PumpSocketMessages(0) != 0) break;
        SendSocket(handle);
        // A peer that reads nothing is waited for, not spun on.
        const int32_t left = kDrainMs - Elapsed(start);
        if (SendPending(r) && left > 0) WaitUntilWritable(r->socket, left < 10 ? left : 10);
    }
    if (SendPending(r))
        WriteLogFormat("CloseNetWork: 送信できなかった %d byte を破棄しました(%d)",
                       r->send_ring.stored, handle);
    WS(WSAAsyncSelect)(r->socket, g_Network.socket_window, 0, 0);
    WS(closesocket)(r->socket);
    r->in_use = r->connected = r->state = 0;
    r->closed = 1;
    DropRecord(r, Slot(handle));
    --g_Network.handle_count;
    return 0;
}

int CloseUdpSocketHandle(int handle) {
    SocketRecord* r = GetSocketRecord(handle);
    if (!g_Network.started || r == nullptr || !r->udp) {
        WriteLogFormat("CloseUdpSocketHandle: ネットワークハンドル値が異常です(%d)", handle);
        return -1;
    }
    WS(WSAAsyncSelect)(r->socket, g_Network.socket_window, 0, 0);
    WS(closesocket)(r->socket);
    DropRecord(r, Slot(handle));
    --g_Network.handle_count;
    return 0;
}

int PumpSocketMessages(int close_finished) {
    if (g_Network.socket_window == nullptr || !g_Network.started) return 0;
    if (close_finished) {
        StartSocketPass(nullptr);
        ResumeAccepting();
        for (int slot = 0; slot < kNetworkSlots; ++slot) {
            SocketRecord* r = g_Network.records[slot];
            // A handle the program holds is the program's to close.
            if (r == nullptr || !r->in_use || r->udp || r->owned) continue;
            if (r->error || (!r->connected && r->closed && r->auto_close))
                CloseNetWork(HandleOf(r));
        }
    }
    MSG msg;
    while (PeekMessageA(&msg, g_Network.socket_window, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return 0;
}

int TerminateNetWork() {
    if (!g_Network.started) return 0;
    WriteLog("ネットワーク関連の終了処理を行います \n");
    for (int slot = 0; slot < kNetworkSlots; ++slot) {
        SocketRecord* r = g_Network.records[slot];
        if (r == nullptr) continue;
        if (r->udp)
            CloseUdpSocketHandle(HandleOf(r));
        else if (r->in_use)
            CloseNetWork(HandleOf(r));
        else
            DropRecord(r, slot);  // a record no longer in use still goes
    }
    if (g_Network.socket_window != nullptr) {
        PostMessageA(g_Network.socket_window, WM_CLOSE, 0, 0);
        PumpSocketMessages(0);
    }
    std::memset(&g_Network, 0, sizeof g_Network);
    WS(WSACleanup)();
    WriteLog("ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

LRESULT OnSocketEvent(WPARAM wparam, LPARAM lparam) {
    const SOCKET s = static_cast<SOCKET>(wparam);
    SocketRecord* r = nullptr;
    for (LinkedListNode* n = g_Network.list_head.next; n && n != &g_Network.list_tail; n = n->next)
        if (static_cast<SocketRecord*>(n->data)->socket == s) {
            r = static_cast<SocketRecord*>(n->data);
            break;
        }
    if (r == nullptr) {
        WriteLog("通信エラー No.1\n");
        return 0;
    }
    const int event = WSAGETSELECTEVENT(lparam), error = WSAGETSELECTERROR(lparam);
    const int handle = HandleOf(r);
    if (r->udp) {
        if (event == FD_READ) r->udp_readable = 1;
        if (event == FD_WRITE) r->udp_writable = 1;
        return 1;
    }
    switch (event) {
        case FD_READ:
            // One that comes while a receive pumps would be lost to the guard: it is answered
            // when the receive ends.
            if (g_Network.receive_guard)
                r->read_missed = 1;
            else
                RecvSocket(handle);
            break;
        case FD_WRITE:
            // One that comes while a send pumps would be lost to the guard, and no other
            // comes until a send fills the socket again: it is answered when the send ends.
            if (g_Network.send_guard)
                r->write_missed = 1;
            else
                SendSocket(handle);
            break;
        case FD_ACCEPT:
            return AcceptNetWork();
        case FD_CONNECT:
            if (error == 0) r->connected = 1;
            r->connect_error = error;
            break;
        case FD_CLOSE:
            // The peer has gone, or only stopped sending: the connection counts as closed for
            // reading, so the pump can close it; sends go on after a close without an error.
            r->connected = 0;
            r->closed = 1;
            r->peer_finished = error == 0;
            if (error != 0) {
                WriteLogFormat("ネットワークログ。接続が切断されました[%d]", error);
                ++g_Network.close_lines;
            } else if (r->framing_on && r->bytes_expected > 0) {
                WriteLogFormat(
                    "ネットワークログ。ブロックの途中で接続が閉じられました(残り %d byte)",
                    r->bytes_expected);
            }
            break;
        default:
            break;
    }
    return 1;
}

int LogNetworkError(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const int code = g_System.ws2_32.WSAGetLastError ? WS(WSAGetLastError)() : 0;
    WriteLogFormat("ネットワークログ。%s[%d]", text, code);
    return -1;
}

int TakeAcceptedSocket() {
    if (!g_Network.started) return -1;
    // The list runs from the newest handle to the oldest.
    for (LinkedListNode* n = g_Network.list_tail.previous; n && n != &g_Network.list_head;
         n = n->previous) {
        auto* r = static_cast<SocketRecord*>(n->data);
        if (!r->accepted || r->owned || !r->in_use) continue;
        r->owned = 1;
        r->auto_close = 0;
        return HandleOf(r);
    }
    return -1;
}

int ConnectSocket(const char* address, int port) {
    constexpr char kName[] = "ConnectSocket";
    // Said before the network is started, which would log lines of its own.
    if (address == nullptr) return WriteLogFormat("%s: アドレスが NULL です", kName);
    ULONG to = 0;
    if (!EnsureStarted(kName) || !ResolveAddress(address, port, 1, &to, kName)) return -1;
    const int slot = FreeSlot();
    if (slot < 0) {
        WriteLog("空きソケットデータがなかったので接続できませんでした\n");
        return -1;
    }
    const SOCKET s = WS(socket)(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return LogNetworkError("%s: ソケットを作成できませんでした", kName);
    // The notifications make the socket non-blocking before the connect starts.
    if (WS(WSAAsyncSelect)(s, g_Network.socket_window, kSocketMessage,
                           FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT) != 0) {
        LogNetworkError("WSAAsyncSelectのエラー in %s", kName);
        WS(closesocket)(s);
        return -1;
    }
    SocketRecord* r = AddRecord(slot, s, 0);
    if (r == nullptr) {
        WS(closesocket)(s);
        return -1;
    }
    const int handle = HandleOf(r);
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&to);
    std::memcpy(r->peer_address, ip, 4);
    r->peer_port = port;
    const SOCKADDR_IN at = MakeAddress(to, port);
    if (WS(connect)(s, reinterpret_cast<const SOCKADDR*>(&at), sizeof at) == 0) {
        r->connected = 1;
        return handle;
    }
    const char* failure = nullptr;
    int code = WS(WSAGetLastError)();
    if (code == WSAEWOULDBLOCK) {
        // The window keeps being served while the connection is made; a program that must end
        // meanwhile ends the wait.
        const int32_t start = ReadTickMilliseconds();
        for (;;) {
            const int quit = PumpWindowMessages();
            PumpSocketMessages(0);
            if (r->connected) return handle;
            if (r->connect_error != 0) {
                code = r->connect_error;
                failure = "への接続に失敗しました";
                break;
            }
            if (quit != 0) {
                code = 0;
                failure = "への接続を中断しました";
                break;
            }
            const int32_t left = kConnectTimeoutMs - Elapsed(start);
            if (left <= 0) {
                code = WSAETIMEDOUT;
                failure = "への接続が時間内に終わりませんでした";
                break;
            }
            WaitUntilWritable(s, left < 10 ? left : 10);
        }
    } else {
        failure = "への接続に失敗しました";
    }
    WriteLogFormat("ネットワークログ。%d.%d.%d.%d:%d %s[%d]", ip[0], ip[1], ip[2], ip[3], port,
                   failure, code);
    CloseProgramRecord(r);
    return -1;
}

int SendSocketData(int handle, const void* data, int size) {
    constexpr char kName[] = "SendSocketData";
    SocketRecord* r = ProgramRecord(handle, 0, kName);
    if (r == nullptr || !CheckBuffer(data, size, kMaxSendQueueBytes, kName)) return -1;
    // A break the pump learns of here has said why in its own line: the call adds none.
    const int32_t close_lines = g_Network.close_lines;
    PumpSocketMessages(0);
    if (!MaySend(r)) {
        if (g_Network.close_lines == close_lines)
            WriteLogFormat("%s: 接続が切れているので送信できません(%d)", kName, handle);
        return -1;
    }
    if (size > kMaxSendQueueBytes - r->send_ring.stored) {
        WriteLogFormat("%s: 送信待ちのデータが多すぎます(%d + %d byte)", kName, r->send_ring.stored,
                       size);
        return -1;
    }
    // Without framing an empty send has nothing to put on the wire; with it, it is a block.
    if (size == 0 && !r->framing_on) return 0;
    // Both rings have room before anything is queued, so a failure queues nothing.
    if ((r->framing_on && ReserveRingBuffer(&r->block_lengths, 4) != 0) ||
        ReserveRingBuffer(&r->send_ring, size) != 0)
        return -1;
    if (r->framing_on) {
        RingBuffer& lengths = r->block_lengths;
        for (int i = 0; i < 4; ++i) {
            lengths.data[lengths.write_pos] =
                static_cast<uint8_t>(static_cast<uint32_t>(size) >> (8 * i));
            lengths.write_pos = (lengths.write_pos + 1) % lengths.size;
        }
        lengths.stored += 4;
    }
    if (size > 0) {
        RingBuffer& ring = r->send_ring;
        const auto* bytes = static_cast<const uint8_t*>(data);
        const int32_t first = ring.size - ring.write_pos < size ? ring.size - ring.write_pos : size;
        std::memcpy(ring.data + ring.write_pos, bytes, static_cast<size_t>(first));
        std::memcpy(ring.data, bytes + first, static_cast<size_t>(size - first));
        ring.write_pos = (ring.write_pos + size) % ring.size;
        ring.stored += size;
    }
    SendSocket(handle);
    if (r->send_failed) {
        if (g_Network.close_lines == close_lines)
            LogNetworkError("%s: 送信に失敗しました(%d)", kName, handle);
        return -1;
    }
    return 0;
}

int ReceiveSocketData(int handle, void* buffer, int size, int peek) {
    constexpr char kName[] = "ReceiveSocketData";
    SocketRecord* r = ProgramRecord(handle, 0, kName);
    if (r == nullptr || !CheckBuffer(buffer, size, 0x7FFFFFFF, kName)) return -1;
    StartSocketPass(r);
    PumpSocketMessages(0);
    const int32_t count = Readable(r) < size ? Readable(r) : size;
    if (count == 0) return 0;
    ReadRingBuffer(&r->receive_ring, buffer, count, peek != 0);
    if (peek == 0) {
        r->complete_bytes -= count;
        // Bytes left in the socket while the ring was full come in now.
        if (!r->framing_on) RecvSocket(handle);
    }
    return count;
}

int GetSocketReceivedSize(int handle) {
    SocketRecord* r = ProgramRecord(handle, 0, "GetSocketReceivedSize");
    if (r == nullptr) return -1;
    StartSocketPass(r);
    PumpSocketMessages(0);
    return Readable(r);
}

int IsSocketConnected(int handle) {
    SocketRecord* r = ProgramRecord(handle, 0, "IsSocketConnected");
    if (r == nullptr) return -1;
    StartSocketPass(r);
    PumpSocketMessages(0);
    const bool open = r->connected && !r->closed && !r->error && !r->send_failed;
    return open || Readable(r) > 0 ? 1 : 0;
}

int OpenUdpSocket(int port) {
    constexpr char kName[] = "OpenUdpSocket";
    if (port < -1 || port > 0xFFFF) {
        WriteLogFormat("%s: ポート番号が範囲外です(%d)", kName, port);
        return -1;
    }
    if (!EnsureStarted(kName)) return -1;
    const int slot = FreeSlot();
    if (slot < 0) {
        WriteLog("空きソケットデータがなかったので UDP ソケットを作れませんでした\n");
        return -1;
    }
    const SOCKET s = WS(socket)(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return LogNetworkError("%s: ソケットを作成できませんでした", kName);
    const SOCKADDR_IN at = MakeAddress(INADDR_ANY, port < 0 ? 0 : port);
    if (WS(bind)(s, reinterpret_cast<const SOCKADDR*>(&at), sizeof at) != 0) {
        LogNetworkError("%s: ポート %d を使えませんでした", kName, port);
        WS(closesocket)(s);
        return -1;
    }
    if (WS(WSAAsyncSelect)(s, g_Network.socket_window, kSocketMessage, FD_READ | FD_WRITE) != 0) {
        LogNetworkError("WSAAsyncSelectのエラー in %s", kName);
        WS(closesocket)(s);
        return -1;
    }
    SocketRecord* r = AddRecord(slot, s, 1);
    if (r == nullptr) {
        WS(closesocket)(s);
        return -1;
    }
    return HandleOf(r);
}

int GetSocketLocalPort(int handle) {
    SocketRecord* r = g_Network.started ? GetSocketRecord(handle) : nullptr;
    if (r == nullptr || !r->in_use) {
        WriteLogFormat("GetSocketLocalPort: ネットワークハンドル値が異常です(%d)", handle);
        return -1;
    }
    SOCKADDR_IN at{};
    int length = sizeof at;
    if (WS(getsockname)(r->socket, reinterpret_cast<SOCKADDR*>(&at), &length) != 0)
        return LogNetworkError("GetSocketLocalPort: ポート番号を得られませんでした");
    return Ws<&winsock::ntohs>(g_System.ws2_32.ntohs)(at.sin_port);
}

int SendUdpData(int handle, const char* address, int port, const void* data, int size) {
    constexpr char kName[] = "SendUdpData";
    SocketRecord* r = ProgramRecord(handle, 1, kName);
    ULONG to = 0;
    if (r == nullptr || !CheckBuffer(data, size, kMaxUdpBytes, kName) ||
        !ResolveAddress(address, port, 1, &to, kName))
        return -1;
    const SOCKADDR_IN at = MakeAddress(to, port);
    const int sent = WS(sendto)(r->socket, static_cast<const char*>(data), size, 0,
                                reinterpret_cast<const SOCKADDR*>(&at), sizeof at);
    if (sent != size) return LogNetworkError("%s: 送信に失敗しました(%d)", kName, handle);
    return 0;
}

int ReceiveUdpData(int handle, char* address, int* port, void* buffer, int size, int peek) {
    constexpr char kName[] = "ReceiveUdpData";
    SocketRecord* r = ProgramRecord(handle, 1, kName);
    if (r == nullptr || !CheckBuffer(buffer, size, 0x7FFFFFFF, kName)) return -1;
    SOCKADDR_IN from{};
    int length = sizeof from;
    // The whole datagram comes into the library's buffer, so its size is known whatever the
    // caller's buffer holds.
    const int got =
        WS(recvfrom)(r->socket, reinterpret_cast<char*>(g_UdpBuffer), sizeof g_UdpBuffer,
                     peek != 0 ? MSG_PEEK : 0, reinterpret_cast<SOCKADDR*>(&from), &length);
    if (got < 0) {
        if (WS(WSAGetLastError)() == WSAEWOULDBLOCK) return 0;
        return LogNetworkError("%s: 受信に失敗しました(%d)", kName, handle);
    }
    if (got > 0 && size > 0)
        std::memcpy(buffer, g_UdpBuffer, static_cast<size_t>(got < size ? got : size));
    if (address != nullptr)
        std::snprintf(address, 16, "%d.%d.%d.%d", from.sin_addr.bytes[0], from.sin_addr.bytes[1],
                      from.sin_addr.bytes[2], from.sin_addr.bytes[3]);
    if (port != nullptr) *port = Ws<&winsock::ntohs>(g_System.ws2_32.ntohs)(from.sin_port);
    return got;
}

int SetSocketFraming(int on) {
    if (on != 0 && on != 1) {
        WriteLogFormat("SetSocketFraming: 値が範囲外です(%d)", on);
        return -1;
    }
    g_Network.framing_off = !on;
    return 0;
}

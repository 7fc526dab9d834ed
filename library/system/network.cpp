#include "library/system/network.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "library/system/log.h"
#include "library/system/memory.h"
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

int HandleOf(const SocketRecord* r) {
    return r->node.handle;
}

int Recv(SOCKET s, void* buffer, int length, int flags) {
    return WS(recv)(s, static_cast<char*>(buffer), length, flags);
}

int Send(SOCKET s, const void* buffer, int length) {
    return WS(send)(s, static_cast<const char*>(buffer), length, 0);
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

void DropRecord(SocketRecord* r, int slot) {
    RemoveLinkedListNode(&r->node);
    ReleaseRingBuffer(&r->receive_ring);
    ReleaseRingBuffer(&r->send_ring);
    if (g_Network.listening == r) g_Network.listening = nullptr;
    FreeMemory(r);
    g_Network.records[slot] = nullptr;
}

// A connection that cannot be given a handle is taken and closed, so its peer learns of the
// refusal and the listening socket goes on announcing the next one.
void RefusePendingConnection() {
    SOCKET s = WS(accept)(g_Network.listening->socket, nullptr, nullptr);
    if (s != INVALID_SOCKET) WS(closesocket)(s);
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
        "受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
        static_cast<int32_t>(length));
    r->error = 1;
}

// Receives into the ring at its write position, wrapping at its end; the bytes that arrived,
// or -1 when the first receive failed.
int ReceiveIntoRing(SocketRecord* r) {
    RingBuffer& ring = r->receive_ring;
    NormalizeRingBuffer(&ring);
    const int32_t want = r->bytes_expected;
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

// Sends from the send ring's read position, wrapping at its end; the bytes that went, or -1
// when the first send failed.
int SendFromRing(SocketRecord* r) {
    RingBuffer& ring = r->send_ring;
    NormalizeRingBuffer(&ring);
    const int32_t want = r->block_bytes_left;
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
    return (GetTickMilliseconds() - since) & 0x7FFFFFFF;
}

}  // namespace

int StartNetWork() {
    if (g_Network.started) return 0;
    if (g_System.ws2_32.WSAStartup == nullptr) return -1;
    WSADATA data;
    if (WS(WSAStartup)(0x0202, &data) != 0) return -1;
    std::memset(&g_Network, 0, sizeof g_Network);
    InitLinkedList(&g_Network.list_head, &g_Network.list_tail);
    g_Network.socket_window = MakeSocketWindow();
    if (g_Network.socket_window == nullptr) {
        WS(WSACleanup)();
        return -1;
    }
    g_Network.started = 1;
    return 0;
}

int OpenListeningSocket(const char* address, int port) {
    if (!g_Network.started || g_Network.records[kListeningSlot] != nullptr || port < 0 ||
        port > 0xFFFF)
        return -1;
    SOCKET s = WS(socket)(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    SOCKADDR_IN at{};
    at.sin_family = AF_INET;
    at.sin_port = Ws<&winsock::htons>(g_System.ws2_32.htons)(static_cast<USHORT>(port));
    at.sin_addr.addr = WS(inet_addr)(address ? address : "0.0.0.0");
    SocketRecord* r = nullptr;
    if (WS(bind)(s, reinterpret_cast<SOCKADDR*>(&at), sizeof at) != 0 || WS(listen)(s, 16) != 0 ||
        WS(WSAAsyncSelect)(s, g_Network.socket_window, kSocketMessage, FD_ACCEPT) != 0 ||
        (r = NewRecord()) == nullptr) {
        WS(closesocket)(s);
        return -1;
    }
    r->in_use = 1;
    r->socket = s;
    r->check = g_Network.check_counter;
    g_Network.check_counter = (g_Network.check_counter + 1) & 0x7FF;
    const int handle = MakeHandle(r->check, kListeningSlot);
    AddLinkedListNode(&g_Network.list_head, &r->node, handle, r);
    g_Network.records[kListeningSlot] = r;
    g_Network.listening = r;
    ++g_Network.handle_count;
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
    if (!r->framing_on) return 0;
    g_Network.receive_guard = 1;
    PumpSocketMessages(0);
    int result = 0;
    for (;;) {
        // An empty block counts as something that arrived, or the blocks behind it would
        // wait for an FD_READ that this receive has already answered.
        bool header_taken = false;
        if (r->bytes_expected == 0) {
            uint8_t header[4];
            if (Recv(r->socket, header, 4, MSG_PEEK) != 4) break;
            if (Recv(r->socket, header, 4, 0) != 4) break;
            const uint32_t length = static_cast<uint32_t>(header[0]) | header[1] << 8 |
                                    header[2] << 16 | static_cast<uint32_t>(header[3]) << 24;
            // A peer's length is taken only as far as the ring may grow.
            if (length > static_cast<uint32_t>(kMaxReceiveBytes - r->receive_ring.stored) ||
                ReserveRingBuffer(&r->receive_ring, static_cast<int32_t>(length)) != 0) {
                LogRingFailure(r, length);
                result = -1;
                break;
            }
            r->bytes_expected = static_cast<int32_t>(length);
            r->last_block_size = static_cast<int32_t>(length);
            header_taken = true;
        }
        const int got = ReceiveIntoRing(r);
        if (got < 0) break;
        r->receive_ring.stored += got;
        r->bytes_expected -= got;
        const bool complete = r->bytes_expected == 0;
        if (complete) r->complete_bytes += r->last_block_size;
        if (PumpSocketMessages(0) != 0 || (got == 0 && !header_taken) || !complete) break;
    }
    g_Network.receive_guard = 0;
    return result;
}

int SendSocket(int handle) {
    SocketRecord* r = UsableRecord(handle, g_Network.send_guard);
    if (r == nullptr) return -1;
    if (!r->framing_on ||
        (r->send_ring.stored == 0 && r->header_bytes_left == 0 && r->block_bytes_left == 0))
        return 0;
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
            if (sent < 0) break;
            r->header_bytes_left -= sent;
            if (r->header_bytes_left > 0) break;
        } else if (r->block_bytes_left == 0) {
            if (r->send_ring.stored == 0) break;
            r->block_bytes_left = r->send_ring.stored;
            fill_header();
            const int sent = Send(r->socket, header, 4);
            if (sent < 0) {
                r->block_bytes_left = 0;
                break;
            }
            if (sent < 4) {
                r->header_bytes_left = 4 - sent;
                break;
            }
        }
        const int sent = SendFromRing(r);
        if (sent < 0) break;
        r->send_ring.stored -= sent;
        r->block_bytes_left -= sent;
        if (PumpSocketMessages(0) != 0 || sent == 0 || r->block_bytes_left != 0 ||
            r->send_ring.stored == 0)
            break;
    }
    g_Network.send_guard = 0;
    return 0;
}

int AcceptNetWork() {
    PumpSocketMessages(0);
    if (!g_Network.started || g_Network.listening == nullptr) return -1;
    int slot = 0;
    while (slot < kAcceptSlots && g_Network.records[slot] != nullptr) ++slot;
    if (slot == kAcceptSlots) {
        WriteLog("空きソケットデータがなかったので accept を拒否しました \n");
        RefusePendingConnection();
        return -1;
    }
    SocketRecord* r = NewRecord();
    if (r == nullptr) {
        WriteLog("ソケット用のメモリの確保に失敗しました\n");
        RefusePendingConnection();
        return -1;
    }
    r->in_use = r->connected = r->accepted = 1;
    r->framing_on = !g_Network.framing_off;
    r->auto_close = !g_Network.auto_close_off;
    const int handle = MakeHandle(g_Network.check_counter, slot);
    AddLinkedListNode(&g_Network.list_head, &r->node, handle, r);
    g_Network.records[slot] = r;
    SOCKADDR_IN peer{};
    int length = sizeof peer;
    r->socket =
        WS(accept)(g_Network.listening->socket, reinterpret_cast<SOCKADDR*>(&peer), &length);
    const char* failure = nullptr;
    if (r->socket == INVALID_SOCKET) {
        failure = "acceptに失敗しました";
    } else {
        std::memcpy(r->peer_address, peer.sin_addr.bytes, 4);
        r->peer_port = Ws<&winsock::ntohs>(g_System.ws2_32.ntohs)(peer.sin_port);
        if (WS(WSAAsyncSelect)(r->socket, g_Network.socket_window, kSocketMessage,
                               FD_READ | FD_WRITE | FD_CLOSE) != 0)
            failure = "WSAAsyncSelectのエラー in AcceptNetWork";
    }
    if (failure != nullptr) {
        LogNetworkError("%s", failure);
        if (r->socket != INVALID_SOCKET) WS(closesocket)(r->socket);
        DropRecord(r, slot);
        return -1;
    }
    r->check = g_Network.check_counter;
    g_Network.check_counter = (g_Network.check_counter + 1) & 0x7FF;
    ++g_Network.handle_count;
    return handle;
}

// Before closing, a block on its way in and the queue on its way out get up to a second each;
// a peer that has gone ends the wait, as nothing more can come or go.
int CloseNetWork(int handle) {
    SocketRecord* r = GetSocketRecord(handle);
    if (!g_Network.started || r == nullptr || r->udp || !r->in_use) return -1;
    PumpSocketMessages(0);
    int32_t start = GetTickMilliseconds();
    while (r->bytes_expected > 0 && !r->error && Elapsed(start) < kDrainMs) {
        if (PumpSocketMessages(0) != 0) break;
        RecvSocket(handle);
        if (r->closed) break;
    }
    start = GetTickMilliseconds();
    while (r->send_ring.stored > 0 && !r->error && !r->closed && Elapsed(start) < kDrainMs) {
        if (PumpSocketMessages(0) != 0) break;
        SendSocket(handle);
    }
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
    if (!g_Network.started || r == nullptr || !r->udp) return -1;
    WS(WSAAsyncSelect)(r->socket, g_Network.socket_window, 0, 0);
    WS(closesocket)(r->socket);
    DropRecord(r, Slot(handle));
    --g_Network.handle_count;
    return 0;
}

int PumpSocketMessages(int close_finished) {
    if (g_Network.socket_window == nullptr || !g_Network.started) return 0;
    if (close_finished) {
        for (int slot = 0; slot < kNetworkSlots; ++slot) {
            SocketRecord* r = g_Network.records[slot];
            if (r == nullptr || !r->in_use || r->udp) continue;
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
        else if (CloseNetWork(HandleOf(r)) != 0)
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
            RecvSocket(handle);
            break;
        case FD_WRITE:
            SendSocket(handle);
            break;
        case FD_ACCEPT:
            return AcceptNetWork();
        case FD_CONNECT:
            if (error == 0) r->connected = 1;
            break;
        case FD_CLOSE:
            // The peer has gone: the connection counts as closed, so the pump can close it.
            r->connected = 0;
            r->closed = 1;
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

// Network handles: TCP and UDP sockets whose events arrive as the socket window's messages,
// with a receive and a send ring per TCP handle and, by default, framed blocks: a 4-byte
// little-endian length, then that many bytes. A peer's length is capped: a block that would
// take the receive ring past kMaxReceiveBytes fails as a ring that cannot grow does. Without
// framing a handle carries the stream as it is, and stops taking bytes from the socket while
// kMaxReceiveBytes of them wait to be read.
#pragma once

#include <cstdint>

#include "library/system/linked_list.h"
#include "library/system/ring_buffer.h"
#include "platform/win32/win32.h"
#include "platform/win32/winsock/winsock.h"

constexpr int kNetworkSlots = 8193;  // the last one holds the listening socket
constexpr int32_t kNetworkHandleTag = 0x30000000;
constexpr UINT kSocketMessage = WM_USER + 261;
constexpr int32_t kMaxReceiveBytes = 16 << 20;
constexpr int32_t kMaxSendQueueBytes = 16 << 20;
constexpr int32_t kConnectTimeoutMs = 5000;
constexpr int32_t kMaxUdpBytes = 65507;
// A peer that never stops sending holds no pass of the pump: each handle takes this many
// receives a pass and leaves the rest in the socket for the next.
constexpr int32_t kReceiveCallsPerPass = 256;

struct SocketRecord {
    int32_t udp;
    int32_t in_use;
    int32_t error;      // after a fatal receive error: receiving and sending fail
    int32_t connected;  // accept and FD_CONNECT set it; FD_CLOSE and close clear it
    int32_t closed;     // the connection is over: FD_CLOSE or close set it
    int32_t state;
    int32_t accepted;
    int32_t framing_on;
    int32_t auto_close;  // the pump closes the handle once it is disconnected and closed
    int32_t check;
    SOCKET socket;
    int32_t bytes_expected;  // bytes still missing of the block being received
    RingBuffer receive_ring;
    int32_t last_block_size;
    int32_t complete_bytes;     // lengths of all completely received blocks
    RingBuffer send_ring;       // its stored count is the queue length
    RingBuffer block_lengths;   // with framing: each queued send's length, 4 bytes, oldest first
    int32_t block_bytes_left;   // of the block being sent; the header's source while it goes
    int32_t header_bytes_left;  // of the 4-byte header
    uint8_t peer_address[4];
    int32_t peer_port;
    int32_t udp_readable, udp_writable;
    LinkedListNode node;
    int32_t owned;          // the program holds the handle: the pump leaves its closing to it
    int32_t connect_error;  // FD_CONNECT's error code
    int32_t send_failed;    // a send failed for another reason than a full socket
    int32_t write_missed;   // an FD_WRITE came while a send held the guard
    int32_t read_missed;    // an FD_READ came while a receive held the guard
    int32_t peer_finished;  // a close without an error: the peer sends no more, may still read
    uint8_t header[4];      // of the block coming in, as far as it has arrived
    int32_t header_got;
    int32_t receive_calls;  // receives in this pass, against kReceiveCallsPerPass
    int32_t read_deferred;  // the pass's share ran out with bytes still waiting
};

struct NetworkState {
    int32_t started;
    SocketRecord* records[kNetworkSlots];
    int32_t handle_count;
    HWND socket_window;
    int32_t framing_off;     // SetSocketFraming's; kept through StartNetWork
    int32_t auto_close_off;  // no setter in this system
    int32_t socket_window_destroyed;
    SocketRecord* listening;
    LinkedListNode list_head, list_tail;
    int32_t receive_guard, send_guard;
    // A socket held in reserve: out of descriptors, the listener gives it up to take a
    // connection and close it, so the peer is refused instead of knocking again and again.
    int32_t has_spare;
    SOCKET spare;
    int32_t accept_paused;  // no spare to give up: connections wait in the backlog for one
    int32_t close_lines;    // lines written for connections the peer broke
};

extern NetworkState g_Network;

// Starting the network and a listening socket: nothing in this system calls them.
int StartNetWork();
// A listening TCP socket on a dotted IPv4 address or a host name, as ConnectSocket takes them
// (null: every address), and a port (0: any); its handle, or -1 after the log line. There is
// one listening slot: while it is taken, -1.
int OpenListeningSocket(const char* address, int port);

SocketRecord* GetSocketRecord(int handle);
int RecvSocket(int handle);
int SendSocket(int handle);
int AcceptNetWork();
int CloseNetWork(int handle);
int CloseUdpSocketHandle(int handle);
int PumpSocketMessages(int close_finished);
int TerminateNetWork();
LRESULT OnSocketEvent(WPARAM wparam, LPARAM lparam);
int LogNetworkError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- The program's side. Each writes one log line when it fails; ConnectSocket and
// OpenUdpSocket start the network when it is not yet started.

// The oldest connection the pump has accepted that the program has not yet taken; -1, with no
// log line, when there is none. A taken handle is the program's: it stays until CloseNetWork.
int TakeAcceptedSocket();
// Connects to a dotted IPv4 address or a host name, pumping the window's messages while it
// waits; the handle, or -1 when refused or not connected within kConnectTimeoutMs.
int ConnectSocket(const char* address, int port);
// Queues the bytes and sends what the socket takes now; the rest goes as it drains. With
// framing each call is one block, however many wait in the queue.
int SendSocketData(int handle, const void* data, int size);
// Copies up to size of the bytes received so far; the count. With framing, the bytes of whole
// blocks only.
int ReceiveSocketData(int handle, void* buffer, int size, int peek);
int GetSocketReceivedSize(int handle);
// 1 while connected, and after the peer's close while received bytes remain unread; else 0.
int IsSocketConnected(int handle);
// port -1 (or 0): any port.
int OpenUdpSocket(int port);
int GetSocketLocalPort(int handle);
int SendUdpData(int handle, const char* address, int port, const void* data, int size);
// The next datagram's size (0 when none waits), its first size bytes into buffer, and its
// sender into address (16 bytes, dotted) and port; either may be null.
int ReceiveUdpData(int handle, char* address, int* port, void* buffer, int size, int peek);
// Framing for the TCP handles made after the call, accepted ones included; 1 is the default.
int SetSocketFraming(int on);

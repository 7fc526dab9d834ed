// winsock over POSIX sockets: IPv4 TCP and UDP, a SOCKET being the Linux descriptor.
// WSAAsyncSelect is served over poll: whenever a thread takes messages (PeekMessageA), the
// registered sockets are polled without waiting and their events posted to their windows, each
// event again only after the call that re-enables it (a recv that takes bytes for FD_READ, a
// send that would block for FD_WRITE, accept for FD_ACCEPT). A recv that only peeks does not
// re-enable FD_READ: the next comes when more bytes arrive, so a reader waiting for the rest of
// a message is not called for ever. FD_CLOSE comes once, after the reader has answered an
// FD_READ for any bytes the peer left behind. A socket given to WSAAsyncSelect becomes
// non-blocking.
//
// On a host with a virtual clock the poll first waits, in real time, until the bytes that a
// socket connected over loopback has sent are acknowledged, so that they lie in the receiving
// socket's queue: a program that answers itself, or a test that waits by counting passes of the
// pump, then sees the same events on every run, however loaded the machine.
//
// The library reaches these functions only through its table of ws2_32 exports, so they live in
// namespace winsock, clear of the POSIX functions of the same names. A file that also includes
// POSIX socket headers includes them first: the constants below then keep their POSIX
// definitions, which have the same values, and calls htons and ntohs as (winsock::htons)(x), as
// glibc may make those names macros.
#pragma once

#include "platform/win32/types.h"

using SOCKET = UINT_PTR;
constexpr SOCKET INVALID_SOCKET = ~SOCKET{0};
constexpr int SOCKET_ERROR = -1;

#ifndef AF_INET
#define AF_INET 2
#endif
#ifndef SOCK_STREAM
#define SOCK_STREAM 1
#endif
#ifndef SOCK_DGRAM
#define SOCK_DGRAM 2
#endif
#ifndef IPPROTO_TCP
#define IPPROTO_TCP 6
#endif
#ifndef IPPROTO_UDP
#define IPPROTO_UDP 17
#endif
#ifndef MSG_PEEK
#define MSG_PEEK 2
#endif
#ifndef INADDR_ANY
#define INADDR_ANY 0u
#endif
#ifndef INADDR_NONE
#define INADDR_NONE 0xFFFFFFFFu
#endif
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// WSAAsyncSelect events: the message's lParam holds the event in its low word and an error
// code in its high word; wParam is the socket.
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;
#define WSAGETSELECTEVENT(l) LOWORD(l)
#define WSAGETSELECTERROR(l) HIWORD(l)
#define WSAMAKESELECTREPLY(event, error) MAKELONG(event, error)

// Error codes (WSAGetLastError).
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    USHORT iMaxSockets;
    USHORT iMaxUdpDg;
    char* lpVendorInfo;
};

// An IPv4 address in network byte order.
struct IN_ADDR {
    union {
        BYTE bytes[4];
        ULONG addr;
    };
};

struct SOCKADDR {
    USHORT sa_family;
    char sa_data[14];
};

struct SOCKADDR_IN {
    SHORT sin_family;
    USHORT sin_port;  // network byte order
    IN_ADDR sin_addr;
    char sin_zero[8];
};
static_assert(sizeof(SOCKADDR_IN) == 16 && sizeof(SOCKADDR) == 16);

struct HOSTENT {
    char* h_name;
    char** h_aliases;
    SHORT h_addrtype;
    SHORT h_length;
    char** h_addr_list;
};

namespace winsock {

// select's sets and time, named here so as not to meet the POSIX ones.
struct fd_set {
    UINT fd_count;
    SOCKET fd_array[64];
};
struct timeval {
    LONG tv_sec;
    LONG tv_usec;
};

int WINAPI WSAStartup(WORD version, WSADATA* data);
int WINAPI WSACleanup();
int WINAPI WSAGetLastError();
// events 0 (or no window) stops the notifications; the socket stays non-blocking.
int WINAPI WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events);

SOCKET WINAPI socket(int af, int type, int protocol);
int WINAPI bind(SOCKET s, const SOCKADDR* name, int namelen);
int WINAPI listen(SOCKET s, int backlog);
// The new socket takes over the listening socket's WSAAsyncSelect registration.
SOCKET WINAPI accept(SOCKET s, SOCKADDR* addr, int* addrlen);
int WINAPI connect(SOCKET s, const SOCKADDR* name, int namelen);
int WINAPI send(SOCKET s, const char* buf, int len, int flags);
int WINAPI recv(SOCKET s, char* buf, int len, int flags);
int WINAPI sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR* to, int tolen);
int WINAPI recvfrom(SOCKET s, char* buf, int len, int flags, SOCKADDR* from, int* fromlen);
int WINAPI shutdown(SOCKET s, int how);
int WINAPI closesocket(SOCKET s);
// Waits in real time, up to `timeout` (null: for ever), until a socket of the sets is ready;
// the sets then hold the ready ones. The count of ready sockets, 0 on the timeout.
int WINAPI select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                  const timeval* timeout);
int WINAPI getsockname(SOCKET s, SOCKADDR* name, int* namelen);

USHORT WINAPI(htons)(USHORT host);
USHORT WINAPI(ntohs)(USHORT net);
// INADDR_NONE for text that is not an IPv4 address.
ULONG WINAPI inet_addr(const char* text);
int WINAPI gethostname(char* name, int namelen);
// IPv4 only; the result lives until the thread's next lookup.
HOSTENT* WINAPI gethostbyname(const char* name);
HOSTENT* WINAPI gethostbyaddr(const char* addr, int len, int type);

}  // namespace winsock

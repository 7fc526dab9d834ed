// The sockets winsock made, with what WSAAsyncSelect asked of each and which events may be
// posted again. Shared by the calls and the poller.
#pragma once

#include <map>
#include <mutex>

#include "platform/win32/winsock/winsock.h"

namespace winsock {

enum class SocketKind { Unconnected, Listening, Connecting, Connected, Datagram };

struct SocketEntry {
    SocketKind kind = SocketKind::Unconnected;
    HWND window = nullptr;  // WSAAsyncSelect's; null: no notifications
    UINT message = 0;
    long events = 0;
    // An event is posted only while armed; the call that answers it arms it again. A recv
    // that only peeks answers FD_READ without arming it: the next one comes when more bytes
    // arrive, so a reader that peeks at a part of a message is not called again and again.
    bool read_armed = true;
    bool read_answered = true;  // a recv of any kind came after the last FD_READ
    int waiting_at_read = 0;    // the bytes waiting when the last FD_READ went out
    bool write_armed = true;
    bool accept_armed = true;
    bool connect_reported = false;
    bool close_reported = false;
    bool loopback = false;  // connected to a 127.x.x.x address
};

struct SocketTable {
    std::mutex mutex;
    std::map<int, SocketEntry> sockets;  // by descriptor
    int startups = 0;                    // WSAStartup calls not yet cleaned up
};

SocketTable& Sockets();

// Sets WSAGetLastError's value from errno (or directly) and returns SOCKET_ERROR.
int FailWithErrno();
int Fail(int wsa_error);
int WsaErrorOf(int posix_errno);

// Posts the events that are due on registered sockets; run from every PeekMessageA once a
// socket has been registered.
void PostDueSocketEvents();
void StartPostingSocketEvents();

}  // namespace winsock

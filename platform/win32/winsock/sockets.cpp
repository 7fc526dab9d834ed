// The winsock calls over POSIX sockets, and the ws2_32 module.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
// glibc may make these macros; here they name winsock's own functions.
#undef htons
#undef ntohs

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/kernel/kernel.h"
#include "platform/win32/kernel/modules.h"
#include "platform/win32/winsock/socket_table.h"

namespace winsock {

namespace {

struct ErrorPair {
    int posix;
    int wsa;
};
// Searched from first to last by WsaErrorOf. Several POSIX codes may share one winsock code:
// EINPROGRESS becomes WSAEWOULDBLOCK, so a non-blocking connect that has just begun reports what
// winsock programs test for.
constexpr ErrorPair kErrors[] = {
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {EBADF, WSAENOTSOCK},
    {ENOTSOCK, WSAENOTSOCK},
    {EINVAL, WSAEINVAL},
    {EFAULT, WSAEFAULT},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EMSGSIZE, WSAEMSGSIZE},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAESHUTDOWN},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EACCES, WSAEACCES},
    {EINTR, WSAEINTR},
};

// Checks that winsock is started and `s` is one of its sockets; the descriptor, or -1 with
// the error set.
int Descriptor(SOCKET s) {
    SocketTable& t = Sockets();
    // The lock ends with this function, so a system call that blocks does not hold up the table.
    // The entry may be gone by the time that call returns, which is why later updates look it up
    // again.
    std::lock_guard lock(t.mutex);
    if (t.startups == 0) return Fail(WSANOTINITIALISED), -1;
    // The range test comes before the cast, so a value too big for an int is refused instead of
    // being cut down to another socket's number.
    if (s > 0x7FFFFFFF || t.sockets.count(static_cast<int>(s)) == 0) return Fail(WSAENOTSOCK), -1;
    return static_cast<int>(s);
}

// For the calls that take no single socket and so cannot rely on Descriptor. It sets no error; the
// caller does.
bool Started() {
    SocketTable& t = Sockets();
    std::lock_guard lock(t.mutex);
    return t.startups > 0;
}

// Runs f on the entry with the table locked, and skips it if the socket has been closed meanwhile.
// The mutex is not recursive, so f must not call Descriptor, Started or WithEntry.
template <class F>
void WithEntry(int fd, F f) {
    SocketTable& t = Sockets();
    std::lock_guard lock(t.mutex);
    auto it = t.sockets.find(fd);
    if (it != t.sockets.end()) f(it->second);
}

// A receive answers FD_READ; one that takes bytes also asks for the next.
void Answered(SocketEntry& e, int flags) {
    e.read_answered = true;
    // Say FD_READ went out with 100 bytes waiting. After a peek the next one needs at least 101;
    // after a real read of 40 the remaining 60 are announced at the next poll.
    if (!(flags & MSG_PEEK)) e.read_armed = true;
}

// Returns false for a null, short or non-IPv4 address and leaves *out alone. Port and address are
// in network order on both sides, so they are copied without swapping.
bool ToPosix(const SOCKADDR* name, int namelen, sockaddr_in* out) {
    if (name == nullptr || namelen < static_cast<int>(sizeof(SOCKADDR_IN))) return false;
    SOCKADDR_IN in;
    // Copying the bytes avoids any demand on the alignment of the caller's buffer.
    std::memcpy(&in, name, sizeof in);
    if (in.sin_family != AF_INET) return false;
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = in.sin_port;
    out->sin_addr.s_addr = in.sin_addr.addr;
    return true;
}

// Leaves both outputs untouched when either is null or the buffer is too short. That suits accept
// and recvfrom, where the address is optional; getsockname has to check first in order to report
// an error.
void FromPosix(const sockaddr_in& in, SOCKADDR* out, int* outlen) {
    if (out == nullptr || outlen == nullptr || *outlen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return;
    SOCKADDR_IN w{};
    w.sin_family = AF_INET;
    w.sin_port = in.sin_port;
    w.sin_addr.addr = in.sin_addr.s_addr;
    std::memcpy(out, &w, sizeof w);
    *outlen = sizeof w;
}

bool IsLoopback(const sockaddr_in& in) {
    return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
}

// Storage of the thread's last host lookup.
struct HostResult {
    // Its pointers lead into the other members, so a filled HostResult must not be copied or
    // moved.
    HOSTENT entry{};
    std::string name;
    std::vector<IN_ADDR> addresses;
    std::vector<char*> address_list;
    // No aliases are reported; the list is only its terminating null.
    char* aliases[1] = {nullptr};
};

// The result belongs to the calling thread and lasts until its next lookup by name or by address,
// which share this storage. The caller must not free it.
HOSTENT* FillHost(const std::string& name, const std::vector<IN_ADDR>& addresses) {
    thread_local HostResult r;
    r.name = name;
    r.addresses = addresses;
    r.address_list.clear();
    // Pointers are taken only after r.addresses has its final content, since a later reallocation
    // would leave them dangling. Two addresses give three list entries, the last being the null.
    for (IN_ADDR& a : r.addresses) r.address_list.push_back(reinterpret_cast<char*>(&a));
    r.address_list.push_back(nullptr);
    r.entry.h_name = r.name.data();
    r.entry.h_aliases = r.aliases;
    r.entry.h_addrtype = AF_INET;
    r.entry.h_length = 4;
    r.entry.h_addr_list = r.address_list.data();
    return &r.entry;
}

}  // namespace

SocketTable& Sockets() {
    // Allocated once and never deleted, so the table can still be used while static objects are
    // being destroyed at exit.
    static SocketTable* t = new SocketTable;
    return *t;
}

int WsaErrorOf(int posix_errno) {
    // Tested apart from the table because EWOULDBLOCK may equal EAGAIN, as on Linux, or be a value
    // of its own.
    if (posix_errno == EWOULDBLOCK) return WSAEWOULDBLOCK;
    for (const ErrorPair& e : kErrors)
        if (e.posix == posix_errno) return e.wsa;
    // Codes without a row end up here, and so does 0; a caller that may hold "no error" must test
    // for that first, as PendingError does.
    return WSAEINVAL;
}

// The error goes into the thread's ordinary last-error value, which WSAGetLastError reads back.
// Functions that return something other than an int use the comma operator to drop SOCKET_ERROR
// and return their own failure value.
int Fail(int wsa_error) {
    SetLastError(static_cast<DWORD>(wsa_error));
    return SOCKET_ERROR;
}

// Call it straight after the failing system call, before anything can change errno. Functions that
// take the table lock first save errno in a local instead.
int FailWithErrno() {
    return Fail(WsaErrorOf(errno));
}

// Errors are returned directly, not through Fail, and a failed start is not counted.
int WINAPI WSAStartup(WORD version, WSADATA* data) {
    if (data == nullptr) return WSAEFAULT;
    if ((version & 0xFF) < 1) return WSAVERNOTSUPPORTED;
    *data = WSADATA{};
    // The low byte is the major version. A request of 0x0101 is kept as it is, while 0x0003, major
    // version 3, is answered with 0x0202.
    data->wVersion = (version & 0xFF) > 2 ? 0x0202 : version;
    data->wHighVersion = 0x0202;
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 0x7FFF;
    // The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
    data->iMaxUdpDg = 65507;
    SocketTable& t = Sockets();
    std::lock_guard lock(t.mutex);
    // Each successful start needs its own WSACleanup.
    ++t.startups;
    return 0;
}

// The last clean-up closes every socket that is left.
int WINAPI WSACleanup() {
    SocketTable& t = Sockets();
    std::lock_guard lock(t.mutex);
    if (t.startups == 0) return Fail(WSANOTINITIALISED);
    // After two starts the first clean-up only lowers the count to 1 and the sockets stay open.
    if (--t.startups == 0) {
        // Closing and clearing happen under one lock, so the poller never sees an entry whose
        // descriptor is already closed.
        for (auto& [fd, e] : t.sockets) ::close(fd);
        t.sockets.clear();
    }
    return 0;
}

int WINAPI WSAGetLastError() {
    return static_cast<int>(GetLastError());
}

int WINAPI WSAAsyncSelect(SOCKET s, HWND hwnd, UINT message, long events) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    // The socket becomes non-blocking even when events is 0. This comes before the entry is
    // changed, so a failure leaves the earlier registration in force.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return FailWithErrno();
    WithEntry(fd, [&](SocketEntry& e) {
        // With events 0 the window becomes null and the poller passes the socket over.
        e.window = events != 0 ? hwnd : nullptr;
        e.message = message;
        e.events = events;
        // Arming everything again means that a condition which already holds, such as waiting
        // bytes, is announced to the new window at the next poll. The connect and close flags are
        // kept, so those events are not repeated.
        e.read_armed = e.write_armed = e.accept_armed = true;
    });
    if (events != 0 && hwnd != nullptr) StartPostingSocketEvents();
    return 0;
}

SOCKET WINAPI socket(int af, int type, int protocol) {
    if (!Started()) return Fail(WSANOTINITIALISED), INVALID_SOCKET;
    if (af != AF_INET) return Fail(WSAEAFNOSUPPORT), INVALID_SOCKET;
    if (type != SOCK_STREAM && type != SOCK_DGRAM) return Fail(WSAEINVAL), INVALID_SOCKET;
    // The leading :: picks the host's function over the one of the same name in this namespace.
    // SOCK_CLOEXEC keeps the descriptor from passing to a program started by exec.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return FailWithErrno(), INVALID_SOCKET;
    SocketTable& t = Sockets();
    std::lock_guard lock(t.mutex);
    SocketEntry e;
    // A stream socket is not polled until listen or connect gives it another kind; a datagram
    // socket can be polled as soon as a window is registered.
    e.kind = type == SOCK_DGRAM ? SocketKind::Datagram : SocketKind::Unconnected;
    t.sockets[fd] = e;
    return static_cast<SOCKET>(fd);
}

// A port whose old connections still linger can be bound again at once, as on Windows. Only
// for TCP: on Linux the option would let two datagram sockets share a port that is in use.
int WINAPI bind(SOCKET s, const SOCKADDR* name, int namelen) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    sockaddr_in in;
    if (!ToPosix(name, namelen, &in)) return Fail(WSAEFAULT);
    int type = 0;
    socklen_t length = sizeof type;
    int on = 1;
    // Failing to read the type or set the option does not stop the call; the result of ::bind
    // decides.
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in) != 0) return FailWithErrno();
    return 0;
}

int WINAPI listen(SOCKET s, int backlog) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    if (::listen(fd, backlog) != 0) return FailWithErrno();
    // From here on the poller takes readable to mean a connection is waiting, and posts FD_ACCEPT.
    WithEntry(fd, [](SocketEntry& e) { e.kind = SocketKind::Listening; });
    return 0;
}

SOCKET WINAPI accept(SOCKET s, SOCKADDR* addr, int* addrlen) {
    int fd = Descriptor(s);
    if (fd < 0) return INVALID_SOCKET;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so it is read
    // here and passed to accept4.
    int flags = fcntl(fd, F_GETFL);
    int client = ::accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_CLOEXEC | (flags >= 0 && (flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0));
    // Saved at once, since locking or closing below may change errno.
    int error = errno;
    SocketTable& t = Sockets();
    std::lock_guard lock(t.mutex);
    auto it = t.sockets.find(fd);
    // The listener may have been closed by another thread during a blocking accept. The new
    // connection then has no entry to inherit from and is closed, so it does not leak.
    if (it == t.sockets.end()) {
        if (client >= 0) ::close(client);
        return Fail(WSAENOTSOCK), INVALID_SOCKET;
    }
    // Armed again even when accept failed. With three connections queued, each accept lets the
    // poller post one more FD_ACCEPT until none is left.
    it->second.accept_armed = true;
    if (client < 0) return Fail(WsaErrorOf(error)), INVALID_SOCKET;
    SocketEntry e;
    e.kind = SocketKind::Connected;
    // The new socket reports to the listener's window with the same message and events. Its flags
    // start armed, so FD_WRITE, if asked for, comes as soon as it is writable.
    e.window = it->second.window;
    e.message = it->second.message;
    e.events = it->second.events;
    e.loopback = IsLoopback(peer);
    t.sockets[client] = e;
    FromPosix(peer, addr, addrlen);
    return static_cast<SOCKET>(client);
}

int WINAPI connect(SOCKET s, const SOCKADDR* name, int namelen) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    sockaddr_in in;
    if (!ToPosix(name, namelen, &in)) return Fail(WSAEFAULT);
    int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&in), sizeof in);
    int error = errno;
    WithEntry(fd, [&](SocketEntry& e) {
        // Connecting a datagram socket only sets its default peer, so it keeps its kind.
        if (e.kind == SocketKind::Datagram) return;
        e.loopback = IsLoopback(in);
        // Immediate success counts as already reported, so no FD_CONNECT follows. EINPROGRESS
        // hands the socket to the poller, which posts FD_CONNECT with the outcome. Other errors
        // leave the kind as it was.
        if (result == 0) e.kind = SocketKind::Connected;
        if (result != 0 && error == EINPROGRESS) e.kind = SocketKind::Connecting;
        e.connect_reported = result == 0;
    });
    if (result != 0) return Fail(WsaErrorOf(error));
    return 0;
}

int WINAPI send(SOCKET s, const char* buf, int len, int flags) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
    // Without MSG_NOSIGNAL, sending on a broken connection would raise SIGPIPE and by default end
    // the process; with it the call fails with EPIPE, which becomes WSAESHUTDOWN.
    ssize_t n = ::send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    int error = errno;
    // A send that would block, or that filled the socket before its end, asks for the next
    // FD_WRITE: a sender that stops at a partial send is told when it can go on.
    if ((n >= 0 && n < len) || (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)))
        WithEntry(fd, [](SocketEntry& e) { e.write_armed = true; });
    // A partial send is a success: if 600 of 1000 bytes were taken, 600 is returned and the caller
    // sends the rest.
    if (n >= 0) return static_cast<int>(n);
    return Fail(WsaErrorOf(error));
}

int WINAPI recv(SOCKET s, char* buf, int len, int flags) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
    ssize_t n = ::recv(fd, buf, static_cast<size_t>(len), flags);
    int error = errno;
    // Runs whatever the outcome, so a read that would have blocked also arms FD_READ for bytes
    // that come later.
    WithEntry(fd, [&](SocketEntry& e) { Answered(e, flags); });
    // Zero is passed on as it is; on a stream, for a non-zero len, it means the peer has finished
    // sending.
    if (n >= 0) return static_cast<int>(n);
    return Fail(WsaErrorOf(error));
}

int WINAPI sendto(SOCKET s, const char* buf, int len, int flags, const SOCKADDR* to, int tolen) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
    sockaddr_in in;
    const bool addressed = to != nullptr;
    // Without a destination the datagram goes to the connected peer; `in` then stays unset and is
    // not used.
    if (addressed && !ToPosix(to, tolen, &in)) return Fail(WSAEFAULT);
    ssize_t n = ::sendto(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL,
                         addressed ? reinterpret_cast<const sockaddr*>(&in) : nullptr,
                         addressed ? sizeof in : 0);
    int error = errno;
    if (n >= 0) return static_cast<int>(n);
    // A datagram goes whole or not at all, so would-block is the case in which its sender has to
    // wait for FD_WRITE.
    if (error == EAGAIN || error == EWOULDBLOCK)
        WithEntry(fd, [](SocketEntry& e) { e.write_armed = true; });
    return Fail(WsaErrorOf(error));
}

int WINAPI recvfrom(SOCKET s, char* buf, int len, int flags, SOCKADDR* from, int* fromlen) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    if (len < 0 || (buf == nullptr && len > 0)) return Fail(WSAEFAULT);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    ssize_t n = ::recvfrom(fd, buf, static_cast<size_t>(len), flags,
                           reinterpret_cast<sockaddr*>(&peer), &length);
    int error = errno;
    WithEntry(fd, [&](SocketEntry& e) { Answered(e, flags); });
    if (n < 0) return Fail(WsaErrorOf(error));
    // A connected stream may yield no sender address. The test keeps the zeroed peer from being
    // reported as one, and from and fromlen stay as they were.
    if (length >= sizeof peer && peer.sin_family == AF_INET) FromPosix(peer, from, fromlen);
    return static_cast<int>(n);
}

int WINAPI shutdown(SOCKET s, int how) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    // The range test suffices because SD_RECEIVE to SD_BOTH have the same values, 0 to 2, as the
    // POSIX constants, so how is passed on unchanged.
    if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
    if (::shutdown(fd, how) != 0) return FailWithErrno();
    return 0;
}

int WINAPI closesocket(SOCKET s) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    SocketTable& t = Sockets();
    std::lock_guard lock(t.mutex);
    // The entry goes before the descriptor is closed, both under one lock. The kernel may reuse
    // the number at once, and a late erase could then remove the entry another thread has just
    // made for its new socket.
    t.sockets.erase(fd);
    ::close(fd);
    return 0;
}

// The first argument is ignored, since each set carries its own count. The sets are rewritten in
// place to hold just the ready sockets.
int WINAPI select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                  const timeval* timeout) {
    if (!Started()) return Fail(WSANOTINITIALISED);
    fd_set* sets[3] = {readfds, writefds, exceptfds};
    constexpr short kWanted[3] = {POLLIN, POLLOUT, POLLPRI};
    std::vector<pollfd> fds;
    for (int i = 0; i < 3; ++i) {
        if (sets[i] == nullptr) continue;
        // Checked before fd_array is read, so the count cannot lead past 64 handles.
        if (sets[i]->fd_count > 64) return Fail(WSAEINVAL);
        for (UINT k = 0; k < sets[i]->fd_count; ++k) {
            const int fd = Descriptor(sets[i]->fd_array[k]);
            if (fd < 0) return SOCKET_ERROR;
            // A socket in two sets gets two pollfd records. The order, set by set and then by
            // index, is relied on when the results are read back.
            fds.push_back(pollfd{fd, kWanted[i], 0});
        }
    }
    // Having no sockets is an error even with a timeout, so this call cannot serve as a sleep.
    if (fds.empty()) return Fail(WSAEINVAL);
    // A null timeout keeps -1, which makes poll wait without limit.
    int ms = -1;
    if (timeout != nullptr) {
        if (timeout->tv_sec < 0 || timeout->tv_usec < 0) return Fail(WSAEINVAL);
        // Microseconds are rounded up so that a short wait does not become none: 1 gives 1 ms, 0
        // gives 0, and 1 s with 500 microseconds gives 1001 ms.
        const int64_t total = int64_t{timeout->tv_sec} * 1000 + (timeout->tv_usec + 999) / 1000;
        ms = total > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(total);
    }
    int n;
    // A signal only interrupts the wait; poll is called again with the same ms.
    do n = ::poll(fds.data(), fds.size(), ms);
    while (n < 0 && errno == EINTR);
    if (n < 0) return FailWithErrno();
    // An error or a hang-up makes a socket ready for every set it is in, as a read or a write
    // would then end at once.
    size_t at = 0;
    int ready = 0;
    for (fd_set* set : sets) {
        if (set == nullptr) continue;
        UINT kept = 0;
        // `at` moves on for every socket, kept or dropped, to stay in step with fds. With 5, 7 and
        // 9 in the set and 7 not ready, the array begins 5, 9 and the count is 2. kept never
        // passes k, so no unread handle is overwritten. After a time-out every set is empty.
        for (UINT k = 0; k < set->fd_count; ++k, ++at)
            if (fds[at].revents != 0) set->fd_array[kept++] = set->fd_array[k];
        set->fd_count = kept;
        // A socket ready in two sets counts twice.
        ready += static_cast<int>(kept);
    }
    return ready;
}

int WINAPI getsockname(SOCKET s, SOCKADDR* name, int* namelen) {
    int fd = Descriptor(s);
    if (fd < 0) return SOCKET_ERROR;
    // Checked here because FromPosix would skip a short buffer without reporting it.
    if (name == nullptr || namelen == nullptr || *namelen < static_cast<int>(sizeof(SOCKADDR_IN)))
        return Fail(WSAEFAULT);
    sockaddr_in in{};
    socklen_t length = sizeof in;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&in), &length) != 0) return FailWithErrno();
    FromPosix(in, name, namelen);
    return 0;
}

USHORT WINAPI htons(USHORT host) {
    // Swaps unconditionally, which is right on a little-endian host: 0x1234 becomes 0x3412. The
    // cast drops the bits that the left shift moves above 16.
    return static_cast<USHORT>((host >> 8) | (host << 8));
}

USHORT WINAPI ntohs(USHORT net) {
    // Swapping two bytes is its own inverse.
    return htons(net);
}

ULONG WINAPI inet_addr(const char* text) {
    in_addr a{};
    if (text == nullptr || inet_aton(text, &a) == 0) return INADDR_NONE;
    return a.s_addr;
}

int WINAPI gethostname(char* name, int namelen) {
    if (!Started()) return Fail(WSANOTINITIALISED);
    if (name == nullptr || namelen <= 0) return Fail(WSAEFAULT);
    if (::gethostname(name, static_cast<size_t>(namelen)) != 0) return Fail(WSAEFAULT);
    // POSIX does not promise a terminator when the name is cut short.
    name[namelen - 1] = '\0';
    return 0;
}

HOSTENT* WINAPI gethostbyname(const char* name) {
    if (!Started()) return Fail(WSANOTINITIALISED), nullptr;
    if (name == nullptr) return Fail(WSAEFAULT), nullptr;
    addrinfo hints{};
    // IPv4 only: the cast to sockaddr_in below and the fixed h_length of 4 in FillHost depend on
    // it.
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr)
        return Fail(WSAHOST_NOT_FOUND), nullptr;
    std::vector<IN_ADDR> addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        IN_ADDR w{};
        w.addr = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        addresses.push_back(w);
    }
    // Copied before freeaddrinfo, as ai_canonname belongs to the list; the caller's name stands in
    // when there is none.
    std::string canonical = found->ai_canonname ? found->ai_canonname : name;
    freeaddrinfo(found);
    return FillHost(canonical, addresses);
}

HOSTENT* WINAPI gethostbyaddr(const char* addr, int len, int type) {
    if (!Started()) return Fail(WSANOTINITIALISED), nullptr;
    if (addr == nullptr || len != 4 || type != AF_INET) return Fail(WSAEFAULT), nullptr;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    // addr holds four raw bytes in network order, not text, and need not be aligned.
    std::memcpy(&in.sin_addr.s_addr, addr, 4);
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail; otherwise its dotted number would come
    // back as the host name.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, host, sizeof host, nullptr,
                    0, NI_NAMEREQD) != 0)
        return Fail(WSAHOST_NOT_FOUND), nullptr;
    IN_ADDR w{};
    w.addr = in.sin_addr.s_addr;
    return FillHost(host, {w});
}

}  // namespace winsock

namespace {
// The functions are named with winsock:: because the host's socket headers declare many of the
// same names globally.
win32::ModuleRegistration g_ws2_32("ws2_32.dll",
                                   {
                                       {"WSAGetLastError", DORIZ_EXPORT(winsock::WSAGetLastError)},
                                       {"WSAStartup", DORIZ_EXPORT(winsock::WSAStartup)},
                                       {"WSACleanup", DORIZ_EXPORT(winsock::WSACleanup)},
                                       {"WSAAsyncSelect", DORIZ_EXPORT(winsock::WSAAsyncSelect)},
                                       {"gethostbyaddr", DORIZ_EXPORT(winsock::gethostbyaddr)},
                                       {"gethostbyname", DORIZ_EXPORT(winsock::gethostbyname)},
                                       {"gethostname", DORIZ_EXPORT(winsock::gethostname)},
                                       {"ntohs", DORIZ_EXPORT(winsock::ntohs)},
                                       {"htons", DORIZ_EXPORT(winsock::htons)},
                                       {"connect", DORIZ_EXPORT(winsock::connect)},
                                       {"socket", DORIZ_EXPORT(winsock::socket)},
                                       {"send", DORIZ_EXPORT(winsock::send)},
                                       {"sendto", DORIZ_EXPORT(winsock::sendto)},
                                       {"recvfrom", DORIZ_EXPORT(winsock::recvfrom)},
                                       {"accept", DORIZ_EXPORT(winsock::accept)},
                                       {"closesocket", DORIZ_EXPORT(winsock::closesocket)},
                                       {"shutdown", DORIZ_EXPORT(winsock::shutdown)},
                                       {"listen", DORIZ_EXPORT(winsock::listen)},
                                       {"bind", DORIZ_EXPORT(winsock::bind)},
                                       {"inet_addr", DORIZ_EXPORT(winsock::inet_addr)},
                                       {"recv", DORIZ_EXPORT(winsock::recv)},
                                       {"select", DORIZ_EXPORT(winsock::select)},
                                       {"getsockname", DORIZ_EXPORT(winsock::getsockname)},
                                   });
}  // namespace

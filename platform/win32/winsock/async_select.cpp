// WSAAsyncSelect over poll: each message retrieval polls the registered sockets without waiting
// and posts what is due, so socket events sit in the queue in the order they happened.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>

#include <mutex>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/user/host_window.h"
#include "platform/win32/user/user.h"
#include "platform/win32/winsock/socket_table.h"

namespace winsock {

namespace {

struct Notice {
    HWND window;
    UINT message;
    int fd;
    long event;
    int error;
};

int PendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return error == 0 ? 0 : WsaErrorOf(error);
}

int BytesWaiting(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
}

// FD_READ while armed, or when more bytes have come than the last one announced.
template <class Post>
void OfferRead(SocketEntry& e, int waiting, Post& post) {
    if (waiting <= 0 || !(e.events & FD_READ)) return;
    if (!e.read_armed && waiting <= e.waiting_at_read) return;
    post(FD_READ, 0);
    e.read_armed = false;
    e.read_answered = false;
    e.waiting_at_read = waiting;
}

void Evaluate(int fd, SocketEntry& e, short revents, std::vector<Notice>& out) {
    auto post = [&](long event, int error) {
        if (e.events & event) out.push_back(Notice{e.window, e.message, fd, event, error});
    };
    switch (e.kind) {
        case SocketKind::Listening:
            if ((revents & POLLIN) && e.accept_armed && (e.events & FD_ACCEPT)) {
                post(FD_ACCEPT, 0);
                e.accept_armed = false;
            }
            return;
        case SocketKind::Connecting: {
            if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
            int error = PendingError(fd);
            if (!e.connect_reported) post(FD_CONNECT, error);
            e.connect_reported = true;
            if (error != 0) {
                e.kind = SocketKind::Unconnected;
                return;
            }
            e.kind = SocketKind::Connected;
            [[fallthrough]];
        }
        case SocketKind::Connected: {
            const bool broken = revents & (POLLERR | POLLHUP);
            const bool hangup = broken || (revents & POLLRDHUP);
            if ((revents & POLLOUT) && !broken && e.write_armed && (e.events & FD_WRITE)) {
                post(FD_WRITE, 0);
                e.write_armed = false;
            }
            const int waiting = (revents & POLLIN) ? BytesWaiting(fd) : 0;
            OfferRead(e, waiting, post);
            // The close comes once the reader has answered the bytes the peer left, so nothing
            // it sent is cut off by a reader that closes on FD_CLOSE.
            if (hangup && !e.close_reported &&
                (waiting == 0 || !(e.events & FD_READ) || (e.read_answered && !e.read_armed))) {
                post(FD_CLOSE, (revents & POLLERR) ? PendingError(fd) : 0);
                e.close_reported = true;
            }
            return;
        }
        case SocketKind::Datagram:
            if (revents & POLLIN) OfferRead(e, BytesWaiting(fd), post);
            if ((revents & POLLOUT) && e.write_armed && (e.events & FD_WRITE)) {
                post(FD_WRITE, 0);
                e.write_armed = false;
            }
            return;
        case SocketKind::Unconnected:
            return;
    }
}

int64_t RealMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Waits until the loopback sockets' sent bytes are acknowledged, which the kernel does once
// they are in the peer's queue. A virtual clock may otherwise run a program's whole wait before
// the kernel has carried them. Bytes held back by a full peer window are not sent, so they are
// not waited for; the limit only guards against a kernel that never acknowledges.
void SettleLoopback(const std::vector<int>& fds) {
    constexpr int64_t kLimitMs = 2000;
    const int64_t start = RealMilliseconds();
    for (int fd : fds) {
        for (;;) {
            tcp_info info{};
            socklen_t length = sizeof info;
            if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) break;
            if (info.tcpi_unacked == 0 ||
                (info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_CLOSE_WAIT))
                break;
            if (RealMilliseconds() - start > kLimitMs) return;
            const timespec pause{0, 50000};
            nanosleep(&pause, nullptr);
        }
    }
}

}  // namespace

void PostDueSocketEvents() {
    std::vector<Notice> notices;
    if (host::GetHost().VirtualClock()) {
        std::vector<int> loopback;
        {
            SocketTable& t = Sockets();
            std::lock_guard lock(t.mutex);
            for (auto& [fd, e] : t.sockets)
                if (e.loopback && e.kind == SocketKind::Connected) loopback.push_back(fd);
        }
        SettleLoopback(loopback);
    }
    {
        SocketTable& t = Sockets();
        std::lock_guard lock(t.mutex);
        std::vector<pollfd> fds;
        for (auto& [fd, e] : t.sockets)
            if (e.window != nullptr && e.events != 0 && e.kind != SocketKind::Unconnected)
                fds.push_back(pollfd{fd, static_cast<short>(POLLIN | POLLOUT | POLLRDHUP), 0});
        if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
        for (const pollfd& p : fds)
            if (p.revents != 0) Evaluate(p.fd, t.sockets[p.fd], p.revents, notices);
    }
    for (const Notice& n : notices)
        PostMessageA(n.window, n.message, static_cast<WPARAM>(n.fd),
                     WSAMAKESELECTREPLY(n.event, n.error));
}

void StartPostingSocketEvents() {
    static std::once_flag once;
    std::call_once(once, [] { win32::AddMessageSource(&PostDueSocketEvents); });
}

}  // namespace winsock

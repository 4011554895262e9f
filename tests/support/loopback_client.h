// One exchange with a server on 127.0.0.1, for the tests and the fuzz
// targets: the request's bytes sent, the sending side closed, and everything
// the server sends read until it closes, all within one deadline.
//
//   LoopbackExchange got = loopbackExchange(port, bytes.data(), bytes.size(), 8000);
//   if (!got.ok) fail(got.failure);   // which step, why, after how long
//
// A signal that interrupts a call (EINTR) is ridden out, never taken for a
// silent or closed server: libFuzzer's -timeout alarm is a SIGALRM without
// SA_RESTART that lands on the calling thread every few seconds, and an
// interrupted poll or recv taken for the end of the answer fails a sound
// server. Only the deadline ends a wait.
#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

struct LoopbackExchange {
    bool ok = false;     // the server closed (or reset) after what it sent, in time
    std::string answer;  // what it sent
    std::string failure; // otherwise: the step that failed, why, after how long
    int interrupted = 0; // calls a signal interrupted and that were made again
};

namespace loopback_detail {

using Clock = std::chrono::steady_clock;

inline long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits for the events on fd until the deadline; false when it passed.
inline bool waitFor(int fd, short events, Clock::time_point deadline, LoopbackExchange* x) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0) return true; // the event, or an error or hang-up the next call reports
        if (n < 0 && errno == EINTR) {
            ++x->interrupted;
            continue;
        }
        if (n < 0) return false;
    }
}

inline void failed(LoopbackExchange* x, const char* step, Clock::time_point start, int error = 0) {
    x->ok = false;
    x->failure = std::string(step) + (error ? std::string(": ") + std::strerror(error) : std::string()) +
                 " after " + std::to_string(msSince(start)) + " ms, " + std::to_string(x->answer.size()) +
                 " bytes of answer";
}

} // namespace loopback_detail

inline LoopbackExchange loopbackExchange(int port, const void* data, size_t size, int deadlineMs) {
    using namespace loopback_detail;
    LoopbackExchange x;
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(deadlineMs);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        failed(&x, "no socket", start, errno);
        return x;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // an interrupted connect goes on by itself, as one in progress does
        if (errno == EINTR) ++x.interrupted;
        if (errno != EINPROGRESS && errno != EINTR) {
            failed(&x, "no connection", start, errno);
            return x;
        }
        if (!waitFor(fd, POLLOUT, deadline, &x)) {
            failed(&x, "the connection was not made", start);
            return x;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            failed(&x, "no connection", start, error ? error : errno);
            return x;
        }
    }

    const char* bytes = static_cast<const char*>(data);
    size_t at = 0;
    while (at < size) {
        const ssize_t n = ::send(fd, bytes + at, size - at, MSG_NOSIGNAL);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            ++x.interrupted;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline, &x)) {
                failed(&x, "the server took no more of the request", start);
                return x;
            }
        } else {
            break; // the server closed first (a refusal): what it sent is read below
        }
    }
    ::shutdown(fd, SHUT_WR);

    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            x.answer.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno == ECONNRESET) {
            x.ok = true;
            return x;
        } else if (errno == EINTR) {
            ++x.interrupted;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline, &x)) {
                failed(&x, "the server neither answered nor closed", start);
                return x;
            }
        } else {
            failed(&x, "reading the answer failed", start, errno);
            return x;
        }
    }
}

} // namespace testsupport

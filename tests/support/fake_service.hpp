#pragma once

// A stand-in for the privileged service: a Unix-socket listener on its own
// thread whose behaviour on each connection is scripted by the test.

#include "base/unique_fd.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krv::test {

inline sockaddr_un socket_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A socket bound (and, with `backlog` >= 0, listening) at `path`.
inline base::UniqueFd bound_socket(const std::string& path, int backlog) {
    base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = socket_address(path);
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (backlog >= 0 && ::listen(fd.get(), backlog) != 0)) {
        throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
    }
    return fd;
}

// A socket file that nobody listens on.
inline void make_stale_socket(const std::string& path) {
    bound_socket(path, -1);
}

// Bytes up to and including the first line feed, or up to the end of the
// stream; nothing after the line feed is consumed.
inline std::string receive_line(int fd) {
    std::string line;
    char chunk[4096];
    for (;;) {
        const ssize_t peeked = ::recv(fd, chunk, sizeof chunk, MSG_PEEK);
        if (peeked <= 0) {
            return line;
        }
        const auto* feed = static_cast<const char*>(std::memchr(chunk, '\n', peeked));
        const ssize_t take = feed != nullptr ? feed - chunk + 1 : peeked;
        if (::recv(fd, chunk, static_cast<std::size_t>(take), 0) != take) {
            return line;
        }
        line.append(chunk, static_cast<std::size_t>(take));
        if (feed != nullptr) {
            return line;
        }
    }
}

// Everything until the other end closes.
inline std::string receive_all(int fd) {
    std::string all;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) {
        all.append(chunk, static_cast<std::size_t>(n));
    }
    return all;
}

// Sends as much of `bytes` as the other end takes; gives whether all of it went.
inline bool send_text(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class FakeService {
public:
    // Runs on the listener's thread for each accepted connection, which is
    // closed when the script returns.
    using Script = std::function<void(int fd)>;

    FakeService(const std::string& path, Script script)
        : listener_(bound_socket(path, 64)), script_(std::move(script)) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        stop_read_.reset(ends[0]);
        stop_write_.reset(ends[1]);
        thread_ = std::thread([this] { serve(); });
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;
    ~FakeService() { stop(); }

    // Stops accepting, waits for the connection in hand, and gives the number
    // of connections accepted.
    int stop() {
        if (thread_.joinable()) {
            stop_write_.reset();
            thread_.join();
            stop_read_.reset();
            listener_.reset();
        }
        return accepted_;
    }

private:
    void serve() {
        for (;;) {
            pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Connections already queued are served before stopping.
            if ((watched[0].revents & POLLIN) == 0) {
                return;
            }
            const base::UniqueFd connection(
                ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) {
                return;
            }
            ++accepted_;
            script_(connection.get());
        }
    }

    base::UniqueFd listener_;
    Script script_;
    base::UniqueFd stop_read_;
    base::UniqueFd stop_write_;
    int accepted_ = 0;
    std::thread thread_;
};

// Reads the request line, then sends `reply` in the given pieces, `pause`
// after each, and closes.
inline FakeService::Script reply_with(std::vector<std::string> pieces,
                                      std::chrono::milliseconds pause = {}) {
    return [pieces = std::move(pieces), pause](int fd) {
        receive_line(fd);
        for (const auto& piece : pieces) {
            send_text(fd, piece);
            std::this_thread::sleep_for(pause);
        }
    };
}

} // namespace krv::test

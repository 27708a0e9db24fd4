#include "service/send_request.hpp"

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "protocol/decode_reply.hpp"
#include "protocol/encode.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace krv::service {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view socket_name = "krveltrio.sock";
constexpr std::size_t receive_chunk = 8192;

#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL;
#else
// Start-up ignores SIGPIPE for the whole process.
constexpr int send_flags = 0;
#endif

template <typename T> using Result = std::expected<T, std::string>;

std::unexpected<std::string> fail_os(int error) {
    return std::unexpected(base::os_error(error));
}

using Socket = base::UniqueFd;

// The end of the exchange, shared by connect, write and read, so that
// together they never take longer than the exchange's deadline.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds budget) : end_(Clock::now() + budget) {}

    // Connect on a Unix socket waits only for room in the listener's backlog,
    // bounded by SO_SNDTIMEO: the time left becomes that time-out.
    // Gives 0, or the errno that ends the exchange.
    int arm_connect(const Socket& socket) const {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(end_ - Clock::now());
        // A zero timeval would mean "wait for ever".
        if (left.count() <= 0) {
            return ETIMEDOUT;
        }
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
        tv.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
        return ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
    }

    // Waits until the socket is ready for `events` (POLLIN or POLLOUT).
    // poll() keeps to the millisecond, where the socket time-outs run on the
    // kernel's coarse timer wheel and may fire a quarter of a second late.
    // Gives 0, or the errno that ends the exchange.
    int wait(const Socket& socket, short events) const {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
            if (left.count() <= 0) {
                return ETIMEDOUT;
            }
            pollfd ready{.fd = socket.get(), .events = events, .revents = 0};
            const int count = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (count > 0) {
                return 0; // readable, writable, or an error the next call reports
            }
            if (count < 0 && errno != EINTR) {
                return errno;
            }
        }
    }

private:
    Clock::time_point end_;
};

// A blocking call that ran out of its time-out reports EAGAIN.
int timed_out_as_etimedout(int error) {
    return error == EAGAIN || error == EWOULDBLOCK ? ETIMEDOUT : error;
}

// The errors that mean "no service at this path", so the next one is tried.
bool try_next_path(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENOSYS || error == EOPNOTSUPP;
}

// Connects a fresh socket to `path`, or gives the errno of the failure.
std::expected<Socket, int> connect_to(const std::string& path, const Deadline& deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return std::unexpected(ENAMETOOLONG);
    }
    std::memcpy(address.sun_path, path.data(), path.size());

    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return std::unexpected(errno);
    }
    for (;;) {
        if (const int error = deadline.arm_connect(socket)) {
            return std::unexpected(error);
        }
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
            0) {
            return socket;
        }
        if (errno != EINTR) {
            return std::unexpected(timed_out_as_etimedout(errno));
        }
    }
}

// A refused exchange may still be running on a detached worker thread while
// the program exits: constant text, never a static object that could already
// be destroyed.
constexpr std::string_view not_the_service = "il socket non appartiene al servizio privilegiato";

// Why a socket path is not connected to: the errno of opening it, or what
// stands there is not the service's.
struct Unusable {
    int error = 0; // 0: refused
};

// Opens what stands at a socket path, without following a link there, and
// checks it on the descriptor: a socket owned by the service's uid, in a
// folder owned by root or this user. A folder that others can write must be
// sticky (only an entry's owner may remove or rename it) and the socket must
// have one link, or anyone could put there a link to a socket that some other
// root process listens on, and the peer check would pass. Connecting through
// the descriptor afterwards reaches the inode checked here, whatever the path
// names by then: the service removing its own socket during a restart opens
// no window for someone else's link.
std::expected<base::UniqueFd, Unusable> open_checked(const std::string& path, uid_t owner) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const base::UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_fd) {
        return std::unexpected(Unusable{errno});
    }
    base::UniqueFd entry_fd(
        ::openat(folder_fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!entry_fd) {
        return std::unexpected(Unusable{errno});
    }
    struct stat folder_info {};
    struct stat entry {};
    if (::fstat(folder_fd.get(), &folder_info) != 0 || ::fstat(entry_fd.get(), &entry) != 0) {
        return std::unexpected(Unusable{errno});
    }
    const bool others_write = (folder_info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    const bool folder_trusted = (folder_info.st_uid == 0 || folder_info.st_uid == ::getuid()) &&
                                (!others_write || (folder_info.st_mode & S_ISVTX) != 0);
    const bool entry_trusted =
        S_ISSOCK(entry.st_mode) && entry.st_uid == owner && (!others_write || entry.st_nlink == 1);
    if (!folder_trusted || !entry_trusted) {
        return std::unexpected(Unusable{});
    }
    return entry_fd;
}

Result<Socket> connect_first_present(const ServiceEndpoint& endpoint, const Deadline& deadline) {
    int error = ENOENT;
    for (const auto& path : endpoint.socket_paths) {
        const auto entry = open_checked(path, endpoint.peer_uid);
        if (!entry && entry.error().error == 0) {
            return std::unexpected(std::string(not_the_service));
        }
        if (!entry) {
            error = entry.error().error;
            if (try_next_path(error)) {
                continue;
            }
            break;
        }
        auto socket = connect_to("/proc/self/fd/" + std::to_string(entry->get()), deadline);
        if (socket) {
            return std::move(*socket);
        }
        error = socket.error();
        if (!try_next_path(error)) {
            break;
        }
    }
    return fail_os(error);
}

// The peer must run as `uid` before it is told anything.
Result<void> check_peer(const Socket& socket, uid_t uid) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        return fail_os(errno);
    }
    const uid_t peer = credentials.uid;
#else
    uid_t peer = 0;
    gid_t group = 0;
    if (::getpeereid(socket.get(), &peer, &group) != 0) {
        return fail_os(errno);
    }
#endif
    if (peer != uid) {
        return std::unexpected(std::string(not_the_service));
    }
    return {};
}

Result<void> write_all(const Socket& socket, std::string_view bytes, const Deadline& deadline) {
    while (!bytes.empty()) {
        if (const int error = deadline.wait(socket, POLLOUT)) {
            return fail_os(error);
        }
        const ssize_t sent =
            ::send(socket.get(), bytes.data(), bytes.size(), send_flags | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return fail_os(errno);
        }
        if (sent == 0) {
            return std::unexpected(std::string("failed to write whole buffer"));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// The bytes up to and including the first line feed, or up to the end of the
// stream; whatever follows the line feed is dropped.
Result<std::string> read_line(const Socket& socket, const Deadline& deadline) {
    std::string line;
    std::array<char, receive_chunk> chunk;
    for (;;) {
        if (const int error = deadline.wait(socket, POLLIN)) {
            return fail_os(error);
        }
        const ssize_t received = ::recv(socket.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (received < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                continue;
            }
            return fail_os(errno);
        }
        if (received == 0) {
            return line;
        }
        std::string_view piece(chunk.data(), static_cast<std::size_t>(received));
        const auto feed = piece.find('\n');
        if (feed != std::string_view::npos) {
            piece = piece.substr(0, feed + 1);
        }
        if (line.size() + piece.size() > max_reply_bytes) {
            return std::unexpected("risposta più lunga di " + std::to_string(max_reply_bytes) +
                                   " byte");
        }
        line.append(piece);
        if (feed != std::string_view::npos) {
            return line;
        }
    }
}

Result<protocol::Response> exchange(const protocol::Request& request,
                                    const ServiceEndpoint& endpoint) {
    const Deadline deadline(exchange_deadline(request, endpoint));
    auto socket = connect_first_present(endpoint, deadline);
    if (!socket) {
        return std::unexpected(socket.error());
    }
    if (auto peer = check_peer(*socket, endpoint.peer_uid); !peer) {
        return std::unexpected(peer.error());
    }
    // The connection stays open both ways while the reply is awaited.
    if (auto sent = write_all(*socket, protocol::encode_request(request), deadline); !sent) {
        return std::unexpected(sent.error());
    }
    if (auto sent = write_all(*socket, "\n", deadline); !sent) {
        return std::unexpected(sent.error());
    }
    auto line = read_line(*socket, deadline);
    if (!line) {
        return std::unexpected(line.error());
    }
    return protocol::decode_reply(*line);
}

} // namespace

ServiceEndpoint default_endpoint() {
    return {
        .socket_paths = {"/run/user/" + std::to_string(::getuid()) + "/" + std::string(socket_name),
                         "/tmp/" + std::string(socket_name)},
        .peer_uid = 0};
}

std::chrono::milliseconds exchange_deadline(const protocol::Request& request,
                                            const ServiceEndpoint& endpoint) {
    return std::holds_alternative<protocol::GetStatus>(request) ? endpoint.status_deadline
                                                                : endpoint.action_deadline;
}

std::expected<protocol::Response, std::string> send_request(const protocol::Request& request,
                                                            const ServiceEndpoint& endpoint) {
    auto reply = exchange(request, endpoint);
    if (!reply) {
        return std::unexpected("servizio non raggiungibile: " + reply.error());
    }
    return reply;
}

} // namespace krv::service

#pragma once

// One bounded exchange with the privileged service over its Unix socket.

#include "protocol/messages.hpp"

#include <chrono>
#include <expected>
#include <string>
#include <sys/types.h>
#include <vector>

namespace krv::service {

// Where the service listens, who it must be and how long it may take.
struct ServiceEndpoint {
    // Tried in order; a later path only when the earlier one does not exist
    // (ENOENT, ENOTDIR, ENOSYS, EOPNOTSUPP). What stands at a path must be a
    // socket owned by `peer_uid`, not a link, in a folder owned by root or
    // this user (one that others can write must be sticky, and the socket
    // have one link); else the path is refused as not the service's.
    std::vector<std::string> socket_paths;
    uid_t peer_uid = 0;
    // Total time allowed for connect, write and read together. Status polls
    // stay well below the page's 4000 ms poll; actions may wait on the network.
    std::chrono::milliseconds status_deadline{3000};
    std::chrono::milliseconds action_deadline{20000};
};

// The per-user runtime path of the real user id, then "/tmp/krveltrio.sock";
// the peer must be the super-user.
ServiceEndpoint default_endpoint();

// The endpoint's deadline for `request`.
std::chrono::milliseconds exchange_deadline(const protocol::Request& request,
                                            const ServiceEndpoint& endpoint);

// Replies longer than this are refused rather than buffered.
inline constexpr std::size_t max_reply_bytes = 1024 * 1024;

// Sends `request` and reads the reply; on failure gives
// "servizio non raggiungibile: {}".
std::expected<protocol::Response, std::string> send_request(const protocol::Request& request,
                                                            const ServiceEndpoint& endpoint);

} // namespace krv::service

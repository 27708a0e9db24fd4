#pragma once

// The behaviour of the simulated privileged service: enrolment, a connection
// that takes a moment to come up, and traffic counters that grow with time.

#include "protocol/messages.hpp"

#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace krv::sim {

// Reads one request line; on failure gives the Italian text for the reply.
std::expected<protocol::Request, std::string> parse_request(std::string_view line);

// The reply's line, without the line feed.
std::string encode_reply(const protocol::Response& reply);

// A request line as the simulator logs it: an activation code it carries
// (a string "token" member of a JSON object) shows as "…"; any other line
// stays as it came.
std::string without_activation_code(std::string_view line);

class SimulatedService {
public:
    explicit SimulatedService(std::chrono::milliseconds connect_delay)
        : connect_delay_(connect_delay) {}

    // The reply line (without line feed) to one request line. Safe to call
    // from several connections at once.
    std::string answer(std::string_view request_line);

    // A connection on its way comes up now rather than at the end of its
    // delay: a test holds the connecting state as long as it needs.
    void bring_link_up_now();

private:
    using Clock = std::chrono::steady_clock;

    protocol::Response carry_out(const protocol::Request& request);
    protocol::Status status_at(Clock::time_point now) const;

    std::chrono::milliseconds connect_delay_;
    std::mutex mutex_;
    bool enrolled_ = false;
    // When `Connect` was accepted; the link is up `connect_delay_` later.
    std::optional<Clock::time_point> connect_requested_;
};

} // namespace krv::sim

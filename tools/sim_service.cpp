/*
 * Answers protocol request lines the way the service would, keeping the state in memory.
 * parse_request turns a JSON line into a protocol::Request. answer then runs it under a mutex
 * through carry_out, which updates the enrolment flag and the time a Connect was recorded, and
 * encode_reply turns the resulting protocol::Response into a JSON line. No connection state is
 * stored: status_at derives Disconnesso, Connessione or Connesso from the recorded Connect time
 * plus the configured delay, and grows the traffic counters with the time the link has been up.
 * without_activation_code is used only for logging.
 */
#include "sim_service.hpp"

#include "protocol/encode.hpp"

#include <nlohmann/json.hpp>
#include <type_traits>
#include <variant>

namespace krv::sim {

namespace {

// The same message is returned for every malformed line, whatever the defect.
constexpr std::string_view invalid_request = "richiesta non valida";

// The address the private network hands this device.
constexpr std::string_view device_address = "10.8.0.2";
// Peers renew their handshake every two minutes.
constexpr std::uint64_t handshake_period_s = 120;
// Sizes of a handshake initiation and its response, counted once the link is up.
constexpr std::uint64_t handshake_tx_bytes = 148;
constexpr std::uint64_t handshake_rx_bytes = 92;
// Light background traffic: about 3 kB/s out, 12 kB/s in.
constexpr std::uint64_t tx_bytes_per_ms = 3;
constexpr std::uint64_t rx_bytes_per_ms = 12;

} // namespace

// Parsing without exceptions makes any non-JSON line or non-object come back unchanged. Dumping
// with the replace handler keeps invalid UTF-8 in strings from throwing.
std::string without_activation_code(std::string_view line) {
    // Ordered, so that the members keep the order they came in.
    auto json = nlohmann::ordered_json::parse(line.begin(), line.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::string(line);
    }
    // Only a string token is masked. A token of any other type is logged as it is.
    const auto token = json.find("token");
    if (token == json.end() || !token->is_string()) {
        return std::string(line);
    }
    *token = "…";
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Members other than cmd, url and token are ignored. An unknown command name is echoed in the
// error text.
std::expected<protocol::Request, std::string> parse_request(std::string_view line) {
    const auto json = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::unexpected(std::string(invalid_request));
    }
    const auto cmd = json.find("cmd");
    if (cmd == json.end() || !cmd->is_string()) {
        return std::unexpected(std::string(invalid_request));
    }

    const auto& name = cmd->get_ref<const std::string&>();
    if (name == "Enroll") {
        const auto url = json.find("url");
        const auto token = json.find("token");
        if (url == json.end() || !url->is_string() || token == json.end() || !token->is_string()) {
            return std::unexpected(std::string(invalid_request));
        }
        // An empty token is accepted here; carry_out rejects it.
        return protocol::Enroll{url->get<std::string>(), token->get<std::string>()};
    }
    if (name == "Connect") {
        return protocol::Connect{};
    }
    if (name == "Disconnect") {
        return protocol::Disconnect{};
    }
    if (name == "GetStatus") {
        return protocol::GetStatus{};
    }
    return std::unexpected("comando sconosciuto: " + name);
}

std::string encode_reply(const protocol::Response& reply) {
    return std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, protocol::Ok>) {
                return R"({"esito":"Ok"})";
            } else if constexpr (std::is_same_v<R, protocol::Errore>) {
                // append_json_string quotes and escapes the message, so any text yields valid
                // JSON.
                std::string out = R"({"esito":"Errore","messaggio":)";
                protocol::append_json_string(out, r.messaggio);
                return out + "}";
            } else {
                // The record's members sit beside the tag: splice them in
                // after the record's opening brace.
                return R"({"esito":"Status",)" + protocol::encode_status(r).substr(1);
            }
        },
        reply);
}

// Parsing happens outside the lock; only the state changes and reads are serialised.
std::string SimulatedService::answer(std::string_view request_line) {
    const auto request = parse_request(request_line);
    if (!request) {
        return encode_reply(protocol::Errore{request.error()});
    }
    const std::lock_guard lock(mutex_);
    return encode_reply(carry_out(*request));
}

// Moves the Connect time back so that the link is up from now. With a 2000 ms delay and the signal
// at t+500, connect_requested_ becomes t-1500, so counters start from zero. Does nothing when no
// Connect is pending or the link is already up.
void SimulatedService::bring_link_up_now() {
    const std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (connect_requested_ && *connect_requested_ + connect_delay_ > now) {
        connect_requested_ = now - connect_delay_;
    }
}

protocol::Response SimulatedService::carry_out(const protocol::Request& request) {
    const auto now = Clock::now();
    if (const auto* enroll = std::get_if<protocol::Enroll>(&request)) {
        if (enroll->token.empty()) {
            return protocol::Errore{"codice di attivazione mancante"};
        }
        // A new enrolment replaces the old one and drops its connection.
        enrolled_ = true;
        // Re-enrolling sends the state back to Disconnesso, even while connected.
        connect_requested_.reset();
        return protocol::Ok{};
    }
    if (std::holds_alternative<protocol::Connect>(request)) {
        if (!enrolled_) {
            return protocol::Errore{"dispositivo non attivato: eseguire prima l'attivazione"};
        }
        // A repeated Connect keeps the first time, so it neither restarts the wait nor resets the
        // counters.
        if (!connect_requested_) {
            connect_requested_ = now;
        }
        return protocol::Ok{};
    }
    if (std::holds_alternative<protocol::Disconnect>(request)) {
        // Accepted even before enrolment.
        connect_requested_.reset();
        return protocol::Ok{};
    }
    // Only GetStatus reaches here, since parse_request produces no other request.
    return status_at(now);
}

protocol::Status SimulatedService::status_at(Clock::time_point now) const {
    // Until the link is up there is no address, handshake or traffic.
    protocol::Status status;
    if (!enrolled_) {
        return status;
    }
    status.stato = protocol::ServiceState::Disconnesso;
    if (!connect_requested_) {
        return status;
    }
    const auto up_since = *connect_requested_ + connect_delay_;
    status.stato = protocol::ServiceState::Connessione;
    if (now < up_since) {
        return status;
    }

    const auto up_for = std::chrono::duration_cast<std::chrono::milliseconds>(now - up_since);
    const auto up_ms = static_cast<std::uint64_t>(up_for.count());
    status.stato = protocol::ServiceState::Connesso;
    status.address = std::string(device_address);
    // Seconds since the link came up, wrapped at the period. Up for 250 s gives 250 % 120 = 10.
    status.handshake_secondi_fa = (up_ms / 1000) % handshake_period_s;
    // Up for 2000 ms gives 148 + 6000 = 6148 bytes sent and 92 + 24000 = 24092 received.
    status.bytes_tx = handshake_tx_bytes + up_ms * tx_bytes_per_ms;
    status.bytes_rx = handshake_rx_bytes + up_ms * rx_bytes_per_ms;
    return status;
}

} // namespace krv::sim

#pragma once

// The messages exchanged with the privileged service: one request line from
// the agent, one reply line from the service.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace krv::protocol {

struct Enroll {
    std::string url;
    std::string token;
    bool operator==(const Enroll&) const = default;
};
struct Connect {
    bool operator==(const Connect&) const = default;
};
struct Disconnect {
    bool operator==(const Disconnect&) const = default;
};
struct GetStatus {
    bool operator==(const GetStatus&) const = default;
};

using Request = std::variant<Enroll, Connect, Disconnect, GetStatus>;

enum class ServiceState : std::uint8_t { NonArruolato, Disconnesso, Connessione, Connesso };

// Names in declaration order, as they stand on the wire.
inline constexpr std::array<std::string_view, 4> service_state_names{"NonArruolato", "Disconnesso",
                                                                     "Connessione", "Connesso"};

constexpr std::string_view name_of(ServiceState state) {
    return service_state_names[static_cast<std::size_t>(state)];
}

struct Status {
    ServiceState stato = ServiceState::NonArruolato;
    std::optional<std::string> address;
    std::optional<std::uint64_t> handshake_secondi_fa;
    std::uint64_t bytes_tx = 0;
    std::uint64_t bytes_rx = 0;
    bool operator==(const Status&) const = default;
};

struct Ok {
    bool operator==(const Ok&) const = default;
};
struct Errore {
    std::string messaggio;
    bool operator==(const Errore&) const = default;
};

// The service's answer; `Status` carries its record directly.
using Response = std::variant<Ok, Errore, Status>;

} // namespace krv::protocol

// One whole status exchange with a service on a Unix socket: connect, peer
// check, request line, reply line, decoding, close.

#include "base/unique_fd.hpp"
#include "service/send_request.hpp"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::string_view status_reply =
    R"({"esito":"Status","stato":"Connesso","address":"10.8.0.2",)"
    R"("handshake_secondi_fa":12,"bytes_tx":1048576,"bytes_rx":2097152})"
    "\n";

// Answers every connection with the status line once the request line is in.
class StatusService {
public:
    explicit StatusService(const std::string& path)
        : listener_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        int ends[2];
        if (::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) !=
                0 ||
            ::listen(listener_.get(), 64) != 0 || ::pipe2(ends, O_CLOEXEC) != 0) {
            std::abort();
        }
        stop_read_.reset(ends[0]);
        stop_write_.reset(ends[1]);
        thread_ = std::thread([this] { serve(); });
    }
    ~StatusService() {
        stop_write_.reset();
        thread_.join();
    }

private:
    void serve() {
        for (;;) {
            pollfd watched[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0 || watched[1].revents != 0) {
                return;
            }
            const krv::base::UniqueFd connection(
                ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection) {
                continue;
            }
            char request[256];
            std::size_t have = 0;
            ssize_t n = 0;
            while (have < sizeof request &&
                   (n = ::recv(connection.get(), request + have, sizeof request - have, 0)) > 0) {
                have += static_cast<std::size_t>(n);
                if (std::memchr(request, '\n', have) != nullptr) {
                    break;
                }
            }
            ::send(connection.get(), status_reply.data(), status_reply.size(), MSG_NOSIGNAL);
        }
    }

    krv::base::UniqueFd listener_;
    krv::base::UniqueFd stop_read_;
    krv::base::UniqueFd stop_write_;
    std::thread thread_;
};

void BM_StatusExchange(benchmark::State& state) {
    std::string dir = (std::filesystem::temp_directory_path() / "krv-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        std::abort();
    }
    const std::string path = dir + "/krveltrio.sock";
    {
        StatusService service(path);
        const krv::service::ServiceEndpoint endpoint{.socket_paths = {path},
                                                     .peer_uid = ::getuid()};
        for (auto _ : state) {
            auto reply = krv::service::send_request(krv::protocol::GetStatus{}, endpoint);
            if (!reply) {
                state.SkipWithError(reply.error().c_str());
                break;
            }
            benchmark::DoNotOptimize(reply);
        }
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_StatusExchange)->UseRealTime();

} // namespace

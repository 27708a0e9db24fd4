// One whole status exchange with a service on a Unix socket: connect, peer
// check, request line, reply line, decoding, close.

#include "fake_service.hpp"
#include "service/send_request.hpp"
#include "temp_dir.hpp"

#include <benchmark/benchmark.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::string_view status_reply =
    R"({"esito":"Status","stato":"Connesso","address":"10.8.0.2",)"
    R"("handshake_secondi_fa":12,"bytes_tx":1048576,"bytes_rx":2097152})"
    "\n";

void BM_StatusExchange(benchmark::State& state) {
    const krv::test::TempDir dir;
    const std::string path = dir / "krveltrio.sock";
    // Answers every connection with the status line once the request line is in.
    krv::test::FakeService service(path, krv::test::reply_with({std::string(status_reply)}));
    const krv::service::ServiceEndpoint endpoint{.socket_paths = {path}, .peer_uid = ::getuid()};
    for (auto _ : state) {
        auto reply = krv::service::send_request(krv::protocol::GetStatus{}, endpoint);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_StatusExchange)->UseRealTime();

} // namespace

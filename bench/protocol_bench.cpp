/*
 * Times the protocol's two directions on their own: decoding a status reply and an error reply,
 * and encoding an enrolment request and a status request. Each case builds its input once, before
 * the timed loop, so only decode_reply or encode_request is measured on each iteration.
 */
#include "protocol/decode_reply.hpp"
#include "protocol/encode.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace krv::protocol;

void BM_DecodeStatus(benchmark::State& state) {
    // The line ends in a newline, as a reply line read from the socket does.
    const std::string line =
        R"({"esito":"Status","stato":"Connesso","address":"10.8.0.2","handshake_secondi_fa":12,"bytes_tx":1048576,"bytes_rx":2097152})"
        "\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_reply(line));
    }
    // Reports a rate of calls per second, so the four cases compare directly with one another.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeStatus);

void BM_DecodeErrore(benchmark::State& state) {
    const std::string line =
        R"({"esito":"Errore","messaggio":"impossibile contattare il server di attivazione"})"
        "\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(decode_reply(line));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeErrore);

void BM_EncodeEnroll(benchmark::State& state) {
    const Request request = Enroll{"https://enroll.example.com", "A1B2-C3D4-E5F6"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_request(request));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeEnroll);

void BM_EncodeGetStatus(benchmark::State& state) {
    const Request request = GetStatus{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(encode_request(request));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeGetStatus);

} // namespace

// The send path of a chat message as a host drives it, from the command to the line it writes:
// Engine::execute of SendMessage (or of the same command read from its JSON text, as the
// binding's command() does), and poll_transmit taking every queued line every 1,000 commands.
// The engine is registered with labeled-response and echo-message, and no label is answered,
// as in a burst: each command adds a pending request and its line owes an echo until taken.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <utility>

#include "tessel_client/engine/engine.hpp"
#include "tessel_client/formats/command_json.hpp"

namespace {

using tessel::Command;
using tessel::Engine;

constexpr int kDrainEvery = 1000;

Engine registered() {
    tessel::Config config;
    config.nick = "me";
    Engine engine(std::move(config));
    engine.handle_connected();
    engine.handle_bytes(
        "CAP * LS :labeled-response echo-message\r\nCAP * ACK :labeled-response echo-message\r\n"
        ":srv 001 me :Welcome\r\n:me!u@h JOIN #tessel\r\n");
    while (engine.poll_transmit()) {
    }
    engine.poll_events();
    return engine;
}

// Runs `give` once per iteration and takes the lines as a host would.
template <class Give>
void run(benchmark::State& state, Give give) {
    Engine engine = registered();
    int since_drain = 0;
    for (auto _ : state) {
        give(engine);
        if (++since_drain == kDrainEvery) {
            since_drain = 0;
            while (std::optional<std::string> line = engine.poll_transmit()) benchmark::DoNotOptimize(line->data());
            engine.poll_events();
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (!engine.caps.is_enabled("labeled-response") || engine.pending_labels.empty())
        state.SkipWithError("the requests were not labelled");
}

void BM_SendMessageTaken(benchmark::State& state) {
    const std::string target = "#tessel";
    const std::string text = "a line of ordinary chat, about as long as most of them are";
    run(state, [&](Engine& engine) { engine.execute(Command{Command::SendMessage{target, text}}); });
}

void BM_CommandJsonTaken(benchmark::State& state) {
    const std::string json =
        R"({"type":"send_message","target":"#tessel","text":"a line of ordinary chat, about as long as most of them are"})";
    run(state, [&](Engine& engine) {
        tessel::JsonResult<Command> command = tessel::command_from_json(json);
        if (command) engine.execute(std::move(command.value()));
    });
}

// The table of pending requests grows with every call, so every run makes the same number of
// them: as many as bench_commands.py gives one client.
BENCHMARK(BM_SendMessageTaken)->Iterations(1'000'000);
BENCHMARK(BM_CommandJsonTaken)->Iterations(1'000'000);

}  // namespace

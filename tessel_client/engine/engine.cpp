#include "tessel_client/engine/engine.hpp"

#include <utility>

namespace tessel {

Engine::Engine(Config given) : config(std::move(given)) {
    if (config.username.empty()) config.username = config.nick;
    if (config.realname.empty()) config.realname = config.nick;
    current_nick = config.nick;
    nick_fallback = fresh_nick_fallback(config.nick);
    model = Model::make(config.nick, config.retention);
}

void Engine::queue_line(const IrcMessage& message) {
    std::string line = message.to_line();  // sized up front
    line += "\r\n";
    transmit.push_back(OutgoingLine{std::move(line), LineOrigin::Engine, std::nullopt});
}

std::optional<std::string> Engine::poll_transmit() {
    if (transmit.empty()) return std::nullopt;
    OutgoingLine& front = transmit.front();
    if (front.away) note_taken_away(front.text);
    if (front.history) note_taken_history(front);
    // A chat line whose echo is still owed goes out where nothing else would echo it: taken
    // while down, or on a link without echo-message.
    if (front.echo != LocalEcho::None && !caps.echo_message) store_local_echo(front);
    if (front.stored && caps.echo_message) await_echo(front);
    std::string line = std::move(front.text);
    transmit.pop_front();
    return line;
}

void Engine::note_taken_away(std::string_view text) {
    // Taken, not made, is what counts: a line made while one link was up may go out on the next.
    if (std::optional<IrcMessage> away = parse_line(text)) {
        link_notes.away_sent = away->params.empty() ? std::string() : std::move(away->params[0]);
        away_unanswered = link_notes.away_sent;
    }
}

std::vector<Event> Engine::poll_events() {
    std::vector<Event> taken = std::exchange(events, {});
    // The host drains after every chunk; starting the next round at the last round's size,
    // with some room to spare, mostly spares the queue its regrowth.
    if (!taken.empty()) events.reserve(taken.size() + taken.size() / 2 + 8);
    return taken;
}

}  // namespace tessel

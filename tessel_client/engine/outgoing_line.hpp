// Lines on their way out: the transmit queue's entries, and host command lines that wait for
// the server to register us.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessel_client/model/boxed.hpp"
#include "tessel_client/model/log_message.hpp"

namespace tessel {

// When a host command's line may reach the server.
enum class Sending : std::uint8_t {
    WhenRegistered,  // from handle_connected until after 001 and its resume burst it waits
    // NICK and QUIT, which a server takes before registration: at once while a link is up, so a
    // host can finish or leave a registration that stalls. Given while down it waits like the
    // rest, or the registration burst's own NICK would override it.
    UnlessDown,
    AtOnce,  // raw lines and invitation codes, which are meant for before registration
};

// Who made a line, which decides where it stands once a link comes up, and whether it outlives
// the link it was made on.
enum class LineOrigin : std::uint8_t {
    // Upkeep (registration, CAP, SASL, PING, PONG, the nick fallback, the resume burst): part of
    // one link's conversation, so it dies with that link; one made while down leads the next.
    Engine,
    // A host command: set aside until the server has registered us. So is a line sent AtOnce on
    // a registered link, which was meant for one.
    Command,
    // Sent AtOnce while no link was registered: the host's PASS, WEBIRC or CAP line must reach
    // the server ahead of a registration burst, so it keeps its place too.
    Early,
};

// Whether a chat line still owes our log its local echo. That depends on whether the link it
// goes out on has echo-message, which a line that waits for 001, or outlives its link, learns
// only when it is taken; the echo is then made from the line itself, as it went out.
enum class LocalEcho : std::uint8_t {
    None,  // not a chat line, or its echo is stored
    Owed,  // stored when the line is taken, unless the link that takes it has echo-message
};

// Where the local echo of a chat line given on a registered link without echo-message lies:
// should a link with echo-message take the line after all (it outlived its link, or the
// capability came later), the server's echo is that message, not a second one.
struct StoredEcho {
    std::string target;  // the channel or conversation it was stored under
    MessageKey key;

    bool operator==(const StoredEcho&) const = default;
};

struct OutgoingLine {
    std::string text;  // one line ending in CR LF
    LineOrigin origin = LineOrigin::Engine;
    // The label the engine gave it. A label belongs to the link that negotiated
    // labeled-response, so a drop before the line is taken takes it off again.
    std::optional<std::string> label;
    LocalEcho echo = LocalEcho::None;
    // An AWAY of the host's: the link that takes it reads its 305 and 306 against this text.
    bool away = false;
    // A CHATHISTORY request: one taken without a label is answered in its place in line.
    bool history = false;
    // A chat line whose echo was stored when given. Rare, and the queues move every line: boxed.
    Boxed<StoredEcho> stored = std::nullopt;

    bool operator==(const OutgoingLine&) const = default;
};

}  // namespace tessel

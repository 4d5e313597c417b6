// Labelled requests (IRCv3 labeled-response) and the local echo of sent chat messages.
#include <algorithm>
#include <utility>

#include "tessel_client/engine/ascii.hpp"
#include "tessel_client/engine/engine.hpp"
#include "tessel_client/model/chat.hpp"
#include "tessel_client/protocol/casemapping.hpp"

namespace tessel {

namespace {

// A queued chat line as the message it carries, without its label (the echo has none).
std::optional<IrcMessage> unlabelled_message(const OutgoingLine& line) {
    std::string_view text = line.text;
    if (text.ends_with("\r\n")) text.remove_suffix(2);
    std::optional<IrcMessage> message = parse_line(text);
    if (message) std::erase_if(message->tags, [](const Tag& tag) { return tag.key == "label"; });
    return message;
}

// Whether `echo` repeats the chat line `sent`: the same command, target and text.
bool repeats(const IrcMessage& sent, const IrcMessage& echo, CaseMapping mapping) {
    return ascii_iequal(sent.command, echo.command) && sent.params.size() == 2 && echo.params.size() == 2 &&
           irc_equal(mapping, sent.params[0], echo.params[0]) && sent.params[1] == echo.params[1];
}

}  // namespace

std::optional<std::string> Engine::send_labeled(const IrcMessage& message, Sending sending) {
    if (!caps.labeled_response) {
        queue_command_line(message, sending, std::nullopt);
        return std::nullopt;
    }
    return send_labeled(IrcMessage(message), sending);
}

std::optional<std::string> Engine::send_labeled(IrcMessage&& message, Sending sending) {
    return label_and_queue(std::move(message), sending, LocalEcho::None);
}

std::optional<std::string> Engine::label_and_queue(IrcMessage&& message, Sending sending, LocalEcho echo,
                                                   std::optional<StoredEcho> stored) {
    std::optional<std::string> label;
    if (caps.labeled_response) {
        ++label_counter;
        label = LabelTable::label_of(label_counter);
        pending_labels.add(label_counter,
                           PendingLabel{message.command, std::nullopt, saturating_add(now_ms, kLabelAnswerMs)});
        upsert_tag(message.tags, Tag::make("label", *label));
    }
    queue_command_line(message, sending, label, echo, std::move(stored));
    return label;
}

void Engine::send_chat(const IrcMessage& message) { send_chat(IrcMessage(message)); }

void Engine::send_chat(IrcMessage&& message) {
    if (link != LinkState::Registered || caps.echo_message) {
        // Waiting for 001, or left to the server's echo: the link that takes it decides.
        label_and_queue(std::move(message), Sending::WhenRegistered, LocalEcho::Owed);
    } else {
        // Stored at once (the echo carries no label), and the line remembers where.
        std::optional<StoredEcho> stored = store_local_echo(IrcMessage(message));
        label_and_queue(std::move(message), Sending::WhenRegistered, LocalEcho::None, std::move(stored));
    }
}

std::optional<StoredEcho> Engine::store_local_echo(IrcMessage message) {
    // Stored as it went out, so our own log shows what the others received.
    for (std::string& param : message.params) replace_line_breaks(param);
    message.source = Source{current_nick, std::nullopt, std::nullopt};
    const std::size_t first = events.size();
    apply_message(message, false);
    for (std::size_t i = first; i < events.size(); ++i) {
        if (const auto* changed = std::get_if<Event::ModelChanged>(&events[i].value)) {
            if (const auto* added = std::get_if<Change::MessageAdded>(&changed->change.value))
                return StoredEcho{added->target, added->key};
        }
    }
    return std::nullopt;
}

void Engine::store_local_echo(const OutgoingLine& line) {
    std::optional<IrcMessage> message = unlabelled_message(line);
    if (!message) return;  // never: the engine wrote it
    store_local_echo(std::move(*message));
}

void Engine::await_echo(const OutgoingLine& line) {
    std::optional<IrcMessage> message = unlabelled_message(line);
    if (!message) return;  // never: the engine wrote it
    link_notes.echoes_awaited.push_back(EchoAwaited{std::move(*message), line.label, *line.stored});
}

bool Engine::take_awaited_echo(const IrcMessage& message) {
    const CaseMapping mapping = isupport.casemapping;
    if (!message.source || !irc_equal(mapping, message.source->name, model.me.nick)) return false;
    if (find_tag(message.tags, "batch")) return false;  // a replay, not an echo
    // A labelled echo is that of the line with its label. One without repeats the first awaited
    // line it matches: a server echoes in the order it reads, so the lines before that one were
    // refused, and a message given on this link with the same text comes after it.
    const std::optional<std::string_view> label = find_tag(message.tags, "label");
    auto& awaited = link_notes.echoes_awaited;
    const auto it = std::find_if(awaited.begin(), awaited.end(), [&](const EchoAwaited& line) {
        return label ? line.label == *label && ascii_iequal(line.line.command, message.command)
                     : repeats(line.line, message, mapping);
    });
    if (it == awaited.end()) return false;
    if (const std::optional<std::string_view> msgid = find_tag(message.tags, "msgid")) {
        std::string_view name;
        if (MessageLog* log = find_target_log(model, isupport, it->stored.target, model.me.nick, name))
            log->set_msgid(it->stored.key, *msgid);
    }
    awaited.erase(awaited.begin(), std::next(it));
    return true;
}

void Engine::forget_label(std::string_view label) {
    auto pending = pending_labels.find(label);
    if (pending == pending_labels.end()) return;
    if (const auto& batch = pending->second.batch) batch_labels.erase(*batch);
    pending_labels.erase(pending);
}

void Engine::expire_labels() {
    for (auto& [label, request] : pending_labels.take_due(now_ms)) {
        if (request.batch) {
            if (auto it = batch_labels.find(*request.batch); it != batch_labels.end()) batch_labels.erase(it);
        }
        // A resume page's request is never due: only the clock's very end reaches it, and the
        // host asked nothing, so it hears nothing.
        if (!request.own) emit(Event::CommandTimedOut{std::move(request.command)});
    }
}

}  // namespace tessel

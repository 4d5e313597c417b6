// The resume after a reconnect: the requests it sends, the answers that are its pages, and the
// point each channel's history is known whole up to (history_resume.hpp says how they fit).
#include <algorithm>

#include "tessel_client/engine/ascii.hpp"
#include "tessel_client/engine/engine.hpp"
#include "tessel_client/protocol/casemapping.hpp"
#include "tessel_client/protocol/server_time.hpp"

namespace tessel {

void Engine::start_resume(const std::string& channel_key, const Channel& channel, bool ask) {
    // A channel's name is the server's text as well: one that cannot stand before another
    // parameter asks for no history.
    if (!fits_middle(channel.name)) return;
    // A second 001 on one link (a bouncer's) leaves a resume already under way to its pages.
    if (resume_fetches.contains(channel_key)) return;
    std::string after;
    if (auto point = resume_points.find(channel_key); point != resume_points.end()) {
        after = point->second;
    } else if (auto anchor = resume_anchor(channel.log, link_ended_heard_ms)) {
        after = std::move(*anchor);
    } else {
        return;
    }
    // A second 001 on one link asks nothing it asked there already: its answer came.
    if (auto asked = link_notes.resume_asked.find(channel_key);
        ask && asked != link_notes.resume_asked.end() && asked->second.contains(after)) {
        end_resume(channel_key);
        return;
    }
    // Kept until the channel is whole again, should this link end before it is.
    resume_points.emplace(channel_key, after);
    if (ask) ask_resume_page(channel_key, channel.name, std::move(after));
}

void Engine::ask_resume_page(const std::string& channel_key, const std::string& channel, std::string after) {
    ResumeFetch& fetch = resume_fetches[channel_key];
    link_notes.resume_asked[channel_key].insert(after);
    fetch.after = after;
    fetch.answered = false;
    fetch.limit = resume_page_size(isupport.number("CHATHISTORY"));
    fetch.label.reset();
    IrcMessage request = IrcMessage::make("CHATHISTORY", "AFTER", channel, std::move(after), std::to_string(fetch.limit));
    if (caps.labeled_response) {
        // Labelled as the host's requests are, so that no other answer passes for a page. No
        // clock ends the wait: a server that paces its clients reads a resume burst slowly.
        ++label_counter;
        fetch.label = LabelTable::label_of(label_counter);
        pending_labels.add(label_counter, PendingLabel{"CHATHISTORY", std::nullopt, kNeverDue, true});
        upsert_tag(request.tags, Tag::make("label", *fetch.label));
    }
    std::string text = request.to_line();
    text += "\r\n";
    OutgoingLine line{std::move(text), LineOrigin::Engine, fetch.label};
    line.history = true;
    transmit.push_back(std::move(line));
}

std::optional<std::string> Engine::resume_answered_by(const OpenBatch& batch) {
    if (batch.label) {
        for (auto& [key, fetch] : resume_fetches) {
            if (!fetch.answered && fetch.label == batch.label) {
                fetch.answered = true;
                return key;
            }
        }
        return std::nullopt;
    }
    std::string target = irc_fold(isupport.casemapping, batch.batch_params[0]);
    std::optional<HistoryRequest> request = take_answered_request(link_notes.history_requests, batch.batch_type, target);
    if (!request || !request->resume) return std::nullopt;
    auto fetch = resume_fetches.find(target);
    if (fetch == resume_fetches.end() || fetch->second.answered || fetch->second.label) return std::nullopt;
    fetch->second.answered = true;
    return target;
}

void Engine::continue_resume(const ResumePage& page) {
    auto fetch = resume_fetches.find(page.channel_key);
    if (fetch == resume_fetches.end()) return;
    auto channel = model.channels.find(page.channel_key);
    std::optional<std::string> after;
    if (channel != model.channels.end() && fits_middle(channel->second.name))
        after = next_page_anchor(page, fetch->second, link_notes.resume_asked[page.channel_key]);
    if (!after) {
        end_resume(page.channel_key);
        return;
    }
    resume_points.insert_or_assign(page.channel_key, *after);  // whole up to this page's end
    ask_resume_page(page.channel_key, channel->second.name, std::move(*after));
}

void Engine::end_resume(std::string_view channel_key) {
    if (auto fetch = resume_fetches.find(channel_key); fetch != resume_fetches.end()) resume_fetches.erase(fetch);
    if (auto point = resume_points.find(channel_key); point != resume_points.end()) resume_points.erase(point);
}

void Engine::on_resume_label_settled(std::string_view label) {
    // Once its page opened, the page's end decides.
    auto fetch = std::find_if(resume_fetches.begin(), resume_fetches.end(), [&](const auto& entry) {
        return entry.second.label == label && !entry.second.answered;
    });
    if (fetch != resume_fetches.end()) end_resume(std::string(fetch->first));
}

bool Engine::answers_in_line(const IrcMessage& message) const {
    if (link != LinkState::Registered) return false;  // a dead link's answer ends nothing of the next
    // A labelled answer, or one inside a labelled batch, answers that label's request.
    if (find_tag(message.tags, "label")) return false;
    if (auto ref = find_tag(message.tags, "batch")) {
        if (auto batch = batches.find(*ref); batch != batches.end() && batch->second.label) return false;
    }
    return true;
}

void Engine::on_history_failure(const IrcMessage& message) {
    if (!answers_in_line(message)) return;
    const auto& p = message.params;
    std::vector<std::string> context;
    for (std::size_t i = 2; i + 1 < p.size(); ++i) context.push_back(irc_fold(isupport.casemapping, p[i]));
    std::optional<HistoryRequest> request = take_failed_request(link_notes.history_requests, context);
    if (request && request->resume) end_resume(request->target);
}

void Engine::on_history_refusal(const IrcMessage& message) {
    // A numeric that refuses the command (a line too short, a server that does not know it)
    // names no subcommand or target; requests are answered in the order they were read, so it
    // refused the oldest still waiting.
    const std::string& word = message.command;
    if (link_notes.history_requests.empty() || (word != "461" && word != "421")) return;
    if (message.params.size() < 2 || !ascii_iequal(message.params[1], "CHATHISTORY")) return;
    if (!answers_in_line(message)) return;
    HistoryRequest request = std::move(link_notes.history_requests.front());
    link_notes.history_requests.pop_front();
    if (request.resume) end_resume(request.target);
}

void Engine::note_taken_history(const OutgoingLine& line) {
    // A labelled request is answered by its label; one taken before 001 only draws a refusal.
    if (line.label || link != LinkState::Registered) return;
    std::optional<IrcMessage> request = parse_line(std::string_view(line.text).substr(0, line.text.size() - 2));
    if (!request) return;
    // Every one is counted, TARGETS and words the server will refuse too: each draws an answer
    // in its place in line, if only a failure.
    const CaseMapping mapping = isupport.casemapping;
    HistoryRequest noted;
    if (!request->params.empty()) noted.subcommand = ascii_uppercase(irc_fold(mapping, request->params[0]));
    if (noted.subcommand != "TARGETS" && request->params.size() >= 2)
        noted.target = irc_fold(mapping, request->params[1]);
    noted.resume = line.origin == LineOrigin::Engine;
    link_notes.history_requests.push_back(std::move(noted));
}

void Engine::note_heard(const std::vector<Tag>& tags) {
    // Every line passes here: the keys are told apart by their size first.
    using namespace std::string_view_literals;
    link_notes.heard_unix_ms = unix_ms;
    const std::string* time = nullptr;
    for (const Tag& tag : tags) {
        const std::string_view key = tag.key;
        if (key == "batch"sv) return;
        if (key == "time"sv && tag.value) time = &*tag.value;
    }
    if (time) link_notes.heard_time.assign(*time);
}

void Engine::end_link_history() {
    // The link's requests die with it, and every label the resume asked under there, which
    // waits for no clock, goes with them: a page still asked, one whose channel left the model
    // meanwhile, and one whose labeled-response wrapper had yet to close.
    std::vector<std::string> own;
    for (const auto& [number, request] : pending_labels)
        if (request.own) own.push_back(LabelTable::label_of(number));
    for (const std::string& label : own) forget_label(label);
    resume_fetches.clear();
    // Again when the next link comes up, for what the host fed of the dead one meanwhile.
    if (!link_notes.registered) return;
    std::optional<std::uint64_t> heard;
    if (!link_notes.heard_time.empty()) heard = parse_server_time(link_notes.heard_time);
    if (!heard && link_notes.heard_unix_ms != 0) heard = link_notes.heard_unix_ms;
    if (heard) link_ended_heard_ms = heard;
}

}  // namespace tessel

// IRCv3 batches: members are held while a batch is open and applied when it closes.
#include <algorithm>

#include "tessel_client/engine/engine.hpp"

namespace tessel {

namespace {

void count_resume_item(ResumePage& page, const std::vector<Tag>& tags) {
    ++page.items;
    if (auto msgid = find_tag(tags, "msgid")) page.newest_msgid = std::string(*msgid);
}

}  // namespace

void Engine::handle_batch(const IrcMessage& message) {
    // Bytes of a dead link fed after the drop open batches too, so a history page read there is
    // still history; handle_connected ends them with that link.
    const auto& p = message.params;
    if (p.empty() || p[0].empty()) return;
    const char sign = p[0][0];
    std::string_view ref = std::string_view(p[0]).substr(1);

    if (sign == '+') {
        if (p.size() < 2) return;
        if (batches.find(ref) != batches.end()) return;  // the open one keeps collecting
        if (batches.size() >= open_batch_limit) return;  // its members are applied at once
        OpenBatch batch;
        batch.batch_type = p[1];
        batch.batch_params.assign(p.begin() + 2, p.end());
        if (auto parent = find_tag(message.tags, "batch")) batch.parent = std::string(*parent);
        batch.opened_seq = model.next_seq;
        if (batch.batch_type == "draft/multiline") batch.opening_tags = message.tags;
        OpenBatch* up = nullptr;
        if (batch.parent) {
            if (auto it = batches.find(*batch.parent); it != batches.end()) up = &it->second;
        }
        if (auto label = find_tag(message.tags, "label"))
            batch.label = std::string(*label);
        else if (up)
            batch.label = up->label;
        // A batch inside a resume page is one of its items (a multiline message), its msgid
        // on this line.
        if (up && up->resume_page) count_resume_item(*up->resume_page, message.tags);
        if (batch.batch_type == "chathistory" && !batch.batch_params.empty()) {
            if (auto channel_key = resume_answered_by(batch))
                batch.resume_page.emplace().channel_key = std::move(*channel_key);
        } else if (batch.batch_type == "draft/chathistory-targets" && !batch.label) {
            // A host's TARGETS answered: it no longer stands in line for a failure.
            take_answered_request(link_notes.history_requests, batch.batch_type, {});
        }
        batches.emplace(std::string(ref), std::move(batch));
        return;
    }
    if (sign != '-') return;

    auto it = batches.find(ref);
    if (it == batches.end()) return;
    OpenBatch batch = std::move(it->second);
    batches.erase(it);

    // History when this batch, or one it sits in, replays chat history. The walk is bounded so
    // a cycle of parent references cannot loop.
    bool historical = batch.batch_type == "chathistory";
    std::optional<std::string> parent = batch.parent;
    for (std::size_t steps = 0; !historical && parent && steps <= batches.size(); ++steps) {
        auto up = batches.find(*parent);
        if (up == batches.end()) break;
        historical = up->second.batch_type == "chathistory";
        parent = up->second.parent;
    }

    std::vector<IrcMessage> members =
        batch.batch_type == "draft/multiline" ? join_multiline(std::move(batch.held), batch.opening_tags)
                                              : std::move(batch.held);
    for (IrcMessage& member : members)
        if (!apply_changes(member, historical, batch.opened_seq)) emit(Event::RawLine{std::move(member)});
    if (batch.resume_page) continue_resume(*batch.resume_page);
}

void Engine::count_taken_page_item(const IrcMessage& message) {
    // The server counted it toward the page's size: a full page holding typing notices goes on.
    auto ref = find_tag(message.tags, "batch");
    if (!ref) return;
    if (auto it = batches.find(*ref); it != batches.end() && it->second.resume_page)
        count_resume_item(*it->second.resume_page, message.tags);
}

std::optional<IrcMessage> Engine::collect_batch_message(IrcMessage message) {
    if (batches.empty()) return message;
    auto ref = find_tag(message.tags, "batch");
    if (!ref) return message;
    auto it = batches.find(*ref);
    if (it == batches.end()) return message;
    OpenBatch& batch = it->second;
    if (batch.resume_page) count_resume_item(*batch.resume_page, message.tags);
    if (batch.overflowed) return std::nullopt;

    if (auto msgid = find_tag(message.tags, "msgid")) {
        if (batch.seen_msgids.find(*msgid) != batch.seen_msgids.end()) return std::nullopt;
        if (batch.held.size() >= batch_message_limit) {
            batch.overflowed = true;
            return std::nullopt;
        }
        batch.seen_msgids.emplace(*msgid);
    } else if (batch.held.size() >= batch_message_limit) {
        batch.overflowed = true;
        return std::nullopt;
    }
    batch.held.push_back(std::move(message));
    return std::nullopt;
}

}  // namespace tessel

// IRCv3 batches: members are held while a batch is open and applied when it closes.
#include "tessel_client/engine/engine.hpp"
#include "tessel_client/protocol/casemapping.hpp"

namespace tessel {

namespace {

void count_resume_item(ResumePage& page, const std::vector<Tag>& tags) {
    ++page.items;
    if (auto msgid = find_tag(tags, "msgid")) page.newest_msgid = std::string(*msgid);
}

}  // namespace

void Engine::handle_batch(const IrcMessage& message) {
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
        // A batch inside a resume page is one of its items (a multiline message), its msgid
        // on this line.
        if (batch.parent) {
            if (auto up = batches.find(*batch.parent); up != batches.end() && up->second.resume_page)
                count_resume_item(*up->second.resume_page, message.tags);
        }
        // A history batch answers the resume's request for its channel while one is asked;
        // the host's own requests are the labelled ones.
        if (batch.batch_type == "chathistory" && !batch.batch_params.empty() && !find_tag(message.tags, "label")) {
            std::string key = irc_fold(isupport.casemapping, batch.batch_params[0]);
            if (auto fetch = resume_fetches.find(key); fetch != resume_fetches.end() && fetch->second.asked) {
                fetch->second.asked = false;
                batch.resume_page.emplace().channel_key = std::move(key);
            }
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
        if (up->second.batch_type == "chathistory") historical = true;
        parent = up->second.parent;
    }

    std::vector<IrcMessage> members =
        batch.batch_type == "draft/multiline" ? join_multiline(std::move(batch.held), batch.opening_tags)
                                              : std::move(batch.held);
    for (IrcMessage& member : members)
        if (!apply_changes(member, historical, batch.opened_seq)) emit(Event::RawLine{std::move(member)});
    if (batch.resume_page) continue_resume(*batch.resume_page);
}

void Engine::continue_resume(const ResumePage& page) {
    auto fetch = resume_fetches.find(page.channel_key);
    if (fetch == resume_fetches.end()) return;
    ResumeFetch& resume = fetch->second;
    resume.brought = saturating_add(resume.brought, page.items);
    auto channel = model.channels.find(page.channel_key);
    std::optional<std::string> after;
    if (channel != model.channels.end() && fits_middle(channel->second.name))
        after = next_page_anchor(page, resume, channel->second.log.retention);
    if (after)
        ask_resume_page(page.channel_key, channel->second.name, std::move(*after));
    else
        resume_fetches.erase(fetch);
}

void Engine::ask_resume_page(const std::string& channel_key, const std::string& channel, std::string after) {
    ResumeFetch& fetch = resume_fetches[channel_key];  // a channel's first page starts it afresh
    fetch.asked = true;
    fetch.limit = resume_page_size(isupport.number("CHATHISTORY"));
    queue_line(IrcMessage::make("CHATHISTORY", "AFTER", channel, std::move(after), std::to_string(fetch.limit)));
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

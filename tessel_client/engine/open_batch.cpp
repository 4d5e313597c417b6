#include "tessel_client/engine/open_batch.hpp"

#include <algorithm>

#include "tessel_client/engine/ascii.hpp"

namespace tessel {

namespace {

bool joins(const IrcMessage& last, const IrcMessage& next) {
    if (!ascii_iequal(last.command, next.command)) return false;
    if (last.params.empty() && next.params.empty()) return true;
    return !last.params.empty() && !next.params.empty() && last.params[0] == next.params[0];
}

bool has_concat_tag(const IrcMessage& m) {
    return std::any_of(m.tags.begin(), m.tags.end(),
                       [](const Tag& t) { return t.key == "draft/multiline-concat"; });
}

bool is_chat(const IrcMessage& m) { return ascii_iequal(m.command, "PRIVMSG") || ascii_iequal(m.command, "NOTICE"); }

// A tag of the opening line replaces the message's tags of that key; one without a value says
// nothing, so it only stands where the message has no tag of that key.
void take_opening_tags(IrcMessage& message, const std::vector<Tag>& opening_tags) {
    for (const Tag& tag : opening_tags) {
        if (tag.key == "batch") continue;  // names the batch around this one, not the message's
        const auto same_key = [&tag](const Tag& held) { return held.key == tag.key; };
        if (!tag.value && std::any_of(message.tags.begin(), message.tags.end(), same_key)) continue;
        std::erase_if(message.tags, same_key);
        message.tags.push_back(tag);
    }
}

}  // namespace

std::vector<IrcMessage> join_multiline(std::vector<IrcMessage> held, const std::vector<Tag>& opening_tags) {
    std::vector<IrcMessage> out;
    out.reserve(held.size());
    for (IrcMessage& m : held) {
        bool candidate = is_chat(m);
        if (candidate && !out.empty() && joins(out.back(), m)) {
            IrcMessage& last = out.back();
            if (last.params.size() >= 2) {
                if (!has_concat_tag(m)) last.params[1].push_back('\n');
                if (m.params.size() >= 2) last.params[1] += m.params[1];
            }
            continue;
        }
        out.push_back(std::move(m));
    }
    if (auto first = std::find_if(out.begin(), out.end(), is_chat); first != out.end())
        take_opening_tags(*first, opening_tags);
    return out;
}

}  // namespace tessel

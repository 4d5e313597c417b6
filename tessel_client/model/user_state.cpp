/*
 * Applies lines that change a user or a channel without touching membership. AWAY, ACCOUNT,
 * SETNAME and CHGHOST go through update_sender: it creates the sender's person if needed, edits
 * it, copies account and away onto me when the sender is us, and reports a ChannelMembersChanged
 * for each channel listing the sender. METADATA and its numerics set or remove one key, either on
 * a channel or on a person and on me. RENAME moves a channel entry to its new folded key and moves
 * each member's index entry with it.
 */
#include "tessel_client/model/user_state.hpp"

#include <utility>

#include "tessel_client/model/reducer.hpp"

namespace tessel {

namespace {

// One channel_members_changed per channel holding the nick, naming the channel as stored.
// The membership index names those channels, so the other channels are not searched.
std::vector<Change> member_channel_changes(Model& model, std::string_view nick_key) {
    // Walks only the channels the membership index gives for the nick. Each one must still exist
    // and list the nick before it is reported, so a stale index entry produces no change.
    std::vector<Change> out;
    for (const std::string& channel_key : model.channels_of(nick_key)) {
        auto channel = model.channels.find(channel_key);
        if (channel != model.channels.end() && channel->second.members.contains(nick_key))
            out.push_back(Change{Change::ChannelMembersChanged{channel->second.name}});
    }
    return out;
}

// AWAY, ACCOUNT, SETNAME and CHGHOST: change the sender's person, refresh the own user from it.
template <typename Update>
std::vector<Change> update_sender(Model& model, const Isupport& isupport, const IrcMessage& message, Update update) {
    // A sourceless message yields an empty nick, and the person is then looked up under the
    // folding of "".
    const std::string_view nick = source_nick(message);
    const std::string key = irc_fold(isupport.casemapping, nick);
    Person& person = model.person_entry(key, nick);
    update(person);
    if (irc_equal(isupport.casemapping, nick, model.me.nick)) {
        // Both fields are copied from the person after every update, so a SETNAME from us also
        // resyncs me.account and me.away.
        model.me.account = person.account.as_optional();
        model.me.away = person.away.as_optional();
    }
    // A sender in no held channel still has its person updated, but the list comes back empty.
    return member_channel_changes(model, key);
}

}  // namespace

// `target` is a folded key, tried as a channel first and then as a conversation. Returns whether
// the set changed: adding a nick already typing, removing one that is not, or naming an unknown
// target all give false.
bool Model::set_typing_member(std::string_view target, std::string_view nick, bool active) {
    FoldedSet* set = nullptr;
    if (auto channel = channels.find(target); channel != channels.end()) {
        set = &channel->second.typing;
    } else if (auto conv = conversations.find(target); conv != conversations.end()) {
        set = &conv->second.typing;
    } else {
        return false;
    }
    if (active) return set->emplace(nick).second;
    auto it = set->find(nick);
    if (it == set->end()) return false;
    set->erase(it);
    return true;
}

// The person under our folded nick is updated only when held; me.account is set either way.
void Model::set_own_account(CaseMapping mapping, std::optional<std::string> account) {
    if (auto person = people.find(irc_fold(mapping, me.nick)); person != people.end())
        person->second.account = account;
    me.account = std::move(account);
}

// No parameter clears away; a parameter sets it, even an empty one.
std::vector<Change> reduce_away(Model& model, const Isupport& isupport, const IrcMessage& message) {
    std::optional<std::string> value;
    if (!message.params.empty()) value = message.params[0];
    return update_sender(model, isupport, message, [&](Person& person) { person.away = std::move(value); });
}

// ACCOUNT "*" means logged out and clears the account, as does a missing parameter.
std::vector<Change> reduce_account(Model& model, const Isupport& isupport, const IrcMessage& message) {
    std::optional<std::string> value;
    if (!message.params.empty() && message.params[0] != "*") value = message.params[0];
    return update_sender(model, isupport, message, [&](Person& person) { person.account = std::move(value); });
}

// The SETNAME route requires one parameter and CHGHOST two, so the indexes in these two reducers
// stay in range.
std::vector<Change> reduce_setname(Model& model, const Isupport& isupport, const IrcMessage& message) {
    return update_sender(model, isupport, message, [&](Person& person) { person.realname = message.params[0]; });
}

std::vector<Change> reduce_chghost(Model& model, const Isupport& isupport, const IrcMessage& message) {
    return update_sender(model, isupport, message, [&](Person& person) {
        person.username = message.params[0];
        person.host = message.params[1];
    });
}

void set_or_remove(const std::optional<std::string>& value, std::string_view key, TextMap& map) {
    if (value) {
        map.insert_or_assign(std::string(key), *value);
    } else if (auto it = map.find(key); it != map.end()) {
        map.erase(it);
    }
}

// Same rule for a LazyMap, which removes through erase_key.
void set_or_remove(const std::optional<std::string>& value, std::string_view key, LazyMap<TextMap>& map) {
    if (value)
        map.insert_or_assign(std::string(key), *value);
    else
        map.erase_key(key);
}

// Handles METADATA <target> <key> with the value at t + 3, skipping the parameter at t + 2.
// "METADATA bob avatar * x" with t = 0 stores avatar = "x" for bob, and the numeric form "761 me
// bob avatar * x" with t = 1 does the same.
std::vector<Change> reduce_metadata(Model& model, const Isupport& isupport, const IrcMessage& message,
                                    std::size_t target_index) {
    const auto& params = message.params;
    const std::size_t t = target_index;
    // Target and key are required; anything shorter is dropped.
    if (params.size() < t + 2) return {};
    const CaseMapping cm = isupport.casemapping;
    // A target "*" stands for our own nick.
    const std::string target = params[t] == "*" ? model.me.nick : params[t];
    const std::string& key = params[t + 1];
    std::optional<std::string> value;
    // A 766 never carries a value, and any line without one removes the key.
    if (params.size() > t + 3 && message.command != "766") value = params[t + 3];

    if (isupport.is_channel(target)) {
        auto channel = model.channels.find(irc_fold(cm, target));
        // A channel we do not hold changes nothing, while a person is created on demand below.
        if (channel == model.channels.end()) return {};
        set_or_remove(value, key, channel->second.metadata);
    } else {
        Person& person = model.person_entry(irc_fold(cm, target), target);
        set_or_remove(value, key, person.metadata);
        // Our own metadata is kept in me as well as in our person entry.
        if (irc_equal(cm, target, model.me.nick)) set_or_remove(value, key, model.me.metadata);
    }
    std::vector<Change> out;
    out.push_back(Change{Change::MetadataChanged{target, key}});
    return out;
}

// Rebuilds the membership index first if it is out of sync, since the loop below edits it entry by
// entry. The channel is taken out before erase_channel runs, so a rename that only changes case,
// "#A" to "#a" when both fold to one key, does not erase the channel being moved.
bool Model::rename_channel_entry(CaseMapping mapping, std::string_view old_name, std::string_view new_name) {
    if (!index_in_sync()) rebuild_index();
    const std::string old_key = irc_fold(mapping, old_name);
    const std::string new_key = irc_fold(mapping, new_name);
    auto held = channels.find(old_key);
    if (held == channels.end()) return false;
    Channel channel = take_entry(channels, held);
    channel.name = std::string(new_name);
    erase_channel(new_key);  // a channel held under the new name gives way
    for (const auto& [nick_key, member] : channel.members) {
        index_remove(nick_key, old_key);
        index_add(nick_key, new_key);
    }
    channels.emplace(new_key, std::move(channel));
    return true;
}

// Reports both names as sent. An unknown old channel, or fewer than two parameters, gives no
// change.
std::vector<Change> reduce_rename(Model& model, const Isupport& isupport, const std::vector<std::string>& params) {
    if (params.size() < 2) return {};
    if (!model.rename_channel_entry(isupport.casemapping, params[0], params[1])) return {};
    std::vector<Change> out;
    out.push_back(Change{Change::ChannelRenamed{params[0], params[1]}});
    return out;
}

}  // namespace tessel

/*
 * Turns each incoming IRC message into edits of the Model and a list of Change values describing
 * them. reduce_message_into numbers the command word, binary-searches a compile-time table of
 * routes, and drops the message when its length, the history flag or its parameter count rule it
 * out. Otherwise it runs the route's handler inside a Model::UpdateScope. JOIN, PART, TOPIC, 332,
 * PROP, REDACT and MARKREAD are handled here, and the other routes forward to reducers from the
 * included model headers. Handlers look channels up by the name folded with the server's
 * casemapping, and most of those here report the name as the message spelled it.
 */
#include "tessel_client/model/reducer.hpp"

#include <algorithm>
#include <array>

#include "tessel_client/model/chat.hpp"
#include "tessel_client/model/membership.hpp"
#include "tessel_client/model/modes.hpp"
#include "tessel_client/model/user_state.hpp"
#include "tessel_client/model/who.hpp"
#include "tessel_client/model/whois.hpp"
#include "tessel_client/protocol/command_word.hpp"

namespace tessel {

// The view points into the message's source, so it is valid only while the message lives; a
// message without a source yields an empty view.
std::string_view source_nick(const IrcMessage& message) {
    return message.source ? std::string_view(message.source->name) : std::string_view();
}

// Compares with irc_equal under the server's casemapping rather than byte for byte, so a sender
// spelled in other case than model.me.nick still counts as us when the mapping folds them
// together. A sourceless message compares the empty name.
bool is_own_message(const Model& model, const Isupport& isupport, const IrcMessage& message) {
    return irc_equal(isupport.casemapping, source_nick(message), model.me.nick);
}

namespace {

using Changes = std::vector<Change>;
using Params = std::vector<std::string>;


// Builds a one-element change list from any Change alternative; the handlers below that report
// exactly one change return through it.
template <typename T>
Changes single(T change) {
    Changes out;
    out.push_back(Change{std::move(change)});
    return out;
}

// Handles JOIN. params[0] is the channel, and the route's minimum of one parameter makes it
// present. Our own JOIN creates the channel or empties a held one; another user's JOIN adds that
// user as a member, but only to a channel we hold.
Changes reduce_join(ReduceContext& ctx, const IrcMessage& m) {
    Model& model = ctx.model;
    const CaseMapping cm = ctx.isupport.casemapping;
    const std::string& name = m.params[0];
    std::string key = irc_fold(cm, name);
    if (is_own_message(model, ctx.isupport, m)) {
        // A server sends our JOIN only for a channel we were not in, so the members held for
        // one we hold (a bouncer that got its network back) are stale: the NAMES that follows
        // lists them afresh.
        auto held = model.channels.find(key);
        // had_members stays false for a channel we do not hold. For a held one it is what
        // clear_channel_members returns, and it decides whether a ChannelMembersChanged follows
        // the ChannelJoined.
        const bool had_members = held != model.channels.end() && model.clear_channel_members(held->first, held->second);
        // key is moved only here, after the find that last used it; the entry keeps the name as
        // the server spelled it.
        if (held == model.channels.end()) model.channel_entry(std::move(key), name);
        Changes out;
        out.push_back(Change{Change::ChannelJoined{name}});
        // ChannelJoined always comes first, so a consumer sees the channel before the change to
        // its member list.
        if (had_members) out.push_back(Change{Change::ChannelMembersChanged{name}});
        return out;
    }
    auto channel = model.channels.find(key);
    // A JOIN of another user to a channel we do not hold is dropped before any person is created.
    if (channel == model.channels.end()) return {};
    const std::string_view nick = source_nick(m);
    std::string nick_key = irc_fold(cm, nick);
    Person& person = model.person_entry(nick_key, nick);
    // Assigned even when person_entry found an existing person, so the stored nick takes the case
    // of this latest JOIN: a person held as "bob" becomes "Bob".
    person.nick = std::string(nick);
    // With a second parameter, "*" leaves the held account as it was instead of clearing it; any
    // other value replaces it.
    if (m.params.size() > 1 && m.params[1] != "*") person.account = m.params[1];
    // Membership goes under the channel's stored key and the folded nick, the same key the person
    // is stored under.
    model.member_entry(channel->first, channel->second, nick_key);
    return single(Change::ChannelMembersChanged{name});
}

// Handles PART. Our own drops the channel entry; another user's drops only that member and then
// calls prune_unknown_nicks.
Changes reduce_part(ReduceContext& ctx, const IrcMessage& m) {
    Model& model = ctx.model;
    const CaseMapping cm = ctx.isupport.casemapping;
    const std::string& name = m.params[0];
    const std::string key = irc_fold(cm, name);
    if (is_own_message(model, ctx.isupport, m)) {
        // Erased under the folded key, so a PART spelled "#Chan" removes a channel stored from
        // "#chan" when the casemapping folds them alike.
        model.erase_channel(key);
        return single(Change::ChannelParted{name});
    }
    auto channel = model.channels.find(key);
    if (channel != model.channels.end())
        model.erase_member(channel->first, channel->second, irc_fold(cm, source_nick(m)));
    // prune_unknown_nicks is called even when the channel is not held, and the
    // ChannelMembersChanged is reported in both cases.
    model.prune_unknown_nicks();
    return single(Change::ChannelMembersChanged{name});
}

// Absent and empty text both give no topic. "TOPIC #a :" has params {"#a", ""}, so params[1] is
// empty and the topic is cleared.
std::optional<std::string> topic_value(const Params& params, std::size_t index) {
    if (params.size() > index && !params[index].empty()) return params[index];
    return std::nullopt;
}

// TOPIC from a user: the topic takes params[1] and topic_by takes the sender's name, which is
// empty for a sourceless line. A channel we do not hold yields no change.
Changes reduce_topic(ReduceContext& ctx, const IrcMessage& m) {
    auto channel = ctx.model.channels.find(irc_fold(ctx.isupport.casemapping, m.params[0]));
    if (channel == ctx.model.channels.end()) return {};
    channel->second.topic = topic_value(m.params, 1);
    channel->second.topic_by = std::string(source_nick(m));
    return single(Change::ChannelTopicChanged{m.params[0]});
}

// Handles numeric 332, whose params[0] is our nick, params[1] the channel and params[2] the text.
// Only two parameters are required, so a reply without text clears the topic; topic_by is left
// untouched.
Changes reduce_topic_reply(ReduceContext& ctx, const IrcMessage& m) {
    auto channel = ctx.model.channels.find(irc_fold(ctx.isupport.casemapping, m.params[1]));
    if (channel == ctx.model.channels.end()) return {};
    channel->second.topic = topic_value(m.params, 2);
    return single(Change::ChannelTopicChanged{m.params[1]});
}

// Handles PROP: every parameter after the target goes to apply_named_modes, and no change is
// reported when it returns false.
Changes reduce_prop(ReduceContext& ctx, const IrcMessage& m) {
    // The route requires one parameter, so begin() + 1 never passes end(); a bare "PROP #a" gives
    // an empty list.
    std::vector<std::string_view> items(m.params.begin() + 1, m.params.end());
    if (!ctx.model.apply_named_modes(irc_fold(ctx.isupport.casemapping, m.params[0]), items)) return {};
    return single(Change::ChannelModesChanged{m.params[0]});
}

// Handles REDACT <target> <msgid>, also while history is replayed. find_target_log picks the log
// from the target and sender and fills `name`, which the change reports. An unknown log or msgid
// gives no change.
Changes reduce_redact(ReduceContext& ctx, const IrcMessage& m) {
    std::string_view name;
    MessageLog* log = find_target_log(ctx.model, ctx.isupport, m.params[0], source_nick(m), name);
    if (log == nullptr) return {};
    LogMessage* message = log->find(m.params[1]);
    if (message == nullptr) return {};
    // The message is flagged, not removed, so its place in the log and its msgid stay.
    message->redacted = true;
    return single(Change::MessageRedacted{std::string(name), m.params[1]});
}

// Handles MARKREAD <target> <marker>. The marker is stored without its "timestamp=" prefix, so
// "timestamp=X" is kept as "X"; a marker without that prefix is stored as it stands.
Changes reduce_markread(ReduceContext& ctx, const IrcMessage& m) {
    constexpr std::string_view kTimestamp = "timestamp=";
    std::string_view marker = m.params[1];
    if (marker == "*") return {};  // the server holds no marker: ours and the counts stand
    if (marker.starts_with(kTimestamp)) marker.remove_prefix(kTimestamp.size());
    const std::string key = irc_fold(ctx.isupport.casemapping, m.params[0]);
    // A channel is looked up before a conversation under the same folded key. A channel clears
    // both unread and mentions, a conversation only unread, and an unknown target changes nothing.
    if (auto channel = ctx.model.channels.find(key); channel != ctx.model.channels.end()) {
        channel->second.read_marker = std::string(marker);
        channel->second.unread = 0;
        channel->second.mentions = 0;
        return single(Change::ReadMarkerMoved{m.params[0]});
    }
    if (auto conv = ctx.model.conversations.find(key); conv != ctx.model.conversations.end()) {
        conv->second.read_marker = std::string(marker);
        conv->second.unread = 0;
        return single(Change::ReadMarkerMoved{m.params[0]});
    }
    return {};
}

using Handler = Changes (*)(ReduceContext&, const IrcMessage&, std::string_view word);
using Appender = void (*)(ReduceContext&, const IrcMessage&, std::string_view word, Changes& out);

// One entry of the dispatch table. min_params is checked before dispatch, so a handler may index
// params below that count without checking. In this table handler is null exactly for the routes
// that set append: PRIVMSG, NOTICE and TAGMSG.
struct Route {
    std::string_view word;
    std::size_t min_params;
    Handler handler;
    bool replayed;                // applied while a chathistory batch is replayed
    Appender append = nullptr;    // fills the caller's list instead (chat messages)
};

// The shared WHOIS route passes the upper-case word on, so one reducer tells the numerics 311 to
// 671 apart.
Changes whois_route(ReduceContext& c, const IrcMessage& m, std::string_view w) {
    return reduce_whois_reply(c.model, c.isupport, m.params, w);
}
// Target index 1 for the numerics, against 0 for the METADATA command route.
Changes metadata_reply_route(ReduceContext& c, const IrcMessage& m, std::string_view) {
    return reduce_metadata(c.model, c.isupport, m, 1);
}

// Sorted by word for the binary search below.
constexpr std::array kRoutes = {
    Route{"311", 2, whois_route, false},
    Route{"312", 2, whois_route, false},
    Route{"313", 2, whois_route, false},
    Route{"317", 2, whois_route, false},
    Route{"318", 2, whois_route, false},
    Route{"319", 2, whois_route, false},
    Route{"330", 2, whois_route, false},
    Route{"332", 2, [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_topic_reply(c, m); },
          false},
    Route{"338", 2, whois_route, false},
    Route{"352", 7,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_who_reply(c.model, c.isupport, m.params);
          },
          false},
    Route{"353", 3,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_names_reply(c.model, c.isupport, m.params);
          },
          false},
    Route{"354", 8,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_whox_reply(c.model, c.isupport, m.params);
          },
          false},
    Route{"378", 2, whois_route, false},
    Route{"671", 2, whois_route, false},
    Route{"760", 3, metadata_reply_route, false},
    Route{"761", 3, metadata_reply_route, false},
    Route{"766", 3, metadata_reply_route, false},
    // Logged out: our account is gone. Nothing to report beside the line itself.
    Route{"901", 0,
          [](ReduceContext& c, const IrcMessage&, std::string_view) {
              // 901 needs no parameters. set_own_account clears the account on me, and on our
              // person entry when one is held.
              c.model.set_own_account(c.isupport.casemapping, std::nullopt);
              return Changes{};
          },
          false},
    Route{"961", 2,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_prop_list(c.model, c.isupport, m.params);
          },
          false},
    Route{"ACCOUNT", 0,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_account(c.model, c.isupport, m);
          },
          false},
    Route{"AWAY", 0,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_away(c.model, c.isupport, m); },
          false},
    Route{"CHGHOST", 2,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_chghost(c.model, c.isupport, m);
          },
          false},
    Route{"JOIN", 1, [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_join(c, m); },
          false},
    Route{"KICK", 2,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_kick(c.model, c.isupport, m.params);
          },
          false},
    Route{"MARKREAD", 2, [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_markread(c, m); },
          false},
    Route{"METADATA", 2,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_metadata(c.model, c.isupport, m, 0);
          },
          false},
    Route{"MODE", 1,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_mode(c.model, c.isupport, m.params);
          },
          false},
    Route{"NICK", 1,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_nick(c.model, c.isupport, m); },
          false},
    Route{"NOTICE", 1, nullptr, true, reduce_chat_message_into},
    Route{"PART", 1, [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_part(c, m); },
          false},
    Route{"PRIVMSG", 1, nullptr, true, reduce_chat_message_into},
    Route{"PROP", 1, [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_prop(c, m); },
          false},
    Route{"QUIT", 0,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_quit(c.model, c.isupport, m); },
          false},
    Route{"REDACT", 2, [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_redact(c, m); },
          true},
    Route{"RENAME", 2,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_rename(c.model, c.isupport, m.params);
          },
          false},
    Route{"SETNAME", 1,
          [](ReduceContext& c, const IrcMessage& m, std::string_view) {
              return reduce_setname(c.model, c.isupport, m);
          },
          false},
    Route{"TAGMSG", 1, nullptr, true, reduce_chat_message_into},
    Route{"TOPIC", 1, [](ReduceContext& c, const IrcMessage& m, std::string_view) { return reduce_topic(c, m); },
          false},
};

// Uses strict less-than, so a duplicated word fails the check as well as a misplaced one.
constexpr bool routes_sorted() {
    for (std::size_t i = 1; i < kRoutes.size(); ++i)
        if (!(kRoutes[i - 1].word < kRoutes[i].word)) return false;
    return true;
}
static_assert(routes_sorted(), "kRoutes must stay sorted by word");

// One numeric key per route, index for index with kRoutes, so the lookup compares integers rather
// than strings.
constexpr auto kRouteNumbers = [] {
    std::array<std::uint64_t, kRoutes.size()> numbers{};
    for (std::size_t i = 0; i < kRoutes.size(); ++i) numbers[i] = word_number(kRoutes[i].word);
    return numbers;
}();
// The lookup maps a position in kRouteNumbers straight to the same position in kRoutes. That holds
// only while both arrays sort in the same order, so a word whose number sorts differently from its
// text fails here at compile time.
static_assert(std::is_sorted(kRouteNumbers.begin(), kRouteNumbers.end()));

}  // namespace

// Allocates a fresh list per call; reduce_message_into lets a caller reuse one.
std::vector<Change> reduce_message(ReduceContext& ctx, const IrcMessage& message) {
    std::vector<Change> out;
    reduce_message_into(ctx, message, out);
    return out;
}

void reduce_message_into(ReduceContext& ctx, const IrcMessage& message, std::vector<Change>& out) {
    // Cleared first, so each early return below leaves the caller an empty list.
    out.clear();
    const std::string& command = message.command;
    // The table's words run from three characters ("311") to eight ("MARKREAD", "METADATA"), so
    // any other length can match no route.
    if (command.size() < 3 || command.size() > 8) return;
    const std::uint64_t number = upper_word_number(command);
    const auto found = std::lower_bound(kRouteNumbers.begin(), kRouteNumbers.end(), number);
    // An exact number is required; a command absent from the table changes nothing.
    if (found == kRouteNumbers.end() || *found != number) return;
    const Route* route = &kRoutes[static_cast<std::size_t>(found - kRouteNumbers.begin())];
    // A number match alone is not accepted: the matched word must also have the command's length.
    if (route->word.size() != command.size()) return;
    const std::string_view word = route->word;  // the word in upper case, as the handlers take it
    // During replay only routes with replayed set run, which are PRIVMSG, NOTICE, TAGMSG and
    // REDACT.
    if (ctx.historical && !route->replayed) return;
    if (message.params.size() < route->min_params) return;
    // The scope is opened only once the message will be applied, and it spans the whole handler
    // call.
    const Model::UpdateScope scope(ctx.model);
    // The appender writes into `out` and keeps its buffer, while a handler's returned list
    // replaces it.
    if (route->append != nullptr)
        route->append(ctx, message, word, out);
    else
        out = route->handler(ctx, message, word);
}

}  // namespace tessel

// The server's side of #fz for the engine fuzz target: the history it keeps of the channel
// (messages, and others' JOIN, PART and QUIT), whether the current link is in it, and what it
// has yet to send on that link. It answers the JOIN and CHATHISTORY lines it reads as a server
// with draft/chathistory does, in the order it read them, replaying the events only to a link
// with draft/event-playback. It may hold its CHATHISTORY answers back, as a server that paces
// its clients does, while live lines go out. Every line it sends carries its time, every item
// of the history a msgid; its clock runs no slower than the host's and never gives two items
// one millisecond, so a client's clock and its own agree on which came first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessel_client/protocol/message.hpp"
#include "tessel_client/protocol/server_time.hpp"

namespace tessel::fuzz {

class HistoryServer {
public:
    struct Item {
        std::string msgid;
        std::uint64_t time = 0;
        std::string source;
        std::string body;   // the line after its source: "PRIVMSG #fz :text", "JOIN #fz", ...
        bool chat = false;  // a message, not an event
    };

    // `wrap`: a labelled answer comes inside a labeled-response batch, not on its own batch.
    explicit HistoryServer(bool wrap) : wrap_(wrap) {}

    // The host's clock moved; the server's keeps up with it.
    void clock_at_least(std::uint64_t unix_ms) { clock_ = std::max(clock_, unix_ms); }

    // Others say `count` messages in #fz.
    void others_say(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            const std::string id = "s" + std::to_string(kept_.size());
            const Item& item = keep(id, "o!o@h", "PRIVMSG #fz :" + id, true);
            if (joined_) send(line_of(item, std::nullopt));
        }
    }

    // Others come and go: `count` events in #fz, each newcomer joining, then parting or
    // quitting. No nick of ours is theirs: the input names nothing "fz", the host "fznick".
    void others_come_and_go(unsigned count) {
        for (unsigned i = 0; i < count; ++i, ++events_) {
            const std::string source = "fzpeer" + std::to_string(events_ / 2) + "!u@h";
            const char* body = events_ % 2 == 0 ? "JOIN #fz" : events_ % 4 == 1 ? "PART #fz" : "QUIT :gone";
            const Item& item = keep("s" + std::to_string(kept_.size()), source, body, false);
            if (joined_) send(line_of(item, std::nullopt));
        }
    }

    // Our message, read on a link that echoes it.
    void take_own(const std::string& nick, const std::string& text) {
        const Item& item = keep("e" + text, nick + "!u@h", "PRIVMSG #fz :" + text, true);
        send(line_of(item, std::nullopt), text);
    }

    // Our JOIN of #fz, read on a registered link. Returns how many items it kept before.
    std::size_t take_join(const std::string& nick) {
        joined_ = true;
        send("@time=" + format_server_time(clock_) + " :" + nick + "!u@h JOIN #fz\r\n");
        return kept_.size();
    }

    // A CHATHISTORY request for #fz (`params` without the label), answered with a batch that
    // holds the events too where the link has `event_playback`.
    void take_history(const std::vector<std::string>& params, const std::optional<std::string>& label,
                      bool event_playback) {
        std::string out;
        std::string inner_tag;
        std::string closing;
        if (label && wrap_) {
            const std::string outer = std::to_string(++batches_);
            out += "@label=" + *label + " BATCH +" + outer + " labeled-response\r\n";
            inner_tag = "@batch=" + outer + " ";
            closing = "BATCH -" + outer + "\r\n";
        }
        const std::string ref = std::to_string(++batches_);
        out += inner_tag;
        if (label && !wrap_) out += "@label=" + *label + " ";
        out += "BATCH +" + ref + " chathistory #fz\r\n";
        for (const Item* item : select(params, event_playback)) out += line_of(*item, ref);
        out += inner_tag + "BATCH -" + ref + "\r\n" + closing;
        if (answers_held_)
            held_answers_ += out;
        else
            send(std::move(out));
    }

    // From now on the answers to CHATHISTORY wait, however long, until they are let go; the
    // lines sent meanwhile pass them.
    void hold_answers(bool hold) {
        answers_held_ = hold;
        if (!hold) send(std::exchange(held_answers_, std::string()));
    }

    // The link ended: what it had yet to send is gone, and the next one is not in #fz.
    void link_ended() {
        joined_ = false;
        batches_ = 0;
        outbox_.clear();
        echoes_.clear();
        held_answers_.clear();
        answers_held_ = false;
    }

    // What waits to be sent, taken out; the echoes in it are no longer awaited.
    std::string take_outbox() {
        echoes_.clear();
        return std::exchange(outbox_, std::string());
    }

    bool has_outbox() const { return !outbox_.empty(); }
    bool answers_held() const { return answers_held_; }
    bool echo_waits(const std::string& text) const { return echoes_.contains(text); }
    const std::vector<Item>& kept() const { return kept_; }

private:
    const Item& keep(std::string msgid, std::string source, std::string body, bool chat) {
        last_ = clock_ = std::max(clock_, last_ + 1);
        return kept_.emplace_back(Item{std::move(msgid), last_, std::move(source), std::move(body), chat});
    }

    void send(std::string bytes, std::optional<std::string> echo = std::nullopt) {
        outbox_ += bytes;
        if (echo) echoes_.insert(std::move(*echo));
    }

    static std::string line_of(const Item& item, const std::optional<std::string>& batch) {
        std::string line = "@";
        if (batch) line += "batch=" + *batch + ";";
        line += "time=" + format_server_time(item.time) + ";msgid=" + item.msgid + " :" + item.source + " " + item.body +
                "\r\n";
        return line;
    }

    // Where an anchor ("msgid=..." or "timestamp=...") falls: the index of the first item
    // after it. An unknown msgid falls nowhere.
    std::optional<std::size_t> after(std::string_view anchor) const {
        if (anchor.starts_with("msgid=")) {
            anchor.remove_prefix(6);
            for (std::size_t i = 0; i < kept_.size(); ++i)
                if (kept_[i].msgid == anchor) return i + 1;
            return std::nullopt;
        }
        if (anchor.starts_with("timestamp=")) {
            const auto time = parse_server_time(anchor.substr(10));
            if (!time) return std::nullopt;
            std::size_t i = 0;
            while (i < kept_.size() && kept_[i].time <= *time) ++i;
            return i;
        }
        return std::nullopt;
    }

    // The items a request asks for, oldest first: AFTER, LATEST and BEFORE as a server reads
    // them, at most 100 of those the link is given (the events only with `events`).
    std::vector<const Item*> select(const std::vector<std::string>& p, bool events) const {
        std::vector<const Item*> out;
        if (p.size() < 4) return out;
        std::uint64_t limit = 0;
        for (char c : p[3]) {
            if (c < '0' || c > '9' || limit > 100) return out;
            limit = limit * 10 + static_cast<unsigned>(c - '0');
        }
        limit = std::min<std::uint64_t>(limit == 0 ? 100 : limit, 100);
        const auto given = [events](const Item& item) { return events || item.chat; };
        std::size_t from = 0;
        std::size_t to = kept_.size();
        if (p[0] == "AFTER") {
            const auto start = after(p[2]);
            if (!start) return out;
            for (std::size_t i = *start; i < to && out.size() < limit; ++i)
                if (given(kept_[i])) out.push_back(&kept_[i]);
            return out;
        }
        if (p[0] == "LATEST") {
            if (p[2] != "*") {
                const auto start = after(p[2]);
                if (!start) return out;
                from = *start;
            }
        } else if (p[0] == "BEFORE") {
            const auto end = after(p[2]);
            if (!end || *end == 0) return out;
            to = *end - 1;
        } else {
            return out;
        }
        // The newest of them, back from the end.
        for (std::size_t i = to; i > from && out.size() < limit; --i)
            if (given(kept_[i - 1])) out.push_back(&kept_[i - 1]);
        std::reverse(out.begin(), out.end());
        return out;
    }

    bool wrap_;
    std::vector<Item> kept_;
    std::uint64_t clock_ = 1'700'000'000'000;  // a clock never set asks no history
    std::uint64_t last_ = 0;                   // the time of the newest item kept
    unsigned events_ = 0;                      // others' events kept: who comes and goes next
    bool joined_ = false;                      // the current link is in #fz
    unsigned batches_ = 0;                     // references, numbered per link
    std::string outbox_;
    bool answers_held_ = false;
    std::string held_answers_;                 // CHATHISTORY answers not yet let go, in order
    std::set<std::string, std::less<>> echoes_;  // texts whose echo is in the outbox
};

}  // namespace tessel::fuzz

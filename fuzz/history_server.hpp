// The server's side of #fz for the engine fuzz target: the history it keeps of the channel,
// whether the current link is in it, and what it has yet to send on that link. It answers the
// JOIN and CHATHISTORY lines it reads as a server with draft/chathistory does, in the order it
// read them. Every line it sends carries its time, every message a msgid; its clock runs no
// slower than the host's and never gives two messages one millisecond, so a client's clock
// and its own agree on which came first.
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
    struct Message {
        std::string msgid;
        std::uint64_t time = 0;
        std::string source;
        std::string text;
    };

    // `wrap`: a labelled answer comes inside a labeled-response batch, not on its own batch.
    explicit HistoryServer(bool wrap) : wrap_(wrap) {}

    // The host's clock moved; the server's keeps up with it.
    void clock_at_least(std::uint64_t unix_ms) { clock_ = std::max(clock_, unix_ms); }

    // Others say `count` messages in #fz.
    void others_say(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            const std::string id = "s" + std::to_string(kept_.size());
            const Message& message = keep(id, "o!o@h", id);
            if (joined_) send(line_of(message, std::nullopt));
        }
    }

    // Our message, read on a link that echoes it.
    void take_own(const std::string& nick, const std::string& text) {
        const Message& message = keep("e" + text, nick + "!u@h", text);
        send(line_of(message, std::nullopt), text);
    }

    // Our JOIN of #fz, read on a registered link. Returns how many messages it kept before.
    std::size_t take_join(const std::string& nick) {
        joined_ = true;
        send("@time=" + format_server_time(clock_) + " :" + nick + "!u@h JOIN #fz\r\n");
        return kept_.size();
    }

    // A CHATHISTORY request for #fz (`params` without the label), answered with a batch.
    void take_history(const std::vector<std::string>& params, const std::optional<std::string>& label) {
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
        for (const Message* message : select(params)) out += line_of(*message, ref);
        out += inner_tag + "BATCH -" + ref + "\r\n" + closing;
        send(std::move(out));
    }

    // The link ended: what it had yet to send is gone, and the next one is not in #fz.
    void link_ended() {
        joined_ = false;
        batches_ = 0;
        outbox_.clear();
        echoes_.clear();
    }

    // What waits to be sent, taken out; the echoes in it are no longer awaited.
    std::string take_outbox() {
        echoes_.clear();
        return std::exchange(outbox_, std::string());
    }

    bool has_outbox() const { return !outbox_.empty(); }
    bool echo_waits(const std::string& text) const { return echoes_.contains(text); }
    const std::vector<Message>& kept() const { return kept_; }

private:
    const Message& keep(std::string msgid, std::string source, std::string text) {
        last_ = clock_ = std::max(clock_, last_ + 1);
        return kept_.emplace_back(Message{std::move(msgid), last_, std::move(source), std::move(text)});
    }

    void send(std::string bytes, std::optional<std::string> echo = std::nullopt) {
        outbox_ += bytes;
        if (echo) echoes_.insert(std::move(*echo));
    }

    static std::string line_of(const Message& message, const std::optional<std::string>& batch) {
        std::string line = "@";
        if (batch) line += "batch=" + *batch + ";";
        line += "time=" + format_server_time(message.time) + ";msgid=" + message.msgid + " :" + message.source +
                " PRIVMSG #fz :" + message.text + "\r\n";
        return line;
    }

    // Where an anchor ("msgid=..." or "timestamp=...") falls: the index of the first message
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

    // The messages a request asks for, oldest first: AFTER, LATEST and BEFORE as a server
    // reads them, at most 100.
    std::vector<const Message*> select(const std::vector<std::string>& p) const {
        std::vector<const Message*> out;
        if (p.size() < 4) return out;
        std::uint64_t limit = 0;
        for (char c : p[3]) {
            if (c < '0' || c > '9' || limit > 100) return out;
            limit = limit * 10 + static_cast<unsigned>(c - '0');
        }
        limit = std::min<std::uint64_t>(limit == 0 ? 100 : limit, 100);
        std::size_t from = 0;
        std::size_t to = kept_.size();
        if (p[0] == "AFTER") {
            const auto start = after(p[2]);
            if (!start) return out;
            from = *start;
            to = std::min<std::size_t>(to, from + limit);
        } else if (p[0] == "LATEST") {
            if (p[2] != "*") {
                const auto start = after(p[2]);
                if (!start) return out;
                from = *start;
            }
            from = std::max<std::size_t>(from, to > limit ? to - limit : 0);
        } else if (p[0] == "BEFORE") {
            const auto end = after(p[2]);
            if (!end || *end == 0) return out;
            to = *end - 1;
            from = to > limit ? to - limit : 0;
        } else {
            return out;
        }
        for (std::size_t i = from; i < to; ++i) out.push_back(&kept_[i]);
        return out;
    }

    bool wrap_;
    std::vector<Message> kept_;
    std::uint64_t clock_ = 1'700'000'000'000;  // a clock never set asks no history
    std::uint64_t last_ = 0;                   // the time of the newest message kept
    bool joined_ = false;                      // the current link is in #fz
    unsigned batches_ = 0;                     // references, numbered per link
    std::string outbox_;
    std::set<std::string, std::less<>> echoes_;  // texts whose echo is in the outbox
};

}  // namespace tessel::fuzz

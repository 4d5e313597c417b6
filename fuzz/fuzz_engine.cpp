// The engine's receive path. The input is one byte that picks the configuration, then the
// bytes the server sends, with host steps between them: 0xFF and a byte c is a step (the
// low two bits of c choose it, the rest k = c >> 2 is its argument):
//   0  tick with the monotonic clock 2^k ms later (k = 63: the largest time)
//   1  tick with the Unix clock at k * 2^35 ms (it may go back; the engine keeps the later)
//   2  the link comes up (k % 4 == 1), goes down (k % 4 == 0; with k & 4 because a write failed,
//      and the host takes no line until a link comes up again; with k & 8 the host then feeds,
//      after handle_disconnected, what the server had sent on that link and it had not fed yet,
//      the rest of the dead link's last read), or (k % 4 == 2) the host gives
//      the command k >> 2 of host_command, or for k >> 2 from 11 to 15 the server acts: others
//      say 1, 7, 120 or 260 messages in #fz, or (15) it holds back what it sends, or sends
//      again; k % 4 == 3 is the server's too: others come and go in #fz, 1, 7, 100 or 260
//      events (k >> 2 & 3), or (k & 16) it holds back its answers to CHATHISTORY, or lets them go
//   3  (k + 1) * 160 bytes of "x", for the over-long line (about 26 KB in all at most)
// Bytes are fed whatever the link's state, also while it is down. The host takes what is
// queued after every step but a command or the server's act, so a drop may find lines not yet
// taken, among them those a 001 fed just before it released, and after a failed write they
// wait for the next link. The same input runs twice: once with every stretch between steps in
// one handle_bytes call, once cut into chunks of random sizes. Everything the host sees (lines,
// events, the next deadline, the model at the end) must be the same, unless a line reached the
// length at which the engine gives up on it: only then does the cut matter. Throughout, no
// host command that waits for 001 is where a registering link would take it, nothing but host
// commands waits for 001, no line goes out with a label given for an earlier link, no engine
// line made before a drop is taken after it, and what a registering link takes is its own,
// the host's raw line or a NICK or QUIT the host gave while it registers.
//
// The host plays the server's part for its own messages: each has a text the input cannot
// foresee, and each one taken while the engine holds echo-message enabled is echoed back, as
// such a server echoes whatever it gets. An own message is then logged at most once, whatever
// link it was given on and however many links it outlived (one stored at once on a link
// without echo-message, then echoed by the server of a later link, included), and exactly once
// where the log can be seen from the moment it goes out.
//
// The server keeps the history of #fz (history_server.hpp): others' messages, and their JOIN,
// PART and QUIT, which it replays to a link with draft/event-playback, so that a page may hold
// nothing but events. It answers our JOIN of it and every CHATHISTORY request, in order, with
// the label where the request has one, on its own batch or inside a labeled-response one (the
// configuration's top bit), and sends what it holds back with the next host step (also what it
// sends while a partial line waits). What it sent on a link that ends and the host had not fed
// goes with that link, or the host feeds it after handle_disconnected (step 2, k & 8; not while
// a partial line waits, which it would be glued to): our JOIN's echo, pages, live lines and the
// echoes of our messages, in the order sent. Its answers to CHATHISTORY may wait any number of
// host steps and ticks, 30 s and more, while the lines it sends meanwhile pass them; those still
// held back when the link ends were never sent. So a drop can fall between any page and the
// next, and a page come long after it was asked, or after the link that asked it ended. The
// resume never asks the same request twice on one registered link.
// Where the input leaves #fz's history to that server (leaves_history_alone) and every link that
// joined it while a gap was open asked for it, then once the last resume is over (the server
// answered all it was asked) the log holds every message the server kept since #fz was first in
// the model (our JOIN's echo fed after a drop may be what put it there), each once and others'
// in the order said, but the oldest that its retention let go.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "fuzz/history_server.hpp"
#include "fuzz/json_output.hpp"
#include "fuzz/scram_budget.hpp"
#include "tessel_client/engine/base64.hpp"
#include "tessel_client/engine/engine.hpp"
#include "tessel_client/formats/event_json.hpp"
#include "tessel_client/formats/model_json.hpp"
#include "tessel_client/model/node_pool.hpp"

namespace tessel {
namespace {

struct Step {
    std::string bytes;   // fed before the host step
    int kind = -1;       // -1: none (the end of the input)
    unsigned arg = 0;
};

Config config_for(std::uint8_t pick) {
    Config config;
    config.nick = "me";
    switch (pick & 3) {
        case 1: config.sasl = Credentials{Credentials::Plain{"me", "secret"}}; break;
        case 2: config.sasl = Credentials{Credentials::External{}}; break;
        case 3: config.sasl = Credentials{Credentials::Scram{"me", "secret", "fuzznonce"}}; break;
        default: break;
    }
    if (pick & 4) config.password = "pass";
    constexpr std::uint64_t kRetention[] = {1, 2, 8, 5000};
    config.retention = kRetention[(pick >> 3) & 3];
    if (pick & 32) config.alt_nicks = {"me_", "me__"};
    return config;
}

bool is_authenticate(std::string_view command) {
    constexpr std::string_view word = "authenticate";
    if (command.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((command[i] | 0x20) != word[i]) return false;
    return true;
}

// A SCRAM challenge anywhere in the stream with a count too costly to fuzz.
bool scram_too_costly_in(std::string_view stream) {
    for (std::size_t start = 0; start < stream.size();) {
        std::size_t end = stream.find('\n', start);
        if (end == stream.npos) end = stream.size();
        const auto message = parse_line(stream.substr(start, end - start));
        if (message && is_authenticate(message->command) && !message->params.empty()) {
            const auto decoded = base64_decode(message->params[0]);
            if (decoded && fuzz::scram_too_costly(*decoded)) return true;
        }
        start = end + 1;
    }
    return false;
}

// The commands a step gives. The first four and the last make lines the engine never makes of
// its own accord, so a queue that holds one holds the host's; but for AWAY, which the resume burst
// says again in the host's words. `chat` is the text of a message.
constexpr unsigned kHostCommands = 11;
Command host_command(unsigned pick, std::string chat) {
    switch (pick) {
        case 0: return Command{Command::Whois{"fz"}};
        case 1: return Command{Command::SetAway{"fz"}};
        case 2: return Command{Command::SendMessage{"#fz", std::move(chat)}};
        case 3: return Command{Command::SetMetadata{"fz", "v"}};
        case 4: return Command{Command::SetNick{"fznick"}};
        case 5: return Command{Command::Quit{"fz"}};
        case 6: return Command{Command::SendRawLine{"@label=mine;+t=1 TAGMSG #fz"}};
        case 7: return Command{Command::SubscribeMetadata{{"fz"}}};
        case 8: return Command{Command::Join{"#fz", "key"}};
        case 9: return Command{Command::WatchNicks{{"fz"}}};
        default: return Command{Command::FetchHistory{"#fz", std::nullopt, 50}};
    }
}

// The lines of those commands that wait for 001, as written without a label: the first four
// and the host's history request cannot come from anywhere else. A message's line is its prefix and its text, one word.
constexpr std::string_view kChat = "PRIVMSG #fz ";
constexpr std::string_view kHostAway = "AWAY fz";
const std::set<std::string, std::less<>> kOnlyTheHosts{"WHOIS fz", "AWAY fz", "METADATA * SET fz v",
                                                       "CHATHISTORY LATEST #fz * 50"};
const std::set<std::string, std::less<>> kHostWaiting{
    "WHOIS fz", "AWAY fz", "METADATA * SET fz v", "NICK fznick", "QUIT fz", "METADATA * SUB fz", "JOIN #fz key",
    "MONITOR + fz", "CHATHISTORY LATEST #fz * 50"};
constexpr std::string_view kHostRaw = "@+t=1 TAGMSG #fz";

bool only_the_hosts(std::string_view line) { return kOnlyTheHosts.contains(line) || line.starts_with(kChat); }
bool host_waiting(std::string_view line) { return kHostWaiting.contains(line) || line.starts_with(kChat); }

bool names_fz(std::string_view name) {
    return name.size() == 3 && name[0] == '#' && (name[1] | 0x20) == 'f' && (name[2] | 0x20) == 'z';
}

// A change that may have replaced or removed the log of #fz, or sent a message for #fz
// elsewhere.
bool touches_fz(const Event& event) {
    if (std::holds_alternative<Event::IsupportToken>(event.value)) return true;
    const auto* changed = std::get_if<Event::ModelChanged>(&event.value);
    if (!changed) return false;
    if (const auto* c = std::get_if<Change::ChannelJoined>(&changed->change.value)) return names_fz(c->channel);
    if (const auto* c = std::get_if<Change::ChannelParted>(&changed->change.value)) return names_fz(c->channel);
    if (const auto* c = std::get_if<Change::ChannelRenamed>(&changed->change.value))
        return names_fz(c->from) || names_fz(c->to);
    return false;
}

// Whether the input's own lines leave the history of #fz to the simulated server: none names
// it, carries tags (a time, a batch or a label), opens or closes a batch, answers a request
// (FAIL, ACK), ends the link (ERROR) or changes what was negotiated after the fact. A 005 may
// only give CHATHISTORY, the page size. Lines the engine cannot read stay in: they are counted.
bool leaves_history_alone(const std::vector<Step>& steps) {
    static const std::set<std::string, std::less<>> kMeddling{"BATCH", "FAIL", "ACK", "ERROR"};
    std::string stream;
    for (const Step& step : steps) stream += step.bytes;
    for (std::size_t start = 0; start < stream.size();) {
        std::size_t end = stream.find('\n', start);
        if (end == stream.npos) end = stream.size();
        std::string_view line = std::string_view(stream).substr(start, end - start);
        start = end + 1;
        for (std::size_t i = 0; i + 1 < line.size(); ++i)
            if ((line[i] | 0x20) == 'f' && (line[i + 1] | 0x20) == 'z') return false;
        const std::optional<IrcMessage> message = parse_line(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
        if (!message) continue;
        if (!message->tags.empty()) return false;
        std::string command = message->command;
        for (char& c : command) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (kMeddling.contains(command)) return false;
        const auto& p = message->params;
        if (command == "CAP") {
            if (p.size() < 3 || (p[1] != "LS" && p[1] != "ACK" && p[1] != "NAK")) return false;
            if (p.back().starts_with('-') || p.back().find(" -") != std::string::npos) return false;
        }
        if (command == "005") {
            for (std::size_t i = 1; i + 1 < p.size(); ++i)
                if (!p[i].starts_with("CHATHISTORY=")) return false;
        }
    }
    return true;
}

// A queued line as it reads without CR LF and its label tag, and the label.
struct Unlabelled {
    std::string text;
    std::optional<std::string> label;
};

Unlabelled unlabelled(std::string_view line) {
    if (line.ends_with("\r\n")) line.remove_suffix(2);
    std::optional<IrcMessage> message = parse_line(line);
    if (!message) return {std::string(line), std::nullopt};
    Unlabelled out;
    if (auto label = find_tag(message->tags, "label")) out.label = std::string(*label);
    std::erase_if(message->tags, [](const Tag& tag) { return tag.key == "label"; });
    out.text = message->to_line();
    return out;
}

class Run {
public:
    Run(const Config& config, bool connect, std::string nonce, bool wrap, bool history_alone)
        : engine_(config), nonce_(std::move(nonce)), server_(wrap), history_alone_(history_alone) {
        if (connect) engine_.handle_connected();
    }

    void feed(std::string_view bytes, std::mt19937_64* cuts) {
        if (!cuts) {
            engine_.handle_bytes(bytes);
            return;
        }
        while (!bytes.empty()) {
            const std::uint64_t r = (*cuts)();
            const std::uint64_t span = (r & 15) < 8 ? 3 : (r & 15) < 14 ? 64 : 1024;
            const std::size_t n = std::min<std::size_t>(bytes.size(), 1 + (r >> 4) % span);
            engine_.handle_bytes(bytes.substr(0, n));
            // At most one partial line waits between calls, and never a given-up one.
            FUZZ_CHECK(engine_.recv_buf.size() < kMaxLineBytes);
            bytes.remove_prefix(n);
        }
    }

    void host_step(const Step& step) {
        const unsigned k = step.arg;
        switch (step.kind) {
            case 0:
                if (k == 63 || __builtin_add_overflow(monotonic_, std::uint64_t{1} << k, &monotonic_))
                    monotonic_ = UINT64_MAX;
                tick();
                break;
            case 1:
                unix_ = std::uint64_t{k} << 35;
                tick();
                break;
            case 2:
                if ((k & 3) == 2) {
                    command(k >> 2);
                } else if ((k & 3) == 3) {
                    server_acts(k >> 2);
                } else if (k & 1) {
                    write_failed_ = false;
                    if (engine_.link == LinkState::Down) {
                        engine_.handle_connected();
                    } else {
                        drop([this] { engine_.handle_connected(); });  // the old link went unannounced
                    }
                } else {
                    const bool was_up = engine_.link != LinkState::Down;
                    drop([this] { engine_.handle_disconnected(); }, (k & 8) != 0);
                    if (k & 4) write_failed_ = true;
                    // What the link that ended made is gone, and its lines fed after it make
                    // nothing; lines made while down stay.
                    for (const OutgoingLine& line : engine_.transmit) {
                        const std::string text = unlabelled(line.text).text;
                        if (was_up)
                            FUZZ_CHECK(line.origin != LineOrigin::Engine &&
                                       (host_waiting(text) || text == kHostRaw));
                    }
                }
                break;
            default: break;
        }
        check_queues();
    }

    // Not after a command, nor after what the server does unasked.
    bool takes_lines_after(const Step& step) const { return !(step.kind == 2 && (step.arg & 2)); }

    // What the host takes out now, appended to the transcript.
    void drain() {
        check_queues();
        deliver();
        std::vector<std::string> settled;  // own messages taken now
        // The server's echo, unless our nick would not read back as its source.
        const std::string& nick = engine_.model.me.nick;
        const bool can_echo = nick.find_first_of(std::string_view(" \r\n\0", 4)) == std::string::npos;
        while (!write_failed_ && !engine_.transmit.empty()) {
            const LineOrigin origin = engine_.transmit.front().origin;
            const bool registering = engine_.link == LinkState::Negotiating || engine_.link == LinkState::Registering;
            const bool registered = engine_.link == LinkState::Registered;
            const std::optional<std::string> line = engine_.poll_transmit();
            // One line per chunk, whatever the server sent.
            FUZZ_CHECK(line->size() >= 2 && line->ends_with("\r\n"));
            FUZZ_CHECK(line->find_first_of(std::string_view("\r\n\0", 3)) == line->size() - 2);
            const Unlabelled taken = unlabelled(*line);
            // A label goes out only on the link it was given for.
            if (taken.label) {
                if (auto given = label_links_.find(*taken.label); given != label_links_.end())
                    FUZZ_CHECK(given->second == link_);
            }
            // Before 001 a link sends what it made itself (every engine line made before a
            // drop went with it), the host's raw line, or a nick or quit given while it registers.
            if (registering && origin == LineOrigin::Command) {
                FUZZ_CHECK((taken.text == "NICK fznick" || taken.text == "QUIT fz") && registering_exits_ > 0);
                --registering_exits_;
            }
            if (registering && origin == LineOrigin::Early) FUZZ_CHECK(taken.text == kHostRaw);
            // Before 001 a request only draws a refusal (a link that came up unannounced keeps
            // the old one's lines).
            if (registered && origin == LineOrigin::Engine && taken.text.starts_with("CHATHISTORY "))
                FUZZ_CHECK(asked_.insert(taken.text).second);
            if (registered) serve(taken);
            if (taken.text.starts_with(kChat)) {
                std::string text = taken.text.substr(kChat.size());
                // A server with echo-message echoes what it gets; the engine echoes the rest.
                const bool echoed = engine_.caps.is_enabled("echo-message");
                if (echoed && can_echo) server_.take_own(nick, text);
                if (waiting_chats_.erase(text) && (!echoed || can_echo)) settled.push_back(std::move(text));
            }
            transcript_ += *line;
        }
        if (!holding_) deliver();
        std::erase_if(settled, [this](const std::string& text) { return server_.echo_waits(text); });
        const std::vector<Event> events = engine_.poll_events();
        check_own_messages(settled, events);
        const std::string json = events_to_json(events);
        fuzz::check_json_output(json);
        transcript_ += json;
        const auto deadline = engine_.poll_timeout();
        transcript_ += deadline ? std::to_string(*deadline) : "none";
        transcript_ += '\n';
    }

    void finish() {
        // The server answers what it was asked and the resume asks on, to its end.
        holding_ = false;
        server_.hold_answers(false);
        for (int i = 0; i < 64 && (server_.has_outbox() || !engine_.transmit.empty()); ++i) drain();
        drain();
        check_history();
        const std::string json = model_to_json(engine_.model);
        fuzz::check_json_output(json);
        transcript_ += json;
        transcript_ += std::to_string(engine_.malformed_lines);
    }

    const std::string& transcript() const { return transcript_; }

private:
    void command(unsigned pick) {
        constexpr unsigned kSaid[] = {1, 7, 120, 260};
        if (pick >= kHostCommands) {
            if (pick == 15)
                holding_ = !holding_;
            else
                server_.others_say(kSaid[pick - kHostCommands]);
            return;
        }
        const std::uint64_t counter = engine_.label_counter;
        const bool registering = engine_.link == LinkState::Negotiating || engine_.link == LinkState::Registering;
        std::string chat = "hi" + nonce_ + "." + std::to_string(++chats_);
        if (pick == 2) {
            waiting_chats_.insert(chat);
            given_chats_.emplace(chat, drains_);
        }
        if (registering && (pick == 4 || pick == 5)) ++registering_exits_;
        engine_.execute(host_command(pick, std::move(chat)));
        if (engine_.label_counter != counter) label_links_["l" + std::to_string(engine_.label_counter)] = link_;
    }

    void server_acts(unsigned pick) {
        constexpr unsigned kCameAndWent[] = {1, 7, 100, 260};
        if (pick & 4)
            server_.hold_answers(!server_.answers_held());
        else
            server_.others_come_and_go(kCameAndWent[pick & 3]);
    }

    // Each own message is in the log of #fz at most once. One taken now is there exactly once
    // when that log stood, keeping every message, from before the message was given: its echo
    // was stored, or echoed, somewhere in between.
    void check_own_messages(const std::vector<std::string>& settled, const std::vector<Event>& events) {
        const auto channel = engine_.model.channels.find("#fz");
        const bool seen = channel != engine_.model.channels.end();
        const bool steady = fz_seen_ && seen && engine_.model.retention >= 5000 && engine_.isupport.is_channel("#fz") &&
                            !engine_.isupport.is_statusmsg_char(U'#') &&
                            std::none_of(events.begin(), events.end(), touches_fz);
        if (!steady) steady_from_ = drains_ + 1;
        if (seen) {
            std::map<std::string, unsigned, std::less<>> counts;
            for (const LogMessage& message : channel->second.log.messages) {
                if (given_chats_.contains(message.text())) FUZZ_CHECK(++counts[std::string(message.text())] == 1);
            }
            for (const std::string& text : settled) {
                if (given_chats_.find(text)->second >= steady_from_) FUZZ_CHECK(counts.contains(text));
            }
        }
        fz_seen_ = seen;
        ++drains_;
    }

    // A link ends: the labels of the lines it left untaken die with it, requests and all. With
    // `last_read`, the host feeds after the end what the server had sent on that link and it had
    // not fed yet, as a host hands over the rest of a dead link's read.
    void drop(const std::function<void()>& end, bool last_read = false) {
        std::vector<std::string> left;
        for (const auto* queue : {&engine_.transmit, &engine_.held}) {
            for (const OutgoingLine& line : *queue) {
                if (auto label = unlabelled(line.text).label; label && label_links_.contains(*label))
                    left.push_back(*label);
            }
        }
        end();
        if (last_read) deliver();
        ++link_;
        registering_exits_ = 0;
        server_.link_ended();
        holding_ = false;
        asked_.clear();
        for (const std::string& label : left) FUZZ_CHECK(!engine_.pending_labels.contains(label));
    }

    void tick() {
        server_.clock_at_least(unix_);
        engine_.tick(monotonic_, unix_);
    }

    // The server reads a line of ours on a registered link.
    void serve(const Unlabelled& taken) {
        const std::optional<IrcMessage> message = parse_line(taken.text);
        if (!message || message->params.size() < 2) return;
        if (message->command == "JOIN" && names_fz(message->params[0])) {
            // A gap that no request of this link asks for (it had no draft/chathistory at 001)
            // is given up once the JOIN is answered.
            if (engine_.resume_points.contains("#fz") && !engine_.resume_fetches.contains("#fz"))
                history_everywhere_ = false;
            // What it kept before our first JOIN it answered is not ours to miss.
            join_mark_ = server_.take_join(engine_.model.me.nick);
        } else if (message->command == "CHATHISTORY" && names_fz(message->params[1])) {
            server_.take_history(message->params, taken.label, engine_.caps.is_enabled("draft/event-playback"));
        }
    }

    // What the server sends, unless it would be glued to a partial line.
    void deliver() {
        if (!server_.has_outbox() || !engine_.recv_buf.empty() || engine_.discarding) return;
        engine_.handle_bytes(server_.take_outbox());
        if (!owed_from_ && join_mark_ && engine_.model.channels.contains("#fz")) owed_from_ = join_mark_;
    }

    // Once the last resume is over: the messages the server kept since #fz entered the model are
    // in its log, each once and others' in the order said, but for the oldest that the retention
    // let go.
    void check_history() const {
        if (!history_alone_ || !history_everywhere_ || !owed_from_) return;
        if (engine_.link != LinkState::Registered || server_.has_outbox() || !engine_.transmit.empty()) return;
        if (engine_.resume_points.contains("#fz") || engine_.resume_fetches.contains("#fz")) return;
        const auto channel = engine_.model.channels.find("#fz");
        if (channel == engine_.model.channels.end()) return;
        const auto& kept = server_.kept();
        std::map<std::string_view, std::size_t, std::less<>> index;
        for (std::size_t i = 0; i < kept.size(); ++i)
            if (kept[i].chat) index.emplace(kept[i].msgid, i);
        std::vector<unsigned> seen(kept.size());
        // Others' messages stand in the order said; ours may keep the time of their local echo.
        std::size_t others_after = 0;  // past the last of them seen
        for (const LogMessage& message : channel->second.log.messages) {
            const auto msgid = message.msgid();
            if (!msgid) continue;
            const auto at = index.find(*msgid);
            if (at == index.end()) continue;
            FUZZ_CHECK(++seen[at->second] == 1);
            if (msgid->starts_with('s')) {
                FUZZ_CHECK(at->second >= others_after);
                others_after = at->second + 1;
            }
        }
        bool any_seen = false;
        bool missing = false;
        for (std::size_t i = *owed_from_; i < kept.size(); ++i) {
            if (!kept[i].chat) continue;
            if (seen[i]) {
                any_seen = true;
                continue;
            }
            FUZZ_CHECK(!any_seen);  // a hole before a newer message
            missing = true;
        }
        if (missing) FUZZ_CHECK(channel->second.log.messages.size() >= engine_.model.retention);
    }

    void check_queues() const {
        // What a registering link's host takes next reaches the server before 001.
        if (engine_.link == LinkState::Negotiating || engine_.link == LinkState::Registering) {
            for (const OutgoingLine& line : engine_.transmit) {
                // A resume burst's AWAY that a link still up left behind is the engine's own.
                const std::string text = unlabelled(line.text).text;
                FUZZ_CHECK(!only_the_hosts(text) || (text == kHostAway && line.origin == LineOrigin::Engine));
            }
        }
        for (const OutgoingLine& line : engine_.held) {
            // A raw line waits too when a drop left it untaken on the registered link it was given on.
            const std::string text = unlabelled(line.text).text;
            FUZZ_CHECK(host_waiting(text) || text == kHostRaw);
        }
    }

    Engine engine_;
    std::string nonce_;  // in every message text: what the input cannot foresee
    unsigned chats_ = 0;
    // Texts given, each with the number of drains before it was given.
    std::map<std::string, unsigned, std::less<>> given_chats_;
    std::set<std::string, std::less<>> waiting_chats_;  // those not yet taken
    unsigned drains_ = 0;
    unsigned steady_from_ = 0;  // the log of #fz stood unchanged over every drain since this one
    bool fz_seen_ = false;      // #fz was in the model at the last drain
    unsigned registering_exits_ = 0;     // NICK and QUIT given while this link registers
    bool write_failed_ = false;          // the host takes no line until a link comes up
    std::map<std::string, unsigned, std::less<>> label_links_;  // label -> the link it was given on
    unsigned link_ = 0;
    std::uint64_t monotonic_ = 0;
    std::uint64_t unix_ = 0;
    std::string transcript_;
    fuzz::HistoryServer server_;
    bool holding_ = false;                  // the server sends nothing for now
    std::set<std::string, std::less<>> asked_;  // the resume's requests taken on this registered link
    bool history_alone_;                    // the input leaves #fz's history to the server
    bool history_everywhere_ = true;        // every JOIN of #fz with a gap open went out with its request
    std::optional<std::size_t> join_mark_;  // items kept before the server last let us in
    std::optional<std::size_t> owed_from_;  // ...before the JOIN that first put #fz in the model
};

std::vector<Step> split_steps(std::string_view input) {
    std::vector<Step> steps(1);
    std::size_t padding = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (static_cast<unsigned char>(input[i]) != 0xFF || i + 1 == input.size()) {
            steps.back().bytes.push_back(input[i]);
            continue;
        }
        const auto c = static_cast<unsigned char>(input[++i]);
        if ((c & 3) == 3) {
            // Enough for a few over-long lines; more only slows the chunked run down.
            const std::size_t n = ((c >> 2) + 1) * 160;
            if (padding + n <= 3 * kMaxLineBytes) steps.back().bytes.append(n, 'x');
            padding += n;
            continue;
        }
        steps.back().kind = c & 3;
        steps.back().arg = c >> 2;
        steps.emplace_back();
    }
    return steps;
}

bool has_overlong_line(const std::vector<Step>& steps) {
    std::size_t run = 0;
    for (const Step& step : steps) {
        for (char c : step.bytes) {
            run = c == '\n' ? 0 : run + 1;
            if (run >= kMaxLineBytes) return true;
        }
    }
    return false;
}

}  // namespace
}  // namespace tessel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessel;
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Config config = config_for(data[0]);
    const bool connect = (data[0] & 64) == 0;
    const bool wrap = (data[0] & 128) != 0;
    const std::vector<Step> steps = split_steps(input);
    const bool history_alone = leaves_history_alone(steps);

    if (config.sasl && std::holds_alternative<Credentials::Scram>(config.sasl->value)) {
        std::string stream;
        for (const Step& step : steps) stream += step.bytes;
        if (scram_too_costly_in(stream)) return 0;
    }

    {
        const std::string nonce = std::to_string(std::hash<std::string_view>{}(input) ^ 0x5bd1e995u);
        Run whole(config, connect, nonce, wrap, history_alone);
        Run chunked(config, connect, nonce, wrap, history_alone);
        std::mt19937_64 cuts(std::hash<std::string_view>{}(input));
        for (const Step& step : steps) {
            whole.feed(step.bytes, nullptr);
            chunked.feed(step.bytes, &cuts);
            if (step.kind < 0) continue;
            whole.host_step(step);
            chunked.host_step(step);
            if (!whole.takes_lines_after(step)) continue;
            whole.drain();
            chunked.drain();
        }
        whole.finish();
        chunked.finish();
        if (!has_overlong_line(steps)) FUZZ_CHECK(whole.transcript() == chunked.transcript());
    }
    // With both engines gone no node pool is left: one kept would be memory nothing gives back.
    FUZZ_CHECK(NodePool::live_pools() == 0);
    return 0;
}

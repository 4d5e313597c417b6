// The Engine: the whole state of one IRC connection. It does no I/O: the host feeds it bytes
// and the clock, and drains outgoing lines and events.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessel_client/engine/allowed_commands.hpp"
#include "tessel_client/engine/bot_registry.hpp"
#include "tessel_client/engine/cap_state.hpp"
#include "tessel_client/engine/command.hpp"
#include "tessel_client/engine/command_check.hpp"
#include "tessel_client/engine/config.hpp"
#include "tessel_client/engine/deadline_map.hpp"
#include "tessel_client/engine/event.hpp"
#include "tessel_client/engine/history_resume.hpp"
#include "tessel_client/engine/label_table.hpp"
#include "tessel_client/engine/nick_fallback.hpp"
#include "tessel_client/engine/open_batch.hpp"
#include "tessel_client/engine/outgoing_line.hpp"
#include "tessel_client/engine/pending_label.hpp"
#include "tessel_client/engine/sasl.hpp"
#include "tessel_client/engine/scram.hpp"
#include "tessel_client/engine/timer_key.hpp"
#include "tessel_client/model/model.hpp"
#include "tessel_client/model/unique_list.hpp"
#include "tessel_client/protocol/isupport.hpp"
#include "tessel_client/protocol/message.hpp"
#include "tessel_client/voice/voice_room.hpp"

namespace tessel {

enum class LinkState : std::uint8_t { Down = 0, Negotiating = 1, Registering = 2, Registered = 3 };

// An unterminated line is given up once this many bytes gathered without an LF.
inline constexpr std::size_t kMaxLineBytes = 8704;

// A chat line taken on a link with echo-message whose local echo was stored before: the
// server's echo of it is awaited, to be that message.
struct EchoAwaited {
    IrcMessage line;  // as taken, without its label
    std::optional<std::string> label;
    StoredEcho stored;

    bool operator==(const EchoAwaited&) const = default;
};

// What the current link has heard and sent that later replies are read against. It belongs to
// one transport: each handle_connected starts it afresh.
struct LinkNotes {
    bool cap_listed = false;  // the server's last CAP LS line has arrived
    FoldedSet joined;         // channels our own JOIN brought us into on this link
    std::optional<std::string> away_sent;  // the text of our last AWAY taken (or resumed) on this link
    // CHATHISTORY requests taken on this registered link without a label, oldest first: their
    // answers come in this order.
    std::deque<HistoryRequest> history_requests;
    // folded channel -> what its resume asked after on this link, a second 001's included.
    std::map<std::string, AskedAnchors, std::less<>> resume_asked;
    bool registered = false;  // a 001 came on this link, which may have ended since
    // The server's clock as last heard on this registered link, the lines the host feeds after
    // it ended included: the time tag of the last line read outside a batch that carried one
    // (batches may replay old lines), and the Unix clock at the last line read, for a server that
    // stamps nothing.
    std::string heard_time;
    std::uint64_t heard_unix_ms = 0;
    std::deque<EchoAwaited> echoes_awaited;  // in the order taken

    bool operator==(const LinkNotes&) const = default;
};

struct Engine {
    // Fields, in record order. The host reads `model`, `malformed_lines` and the queues through
    // the operations below; everything else is the engine's own.
    Config config;
    CapState caps;
    std::string current_nick;
    Isupport isupport;
    Model model;
    UniqueList metadata_keys;  // in the order first subscribed
    std::string recv_buf;
    std::deque<OutgoingLine> transmit;  // taken by poll_transmit, oldest first
    std::deque<OutgoingLine> held;      // host command lines waiting for 001; sent after its resume burst
    std::vector<Event> events;          // taken whole by poll_events, so a vector keeps FIFO order
    std::optional<ScramState> scram;
    std::map<std::string, OpenBatch, std::less<>> batches;
    std::uint64_t batch_message_limit = 1024;
    std::uint64_t open_batch_limit = 64;
    std::set<std::string, std::less<>> monitor_watched;  // folded nicks
    std::set<std::string, std::less<>> monitor_online;   // folded nicks
    std::map<std::string, std::string, std::less<>> channel_keys;  // folded channel -> key
    std::map<std::string, VoiceRoom, std::less<>> voice_rooms;  // folded room name -> roster; kept across links
    AllowedCommands allowed_commands;
    BotRegistry bots;  // one connection's: emptied on disconnect
    DeadlineMap<TimerKey, std::uint64_t> timers;  // key -> deadline
    std::uint64_t label_counter = 0;
    LabelTable pending_labels;
    std::map<std::string, std::string, std::less<>> batch_labels;  // batch reference -> label
    std::map<std::string, ResumeFetch, std::less<>> resume_fetches;  // folded channel -> its resume; this link's
    // folded channel -> where its history is known whole up to, while a resume of it is
    // outstanding ("msgid=..." or "timestamp=..."); kept across links (history_resume.hpp).
    std::map<std::string, std::string, std::less<>> resume_points;
    // The server's time last heard on the last registered link that ended; none before one did.
    std::optional<std::uint64_t> link_ended_heard_ms;
    std::uint64_t reconnect_base_ms = 2000;
    std::uint64_t reconnect_max_ms = 300000;
    std::uint32_t max_reconnect_attempts = 100;
    std::uint32_t reconnect_attempts = 0;
    std::uint64_t now_ms = 0;
    std::uint64_t unix_ms = 0;
    std::uint64_t alt_nick_index = 0;
    NickFallback nick_fallback;  // this registration's refused nicks; reset by each handle_connected
    LinkNotes link_notes;
    // The text of the host's last AWAY taken (empty: coming back) while no 306 (or 305) has
    // answered it, on that link or a later one: the resume burst says it again in place of what
    // the model last heard.
    std::optional<std::string> away_unanswered;
    bool discarding = false;
    LinkState link = LinkState::Down;
    SaslState sasl = SaslState::Idle;
    std::uint64_t malformed_lines = 0;  // received lines dropped as unusable; saturates

    explicit Engine(Config config);
    static Engine make(Config config) { return Engine(std::move(config)); }

    // Host side.
    void handle_connected();
    void handle_disconnected();
    void tick(std::uint64_t monotonic_ms, std::uint64_t unix_time_ms);
    std::optional<std::uint64_t> poll_timeout() const;
    void handle_bytes(std::string_view data);
    std::optional<std::string> poll_transmit();
    std::vector<Event> poll_events();

    // Turns one host command into its lines (execute.cpp). A command whose line could not carry
    // a field where the line puts it (command_check.hpp) is refused whole: nothing is sent,
    // stored, labelled or echoed, and the refusal names the field. Nothing when carried out.
    // The lines reach the server only once it has registered us: given while the link is down
    // they are queued at once, but handle_connected sets them aside, and they, and those given
    // before 001, go out right after 001's resume burst. NICK and QUIT given while a link is up
    // go out at once, so a stalled registration can be finished or left. Raw lines and
    // invitation codes go out at once too: those given while no link is registered stay ahead
    // of the registration burst, and those a drop leaves untaken on a registered link wait for
    // 001. A chat message whose line waits is echoed into our log only if the link that takes
    // it has no echo-message.
    std::optional<CommandRefusal> execute(Command command);

    // Send path. queue_line is the engine's own, for upkeep lines that go out at once and die
    // with their link; the others carry host commands.
    void queue_line(const IrcMessage& message);
    std::optional<std::string> send_labeled(const IrcMessage& message, Sending sending = Sending::WhenRegistered);
    void send_chat(const IrcMessage& message);
    // The same for a message the caller gives up, which then needs no copy.
    std::optional<std::string> send_labeled(IrcMessage&& message, Sending sending = Sending::WhenRegistered);
    void send_chat(IrcMessage&& message);
    void update_monitor(const std::vector<std::string>& nicks, bool watch);
    // A host command's line (held_lines.cpp), with the label it was given: held while we
    // register, else queued at once.
    void queue_command_line(const IrcMessage& message, Sending sending, std::optional<std::string> label,
                            LocalEcho echo = LocalEcho::None, std::optional<StoredEcho> stored = std::nullopt);

    // Receive side, called by the dispatch (public so their effects can be driven directly).
    void apply_message(const IrcMessage& message, bool historical);
    void nick_rejected(const IrcMessage& message);
    void monitor_reply(const IrcMessage& message);
    void handle_batch(const IrcMessage& message);
    std::optional<IrcMessage> collect_batch_message(IrcMessage message);
    // A line the engine takes itself (a typing notice, a voice frame, bot data) that belongs to
    // a resume page is one of its items all the same.
    void count_taken_page_item(const IrcMessage& message);
    void handle_authenticate(const std::vector<std::string>& params);
    void sasl_failed(SaslFailure reason);
    void request_caps();
    void advance_negotiation();

private:
    // The message each received line is parsed into: a line mostly leaves its strings and
    // lists behind for the next one to reuse, instead of allocating them anew.
    IrcMessage received_;
    // What the reducer reports for one message; kept so its buffer is reused.
    std::vector<Change> changes_;

    void handle_line(std::string_view raw);
    // The command word of the request a received line (other than BATCH) settled, if any.
    std::optional<std::string> settle_label(const IrcMessage& message);
    // Takes what it keeps (a raw_line, a batch member, stored strings) out of `message`.
    void dispatch(IrcMessage& message);
    void on_welcome(const IrcMessage& message);
    void on_ping(const IrcMessage& message);
    void on_isupport(const IrcMessage& message);
    void on_cap(const IrcMessage& message);
    void on_typing(const IrcMessage& message);
    void on_voice_frame(const IrcMessage& message);
    void on_bot_info(const IrcMessage& message);
    void on_bot_commands(const IrcMessage& message);
    void on_cmdslist(const IrcMessage& message);
    void on_auth_token(const IrcMessage& message);
    void on_standard_reply(const IrcMessage& message);
    void on_authenticate(const IrcMessage& message);
    void on_sasl_failure(const IrcMessage& message);
    void on_logged_in(const IrcMessage& message);
    void on_sasl_success(const IrcMessage& message);
    void expire_labels();
    // Drops a labelled request without an event, with the link of a batch answering it.
    void forget_label(std::string_view label);
    // The resume after a reconnect (resume.cpp). In the burst after 001, for each channel the
    // model holds: where its history is whole up to, and its first page asked where `ask` (the
    // link has chathistory).
    void start_resume(const std::string& channel_key, const Channel& channel, bool ask);
    // Queues the request for one page of a channel's resume, after `after`, and notes it asked.
    void ask_resume_page(const std::string& channel_key, const std::string& channel, std::string after);
    // The channel whose resume request a history batch answers, if any; marks it answered.
    std::optional<std::string> resume_answered_by(const OpenBatch& batch);
    // Asks for the next page of a channel's resume when the one that closed calls for it, and
    // otherwise ends the resume.
    void continue_resume(const ResumePage& page);
    // Ends a channel's resume on this link: from now on its history is whole as heard live.
    void end_resume(std::string_view channel_key);
    // A resume request's label settled: without a page (FAIL, ACK), that channel's resume ends.
    void on_resume_label_settled(std::string_view label);
    // Whether a reply to a CHATHISTORY request is known by its place in line: no label says
    // whose it is, and it was read on the registered link that asked.
    bool answers_in_line(const IrcMessage& message) const;
    void on_history_failure(const IrcMessage& message);
    // A 461 or 421 naming CHATHISTORY: the oldest request without a label was refused.
    void on_history_refusal(const IrcMessage& message);
    void note_taken_history(const OutgoingLine& line);
    void note_heard(const std::vector<Tag>& tags);
    // What a registered link leaves the next resume when it ends: its last server time.
    void end_link_history();
    // The send path's own step: the label, if any, then the line with its echo state.
    std::optional<std::string> label_and_queue(IrcMessage&& message, Sending sending, LocalEcho echo,
                                               std::optional<StoredEcho> stored = std::nullopt);
    // Applies our own chat message to the model as if the server had sent it back, from the
    // message or from the line it went out as; where it was stored, if it was.
    std::optional<StoredEcho> store_local_echo(IrcMessage message);
    void store_local_echo(const OutgoingLine& line);
    // A line whose local echo was stored, taken on a link with echo-message: its echo is
    // awaited there. A received message that is such an echo is that message, which takes the
    // echo's msgid; true then, and nothing else is to happen.
    void await_echo(const OutgoingLine& line);
    bool take_awaited_echo(const IrcMessage& message);
    // Held lines (held_lines.cpp): the host command lines not yet taken when a link comes up,
    // and those given while we register; all of them after 001's resume burst, their requests
    // timed from then and their local echoes decided then. When a link ends, what it left
    // untaken is ended with it: the engine's own lines when `drop_own_lines`, the labels, and
    // the promise of a server echo.
    void hold_line(OutgoingLine line);
    void set_aside_command_lines();
    void release_held_lines();
    void end_link_lines(bool drop_own_lines);
    // Reduces one message and queues its model_changed events; false when nothing changed and
    // the caller owes a raw_line. A batch's members give the Model::next_seq of its opening.
    bool apply_changes(const IrcMessage& message, bool historical, std::uint64_t batch_opened_seq = 0);
    // Replies that change the model only beside what this link joined and sent (apply.cpp):
    // a refused or forwarded join or a 442 for a channel we hold, and 305/306 for our own away.
    // Fills `changes` as the reducer would.
    void reduce_link_reply(const IrcMessage& message, std::vector<Change>& changes);
    // What a host's AWAY that poll_transmit hands out tells this link's replies: its text.
    void note_taken_away(std::string_view text);
    void move_channel_records(std::string_view from, std::string_view to);
    void move_typing_timers(std::string_view old_target, std::string_view new_target);
    // Built in its place in the queue: an event is a few hundred bytes to move.
    template <class E>
    void emit(E&& e) { events.emplace_back(std::forward<E>(e)); }
};

// Sends one client SASL message as AUTHENTICATE lines of at most 400 base64 characters.
void send_authenticate(Engine& engine, std::string_view payload);

}  // namespace tessel

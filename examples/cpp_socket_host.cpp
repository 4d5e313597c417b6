// A C++ host with a real connection: the loop of examples/host_loop.py on POSIX sockets and
// poll. The engine does no I/O: this loop owns the socket and both clocks. It sleeps until the
// socket has data or room for what waits to go out, or the engine's next deadline
// (poll_timeout) comes, a second at most; it ticks on every wake-up and right before it feeds
// what it read (short of that deadline, on the clock that judges the link), tells the engine
// when the link drops, and connects again when the engine's reconnect timer says so (2 s,
// doubling to 5 min) until the engine gives up. The socket never blocks, so a server that stops
// reading holds up neither the timers nor a stop.
//
// The bot on top registers as NICK, joins CHANNEL on registering when the model does not hold it
// (the engine joins again, by itself, the channels the model holds), says hello there, answers
// "!ping" with "pong" in the channel or in private, and quits on "!quit", Ctrl-C or SIGTERM. It
// prints every event as the JSON line a Python host gets, and exits 0 once the server closed the
// link after its QUIT (or a second after a signal, when it did not), 1 when the engine gave up
// reconnecting.
//
//     cpp_socket_host HOST PORT NICK CHANNEL
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "tessel_client/tessel_client.hpp"

namespace {

// ---- the host loop ---------------------------------------------------------------------------

template <class Clock>
std::uint64_t ms_of(typename Clock::time_point at) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

std::uint64_t monotonic_ms() { return ms_of<std::chrono::steady_clock>(std::chrono::steady_clock::now()); }

// `longest` ms, or less so as to end by `until` (monotonic ms) when there is one.
std::uint64_t ending_by(std::optional<std::uint64_t> until, std::uint64_t longest) {
    if (!until) return longest;
    const std::uint64_t now = monotonic_ms();
    return *until <= now ? 0 : std::min(longest, *until - now);
}

// Both clocks the engine takes, in milliseconds: monotonic for deadlines, Unix for stamps.
void tick(tessel::Engine& engine, std::uint64_t monotonic = monotonic_ms()) {
    engine.tick(monotonic, ms_of<std::chrono::system_clock>(std::chrono::system_clock::now()));
}

// Connects a non-blocking socket within `timeout_ms`; 0, or the errno.
int connect_within(int fd, const sockaddr* address, socklen_t length, int timeout_ms) {
    int error = 0;
    if (connect(fd, address, length) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd writable{fd, POLLOUT, 0};
            const int ready = poll(&writable, 1, timeout_ms);  // EINTR: a signal asked us to stop
            socklen_t size = sizeof error;
            if (ready == 1)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
            else
                error = ready == 0 ? ETIMEDOUT : errno;
        }
    }
    return error;
}

// A non-blocking TCP socket connected to host:port, each address tried in turn; -1 and `error` on
// failure.
int connect_to(const std::string& host, const std::string& port, std::string& error, int timeout_ms) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (const addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
        fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        const int failed = fd < 0 ? errno : connect_within(fd, at->ai_addr, at->ai_addrlen, timeout_ms);
        if (failed != 0) {
            error = std::strerror(failed);
            if (fd >= 0) close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// The bytes speaks_tls reads: a first read shorter than that waits for the next.
constexpr std::size_t kTlsSign = 2;

// Whether what a link read first is a TLS record (an alert, or a handshake): the port wants
// TLS, and a server answers plain text there with an alert and a close.
bool speaks_tls(std::string_view data) {
    return data.size() >= kTlsSign && (data[0] == '\x15' || data[0] == '\x16') && data[1] == '\x03';
}

// Drives one Engine on one TCP connection at a time.
class SocketHost {
public:
    using OnEvent = std::function<void(const tessel::Event&)>;

    SocketHost(tessel::Engine& engine, std::string host, std::string port)
        : engine_(engine), host_(std::move(host)), port_(std::move(port)) {}
    SocketHost(const SocketHost&) = delete;
    SocketHost& operator=(const SocketHost&) = delete;
    ~SocketHost() {
        if (linked()) close(fd_);
    }

    bool linked() const { return fd_ >= 0; }

    // No wait lasts past `monotonic_ms` (a stop's deadline), so that run asks done() again by
    // then whatever the server sends meanwhile.
    void wake_by(std::uint64_t monotonic_ms) { wake_by_ = monotonic_ms; }

    // Runs until `done()` holds (true) or reconnecting is abandoned (false). `on_event` sees
    // every event and may execute commands. `done()` is asked on every wake-up, at least once a
    // second and by the time wake_by set, after the events and before their lines go out, so it
    // may execute commands too; once it holds, what is queued goes out as far as the socket
    // takes it now, and run returns.
    //
    // The engine advises a reconnect after every disconnect, also after our own QUIT: to stop
    // once quit, let done() hold when the reconnect_after of that disconnect arrives.
    bool run(OnEvent on_event, const std::function<bool()>& done) {
        on_event_ = std::move(on_event);
        tick(engine_);
        connect();
        while (true) {
            drain();
            const std::uint64_t asked = monotonic_ms();
            const bool finished = done();
            write_out();
            if (finished) return true;
            if (wake_by_ && *wake_by_ <= asked) wake_by_.reset();  // asked by then, as wake_by wanted
            if (!linked() && !engine_.poll_timeout()) return false;  // no link and no timer: the engine gave up
            // Without a link there is nothing to watch: poll then only sleeps (and a signal ends it).
            // Room to write is asked for only while a line waits, or poll would never sleep.
            const short writing = pending_.empty() ? 0 : POLLOUT;
            pollfd link{fd_, static_cast<short>(POLLIN | writing), 0};
            const auto wait_ms = ending_by(wake_by_, ending_by(engine_.poll_timeout(), 1000));
            if (poll(&link, linked() ? 1 : 0, static_cast<int>(wait_ms)) > 0 && (link.revents & ~POLLOUT) != 0)
                receive();  // data, or an end or error that recv reports
            tick(engine_);  // on every wake-up: timers run on a quiet link too
        }
    }

private:
    void connect() {
        std::string error;
        fd_ = connect_to(host_, port_, error, static_cast<int>(ending_by(wake_by_, 10000)));
        tick(engine_);  // the keepalive counts from now, or the back-off
        if (!linked()) {
            std::cerr << "cannot connect to " << host_ << ":" << port_ << ": " << error << std::endl;
            engine_.handle_disconnected();  // counts the attempt; a reconnect_after follows
            return;
        }
        opening_.emplace();
        engine_.handle_connected();  // queues CAP LS 302, NICK and USER
    }

    void disconnect() {
        close(fd_);
        fd_ = -1;
        pending_.clear();  // the rest of a line cut short is lost with its link
        tick(engine_);  // the back-off counts from now, not from the last wake-up
        engine_.handle_disconnected();  // keeps the model; advises when to reconnect
    }

    // Hands every event to the application, also those its handling queued.
    void drain() {
        for (auto events = engine_.poll_events(); !events.empty(); events = engine_.poll_events()) {
            for (const tessel::Event& event : events) {
                on_event_(event);
                const auto* advice = std::get_if<tessel::Event::ReconnectAfter>(&event.value);
                if (std::holds_alternative<tessel::Event::LinkDead>(event.value) && linked())
                    disconnect();  // the server stopped answering PING
                else if (advice != nullptr && advice->after_ms == 0 && !linked())
                    connect();  // the reconnect timer fired
            }
        }
    }

    // Writes what the socket takes now. A line is taken from the engine only once the one before
    // went out whole, so what a slow server has not taken stays in the engine's queue, where a
    // link drop finds it. MSG_NOSIGNAL: a link the server closed is an error to handle here, not
    // a SIGPIPE that ends the program.
    void write_out() {
        while (linked()) {
            if (pending_.empty()) {
                std::optional<std::string> line = engine_.poll_transmit();  // one line, CR LF included
                if (!line) return;
                pending_ = std::move(*line);
            }
            const ssize_t sent = send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // poll says when there is room
            if (sent < 0 && errno == EINTR) continue;
            if (sent <= 0) {
                receive();  // what the server said before it closed (a TLS alert, say), or the end
                if (linked()) disconnect();
                drain();
                continue;
            }
            pending_.erase(0, static_cast<std::size_t>(sent));
        }
    }

    void receive() {
        const ssize_t got = recv(fd_, buffer_.data(), buffer_.size(), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (got <= 0) {
            disconnect();  // EOF or a socket error
            return;
        }
        const std::string_view data(buffer_.data(), static_cast<std::size_t>(got));
        if (!opening_) {
            feed(data);
            return;
        }
        opening_->append(data);
        if (opening_->size() < kTlsSign) return;  // too short to tell a TLS record from a line
        const std::string opening = std::move(*opening_);
        opening_.reset();
        if (speaks_tls(opening)) {
            std::cerr << host_ << ":" << port_ << " speaks TLS, and this host plain text only" << std::endl;
            disconnect();  // as a failed connect: the engine advises the next attempt
            return;
        }
        feed(opening);
    }

    void feed(std::string_view data) {
        // A tick first, so that a message the server sent without a time is stamped with the
        // Unix clock of this read. Past the engine's deadline (we were stopped or starved) its
        // monotonic clock stays just short of that deadline: the timers judge the link only when
        // run ticks, after this read, or a PONG here would come after link_dead.
        const std::uint64_t now = monotonic_ms();
        const auto deadline = engine_.poll_timeout();
        tick(engine_, deadline ? std::min(now, *deadline - 1) : now);
        // Line by line, handing over the events of each before the next, so that the message an
        // event names is still in its log however many one read held. A last piece without its
        // line end waits in the engine for the rest. A link that ends meanwhile still has the
        // rest fed: the engine takes a dead link's lines.
        while (!data.empty()) {
            const std::size_t end = data.find('\n');
            const std::size_t cut = end == std::string_view::npos ? data.size() : end + 1;
            engine_.handle_bytes(data.substr(0, cut));
            data.remove_prefix(cut);
            drain();
        }
    }

    tessel::Engine& engine_;
    std::string host_;
    std::string port_;
    int fd_ = -1;
    std::optional<std::string> opening_;    // what the link read first, until it tells TLS from a line
    std::optional<std::uint64_t> wake_by_;  // monotonic ms by which every wait ends
    std::string pending_;                   // what the socket has not taken yet of the line being written
    OnEvent on_event_;
    std::array<char, 65536> buffer_{};
};

// ---- the bot -----------------------------------------------------------------------------------

// Set by SIGINT and SIGTERM; the bot then quits.
volatile std::sig_atomic_t stop_asked = 0;

void on_stop_signal(int) { stop_asked = 1; }

// --8<-- the reading the README shows
// The stored message a message_added change names, or null when its log no longer holds it.
// The model is read as it is: its maps are keyed by names folded under the server's casemapping,
// and the texts are views that hold until that log stores its next message.
const tessel::LogMessage* stored_message(const tessel::Engine& engine, const tessel::Change::MessageAdded& added) {
    const std::string key = tessel::irc_fold(engine.isupport.casemapping, added.target);
    const tessel::MessageLog* log = nullptr;
    if (auto channel = engine.model.channels.find(key); channel != engine.model.channels.end())
        log = &channel->second.log;
    else if (auto talk = engine.model.conversations.find(key); talk != engine.model.conversations.end())
        log = &talk->second.log;  // a private message: the target is the other side
    if (log == nullptr) return nullptr;
    auto found = log->messages.find(added.key);
    return found == log->messages.end() ? nullptr : &*found;
}
// --8<--

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: " << argv[0] << " HOST PORT NICK CHANNEL\n";
        return 2;
    }
    const std::string channel = argv[4];
    tessel::Config config;
    config.nick = argv[3];
    config.retention = 10;  // the bot reads only the message just stored, as each line is fed
    tessel::Engine engine(std::move(config));
    SocketHost host(engine, argv[1], argv[2]);

    // Without SA_RESTART, so that a signal also ends the poll the loop sleeps in.
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);

    bool greeted = false;
    bool quitting = false;
    bool closed = false;
    std::optional<std::uint64_t> stopped_at;  // monotonic ms of the signal that asked us to stop
    std::optional<std::uint64_t> newest;  // seq of the last message looked at

    auto order = [&engine](tessel::Command command) {
        if (auto refused = engine.execute(std::move(command)))  // then nothing was sent
            std::cerr << "refused: " << refused->field << " \"" << refused->value << "\"\n";
    };
    auto quit = [&](std::string reason) {
        quitting = true;
        order(tessel::Command::Quit{std::move(reason)});
    };
    auto on_message = [&](const tessel::Change::MessageAdded& added) {
        if (newest && added.key.seq <= *newest) return;  // named again: a link preview came for it
        newest = added.key.seq;
        const tessel::LogMessage* message = stored_message(engine, added);
        if (message == nullptr || message->own || message->historical) return;
        if (message->kind_index() != tessel::message_kind_index<tessel::MessageKind::Privmsg>) return;
        // Read before replying: the reply is stored in the same log, which may move the texts.
        const std::string text(message->text());
        const std::string sender(message->sender());
        if (text == "!ping")
            order(tessel::Command::SendMessage{added.target, "pong"});
        else if (text == "!quit" && !quitting)
            quit("asked by " + sender);
    };
    auto on_event = [&](const tessel::Event& event) {
        std::string json;
        tessel::event_to_json(event, json);
        std::cout << json << std::endl;  // flushed, so that a pipe shows it at once

        if (std::holds_alternative<tessel::Event::Registered>(event.value)) {
            // The engine joins again the channels the model holds; one whose JOIN was lost with
            // its link it does not hold, and the bot asks for it again.
            if (!engine.model.channels.contains(tessel::irc_fold(engine.isupport.casemapping, channel)))
                order(tessel::Command::Join{channel, std::nullopt});
        } else if (const auto* changed = std::get_if<tessel::Event::ModelChanged>(&event.value)) {
            if (const auto* added = std::get_if<tessel::Change::MessageAdded>(&changed->change.value)) {
                on_message(*added);
            } else if (std::holds_alternative<tessel::Change::ChannelJoined>(changed->change.value) && !greeted) {
                greeted = true;
                order(tessel::Command::SendMessage{channel, "hello from C++"});
            }
        } else if (std::holds_alternative<tessel::Event::ReconnectAfter>(event.value) && quitting) {
            closed = true;  // the link closed after our QUIT: no reconnecting
        }
    };
    auto done = [&] {
        if (stop_asked && !stopped_at) {
            if (!host.linked()) return true;  // between links: nobody to say goodbye to
            if (!quitting) quit("stopped");
            stopped_at = monotonic_ms();
            host.wake_by(*stopped_at + 1000);
        }
        // A server that takes no more data never reads the QUIT nor closes the link: a stop
        // waits a second for it, no longer.
        return closed || (stopped_at && monotonic_ms() - *stopped_at >= 1000);
    };

    return host.run(on_event, done) ? 0 : 1;
}

// Construction, the registration burst, disconnect back-off, the clock and its timers, and
// refused nicks.
#include <algorithm>
#include <limits>

#include "engine_harness.hpp"

namespace tessel::testing {
namespace {

using Lines = std::vector<std::string>;
using Events = std::vector<Event>;

// The nick stands in for the username and realname the config leaves unset, and a retention of 0
// is raised to 1 in the model only, while the config copy keeps the 0 it was given.
TEST(EngineNew, FillsUsernameAndRealnameAndClampsModelRetention) {
    Config config;
    config.nick = "n";
    config.retention = 0;
    Engine engine(config);
    EXPECT_EQ(engine.config.username, "n");
    EXPECT_EQ(engine.config.realname, "n");
    EXPECT_EQ(engine.config.retention, 0u);
    EXPECT_EQ(engine.model.retention, 1u);
    EXPECT_EQ(engine.model.me.nick, "n");
    EXPECT_EQ(engine.current_nick, "n");

    // Values that basic_config supplies pass through unchanged, including a model retention of
    // 5000.
    Engine kept(basic_config("n"));
    EXPECT_EQ(kept.config.username, "u");
    EXPECT_EQ(kept.config.realname, "R");
    EXPECT_EQ(kept.model.retention, 5000u);
}

// Until handle_connected nothing is queued and no deadline exists, so poll_timeout gives nothing.
TEST(EngineNew, StartsQuietAndDown) {
    Engine engine(basic_config());
    EXPECT_EQ(engine.link, LinkState::Down);
    EXPECT_FALSE(engine.poll_transmit());
    EXPECT_TRUE(engine.poll_events().empty());
    EXPECT_FALSE(engine.poll_timeout());
}

// queue_line neither splits nor truncates: a 600-character PRIVMSG comes back from poll_transmit
// as one line with CRLF appended, and an empty queue gives nothing.
TEST(EngineQueue, OneEntryPerLineInOrderWithoutLimit) {
    Engine engine(basic_config());
    engine.queue_line(IrcMessage::make("PING", "x"));
    std::string long_text(600, 'a');
    engine.queue_line(IrcMessage::make("PRIVMSG", "#a", long_text));
    EXPECT_EQ(engine.poll_transmit(), "PING x\r\n");
    EXPECT_EQ(engine.poll_transmit(), "PRIVMSG #a " + long_text + "\r\n");
    EXPECT_FALSE(engine.poll_transmit());
}

TEST(HandleConnected, QueuesBurstBehindRawLinesAndArmsIdle) {
    struct Case {
        std::optional<std::string> password;
        std::string realname;
        Lines burst;
    };
    // A password of "" still sends PASS, as the trailing ":" because an empty last parameter must
    // be written that way, and a realname with a space goes out as a trailing parameter too.
    const Case cases[] = {
        {std::nullopt, "R", {"CAP LS 302", "NICK n", "USER u 0 * R"}},
        {"secret", "R", {"CAP LS 302", "PASS secret", "NICK n", "USER u 0 * R"}},
        {"", "A B", {"CAP LS 302", "PASS :", "NICK n", "USER u 0 * :A B"}},
    };
    for (const auto& c : cases) {
        Config config = basic_config("n");
        config.password = c.password;
        config.realname = c.realname;
        Harness h(config);
        h.engine.execute(Command::SendRawLine{"WEBIRC pw gw host 192.0.2.1"});
        h.engine.execute(Command::Join{"#early", std::nullopt});  // set aside until 001
        // With the clock at 500, the idle timer armed by handle_connected is due at 500 + 30000 =
        // 30500.
        h.engine.tick(500, 0);
        h.engine.handle_connected();
        Lines expected{"WEBIRC pw gw host 192.0.2.1"};
        expected.insert(expected.end(), c.burst.begin(), c.burst.end());
        EXPECT_EQ(h.sent(), expected);
        EXPECT_EQ(h.engine.link, LinkState::Negotiating);
        EXPECT_EQ(h.engine.timers.size(), 1u);
        EXPECT_EQ(h.engine.poll_timeout(), 30500u);
    }
}

// After the 433 the current nick is "alt", yet the next burst sends the configured "n", and
// handle_connected leaves current_nick as it was.
TEST(HandleConnected, UsesConfiguredNickNotTheCurrentOne) {
    Config config = basic_config("n");
    config.alt_nicks = {"alt"};
    Harness h(config);
    h.engine.handle_connected();
    h.recv(":srv 433 * n :in use");
    h.engine.handle_disconnected();
    // Discards the first burst and the "NICK alt" answer, so only the second burst is compared.
    h.drain();
    h.engine.handle_connected();
    EXPECT_EQ(h.sent(), (Lines{"CAP LS 302", "NICK n", "USER u 0 * R"}));
    EXPECT_EQ(h.engine.current_nick, "alt");
}

TEST(HandleConnected, NewTransportDropsPartialLineAndPendingDiscard) {
    Harness h;
    h.engine.handle_connected();
    h.drain();
    // Without a reset on connect, this fragment would join the next line and the PONG would carry
    // "half-a-li" ahead of the new text.
    h.engine.handle_bytes("PING :half-a-li");  // the old transport dies mid-line
    h.engine.handle_disconnected();
    h.engine.handle_connected();
    h.drain();
    h.recv("PING :fresh");
    EXPECT_EQ(h.sent(), (Lines{"PONG fresh"}));

    // A line this long with no end puts the engine into discarding mode until the next line end;
    // handle_connected must clear that mode, or the first line of the new server would be thrown
    // away as that tail.
    h.engine.handle_bytes(std::string(9000, 'x'));  // given up: the rest of it is being discarded
    EXPECT_TRUE(h.engine.discarding);
    h.engine.handle_disconnected();
    h.engine.handle_connected();
    h.drain();
    h.recv("PING :first");  // the new server's first line is not taken for that tail
    EXPECT_EQ(h.sent(), (Lines{"PONG first"}));
}

// The delay doubles from 2000 and is capped: 2000 × 2^8 = 512000 on the ninth drop, so 300000 is
// reported from there on. With the clock at 0, the Reconnect deadline equals the delay.
TEST(HandleDisconnected, BacksOffThenAbandons) {
    Harness h;
    std::vector<std::uint64_t> delays;
    for (int i = 0; i < 100; ++i) {
        h.engine.handle_disconnected();
        auto events = h.events();
        ASSERT_EQ(events.size(), 1u);
        delays.push_back(std::get<Event::ReconnectAfter>(events[0].value).after_ms);
    }
    const std::vector<std::uint64_t> first{2000, 4000, 8000, 16000, 32000, 64000, 128000, 256000, 300000};
    EXPECT_EQ(std::vector<std::uint64_t>(delays.begin(), delays.begin() + 9), first);
    EXPECT_EQ(delays.back(), 300000u);
    EXPECT_EQ(h.engine.poll_timeout(), 300000u);

    // The 101st drop is refused, and the attempt count stays at 100, so an abandoned drop is not
    // counted.
    h.engine.handle_disconnected();
    EXPECT_EQ(h.events(), Events{ev(Event::ReconnectAbandoned{})});
    EXPECT_EQ(h.engine.reconnect_attempts, 100u);
    // The Reconnect timer of the last counted attempt still fires.
    h.engine.tick(300000, 0);
    // A Reconnect timer that fires reports a delay of 0, meaning reconnect now.
    EXPECT_EQ(h.events(), Events{ev(Event::ReconnectAfter{0})});
    h.engine.handle_disconnected();
    EXPECT_EQ(h.events(), Events{ev(Event::ReconnectAbandoned{})});
    // An abandoned drop arms no timer, so no deadline is left.
    EXPECT_FALSE(h.engine.poll_timeout());

    // A connection resets the attempt count, so the next drop starts the back-off at 2000 again.
    h.engine.handle_connected();
    h.engine.handle_disconnected();
    EXPECT_EQ(h.events(), Events{ev(Event::ReconnectAfter{2000})});
}

// 2000 × 2^70 does not fit in 64 bits: the delay saturates at the maximum, and so does the
// deadline 5 + delay, which would otherwise wrap to a small value.
TEST(HandleDisconnected, DelayDoesNotOverflow) {
    Harness h;
    h.engine.reconnect_max_ms = std::numeric_limits<std::uint64_t>::max();
    h.engine.max_reconnect_attempts = 200;
    h.engine.reconnect_attempts = 70;
    h.engine.tick(5, 0);
    h.engine.handle_disconnected();
    EXPECT_EQ(h.events(), Events{ev(Event::ReconnectAfter{std::numeric_limits<std::uint64_t>::max()})});
    EXPECT_EQ(h.engine.poll_timeout(), std::numeric_limits<std::uint64_t>::max());
}

TEST(HandleDisconnected, DropsConnectionStateAndKeepsTheRest) {
    Harness h;
    h.register_with({"draft/chathistory"});
    h.recv(":me!u@h JOIN #a");
    h.recv(":bob!u@h JOIN #a");
    h.recv(":srv 311 me bob u h * :Bob");
    h.recv("BATCH +b1 chathistory");
    h.recv("@batch=b1 :bob!u@h PRIVMSG #a :held");
    // update_monitor adds carol to the watched set, and the 730 reply marks her online; the drop
    // must empty only the online set.
    h.engine.update_monitor({"carol"}, true);
    h.recv(":srv 730 me :carol");
    // The unfinished line stays in recv_buf across the drop, because more of the dead link's read
    // may still be fed; only handle_connected clears it.
    h.engine.handle_bytes("PING :part");
    h.drain();

    h.engine.handle_disconnected();
    EXPECT_EQ(h.engine.link, LinkState::Down);
    EXPECT_TRUE(h.engine.caps.enabled.empty());
    EXPECT_EQ(h.engine.batches.size(), 1u);  // the dead link's rest may still be fed
    EXPECT_TRUE(h.engine.monitor_online.empty());
    EXPECT_EQ(h.engine.monitor_watched.size(), 1u);
    EXPECT_TRUE(h.engine.model.whois.empty());
    ASSERT_EQ(h.engine.model.channels.count("#a"), 1u);
    EXPECT_TRUE(h.engine.model.channels.at("#a").members.empty());
    EXPECT_EQ(h.engine.recv_buf, "PING :part");
    EXPECT_EQ(h.engine.current_nick, "me");
    // The held member is never applied by a closing line on the next connection.
    h.engine.handle_connected();
    EXPECT_TRUE(h.engine.batches.empty());
    h.drain();
    h.events();
    h.recv("BATCH -b1");
    EXPECT_TRUE(h.events().empty());
}

TEST(Tick, IdlePingThenLinkDead) {
    Harness h;
    h.engine.handle_connected();
    h.drain();
    // Idle, armed at 0 + 30000, is overdue: the engine sends the keepalive PING and arms a reply
    // deadline at 100000 + 10000.
    h.engine.tick(100000, 0);
    EXPECT_EQ(h.sent(), (Lines{"PING me"}));
    EXPECT_TRUE(h.events().empty());
    EXPECT_EQ(h.engine.poll_timeout(), 110000u);
    EXPECT_EQ(h.engine.timers.size(), 1u);  // Idle is not re-armed by firing
    h.engine.tick(110000, 0);
    // The unanswered PING ends the link with LinkDead, and no timer is left afterwards.
    EXPECT_EQ(h.events(), Events{ev(Event::LinkDead{})});
    EXPECT_FALSE(h.engine.poll_timeout());
}

TEST(Tick, ReceivedLineCancelsPingTimeout) {
    Harness h;
    h.engine.handle_connected();
    // Idle fires at 30000, sending a PING whose reply deadline is 40000.
    h.engine.tick(30000, 0);
    h.drain();
    h.engine.tick(35000, 0);
    // Any received line cancels the reply deadline and re-arms Idle at 35000 + 30000 = 65000,
    // leaving one timer.
    h.recv(":srv PONG srv :me");
    EXPECT_EQ(h.engine.timers.size(), 1u);
    EXPECT_EQ(h.engine.poll_timeout(), 65000u);
    h.engine.tick(64999, 0);
    EXPECT_TRUE(h.events().empty());
    EXPECT_TRUE(h.sent().empty());
}

// The rest of a read the link died in, fed after the drop, keeps no link alive: nothing pings
// the server that is gone, no link_dead follows, and the next link opens with its own burst.
TEST(Tick, LinesOfADeadLinkArmNoKeepalive) {
    Harness h;
    h.register_with();
    // Idle fired at 30000 and the PING's reply deadline is 40000. The drop at 40000 replaces it
    // with a Reconnect due at 40000 + 2000.
    h.engine.tick(40000, 0);  // the keepalive's PING went unanswered
    h.drain();
    h.engine.handle_disconnected();
    // Lines fed after the drop neither cancel nor re-arm keepalive timers.
    h.recv(":srv PONG srv :me");
    h.recv(":bob!u@h PRIVMSG me :still there?");
    h.drain();
    EXPECT_EQ(h.engine.poll_timeout(), 42000u);  // the reconnect alone
    h.engine.tick(90000, 0);
    // At 90000 only the reconnect fires, with no PING and no LinkDead for the dead link.
    EXPECT_EQ(h.events(), Events{ev(Event::ReconnectAfter{0})});
    h.engine.handle_connected();
    EXPECT_EQ(h.sent(), (Lines{"CAP LS 302", "NICK me", "USER u 0 * R"}));
}

// unix_ms keeps the largest value seen (5000 over 4000), while now_ms takes 10 even though that is
// below the earlier 1000.
TEST(Tick, UnixClockNeverGoesBackAndMonotonicIsStoredAsGiven) {
    Harness h;
    h.engine.tick(1000, 5000);
    h.engine.tick(10, 4000);
    EXPECT_EQ(h.engine.unix_ms, 5000u);
    EXPECT_EQ(h.engine.now_ms, 10u);
}

TEST(Tick, DueTimersFireByDeadlineThenKeyOrder) {
    Harness h;
    // al's timer (50) fires first; Reconnect and bob's Typing share deadline 100, and the key
    // order puts Reconnect first.
    h.engine.timers.insert_or_assign(TimerKey{TimerKey::Typing{"#a", "bob"}}, 100);
    h.engine.timers.insert_or_assign(TimerKey{TimerKey::Reconnect{}}, 100);
    h.engine.timers.insert_or_assign(TimerKey{TimerKey::Typing{"#a", "al"}}, 50);
    // Marking both members as typing gives each expiry a state to clear, so it reports
    // TypingChanged false.
    h.engine.model.channel_entry("#a", "#a");
    h.engine.model.set_typing_member("#a", "bob", true);
    h.engine.model.set_typing_member("#a", "al", true);
    h.engine.tick(100, 0);
    EXPECT_EQ(h.events(), (Events{ev(Event::TypingChanged{"#a", "al", false}), ev(Event::ReconnectAfter{0}),
                                  ev(Event::TypingChanged{"#a", "bob", false})}));
    // Every fired timer is removed.
    EXPECT_TRUE(h.engine.timers.empty());
}

TEST(Tick, TimersFireBeforeLabelExpiry) {
    Harness h;
    h.register_with({"labeled-response"});
    h.engine.send_labeled(IrcMessage::make("WHOIS", "bob"));
    h.drain();
    // The label sent at 0 expires at 30000 as well; timers run first, so the PING goes out in the
    // same tick as the timeout event.
    h.engine.tick(30000, 0);  // Idle (armed at 0 + 30000) and the label are due together
    EXPECT_EQ(h.sent(), (Lines{"PING me"}));
    EXPECT_EQ(h.events(), Events{ev(Event::CommandTimedOut{"WHOIS"})});
}

// A 433 moves through the configured alternatives in order, a 432 is treated the same way, and
// once they run out underscores are appended to the last nick tried.
TEST(NickRejected, TriesAlternativesThenUnderscores) {
    Config config = basic_config("n");
    config.alt_nicks = {"a", "b"};
    Harness h(config);
    h.engine.handle_connected();
    h.drain();
    struct Step {
        std::string line;
        Event event;
        std::string sent;
    };
    const Step steps[] = {
        {":srv 433 * n :in use", ev(Event::NickInUse{"n", "a"}), "NICK a"},
        {":srv 433 * a :in use", ev(Event::NickInUse{"a", "b"}), "NICK b"},
        {":srv 432 * b :erroneous", ev(Event::NickInUse{"b", "b_"}), "NICK b_"},
        {":srv 433 *", ev(Event::NickInUse{"b_", "b__"}), "NICK b__"},  // one parameter: refused is ours
    };
    for (const auto& step : steps) {
        h.recv(step.line);
        EXPECT_EQ(h.events(), Events{step.event}) << step.line;
        EXPECT_EQ(h.sent(), Lines{step.sent}) << step.line;
    }
    EXPECT_EQ(h.engine.current_nick, "b__");
    EXPECT_EQ(h.engine.model.me.nick, "b__");
}

// A server answering the NICK lines the engine sends: a nick longer than `nicklen` is cut to it
// (or refused as erroneous), and a taken one is refused as in use.
struct NickServer {
    std::size_t nicklen;
    bool cuts;
    Lines taken;
    bool all_taken = false;
};

// Connects and answers every NICK until the engine registers (the nick it got) or stops sending
// (nothing); `tried` collects the nicks sent.
std::optional<std::string> register_against(Harness& h, const NickServer& server, Lines& tried,
                                            std::string_view isupport = "") {
    // The burst holds the configured NICK, so the first round answers that nick.
    h.engine.handle_connected();
    // The optional 005 tells the engine NICKLEN before any refusal, which spares the over-long
    // first fallback.
    if (!isupport.empty()) h.recv(":srv 005 * " + std::string(isupport) + " :are supported");
    // The round cap only stops an engine that never stops sending NICK.
    for (int round = 0; round < 1000; ++round) {
        std::optional<std::string> nick;
        // Each round takes the last NICK queued since the previous round; sent() drains the queue.
        for (auto& line : h.sent())
            if (line.starts_with("NICK ")) nick = line.substr(5);
        // A refusal answered with no NICK means the engine gave up.
        if (!nick) return std::nullopt;
        tried.push_back(*nick);
        if (nick->size() > server.nicklen) {
            if (!server.cuts) {
                h.recv(":srv 432 * " + *nick + " :Erroneous nickname");
                continue;
            }
            // A cutting server checks the cut nick: in the first case n30 + "_" (31 characters) is
            // cut to n30, which is taken, so the engine's next try is n29 + "_".
            nick->resize(server.nicklen);
        }
        if (server.all_taken || std::ranges::count(server.taken, *nick) > 0) {
            h.recv(":srv 433 * " + *nick + " :Nickname is already in use");
            continue;
        }
        h.recv(":srv 001 " + *nick + " :Welcome");
        return nick;
    }
    ADD_FAILURE() << "the engine kept sending NICK";
    return std::nullopt;
}

TEST(NickRejected, FallbackKeepsWithinTheServersLengthAndStops) {
    const std::string n30 = "abcdefghijklmnopqrstuvwxyz0123";
    const std::string n29 = n30.substr(0, 29);
    struct Case {
        const char* name;
        std::string nick;
        Lines alt_nicks;
        NickServer server;
        std::string isupport;
        Lines tried;  // after the configured nick
        std::optional<std::string> registered;
    };
    // In the "far too long" case the server never says its length, so each 432 drops one more stem
    // character: 14, 13, 12, 11, 10, then 9 characters, which fits.
    const Case cases[] = {
        {"cut at NICKLEN 30, the 30-character nick taken", n30, {}, {30, true, {n30}}, "",
         {n30 + "_", n29 + "_"}, n29 + "_"},
        {"cut, the cut variants taken too", n30, {}, {30, true, {n30, n29 + "_", n30.substr(0, 28) + "__"}}, "",
         {n30 + "_", n29 + "_", n30.substr(0, 28) + "__", n29 + "1"}, n29 + "1"},
        {"432 to a nick one character too long", "ninechars", {}, {9, false, {"ninechars"}}, "",
         {"ninechars_", "ninechar_"}, "ninechar_"},
        {"432 to a configured nick far too long", "averylongnick", {}, {9, false, {}}, "",
         {"averylongnick_", "averylongnic_", "averylongni_", "averylongn_", "averylong_", "averylon_"}, "averylon_"},
        {"NICKLEN already known", "ninechars", {}, {9, false, {"ninechars"}}, "NICKLEN=9", {"ninechar_"}, "ninechar_"},
        {"an alternative already refused is skipped", "n", {"n", "alt", "ALT"}, {30, true, {"n", "alt"}}, "",
         {"alt", "alt_"}, "alt_"},
        {"every nick taken: the bounded tries, then nothing", "n", {"a"}, {30, true, {}, true}, "",
         {"a", "a_", "a__", "a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8", "a9", "a_1", "a_2", "a_3", "a_4", "a_5"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = basic_config(c.nick);
        config.alt_nicks = c.alt_nicks;
        Harness h(config);
        Lines tried;
        EXPECT_EQ(register_against(h, c.server, tried, c.isupport), c.registered);
        Lines expected{c.nick};
        expected.insert(expected.end(), c.tried.begin(), c.tried.end());
        EXPECT_EQ(tried, expected);
        // The configured nick, the alternatives and kMaxFallbackTries together bound the tries.
        EXPECT_LE(tried.size(), 1 + c.alt_nicks.size() + kMaxFallbackTries);
        std::size_t nick_in_use = 0;
        for (const auto& e : h.events()) nick_in_use += std::holds_alternative<Event::NickInUse>(e.value);
        // Each refusal that led to a try raised exactly one NickInUse.
        EXPECT_EQ(nick_in_use, tried.size() - 1);  // one for every try made
    }
}

TEST(NickRejected, FloodOfRefusalsQueuesAtMostTheBound) {
    Harness h(basic_config("flooded"));
    h.engine.handle_connected();
    h.drain();
    std::string flood;
    // All 20000 refusals arrive in a single handle_bytes call, so no answer can come between them.
    for (int i = 0; i < 20000; ++i) {
        // The server names the configured nick, some other nick, ours cut short, or none at all.
        switch (i % 4) {
            case 0: flood += ":srv 433 * flooded :in use\r\n"; break;
            case 1: flood += ":srv 433 * other" + std::to_string(i) + " :in use\r\n"; break;
            case 2: flood += ":srv 432 * flood :erroneous\r\n"; break;
            default: flood += ":srv 433 *\r\n"; break;
        }
    }
    h.engine.handle_bytes(flood);
    Lines sent = h.sent();
    EXPECT_LE(sent.size(), kMaxFallbackTries);
    for (const auto& line : sent) {
        EXPECT_TRUE(line.starts_with("NICK ")) << line;
        // Every NICK sent is the stem with at most two added characters.
        EXPECT_LE(line.size(), std::string("NICK flooded").size() + 2) << line;
    }
    const Events events = h.events();
    std::size_t nick_in_use = 0;
    for (const auto& e : events) nick_in_use += std::holds_alternative<Event::NickInUse>(e.value);
    EXPECT_EQ(nick_in_use, sent.size());
    // Each refusal line yields one event: NickInUse for those the engine acted on, RawLine for the
    // rest.
    EXPECT_EQ(events.size(), 20000u);  // the refusals after giving up pass on as raw lines
    EXPECT_TRUE(std::holds_alternative<Event::RawLine>(events.back().value));
    // The refused set stays bounded no matter how many refusals the flood holds.
    EXPECT_LE(h.engine.nick_fallback.refused.size(), 2 * (kMaxFallbackTries + 1));
}

TEST(NickRejected, NewConnectionStartsOver) {
    Harness h(basic_config("n"));
    Lines first;
    // With every nick taken, the first link gives up after the configured nick and
    // kMaxFallbackTries fallbacks.
    EXPECT_EQ(register_against(h, {30, true, {}, true}, first), std::nullopt);
    EXPECT_EQ(first.size(), 1 + kMaxFallbackTries);
    h.engine.handle_disconnected();
    h.drain();
    Lines second;
    // After the drop the refused set is cleared, so the new link sends "n" again and then "n_".
    EXPECT_EQ(register_against(h, {30, true, {"n"}}, second), "n_");
    EXPECT_EQ(second, (Lines{"n", "n_"}));
}

TEST(FallbackNick, CutsTheStemOnCharacterBoundariesAndSkipsRefused) {
    struct Case {
        std::string stem;
        std::optional<std::size_t> max_len;
        FoldedNicks refused;
        std::optional<std::string> expected;
    };
    // Under Rfc1459 "N[" folds to "n{", so "N[_" and "N[__" count as refused and the digit suffix
    // comes next.
    const Case cases[] = {
        {"n", std::nullopt, {}, "n_"},
        {"N[", std::nullopt, {"n{_", "n{__"}, "N[1"},  // refused nicks are folded
        {"abc", 3, {}, "ab_"},
        {"abc", 3, {"ab_"}, "a__"},
        {"abc", 2, {"a_"}, "a1"},      // a two-character suffix leaves no room for the stem
        {"abc", 1, {}, std::nullopt},  // no room for any of the stem
        {"a\xc3\xa9", 3, {}, "a_"},     // not cut inside the two bytes of U+00E9
        {"", std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stem);
        EXPECT_EQ(fallback_nick(c.stem, c.max_len, CaseMapping::Rfc1459, c.refused), c.expected);
    }
}

// Once registered, a 433 is not a fallback trigger: it passes on as a RawLine and no NICK is sent.
TEST(NickRejected, AfterRegistrationIsARawLine) {
    Harness h;
    h.register_with();
    h.recv(":srv 433 me other :Nickname is already in use");
    EXPECT_EQ(h.events(), Events{ev(Event::RawLine{msg(":srv 433 me other :Nickname is already in use")})});
    EXPECT_TRUE(h.sent().empty());
}

}  // namespace
}  // namespace tessel::testing

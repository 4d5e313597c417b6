// Framing of received bytes, the keepalive and label steps, and the dispatch table.
#include <random>

#include "engine_harness.hpp"
#include "tessel_client/engine/base64.hpp"

namespace tessel::testing {
namespace {

using Lines = std::vector<std::string>;
using Events = std::vector<Event>;

// Bytes build up in recv_buf across calls, and a line ends at each LF with any CR before it
// dropped; the last call passes no bytes and so sends nothing.
TEST(Framing, LinesSplitAcrossCallsAndBareLf) {
    Harness h;
    // The trailing "PI" stays buffered and becomes the start of "PING b" once the next call brings
    // its end.
    h.engine.handle_bytes("PING a\r\nPI");
    EXPECT_EQ(h.sent(), Lines{"PONG a"});
    h.engine.handle_bytes("NG b\r\n");
    EXPECT_EQ(h.sent(), Lines{"PONG b"});
    // A bare LF ends a line just as CRLF does, and the empty line between d and e gets no reply.
    h.engine.handle_bytes("PING c\nPING d\r\n\r\nPING e\n");
    EXPECT_EQ(h.sent(), (Lines{"PONG c", "PONG d", "PONG e"}));
    // Because the chunk ended on a terminator, no partial line is left in the buffer.
    EXPECT_TRUE(h.engine.recv_buf.empty());
    h.engine.handle_bytes("");
    EXPECT_TRUE(h.sent().empty());
}

// A partial line may grow to 8703 bytes; the byte that would make it 8704 drops the buffer, counts
// one malformed line and sets discarding until the next LF.
TEST(Framing, GivesUpAt8704BytesWithoutLf) {
    Harness h;
    h.engine.handle_bytes(std::string(8703, 'x'));
    EXPECT_EQ(h.engine.recv_buf.size(), 8703u);
    EXPECT_FALSE(h.engine.discarding);
    // This single byte is the 8704th of the unterminated line.
    h.engine.handle_bytes("y");
    EXPECT_TRUE(h.engine.recv_buf.empty());
    EXPECT_TRUE(h.engine.discarding);
    EXPECT_EQ(h.engine.malformed_lines, 1u);
    // More of the same line, filling the buffer again, is still that one line.
    h.engine.handle_bytes(std::string(9000, 'z'));
    // While discarding, bytes go nowhere, so 9000 more without an LF still count as the one
    // malformed line.
    EXPECT_EQ(h.engine.malformed_lines, 1u);
    // The bytes up to the first LF, ":tail", close the discarded line and are thrown away; only
    // the line after it is parsed, and discarding is cleared.
    h.engine.handle_bytes("PING :tail\r\nPING next\r\n");
    EXPECT_EQ(h.sent(), Lines{"PONG next"});
    EXPECT_FALSE(h.engine.discarding);
}

// The limit only bounds a partial line: a 20000-byte line whose LF arrives in the same call is
// parsed whole.
TEST(Framing, LongCompleteLineIsParsed) {
    Harness h;
    std::string text(20000, 'a');
    h.engine.handle_bytes("PING :" + text + "\r\n");
    EXPECT_EQ(h.sent(), Lines{"PONG " + text});
    // Also when its start was buffered by an earlier call.
    h.engine.handle_bytes("PING :" + text.substr(0, 5000));
    // The 5006 buffered bytes plus this 15002-byte chunk far exceed the limit, yet the LF comes in
    // the same call, so the joined line is taken whole.
    h.engine.handle_bytes(text.substr(5000) + "\r\n");
    EXPECT_EQ(h.sent(), Lines{"PONG " + text});
}

// The 0xFF byte is not valid UTF-8; it becomes U+FFFD (EF BF BD) and the line is still handled as
// a PING.
TEST(Framing, InvalidUtf8IsReplacedAndTheLineUsed) {
    Harness h;
    h.engine.handle_bytes("PING :a\xff" "b\r\n");
    EXPECT_EQ(h.sent(), Lines{"PONG a\xEF\xBF\xBD" "b"});
}

// Malformed lines are counted but do not count as hearing from the server: the keepalive value
// stays 30000 after the clock moves to 1000 and becomes 31000 only once a parsed PING is read.
TEST(Framing, UnparsableLinesAreCountedAndLeaveTimersAlone) {
    Harness h;
    h.engine.handle_connected();
    h.drain();
    h.engine.tick(1000, 0);
    // An empty line counts as malformed here, as does a line holding only a source.
    h.engine.handle_bytes("\r\n");
    h.engine.handle_bytes(":only-a-source\r\n");
    EXPECT_EQ(h.engine.malformed_lines, 2u);
    EXPECT_EQ(h.engine.poll_timeout(), 30000u);
    h.recv("PING x");
    EXPECT_EQ(h.engine.poll_timeout(), 31000u);
}

// Command words match in any mix of letter case but must match whole, so "PINGS" is no PING and
// reaches the host only as a raw line.
TEST(Dispatch, CommandWordsMatchInAnyLetterCaseOnly) {
    Harness h;
    h.recv_all({"ping :x", "PiNg x"});
    EXPECT_EQ(h.sent(), (Lines{"PONG x", "PONG x"}));
    h.recv("PINGS x");
    EXPECT_TRUE(h.sent().empty());
    EXPECT_EQ(h.events(), Events{ev(Event::RawLine{msg("PINGS x")})});
}

TEST(Dispatch, PingAndPong) {
    Harness h;
    h.recv_all({"PING", "PING a b :c d", ":srv PONG srv :me"});
    // A PING without parameters is answered "PONG :", and one with several echoes only its last
    // parameter; the PONG is taken without any event.
    EXPECT_EQ(h.sent(), (Lines{"PONG :", "PONG :c d"}));
    EXPECT_TRUE(h.events().empty());
}

TEST(Dispatch, RowsWithConditionsFallThroughToTheModel) {
    // Each of these fails its row's condition and reaches the model, which changes nothing.
    const char* lines[] = {
        "@+typing=active TAGMSG #a",          // no source
        ":bob!u@h TAGMSG #a",                 // no tag
        "@+typing :bob!u@h TAGMSG #a",        // tag without value
        ":srv TOKEN GENERATE svc endpoint",   // three parameters
        ":srv TOKEN generate svc ep tok",     // GENERATE is case-sensitive
        ":srv FAIL X",                        // one parameter
        ":srv 908 me PLAIN :are available",   // not a SASL outcome we consume
        ":srv 732 me :bob",
    };
    // Each line gets a fresh harness, so no state left by one case can steer the next.
    for (const char* line : lines) {
        Harness h;
        h.recv(line);
        EXPECT_EQ(h.events(), Events{ev(Event::RawLine{msg(line)})}) << line;
        EXPECT_TRUE(h.sent().empty()) << line;
    }
}

// Each line matches a row but lacks a parameter, a source or a target that row needs, so it is
// dropped with no event and nothing sent.
TEST(Dispatch, ConsumedWithoutEffectWhenTooShort) {
    const char* lines[] = {":srv 005 me :only text", ":srv CAP me", ":srv 900 me mask", ":srv 730 me",
                           "@+vantaweb/rtc=x TAGMSG #a", "@tesselnet/bot-info=x TAGMSG",
                           "@+draft/bot-cmds=x TAGMSG #a"};
    for (const char* line : lines) {
        Harness h;
        h.recv(line);
        EXPECT_TRUE(h.events().empty()) << line;
        EXPECT_TRUE(h.sent().empty()) << line;
    }
}

// Read after the link dropped (the last bytes of a read), a reply of that link's registration
// or negotiation starts nothing: it makes no line, leaves the next link to negotiate, log in
// and register from the start, and reaches the host as a raw_line. A PING still gets its PONG
// ahead of the next burst, and a 900 is still told.
TEST(Dispatch, RegistrationRepliesReadWhileDownStartNothing) {
    // On a live link, each of these lines would drive capability negotiation, SASL or
    // registration.
    const char* const unused[] = {
        ":srv 001 me :Welcome",
        ":srv 433 * me :Nickname is already in use",
        ":srv 432 * me :Erroneous nickname",
        "CAP * LS :sasl message-tags",
        "CAP * ACK :sasl",
        "CAP * NEW :echo-message",
        "AUTHENTICATE +",
        "AUTHENTICATE *",
        ":srv 903 me :SASL authentication successful",
        ":srv 904 me :SASL authentication failed",
        ":srv 905 me :SASL message too long",
        ":srv 906 me :SASL authentication aborted",
        ":srv 907 me :You have already authenticated",
    };
    struct Case {
        std::string line;
        Events events;
        Lines lead;  // what goes out ahead of the next burst
    };
    std::vector<Case> cases;
    // Each such line is expected to reach the host as a raw line only, with nothing queued to
    // send.
    for (const char* line : unused) cases.push_back({line, {ev(Event::RawLine{msg(line)})}, {}});
    // A late PING still has its PONG queued, and that PONG goes out ahead of the next link's
    // burst.
    cases.push_back({"PING :late", {}, {"PONG late"}});
    // A late 900 is still reported as a login to the account it names.
    cases.push_back({":srv 900 me me!u@h acct :You are now logged in as acct", {ev(Event::LoggedIn{"acct"})}, {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Config config = basic_config();
        config.sasl = Credentials{Credentials::Plain{"acct", "secret"}};
        Harness h(config);
        // Sets up a SASL PLAIN exchange in progress, with AUTHENTICATE PLAIN already sent, before
        // the link drops.
        h.engine.handle_connected();
        h.recv_all({"CAP * LS :sasl", "CAP * ACK :sasl"});
        h.drain();  // AUTHENTICATE PLAIN went out
        h.engine.handle_disconnected();
        // Clears whatever events the disconnect raised, so only the late line's events are
        // compared.
        h.events();

        h.recv(c.line);
        EXPECT_EQ(h.events(), c.events);
        // The drop reset capability and SASL state, and the late line must not move them away from
        // those defaults.
        EXPECT_EQ(h.engine.caps, CapState{});
        EXPECT_EQ(h.engine.sasl, SaslState::Idle);

        h.engine.handle_connected();
        Lines expected = c.lead;
        // After any lead line, the new link must start its full burst again: CAP LS 302, NICK and
        // USER.
        expected.insert(expected.end(), {"CAP LS 302", "NICK me", "USER u 0 * R"});
        EXPECT_EQ(h.sent(), expected);
        h.recv("CAP * LS :sasl");
        EXPECT_EQ(h.sent(), Lines{"CAP REQ sasl"});
        h.recv_all({"CAP * ACK :sasl", "AUTHENTICATE +"});
        // The whole PLAIN exchange runs again from the start, which shows the late AUTHENTICATE
        // and 90x lines left no trace.
        EXPECT_EQ(h.sent(), (Lines{"AUTHENTICATE PLAIN", "AUTHENTICATE AGFjY3QAc2VjcmV0"}));
        h.recv(":srv 903 me :SASL authentication successful");
        EXPECT_EQ(h.sent(), Lines{"CAP END"});
        // After 903 the engine sends CAP END and waits in Registering with the nick it asked for.
        EXPECT_EQ(h.engine.link, LinkState::Registering);
        EXPECT_EQ(h.engine.current_nick, "me");
    }
}

// TOKEN GENERATE takes its first three parameters after GENERATE and ignores any extra one. FAIL,
// WARN and NOTE match in any case and need at least two parameters, with the last one read as the
// description. So "NOTE X Y" reports "Y" both as code and as text.
TEST(Dispatch, TokenGenerateAndStandardReplies) {
    Harness h;
    h.recv_all({
        ":srv TOKEN GENERATE files https://f.example tok extra",
        ":srv FAIL CHATHISTORY INVALID_TARGET #x :No such channel",
        ":srv warn A B c1 c2 :text here",
        ":srv NOTE X Y",
        ":srv NOTE X Y :Z",
    });
    EXPECT_EQ(h.events(), (Events{
                              ev(Event::AuthToken{"files", "https://f.example", "tok"}),
                              ev(Event::ServerReply{ReplySeverity::fail, "CHATHISTORY", "INVALID_TARGET", {"#x"},
                                                    "No such channel"}),
                              ev(Event::ServerReply{ReplySeverity::warn, "A", "B", {"c1", "c2"}, "text here"}),
                              ev(Event::ServerReply{ReplySeverity::note, "X", "Y", {}, "Y"}),
                              ev(Event::ServerReply{ReplySeverity::note, "X", "Y", {}, "Z"}),
                          }));
}

// Inside an open batch, PING is answered and NOTE is reported at once, while the PRIVMSG is held
// until BATCH -b1 closes the batch.
TEST(Dispatch, ConnectionMessagesInsideABatchAreHandledAtOnce) {
    Harness h;
    h.engine.handle_connected();
    h.drain();
    h.recv("BATCH +b1 custom");
    h.recv("@batch=b1 PING :inside");
    h.recv("@batch=b1 :srv NOTE A B :c");
    h.recv("@batch=b1 :bob!u@h PRIVMSG me :held");
    EXPECT_EQ(h.sent(), Lines{"PONG inside"});
    EXPECT_EQ(h.events(), (Events{ev(Event::ServerReply{ReplySeverity::note, "A", "B", {}, "c"})}));
    h.recv("BATCH -b1");
    auto events = h.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value.index(), 6u);  // the held message reaches the model now
}

TEST(Dispatch, ARefusedDuplicateIsReportedWhole) {
    // A stored message takes its strings from the received line; a duplicate the log refuses
    // must still reach the host as the line it was, and the stored copy must stay whole.
    Harness h;
    // Both we and bob are in #a, so bob's lines land in the channel log and in bob's conversation.
    h.register_with();
    h.recv_all({":me!u@h JOIN #a", ":bob!u@h JOIN #a"});
    h.drain();
    const std::string text = "a text well past the short-string size, so it lives on the heap";
    const std::string lines[] = {
        "@msgid=0123456789abcdefghijklmnopq;account=bob_the_long_account;time=2026-03-02T09:00:07.094Z "
        ":bob!u@h PRIVMSG #a :" + text,
        "@msgid=notice-0123456789abcdefghij;account=bob_the_long_account :bob!u@h NOTICE #a :" + text,
        "@msgid=private-0123456789abcdefghi;account=bob_the_long_account :bob!u@h PRIVMSG me :" + text,
    };
    for (const std::string& line : lines) {
        // The first copy is stored and reported as a model change; the same line again carries the
        // same msgid, so the log refuses it.
        h.recv(line);
        ASSERT_EQ(kinds(h.events()), std::vector<std::size_t>{6}) << line;  // model_changed
        h.recv(line);
        EXPECT_EQ(h.events(), Events{ev(Event::RawLine{msg(line)})}) << line;
    }
    const auto& log = h.engine.model.channels.at("#a").log;
    // The channel keeps the PRIVMSG and the NOTICE once each; finding each by its msgid must
    // return that very stored entry.
    ASSERT_EQ(log.messages.size(), 2u);
    for (const LogMessage& stored : log.messages) {
        EXPECT_EQ(stored.text(), text);
        EXPECT_EQ(stored.account(), "bob_the_long_account");
        EXPECT_TRUE(log.find(*stored.msgid()) == &stored);
    }
    const auto& conv = h.engine.model.conversations.at("bob").log;
    // The private PRIVMSG is filed under bob's conversation, once.
    ASSERT_EQ(conv.messages.size(), 1u);
    EXPECT_EQ(conv.messages.begin()->msgid(), "private-0123456789abcdefghi");
    EXPECT_EQ(conv.messages.begin()->text(), text);
}

TEST(LabelStep, SettlesPendingRequests) {
    Harness h;
    h.register_with({"labeled-response"});
    // send_labeled hands out labels l1, l2, l3 in the order of its calls.
    EXPECT_EQ(h.engine.send_labeled(IrcMessage::make("WHOIS", "bob")), "l1");
    EXPECT_EQ(h.engine.send_labeled(IrcMessage::make("NOTICE", "bob", "x")), "l2");
    EXPECT_EQ(h.engine.send_labeled(IrcMessage::make("PRIVMSG", "bob", "y")), "l3");
    h.drain();

    // A labelled reply settles its request and still goes where it would anyway.
    h.recv("@label=l1 :srv PING :x");
    EXPECT_EQ(h.sent(), Lines{"PONG x"});
    EXPECT_EQ(h.engine.pending_labels.count("l1"), 0u);
    // Only the last label tag counts.
    h.recv("@label=l2;label=l9 :srv NOTE A B :c");
    // The later tag names l9, which is not pending, so l2 stays open.
    EXPECT_EQ(h.engine.pending_labels.count("l2"), 1u);

    // A labelled BATCH start links the batch reference and the label both ways.
    h.recv("@label=l2 BATCH +b1 labeled-response");
    EXPECT_EQ(h.engine.batch_labels.at("b1"), "l2");
    EXPECT_EQ(h.engine.pending_labels.at("l2").batch, "b1");
    h.recv("@batch=b1 :srv NOTICE me :answer");
    // Closing the batch settles l2 and removes its link.
    h.recv("BATCH -b1");
    h.events();
    EXPECT_TRUE(h.engine.batch_labels.empty());
    EXPECT_EQ(h.engine.pending_labels.count("l2"), 0u);

    // A batch refused for want of a type still links its label (to the empty reference); a
    // BATCH without parameters has no label handling at all. Expiry drops the link too.
    h.recv("@label=l3 BATCH +");
    // The empty reference from "BATCH +" is still linked to l3.
    EXPECT_EQ(h.engine.batch_labels.at(""), "l3");
    h.recv("@label=l3 BATCH");
    // A BATCH without parameters does nothing with its label, so l3 stays pending.
    EXPECT_EQ(h.engine.pending_labels.count("l3"), 1u);
    // By 40000 only l3 is still unsettled, so it expires and is reported by its command word,
    // PRIVMSG, and the link to it is dropped too.
    h.engine.tick(40000, 0);
    h.sent();
    EXPECT_EQ(h.events(), (Events{ev(Event::CommandTimedOut{"PRIVMSG"})}));
    EXPECT_TRUE(h.engine.batch_labels.empty());
}

TEST(BadInput, RandomAndTruncatedLinesNeverBreakTheEngine) {
    // Fragments of real traffic, cut at random points and mixed with random bytes.
    std::vector<std::string> seeds = {
        "@time=2026-01-01T00:00:00.000Z;msgid=a;batch=b :nick!u@h PRIVMSG #chan :hello there\r\n",
        "BATCH +b chathistory #chan\r\n", "BATCH -b\r\n", "BATCH +m draft/multiline #chan\r\n",
        "@batch=m;draft/multiline-concat :n!u@h PRIVMSG #chan :more\r\n",
        ":srv CAP * LS * :sasl=PLAIN,SCRAM-SHA-256 multi-prefix labeled-response batch\r\n", ":srv CAP * ACK :sasl batch\r\n",
        "AUTHENTICATE +\r\n", "AUTHENTICATE Kg==\r\n", ":srv 904 me :fail\r\n", ":srv 001 me :hi\r\n",
        // SCRAM server-first (cheap iteration counts) and server-final messages.
        "AUTHENTICATE cj1ub25jZVhZWixzPVFVSkQsaT0y\r\n", "AUTHENTICATE aT0xLHM9LHI9bm9uY2VR\r\n",
        "AUTHENTICATE dj1BQUFBLGU9eA==\r\n",
        ":srv 005 me PREFIX=(ov)@+ CHANTYPES=# MONITOR=1 CASEMAPPING=ascii :ok\r\n",
        ":me!u@h JOIN #chan\r\n", ":n!u@h JOIN #chan * :real\r\n", ":srv 353 me = #chan :@me +n x\r\n",
        "@+typing=active :n!u@h TAGMSG #chan\r\n", ":srv 730 me :a,b!c@d,,\r\n", ":srv 731 me :a\r\n",
        ":srv RENAME #chan #new :why\r\n", ":n!u@h NICK :m\r\n", ":srv 433 * me :x\r\n",
        ":srv FAIL A B C :d\r\n", ":srv TOKEN GENERATE a b c\r\n", "@label=l1 :srv NOTICE me :x\r\n",
        ":srv CMDSLIST me :+a -b\r\n",
    };
    {  // Bot data: nesting past the reader's limit and just within it, a long array, repeated keys.
        // The array holds 100 objects, each with a repeated "name" key and a non-string
        // description, and ends with a bare number.
        std::string many = R"({"nick":"b","commands":[)";
        for (int i = 0; i < 100; ++i) many += R"({"name":"c","name":1,"description":[]},)";
        many += "7]}";
        const std::string bodies[] = {
            std::string(300, '[') + std::string(300, ']'),
            R"({"nick":"b","commands":)" + std::string(63, '[') + std::string(63, ']') + "}",
            many,
            R"({"nick":"b","nick":2,"event":"remove","event":"x","from_config":true,"from_config":false})",
        };
        for (const auto& body : bodies) {
            // Each body travels both ways bot data arrives: a sourceless tesselnet/bot-info TAGMSG
            // and a draft/bot-cmds TAGMSG to a channel.
            seeds.push_back("@tesselnet/bot-info=" + base64_encode(body) + " TAGMSG\r\n");
            seeds.push_back("@+draft/bot-cmds=" + base64_encode(body) + " :B!u@h TAGMSG #chan\r\n");
        }
    }
    {  // Voice frames: readable ones, and nesting, numbers, keys and bytes no reader should take.
        const std::string frames[] = {
            R"({"type":"joined","members":["me","n"],"role":"viewer","streamers":["n"],"turn":{"urls":"t","username":"u","password":"p"},"tracks":[{"mid":"0","member":"n"}]})",
            R"({"type":"presence","member":"n","state":"on","kind":"mic"})", R"({"type":"presence","member":"n","state":"left"})",
            R"({"type":"offer","sdp":"v=0 x;y","id":"c","seq":1.5e9,"total":-1})",
            R"({"type":"speaking","x":)" + std::string(3000, '['),
            R"({"type":"ice","cand":"c","mlineidx":99999999999999999999999})",
            R"({"type":"presence"})", R"({"type":"joined","members":"n"})",
            R"({"type":"role","type":"x","member":"n","member":1,"role":"viewer","role":"streamer"})",
            "{\"type\":\"join\",\"channel\":\"\xff\xfe\\ud800\"}", "{\"type\":\"mic\",\"state\":\"o\xc3\"}",
        };
        for (const auto& frame : frames) {
            std::string line = "@+vantaweb/rtc=";
            // escape_tag_value appends the frame to line in tag-value form, so spaces and
            // semicolons inside the JSON cannot end the tag.
            escape_tag_value(frame, line);
            seeds.push_back(line + " :n!u@h TAGMSG $stage\r\n");
        }
    }
    // A fixed seed makes every run feed the same byte stream.
    std::mt19937 rng(20240601);
    Config config = basic_config();
    // SCRAM credentials make the AUTHENTICATE seeds reach the SCRAM exchange instead of being
    // ignored.
    config.sasl = Credentials{Credentials::Scram{"u", "p", "nonce"}};
    Engine engine(config);
    engine.handle_connected();
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        std::string chunk;
        // Each round joins one to four pieces.
        int pieces = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < pieces; ++i) {
            const std::string& seed = seeds[rng() % seeds.size()];
            // A piece is a whole seed, a prefix of one, a suffix of one, or up to 39 random bytes,
            // so lines are often cut mid-tag or mid-escape.
            switch (rng() % 4) {
                case 0: chunk += seed; break;
                case 1: chunk += seed.substr(0, rng() % seed.size()); break;
                case 2: chunk += seed.substr(rng() % seed.size()); break;
                default:
                    for (int k = static_cast<int>(rng() % 40); k > 0; --k) chunk.push_back(static_cast<char>(byte(rng)));
            }
        }
        // About one round in 50 adds 5000 to 9999 bytes without an LF, driving partial lines
        // toward the buffer limit and into discarding.
        if (rng() % 50 == 0) chunk.append(5000 + rng() % 5000, 'q');
        engine.handle_bytes(chunk);
        // Every 97th round moves the clock to round × 500 ms, so keepalive, typing and label
        // timers fire at varied points.
        if (round % 97 == 0) engine.tick(static_cast<std::uint64_t>(round) * 500, 0);
        // Every 1013th round, round 0 included, the link drops and comes back, mixing late replies
        // with fresh negotiation.
        if (round % 1013 == 0) {
            engine.handle_disconnected();
            engine.handle_connected();
        }
        // Draining output and events each round keeps the queues from growing.
        while (engine.poll_transmit()) {
        }
        engine.poll_events();
        // Each round must leave a partial line below kMaxLineBytes, no more open batches than
        // open_batch_limit, and no batch holding more than batch_message_limit messages.
        ASSERT_LT(engine.recv_buf.size(), kMaxLineBytes);
        ASSERT_LE(engine.batches.size(), engine.open_batch_limit);
        for (const auto& [ref, batch] : engine.batches) ASSERT_LE(batch.held.size(), engine.batch_message_limit);
    }
    // The cut and random input must have produced at least one malformed line; otherwise the
    // framing and discard paths were never reached.
    EXPECT_GT(engine.malformed_lines, 0u);
}

}  // namespace
}  // namespace tessel::testing

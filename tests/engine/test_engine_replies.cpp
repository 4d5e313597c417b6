// 001 and the resume burst, 005, typing notices, and the SASL outcome numerics 900 and 903.
#include "engine_harness.hpp"

namespace tessel::testing {
namespace {

using Lines = std::vector<std::string>;
using Events = std::vector<Event>;

TEST(Welcome, SetsNickRegistersAndResumes) {
    Harness h;
    h.engine.handle_connected();
    h.recv("CAP * LS :draft/chathistory message-tags");
    h.recv("CAP * ACK :draft/chathistory message-tags");
    h.recv(":srv 001 me :hi");
    h.recv(":me!u@h JOIN #b");
    h.recv(":me!u@h JOIN #a");
    h.recv("@msgid=m0 :bob!u@h PRIVMSG #a :older");
    h.recv("@msgid=m1 :bob!u@h PRIVMSG #a :newest");
    h.recv("@msgid=m2 :bob!u@h PRIVMSG #b :will be followed by one without msgid");
    h.recv(":bob!u@h PRIVMSG #b :no msgid");
    h.engine.channel_keys["#b"] = "sekrit";
    h.engine.update_monitor({"carol", "Bob"}, true);
    h.engine.metadata_keys = {"avatar", "url"};
    h.drain();

    h.recv(":srv 001 zed :Welcome");
    EXPECT_EQ(h.engine.current_nick, "zed");
    EXPECT_EQ(h.engine.model.me.nick, "zed");
    EXPECT_EQ(h.engine.link, LinkState::Registered);
    EXPECT_EQ(h.events(), Events{ev(Event::Registered{"zed"})});
    EXPECT_EQ(h.sent(), (Lines{"MONITOR + bob,carol", "METADATA * SUB avatar url", "JOIN #a",
                               "CHATHISTORY AFTER #a msgid=m1 100", "JOIN #b sekrit",
                               "CHATHISTORY AFTER #b msgid=m2 100"}));
}

// Each channel's history request starts after the newest message of its log with a msgid that
// can stand in the line; without one, after the Unix time the last registered link ended;
// without that either, it is not made.
TEST(Welcome, ResumeAnchors) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // on the first link, in #a
        bool drop = true;                // the first link ends before the second 001
        std::vector<std::string> expected;
    } cases[] = {
        {"newest with msgid", {"@msgid=m1 :bob!u@h PRIVMSG #a :x", "@msgid=m2 :bob!u@h PRIVMSG #a :y"}, true,
         {"JOIN #a", "CHATHISTORY AFTER #a msgid=m2 100"}},
        {"newest without, older with", {"@msgid=m1 :bob!u@h PRIVMSG #a :x", ":bob!u@h PRIVMSG #a :y"}, true,
         {"JOIN #a", "CHATHISTORY AFTER #a msgid=m1 100"}},
        {"newest msgid that cannot stand in the line",
         {"@msgid=m1 :bob!u@h PRIVMSG #a :x", "@msgid=m\\s2 :bob!u@h PRIVMSG #a :y"}, true,
         {"JOIN #a", "CHATHISTORY AFTER #a msgid=m1 100"}},
        {"no msgid", {":bob!u@h PRIVMSG #a :x"}, true,
         {"JOIN #a", "CHATHISTORY AFTER #a timestamp=2026-03-02T08:59:59.999Z 100"}},
        {"empty log", {}, true, {"JOIN #a", "CHATHISTORY AFTER #a timestamp=2026-03-02T08:59:59.999Z 100"}},
        {"empty log, no link ended", {}, false, {"JOIN #a"}},
        {"conversations ask nothing", {":bob!u@h PRIVMSG me :x", "@msgid=p1 :bob!u@h PRIVMSG me :y"}, true,
         {"JOIN #a", "CHATHISTORY AFTER #a timestamp=2026-03-02T08:59:59.999Z 100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.engine.tick(1000, 1772442000000);
        h.register_with({"draft/chathistory", "message-tags"});
        h.recv(":me!u@h JOIN #a");
        for (const std::string& line : c.lines) h.recv(line);
        h.engine.tick(2000, 1772442007000);
        if (c.drop) {
            h.engine.handle_disconnected();
            h.engine.handle_connected();
            h.recv("CAP * LS :draft/chathistory message-tags");
            h.recv("CAP * ACK :draft/chathistory message-tags");
        }
        h.drain();
        h.recv(":srv 001 me :Welcome");
        EXPECT_EQ(h.sent(), c.expected);
    }
}

// A channel with no msgid to anchor on asks from the server's clock as last heard on the last
// link we were registered on, a millisecond early: the time tag of the last line read outside a
// batch (a replay's times are old), else the local clock of that read. Never the clock when the
// drop was reported (a silent link is declared dead long after anything was heard), never a
// link that ended while registering, and nothing when no clock was ever known.
TEST(Welcome, ResumeTimeIsTheServerClockLastHeard) {
    const struct Case {
        const char* name;
        std::vector<std::string> heard;  // on the first link, once in #a, local clock 09:00:01
        bool clock_set = true;
        std::string expected;            // the anchor asked, if any
    } cases[] = {
        {"time tags", {"@time=2026-03-02T09:00:05.000Z PING :x", "@time=2026-03-02T09:00:06.000Z PING :y"}, true,
         "timestamp=2026-03-02T09:00:05.999Z"},
        {"a replay's times do not count",
         {"@time=2026-03-02T09:00:06.000Z BATCH +z custom",
          "@batch=z;time=2026-03-02T08:00:00.000Z :bob!u@h PRIVMSG #a :old", "BATCH -z"},
         true, "timestamp=2026-03-02T09:00:05.999Z"},
        {"no time tags", {"PING :x"}, true, "timestamp=2026-03-02T09:00:00.999Z"},
        {"time tags, clock never set", {"@time=2026-03-02T09:00:06.000Z PING :y"}, false,
         "timestamp=2026-03-02T09:00:05.999Z"},
        {"no time tags, clock never set", {"PING :x"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto link_up = [&h] {
            h.engine.handle_connected();
            h.recv("CAP * LS :draft/chathistory");
            h.recv("CAP * ACK :draft/chathistory");
        };
        link_up();
        h.recv(":srv 001 me :Welcome");
        h.recv(":me!u@h JOIN #a");
        if (c.clock_set) h.engine.tick(1000, 1772442001000);
        for (const std::string& line : c.heard) h.recv(line);
        if (c.clock_set) h.engine.tick(41000, 1772442041000);  // the keepalive gives up
        h.engine.handle_disconnected();
        link_up();
        h.engine.handle_disconnected();  // before 001
        link_up();
        h.drain();
        h.recv(":srv 001 me :Welcome");
        Lines expected{"JOIN #a"};
        if (!c.expected.empty()) expected.push_back("CHATHISTORY AFTER #a " + c.expected + " 100");
        EXPECT_EQ(h.sent(), expected);
    }
}

TEST(Welcome, WithoutParametersKeepsNickAndSkipsHistoryWhenNotEnabled) {
    Harness h;
    h.register_with();
    h.recv(":me!u@h JOIN #a");
    h.recv("@msgid=m1 :bob!u@h PRIVMSG #a :hi");
    h.drain();
    h.recv("001");
    EXPECT_EQ(h.events(), Events{ev(Event::Registered{"me"})});
    EXPECT_EQ(h.sent(), Lines{"JOIN #a"});
}

TEST(Welcome, MonitorLinesFollowTheServerLimit) {
    Harness h;
    h.register_with({}, "MONITOR=2");
    h.engine.update_monitor({"a", "b", "c", "d", "e"}, true);
    h.drain();
    h.recv(":srv 001 me :hi");
    EXPECT_EQ(h.sent(), (Lines{"MONITOR + a,b", "MONITOR + c,d", "MONITOR + e"}));
}

TEST(Isupport, OneEventPerTokenAfterApplying) {
    Harness h;
    h.recv(":srv 005 me A=1 -B C CASEMAPPING=ascii :are supported");
    EXPECT_EQ(h.events(), (Events{ev(Event::IsupportToken{"A", "1"}), ev(Event::IsupportToken{"B", std::nullopt}),
                                  ev(Event::IsupportToken{"C", std::nullopt}),
                                  ev(Event::IsupportToken{"CASEMAPPING", "ascii"})}));
    EXPECT_EQ(h.engine.isupport.casemapping, CaseMapping::Ascii);
}

class TypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.register_with();
        h.recv(":me!u@h JOIN #chan");
        h.drain();
        h.engine.tick(1000, 0);
    }
    Harness h;
    const TimerKey bob_in_chan{TimerKey::Typing{"#chan", "bob"}};
};

TEST_F(TypingTest, ActiveArmsTimerAndReportsOnlyChanges) {
    h.recv("@+typing=active :Bob!u@h TAGMSG #chan");
    EXPECT_EQ(h.events(), Events{ev(Event::TypingChanged{"#chan", "Bob", true})});
    EXPECT_EQ(h.engine.timers.at(bob_in_chan), 7000u);

    h.engine.tick(2000, 0);
    h.recv("@+typing=active :Bob!u@h TAGMSG #chan");
    EXPECT_TRUE(h.events().empty());
    EXPECT_EQ(h.engine.timers.at(bob_in_chan), 8000u);

    h.recv("@+typing=paused :Bob!u@h TAGMSG #chan");
    EXPECT_EQ(h.events(), Events{ev(Event::TypingChanged{"#chan", "Bob", false})});
    EXPECT_EQ(h.engine.timers.count(bob_in_chan), 0u);
}

TEST_F(TypingTest, ExpiresAfterSixSeconds) {
    h.recv("@+typing=active :Bob!u@h TAGMSG #chan");
    h.events();
    h.engine.tick(6999, 0);
    EXPECT_TRUE(h.events().empty());
    h.engine.tick(7000, 0);
    EXPECT_EQ(h.events(), Events{ev(Event::TypingChanged{"#chan", "bob", false})});
    EXPECT_TRUE(h.engine.model.channels.at("#chan").typing.empty());
}

TEST_F(TypingTest, PrivateNoticeGoesToTheConversationAndUnknownTargetsOnlyTouchTimers) {
    h.recv(":Bob!u@h PRIVMSG me :hello");
    h.events();
    h.recv("@+typing=active :Bob!u@h TAGMSG me");
    EXPECT_EQ(h.events(), Events{ev(Event::TypingChanged{"Bob", "Bob", true})});
    EXPECT_EQ(h.engine.timers.count(TimerKey{TimerKey::Typing{"bob", "bob"}}), 1u);

    h.recv("@+typing=active :Ann!u@h TAGMSG #elsewhere");
    EXPECT_TRUE(h.events().empty());
    EXPECT_EQ(h.engine.timers.count(TimerKey{TimerKey::Typing{"#elsewhere", "ann"}}), 1u);
}

TEST_F(TypingTest, TypingWinsOverOtherTagsAndValueIsCaseSensitive) {
    h.recv("@+typing=Active;+vantaweb/rtc=x :Bob!u@h TAGMSG #chan");
    EXPECT_TRUE(h.events().empty());  // not active, and Bob was not typing
    EXPECT_EQ(h.engine.timers.count(bob_in_chan), 0u);
}

TEST(SaslOutcome, LoggedInAndSuccessOnce) {
    Config config = basic_config();
    config.sasl = Credentials{Credentials::External{}};
    Harness h(config);
    h.engine.handle_connected();
    h.recv("CAP * LS :sasl");
    h.recv("CAP * ACK :sasl");
    h.drain();
    h.recv(":srv 900 me mask acct :You are now logged in");
    EXPECT_EQ(h.events(), Events{ev(Event::LoggedIn{"acct"})});
    EXPECT_EQ(h.engine.sasl, SaslState::MechanismSent);
    h.recv(":srv 903 me :SASL successful");
    EXPECT_EQ(h.sent(), Lines{"CAP END"});
    EXPECT_EQ(h.engine.sasl, SaslState::Finished);
    h.recv(":srv 903 me :SASL successful");
    EXPECT_TRUE(h.sent().empty());
    EXPECT_TRUE(h.events().empty());
}

TEST(SaslOutcome, LoggedInAndOutSetOurAccount) {
    Harness h;
    h.register_with();
    const Model& model = h.engine.model;
    h.recv(":srv 900 me me!u@h acct :You are now logged in as acct");
    EXPECT_EQ(h.events(), Events{ev(Event::LoggedIn{"acct"})});
    EXPECT_EQ(model.me.account, "acct");
    EXPECT_FALSE(model.people.contains("me"));  // none is made for it
    // Our person, made later by NAMES, starts from it, so our confirmed AWAY keeps it.
    h.recv_all({":me!u@h JOIN #a", ":srv 353 me = #a :me bob", ":srv 306 me :You have been marked as being away"});
    EXPECT_EQ(model.people.at("me").account, "acct");
    EXPECT_EQ(model.me.account, "acct");
    h.recv(":srv 900 me me!u@h other :You are now logged in as other");
    EXPECT_EQ(model.people.at("me").account, "other");
    EXPECT_EQ(model.me.account, "other");
    h.drain();
    h.recv(":srv 901 me me!u@h :You are now logged out");
    EXPECT_EQ(h.events(), Events{ev(Event::RawLine{msg(":srv 901 me me!u@h :You are now logged out")})});
    EXPECT_EQ(model.people.at("me").account, std::nullopt);
    EXPECT_EQ(model.me.account, std::nullopt);
}

}  // namespace
}  // namespace tessel::testing

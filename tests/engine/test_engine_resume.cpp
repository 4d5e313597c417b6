// The resume after a reconnect: which answers are its pages, where it starts again after a
// drop, and when it ends.
#include <gtest/gtest.h>

#include "engine_harness.hpp"

namespace tessel::testing {
namespace {

using Lines = std::vector<std::string>;
using Events = std::vector<Event>;

const std::string kCaps = "draft/chathistory batch message-tags server-time";
const std::string kLabelledCaps = kCaps + " labeled-response";

// Server time of history message i: a second apart, from 08:00; live lines come later.
std::string stamp(int i) {
    return "2026-03-02T08:" + std::string(i / 60 < 10 ? "0" : "") + std::to_string(i / 60) + ":" +
           (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ".000Z";
}

std::string said(int i, const std::string& batch = "", const std::string& target = "#a") {
    std::string tags = "@msgid=m" + std::to_string(i) + ";time=" + stamp(i);
    if (!batch.empty()) tags += ";batch=" + batch;
    return tags + " :bob!u@h PRIVMSG " + target + " :" + std::to_string(i);
}

// How an answer arrives: plain, with the request's label on the history batch, or inside a
// labeled-response batch that carries it.
enum class Wrap { None, Label, Batch };

// A history batch under `ref` holding m<first> onwards, `count` of them.
Lines page(const std::string& ref, int first, int count, Wrap wrap = Wrap::None, const std::string& label = "",
           const std::string& target = "#a") {
    Lines lines;
    std::string open = "BATCH +" + ref + " chathistory " + target;
    if (wrap == Wrap::Label) open = "@label=" + label + " " + open;
    if (wrap == Wrap::Batch) {
        lines.push_back("@label=" + label + " BATCH +w" + ref + " labeled-response");
        open = "@batch=w" + ref + " " + open;
    }
    lines.push_back(open);
    for (int i = first; i < first + count; ++i) lines.push_back(said(i, ref, target));
    lines.push_back((wrap == Wrap::Batch ? "@batch=w" + ref + " " : std::string()) + "BATCH -" + ref);
    if (wrap == Wrap::Batch) lines.push_back("BATCH -w" + ref);
    return lines;
}

// A harness that heard m0 in #a, then lost its link.
struct Resume {
    Harness h;

    explicit Resume(std::uint64_t retention = 5000) : h(config(retention)) {
        h.register_with({"draft/chathistory", "batch", "message-tags", "server-time"});
        h.recv_all({":me!u@h JOIN #a", said(0)});
        h.engine.handle_disconnected();
    }
    static Config config(std::uint64_t retention) {
        Config c = basic_config();
        c.retention = retention;
        return c;
    }
    // The next link, registered with `caps`: what its burst sent.
    Lines relink(const std::string& caps = kCaps) {
        h.engine.handle_connected();
        h.recv_all({"CAP * LS :" + caps, "CAP * ACK :" + caps});
        h.drain();
        h.recv(":srv 001 me :Welcome");
        Lines burst = h.sent();
        h.recv(":me!u@h JOIN #a");
        h.drain();  // its WHO
        return burst;
    }
    void recv(const Lines& lines) {
        for (const std::string& line : lines) h.recv(line);
    }
    // Relinks, takes a full first page, hears `heard` and then the answer to the second page's
    // request: what that answer made the resume send.
    Lines second_page(const Lines& heard, const Lines& answer) {
        relink();
        recv(page("p", 1, 100));
        EXPECT_EQ(h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
        recv(heard);
        recv(answer);
        return h.sent();
    }
    Lines msgids() {
        Lines out;
        for (const LogMessage& message : h.engine.model.channels.at("#a").log.messages)
            out.emplace_back(message.msgid().value_or("-"));
        return out;
    }
};

Lines range(int first, int last) {
    Lines out;
    for (int i = first; i <= last; ++i) out.push_back("m" + std::to_string(i));
    return out;
}

// Only the answer to the resume's own request is a page: a host's history request while the
// resume pages through the gap is answered beside it, told by its label (on its batch, or on a
// labeled-response batch around it) or, without labels, by its place in line.
TEST(ResumeAnswers, TheHostsRequestDuringTheResumeIsNoPage) {
    const struct Case {
        const char* name;
        std::string caps;
        Wrap host;    // how the host's answer comes
        Wrap resume;  // how the resume's pages come
        Lines sent_first;
    } cases[] = {
        {"labelled, the host's answer wrapped", kLabelledCaps, Wrap::Batch, Wrap::Label,
         {"JOIN #a", "@label=l1 CHATHISTORY AFTER #a msgid=m0 100"}},
        {"labelled, the host's label on its batch", kLabelledCaps, Wrap::Label, Wrap::Label,
         {"JOIN #a", "@label=l1 CHATHISTORY AFTER #a msgid=m0 100"}},
        {"labelled, the resume's pages wrapped", kLabelledCaps, Wrap::Label, Wrap::Batch,
         {"JOIN #a", "@label=l1 CHATHISTORY AFTER #a msgid=m0 100"}},
        {"in request order", kCaps, Wrap::None, Wrap::None, {"JOIN #a", "CHATHISTORY AFTER #a msgid=m0 100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resume r;
        ASSERT_EQ(r.relink(c.caps), c.sent_first);
        const bool labels = c.resume != Wrap::None;
        // A window opens on #a: its newest 50.
        r.h.engine.execute(Command{Command::FetchHistory{"#a", std::nullopt, 50}});
        ASSERT_EQ(r.h.sent(), Lines{std::string(labels ? "@label=l2 " : "") + "CHATHISTORY LATEST #a * 50"});
        // The server answers in the order it read the requests.
        r.recv(page("p1", 1, 100, c.resume, "l1"));
        EXPECT_EQ(r.h.sent(), Lines{std::string(labels ? "@label=l3 " : "") + "CHATHISTORY AFTER #a msgid=m100 100"});
        r.recv(page("h", 251, 50, c.host, "l2"));
        EXPECT_EQ(r.h.sent(), Lines{});
        r.recv(page("p2", 101, 100, c.resume, "l3"));
        EXPECT_EQ(r.h.sent(), Lines{std::string(labels ? "@label=l4 " : "") + "CHATHISTORY AFTER #a msgid=m200 100"});
        r.recv(page("p3", 201, 100, c.resume, "l4"));  // the last 50 of it the log held
        EXPECT_EQ(r.h.sent(), Lines{std::string(labels ? "@label=l5 " : "") + "CHATHISTORY AFTER #a msgid=m300 100"});
        r.recv(page("p4", 301, 0, c.resume, "l5"));
        EXPECT_EQ(r.h.sent(), Lines{});
        EXPECT_EQ(r.msgids(), range(0, 300));
        EXPECT_TRUE(r.h.engine.resume_fetches.empty());
        EXPECT_TRUE(r.h.engine.resume_points.empty());  // whole again
    }
}

// With labels, a history batch nobody asked for (or another label's) is no page either.
TEST(ResumeAnswers, ABatchNobodyAskedForIsNoPage) {
    Resume r;
    ASSERT_EQ(r.relink(kLabelledCaps), (Lines{"JOIN #a", "@label=l1 CHATHISTORY AFTER #a msgid=m0 100"}));
    r.recv(page("x", 500, 100));
    r.recv(page("y", 600, 100, Wrap::Label, "l99"));
    EXPECT_EQ(r.h.sent(), Lines{});
    r.recv(page("p", 1, 100, Wrap::Label, "l1"));
    EXPECT_EQ(r.h.sent(), Lines{"@label=l2 CHATHISTORY AFTER #a msgid=m100 100"});
}

// A failure that answers the resume's request ends that channel's resume for this link without
// a word to the host; the next link starts from what was heard after it. A failure that
// answers another request, the host's TARGETS or a word the server does not know among them,
// ends nothing.
TEST(ResumeAnswers, AFailureOfItsOwnRequestEndsTheResumeForThisLink) {
    const std::string targets = "CHATHISTORY TARGETS timestamp=2026-03-01T00:00:00.000Z timestamp=2026-03-03T00:00:00.000Z 50";
    const struct Case {
        const char* name;
        std::string caps;
        Lines host_requests;  // raw lines taken after the resume's request
        Lines answer;
        bool ends;
    } cases[] = {
        {"labelled", kLabelledCaps, {}, {"@label=l1 FAIL CHATHISTORY MESSAGE_ERROR AFTER :Messages could not be retrieved"}, true},
        {"in a labelled batch",
         kLabelledCaps,
         {},
         {"@label=l1 BATCH +f labeled-response", "@batch=f FAIL CHATHISTORY MESSAGE_ERROR AFTER :No", "BATCH -f"},
         true},
        {"an ACK", kLabelledCaps, {}, {"@label=l1 ACK"}, true},
        {"another label's", kLabelledCaps, {}, {"@label=l7 FAIL CHATHISTORY MESSAGE_ERROR AFTER :No"}, false},
        {"in order, without a target", kCaps, {}, {"FAIL CHATHISTORY MESSAGE_ERROR AFTER :No"}, true},
        {"in order, naming its target behind another", kCaps, {"CHATHISTORY LATEST #b * 10"},
         {"FAIL CHATHISTORY INVALID_TARGET LATEST #b :No such channel"}, false},
        {"naming its target ahead of another", kCaps, {"CHATHISTORY LATEST #b * 10"},
         {"FAIL CHATHISTORY INVALID_TARGET AFTER #a :No"}, true},
        {"the other request's, first in line", kCaps, {"CHATHISTORY LATEST #b * 10"},
         {"BATCH +b chathistory #b", "BATCH -b"}, false},
        {"the host's TARGETS", kCaps, {targets}, {"FAIL CHATHISTORY INVALID_PARAMS TARGETS :Invalid parameters"}, false},
        {"a word the server does not know", kCaps, {"CHATHISTORY AFTERWARDS #a *"},
         {"FAIL CHATHISTORY INVALID_PARAMS afterwards :Invalid parameters"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resume r;
        r.relink(c.caps);
        for (const std::string& raw : c.host_requests) r.h.engine.execute(Command{Command::SendRawLine{raw}});
        r.h.drain();
        r.recv(c.answer);
        EXPECT_EQ(r.h.engine.resume_fetches.contains("#a"), !c.ends);
        EXPECT_EQ(r.h.engine.resume_points.contains("#a"), !c.ends);
        r.h.events();
        // Whatever comes next is a page of it only while it goes on.
        r.recv(page("late", 1, 100));
        EXPECT_EQ(r.h.sent(), c.ends || c.caps == kLabelledCaps ? Lines{} : Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
    }
}

// No clock ends the resume: its page is awaited however late it comes while its link is up (a
// server that paces its clients, a host that writes late), the host hears nothing of the wait,
// and a link that ends first leaves the next to ask from the same point, not after a live line
// heard meanwhile.
TEST(ResumeAnswers, APageIsAwaitedHoweverLateItComes) {
    const std::string live = "@msgid=live;time=2026-03-02T09:00:00.000Z :bob!u@h PRIVMSG #a :now";
    for (const std::string& caps : {kCaps, kLabelledCaps}) {
        SCOPED_TRACE(caps);
        const bool labels = caps == kLabelledCaps;
        const std::string next = std::string(labels ? "@label=l2 " : "") + "CHATHISTORY AFTER #a msgid=m100 100";
        {
            SCOPED_TRACE("the page 40 s after its request, the link kept up");
            Resume r;
            r.relink(caps);
            r.h.engine.tick(30000, 0);
            EXPECT_EQ(r.h.sent(), Lines{"PING me"});
            r.recv({":srv PONG srv :me", live});
            r.h.engine.tick(40000, 0);
            r.recv(page("p", 1, 100, labels ? Wrap::Label : Wrap::None, "l1"));
            EXPECT_EQ(r.h.sent(), Lines{next});
            for (const Event& event : r.h.events())
                EXPECT_FALSE(std::holds_alternative<Event::CommandTimedOut>(event.value));
        }
        {
            SCOPED_TRACE("the burst written 38 s after it was queued");
            Resume r;
            r.h.engine.handle_connected();
            r.recv({"CAP * LS :" + caps, "CAP * ACK :" + caps});
            r.h.drain();
            r.recv({":srv 001 me :Welcome"});
            r.h.engine.tick(29000, 0);
            r.recv({":srv NOTICE me :still here"});
            r.h.engine.tick(38000, 0);
            EXPECT_EQ(r.h.sent(), (Lines{"JOIN #a", std::string(labels ? "@label=l1 " : "") + "CHATHISTORY AFTER #a msgid=m0 100"}));
            r.recv({":me!u@h JOIN #a"});
            r.h.sent();
            r.h.engine.tick(45000, 0);
            r.recv(page("p", 1, 100, labels ? Wrap::Label : Wrap::None, "l1"));
            EXPECT_EQ(r.h.sent(), Lines{next});
        }
        {
            SCOPED_TRACE("the link silent after a page was asked, until link_dead");
            Resume r;
            r.relink(caps);
            r.recv(page("p", 1, 100, labels ? Wrap::Label : Wrap::None, "l1"));
            ASSERT_EQ(r.h.sent(), Lines{next});
            r.recv({live});
            r.h.events();
            r.h.engine.tick(30000, 0);
            r.h.engine.tick(40000, 0);
            EXPECT_EQ(r.h.events(), Events{ev(Event::LinkDead{})});
            r.h.engine.handle_disconnected();
            EXPECT_EQ(r.relink(caps), (Lines{"JOIN #a", std::string(labels ? "@label=l3 " : "") + "CHATHISTORY AFTER #a msgid=m100 100"}));
            EXPECT_EQ(r.h.engine.pending_labels.size(), labels ? 1u : 0u);  // the dead link's went with it
        }
    }
}

// A second 001 on one link (a bouncer's) leaves the resume under way to its pages, and once
// it is over asks nothing that link asked already.
TEST(ResumeAnswers, ASecondWelcomeAsksNothingTheLinkAsked) {
    Resume r;
    r.relink(kLabelledCaps);
    r.recv({":srv 001 me :Welcome"});
    EXPECT_EQ(r.h.sent(), Lines{"JOIN #a"});
    r.recv(page("p", 1, 5, Wrap::Label, "l1"));
    r.recv({":srv 001 me :Welcome"});
    EXPECT_EQ(r.h.sent(), (Lines{"JOIN #a", "@label=l2 CHATHISTORY AFTER #a msgid=m5 100"}));
    r.recv(page("q", 6, 0, Wrap::Label, "l2"));
    r.recv({":srv 001 me :Welcome"});
    EXPECT_EQ(r.h.sent(), Lines{"JOIN #a"});
    EXPECT_EQ(r.msgids(), range(0, 5));
}

// A drop mid-resume: the next link asks after the end of the last page that closed, not after
// a live line heard meanwhile, and a link that registers and drops before its page comes moves
// nothing. Once a page comes back short the channel is whole, and the next resume starts from
// the newest message again.
TEST(ResumePoint, ADropMidResumeTakesItUpWhereItStopped) {
    Resume r;
    ASSERT_EQ(r.relink(), (Lines{"JOIN #a", "CHATHISTORY AFTER #a msgid=m0 100"}));
    r.recv(page("p", 1, 100));
    ASSERT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
    r.recv({"@msgid=live;time=2026-03-02T09:00:00.000Z :bob!u@h PRIVMSG #a :now"});
    r.h.engine.handle_disconnected();
    EXPECT_EQ(r.relink(), (Lines{"JOIN #a", "CHATHISTORY AFTER #a msgid=m100 100"}));
    r.h.engine.handle_disconnected();
    EXPECT_EQ(r.relink(), (Lines{"JOIN #a", "CHATHISTORY AFTER #a msgid=m100 100"}));
    r.recv(page("p", 101, 50));
    EXPECT_EQ(r.h.sent(), Lines{});
    Lines expected = range(0, 150);
    expected.push_back("live");
    EXPECT_EQ(r.msgids(), expected);
    r.h.engine.handle_disconnected();
    EXPECT_EQ(r.relink(), (Lines{"JOIN #a", "CHATHISTORY AFTER #a msgid=live 100"}));
}

// A gap longer than the log keeps is paged to its end: the log ends with its newest messages
// and the live lines, nothing missing between them.
TEST(ResumePages, GoOnToTheEndOfAGapLongerThanTheLog) {
    Resume r(150);
    r.relink();
    r.recv(page("p1", 1, 100));
    EXPECT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
    r.recv({"@msgid=live;time=2026-03-02T09:00:00.000Z :bob!u@h PRIVMSG #a :now"});
    r.recv(page("p2", 101, 100));
    EXPECT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m200 100"});
    r.recv(page("p3", 201, 100));
    EXPECT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m300 100"});
    r.recv(page("p4", 301, 0));
    EXPECT_EQ(r.h.sent(), Lines{});
    Lines expected = range(152, 300);
    expected.push_back("live");
    EXPECT_EQ(r.msgids(), expected);
}

// A page item other than a message (event-playback's JOIN, PART, QUIT, NICK, MODE, a reaction,
// a redaction), under `ref`: the i-th of a churn.
std::string event_item(int i, const std::string& ref) {
    static const char* const kEvents[] = {"JOIN #a", "PART #a :brb", "QUIT :gone", "NICK carol2",
                                          "MODE #a +v carol", "TAGMSG #a", "REDACT #a m0"};
    std::string tags = "@msgid=e" + std::to_string(i) + ";time=" + stamp(200 + i) + ";batch=" + ref;
    if (i % 7 == 5) tags += ";+draft/react=x;+draft/reply=m0";
    return tags + " :carol!u@h " + kEvents[i % 7];
}

// A full page goes on after its newest item, whatever its items stored: events, or messages the
// log heard live while the last page was asked. Only a short page ends the gap.
TEST(ResumePages, AFullPageGoesOnFromWhereItEnds) {
    Lines churn{"BATCH +q chathistory #a"};
    for (int i = 1; i <= 100; ++i) churn.push_back(event_item(i, "q"));
    churn.push_back("BATCH -q");
    Lines heard_live;  // live lines heard while the second page was asked
    Lines repeated{"BATCH +q chathistory #a"};
    for (int i = 1; i <= 100; ++i) {
        const std::string line = "@msgid=live" + std::to_string(i) + " :bob!u@h PRIVMSG #a :" + std::to_string(i);
        heard_live.push_back(line);
        repeated.push_back("@batch=q;" + line.substr(1));
    }
    repeated.push_back("BATCH -q");
    const struct Case {
        const char* name;
        Lines heard;   // while the second page is asked
        Lines second;  // the answer to "AFTER msgid=m100"
        std::string next;
        Lines logged;
    } cases[] = {
        {"events", {}, churn, "e100", range(0, 130)},
        {"all heard live meanwhile", heard_live, repeated, "live100", [&] {
             Lines out = range(0, 100);
             for (int i = 1; i <= 100; ++i) out.push_back("live" + std::to_string(i));
             Lines after = range(101, 130);
             out.insert(out.end(), after.begin(), after.end());
             return out;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resume r;
        EXPECT_EQ(r.second_page(c.heard, c.second), Lines{"CHATHISTORY AFTER #a msgid=" + c.next + " 100"});
        r.recv(page("r", 101, 30));
        EXPECT_EQ(r.h.sent(), Lines{});
        EXPECT_TRUE(r.h.engine.resume_fetches.empty());
        EXPECT_EQ(r.msgids(), c.logged);
        EXPECT_EQ(r.h.engine.model.channels.at("#a").unread, 1 + c.heard.size());  // m0 and the live lines
    }
}

// A page that ends at its own anchor, or where an earlier page of this link was asked, made no
// progress: the resume ends, so no request goes out twice on one link and a server that
// repeats itself cannot keep it asking.
TEST(ResumePages, EndWhereAPageMadeNoProgress) {
    const auto ending_with = [](Lines lines, const std::string& last) {
        lines.insert(lines.end() - 1, last);
        return lines;
    };
    const struct Case {
        const char* name;
        Lines second;  // the answer to "AFTER msgid=m100"
    } cases[] = {
        {"ending at its anchor", ending_with(page("q", 1000, 99), said(100, "q"))},
        {"ending where an earlier page was asked", ending_with(page("q", 200, 99), said(0, "q"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resume r;
        EXPECT_EQ(r.second_page({}, c.second), Lines{});
        EXPECT_TRUE(r.h.engine.resume_fetches.empty());
    }
}

// A rename while a page is asked: the resume goes on under the new name, and its point with it.
TEST(ResumePages, FollowTheChannelThroughARename) {
    for (const std::string& caps : {kCaps, kLabelledCaps}) {
        SCOPED_TRACE(caps);
        const std::string label = caps == kLabelledCaps ? "@label=l2 " : "";
        Resume r;
        r.relink(caps);
        r.recv({":srv RENAME #a #b :moved"});
        r.recv(page("p", 1, 100, label.empty() ? Wrap::None : Wrap::Label, "l1", "#b"));
        EXPECT_EQ(r.h.sent(), Lines{label + "CHATHISTORY AFTER #b msgid=m100 100"});
        r.h.engine.handle_disconnected();
        EXPECT_EQ(r.h.engine.resume_points, (std::map<std::string, std::string, std::less<>>{{"#b", "msgid=m100"}}));
    }
}

// What the dead link read and the host feeds after handle_disconnected is still that link's:
// a history page there, opened before the drop or after it, is history (an old mention counts
// for nothing, a replayed PART and JOIN of ours change nothing). Its batches end with that
// link: the next link's batch of the same reference is its own, and its page is taken whole.
TEST(ResumePages, ADeadLinksHistoryPageIsHistory) {
    const Lines history{"@batch=d;msgid=o1;time=" + stamp(1) + " :bob!u@h PRIVMSG #a :me: are you there?",
                        "@batch=d;msgid=o2;time=" + stamp(2) + " :me!u@h PART #a :later",
                        "@batch=d;msgid=o3;time=" + stamp(3) + " :me!u@h JOIN #a"};
    for (const bool opened_before_the_drop : {true, false}) {
        SCOPED_TRACE(opened_before_the_drop ? "opened before the drop" : "opened after it");
        Harness h;
        h.register_with({"draft/chathistory", "draft/event-playback", "batch", "message-tags", "server-time"});
        h.recv_all({":me!u@h JOIN #a", "@msgid=m0 :bob!u@h PRIVMSG #a :hi"});
        if (opened_before_the_drop) h.recv("BATCH +d chathistory #a");
        h.engine.handle_disconnected();
        if (!opened_before_the_drop) h.recv("BATCH +d chathistory #a");
        for (const std::string& line : history) h.recv(line);
        h.recv("BATCH -d");
        ASSERT_TRUE(h.engine.model.channels.contains("#a"));
        const Channel& channel = h.engine.model.channels.at("#a");
        EXPECT_EQ(channel.unread, 1u);
        EXPECT_EQ(channel.mentions, 0u);
        ASSERT_EQ(channel.log.messages.size(), 2u);
        for (const LogMessage& message : channel.log.messages) EXPECT_EQ(message.historical, message.msgid() == "o1");
    }
    Resume r;
    r.recv({"BATCH +1 chathistory #a"});
    r.relink();
    r.recv(page("1", 1, 100));
    EXPECT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
    EXPECT_EQ(r.msgids(), range(0, 100));
    // A link that went without a word ends its batches with it too.
    r.recv({"BATCH +2 chathistory #a"});
    r.h.engine.handle_connected();
    EXPECT_TRUE(r.h.engine.batches.empty());
}


// The dead link's last read, fed after the drop, holding our JOIN's echo (the rejoin that link
// asked its page beside), maybe a page, and a line said since: the JOIN joins nothing the next
// link holds. It neither ends nor moves the resume, so the next link asks after the point the
// last one started from, and it queues no WHO for a link that is gone, which the next link
// would write ahead of its CAP LS.
TEST(ResumePoint, ADeadLinksJoinKeepsIt) {
    const std::string live = "@msgid=live;time=2026-03-02T09:00:00.000Z :bob!u@h PRIVMSG #a :now";
    const struct Case {
        const char* name;
        Lines late_page;
        int newest;  // of the messages before the live line, once the next link's page came
    } cases[] = {
        {"the JOIN and a live line", {}, 60},
        {"with a full page", page("d", 1, 100), 100},
        {"with a short page", page("d", 1, 40), 60},
    };
    for (const std::string& caps : {kCaps, kLabelledCaps}) {
        const std::string label = caps == kLabelledCaps ? "@label=l1 " : "";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + caps);
            Resume r;
            r.h.engine.handle_connected();
            r.recv({"CAP * LS :" + caps, "CAP * ACK :" + caps});
            r.h.drain();
            r.recv({":srv 001 me :Welcome"});
            ASSERT_EQ(r.h.sent(), (Lines{"JOIN #a", label + "CHATHISTORY AFTER #a msgid=m0 100"}));
            r.h.engine.handle_disconnected();
            r.recv({":me!u@h JOIN #a"});
            r.recv(c.late_page);
            r.recv({live});
            EXPECT_EQ(r.h.sent(), Lines{});
            EXPECT_EQ(r.h.engine.resume_points, (std::map<std::string, std::string, std::less<>>{{"#a", "msgid=m0"}}));
            r.h.engine.handle_connected();
            EXPECT_EQ(r.h.sent(), (Lines{"CAP LS 302", "NICK me", "USER u 0 * R"}));
            r.recv({"CAP * LS :" + caps, "CAP * ACK :" + caps});
            r.h.drain();
            r.recv({":srv 001 me :Welcome"});
            const std::string next = caps == kLabelledCaps ? "@label=l2 " : "";
            EXPECT_EQ(r.h.sent(), (Lines{"JOIN #a", next + "CHATHISTORY AFTER #a msgid=m0 100"}));
            r.recv({":me!u@h JOIN #a"});
            EXPECT_EQ(r.h.sent(), Lines{"WHO #a"});
            r.recv(page("p", 1, 60, next.empty() ? Wrap::None : Wrap::Label, "l2"));
            EXPECT_EQ(r.h.sent(), Lines{});
            Lines expected = range(0, c.newest);
            expected.push_back("live");
            EXPECT_EQ(r.msgids(), expected);
        }
    }
}

// What the host feeds of a dead link after the drop was heard on that link: a channel with no
// msgid in its log that our JOIN there brought into the model asks from the time of that line,
// however much or little the link heard before.
TEST(ResumePoint, ADeadLinksLastLinesAreWhatItHeardLast) {
    for (const bool heard_before : {false, true}) {
        SCOPED_TRACE(heard_before ? "a line heard before the drop" : "nothing heard after 001");
        Harness h;
        h.register_with({"draft/chathistory", "batch", "message-tags", "server-time"});
        if (heard_before) h.recv("@time=2026-03-02T08:00:00.000Z :srv NOTICE me :hi");
        h.engine.execute(Command{Command::Join{"#b", std::nullopt}});
        h.drain();
        h.engine.handle_disconnected();
        h.recv("@time=2026-03-02T09:00:00.000Z :me!u@h JOIN #b");
        h.engine.handle_connected();
        h.recv_all({"CAP * LS :draft/chathistory batch message-tags server-time",
                    "CAP * ACK :draft/chathistory batch message-tags server-time"});
        h.drain();
        h.recv(":srv 001 me :Welcome");
        EXPECT_EQ(h.sent(), (Lines{"JOIN #b", "CHATHISTORY AFTER #b timestamp=2026-03-02T08:59:59.999Z 100"}));
    }
}

// Every label the resume asks under ends with its link at the latest: that of a page asked for
// a channel that leaves the model before its answer (kicked), and that of a labeled-response
// batch whose page closed (the next page asked) while the link ended before the wrapper did.
// A client that lives for months goes through thousands of links.
TEST(ResumeAnswers, ItsLabelsEndWithTheirLink) {
    Resume kicked;
    Resume wrapped;
    for (int link = 0; link < 50; ++link) {
        SCOPED_TRACE(link);
        const int first = 1 + link * 100;
        const std::string asked = "l" + std::to_string(link + 1);
        // Heard m<first - 1> before it lost the link; the page asked after it never comes.
        ASSERT_EQ(kicked.relink(kLabelledCaps)[1],
                  "@label=" + asked + " CHATHISTORY AFTER #a msgid=m" + std::to_string(first - 1) + " 100");
        kicked.recv({":op!u@h KICK #a me :out", ":me!u@h JOIN #a", said(first + 99)});
        kicked.h.engine.handle_disconnected();
        EXPECT_EQ(kicked.h.engine.pending_labels.size(), 0u);

        // Each link takes one page, wrapped, and asks the next before the wrapper closes.
        const std::string label = "l" + std::to_string(2 * link + 1);
        ASSERT_EQ(wrapped.relink(kLabelledCaps)[1],
                  "@label=" + label + " CHATHISTORY AFTER #a msgid=m" + std::to_string(first - 1) + " 100");
        Lines answer = page("p", first, 100, Wrap::Batch, label);
        answer.pop_back();  // the wrapper's close
        wrapped.recv(answer);
        EXPECT_EQ(wrapped.h.sent().size(), 1u);
        wrapped.h.engine.handle_disconnected();
        EXPECT_EQ(wrapped.h.engine.pending_labels.size(), 0u);
        EXPECT_TRUE(wrapped.h.engine.batch_labels.empty());
    }
    EXPECT_EQ(wrapped.msgids(), range(1, 5000));  // the log's newest 5000, none missing
}

// Without labels a server answers requests in the order it read them, and refuses a request
// it cannot take with a numeric naming only the command: a raw line one parameter short (461),
// or a command it does not know (421). The refused request leaves the line, so each later
// page keeps its own request and the resume goes on.
TEST(ResumeAnswers, ARefusedRequestKeepsTheOrder) {
    for (const std::string refusal : {":srv 461 me CHATHISTORY :Not enough parameters",
                                      ":srv 421 me chathistory :Unknown command"}) {
        SCOPED_TRACE(refusal);
        Resume r;
        r.relink();
        r.h.engine.execute(Command{Command::SendRawLine{"CHATHISTORY LATEST #a *"}});
        r.h.drain();
        r.recv(page("p1", 1, 100));
        ASSERT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
        r.h.events();
        r.recv({refusal});
        EXPECT_EQ(kinds(r.h.events()), std::vector<std::size_t>{ev(Event::RawLine{}).value.index()});
        r.recv(page("p2", 101, 100));
        EXPECT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m200 100"});
        r.recv(page("p3", 201, 10));
        EXPECT_EQ(r.msgids(), range(0, 210));
        EXPECT_TRUE(r.h.engine.resume_points.empty());
    }
}

// A page is full by its items, whatever they are: the TAGMSGs the engine takes itself
// (typing notices, voice frames, bot data, unreadable or not) count as its messages do, so a
// full page of 100 items goes on from the last of them.
TEST(ResumePages, CountEveryItemTheEngineTakesItself) {
    const char* const kTaken[] = {"+typing=active", "+vantaweb/rtc=x", "+draft/bot-cmds={}", "tesselnet/bot-info=x"};
    Lines answer{"BATCH +p chathistory #a"};
    for (int i = 1; i <= 100; ++i) {
        if (i % 10 != 0) {
            answer.push_back(said(i, "p"));
            continue;
        }
        answer.push_back("@batch=p;msgid=m" + std::to_string(i) + ";time=" + stamp(i) + ";" + kTaken[i / 10 % 4] +
                         " :bob!u@h TAGMSG #a");
    }
    answer.push_back("BATCH -p");
    Resume r;
    r.relink();
    r.recv(answer);
    EXPECT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
}

}  // namespace
}  // namespace tessel::testing

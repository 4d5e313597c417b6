// The resume after a reconnect: which answers are its pages, where it starts again after a
// drop, and when it ends.
#include <gtest/gtest.h>

#include "engine_harness.hpp"

namespace tessel::testing {
namespace {

using Lines = std::vector<std::string>;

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

// A failure that answers the resume's request, or its request timing out, ends that channel's
// resume for this link without a word to the host; the next link starts from what was heard
// after it. A failure that answers another request ends nothing.
TEST(ResumeAnswers, AFailureOrTimeoutEndsTheResumeForThisLink) {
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resume r;
        r.relink(c.caps);
        for (const std::string& raw : c.host_requests) r.h.engine.execute(Command{Command::SendRawLine{raw}});
        r.h.drain();
        r.recv(c.answer);
        EXPECT_EQ(r.h.engine.resume_fetches.contains("#a"), !c.ends);
        r.h.events();
        if (c.ends) {
            // Whatever comes next is no page of it.
            r.recv(page("late", 1, 100));
            EXPECT_EQ(r.h.sent(), Lines{});
        }
    }
    // The request times out.
    Resume r;
    r.relink(kLabelledCaps);
    r.h.engine.tick(30000, 0);
    EXPECT_TRUE(r.h.engine.resume_fetches.empty());
    EXPECT_TRUE(r.h.events().empty());  // no command_timed_out: the host asked nothing
    // A second 001 on that link (a bouncer's) asks nothing the link asked already.
    r.h.drain();  // the keepalive's PING
    r.recv({":srv 001 me :Welcome"});
    EXPECT_EQ(r.h.sent(), Lines{"JOIN #a"});
    r.recv({"@msgid=live;time=2026-03-02T09:00:00.000Z :bob!u@h PRIVMSG #a :now"});
    r.h.engine.handle_disconnected();
    EXPECT_EQ(r.relink(kLabelledCaps), (Lines{"JOIN #a", "@label=l2 CHATHISTORY AFTER #a msgid=live 100"}));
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

// A page that brings nothing new ends the resume, and no request goes out twice on one link.
TEST(ResumePages, EndWhenAPageBringsNothingNew) {
    const auto ending_with = [](Lines lines, const std::string& last) {
        lines.insert(lines.end() - 1, last);
        return lines;
    };
    Lines heard_live;  // live lines heard while the second page was asked
    for (int i = 1; i <= 100; ++i)
        heard_live.push_back("@msgid=live" + std::to_string(i) + " :bob!u@h PRIVMSG #a :" + std::to_string(i));
    Lines repeated{"BATCH +q chathistory #a"};
    for (int i = 1; i <= 100; ++i)
        repeated.push_back("@batch=q;msgid=live" + std::to_string(i) + " :bob!u@h PRIVMSG #a :" + std::to_string(i));
    repeated.push_back("BATCH -q");
    const struct Case {
        const char* name;
        Lines second;  // the answer to "AFTER msgid=m100"
    } cases[] = {
        {"ending at its anchor", ending_with(page("q", 1000, 99), said(100, "q"))},
        {"all heard live meanwhile", repeated},
        {"ending where an earlier page was asked", ending_with(page("q", 200, 99), said(0, "q"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Resume r;
        r.relink();
        r.recv(page("p", 1, 100));
        ASSERT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
        r.recv(heard_live);
        r.recv(c.second);
        EXPECT_EQ(r.h.sent(), Lines{});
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

// What the dead link's bytes open stays shut: the next link's batch of the same reference is
// its own, and its page is taken whole.
TEST(ResumePages, ABatchReadWhileDownSwallowsNothing) {
    Resume r;
    r.recv({"BATCH +1 chathistory #a"});
    EXPECT_TRUE(r.h.engine.batches.empty());
    r.relink();
    r.recv(page("1", 1, 100));
    EXPECT_EQ(r.h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
    EXPECT_EQ(r.msgids(), range(0, 100));
    // A link that went without a word ends its batches with it too.
    r.recv({"BATCH +2 chathistory #a"});
    r.h.engine.handle_connected();
    EXPECT_TRUE(r.h.engine.batches.empty());
}

}  // namespace
}  // namespace tessel::testing

// Batches: holding, history replay, multiline joining, limits and nesting.
#include "engine_harness.hpp"

namespace tessel::testing {
namespace {

using Events = std::vector<Event>;

// Fixture: every test starts registered and joined to #a and #b, with the join events drained so
// the assertions see only what the test's own lines produce.
struct Batches : ::testing::Test {
    Harness h;
    void SetUp() override {
        h.register_with();
        h.recv(":me!u@h JOIN #a");
        h.recv(":me!u@h JOIN #b");
        h.drain();
    }
    // at() throws for a channel the model does not hold, so only joined channels can be read this
    // way.
    const MessageLog& log(const std::string& channel) { return h.engine.model.channels.at(channel).log; }
    // Gathers each logged message's text in log order, so a whole log can be compared in one
    // expectation.
    std::vector<std::string> texts(const std::string& channel) {
        std::vector<std::string> out;
        for (const LogMessage& message : log(channel).messages) out.emplace_back(message.text());
        return out;
    }
};

// Lines inside a chathistory batch are held: no event and no log entry until BATCH -h. Closing it
// applies each held message in arrival order, marks it historical and leaves the unread count at
// zero.
TEST_F(Batches, ChathistoryIsHeldThenAppliedAsHistory) {
    h.recv("BATCH +h chathistory #a");
    h.recv("@batch=h;msgid=1 :bob!u@h PRIVMSG #a :one");
    h.recv("@batch=h;msgid=2 :bob!u@h PRIVMSG #a :two");
    EXPECT_TRUE(h.events().empty());
    EXPECT_TRUE(log("#a").messages.empty());
    h.recv("BATCH -h");
    EXPECT_EQ(kinds(h.events()), (std::vector<std::size_t>{6, 6}));
    ASSERT_EQ(log("#a").messages.size(), 2u);
    for (const LogMessage& message : log("#a").messages) EXPECT_TRUE(message.historical);
    EXPECT_EQ(h.engine.model.channels.at("#a").unread, 0u);
}

// An inner multiline batch is joined and applied when it closes, without waiting for its outer
// batch. The historical flag comes from the outer type: chathistory makes it history, netjoin does
// not.
TEST_F(Batches, NestedMultilineInHistoryIsJoinedAndHistorical) {
    struct Case {
        std::string outer_type;
        bool historical;
    };
    for (const Case& c : {Case{"chathistory", true}, Case{"netjoin", false}}) {
        // A fresh harness for each case keeps the two logs apart; the fixture's h is not used
        // here.
        Harness fresh;
        fresh.register_with();
        fresh.recv(":me!u@h JOIN #a");
        fresh.drain();
        fresh.recv("BATCH +o " + c.outer_type + " #a");
        fresh.recv("@batch=o BATCH +m draft/multiline #a");
        fresh.recv("@batch=m;msgid=x :bob!u@h PRIVMSG #a :hello");
        fresh.recv("@batch=m :bob!u@h PRIVMSG #a :world");
        fresh.recv("BATCH -m");
        const auto& messages = fresh.engine.model.channels.at("#a").log.messages;
        // The outer batch "o" is never closed, so one entry here proves the message was applied at
        // BATCH -m.
        ASSERT_EQ(messages.size(), 1u) << c.outer_type;  // applied before the outer batch closes
        EXPECT_EQ(messages.begin()->text(), "hello\nworld");
        // The opening line carries no msgid, so the first inner line supplies it.
        EXPECT_EQ(messages.begin()->msgid(), "x");
        EXPECT_EQ(messages.begin()->historical, c.historical) << c.outer_type;
    }
}

// A multiline message's msgid, time and client-only tags come on the batch's opening line; a
// tag that line lacks may still come from the first inner line.
TEST(MultilineTags, TheOpeningLineTagsTheMessage) {
    using Seen = std::tuple<std::string, std::optional<std::string>, std::uint64_t, std::optional<std::string>,
                            std::optional<std::string>>;  // text, msgid, time, account, reply_to
    // Log times are milliseconds, so the case times one second before and after this one show up
    // as t5 - 1000 and t5 + 1000.
    const std::uint64_t t5 = 1772442005000;  // 2026-03-02T09:00:05.000Z
    // Second case: the opening line gives msgid=ml, and the first inner line fills in the time (t5
    // + 1000) and the reply, while its own msgid "inner" loses to ml. The second line's tags are
    // ignored, and the account stays empty because no line gives it.
    const std::string opening = "@msgid=ml;time=2026-03-02T09:00:05.000Z;account=bobacct;+draft/reply=m0";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<Seen> log;
    } cases[] = {
        {"live",
         {opening + " :bob!u@h BATCH +m draft/multiline #a", "@batch=m :bob!u@h PRIVMSG #a :l1",
          "@batch=m :bob!u@h PRIVMSG #a :l2", "BATCH -m"},
         {{"l1\nl2", "ml", t5, "bobacct", "m0"}}},
        {"the opening line wins, the first line fills in",
         {"@msgid=ml;+x :bob!u@h BATCH +m draft/multiline #a",
          "@batch=m;msgid=inner;time=2026-03-02T09:00:06.000Z;+draft/reply=r :bob!u@h PRIVMSG #a :l1",
          "@batch=m;msgid=second :bob!u@h PRIVMSG #a :l2", "BATCH -m"},
         {{"l1\nl2", "ml", t5 + 1000, std::nullopt, "r"}}},
        {"inside a history page, in time order",
         {"BATCH +h chathistory #a", "@batch=h;msgid=a;time=2026-03-02T09:00:04.000Z :bob!u@h PRIVMSG #a :a",
          "@batch=h;" + opening.substr(1) + " :bob!u@h BATCH +m draft/multiline #a", "@batch=m :bob!u@h PRIVMSG #a :l1",
          "@batch=m :bob!u@h PRIVMSG #a :l2", "BATCH -m",
          "@batch=h;msgid=c;time=2026-03-02T09:00:06.000Z :bob!u@h PRIVMSG #a :c", "BATCH -h"},
         {{"a", "a", t5 - 1000, std::nullopt, std::nullopt},
          {"l1\nl2", "ml", t5, "bobacct", "m0"},
          {"c", "c", t5 + 1000, std::nullopt, std::nullopt}}},
        {"fetched again, stored once",
         {opening + " :bob!u@h BATCH +m draft/multiline #a", "@batch=m :bob!u@h PRIVMSG #a :l1", "BATCH -m",
          "BATCH +h chathistory #a", "@batch=h;" + opening.substr(1) + " :bob!u@h BATCH +m2 draft/multiline #a",
          "@batch=m2 :bob!u@h PRIVMSG #a :l1", "BATCH -m2", "BATCH -h"},
         {{"l1", "ml", t5, "bobacct", "m0"}}},
    };
    // Each case runs on its own harness joined to #a. The log is then read back as tuples so that
    // text, msgid, time and tags are checked together.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.register_with();
        h.recv(":me!u@h JOIN #a");
        for (const std::string& line : c.lines) h.recv(line);
        // Turns the optional string_view accessors into owned optional strings, so that the tuples
        // compare by value.
        auto copy = [](std::optional<std::string_view> v) { return v ? std::optional<std::string>(*v) : std::nullopt; };
        std::vector<Seen> log;
        for (const LogMessage& m : h.engine.model.channels.at("#a").log.messages)
            log.emplace_back(std::string(m.text()), copy(m.msgid()), m.key.time_ms, copy(m.account()),
                             copy(m.reply_to()));
        // In the last case the replayed multiline carries msgid ml again, so the history copy is
        // dropped and "l1" is stored once.
        EXPECT_EQ(log, c.log);
    }
    // Its msgid is there to react to.
    Harness h;
    h.register_with();
    // A reaction whose reply tag names ml reaches the stored multiline message, which shows that
    // it kept the opening line's msgid.
    h.recv_all({":me!u@h JOIN #a", opening + " :bob!u@h BATCH +m draft/multiline #a",
                "@batch=m :bob!u@h PRIVMSG #a :l1", "BATCH -m"});
    h.drain();
    h.recv("@+draft/react=👍;+draft/reply=ml :carol!u@h TAGMSG #a");
    EXPECT_EQ(h.events(), std::vector<Event>{model_changed(Change::MessageReacted{"#a", "ml"})});
}

// Consecutive lines with the same command and target form one run. The concat tag joins without a
// newline, giving "helloworld". A change of command (NOTICE) or target (#b) starts a new run, so
// #a logs two entries and #b logs one.
TEST_F(Batches, MultilineRuns) {
    h.recv("BATCH +m draft/multiline #a");
    h.recv("@batch=m :bob!u@h PRIVMSG #a :hello");
    h.recv("@batch=m;draft/multiline-concat :bob!u@h PRIVMSG #a :world");
    h.recv("@batch=m :bob!u@h privmsg #a :again");  // letter case of the word does not break a run
    h.recv("@batch=m :bob!u@h NOTICE #a :notice");
    h.recv("@batch=m :bob!u@h PRIVMSG #b :b1");
    h.recv("@batch=m :bob!u@h PRIVMSG #b :b2");
    h.recv("BATCH -m");
    EXPECT_EQ(texts("#a"), (std::vector<std::string>{"helloworld\nagain", "notice"}));
    EXPECT_EQ(texts("#b"), (std::vector<std::string>{"b1\nb2"}));
}

// Traced: the textless first PRIVMSG absorbs ":x" and still has no text. TAGMSG breaks the run and
// stands alone, and y and z then join into "y\nz", which makes three results.
TEST(MultilineJoin, FirstLineWithoutTextTakesNoText) {
    auto joined = join_multiline({msg(":b PRIVMSG #a"), msg(":b PRIVMSG #a :x"), msg(":b TAGMSG #a"),
                                  msg(":b PRIVMSG #a :y"), msg(":b PRIVMSG #a :z")});
    ASSERT_EQ(joined.size(), 3u);
    EXPECT_EQ(joined[0], msg(":b PRIVMSG #a"));
    EXPECT_EQ(joined[1], msg(":b TAGMSG #a"));
    EXPECT_EQ(joined[2], msg(":b PRIVMSG #a :y\nz"));
}

// Within one batch, the three lines with msgid "same" are held once, while both lines without a
// msgid are held. That makes 3 held messages and 3 events when the batch closes.
TEST_F(Batches, DuplicateMsgidsWithinOneBatchOnly) {
    h.recv("BATCH +x custom");
    for (int i = 0; i < 3; ++i) h.recv("@batch=x;msgid=same :bob!u@h PRIVMSG #a :dup");
    h.recv("@batch=x :bob!u@h PRIVMSG #a :no id");
    h.recv("@batch=x :bob!u@h PRIVMSG #a :no id");
    EXPECT_EQ(h.engine.batches.at("x").held.size(), 3u);
    h.recv("BATCH -x");
    EXPECT_EQ(kinds(h.events()).size(), 3u);
}

// Without msgid a message is a duplicate only inside a batch, and only of one the log held
// before that batch opened: a replay overlapping the log is stored once, and a line said twice,
// live or within one replay, stays twice.
TEST(BatchDuplicates, MessagesWithoutMsgidAreComparedOnlyWithWhatPrecededTheirBatch) {
    // Two times one millisecond apart. Repeated lines share a time, so only the batch rule decides
    // whether they are kept.
    const std::string t1 = "@time=2026-03-02T09:00:00.001Z";
    const std::string t2 = "@time=2026-03-02T09:00:00.002Z";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> texts;
    } cases[] = {
        {"said twice live in one millisecond", {t1 + " :bob!u@h PRIVMSG #a :}", t1 + " :bob!u@h PRIVMSG #a :}"},
         {"}", "}"}},
        {"a playback overlapping the log",
         {t1 + " :bob!u@h PRIVMSG #a :one", "BATCH +p znc.in/playback #a", t1 + ";batch=p :bob!u@h PRIVMSG #a :one",
          t2 + ";batch=p :bob!u@h PRIVMSG #a :+1", t2 + ";batch=p :bob!u@h PRIVMSG #a :+1", "BATCH -p"},
         {"one", "+1", "+1"}},
        {"a history page overlapping the log",
         {t1 + " :bob!u@h PRIVMSG #a :one", "BATCH +h chathistory #a", t1 + ";batch=h :bob!u@h PRIVMSG #a :one",
          t2 + ";batch=h :bob!u@h PRIVMSG #a :+1", t2 + ";batch=h :bob!u@h PRIVMSG #a :+1", "BATCH -h"},
         {"one", "+1", "+1"}},
        {"one buffer played back twice",
         {"BATCH +p znc.in/playback #a", t1 + ";batch=p :bob!u@h PRIVMSG #a :x", t1 + ";batch=p :bob!u@h PRIVMSG #a :x",
          "BATCH -p", "BATCH +q znc.in/playback #a", t1 + ";batch=q :bob!u@h PRIVMSG #a :x",
          t1 + ";batch=q :bob!u@h PRIVMSG #a :x", "BATCH -q"},
         {"x", "x"}},
    };
    // Traced: the live repeat keeps both. In both replays, "one" matches the line logged before
    // the batch and is stored once, while the in-batch "+1" pair stays twice. The second
    // playback's two x lines match those logged before it, so only two remain.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.register_with();
        h.recv(":me!u@h JOIN #a");
        for (const std::string& line : c.lines) h.recv(line);
        std::vector<std::string> texts;
        for (const LogMessage& message : h.engine.model.channels.at("#a").log.messages)
            texts.emplace_back(message.text());
        EXPECT_EQ(texts, c.texts);
    }
}

// A history batch for #a under `ref` holding m<first> onwards, `count` of them, then `last`.
std::vector<std::string> history_page(const std::string& ref, int first, int count,
                                      std::vector<std::string> last = {}, const std::string& label = "") {
    // label, if given, ends in a space and is prefixed to the opening line. For example,
    // history_page("p", 1, 3) gives the opening line, m1 to m3, then "BATCH -p".
    std::vector<std::string> lines{label + "BATCH +" + ref + " chathistory #a"};
    for (int i = first; i < first + count; ++i)
        lines.push_back("@batch=" + ref + ";msgid=m" + std::to_string(i) + " :bob!u@h PRIVMSG #a :x");
    // The extra lines go just before the closing line, for example a multiline item that ends the
    // page.
    lines.insert(lines.end(), last.begin(), last.end());
    lines.push_back("BATCH -" + ref);
    return lines;
}

// The resume asks for the next page after the newest msgid of a page that came back full, until
// one comes back short, however many the log keeps. Answers to other requests (a labelled one,
// any once the resume is done) go on no further.
TEST(ResumePages, FollowEachOtherWhileFull) {
    using Lines = std::vector<std::string>;
    // One round: the lines received, then the exact lines expected to have been sent after them.
    struct Step {
        Lines lines;
        Lines sent;
    };
    // After a full first page of m1 to m100, the next request starts after m100 with the same
    // limit.
    const Lines next100{"CHATHISTORY AFTER #a msgid=m100 100"};
    // A multiline message is one item, its msgid on its opening line.
    const Lines multiline{"@batch=p;msgid=ml BATCH +ml draft/multiline #a", "@batch=ml :bob!u@h PRIVMSG #a :line",
                          "BATCH -ml"};
    // logged counts the m0 line sent before the link drops, and retention caps it. Examples: 1 +
    // 100 + 30 = 131; 1 + 100 + 100 + 50 = 251, cut to 150; the labelled page adds 100 but is not
    // followed, 1 + 100 + 100 = 201; 1 + 99 + 1 multiline = 101.
    const struct Case {
        const char* name;
        std::uint64_t retention;
        std::vector<Step> steps;
        std::size_t logged;
        std::string isupport = "";
        std::string limit = "100";  // of the first page
    } cases[] = {
        {"130 missed", 5000, {{history_page("p", 1, 100), next100}, {history_page("q", 101, 30), {}}}, 131},
        {"more than the log keeps", 150,
         {{history_page("p", 1, 100), next100},
          {history_page("q", 101, 100), {"CHATHISTORY AFTER #a msgid=m200 100"}},
          {history_page("r", 201, 50), {}}},
         150},
        {"the host's labelled page first", 5000,
         {{history_page("h", 201, 100, {}, "@label=l9 "), {}}, {history_page("p", 1, 100), next100}}, 201},
        {"a multiline message last", 5000,
         {{history_page("p", 1, 99, multiline), {"CHATHISTORY AFTER #a msgid=ml 100"}}}, 101},
        {"a full page once the resume is done", 5000,
         {{history_page("p", 1, 5), {}}, {history_page("q", 101, 100), {}}}, 106},
        {"a server that gives 50 a page", 5000,
         {{history_page("p", 1, 50), {"CHATHISTORY AFTER #a msgid=m50 50"}}, {history_page("q", 51, 49), {}}}, 100,
         "CHATHISTORY=50", "50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config config = basic_config();
        config.retention = c.retention;
        Harness h(config);
        h.register_with({"draft/chathistory", "batch", "message-tags"}, c.isupport);
        h.recv_all({":me!u@h JOIN #a", "@msgid=m0 :bob!u@h PRIVMSG #a :before"});
        // Drops and restores the link, then negotiates the caps, so that the welcome triggers the
        // rejoin and a resume request after the newest msgid, m0.
        h.engine.handle_disconnected();
        h.engine.handle_connected();
        for (const std::string cap : {"CAP * LS :", "CAP * ACK :"})
            h.recv(cap + "draft/chathistory batch message-tags");
        h.drain();
        h.recv(":srv 001 me :Welcome");
        // The first request's limit is 100 by default and 50 when ISUPPORT advertises
        // CHATHISTORY=50.
        ASSERT_EQ(h.sent(), (Lines{"JOIN #a", "CHATHISTORY AFTER #a msgid=m0 " + c.limit}));
        for (const Step& step : c.steps) {
            for (const std::string& line : step.lines) h.recv(line);
            EXPECT_EQ(h.sent(), step.sent);
        }
        EXPECT_EQ(h.engine.model.channels.at("#a").log.messages.size(), c.logged);
    }
}

// A page asked on a link that ends is not continued on the next, which asks afresh.
TEST(ResumePages, EndWithTheirLink) {
    using Lines = std::vector<std::string>;
    Harness h;
    h.register_with({"draft/chathistory", "batch", "message-tags"});
    h.recv_all({":me!u@h JOIN #a", "@msgid=m0 :bob!u@h PRIVMSG #a :before"});
    // Reconnects with the given caps and returns what was sent after the welcome.
    auto relink = [&h](const std::string& caps) {
        h.engine.handle_disconnected();
        h.engine.handle_connected();
        h.recv_all({"CAP * LS :" + caps, "CAP * ACK :" + caps});
        h.drain();
        h.recv(":srv 001 me :Welcome");
        return h.sent();
    };
    EXPECT_EQ(relink("draft/chathistory batch message-tags"), (Lines{"JOIN #a", "CHATHISTORY AFTER #a msgid=m0 100"}));
    for (const std::string& line : history_page("p", 1, 100)) h.recv(line);
    EXPECT_EQ(h.sent(), Lines{"CHATHISTORY AFTER #a msgid=m100 100"});
    // Without draft/chathistory, the new link only rejoins. The full page that arrives afterwards
    // under "q" is not continued, and no resume fetch stays pending.
    EXPECT_EQ(relink("batch message-tags"), Lines{"JOIN #a"});
    for (const std::string& line : history_page("q", 101, 100)) h.recv(line);
    EXPECT_TRUE(h.sent().empty());
    EXPECT_TRUE(h.engine.resume_fetches.empty());
}

// A batch holds at most 1024 messages. Messages 1024 to 1029 are dropped and the batch is flagged
// as overflowed, so closing it logs 1024 entries ending with "1023".
TEST_F(Batches, MemberLimit) {
    h.recv("BATCH +x custom");
    for (int i = 0; i < 1030; ++i)
        h.recv("@batch=x;msgid=m" + std::to_string(i) + " :bob!u@h PRIVMSG #a :" + std::to_string(i));
    EXPECT_EQ(h.engine.batches.at("x").held.size(), 1024u);
    EXPECT_TRUE(h.engine.batches.at("x").overflowed);
    h.recv("BATCH -x");
    EXPECT_EQ(log("#a").messages.size(), 1024u);
    EXPECT_EQ(log("#a").messages.rbegin()->text(), "1023");
}

// At most 64 batches stay open, so the 65th opening is ignored. A message naming it is applied at
// once, and its closing line yields nothing.
TEST_F(Batches, OpenBatchLimit) {
    for (int i = 0; i < 64; ++i) h.recv("BATCH +b" + std::to_string(i) + " custom");
    h.recv("BATCH +late custom");
    EXPECT_EQ(h.engine.batches.size(), 64u);
    h.recv("@batch=late :bob!u@h PRIVMSG #a :at once");
    EXPECT_EQ(kinds(h.events()), std::vector<std::size_t>{6});
    h.recv("BATCH -late");
    EXPECT_TRUE(h.events().empty());
}

// A second opening under a live reference is ignored, so the type stays t1 and "two" joins the
// first batch. The first closing applies both messages, and the second closing finds nothing to
// apply.
TEST_F(Batches, RepeatedOpeningKeepsTheFirst) {
    h.recv("BATCH +r t1");
    h.recv("@batch=r :bob!u@h PRIVMSG #a :one");
    h.recv("BATCH +r t2");
    h.recv("@batch=r :bob!u@h PRIVMSG #a :two");
    EXPECT_EQ(h.engine.batches.at("r").batch_type, "t1");
    h.recv("BATCH -r");
    h.recv("BATCH -r");
    EXPECT_EQ(texts("#a"), (std::vector<std::string>{"one", "two"}));
}

TEST_F(Batches, IrregularLinesAreAbsorbed) {
    // Lines with no reference, no +/- sign or no type, and the closing of a batch that was never
    // opened, all leave the batch table empty.
    h.recv_all({"BATCH", "BATCH :", "BATCH xyz t", "BATCH +notype", "BATCH -never"});
    EXPECT_TRUE(h.engine.batches.empty());
    h.recv("BATCH + t");  // opens under the empty reference, which no message can join
    EXPECT_EQ(h.engine.batches.count(""), 1u);
    // Even an empty batch tag does not join the batch under the empty reference, so the message is
    // applied live.
    h.recv("@batch= :bob!u@h PRIVMSG #a :live");
    EXPECT_EQ(kinds(h.events()), std::vector<std::size_t>{6});
    h.recv("BATCH -");
    EXPECT_TRUE(h.engine.batches.empty());
    h.recv("@batch=nowhere :bob!u@h PRIVMSG #a :live too");
    EXPECT_EQ(kinds(h.events()), std::vector<std::size_t>{6});
}

// p opens under q, which does not exist yet, then q opens under p, so the parents form a loop. The
// message in r is applied when r closes and is logged as live, not historical.
TEST_F(Batches, ParentCycleEndsLive) {
    h.recv("@batch=q BATCH +p custom");
    h.recv("@batch=p BATCH +q custom");
    h.recv("@batch=p BATCH +r custom");
    h.recv("@batch=r :bob!u@h PRIVMSG #a :in r");
    h.recv("BATCH -r");
    ASSERT_EQ(log("#a").messages.size(), 1u);
    EXPECT_FALSE(log("#a").messages.begin()->historical);
}

}  // namespace
}  // namespace tessel::testing

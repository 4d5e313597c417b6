/*
 * Tests how the model tracks per-person state (typing, away, account, username, host, real name,
 * metadata) and channel renames. Each test feeds protocol lines and checks both the stored values
 * and the Changes reported. The UserState fixture joins three channels and then replays name
 * replies, so bob is a member of all three while me is listed only in #a. Senders and targets in
 * mixed case resolve to lowercase keys.
 */
#include "model_fixture.hpp"

namespace tessel::test {
namespace {

class UserState : public ModelTest {
protected:
    void SetUp() override {
        // Only #a's reply lists me, so changes to our own person report #a alone, while changes to
        // bob report all three channels.
        setup({":me!u@h JOIN #b", ":me!u@h JOIN #a", ":me!u@h JOIN #c", ":x 353 me = #a :me bob",
               ":x 353 me = #b :bob", ":x 353 me = #c :bob"});
    }
};

TEST(TypingMembers, SetAndClear) {
    Model model = Model::make("me", 10);
    model.channel_entry("#a", "#a");
    model.conversation_entry("#a", "#a");  // a key held as both: the channel's set is the one
    model.conversation_entry("bob", "bob");
    // Returns true only when the set changes, so a repeated add returns false. The add lands in
    // the channel's set and leaves the conversation with the same key empty.
    EXPECT_TRUE(model.set_typing_member("#a", "bob", true));
    EXPECT_FALSE(model.set_typing_member("#a", "bob", true));
    EXPECT_TRUE(model.conversations.at("#a").typing.empty());
    EXPECT_TRUE(model.set_typing_member("bob", "bob", true));
    EXPECT_TRUE(model.set_typing_member("#a", "bob", false));
    EXPECT_FALSE(model.set_typing_member("#a", "bob", false));
    // An unknown key returns false and creates no conversation.
    EXPECT_FALSE(model.set_typing_member("carol", "carol", true));
    EXPECT_FALSE(model.conversations.contains("carol"));
}

TEST_F(UserState, AwayAndAccount) {
    EXPECT_EQ(feed(":Bob!u@h AWAY :lunch"), (Changes{members("#a"), members("#b"), members("#c")}));
    EXPECT_EQ(model.people.at("bob").away, "lunch");
    // An empty trailing parameter stores an empty string, while a bare AWAY resets the value to
    // nullopt.
    feed(":bob!u@h AWAY :");
    EXPECT_EQ(model.people.at("bob").away, "");
    feed(":bob!u@h AWAY");
    EXPECT_EQ(model.people.at("bob").away, std::nullopt);
    EXPECT_EQ(feed(":bob!u@h ACCOUNT bobby").size(), 3u);
    EXPECT_EQ(model.people.at("bob").account, "bobby");
    // An account of * clears the account.
    feed(":bob!u@h ACCOUNT *");
    EXPECT_EQ(model.people.at("bob").account, std::nullopt);

    // A sender in no held channel reports nothing but still gets a person, keyed and named as
    // sent.
    EXPECT_EQ(feed(":stranger!u@h AWAY :x"), Changes{});
    EXPECT_EQ(model.people.at("stranger").away, "x");
    EXPECT_EQ(model.people.at("stranger").nick, "stranger");
}

TEST_F(UserState, OwnAwayAndAccountFollowThePerson) {
    EXPECT_EQ(feed(":ME!u@h ACCOUNT mine"), Changes{members("#a")});
    EXPECT_EQ(model.me.account, "mine");
    EXPECT_EQ(model.me.away, std::nullopt);
    // This writes to me directly; the next change to our person overwrites it from the person
    // record.
    model.me.away = "stale";
    feed(":me!u@h ACCOUNT mine2");
    EXPECT_EQ(model.me.away, std::nullopt);  // refreshed from the person, which was never away
    feed(":me!u@h AWAY :brb");
    EXPECT_EQ(model.me.away, "brb");
    EXPECT_EQ(model.me.account, "mine2");
}

// SETNAME and CHGHOST change the sender's person as AWAY does, ours included, and report each
// channel that holds the sender.
TEST_F(UserState, SetnameAndChghost) {
    // Cases run in order against one model, so each row's expected fields carry over from the rows
    // before it.
    struct Case {
        const char* line;
        const char* person;
        Changes expected;
        std::optional<std::string> username, host, realname;
    } cases[] = {
        {":Bob!u@h SETNAME :Robert Real", "bob", {members("#a"), members("#b"), members("#c")}, "bu", "bh",
         "Robert Real"},
        {":bob!u@h CHGHOST newu new.host", "bob", {members("#a"), members("#b"), members("#c")}, "newu",
         "new.host", "Robert Real"},
        {":ME!u@h CHGHOST mu cloak/me", "me", {members("#a")}, "mu", "cloak/me", std::nullopt},
        {":me!u@h SETNAME :", "me", {members("#a")}, "mu", "cloak/me", ""},
        {":stranger!u@h SETNAME :S", "stranger", {}, std::nullopt, std::nullopt, "S"},
        {":bob!u@h CHGHOST onlyuser", "bob", {}, "newu", "new.host", "Robert Real"},  // too few: nothing
        {":bob!u@h SETNAME", "bob", {}, "newu", "new.host", "Robert Real"},
    };
    // Gives bob username bu, host bh and the displayed nick Bob before the cases run.
    setup({":x 352 me #a bu bh srv Bob H :0 Bob"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(feed(c.line), c.expected);
        const Person& person = model.people.at(c.person);
        EXPECT_EQ(person.username, c.username);
        EXPECT_EQ(person.host, c.host);
        EXPECT_EQ(person.realname, c.realname);
    }
    // The displayed nick is still Bob after every case, including those sent from lowercase bob.
    EXPECT_EQ(model.people.at("bob").nick, "Bob");
}

TEST_F(UserState, Metadata) {
    // A target of * means our own nick: the change names me, and the value is stored on both me
    // and our person.
    EXPECT_EQ(feed(":x METADATA * avatar * :http://a"), Changes{metadata("me", "avatar")});
    EXPECT_EQ(model.me.metadata.at("avatar"), "http://a");
    EXPECT_EQ(model.people.at("me").metadata.at("avatar"), "http://a");
    // The change echoes the target as sent, while the value is stored under the lowercase key. An
    // empty value is kept, and a line with no value removes the key.
    EXPECT_EQ(feed(":x METADATA Bob color * :"), Changes{metadata("Bob", "color")});
    EXPECT_EQ(model.people.at("bob").metadata.at("color"), "");
    EXPECT_TRUE(model.me.metadata.size() == 1);
    feed(":x METADATA bob color *");
    EXPECT_FALSE(model.people.at("bob").metadata.contains("color"));
    EXPECT_EQ(feed(":x METADATA #A topic-url * :u"), Changes{metadata("#A", "topic-url")});
    EXPECT_EQ(chan("#a").metadata.at("topic-url"), "u");
    // An unheld channel, or a line with no key, reports nothing.
    EXPECT_EQ(feed(":x METADATA #zz k * :v"), Changes{});
    EXPECT_EQ(feed(":x METADATA bob"), Changes{});

    EXPECT_EQ(feed(":x 761 me #a k * :v"), Changes{metadata("#a", "k")});
    EXPECT_EQ(chan("#a").metadata.at("k"), "v");
    // A 766 line removes the key whatever trailing parameters follow, and a 760 line for an
    // unknown nick creates that person.
    EXPECT_EQ(feed(":x 766 me #a k * v more :stuff"), Changes{metadata("#a", "k")});
    EXPECT_FALSE(chan("#a").metadata.contains("k"));
    EXPECT_EQ(feed(":x 761 me #zz k * :v"), Changes{});
    EXPECT_EQ(feed(":x 760 me newbie k * :v"), Changes{metadata("newbie", "k")});
    EXPECT_TRUE(model.people.contains("newbie"));
}

TEST_F(UserState, Rename) {
    setup({":bob!u@h PRIVMSG #a :hello", ":x TOPIC #a :t"});
    // The channel moves to the lowercased key #new and keeps the spelling as sent for its name,
    // along with its topic, log and members.
    EXPECT_EQ(feed(":x RENAME #a #New :moved"), Changes{renamed("#a", "#New")});
    EXPECT_FALSE(model.channels.contains("#a"));
    Channel& moved = chan("#new");
    EXPECT_EQ(moved.name, "#New");
    EXPECT_EQ(moved.topic, "t");
    EXPECT_EQ(moved.log.messages.size(), 1u);
    EXPECT_EQ(member_keys("#new"), (std::vector<std::string>{"bob", "me"}));
    // Onto another held channel: that one gives way.
    EXPECT_EQ(feed(":x RENAME #new #b"), Changes{renamed("#new", "#b")});
    EXPECT_EQ(chan("#b").log.messages.size(), 1u);
    // The old #b is dropped, which leaves the moved channel and #c.
    EXPECT_EQ(model.channels.size(), 2u);
    // A rename that changes only case keeps the key and updates just the name.
    EXPECT_EQ(feed(":x RENAME #b #B"), Changes{renamed("#b", "#B")});
    EXPECT_EQ(chan("#b").name, "#B");
    // An unknown source channel, or a missing target, reports nothing.
    EXPECT_EQ(feed(":x RENAME #zz #yy"), Changes{});
    EXPECT_EQ(feed(":x RENAME #b"), Changes{});
    // The moved members are still found by QUIT under the new key.
    EXPECT_EQ(feed(":bob!u@h QUIT"), (Changes{members("#B"), members("#c")}));
}

}  // namespace
}  // namespace tessel::test

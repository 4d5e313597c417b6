"""What a server with chat history, multiline messages and accounts, or a bouncer in front of
one, sends, as a host meets it in the model and the events."""
import pytest

from tessel_client import Client
from wire import feed, sent

T0 = 1772442000000  # 2026-03-02T09:00:00Z
CAPS = "message-tags server-time batch draft/chathistory draft/multiline"


def stamp(second):
    return f"2026-03-02T09:00:{second:02d}.000Z"


def up(c, caps=CAPS):
    c.handle_connected()
    feed(c, f":srv CAP * LS :{caps}")
    requested = [line.split(" ", 2)[2] for line in sent(c) if line.startswith("CAP REQ ")]
    if requested:
        feed(c, f":srv CAP me ACK :{' '.join(requested)}")
    sent(c)
    c.poll_events()


def session(**kwargs):
    c = Client("me", username="u", realname="R", **kwargs)
    c.tick(0, T0)
    up(c)
    feed(c, ":srv 001 me :Welcome", ":me!u@h JOIN #a", ":srv 353 me = #a :me bob")
    sent(c)
    c.poll_events()
    return c


def changes(c):
    events = c.poll_events()
    assert all(e["type"] == "model_changed" for e in events), events
    return [e["change"] for e in events]


def messages(c, channel="#a"):
    return c.model()["channels"][channel]["log"]["messages"]


def test_our_account_follows_900_and_901():
    c = session()
    feed(c, ":srv 900 me me!u@h acct :You are now logged in as acct")
    assert c.poll_events() == [{"type": "logged_in", "account": "acct"}]
    model = c.model()
    assert (model["me"]["account"], model["people"]["me"]["account"]) == ("acct", "acct")
    feed(c, ":srv 901 me me!u@h :You are now logged out")
    assert [e["type"] for e in c.poll_events()] == ["raw_line"]
    model = c.model()
    assert (model["me"]["account"], model["people"]["me"]["account"]) == (None, None)


@pytest.mark.parametrize("line, fields", [
    (":bob!u@h SETNAME :Robert Real", {"realname": "Robert Real"}),
    (":bob!u@h CHGHOST newu new.host", {"username": "newu", "host": "new.host"}),
])
def test_setname_and_chghost_reach_the_person(line, fields):
    c = session()
    feed(c, line)
    assert changes(c) == [{"type": "channel_members_changed", "channel": "#a"}]
    person = c.model()["people"]["bob"]
    assert {key: person[key] for key in fields} == fields


def test_a_read_marker_the_server_does_not_hold_changes_nothing():
    c = session()
    feed(c, ":bob!u@h PRIVMSG #a :hi me", ":srv MARKREAD #a timestamp=" + stamp(1))
    c.poll_events()
    feed(c, ":bob!u@h PRIVMSG #a :again", ":srv MARKREAD #a *")
    assert [e["type"] for e in c.poll_events()] == ["model_changed", "raw_line"]
    chan = c.model()["channels"]["#a"]
    assert (chan["read_marker"], chan["unread"]) == (stamp(1), 1)


def test_a_multiline_message_takes_the_msgid_and_time_of_its_batch():
    c = session()
    feed(c, f"@msgid=ml;time={stamp(5)};+draft/reply=m0 :bob!u@h BATCH +m draft/multiline #a",
         "@batch=m :bob!u@h PRIVMSG #a :first line", "@batch=m :bob!u@h PRIVMSG #a :second line", "BATCH -m",
         "@+draft/react=\U0001F44D;+draft/reply=ml :carl!c@h TAGMSG #a")
    assert [ch["type"] for ch in changes(c)] == ["message_added", "message_reacted"]
    (message,) = messages(c)
    assert (message["msgid"], message["key"]["time_ms"], message["reply_to"], message["text"]) == (
        "ml", T0 + 5000, "m0", "first line\nsecond line")
    assert message["reactions"] == {"\U0001F44D": ["carl"]}


def page(ref, first, count):
    lines = [f":srv BATCH +{ref} chathistory #a"]
    lines += [f"@batch={ref};msgid=h{i};time={stamp(10 + i % 40)} :bob!u@h PRIVMSG #a :{i}"
              for i in range(first, first + count)]
    return lines + [f":srv BATCH -{ref}"]


def test_the_resume_of_a_quiet_channel_fetches_every_page_of_what_was_missed():
    c = session()  # joined, nothing said
    feed(c, f"@time={stamp(6)} :srv PING :x")  # the last line heard; the link dies silently later
    c.tick(41000, T0 + 41000)
    c.handle_disconnected()
    up(c)
    feed(c, ":srv 001 me :Welcome back")
    # From a millisecond before, as a message of that very millisecond may not have reached us.
    assert sent(c) == ["JOIN #a", "CHATHISTORY AFTER #a timestamp=2026-03-02T09:00:05.999Z 100"]
    feed(c, *page("p1", 1, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=h100 100"]
    feed(c, *page("p2", 101, 30))
    assert sent(c) == []
    stored = messages(c)
    assert len(stored) == 130 and all(m["historical"] for m in stored)
    assert c.model()["channels"]["#a"]["unread"] == 0


def test_a_line_said_twice_is_stored_twice_and_a_replay_once():
    c = session()
    feed(c, f"@time={stamp(1)} :bob!u@h PRIVMSG #a :+1", f"@time={stamp(1)} :bob!u@h PRIVMSG #a :+1",
         ":srv BATCH +z znc.in/playback #a",
         f"@batch=z;time={stamp(1)} :bob!u@h PRIVMSG #a :+1", f"@batch=z;time={stamp(1)} :bob!u@h PRIVMSG #a :+1",
         f"@batch=z;time={stamp(2)} :bob!u@h PRIVMSG #a :}}", f"@batch=z;time={stamp(2)} :bob!u@h PRIVMSG #a :}}",
         ":srv BATCH -z")
    assert [m["text"] for m in messages(c)] == ["+1", "+1", "}", "}"]


def test_our_join_of_a_held_channel_lists_its_members_afresh():
    c = session()
    feed(c, ":carl!c@h JOIN #a", ":srv TOPIC #a :kept", ":bob!u@h PRIVMSG #a :kept too")
    c.poll_events()
    # A bouncer got its network back while we stayed attached: carl left meanwhile.
    feed(c, ":srv 001 me :Welcome", ":me!u@h JOIN #a")
    assert [e for e in c.poll_events() if e["type"] == "model_changed"] == [
        {"type": "model_changed", "change": {"type": "channel_joined", "channel": "#a"}},
        {"type": "model_changed", "change": {"type": "channel_members_changed", "channel": "#a"}}]
    assert c.model()["channels"]["#a"]["members"] == {}
    feed(c, ":srv 353 me = #a :me @bob")
    chan = c.model()["channels"]["#a"]
    assert list(chan["members"]) == ["bob", "me"]
    assert (chan["topic"], len(chan["log"]["messages"])) == ("kept", 1)

"""Replies a host meets that the engine reads against what the current link sent and joined:
a nick refusal once the host sent its own nick, the answer to a CAP line of the host's own, a
refused or forwarded rejoin after a reconnect, the server's word on our own away and our away
said again after a reconnect, and negotiation replies read after the link dropped."""
import base64

import pytest

from tessel_client import Client
from wire import feed, sent


def session(nick="me", **kwargs):
    client = Client(nick, username="u", realname="R", **kwargs)
    client.tick(0, 0)
    return client


def register(client, nick="me"):
    client.handle_connected()
    feed(client, ":srv CAP * LS :", f":srv 001 {nick} :Welcome")
    sent(client)
    client.poll_events()


def raw(line):
    """The raw_line event of a line with a source, a command and trailing text."""
    head, text = line.split(" :", 1)
    source, command, *middle = head.split(" ")
    return {"type": "raw_line", "message": {"tags": [], "source": {"name": source[1:], "user": None, "host": None},
                                            "command": command, "params": [*middle, text]}}


@pytest.mark.parametrize("send_own", [
    lambda c: c.set_nick("mine"),
    lambda c: c.send_raw_line("NICK mine"),
], ids=["set_nick", "raw NICK"])
def test_the_hosts_nick_ends_the_fallback_on_its_link(send_own):
    client = session(alt_nicks=["alt1", "alt2"])
    client.handle_connected()
    sent(client)
    feed(client, ":srv 433 * me :Nickname is already in use")
    assert sent(client) == ["NICK alt1"]
    client.poll_events()

    send_own(client)
    assert sent(client) == ["NICK mine"]
    late = ":srv 433 * alt1 :Nickname is already in use"
    feed(client, late)
    assert sent(client) == []  # no NICK alt1_ to rename what the server registers
    assert client.poll_events() == [raw(late)]
    feed(client, ":srv CAP * LS :", ":srv 001 mine :Welcome")
    assert client.model()["me"]["nick"] == "mine"

    # The next link starts over.
    client.handle_disconnected()
    client.handle_connected()
    sent(client)
    client.poll_events()
    feed(client, ":srv 433 * me :Nickname is already in use")
    assert sent(client) == ["NICK alt2"]
    assert client.poll_events() == [{"type": "nick_in_use", "refused": "me", "trying": "alt2"}]


def test_an_early_cap_req_of_the_hosts_own_leaves_sasl_to_run():
    client = session(sasl={"mechanism": "plain", "username": "acct", "password": "pw"})
    client.send_raw_line("CAP REQ :extended-join")
    client.handle_connected()
    assert sent(client) == ["CAP REQ extended-join", "CAP LS 302", "NICK me", "USER u 0 * R"]

    feed(client, ":srv CAP * ACK :extended-join")
    assert sent(client) == []  # no CAP END: the listing has not come yet
    assert client.poll_events() == [{"type": "capabilities_acknowledged", "names": ["extended-join"]}]
    feed(client, ":srv CAP * LS :extended-join sasl=PLAIN")
    assert sent(client) == ["CAP REQ sasl"]
    feed(client, ":srv CAP * ACK :sasl", "AUTHENTICATE +")
    assert sent(client) == ["AUTHENTICATE PLAIN", "AUTHENTICATE " + base64.b64encode(b"\0acct\0pw").decode()]
    feed(client, ":srv 900 me me!u@h acct :You are now logged in", ":srv 903 me :SASL successful")
    assert sent(client) == ["CAP END"]
    assert [e["type"] for e in client.poll_events()] == ["capabilities_acknowledged", "logged_in"]


REFUSALS = ["403", "405", "437", "470", "471", "473", "474", "475", "476", "477", "489", "442"]


def rejoining():
    """Joined #c with one message, then a reconnect whose resume burst has sent JOIN #c."""
    client = session()
    register(client)
    feed(client, ":me!u@h JOIN #c", ":bob!u@h PRIVMSG #c :before the drop")
    client.handle_disconnected()
    client.handle_connected()
    feed(client, ":srv CAP * LS :", ":srv 001 me :Welcome")
    assert "JOIN #c" in sent(client)
    client.poll_events()
    return client


@pytest.mark.parametrize("numeric", REFUSALS)
def test_a_refused_rejoin_removes_the_channel(numeric):
    client = rejoining()
    other = f":srv {numeric} me #elsewhere :Cannot join channel"
    feed(client, other)
    assert client.poll_events() == [raw(other)]

    feed(client, f":srv {numeric} me #c :Cannot join channel")
    assert client.poll_events() == [{"type": "model_changed", "change": {"type": "channel_parted", "channel": "#c"}}]
    assert client.model()["channels"] == {}


@pytest.mark.parametrize("numeric", REFUSALS)
def test_a_rejoin_that_went_through_keeps_the_channel(numeric):
    client = rejoining()
    feed(client, ":me!u@h JOIN #c")
    client.poll_events()
    refusal = f":srv {numeric} me #c :Cannot join channel"
    feed(client, refusal)
    assert client.poll_events() == [raw(refusal)]
    log = client.model()["channels"]["#c"]["log"]["messages"]
    assert "before the drop" in [m["text"] for m in log]


@pytest.mark.parametrize("before, reply, away", [
    (lambda c: c.set_away("brb"), "306", "brb"),
    (lambda c: None, "306", ""),
    (lambda c: c.set_away(), "305", None),
], ids=["306 after set_away", "306 without an AWAY", "305 after set_away()"])
def test_305_and_306_set_our_own_away(before, reply, away):
    client = session()
    register(client)
    feed(client, ":me!u@h JOIN #c", ":srv 353 me = #c :me bob", ":me!u@h AWAY :set by a line")
    client.poll_events()
    before(client)
    sent(client)
    feed(client, f":srv {reply} me :Away status")
    assert client.poll_events() == [{"type": "model_changed", "change": {"type": "channel_members_changed", "channel": "#c"}}]
    assert client.model()["me"]["away"] == away
    assert client.model()["people"]["me"]["away"] == away


def test_a_forward_leaves_the_channel_for_its_target():
    client = rejoining()
    feed(client, ":srv 470 me #c #overflow :You may not join this channel, so you are transferred",
         ":me!u@h JOIN #overflow")
    assert [e["change"] for e in client.poll_events()] == [{"type": "channel_parted", "channel": "#c"},
                                                         {"type": "channel_joined", "channel": "#overflow"}]
    assert list(client.model()["channels"]) == ["#overflow"]


def unanswered(text=None):
    """Our last AWAY, taken by a link that drops before the server answers it."""
    def give(client):
        client.set_away(text)
        sent(client)
    return give


@pytest.mark.parametrize("before_drop, while_down, lines, reply, away", [
    (lambda c: None, lambda c: None, ["JOIN #c", "AWAY :gone fishing"], "306", "gone fishing"),
    (lambda c: None, lambda c: c.set_away("later"), ["JOIN #c", "AWAY later"], "306", "later"),
    (lambda c: None, lambda c: c.set_away(), ["JOIN #c", "AWAY"], "305", None),
    (unanswered(), lambda c: None, ["JOIN #c"], None, None),
    (unanswered(), lambda c: c.set_away("later"), ["JOIN #c", "AWAY later"], "306", "later"),
    (unanswered("new text"), lambda c: None, ["JOIN #c", "AWAY :new text"], "306", "new text"),
], ids=["away", "set_away while down", "set_away() while down", "back, its 305 lost",
        "back, its 305 lost, then set_away while down", "away anew, its 306 lost"])
def test_our_away_is_said_again_after_a_reconnect(before_drop, while_down, lines, reply, away):
    client = session()
    register(client)
    feed(client, ":me!u@h JOIN #c")
    client.set_away("gone fishing")
    sent(client)
    feed(client, ":srv 306 me :You have been marked as being away")
    before_drop(client)
    client.handle_disconnected()
    while_down(client)
    client.handle_connected()
    feed(client, ":srv CAP * LS :")
    sent(client)
    feed(client, ":srv 001 me :Welcome")
    assert sent(client) == lines
    if reply:
        feed(client, f":srv {reply} me :Away status")
    assert client.model()["me"]["away"] == away


def test_negotiation_replies_read_after_the_drop_are_raw_lines():
    client = session(sasl={"mechanism": "plain", "username": "acct", "password": "pw"})
    client.handle_connected()
    feed(client, ":srv CAP * LS :sasl", ":srv CAP * ACK :sasl")
    sent(client)
    client.handle_disconnected()
    client.poll_events()

    # The last bytes of the dead link's read, fed after the host told of the drop.
    late = [":srv CAP * ACK :echo-message", "AUTHENTICATE +", ":srv 904 me :SASL authentication failed"]
    feed(client, *late, "PING :late")
    assert [e["type"] for e in client.poll_events()] == ["raw_line"] * 3
    client.handle_connected()
    assert sent(client) == ["PONG late", "CAP LS 302", "NICK me", "USER u 0 * R"]
    feed(client, ":srv CAP * LS :sasl", ":srv CAP * ACK :sasl", "AUTHENTICATE +")
    payload = base64.b64encode(b"\0acct\0pw").decode()
    assert sent(client) == ["CAP REQ sasl", "AUTHENTICATE PLAIN", "AUTHENTICATE " + payload]

"""A bouncer (Debian's ZNC) in front of InspIRCd: it keeps its channel buffer after playing it
back, so every attach replays all of it, without msgids, and each message is still stored once
while a line said twice is stored twice; and when it gets the network back while we stay
attached, its new JOIN and NAMES list the channel's members afresh."""
import contextlib
import time

import pytest

import local_servers
import znc as znc_ircd


@contextlib.contextmanager
def running_znc(irc_port, nick):
    """ZNC started in front of the server at `irc_port`, once it holds `nick` there."""
    server = znc_ircd.znc(irc_port, nick)
    try:
        server.start()
        deadline = time.monotonic() + 10
        with local_servers.RawIrc(irc_port, f"{nick}l") as lookout:
            while not lookout.ison(nick):
                assert time.monotonic() < deadline, f"ZNC did not reach the IRC server:\n{server.output()}"
                time.sleep(0.05)  # its connecting is announced to nobody
        yield server
    finally:
        server.stop()


@pytest.fixture
def bouncer(services, unique):
    with running_znc(services.port, unique("bounced")) as server:
        yield server


def attach(net, bouncer, channel):
    peer = net.peer("ours", bouncer.port, nick=bouncer.nick, password=bouncer.password)
    peer.follow_reconnects = False
    net.connect(peer)
    peer.do("join", channel)
    peer.wait_change("channel_joined", channel=channel)
    return peer


def members(peer, channel):
    return set(peer.model()["channels"][channel]["members"])


def said(peer, channel):
    return [m["text"] for m in peer.model()["channels"][channel]["log"]["messages"] if m["kind"]["type"] == "privmsg"]


def params_of(line):
    """A received line's command and parameters, past its tags and source."""
    words = line.split(" ", 1)[1] if line.startswith("@") else line
    words = words.split(" ", 1)[1] if words.startswith(":") else words
    head, colon, trailing = words.partition(" :")
    return head.split(" ") + ([trailing] if colon else [])


def played_back(lines, channel):
    """Whether `lines` hold a whole playback batch of `channel`."""
    opened = [p[1][1:] for p in map(params_of, lines) if p[0] == "BATCH" and p[2:] == ["znc.in/playback", channel]]
    return bool(opened) and ["BATCH", f"-{opened[-1]}"] in map(params_of, lines)


def test_each_message_is_stored_once_across_attaches_and_a_line_said_twice_twice(services, bouncer, net, unique):
    channel = unique("#bounced")
    ours = attach(net, bouncer, channel)

    with local_servers.RawIrc(services.port, unique("speaker")) as speaker:
        speaker.send(f"JOIN {channel}")
        speaker.until(lambda w: w[1] == "366")
        net.wait(lambda: len(members(ours, channel)) == 2, what="the speaker's join")
        speaker.send(f"PRIVMSG {channel} :first", f"PRIVMSG {channel} :+1", f"PRIVMSG {channel} :+1")
        expected = ["first", "+1", "+1"]
        net.wait(lambda: said(ours, channel) == expected, what=f"live: {expected}")

        for turn in (1, 2):
            ours.close()
            speaker.send(*(f"PRIVMSG {channel} :{text}" for text in (f"away {turn}", "}", "}")))
            expected += [f"away {turn}", "}", "}"]
            mark = len(ours.read)
            ours.connect()
            ours.wait_event("registered")
            net.wait(lambda: played_back(ours.read[mark:], channel) and len(said(ours, channel)) >= len(expected),
                     what=f"attach {turn}: the playback")
            assert said(ours, channel) == expected, f"attach {turn}"
            listed = {nick.lower() for nick in speaker.names(channel)}
            net.wait(lambda: members(ours, channel) == listed, what=f"attach {turn}: the members")


def test_a_bouncer_that_gets_the_network_back_lists_the_members_afresh(inspircd, net, unique):
    nick, channel = unique("regained"), unique("#regained")
    with running_znc(inspircd.port, nick) as bouncer:
        ours = attach(net, bouncer, channel)
        speaker = local_servers.RawIrc(inspircd.port, unique("gone"))
        speaker.send(f"JOIN {channel}", f"PRIVMSG {channel} :before the outage")
        net.wait(lambda: said(ours, channel) == ["before the outage"], what="the speaker's message")
        assert members(ours, channel) == {nick, unique("gone")}

        # The server goes, and the speaker with it; the bouncer keeps us attached, reaches the
        # server again and sends its welcome, our JOIN and a NAMES that lists us alone.
        mark = len(ours.read)
        inspircd.kill()
        speaker.close()
        inspircd.start()
        net.wait(lambda: any(params_of(line)[0] == "001" for line in ours.read[mark:]), what="the new welcome")
        net.wait(lambda: members(ours, channel) == {nick}, what="the members listed afresh")
        assert said(ours, channel) == ["before the outage"]
        assert ours.sock is not None and ours.connections == 1

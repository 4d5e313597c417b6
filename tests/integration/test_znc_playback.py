"""A bouncer (Debian's ZNC) in front of InspIRCd that keeps its channel buffer after playing it
back: every attach replays all of it, without msgids, and each message is still stored once,
while a line said twice is stored twice."""
import time

import pytest

import local_servers
import znc as znc_ircd


@pytest.fixture
def bouncer(services, unique):
    server = znc_ircd.znc(services.port, unique("bounced"))
    try:
        server.start()
        deadline = time.monotonic() + 10
        with local_servers.RawIrc(services.port, unique("lookout")) as lookout:
            while not lookout.ison(server.nick):
                assert time.monotonic() < deadline, f"ZNC did not reach the IRC server:\n{server.output()}"
                time.sleep(0.05)  # its connecting is announced to nobody
        yield server
    finally:
        server.stop()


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
    ours = net.peer("ours", bouncer.port, nick=bouncer.nick, password=bouncer.password)
    ours.follow_reconnects = False
    net.connect(ours)
    ours.do("join", channel)
    ours.wait_change("channel_joined", channel=channel)

    with local_servers.RawIrc(services.port, unique("speaker")) as speaker:
        speaker.send(f"JOIN {channel}")
        speaker.until(lambda w: w[1] == "366")
        net.wait(lambda: len(ours.model()["channels"][channel]["members"]) == 2, what="the speaker's join")
        speaker.send(f"PRIVMSG {channel} :first", f"PRIVMSG {channel} :+1", f"PRIVMSG {channel} :+1")
        expected = ["first", "+1", "+1"]
        net.wait(lambda: said(ours, channel) == expected, what=f"live: {expected}")

        for attach in (1, 2):
            ours.close()
            speaker.send(*(f"PRIVMSG {channel} :{text}" for text in (f"away {attach}", "}", "}")))
            expected += [f"away {attach}", "}", "}"]
            mark = len(ours.read)
            ours.connect()
            ours.wait_event("registered")
            net.wait(lambda: played_back(ours.read[mark:], channel) and len(said(ours, channel)) >= len(expected),
                     what=f"attach {attach}: the playback")
            assert said(ours, channel) == expected, f"attach {attach}"
            members = {nick.lower() for nick in speaker.names(channel)}
            net.wait(lambda: set(ours.model()["channels"][channel]["members"]) == members,
                     what=f"attach {attach}: the members")

"""The resume after a reconnect on an Ergo that paces each client as its default configuration
does: the server reads a resume burst two lines a second, so pages come long after they were
asked, and with event-playback a page can come full of joins and parts and hold no message."""
import time

import ergo as ergo_ircd
import pytest

from test_ergo_history import chat, dead_links_read_fed_after_the_drop, join, params_of, rejoin, saved


def opered(peer, net):
    """`peer` once its OPER is taken: the oper is not paced, so it fills history at once."""
    mark = len(peer.read)
    peer.do("send_raw_line", f"OPER {ergo_ircd.OPER} {ergo_ircd.OPER_PASSWORD}")
    net.wait(lambda: any(params_of(line)[0] == "381" for line in peer.read[mark:]), what="OPER")
    return peer


@pytest.fixture
def paced_pair(paced_ergo, net, unique):
    """`ours`, paced as every client is, and `other`, an oper whom nothing holds back."""
    ours = net.peer("ours", paced_ergo.port, nick=unique("ours"))
    other = net.peer("other", paced_ergo.port, nick=unique("other"))
    net.connect(ours, other)
    return ours, opered(other, net)


def saved_in(peer, channels):
    """saved() of each channel, from one copy of the model."""
    held = peer.model()["channels"]
    return {channel: [(m["msgid"], m["text"], m["key"]["time_ms"]) for m in held[channel]["log"]["messages"]
                      if m["kind"]["type"] == "privmsg"] for channel in channels}


def history_batches_closed(lines):
    """How many history batches these lines opened and closed."""
    open_refs, closed = set(), 0
    for words in map(params_of, lines):
        if words[0] != "BATCH":
            continue
        if words[1].startswith("+") and words[2:3] == ["chathistory"]:
            open_refs.add(words[1][1:])
        elif words[1].startswith("-") and words[1][1:] in open_refs:
            open_refs.remove(words[1][1:])
            closed += 1
    return closed


def reconnect_until_settled(ours, net, timeout):
    """Reconnects `ours` and waits until each CHATHISTORY it wrote has had its history batch, whole;
    the request that goes on from a page is written before the next check. Returns the seconds
    taken."""
    written, read, start = len(ours.written), len(ours.read), time.monotonic()
    rejoin(ours, net)

    def settled():
        asked = sum(params_of(line)[0] == "CHATHISTORY" for line in ours.written[written:])
        return asked == history_batches_closed(ours.read[read:])

    net.wait(settled, what="an answer to every CHATHISTORY", timeout=timeout)
    return time.monotonic() - start


def test_a_resume_of_fifty_channels_read_slowly_fetches_every_page_however_late(paced_pair, net, unique):
    ours, other = paced_pair
    channels = [f"{unique('#paced')}-{i}" for i in range(50)]
    # Two JOIN lines each, so that the joining is not paced.
    for peer in (other, ours):
        for half in (channels[:25], channels[25:]):
            peer.do("send_raw_line", "JOIN " + ",".join(half))
    net.wait(lambda: all(channel in ours.model()["channels"] for channel in channels), what="the joins")
    for channel in channels:
        other.do("send_message", channel, "before")
    net.wait(lambda: all(len(log) == 1 for log in saved_in(ours, channels).values()), what="the messages before")

    ours.follow_reconnects = False
    ours.close()
    for i in range(150):
        for channel in channels:
            other.do("send_message", channel, f"missed {i}")
    net.wait(lambda: all(len(log) == 151 for log in saved_in(other, channels).values()), what="the echoes",
             timeout=60)

    # A JOIN, two pages and a WHO for each channel, read two a second: over a minute.
    took = reconnect_until_settled(ours, net, timeout=240)
    assert took > 30, "the server did not hold the burst back"
    got, said = saved_in(ours, channels), saved_in(other, channels)
    lacking = {channel: len(said[channel]) - len(got[channel]) for channel in channels if got[channel] != said[channel]}
    assert lacking == {}


def test_a_resume_goes_on_past_pages_of_joins_and_parts(paced_pair, paced_ergo, net, unique):
    ours, other = paced_pair
    # Keeps the channel, and its history, while `other` is out of it, and hears all of it.
    stayer = net.peer("stayer", paced_ergo.port, nick=unique("stayer"))
    net.connect(stayer)
    channel = unique("#churn")
    for peer in (stayer, other, ours):
        join(peer, channel)
    other.do("send_message", channel, "before")
    net.wait(lambda: len(chat(ours, channel)) == 1, what="the message before")

    ours.follow_reconnects = False
    ours.close()
    for _ in range(60):
        other.do("send_raw_line", f"PART {channel}")
        other.do("send_raw_line", f"JOIN {channel}")
    for i in range(20):
        other.do("send_message", channel, f"back {i}")
    net.wait(lambda: len(chat(stayer, channel)) == 21, what="the lines said after")

    reconnect_until_settled(ours, net, timeout=30)
    assert saved(ours, channel) == saved(stayer, channel)


@pytest.mark.parametrize("with_page", [False, True], ids=["its JOIN and a live line", "with a page"])
def test_a_dead_links_read_fed_after_the_drop_leaves_the_resume_whole(paced_pair, net, unique, with_page):
    dead_links_read_fed_after_the_drop(*paced_pair, net, unique, with_page)

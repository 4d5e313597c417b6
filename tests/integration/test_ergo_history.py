"""Messages with the server's msgid and time on Ergo: a multiline message, and what the resume
after a reconnect fetches from the channels' history."""
import datetime

import pytest


THUMBS_UP = "\N{THUMBS UP SIGN}"


def join(peer, *channels):
    for channel in channels:
        peer.do("join", channel)
        peer.wait_change("channel_joined", channel=channel)


def chat(peer, channel):
    return [m for m in peer.model()["channels"][channel]["log"]["messages"] if m["kind"]["type"] == "privmsg"]


def tags_of(line):
    """The tags of a received line as a dict (values left escaped: msgids and times need none)."""
    if not line.startswith("@"):
        return {}
    return dict((tag.split("=", 1) + [""])[:2] for tag in line[1:].split(" ", 1)[0].split(";"))


def params_of(line):
    """A received line's command and parameters, past its tags and source."""
    words = line.split(" ", 1)[1] if line.startswith("@") else line
    words = words.split(" ", 1)[1] if words.startswith(":") else words
    head, colon, trailing = words.partition(" :")
    return head.split(" ") + ([trailing] if colon else [])


def time_ms(text):
    """Milliseconds since the epoch of a server-time text such as 2026-01-02T03:04:05.678Z."""
    moment = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc)
    return int(moment.timestamp() * 1000 + 0.5)


@pytest.fixture
def pair(ergo, net, unique):
    ours = net.peer("ours", ergo.port, nick=unique("ours"))
    other = net.peer("other", ergo.port, nick=unique("other"))
    net.connect(ours, other)
    return ours, other


def send_multiline(peer, ref, channel, lines, tags=""):
    peer.do("send_raw_line", f"{tags}BATCH +{ref} draft/multiline {channel}")
    for line in lines:
        peer.do("send_raw_line", f"@batch={ref}{line}")
    peer.do("send_raw_line", f"BATCH -{ref}")


def opened_multiline(peer, channel):
    """The tags of every draft/multiline batch for `channel` that `peer` read, in order."""
    return [tags_of(line) for line in peer.read
            if params_of(line)[0] == "BATCH" and params_of(line)[2:] == ["draft/multiline", channel]]


def test_a_multiline_message_keeps_the_servers_msgid_and_time_and_takes_replies_and_reactions(pair, net, unique):
    ours, other = pair
    channel = unique("#multi")
    join(other, channel)
    join(ours, channel)

    send_multiline(other, "ml1", channel, [f" PRIVMSG {channel} :first line", f" PRIVMSG {channel} :second line",
                                           f";draft/multiline-concat PRIVMSG {channel} : and more"])
    net.wait(lambda: len(chat(ours, channel)) == 1 and len(chat(other, channel)) == 1, what="the multiline message")
    [opened] = opened_multiline(ours, channel)
    [message] = chat(ours, channel)
    assert message["text"] == "first line\nsecond line and more"
    assert message["msgid"] and message["msgid"] == opened["msgid"]
    assert message["key"]["time_ms"] == time_ms(opened["time"])
    # Its echo to the sender is the same message.
    [echo] = chat(other, channel)
    assert (echo["own"], echo["msgid"], echo["key"]["time_ms"]) == (True, message["msgid"], message["key"]["time_ms"])

    # The client tags of the opening line belong to the message too.
    send_multiline(other, "ml2", channel, [f" PRIVMSG {channel} :an answer", f" PRIVMSG {channel} :in two lines"],
                   tags=f"@+draft/reply={message['msgid']} ")
    net.wait(lambda: len(chat(ours, channel)) == 2, what="the answer")
    answer = chat(ours, channel)[1]
    assert (answer["text"], answer["reply_to"]) == ("an answer\nin two lines", message["msgid"])
    assert answer["msgid"] == opened_multiline(ours, channel)[1]["msgid"]

    ours.do("add_reaction", channel, message["msgid"], THUMBS_UP)
    other.wait_change("message_reacted", target=channel, msgid=message["msgid"])
    ours.wait_change("message_reacted", target=channel, msgid=message["msgid"])
    for peer, nick in ((ours, ours.model()["me"]["nick"]), (other, ours.model()["me"]["nick"])):
        [reacted] = [m for m in chat(peer, channel) if m["msgid"] == message["msgid"]]
        assert reacted["reactions"] == {THUMBS_UP: [nick.lower()]}, peer.name


def settle(peer, net, token):
    """Waits for the answer to a PING sent now: the server answers in order, so every reply to
    what was sent before it has arrived."""
    mark = len(peer.read)
    peer.do("send_raw_line", f"PING :{token}")
    net.wait(lambda: any(" PONG " in line and line.endswith(token) for line in peer.read[mark:]), what=f"PONG {token}")


def test_the_resume_fetches_everything_said_while_we_were_away(pair, net, unique):
    ours, other = pair
    anchored, quiet, busy = unique("#anchored"), unique("#quiet"), unique("#busy")
    join(other, anchored, quiet, busy)
    join(ours, anchored, quiet, busy)
    # Two of them hold a message from the server (with its msgid); the quiet one holds none.
    for channel in (anchored, busy):
        other.do("send_message", channel, f"before in {channel}")
    net.wait(lambda: all(len(chat(ours, c)) == 1 for c in (anchored, busy)), what="the messages before")
    assert chat(ours, quiet) == []

    ours.follow_reconnects = False
    ours.close()
    missed = {anchored: 5, quiet: 3, busy: 130}
    for channel, count in missed.items():
        for i in range(count):
            other.do("send_message", channel, f"missed {i}")
    net.wait(lambda: all(len(chat(other, c)) == n + (c != quiet) for c, n in missed.items()),
             what="the echoes of every message", timeout=30)

    ours.connect()
    ours.wait_event("registered")
    net.wait(lambda: all(len(chat(ours, c)) >= n + (c != quiet) for c, n in missed.items()),
             what="every missed message", timeout=30)
    settle(ours, net, "resumed")
    for channel in missed:
        said = [(m["msgid"], m["text"], m["key"]["time_ms"]) for m in chat(other, channel)]
        got = [(m["msgid"], m["text"], m["key"]["time_ms"]) for m in chat(ours, channel)]
        assert got == said, channel
        # What the resume brought is history, not unread: only the message before the drop counts.
        assert all(m["historical"] for m in chat(ours, channel)[-missed[channel]:]), channel
        assert ours.model()["channels"][channel]["unread"] == (channel != quiet), channel
    # The busy channel took two pages: a full one of 100 and the rest.
    written = [line.split(" ", 1)[1] if line.startswith("@") else line for line in ours.written]
    pages = [line for line in written if line.startswith(f"CHATHISTORY AFTER {busy} ")]
    assert len(pages) == 2 and all(line.endswith(" 100") for line in pages), pages


def same_messages(got, said):
    """Each message said is there once, with the server's msgid and time, in time order; those
    of one millisecond may stand in the order their pages brought them."""
    assert sorted(got, key=lambda m: m[0]) == sorted(said, key=lambda m: m[0])
    assert [m[2] for m in got] == sorted(m[2] for m in got)
    assert [m for m in got if m not in said] == []


def saved(peer, channel):
    return [(m["msgid"], m["text"], m["key"]["time_ms"]) for m in chat(peer, channel)]


def missed_while_away(ours, other, net, channel, count):
    """Both in `channel`, where one message is said; then `ours` drops and `count` more are said."""
    join(other, channel)
    join(ours, channel)
    other.do("send_message", channel, "before")
    net.wait(lambda: len(chat(ours, channel)) == 1, what="the message before")
    ours.follow_reconnects = False
    ours.close()
    for i in range(count):
        other.do("send_message", channel, f"missed {i}")
    net.wait(lambda: len(chat(other, channel)) == count + 1, what="the echoes", timeout=30)


def rejoin(ours, net):
    ours.follow_reconnects = True
    ours.connect()
    ours.wait_event("registered")


def test_a_line_said_the_moment_our_link_ends_is_fetched_in_a_quiet_channel(pair, net, unique):
    ours, other = pair
    for attempt in range(5):
        quiet = f"{unique('#quiet')}-{attempt}"
        join(other, quiet)
        join(ours, quiet)
        settle(ours, net, f"heard{attempt}")  # the last line this link hears
        ours.follow_reconnects = False
        ours.close()
        other.do("send_message", quiet, f"as we left {attempt}")
        net.wait(lambda: len(chat(other, quiet)) == 1, what="its echo")
        rejoin(ours, net)
        net.wait(lambda: len(chat(ours, quiet)) == 1, what=f"the line said as we left, try {attempt}")
        assert saved(ours, quiet) == saved(other, quiet)


def hold_page(ours, channel, number):
    """Makes `ours` take the request for page `number` of `channel`'s resume and keep it back,
    as a link that drops right after asking. Returns a check that it was taken."""
    client, taken = ours.client, []

    class Holding:
        def __getattr__(self, name):
            return getattr(client, name)

        def poll_transmit(self):
            chunk = client.poll_transmit()
            if chunk is not None and f"CHATHISTORY AFTER {channel} ".encode() in chunk:
                taken.append(chunk)
                if len(taken) == number:
                    ours.client = client
                    return None
            return chunk

    ours.client = Holding()
    return lambda: len(taken) >= number


def test_a_drop_mid_resume_is_taken_up_where_its_pages_stopped(pair, net, unique):
    ours, other = pair
    busy = unique("#busy")
    missed_while_away(ours, other, net, busy, 250)

    second_asked = hold_page(ours, busy, 2)
    rejoin(ours, net)
    net.wait(second_asked, what="the second page asked")
    # A line said live after that, then the link is gone before the page comes.
    other.do("send_message", busy, "live")
    net.wait(lambda: chat(ours, busy)[-1]["text"] == "live", what="the live line")
    ours.follow_reconnects = False
    ours.close()
    rejoin(ours, net)
    net.wait(lambda: len(chat(ours, busy)) >= 252, what="every missed message", timeout=30)
    settle(ours, net, "resumed")
    same_messages(saved(ours, busy), saved(other, busy))


def test_a_window_opened_during_the_resume_leaves_its_pages_alone(pair, net, unique):
    ours, other = pair
    busy = unique("#busy")
    missed_while_away(ours, other, net, busy, 350)

    rejoin(ours, net)
    ours.do("fetch_history", busy)  # the newest 50, asked beside the resume's first page
    net.wait(lambda: len(chat(ours, busy)) >= 351, what="every missed message", timeout=30)
    settle(ours, net, "resumed")
    same_messages(saved(ours, busy), saved(other, busy))
    written = [line.split(" ", 1)[1] if line.startswith("@") else line for line in ours.written]
    assert len([line for line in written if line.startswith(f"CHATHISTORY AFTER {busy} ")]) == 4


def test_a_gap_longer_than_the_log_leaves_its_newest_part(ergo, net, unique):
    ours = net.peer("ours", ergo.port, nick=unique("ours"), retention=150)
    other = net.peer("other", ergo.port, nick=unique("other"))
    net.connect(ours, other)
    busy = unique("#busy")
    missed_while_away(ours, other, net, busy, 250)
    rejoin(ours, net)
    net.wait(lambda: chat(ours, busy) and chat(ours, busy)[-1]["text"] == "missed 249", what="the newest", timeout=30)
    settle(ours, net, "resumed")
    other.do("send_message", busy, "live")
    net.wait(lambda: chat(ours, busy)[-1]["text"] == "live", what="the live line")
    assert saved(ours, busy) == saved(other, busy)[-150:]


def dead_links_read_fed_after_the_drop(ours, other, net, unique, with_page):
    """`ours` rejoins a channel whose history it missed and asks its first page; the link dies
    with our JOIN's echo, maybe that page, and a line said since read but not yet handed over,
    and the host feeds them after handle_disconnected. The next link fetches the whole gap and
    writes nothing of the channel's ahead of its registration."""
    busy = unique("#busy")
    missed_while_away(ours, other, net, busy, 150)
    if not with_page:
        hold_page(ours, busy, 1)  # the server never sees the request: no page comes
    rejoin(ours, net)
    # 001 queued the JOIN and the request, and they went out before anything more was read.
    mark = len(ours.read)
    ours.hold_reads()
    if with_page:
        def page_read():
            words = [params_of(line)[:2] for line in ours.read[mark:] if params_of(line)[0] == "BATCH"]
            opened = {ref[1:] for _, ref in words if ref.startswith("+")}
            return opened and opened == {ref[1:] for _, ref in words if ref.startswith("-")}
        net.wait(page_read, what="the page, read", timeout=30)
    else:
        net.wait(lambda: any(params_of(line)[:2] == ["JOIN", busy] for line in ours.read[mark:]), what="our JOIN")
    other.do("send_message", busy, "live")
    net.wait(lambda: any(params_of(line)[-1] == "live" for line in ours.read[mark:]), what="the live line, read")

    ours.follow_reconnects = False
    ours.writing = False  # nothing takes a line made while down: it waits for the next link
    ours.close()
    for i in range(30):
        other.do("send_message", busy, f"after {i}")
    net.wait(lambda: len(chat(other, busy)) == 1 + 150 + 1 + 30, what="the echoes")

    written = len(ours.written)
    ours.writing = True
    rejoin(ours, net)
    net.wait(lambda: chat(ours, busy)[-1]["text"] == "after 29", what="the newest line", timeout=30)
    settle(ours, net, "resumed")
    same_messages(saved(ours, busy), saved(other, busy))
    link = [params_of(line) for line in ours.written[written:]]
    registration = link[:link.index(["CAP", "END"])]
    assert [words for words in registration if words[0] == "WHO"] == []


@pytest.mark.parametrize("with_page", [False, True], ids=["its JOIN and a live line", "with a page"])
def test_a_dead_links_read_fed_after_the_drop_leaves_the_resume_whole(pair, net, unique, with_page):
    dead_links_read_fed_after_the_drop(*pair, net, unique, with_page)

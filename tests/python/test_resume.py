"""The history a reconnect fetches, as a host meets it: which answers are its pages, where it
starts again after a drop mid-resume, that it waits for a page however late it comes and goes
on to the end of the gap, and that a dead link's page fed after the drop is history."""
import gc

import pytest

from tessel_client import Client
from heap import c_heap_in_use
from wire import feed, sent

CAPS = "message-tags server-time batch draft/chathistory"
LABELLED = CAPS + " labeled-response"


def said(i, batch=None, target="#a"):
    tags = f"msgid=m{i};time=2026-03-02T08:{i // 60:02d}:{i % 60:02d}.000Z"
    if batch:
        tags += f";batch={batch}"
    return f"@{tags} :bob!u@h PRIVMSG {target} :{i}"


LIVE = "@msgid=live;time=2026-03-02T09:00:00.000Z :bob!u@h PRIVMSG #a :now"


def page(ref, first, count, label=None, wrapped=False, target="#a"):
    """A history batch holding m<first> onwards; labelled on the batch, or inside a
    labeled-response batch that carries the label."""
    opening = f"BATCH +{ref} chathistory {target}"
    lines = []
    if wrapped:
        lines.append(f"@label={label} BATCH +w{ref} labeled-response")
        opening = f"@batch=w{ref} {opening}"
    elif label:
        opening = f"@label={label} {opening}"
    lines += [opening] + [said(i, ref, target) for i in range(first, first + count)]
    lines.append((f"@batch=w{ref} " if wrapped else "") + f"BATCH -{ref}")
    if wrapped:
        lines.append(f"BATCH -w{ref}")
    return lines


def link(c, caps):
    """A new link registered with `caps`: the lines of its burst."""
    c.handle_connected()
    feed(c, f"CAP * LS :{caps}", f"CAP * ACK :{caps}")
    sent(c)
    feed(c, ":srv 001 me :Welcome")
    burst = sent(c)
    feed(c, ":me!u@h JOIN #a")
    sent(c)
    c.poll_events()
    return burst


def dropped(**kwargs):
    """A client that heard m0 in #a, then lost its link."""
    c = Client("me", username="u", realname="R", **kwargs)
    link(c, CAPS)
    feed(c, said(0))
    c.handle_disconnected()
    return c


def msgids(c):
    return [m["msgid"] for m in c.model()["channels"]["#a"]["log"]["messages"]]


def numbered(first, last):
    return [f"m{i}" for i in range(first, last + 1)]


@pytest.mark.parametrize("caps, host, resume", [
    (LABELLED, "wrapped", "label"),
    (LABELLED, "label", "label"),
    (LABELLED, "label", "wrapped"),
    (CAPS, None, None),  # answers in the order the server read the requests
])
def test_a_window_opened_during_the_resume_leaves_its_pages_alone(caps, host, resume):
    c = dropped()
    prefix = (lambda n: f"@label=l{n} ") if resume else (lambda n: "")
    assert link(c, caps) == ["JOIN #a", prefix(1) + "CHATHISTORY AFTER #a msgid=m0 100"]
    c.fetch_history("#a")
    assert sent(c) == [prefix(2) + "CHATHISTORY LATEST #a * 50"]

    def answer(ref, first, count, label, how):
        feed(c, *page(ref, first, count, label if how else None, how == "wrapped"))

    answer("p1", 1, 100, "l1", resume)
    assert sent(c) == [prefix(3) + "CHATHISTORY AFTER #a msgid=m100 100"]
    answer("h", 251, 50, "l2", host)
    assert sent(c) == []
    answer("p2", 101, 100, "l3", resume)
    assert sent(c) == [prefix(4) + "CHATHISTORY AFTER #a msgid=m200 100"]
    answer("p3", 201, 100, "l4", resume)
    assert sent(c) == [prefix(5) + "CHATHISTORY AFTER #a msgid=m300 100"]
    answer("p4", 301, 0, "l5", resume)
    assert sent(c) == []
    assert msgids(c) == numbered(0, 300)


@pytest.mark.parametrize("caps, answer", [
    (LABELLED, ["@label=l1 FAIL CHATHISTORY MESSAGE_ERROR AFTER :Messages could not be retrieved"]),
    (CAPS, ["FAIL CHATHISTORY INVALID_TARGET AFTER #a :Messages could not be retrieved"]),
])
def test_a_failed_page_ends_the_resume_for_this_link(caps, answer):
    c = dropped()
    link(c, caps)
    feed(c, *answer)
    assert [e["type"] for e in c.poll_events()] == ["server_reply"]
    feed(c, *page("late", 1, 100), LIVE)
    assert sent(c) == []
    c.handle_disconnected()
    # The next link starts from what this one heard after the failure.
    assert link(c, caps)[1].endswith("CHATHISTORY AFTER #a msgid=live 100")


def test_a_failure_of_the_hosts_targets_request_leaves_the_resume_alone():
    c = dropped()
    link(c, CAPS)
    c.send_raw_line("CHATHISTORY TARGETS timestamp=2026-03-01T00:00:00.000Z timestamp=2026-03-03T00:00:00.000Z 50")
    assert sent(c) == ["CHATHISTORY TARGETS timestamp=2026-03-01T00:00:00.000Z timestamp=2026-03-03T00:00:00.000Z 50"]
    feed(c, "FAIL CHATHISTORY INVALID_PARAMS TARGETS :Invalid parameters")
    feed(c, *page("p", 1, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m100 100"]


T0 = 1_772_438_400_000  # 2026-03-02T08:00:00Z


def late(c, caps, label):
    """The page is 40 s late on a link kept up by the keepalive."""
    c.tick(30_000, T0 + 30_000)
    assert sent(c) == ["PING me"]
    feed(c, ":srv PONG srv :me")
    c.tick(40_000, T0 + 40_000)
    feed(c, *page("p", 1, 100, label))


def written_late(c, caps, label):
    """The host writes the burst 38 s after it was queued."""
    c.handle_disconnected()
    c.handle_connected()
    feed(c, f"CAP * LS :{caps}", f"CAP * ACK :{caps}")
    sent(c)
    feed(c, ":srv 001 me :Welcome")
    c.tick(20_000, T0 + 20_000)
    feed(c, ":srv NOTICE me :busy")
    c.tick(38_000, T0 + 38_000)
    assert sent(c)[1].endswith("CHATHISTORY AFTER #a msgid=m0 100")
    c.tick(43_000, T0 + 43_000)
    feed(c, ":me!u@h JOIN #a")
    sent(c)  # its WHO
    feed(c, *page("p", 1, 100, label and "l2"))


@pytest.mark.parametrize("caps", [CAPS, LABELLED])
@pytest.mark.parametrize("how", [late, written_late])
def test_the_resume_waits_for_its_page_however_late_it_comes(caps, how):
    c = dropped()
    link(c, caps)
    label = "l1" if caps == LABELLED else None
    how(c, caps, label)
    prefix = "@label=l3 " if label and how is written_late else "@label=l2 " if label else ""
    assert sent(c) == [prefix + "CHATHISTORY AFTER #a msgid=m100 100"]
    assert "command_timed_out" not in [e["type"] for e in c.poll_events()]


@pytest.mark.parametrize("caps", [CAPS, LABELLED])
def test_a_link_gone_silent_mid_resume_leaves_the_next_to_ask_from_the_same_point(caps):
    c = dropped()
    link(c, caps)
    feed(c, *page("p", 1, 100, "l1" if caps == LABELLED else None))
    assert sent(c)[0].endswith("CHATHISTORY AFTER #a msgid=m100 100")
    feed(c, LIVE)
    c.poll_events()
    c.tick(30_000, T0 + 30_000)
    c.tick(40_000, T0 + 40_000)
    assert [e["type"] for e in c.poll_events()] == ["link_dead"]
    c.handle_disconnected()
    assert link(c, caps)[1].endswith("CHATHISTORY AFTER #a msgid=m100 100")


def test_a_drop_mid_resume_takes_it_up_where_its_last_page_ended():
    c = dropped()
    link(c, CAPS)
    feed(c, *page("p", 1, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m100 100"]
    feed(c, LIVE)  # said while the next page was asked
    c.handle_disconnected()
    assert link(c, CAPS) == ["JOIN #a", "CHATHISTORY AFTER #a msgid=m100 100"]
    c.handle_disconnected()  # before its page came
    assert link(c, CAPS) == ["JOIN #a", "CHATHISTORY AFTER #a msgid=m100 100"]
    feed(c, *page("q", 101, 50))
    assert sent(c) == []
    assert msgids(c) == numbered(0, 150) + ["live"]


def test_a_gap_longer_than_the_log_is_paged_to_its_end():
    c = dropped(retention=150)
    link(c, CAPS)
    for ref, first in (("p1", 1), ("p2", 101), ("p3", 201)):
        feed(c, *page(ref, first, 100))
        assert sent(c) == [f"CHATHISTORY AFTER #a msgid=m{first + 99} 100"]
        if first == 1:
            feed(c, LIVE)
    feed(c, *page("p4", 301, 0))
    assert sent(c) == []
    assert msgids(c) == numbered(152, 300) + ["live"]


@pytest.mark.parametrize("second", [
    page("q", 1000, 99)[:-1] + [said(100, "q"), "BATCH -q"],  # ending at its anchor
    page("q", 1, 100),  # a server that gives the last page again
])
def test_a_page_that_made_no_progress_ends_the_resume(second):
    c = dropped()
    link(c, CAPS)
    feed(c, *page("p", 1, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m100 100"]
    feed(c, *second)
    assert sent(c) == []


CHURN = [f"@batch=q;msgid=e{i};time=2026-03-02T08:30:{i % 60:02d}.{i:03d}Z :carol!u@h "
         + ("JOIN #a" if i % 3 == 0 else "PART #a :brb" if i % 3 == 1 else "QUIT :gone") for i in range(1, 101)]
HEARD = [f"@msgid=live{i} :bob!u@h PRIVMSG #a :{i}" for i in range(1, 101)]


@pytest.mark.parametrize("heard, second, last", [
    ([], CHURN, "e100"),  # someone leaving and coming back while we were away
    (HEARD, ["@batch=q;" + line[1:] for line in HEARD], "live100"),  # said while the page was asked
])
def test_a_full_page_goes_on_whatever_it_stored(heard, second, last):
    c = dropped()
    link(c, CAPS)
    feed(c, *page("p", 1, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m100 100"]
    feed(c, *heard, "BATCH +q chathistory #a", *second, "BATCH -q")
    assert sent(c) == [f"CHATHISTORY AFTER #a msgid={last} 100"]
    feed(c, *page("r", 101, 30))
    assert sent(c) == []
    assert [m for m in msgids(c) if m.startswith("m")] == numbered(0, 130)


@pytest.mark.parametrize("caps", [CAPS, LABELLED])
def test_a_rename_while_a_page_is_asked_carries_the_resume_on(caps):
    c = dropped()
    link(c, caps)
    feed(c, ":srv RENAME #a #b :moved", *page("p", 1, 100, "l1" if caps == LABELLED else None, target="#b"))
    label = "@label=l2 " if caps == LABELLED else ""
    assert sent(c) == [label + "CHATHISTORY AFTER #b msgid=m100 100"]


@pytest.mark.parametrize("opened_before_the_drop", [True, False])
def test_a_dead_links_history_page_fed_after_the_drop_is_history(opened_before_the_drop):
    c = Client("me", username="u", realname="R")
    link(c, CAPS + " draft/event-playback")
    feed(c, "@msgid=m0 :bob!u@h PRIVMSG #a :hi")
    opening = "BATCH +d chathistory #a"
    if opened_before_the_drop:
        feed(c, opening)
    c.handle_disconnected()
    feed(c, *([] if opened_before_the_drop else [opening]),
         "@batch=d;msgid=o1;time=2026-03-02T08:00:01.000Z :bob!u@h PRIVMSG #a :me: still there?",
         "@batch=d;msgid=o2;time=2026-03-02T08:00:02.000Z :me!u@h PART #a :later",
         "@batch=d;msgid=o3;time=2026-03-02T08:00:03.000Z :me!u@h JOIN #a",
         "BATCH -d")
    channel = c.model()["channels"]["#a"]
    assert (channel["unread"], channel["mentions"]) == (1, 0)
    assert [(m["msgid"], m["historical"]) for m in channel["log"]["messages"]] == [("m0", False), ("o1", True)]


def test_a_batch_read_while_down_does_not_swallow_the_next_links_page():
    c = dropped()
    feed(c, "BATCH +1 chathistory #a")
    link(c, CAPS)
    feed(c, *page("1", 1, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m100 100"]
    assert msgids(c) == numbered(0, 100)


@pytest.mark.parametrize("caps", [CAPS, LABELLED], ids=["in order", "labelled"])
@pytest.mark.parametrize("late_page, newest", [([], 60), (page("d", 1, 100), 100), (page("d", 1, 40), 60)],
                         ids=["no page", "a full page", "a short page"])
def test_a_dead_links_join_fed_after_the_drop_keeps_the_resumes_point(caps, late_page, newest):
    """The link that asked after m0 dies while the host still hands over a read holding our
    JOIN's echo, maybe a page, and a line said since."""
    label = (lambda n: f"@label=l{n} ") if caps == LABELLED else (lambda n: "")
    c = dropped()
    c.handle_connected()
    feed(c, f"CAP * LS :{caps}", f"CAP * ACK :{caps}")
    sent(c)
    feed(c, ":srv 001 me :Welcome")
    assert sent(c) == ["JOIN #a", label(1) + "CHATHISTORY AFTER #a msgid=m0 100"]
    c.handle_disconnected()
    feed(c, ":me!u@h JOIN #a", *late_page, LIVE)
    c.handle_connected()
    assert sent(c) == ["CAP LS 302", "NICK me", "USER u 0 * R"]  # no WHO for the link that is gone
    feed(c, f"CAP * LS :{caps}", f"CAP * ACK :{caps}")
    sent(c)
    feed(c, ":srv 001 me :Welcome")
    assert sent(c) == ["JOIN #a", label(2) + "CHATHISTORY AFTER #a msgid=m0 100"]
    feed(c, ":me!u@h JOIN #a", *page("p", 1, 60, caps == LABELLED and "l2"))
    assert msgids(c) == numbered(0, newest) + ["live"]


def test_the_resumes_labels_end_with_their_link():
    """Thousands of links: on each, the channel is kicked from while its page is asked, or a
    page inside a labeled-response batch closes and the link ends before the wrapper does. The
    C heap stays where it stood."""
    kicked, wrapped = dropped(retention=10), dropped(retention=10)

    def links(first, last):
        for n in range(first, last):
            link(kicked, LABELLED)
            feed(kicked, ":op!u@h KICK #a me :out", ":me!u@h JOIN #a", said(n))
            kicked.handle_disconnected()
            kicked.poll_events()
            burst = link(wrapped, LABELLED)
            label = burst[1].split()[0][len("@label="):]
            feed(wrapped, *page("p", 1 + 100 * n, 100, label, wrapped=True)[:-1])
            assert len(sent(wrapped)) == 1  # the next page, asked before the wrapper closed
            wrapped.handle_disconnected()
            wrapped.poll_events()

    links(1, 50)
    gc.collect()
    before = c_heap_in_use()
    links(50, 2050)
    gc.collect()
    # Each label left behind would hold some 200 bytes: 400 KB over these links.
    assert c_heap_in_use() - before < 64 << 10


@pytest.mark.parametrize("refusal", [":srv 461 me CHATHISTORY :Not enough parameters",
                                     ":srv 421 me chathistory :Unknown command"])
def test_a_refused_history_request_keeps_the_order(refusal):
    """Without labels, pages are known by their place in line: a raw request one parameter
    short, refused between two pages, leaves the line."""
    c = dropped()
    link(c, CAPS)
    c.send_raw_line("CHATHISTORY LATEST #a *")
    sent(c)
    feed(c, *page("p1", 1, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m100 100"]
    c.poll_events()
    feed(c, refusal)
    assert [e["type"] for e in c.poll_events()] == ["raw_line"]
    feed(c, *page("p2", 101, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m200 100"]
    feed(c, *page("p3", 201, 10))
    assert msgids(c) == numbered(0, 210)


def test_a_full_page_holding_typing_notices_goes_on():
    """Ten of its hundred items are typing notices, which the engine takes itself."""
    items = [said(i, "p") if i % 10 else
             f"@batch=p;msgid=m{i};time=2026-03-02T08:{i // 60:02d}:{i % 60:02d}.000Z;+typing=active :bob!u@h TAGMSG #a"
             for i in range(1, 101)]
    c = dropped()
    link(c, CAPS)
    feed(c, "BATCH +p chathistory #a", *items, "BATCH -p")
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m100 100"]

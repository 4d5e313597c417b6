"""The history a reconnect fetches, as a host meets it: which answers are its pages, where it
starts again after a drop mid-resume, and that it goes on to the end of the gap."""
import pytest

from tessel_client import Client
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
    page("q", 1, 100),  # nothing the log did not hold
])
def test_a_page_that_brings_nothing_new_ends_the_resume(second):
    c = dropped()
    link(c, CAPS)
    feed(c, *page("p", 1, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m100 100"]
    feed(c, *second)
    assert sent(c) == []


@pytest.mark.parametrize("caps", [CAPS, LABELLED])
def test_a_rename_while_a_page_is_asked_carries_the_resume_on(caps):
    c = dropped()
    link(c, caps)
    feed(c, ":srv RENAME #a #b :moved", *page("p", 1, 100, "l1" if caps == LABELLED else None, target="#b"))
    label = "@label=l2 " if caps == LABELLED else ""
    assert sent(c) == [label + "CHATHISTORY AFTER #b msgid=m100 100"]


def test_a_batch_read_while_down_does_not_swallow_the_next_links_page():
    c = dropped()
    feed(c, "BATCH +1 chathistory #a")
    link(c, CAPS)
    feed(c, *page("1", 1, 100))
    assert sent(c) == ["CHATHISTORY AFTER #a msgid=m100 100"]
    assert msgids(c) == numbered(0, 100)

"""What people and channels change on Ergo reaches the model: SETNAME, CHGHOST (an oper's vhost)
and a channel renamed by a peer."""
import pytest

import ergo as ergo_ircd


def join(peer, channel):
    peer.do("join", channel)
    peer.wait_change("channel_joined", channel=channel)


@pytest.fixture
def pair(ergo, net, unique):
    ours = net.peer("ours", ergo.port, nick=unique("ours"), realname="Our Name")
    other = net.peer("other", ergo.port, nick=unique("other"), realname="Old Name")
    net.connect(ours, other)
    channel = unique("#people")
    join(other, channel)
    join(ours, channel)
    net.wait(lambda: len(ours.model()["channels"][channel]["members"]) == 2, what="both members")
    return ours, other, channel


def person(peer, nick):
    return peer.model()["people"][nick.lower()]


def test_setname_and_chghost_reach_the_person_and_ourselves(pair, net):
    ours, other, channel = pair
    nick, our_nick = other.model()["me"]["nick"], ours.model()["me"]["nick"]
    # The WHO that follows our join tells who is there; Ergo gives every user "~u" and the address.
    net.wait(lambda: person(ours, nick)["realname"] == "Old Name", what="the WHO reply")
    assert (person(ours, nick)["username"], person(ours, nick)["host"]) == ("~u", "127.0.0.1")

    ours.skip_to_end()
    other.do("send_raw_line", "SETNAME :New Name")
    net.wait(lambda: person(ours, nick)["realname"] == "New Name", what="the new realname")
    net.wait(lambda: person(other, nick)["realname"] == "New Name", what="our own new realname")
    ours.wait_change("channel_members_changed", channel=channel)

    # OPER puts on the oper's vhost, which the server announces as CHGHOST, to us too.
    for peer, who in ((other, nick), (ours, our_nick)):
        peer.do("send_raw_line", f"OPER {ergo_ircd.OPER} {ergo_ircd.OPER_PASSWORD}")
        for watcher in (ours, other):
            net.wait(lambda: person(watcher, who)["host"] == ergo_ircd.OPER_VHOST,
                     what=f"{watcher.name}: the vhost of {who}")
            assert person(watcher, who)["username"] == "~u", watcher.name


def test_a_channel_renamed_by_a_peer_keeps_its_log_and_members(pair, net, unique):
    ours, other, channel = pair
    other.do("send_message", channel, "before the rename")
    ours.wait_change("message_added", target=channel)
    members = ours.model()["channels"][channel]["members"]

    renamed = unique("#renamed")
    other.do("rename_channel", channel, renamed, "a better name")
    ours.wait_change("channel_renamed", **{"from": channel, "to": renamed})
    channels = ours.model()["channels"]
    assert channel not in channels and channels[renamed]["name"] == renamed
    assert channels[renamed]["members"] == members
    assert [m["text"] for m in channels[renamed]["log"]["messages"]] == ["before the rename"]

    # The new name is the channel: what we say there reaches the other side.
    ours.do("send_message", renamed, "after the rename")
    other.wait_change("message_added", target=renamed)
    assert other.model()["channels"][renamed]["log"]["messages"][-1]["text"] == "after the rename"

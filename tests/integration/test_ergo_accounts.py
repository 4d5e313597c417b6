"""Accounts on Ergo: SASL SCRAM-SHA-256 with our account in the model, and the read markers that
a second connection to the same account moves."""
import datetime
import secrets

PASSWORD = "scram-password"


def scram(account, password):
    return {"mechanism": "scram", "username": account, "password": password, "nonce": secrets.token_urlsafe(24)}


def server_time(ms):
    """The IRCv3 server-time text of a Unix time in milliseconds."""
    moment = datetime.datetime.fromtimestamp(ms / 1000, datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + f"{ms % 1000:03d}Z"


def join(peer, channel):
    peer.do("join", channel)
    peer.wait_change("channel_joined", channel=channel)


def chat(peer, channel):
    return [m for m in peer.model()["channels"][channel]["log"]["messages"] if m["kind"]["type"] == "privmsg"]


def test_scram_logs_in_to_our_account_and_a_wrong_password_fails(ergo, net, unique):
    account = unique("scram")
    ergo.register_account(account, PASSWORD)
    member = net.peer("member", ergo.port, nick=account, sasl=scram(account, PASSWORD))
    wrong = net.peer("wrong", ergo.port, nick=unique("wrongpw"), sasl=scram(account, "wrong-password"))
    net.connect(member, wrong)

    kinds = [e["type"] for e in member.events]
    assert "sasl_failed" not in kinds
    assert kinds.index("logged_in") < kinds.index("registered"), kinds
    assert member.find_event("logged_in", {"account": account}, start=0) is not None
    assert member.model()["me"]["account"] == account
    assert wrong.find_event("sasl_failed", {"reason": "rejected"}, start=0) is not None
    assert wrong.find_event("logged_in", {}, start=0) is None
    assert wrong.model()["me"]["account"] is None

    # Our own person record, made when we join, carries the account too; the other side learns
    # it from the message's account tag.
    channel = unique("#scram")
    join(member, channel)
    join(wrong, channel)
    assert member.model()["people"][account]["account"] == account
    member.do("send_message", channel, "signed")
    wrong.wait_change("message_added", target=channel)
    [message] = chat(wrong, channel)
    assert (message["sender"], message["account"]) == (account, account)


def test_read_markers_follow_a_second_session_and_a_join_without_one_moves_nothing(ergo, net, unique):
    account = unique("marker")
    ergo.register_account(account, PASSWORD)
    ours = net.peer("ours", ergo.port, nick=account, sasl=scram(account, PASSWORD))
    talker = net.peer("talker", ergo.port, nick=unique("talker"))
    net.connect(ours, talker)
    channel = unique("#marks")
    join(ours, channel)
    join(talker, channel)
    # Ergo answers the JOIN with "MARKREAD <channel> *": it holds no marker, so we have none.
    assert any(line.endswith(f"MARKREAD {channel} *") for line in ours.read)
    assert ours.model()["channels"][channel]["read_marker"] is None

    for text in ("one", "two"):
        talker.do("send_message", channel, text)
    net.wait(lambda: len(chat(ours, channel)) == 2, what="both messages")
    assert ours.model()["channels"][channel]["unread"] == 2

    # A second connection of the account joins our client on the server, under our nick.
    second = net.peer("second", ergo.port, nick=account, sasl=scram(account, PASSWORD))
    net.connect(second)
    second.wait_change("channel_joined", channel=channel)
    first = chat(ours, channel)[0]
    ours.skip_to_end()
    second.do("mark_read", channel, first["key"]["time_ms"])
    ours.wait_change("read_marker_moved", target=channel)
    marker = ours.model()["channels"][channel]["read_marker"]
    assert marker == server_time(first["key"]["time_ms"])
    assert ours.model()["channels"][channel]["unread"] == 0

    # With the second connection gone, our link drops: the server forgets the client and its
    # marker, so our rejoin is answered with "*" again, which leaves ours and the count alone.
    talker.do("send_message", channel, "three")
    net.wait(lambda: len(chat(ours, channel)) == 3, what="the third message")
    second.do("quit")
    net.wait(lambda: second.sock is None, what="the second connection to close")
    ours.follow_reconnects = False
    ours.close()
    # Once the talker sees us quit, the next link cannot join the old client.
    net.wait(lambda: account not in talker.model()["channels"][channel]["members"], what="our QUIT")
    mark = len(ours.read)
    ours.connect()
    ours.wait_event("registered")
    net.wait(lambda: any(line.endswith(f"MARKREAD {channel} *") for line in ours.read[mark:]),
             what="the rejoin's MARKREAD")
    ours.do("send_raw_line", "PING :settled")  # the answer follows whatever came with the rejoin
    net.wait(lambda: any(line.endswith("settled") and " PONG " in line for line in ours.read[mark:]),
             what="the PONG")
    state = ours.model()["channels"][channel]
    assert (state["read_marker"], state["unread"]) == (marker, 1)

"""The C++ socket host of examples/ on a real server: registered, joined, heard, answering,
back after the server died, and gone with a QUIT; also as the README runs it."""
import os
import re
import signal

from programs import CPP_SOCKET_HOST as PROGRAM, ROOT, Running, eventually, require_cpp_socket_host


def said(peer, where, name, sender, text):
    place = peer.model()[where].get(name)
    return place is not None and any((m["sender"], m["text"]) == (sender, text) for m in place["log"]["messages"])


def members(peer, channel):
    return peer.model()["channels"].get(channel, {}).get("members", {})


def quit_line(peer, nick):
    """The QUIT the peer read from `nick`, past its tags, or None."""
    lines = (line.split(" ", 1)[1] if line.startswith("@") else line for line in peer.read)
    return next((line for line in lines if line.startswith(f":{nick}!") and " QUIT " in line), None)


def test_greets_answers_comes_back_after_a_crash_and_quits_on_sigterm(inspircd, net, unique):
    bot, channel = unique("cppbot"), unique("#cpp")
    watcher = net.peer("watcher", inspircd.port, nick=unique("ann"))
    net.connect(watcher)
    watcher.do("join", channel)
    watcher.wait_change("channel_joined", channel=channel)

    require_cpp_socket_host()
    host = Running([PROGRAM, "127.0.0.1", str(inspircd.port), bot, channel])
    try:
        net.wait(lambda: said(watcher, "channels", channel, bot, "hello from C++"), 15, "the greeting")
        # The watcher may hear the greeting before this side's reader thread has read the line.
        eventually(lambda: host.out.has(f'{{"type":"registered","nick":"{bot}"}}'), 5, f"registered\n{host.out}")

        # Killed, the server refuses the first reconnect; the back-off brings the next one.
        inspircd.kill()
        eventually(lambda: host.err.has(f"cannot connect to 127.0.0.1:{inspircd.port}: Connection refused"), 10,
                   "a refused reconnect")
        inspircd.start()
        net.wait(lambda: watcher.connections == 2 and bot in members(watcher, channel), 15,
                 f"the bot back in the channel\n{host.out}")
        for advice in (2000, 4000, 0):
            eventually(lambda: host.out.has(f'{{"type":"reconnect_after","after_ms":{advice}}}'), 5,
                       f"reconnect_after {advice}\n{host.out}")

        watcher.do("send_message", bot, "!ping")
        net.wait(lambda: said(watcher, "conversations", bot, bot, "pong"), 10, "pong in private")

        host.process.send_signal(signal.SIGTERM)
        net.wait(lambda: quit_line(watcher, bot) is not None, 10, "the QUIT")
        assert quit_line(watcher, bot).endswith(":Quit: stopped")
        assert host.wait(timeout=10) == 0, f"{host.out}\n{host.err}"
    finally:
        host.stop()


def readme():
    with open(os.path.join(ROOT, "README.md")) as f:
        return f.read()


def test_readme_shows_the_reading_as_it_is():
    with open(os.path.join(ROOT, "examples", "cpp_socket_host.cpp")) as f:
        shown = f.read().split("// --8<-- the reading the README shows\n", 1)[1].split("// --8<--", 1)[0]
    assert "```cpp\n" + shown + "```" in readme()


def test_readme_gives_the_fields_of_the_records_a_host_uses_most():
    table = readme().split("The records a host uses most", 1)[1].split("\n\n", 2)[1]
    rows = re.findall(r"^\| `(Command|Event|Change)::(\w+)` \| (.+) \|$", table, re.M)
    headers = {"Command": "engine/command.hpp", "Event": "engine/event.hpp", "Change": "model/change.hpp"}
    assert len(rows) >= 8
    for union, name, fields in rows:
        with open(os.path.join(ROOT, "tessel_client", headers[union])) as f:
            body = f.read().split(f"struct {name} {{\n", 1)[1].split("\n    };", 1)[0]
        declared = re.findall(r"^ +([\w:]+(?:<[\w:<>, ]+>)? \w+);$", body, re.M)
        assert declared == re.findall(r"`([\w:]+(?:<[\w:<>, ]+>)? \w+)`", fields), name


def readme_command():
    blocks = re.findall(r"```sh\n(.*?)```", readme(), re.S)
    [command] = [line for block in blocks for line in block.splitlines() if "cpp_socket_host" in line]
    return command


def test_readme_command_runs_the_bot_until_asked_to_quit(inspircd, net):
    command = readme_command()
    assert "build/examples/cpp_socket_host" in command and " 6667 " in command, command
    shell = command.replace("build/examples/cpp_socket_host", PROGRAM).replace(" 6667 ", f" {inspircd.port} ")
    require_cpp_socket_host()
    host = Running(["bash", "-c", shell], cwd=ROOT)
    try:
        bot, channel = command.split()[-2], command.split()[-1].strip("'\"")
        watcher = net.peer("watcher", inspircd.port, nick="ann")
        net.connect(watcher)
        watcher.do("join", channel)
        net.wait(lambda: bot in members(watcher, channel), 15, f"the bot in the channel\n{host.out}\n{host.err}")

        watcher.do("send_message", channel, "!ping")
        net.wait(lambda: said(watcher, "channels", channel, bot, "pong"), 10, "pong in the channel")
        watcher.do("send_message", channel, "!quit")
        net.wait(lambda: quit_line(watcher, bot) is not None, 10, "the QUIT")
        assert quit_line(watcher, bot).endswith(":Quit: asked by ann")
        assert host.wait(timeout=10) == 0, f"{host.out}\n{host.err}"  # once the server closed the link
    finally:
        host.stop()

"""Both bots of examples/ (ping_bot.py on the selectors loop, and the C++ socket host) against
servers scripted to misbehave: one that loses a JOIN with its link, one that sends a burst of
commands in one write, one that stops reading; and every plain-text host (the asyncio one
too) told when a port speaks TLS, however its first record is split."""
import os
import signal
import socket
import sys
import threading
import time

import pytest

import local_servers
from programs import BOTS, EXAMPLES, LoopbackServer, Running, eventually, example_env, start_bot

CHANNEL = "#scripted"


class Link:
    """A bot's connection as the scripted server sees it: lines read one at a time, lines sent."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(20)
        self.buffer = b""
        self.read = []
        self.nick = None

    def line(self):
        while b"\n" not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError(f"the bot closed the link; it sent {self.read[-5:]}")
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        self.read.append(line.rstrip(b"\r").decode())
        return self.read[-1]

    def until(self, start):
        """Reads up to the first line that begins with `start`, and returns it."""
        while not (line := self.line()).startswith(start):
            pass
        return line

    def send(self, *lines):
        self.sock.sendall("".join(line + "\r\n" for line in lines).encode())  # in one write

    def register(self):
        self.nick = self.until("NICK ").split()[1]
        self.until("USER ")
        self.send(f":irc.test 001 {self.nick} :Welcome")

    def say(self, text, msgid):
        """A line from ann to the channel; each has a msgid of its own, or the log would take a
        repeated line for the one before."""
        return f"@msgid={msgid} :ann!ann@test PRIVMSG {CHANNEL} :{text}"


class Scripted(LoopbackServer):
    """Runs `script(link, number)` for each connection, numbered from 1, in a thread of its own,
    and closes the connection after it; what a script raises is kept for the test. A
    `receive_buffer` (bytes) keeps what a bot can send ahead of the script's reading small."""

    def __init__(self, script, receive_buffer=None):
        self.script = script
        self.links, self.errors = [], []
        super().__init__()
        if receive_buffer:  # before any connection: the window it offers is set at the handshake
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)

    def take(self, conn):
        self.links.append(Link(conn))
        threading.Thread(target=self.run, args=(self.links[-1], len(self.links)), daemon=True).start()

    def run(self, link, number):
        try:
            self.script(link, number)
        except Exception as error:
            self.errors.append(error)
        finally:
            link.sock.close()


def joins(link):
    return sum(line == f"JOIN {CHANNEL}" for line in link.read)


@pytest.mark.parametrize("bot", BOTS)
def test_a_join_lost_with_its_link_is_asked_for_again(bot):
    # The first link closes before its JOIN is answered, so the model holds no channel and the
    # engine has none to join again; the second takes it and closes; the third is the engine's
    # rejoin, with nothing of the bot's beside it.
    def script(link, number):
        link.register()
        link.until(f"JOIN {CHANNEL}")
        if number == 1:
            return
        link.send(f":{link.nick}!bot@test JOIN {CHANNEL}")
        if number == 3:
            link.send(link.say("!quit", "q"))
            link.until("QUIT")

    server = Scripted(script)
    running = start_bot(bot, server.port, "rejoiner", CHANNEL)
    try:
        assert running.wait(timeout=30) == 0, f"{running.out}\n{running.err}"
    finally:
        running.stop()
        server.close()
    assert server.errors == []
    assert [joins(link) for link in server.links] == [1, 1, 1]


@pytest.mark.parametrize("bot", BOTS)
def test_every_command_of_a_burst_in_one_write_is_answered(bot):
    count = 2000

    def script(link, number):
        link.register()
        link.until(f"JOIN {CHANNEL}")
        link.send(f":{link.nick}!bot@test JOIN {CHANNEL}")
        link.send(*(link.say("!ping", f"p{n}") for n in range(count)))
        for _ in range(count):
            link.until(f"PRIVMSG {CHANNEL} pong")
        link.send(link.say("!quit", "q"))
        link.until("QUIT")

    server = Scripted(script)
    running = start_bot(bot, server.port, "answerer", CHANNEL)
    try:
        assert running.wait(timeout=60) == 0, f"{running.err}"
    finally:
        running.stop()
        server.close()
    assert server.errors == []
    [link] = server.links
    assert sum(line == f"PRIVMSG {CHANNEL} pong" for line in link.read) == count


def test_sigterm_ends_the_cpp_host_while_the_server_reads_nothing():
    # The server floods the channel with !ping and never reads the pongs, so the bot's socket
    # fills: a write that waited for room would hold the loop, and the stop with it, for good.
    flooded, finished = threading.Event(), threading.Event()

    def script(link, number):
        link.register()
        link.until(f"JOIN {CHANNEL}")
        link.send(f":{link.nick}!bot@test JOIN {CHANNEL}")
        link.sock.settimeout(1)
        sent = 0
        try:
            while not finished.is_set():
                link.send(*(link.say("!ping", f"p{n}") for n in range(sent, sent + 500)))
                sent += 500
                if sent >= 20_000:  # pongs enough to fill what the small buffers hold many times
                    flooded.set()
        except OSError:  # the bot reads no more (a timeout), or it is gone
            flooded.set()
            finished.wait(30)  # the link stays open, and unread

    server = Scripted(script, receive_buffer=4096)
    running = start_bot("cpp_socket_host", server.port, "flooded", CHANNEL)
    try:
        assert flooded.wait(timeout=30)
        running.process.send_signal(signal.SIGTERM)
        assert running.wait(timeout=5) == 0, f"{running.err}"
    finally:
        finished.set()
        running.stop()
        server.close()


@pytest.mark.parametrize("bot", BOTS)
def test_a_bot_given_plain_text_to_a_tls_port_says_so(services, bot):
    running = start_bot(bot, services.tls_port, "plainly", CHANNEL)
    try:
        eventually(lambda: running.err.has("speaks TLS"), 10, f"a word on TLS\n{running.err}")
    finally:
        running.stop()


# A handshake record, as the answer of a TLS port begins.
TLS_RECORD = b"\x16\x03\x03\x00\x04\x0e\x00\x00\x00"


def start_plain_text_host(name, port):
    """One of the three plain-text hosts of examples/: a bot on host_loop.py or the C++ one, or
    session.py on asyncio_host.py."""
    if name == "asyncio_host":
        argv = [sys.executable, os.path.join(EXAMPLES, "session.py"), local_servers.HOST, str(port), "--asyncio",
                "--nick", "plainly"]
        return Running(argv, env=example_env())
    return start_bot(name, port, "plainly", CHANNEL)


@pytest.mark.parametrize("pieces", [[TLS_RECORD], [TLS_RECORD[:1], TLS_RECORD[1:]]], ids=["whole", "split"])
@pytest.mark.parametrize("host", [*BOTS, "asyncio_host"])
def test_a_tls_record_read_in_pieces_is_told_apart(host, pieces):
    def script(link, number):
        for piece in pieces:
            link.sock.sendall(piece)
            time.sleep(0.2)  # a read of its own
        while link.sock.recv(65536):  # until the host drops the link
            pass

    server = Scripted(script)
    running = start_plain_text_host(host, server.port)
    try:
        eventually(lambda: running.err.has("speaks TLS"), 10, f"a word on TLS\n{running.err}")
    finally:
        running.stop()
        server.close()

"""Both bots of examples/ (ping_bot.py on the selectors loop, and the C++ socket host) against
servers scripted to misbehave: one that loses a JOIN with its link, one that sends a burst of
commands in one write, one that stops reading and one that reads slowly (the asyncio host meets
those too); every host stopped across a keepalive deadline, and stamping what it read then; and
every plain-text host told when a port speaks TLS, however its first record is split."""
import asyncio
import json
import signal
import socket
import ssl
import sys
import threading
import time

import pytest

import local_servers
from programs import BOTS, EXAMPLES, LoopbackServer, eventually, start_bot, start_printing_bot

sys.path.insert(0, EXAMPLES)

import asyncio_host  # noqa: E402
import tessel_client  # noqa: E402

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
    `receive_buffer` (bytes) keeps what a bot can send ahead of the script's reading small; with
    a `context` the server speaks TLS."""

    def __init__(self, script, receive_buffer=None, context=None):
        self.script, self.context = script, context
        self.links, self.errors = [], []
        super().__init__()
        if receive_buffer:  # before any connection: the window it offers is set at the handshake
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)

    def take(self, conn):
        self.links.append(Link(conn))
        threading.Thread(target=self.run, args=(self.links[-1], len(self.links)), daemon=True).start()

    def run(self, link, number):
        try:
            if self.context is not None:
                link.sock = self.context.wrap_socket(link.sock, server_side=True)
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


def reads_nothing(spoke, finished):
    """A script that registers the bot and then reads nothing more, while it sends a line every
    0.95 s (setting `spoke` after each) until `finished` is set."""
    def script(link, number):
        link.register()
        n = 0
        while not finished.wait(0.95):
            link.send(f":irc.test NOTICE {link.nick} :still here {n}")
            n += 1
            spoke.set()
    return script


def test_a_stop_ends_the_cpp_host_within_a_second_while_the_server_reads_nothing():
    # A line every 0.95 s wakes the host just before the second since the stop is up: a wait of
    # a full second from that wake-up would end it nearly a second late. SIGTERM comes just
    # after a line, where that costs the most.
    spoke, finished = threading.Event(), threading.Event()
    server = Scripted(reads_nothing(spoke, finished))
    running = start_bot("cpp_socket_host", server.port, "unheard", CHANNEL)
    try:
        for _ in range(2):
            spoke.clear()
            assert spoke.wait(timeout=10)
        time.sleep(0.05)
        running.process.send_signal(signal.SIGTERM)
        signalled = time.monotonic()
        assert running.process.wait(timeout=5) == 0, f"{running.err}"
        assert time.monotonic() - signalled < 1.5
    finally:
        finished.set()
        running.stop()
        server.close()
    assert server.errors == []


def flooding_asyncio_host(port, check, on_error=None):
    """Runs an AsyncHost whose client, once registered, queues lines of 400 bytes (each numbered)
    until the socket buffers between it and a server that reads nothing are full, and 500 more;
    then awaits `check(host, count)` with the count of lines queued, and returns what run
    returned."""
    async def main():
        client, registered = tessel_client.Client("flooder"), asyncio.Event()

        def on_event(event):
            if event["type"] == "registered":
                registered.set()

        host = asyncio_host.AsyncHost(client, local_servers.HOST, port, on_event, on_error)
        running = asyncio.get_running_loop().create_task(host.run())
        await asyncio.wait_for(registered.wait(), 10)
        count, full = 0, False
        while not full:
            full = host.transport.get_write_buffer_size() > 0  # the kernel's buffers took no more
            batch = 500 if full else 100
            for n in range(count, count + batch):
                client.send_message(CHANNEL, f"{n:05} " + "x" * 370)
            count += batch
            host.pump()
            await asyncio.sleep(0.01)
        await check(host, count)
        return await asyncio.wait_for(running, 20)

    return asyncio.run(asyncio.wait_for(main(), 60))


def flooded(link):
    """The numbers of the flooding host's lines a server read, in order."""
    return [int(line.split(" :", 1)[1][:5]) for line in link.read if line.startswith(f"PRIVMSG {CHANNEL} :")]


def test_the_asyncio_host_leaves_what_a_server_does_not_read_in_the_engine():
    # Taken from the engine only while the transport's buffer is under its high-water mark; the
    # rest goes out whole and in order once the server reads again, with no line from the
    # server to wake the host.
    reading, read_all, queued = threading.Event(), threading.Event(), []

    def script(link, number):
        link.register()
        assert reading.wait(30)
        link.until(f"PRIVMSG {CHANNEL} :{queued[0] - 1:05} ")  # the last
        read_all.set()
        link.until("QUIT")

    async def check(host, count):
        assert host.transport.get_write_buffer_size() <= host.transport.get_write_buffer_limits()[1] + 512
        queued.append(count)
        reading.set()
        while not read_all.is_set():
            await asyncio.sleep(0.01)
        host.client.quit("done")
        host.stop()

    server = Scripted(script, receive_buffer=4096)
    try:
        assert flooding_asyncio_host(server.port, check)
    finally:
        server.close()
    assert server.errors == []
    [link] = server.links
    assert flooded(link) == list(range(queued[0]))


def test_a_stop_cuts_the_asyncio_host_by_the_write_timeout_while_the_server_reads_nothing():
    # The server never takes the lines queued before the stop, and its lines every 0.95 s keep
    # the link alive: the close can only wait, until the host cuts the link and says so, once,
    # to an on_error that gives up by calling stop() again.
    spoke, finished = threading.Event(), threading.Event()
    took, errors, hosts = [], [], []

    def give_up(error):
        errors.append(error)
        hosts[0].stop()

    async def check(host, count):
        hosts.append(host)
        stopped = time.monotonic()
        host.stop()
        while host.transport is not None:
            await asyncio.sleep(0.01)
        took.append(time.monotonic() - stopped)

    server = Scripted(reads_nothing(spoke, finished), receive_buffer=4096)
    try:
        assert flooding_asyncio_host(server.port, check, give_up) is False
    finally:
        finished.set()
        server.close()
    assert asyncio_host.WRITE_TIMEOUT - 0.5 < took[0] < asyncio_host.WRITE_TIMEOUT + 1
    assert [str(error) for error in errors] == [
        f"the server took no data for {asyncio_host.WRITE_TIMEOUT} s while the stop waited: lines were left unwritten"]


def reads_slowly(lines_per_second, closing_after=None):
    """A script that registers the host and reads its lines at `lines_per_second` up to its QUIT,
    with a NOTICE of its own every second, as a network that paces its clients; or, with
    `closing_after`, that closes the link that many seconds after the registration."""
    def script(link, number):
        link.register()
        started = spoke = time.monotonic()
        read = 0
        while not link.read[-1].startswith("QUIT"):
            now = time.monotonic()
            if closing_after is not None and now - started >= closing_after:
                return
            if now - spoke >= 1:
                link.send(f":irc.test NOTICE {link.nick} :still reading")
                spoke = now
            if read < (now - started) * lines_per_second:
                link.line()
                read += 1
            else:
                time.sleep(0.005)
    return script


# Servers that read a stop's lines slowly: each with its script, the receive buffer it offers,
# how many lines the host queues before its QUIT, and whether the server takes them all.
SLOW_READERS = {
    "reads every line": (reads_slowly(2000), None, 20_000, True),
    # The buffer kept small, so that what the server's kernel took is what the server read.
    "closes the link 1 s into the stop": (reads_slowly(200, closing_after=1), 4096, 1_500, False),
}


def test_a_stop_writes_every_line_to_a_server_that_reads_slowly(tmp_path):
    # 20,000 lines at 2,000 a second take the whole write timeout, and the server speaks
    # meanwhile: a close before it took them all resets a plain link with what the kernel still
    # holds, and ends a TLS link at the server's first word. A server that ends the link itself
    # before it read them all makes the stop a failure. Plain text and TLS, all at once.
    certfile, keyfile = local_servers.make_certificate(str(tmp_path), "server", hosts=[local_servers.HOST])
    server_side = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server_side.load_cert_chain(certfile, keyfile)
    transports = {"plain text": (None, None), "TLS": (server_side, ssl.create_default_context(cafile=certfile))}
    servers = {(reader, transport): Scripted(script, receive_buffer=buffer, context=context)
               for reader, (script, buffer, _, _) in SLOW_READERS.items()
               for transport, (context, _) in transports.items()}

    async def leave(reader, transport):
        client, registered, errors = tessel_client.Client("leaver"), asyncio.Event(), []
        host = asyncio_host.AsyncHost(client, local_servers.HOST, servers[reader, transport].port,
                                      lambda event: event["type"] == "registered" and registered.set(),
                                      errors.append, tls=transports[transport][1])
        running = asyncio.get_running_loop().create_task(host.run())
        await asyncio.wait_for(registered.wait(), 10)
        for n in range(SLOW_READERS[reader][2]):
            client.send_message(CHANNEL, f"{n:05} " + "x" * 90)
        client.quit("all done")
        host.stop()
        return await running, [f"{type(error).__name__}: {error}" for error in errors]

    async def main():
        return await asyncio.gather(*(leave(*each) for each in servers))

    try:
        outcomes = dict(zip(servers, asyncio.run(asyncio.wait_for(main(), 60))))
    finally:
        for server in servers.values():
            server.close()
    unwritten = ["ConnectionError: the link ended before the server took every line the stop waited for: "
                 "lines were left unwritten"]
    assert outcomes == {(reader, transport): (True, []) if SLOW_READERS[reader][3] else (False, unwritten)
                        for reader, transport in servers}
    for (reader, transport), server in servers.items():
        assert server.errors == [], (reader, transport)
        [link] = server.links
        count, whole = SLOW_READERS[reader][2:]
        read = flooded(link)
        assert (read == list(range(len(read))), len(read) == count, link.read[-1] == "QUIT :all done") == (
            True, whole, whole), (reader, transport)


# A handshake record, as the answer of a TLS port begins.
TLS_RECORD = b"\x16\x03\x03\x00\x04\x0e\x00\x00\x00"


HOSTS = ["host_loop", "asyncio_host", "cpp_socket_host"]


def start_host(name, port, nick):
    """One of the three hosts of examples/ as a bot that prints every event as a JSON line: the C++
    one, or a bot of the test's own on host_loop.py or asyncio_host.py."""
    if name == "cpp_socket_host":
        return start_bot(name, port, nick, CHANNEL)
    return start_printing_bot("asyncio" if name == "asyncio_host" else "selectors", port, nick)


def printed_events(running):
    return [json.loads(line) for line in list(running.out.lines) if line.startswith("{")]


# When the server stops a host (SIGSTOP), for how long, and what it sends meanwhile: right after
# the keepalive PING (30 s into a quiet link), for longer than the 10 s the PING has for an
# answer, with the PONG; or 20 s into a quiet link, for 14 s across the 30 s at which the PING
# was due. Either way five private messages without server-time come in one write.
STALLS = {"after its PING": (None, 5, 6), "before its PING": (20, 5, 9)}


def test_a_host_stopped_past_its_keepalive_keeps_the_link_and_every_line():
    # A tick before the read would find the link dead and drop it; a read fed before any tick
    # would stamp the messages with the clock of the last tick before the stop, up to 34 s early
    # on the asyncio host. Every host answers each message, and stamps it when it was read. All
    # six at once.
    hosts = {f"stalled{n}": host for n, host in enumerate((stall, name) for stall in STALLS for name in HOSTS)}
    running, continued, kept, finished = {}, {}, [], threading.Event()

    def script(link, number):
        link.sock.settimeout(45)
        link.register()
        registered = time.monotonic()
        quiet, before, after = STALLS[hosts[link.nick][0]]
        if quiet is None:
            link.until("PING ")
        else:
            time.sleep(registered + quiet - time.monotonic())
        process = running[link.nick].process
        process.send_signal(signal.SIGSTOP)
        try:
            time.sleep(before)
            pong = [f":irc.test PONG irc.test :{link.nick}"] if quiet is None else []
            link.send(*pong, *(f"@msgid=s{n} :ann!ann@test PRIVMSG {link.nick} :!ping" for n in range(5)))
            time.sleep(after)
        finally:
            process.send_signal(signal.SIGCONT)
            continued[link.nick] = time.time()
        for _ in range(5):
            link.until("PRIVMSG ann pong")
        link.sock.settimeout(2)
        try:
            while True:
                if link.line().startswith("PING "):  # a link dropped ends in ConnectionError
                    link.send(f":irc.test PONG irc.test :{link.nick}")
        except TimeoutError:
            kept.append(link.nick)
        finished.wait(30)

    server = Scripted(script)
    try:
        for nick, (_, name) in hosts.items():
            running[nick] = start_host(name, server.port, nick)
        eventually(lambda: len(kept) + len(server.errors) == len(hosts), 60, "every host heard out")
        links = len(server.links)
    finally:
        finished.set()
        for each in running.values():
            each.stop()
        server.close()
    assert (server.errors, sorted(kept), links) == ([], sorted(hosts), len(hosts))
    heard = {}
    for nick, host in hosts.items():
        events = printed_events(running[nick])
        # Each pong is stored too, when it is written.
        stamps = [round(event["change"]["key"]["time_ms"] / 1000 - continued[nick], 1) for event in events
                  if event["type"] == "model_changed" and event["change"]["type"] == "message_added"
                  and event["change"]["target"] == "ann"]
        heard[host] = ("link_dead" in [event["type"] for event in events], len(stamps),
                       [stamp for stamp in stamps if abs(stamp) >= 1])
    assert heard == {host: (False, 10, []) for host in hosts.values()}


@pytest.mark.parametrize("pieces", [[TLS_RECORD], [TLS_RECORD[:1], TLS_RECORD[1:]]], ids=["whole", "split"])
@pytest.mark.parametrize("host", HOSTS)
def test_a_tls_record_read_in_pieces_is_told_apart(host, pieces):
    def script(link, number):
        for piece in pieces:
            link.sock.sendall(piece)
            time.sleep(0.2)  # a read of its own
        while link.sock.recv(65536):  # until the host drops the link
            pass

    server = Scripted(script)
    running = start_host(host, server.port, "plainly")
    try:
        eventually(lambda: running.err.has("speaks TLS"), 10, f"a word on TLS\n{running.err}")
    finally:
        running.stop()
        server.close()

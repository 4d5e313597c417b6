"""The host loop of a tessel_client Client on asyncio, for hosts built on an event loop.

One `AsyncHost` runs one Client: a `Protocol` feeds what the transport reads, line by line with
the events of each line handed over before the next, one timer handle wakes the engine at
`poll_timeout`, and every wake-up calls `tick`, drains the events and writes out the queued
lines while the transport's buffer is under its high-water mark. A read is fed right after a
`tick`, so a message the server sent without a time is stamped when it was read; a host woken
past the engine's deadline holds that tick's monotonic clock just short of it, so the timers
judge the link only after the read. Several hosts share one event loop (see bot_and_user.py).
It speaks plain text or TLS, and needs nothing but the standard library: copy it next to a bot.

    host = AsyncHost(client, "irc.example.net", 6667, on_event)
    await host.run()   # True once host.stop() closed the link with every line taken, else False
"""

import asyncio
import ssl
import struct
import sys
import time

try:
    from fcntl import ioctl
    from termios import TIOCOUTQ
except ImportError:  # not a Unix: what the kernel still holds is not known
    ioctl = TIOCOUTQ = None

# Seconds a stop waits while the server takes none of the lines before it, as host_loop.py waits
# for a write; the link is then cut.
WRITE_TIMEOUT = 10
# Seconds between a stop's looks at what the server took: the kernel tells no one when it has.
LEAVING_LOOK = 0.1


def clocks():
    """Both clocks the engine takes, in milliseconds: monotonic for deadlines, Unix for stamps."""
    return time.monotonic_ns() // 1_000_000, time.time_ns() // 1_000_000


class _Link(asyncio.Protocol):
    def __init__(self, host):
        self.host = host

    def connection_made(self, transport):
        self.host.connected(transport)

    def data_received(self, data):
        self.host.received(data)

    def eof_received(self):
        self.host.ended()  # falsy: the transport closes, and connection_lost follows

    def connection_lost(self, exc):
        self.host.lost()

    def resume_writing(self):
        self.host.pump()  # the server took enough of the buffer: room for more lines


def speaks_tls(data):
    """Whether what a plain-text link read first is a TLS record (an alert, or a handshake): the
    port wants TLS, and a server answers plain text there with an alert and a close."""
    return len(data) >= 2 and data[0] in (0x15, 0x16) and data[1] == 0x03


class AsyncHost:
    """`on_event(event)` sees every event; `on_error(error)` the OSError of every connect that
    failed, a TLS handshake or certificate the context does not trust included, a
    `ConnectionError` when a plain-text link finds that the port speaks TLS, a `TimeoutError`
    when a stop cut a link with lines left unwritten, and a `ConnectionError` when the link ended
    during a stop (the server closed it, or it broke) with lines left unwritten; each once the
    link is gone (by default each is printed to stderr).
    `tls` is None for plain text, True for TLS trusting the system's CAs, or an `ssl.SSLContext`
    used as given (a CA of its own, a client certificate for SASL EXTERNAL); the name checked is
    `host`. The engine advises a reconnect after every disconnect, also after our own `quit()`:
    to leave, call `quit()` and then `stop()`, which writes the QUIT before it closes the link
    and reconnects no more."""

    def __init__(self, client, host, port, on_event, on_error=None, tls=None):
        self.client, self.host, self.port, self.on_event = client, host, port, on_event
        self.on_error = on_error or self.report
        if tls is None or tls is False:
            self.tls = None
        elif tls is True:
            self.tls = ssl.create_default_context()
        elif isinstance(tls, ssl.SSLContext):
            self.tls = tls
        else:
            raise TypeError(f"tls must be None, True or an ssl.SSLContext, not {type(tls).__name__}")
        self.transport = None
        self.opening = None  # what a plain-text link read first, until it tells a TLS record from a line
        self.timer = None
        self.leaving = False
        self.handed = 0  # bytes given to the transport on this link
        self.owed = None  # how many of them a stop waits for the server to take; None while the engine holds lines
        self.taken = 0  # the most of them the server was seen to have taken since the stop
        self.taken_at = None  # when it last took some (time.monotonic)
        self.cut = None  # the TimeoutError of a stop that gave up on lines the server did not take
        self.finished = None

    async def run(self):
        """Runs until `stop` was called and the link is closed (True: the server took every line
        queued before the stop and the QUIT), or reconnecting was abandoned, or the link ended
        during the stop with lines left unwritten (False)."""
        if self.leaving:
            return True  # stopped before it ran
        self.finished = asyncio.get_running_loop().create_future()
        self.client.tick(*clocks())
        await self.connect()
        try:
            return await self.finished
        finally:
            if self.timer:
                self.timer.cancel()

    def stop(self):
        """No reconnecting from now on; the link closes once the server has taken every line
        queued so far (a QUIT among them) and any queued meanwhile, over TLS as well. When the
        server takes nothing for WRITE_TIMEOUT seconds the link is cut, and when the server
        closes the link (or it breaks) before it took them all, it ends there: either way
        `on_error` hears of the lines left unwritten, once the link is gone, and `run` returns
        False. `run` returns at once when there is no link (during a back-off, say). It may be
        called again, from `on_error` or `on_event` too: a stop under way goes on as it was."""
        if not self.leaving:
            self.leaving = True
            self.taken_at = time.monotonic()
        if self.transport is None:
            self.finish(True)
        self.pump()

    def report(self, error):
        doing = "leaving" if self.leaving else "cannot connect to"
        print(f"{doing} {self.host}:{self.port}: {error}", file=sys.stderr)

    async def connect(self):
        try:
            tls = {}
            if self.tls:
                tls = {"ssl": self.tls, "ssl_handshake_timeout": 10, "ssl_shutdown_timeout": WRITE_TIMEOUT}
            await asyncio.get_running_loop().create_connection(lambda: _Link(self), self.host, self.port, **tls)
        except OSError as error:
            if self.leaving:
                return
            self.on_error(error)  # a wrong host or port, or an untrusted certificate, shows at once
            self.client.tick(*clocks())  # the back-off counts from now
            self.client.handle_disconnected()  # counts the attempt; a reconnect_after follows
            self.pump()

    def connected(self, transport):
        if self.leaving:
            transport.close()  # stopped while connecting
            return
        self.transport = transport
        self.handed = 0
        self.opening = b"" if self.tls is None else None
        self.client.tick(*clocks())  # the clock first: the keepalive counts from now
        self.client.handle_connected()  # queues CAP LS 302, NICK and USER
        self.pump()

    def lost(self):
        if self.transport is None:
            return  # a link let go already: one closed while connecting after stop, or a TLS port's
        self.transport = None
        if self.leaving:
            # run's answer is settled before on_error hears anything, and the link is gone by
            # then: a handler that calls stop() finds nothing left to end.
            complete = self.cut is None and self.owed is not None and self.taken >= self.owed
            self.finish(complete)
            if not complete:
                self.on_error(self.cut or ConnectionError("the link ended before the server took every line the stop "
                                                          "waited for: lines were left unwritten"))
            return
        self.client.tick(*clocks())  # the back-off counts from now, not from the last wake-up
        self.client.handle_disconnected()  # keeps the model; advises when to reconnect
        self.pump()  # its reconnect_after reaches on_event now

    def received(self, data):
        """Hands the engine what was read, and the application the events of each line before
        the next, so that the message an event names is still in its log when it is read."""
        if self.opening is not None:
            self.opening += data
            if len(self.opening) < 2:
                return  # one byte cannot tell a TLS record from a line: the next read decides
            data, self.opening = self.opening, None
            if speaks_tls(data):
                # As a failed connect: the link is let go before on_error hears of it, so a stop
                # finds no link, and the engine advises the next attempt.
                self.transport.abort()
                self.transport = None
                self.on_error(ConnectionError("the port speaks TLS, not plain text: pass tls=True"))
                self.client.tick(*clocks())  # the back-off counts from now
                self.client.handle_disconnected()
                if self.leaving:
                    self.finish(True)  # as stop() does without a link
                self.pump()
                return
        # A tick first, so that a message the server sent without a time is stamped with the
        # Unix clock of this read. Past the engine's deadline (the loop was stopped or starved)
        # its monotonic clock stays just short of that deadline: the timers judge the link only
        # when pump ticks, after this read, or a PONG here would come after link_dead.
        monotonic, unix = clocks()
        deadline = self.client.poll_timeout()
        self.client.tick(monotonic if deadline is None else min(monotonic, deadline - 1), unix)
        for line in data.splitlines(keepends=True):  # a piece without its line end waits in the engine
            self.client.handle_bytes(line)  # also once link_dead aborted the link: lost() comes after
            self.hand_over()
        self.pump()

    def finish(self, result):
        if self.finished is not None and not self.finished.done():
            self.finished.set_result(result)

    def pump(self):
        """One wake-up: clocks, events, queued lines, a stop's progress, and the timer for the
        next deadline (a stop looks again every LEAVING_LOOK seconds)."""
        self.client.tick(*clocks())
        self.hand_over()
        written = self.write_lines()
        if self.leaving:
            self.leave(written)
        if self.timer:
            self.timer.cancel()
            self.timer = None
        if self.finished and self.finished.done():
            return
        deadline = self.client.poll_timeout()  # a monotonic instant in ms, or None
        delay = None if deadline is None else max(0, deadline - clocks()[0]) / 1000
        if self.leaving and self.transport is not None:
            delay = LEAVING_LOOK if delay is None else min(delay, LEAVING_LOOK)
        if delay is not None:
            self.timer = asyncio.get_running_loop().call_later(delay, self.woken)

    def woken(self):
        # The loop looks at the socket once more before the timers run: a wait that a stop of the
        # whole process cut short (Ctrl-Z, a debugger) wakes for the timer alone, and the answer
        # to our PING may be waiting there, to be read before a tick judges the link.
        self.timer = asyncio.get_running_loop().call_later(0, self.pump)

    def write_lines(self):
        """Moves queued lines from the engine to the transport until its buffer is past the
        high-water mark (what a slow server has not taken stays in the engine's queue, where a
        link drop finds it); none once the link is closing. Past the mark the transport has
        paused us, and resume_writing brings us back. Returns whether the engine has none left."""
        if self.transport is None or self.transport.is_closing():
            return False
        high = self.transport.get_write_buffer_limits()[1]
        while (room := high - self.transport.get_write_buffer_size()) >= 0:
            lines = []
            while room >= 0 and (line := self.client.poll_transmit()) is not None:
                lines.append(line)  # one CR LF line per chunk
                room -= len(line)
            if lines:
                # In one write, so that a server that closes after its first read (a TLS port
                # given plain text) has read it all and closes cleanly: lines it left unread
                # would make it reset the link, and the reset can take its alert with it.
                chunk = b"".join(lines)
                self.handed += len(chunk)
                self.transport.write(chunk)
            if line is None:
                return True
        return False

    def leave(self, written):
        """A stop's progress: once the engine has no line left (`written`) and the server has
        taken all it was given, the link closes; once the server has taken nothing for
        WRITE_TIMEOUT seconds, it is cut, and lost() tells on_error."""
        if self.transport is None or self.transport.is_closing():
            return
        if written:
            self.owed = self.handed
        self.look()
        if written and self.taken == self.handed:
            # Not before: a close stops the reading, and a socket closed with unread data resets
            # the link, which throws away what the kernel still holds; over TLS, what the server
            # says during the shutdown ends it at once.
            self.transport.close()
        elif time.monotonic() - self.taken_at >= WRITE_TIMEOUT:
            self.cut = TimeoutError(f"the server took no data for {WRITE_TIMEOUT} s while the stop waited: "
                                    "lines were left unwritten")
            self.transport.abort()

    def look(self):
        """Notes how much of what it was given the server has taken, and when it last took some."""
        taken = self.handed - self.unsent()
        if taken > self.taken:
            self.taken, self.taken_at = taken, time.monotonic()

    def ended(self):
        """The server closed the link: during a stop, what it has taken by now is all it takes.
        The socket is still open here, over TLS too, so the kernel still tells."""
        if self.leaving and self.transport is not None:
            self.look()

    def unsent(self):
        """Bytes given to the transport that the server has not taken: those in its buffer, and
        those the kernel holds until the server acknowledges them (where the kernel tells)."""
        size = self.transport.get_write_buffer_size()
        sock = self.transport.get_extra_info("socket")
        if TIOCOUTQ is not None and sock is not None:
            try:
                size += struct.unpack("i", ioctl(sock.fileno(), TIOCOUTQ, b"\0\0\0\0"))[0]
            except OSError:
                pass
        return size

    def hand_over(self):
        """Hands every event to the application, also those its handling queued."""
        while events := self.client.poll_events():
            for event in events:
                self.on_event(event)
                if event["type"] == "link_dead" and self.transport is not None and not self.leaving:
                    # The server stopped answering PING; lost() follows. Not close(): over TLS it
                    # would wait for the silent server to answer our close_notify. A stop judges
                    # the link by what the server takes instead: our PING may wait behind lines a
                    # slow server is still reading.
                    self.transport.abort()
                elif event["type"] == "reconnect_after" and event["after_ms"] == 0 and not self.leaving:
                    if self.transport is None:
                        asyncio.get_running_loop().create_task(self.connect())  # the reconnect timer fired
                elif event["type"] == "reconnect_abandoned":
                    self.finish(False)

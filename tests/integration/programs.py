"""The example programs run as a user runs them, their output followed, what they leave behind
(processes, listening ports), and loopback servers of a test's own in threads."""
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest

import local_servers
import tessel_client

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
EXAMPLES = os.path.join(ROOT, "examples")
BUILD = os.path.abspath(os.environ.get("TESSEL_BUILD_DIR") or os.path.join(ROOT, "build"))
CPP_SOCKET_HOST = os.path.join(BUILD, "examples", "cpp_socket_host")


def example_env():
    """The environment in which a Python example finds the module and the other examples."""
    return dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(tessel_client.__file__), EXAMPLES]))


def require_cpp_socket_host():
    if not os.access(CPP_SOCKET_HOST, os.X_OK):
        pytest.fail(f"{CPP_SOCKET_HOST} is not built")


class Output:
    """What a process writes to one pipe, line by line, read as it comes so the pipe never fills."""

    def __init__(self, pipe):
        self.lines = []
        self.reader = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self.reader.start()

    def _read(self, pipe):
        for line in pipe:
            self.lines.append(line.rstrip("\n"))

    def has(self, text):
        return any(text in line for line in self.lines)

    def __str__(self):
        return "\n".join(self.lines[-40:])


class Running:
    """A program (or a command that runs it) in a session of its own, its output followed."""

    def __init__(self, argv, **kwargs):
        self.process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        start_new_session=True, **kwargs)
        self.out, self.err = Output(self.process.stdout), Output(self.process.stderr)

    def wait(self, timeout):
        code = self.process.wait(timeout=timeout)
        for output in (self.out, self.err):
            output.reader.join(timeout=5)  # until the pipe's end, so the last lines are in
        return code

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


def eventually(condition, timeout, what):
    """Waits for what a process prints. Net.wait is for peers: with none connected it sleeps
    until the next reconnect, seconds at a time."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.05)


# Both bots of examples/, each started as `argv(host, port, nick, channel)`: ping_bot.py on the
# selectors loop, and the C++ socket host.
BOTS = {
    "ping_bot": lambda host, port, nick, channel: [sys.executable, os.path.join(EXAMPLES, "ping_bot.py"), host,
                                                   str(port), "--nick", nick, "--channel", channel],
    "cpp_socket_host": lambda host, port, nick, channel: [CPP_SOCKET_HOST, host, str(port), nick, channel],
}


def start_bot(name, port, nick, channel):
    if name == "cpp_socket_host":
        require_cpp_socket_host()
    return Running(BOTS[name](local_servers.HOST, port, nick, channel), env=example_env())


# A bot on host_loop.py or asyncio_host.py that prints every event as the JSON line the C++ socket
# host prints, and answers "!ping" with "pong" as both bots do, so that a test reads the same out
# of all three hosts: `python -c PRINTING_BOT selectors|asyncio HOST PORT NICK`.
PRINTING_BOT = """
import asyncio, json, sys
import tessel_client
from asyncio_host import AsyncHost
from host_loop import run
from reading import Names, stored_message

loop, host, port, nick = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
client, names = tessel_client.Client(nick), Names()

def on_event(event):
    print(json.dumps(event), flush=True)
    names.see(event)
    if event.get("change", {}).get("type") == "message_added":
        message = stored_message(client.model(), names, event["change"])
        if message is not None and not message["own"] and message["text"] == "!ping":
            client.send_message(event["change"]["target"], "pong")

if loop == "asyncio":
    asyncio.run(AsyncHost(client, host, port, on_event).run())
else:
    run(client, host, port, on_event)
"""


def start_printing_bot(loop, port, nick):
    return Running([sys.executable, "-c", PRINTING_BOT, loop, local_servers.HOST, str(port), nick], env=example_env())


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(entry))
        except OSError:
            pass  # gone meanwhile
    return found


def listening(port):
    try:
        socket.create_connection((local_servers.HOST, port), timeout=1).close()
        return True
    except OSError:
        return False


class LoopbackServer:
    """Accepts connections on a loopback port of its own, in a thread, and hands each to `take`
    there; a subclass sets its own fields before this starts it."""

    def __init__(self):
        self.listener = socket.create_server((local_servers.HOST, 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.take(conn)

    def close(self):
        self.listener.close()

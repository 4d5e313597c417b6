"""The local-server launchers as a user runs them, on the ways they end: signals during the
cleanup (Ctrl-C held down), a server that dies under them, a command that leaves processes
behind, one a signal ended or stopped, a launcher killed outright, a Ctrl-C to a script or a
program that runs one; with_server.py started from a terminal, whose command reads it however it
was started; and with_server.py's state folder, kept across two starts, held by one run at a
time, and refused where others could change it."""
import contextlib
import fcntl
import os
import pwd
import re
import shlex
import signal
import ssl
import subprocess
import sys
import termios
import threading
import time

import pytest

import ergo as ergo_ircd
import local_servers
import tessel_client
from programs import EXAMPLES, ROOT, children, eventually, listening

sys.path.insert(0, EXAMPLES)
import host_loop  # noqa: E402

WITH_SERVER = os.path.join(ROOT, "scripts", "ircd", "with_server.py")
ERGO = os.path.join(ROOT, "scripts", "ircd", "ergo.py")
BANNER = r"InspIRCd listening on 127\.0\.0\.1:(\d+) \(PID (\d+)\), "
IGNORES_CTRL_C = [sys.executable, "-c",
                  "import signal, time; signal.signal(signal.SIGINT, signal.SIG_IGN); time.sleep(600)"]


def gone(pid):
    """Whether `pid` has ended: one whose parent went before it may wait a while for init."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def running_with(word):
    """The processes whose command line holds `word` (an ended one holds nothing)."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline") as f:
                if word in f.read():
                    found.append(int(entry))
        except OSError:
            pass  # gone meanwhile
    return found


def end_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def ended_by(name):
    """What a caller sees of a run that `name` ended: one a Ctrl-C ended dies by SIGINT itself."""
    return -signal.SIGINT if name == "Ctrl-C" else 128 + getattr(signal, name)


def descendants(pid):
    """The processes under `pid`, nearest first."""
    parents = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            pass  # gone meanwhile
    found = [pid]
    for each in found:
        found += [child for child, parent in parents.items() if parent == each]
    return found[1:]


def with_server(*args):
    """A run of with_server.py to its end: its status, what it printed, and on stderr."""
    done = subprocess.run([sys.executable, WITH_SERVER, *args], capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout, done.stderr


def ignores_ctrl_c(pid):
    with open(f"/proc/{pid}/status") as f:
        [mask] = [line.split()[1] for line in f if line.startswith("SigIgn:")]
    return int(mask, 16) & (1 << (signal.SIGINT - 1)) != 0


class WithServer:
    """with_server.py in a session of its own, as in a terminal: `interrupt` is the Ctrl-C that
    reaches the command too. Started, it has printed where the server listens."""

    def __init__(self, *args):
        self.process = subprocess.Popen([sys.executable, WITH_SERVER, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.banner = self.process.stdout.readline()
        match = re.match(BANNER, self.banner)
        assert match, self.banner + self.process.stderr.read()
        self.port, self.ircd = int(match[1]), int(match[2])
        self.workdir = os.path.dirname(os.readlink(f"/proc/{self.ircd}/cwd"))
        # The servers and the command, which starts after the banner.
        count = 3 if "--services" in args else 2
        eventually(lambda: len(children(self.process.pid)) == count, 10, "the command")
        self.processes = children(self.process.pid)

    def command(self):
        [pid] = [pid for pid in self.processes if pid != self.ircd and "atheme" not in self.cmdline(pid)]
        return pid

    @staticmethod
    def cmdline(pid):
        with open(f"/proc/{pid}/cmdline") as f:
            return f.read()

    def interrupt(self):
        os.killpg(self.process.pid, signal.SIGINT)

    def send(self, what):
        self.interrupt() if what == "Ctrl-C" else self.process.send_signal(getattr(signal, what))

    def finish(self, timeout):
        """The exit status and what it printed after the banner, once it has ended."""
        try:
            out, err = self.process.communicate(timeout=timeout)
        finally:
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            for pid in self.processes:
                if not gone(pid):
                    os.kill(pid, signal.SIGKILL)
        return self.process.returncode, out, err

    def left_nothing(self, keep_folder=False):
        assert [pid for pid in self.processes if not gone(pid)] == []
        assert os.path.exists(self.workdir) == keep_folder
        assert not listening(self.port)


@pytest.mark.parametrize("first, then, command, slow_server", [
    # InspIRCd is stopped (SIGSTOP), so its stop waits 5 s for it: the later signals land there.
    ("SIGTERM", ["Ctrl-C", "SIGHUP", "SIGTERM"], ["sleep", "600"], True),
    # The command outlives the Ctrl-C and gets SIGTERM; the signals land while it is given time.
    ("Ctrl-C", ["Ctrl-C", "SIGTERM"], IGNORES_CTRL_C, False),
])
def test_signals_during_the_cleanup_change_nothing(first, then, command, slow_server):
    server = WithServer(*command)
    try:
        command_pid = server.command()
        if slow_server:
            os.kill(server.ircd, signal.SIGSTOP)
        else:
            eventually(lambda: ignores_ctrl_c(command_pid), 10, "a command that ignores Ctrl-C")
        server.send(first)
        if slow_server:
            eventually(lambda: gone(command_pid), 10, "the command gone")  # the cleanup has reached the server
        else:
            time.sleep(1)  # the command is given its time
        for each in then:
            server.send(each)
            time.sleep(0.2)
    finally:
        status, out, err = server.finish(timeout=20)
    assert (status, out, err) == (ended_by(first), "", "")  # no traceback
    server.left_nothing()


def test_a_server_that_dies_ends_the_run():
    server = WithServer("--services", "sleep", "600")
    try:
        os.kill(server.ircd, signal.SIGKILL)
    finally:
        status, out, err = server.finish(timeout=20)
    assert (status, out) == (1, "")
    assert err == f"inspircd (PID {server.ircd}) was killed by signal 9: stopping\n"
    server.left_nothing()  # Atheme and the command stopped too


@pytest.mark.parametrize("script, stop, status", [
    ("sleep 333 & sleep 334", "SIGTERM", ended_by("SIGTERM")),
    # sh's background job ignores a Ctrl-C, and gets SIGTERM 5 s later.
    ("sleep 333 & sleep 334", "Ctrl-C", ended_by("Ctrl-C")),
    ("sleep 333 & sleep 1", None, 0),  # the command ends, leaving one behind
])
def test_the_end_of_a_run_reaches_all_the_command_started(script, stop, status):
    server = WithServer("sh", "-c", script)
    try:
        eventually(lambda: running_with("sleep\x00333") != [], 10, "the background sleep")
        if stop:
            server.send(stop)
    finally:
        with contextlib.suppress(subprocess.TimeoutExpired):
            server.process.wait(timeout=20)  # what it left holds its output open
        left = running_with("sleep\x00333") + running_with("sleep\x00334")
        end_all(left)
        ended = server.finish(timeout=20)
    assert (ended, left) == ((status, "", ""), [])
    server.left_nothing()


def test_a_command_a_signal_ended_gives_128_and_its_number():
    assert with_server("sh", "-c", "kill -KILL $$")[0] == 128 + signal.SIGKILL


def test_a_command_stopped_is_said_and_goes_on_once_continued(tmp_path):
    said = tmp_path / "stderr"
    with open(said, "w") as stderr:
        process = subprocess.Popen([sys.executable, WITH_SERVER, "sh", "-c", "kill -STOP $$; exit 4"],
                                   stdout=subprocess.DEVNULL, stderr=stderr, start_new_session=True)
    try:
        eventually(lambda: "was stopped" in said.read_text(), 10, "a word on the stop")
        [command] = [pid for pid in children(process.pid) if "sh\x00-c" in WithServer.cmdline(pid)]
        os.kill(command, signal.SIGCONT)
        assert process.wait(timeout=20) == 4
    finally:
        if process.poll() is None:
            left = children(process.pid)
            os.killpg(process.pid, signal.SIGKILL)
            end_all(left)
            process.wait()
    assert said.read_text() == (
        f"the command (PID {command}) was stopped by SIGSTOP: `kill -CONT {command}` continues it\n")


def directly(argv):
    return argv


def by_a_script(argv):
    """A bash script without job control, which runs the launcher in the background and waits."""
    return ["bash", "-c", shlex.join(argv) + " & wait; echo went on"]


def by_a_program(argv):
    return [sys.executable, "-c", "import subprocess, sys\n"
            f"try:\n    subprocess.run({argv!r})\nexcept KeyboardInterrupt:\n    sys.exit('interrupted')"]


def by_a_program_that_ignores_ctrl_c(argv):
    return [sys.executable, "-c", "import signal, subprocess\n"
            f"signal.signal(signal.SIGINT, signal.SIG_IGN)\nprint('run returned', subprocess.run({argv!r}).returncode)"]


def from_a_shell(then, before=""):
    """An interactive bash, with job control, that runs the launcher as a job, under `before` (a
    wrapper, a pipeline): `then` follows."""
    return lambda argv: ["bash", "--norc", "--noprofile", "-i", "-c", before + shlex.join(argv) + then]


def nested(argv):
    """with_server.py running another run of the launcher as its command."""
    return [sys.executable, WITH_SERVER, *argv]


class OnTerminal:
    """A program on a pseudo-terminal of its own, in the terminal's foreground as a shell runs a
    job there, which is with_server.py (or another launcher) or starts it: `output` is what the
    terminal shows, `type` types there. Started, the launcher has started its command;
    `processes` are all the program started, as seen each time the terminal showed what a test
    waited for."""

    def __init__(self, *args, launcher=WITH_SERVER, ready="no services\r\n", started=directly, cwd=None):
        self.master, slave = os.openpty()
        self.cwd = cwd
        self.process = subprocess.Popen(started([sys.executable, launcher, *args]), stdin=slave, stdout=slave,
                                        stderr=slave, start_new_session=True, cwd=cwd,
                                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        os.close(slave)
        self.output = ""
        self.processes = set()
        threading.Thread(target=self.read, daemon=True).start()
        self.wait_for(ready)
        count = 3 if "--services" in args else 2

        def started_its_command():
            launchers = [pid for pid in [self.process.pid, *descendants(self.process.pid)]
                         if WithServer.cmdline(pid).split("\0")[1:2] == [launcher]]
            return launchers and len(children(launchers[-1])) == count
        eventually(started_its_command, 10, "the command")
        self.processes.update(descendants(self.process.pid))

    def read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:  # EIO: nothing has the terminal open any more
                return
            if not data:
                return
            self.output += data.decode(errors="replace")

    def wait_for(self, text):
        eventually(lambda: text in self.output, 10, f"{text!r} on the terminal:\n{self.output}")
        self.processes.update(descendants(self.process.pid))

    def type(self, keys):
        os.write(self.master, keys.encode())

    def finish(self, timeout):
        """The program's exit status, once it has ended; `left` is what of `processes` still runs
        when they too have had `timeout` to end, and is then killed."""
        self.left = self.processes
        try:
            status = self.process.wait(timeout=timeout)
            deadline = time.monotonic() + timeout
            while (left := [pid for pid in self.processes if not gone(pid)]) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.left = left
            return status
        finally:
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            end_all(self.processes)
            os.close(self.master)


ASKS = 'printf "name? "; read name; echo "hello $name"; '
ASKS_TTY = 'printf "name? "; read name </dev/tty; echo "hello $name"; '  # whatever stdin is
TIME = "/usr/bin/time -f 'took %e s' "
SHELL_READS = "; read -p 'back> ' x; echo shell has $x"  # the prompt comes back: the shell reads again


def go(server):
    open(os.path.join(server.cwd, "go"), "w").close()


@pytest.mark.parametrize("started, script, steps, status", [
    (directly, ASKS + "exit 3", [("name? ", "ann\n"), ("hello ann", None)], 3),
    # getpass reads /dev/tty, with its echo off, whatever stdin is.
    (directly, "exec python3 -c 'import getpass, sys; sys.exit(len(getpass.getpass()))' </dev/null",
     [("Password: ", "secret\n")], 6),
    (directly, ASKS + "sleep 600", [("name? ", "ann\n"), ("hello ann", "\x03")], 128 + signal.SIGINT),
    # Stopped by Ctrl-Z, the command stops us with it; no shell watches over this terminal to
    # stop us, so both go on at once.
    (directly, ASKS + "exit 3",
     [("name? ", "\x1a"), ("was stopped by SIGTSTP: stopping with it", "ann\n"), ("hello ann", None)], 3),
    # The shell sees its job stopped, and its `fg` continues both.
    (from_a_shell("; fg"), ASKS + "exit 3", [("name? ", "\x1a"), ("Stopped", "ann\n"), ("hello ann", None)], 3),
    # Brought back before its command reads, the job is not stopped by that read.
    (from_a_shell(" & read; fg"), "until [ -e go ]; do sleep 0.05; done; " + ASKS + "exit 3",
     [("", "\n"), ("with_server.py sh -c", go), ("name? ", "ann\n"), ("hello ann", None)], 3),
    # The terminal stays with the caller's job, so the Ctrl-C reaches the caller too.
    (by_a_script, "exec sleep 600", [("", "\x03")], -signal.SIGINT),
    (by_a_program, "exec sleep 600", [("", "\x03")], 1),  # 1: its KeyboardInterrupt
    (by_a_program_that_ignores_ctrl_c, "exec sleep 600", [("", "\x03"), ("run returned -2", None)], 0),
    # The command is in the caller's job, which has the terminal.
    (by_a_program, ASKS_TTY + "exit 3", [("name? ", "ann\n"), ("hello ann", None)], 0),
    (from_a_shell(SHELL_READS, before=TIME), ASKS_TTY + "exit 3",
     [("name? ", "ann\n"), ("hello ann", None), ("took ", None), ("back> ", "bob\n"), ("shell has bob", None)], 0),
    (from_a_shell(SHELL_READS, before="true | "), ASKS_TTY + "exit 3",
     [("name? ", "ann\n"), ("hello ann", None), ("back> ", "bob\n"), ("shell has bob", None)], 0),
    # The whole job stops at the read, until `fg`.
    (from_a_shell(" & read; fg", before=TIME), ASKS_TTY + "exit 3",
     [("name? ", "\n"), ("with_server.py sh -c", "ann\n"), ("hello ann", None), ("took ", None)], 3),
    (nested, ASKS + "exit 3", [("name? ", "ann\n"), ("hello ann", None)], 3),
    (nested, ASKS + "sleep 600", [("name? ", "\x03")], 128 + signal.SIGINT),
], ids=["read", "getpass with stdin from /dev/null", "Ctrl-C", "Ctrl-Z", "Ctrl-Z then fg in a shell",
        "& then fg in a shell", "Ctrl-C to a script it runs in", "Ctrl-C to a program it runs in",
        "Ctrl-C to a program that ignores it", "a read in a program it runs in", "a read under time in a shell",
        "a read in a pipeline in a shell", "under time, & then fg in a shell", "nested", "Ctrl-C nested"])
def test_a_command_has_the_terminal_it_was_started_from(tmp_path, started, script, steps, status):
    server = OnTerminal("sh", "-c", script, started=started, cwd=tmp_path)
    try:
        for shown, keys in steps:
            server.wait_for(shown)
            if callable(keys):
                keys(server)
            elif keys:
                server.type(keys)
    finally:
        ended = server.finish(timeout=20)
    assert (ended, server.left) == (status, [])
    assert "Traceback" not in server.output


@pytest.mark.parametrize("script", [
    "for i in 1 2; do {run}; done; echo went on",
    "{run}; echo went on",
], ids=["a loop", "a command list"])
def test_a_ctrl_c_ends_the_script_that_runs_it(script):
    server = OnTerminal("sleep", "150", started=lambda argv: ["bash", "-c", script.format(run=shlex.join(argv))])
    try:
        server.type("\x03")
    finally:
        ended = server.finish(timeout=20)
    assert (ended, server.left) == (-signal.SIGINT, [])
    assert server.output.count("InspIRCd listening") == 1 and "went on" not in server.output


# Takes a second to leave after a Ctrl-C, as a bot that sends its QUIT does.
SLOW_TO_LEAVE = "import signal, sys, time\nsignal.signal(signal.SIGINT, lambda *_: (time.sleep(1), sys.exit(1)))\n" \
                "time.sleep(600)"


@pytest.mark.parametrize("services", [[], ["--services"]], ids=["plain", "services"])
def test_no_server_outlives_a_program_that_kills_the_run_after_a_ctrl_c(services):
    """subprocess.run kills its child 0.25 s after a Ctrl-C, while the run still waits for its
    command to end."""
    server = OnTerminal(*services, sys.executable, "-c", SLOW_TO_LEAVE, started=by_a_program,
                        ready="SaslServ)\r\n" if services else "no services\r\n")
    try:
        server.type("\x03")
    finally:
        ended = server.finish(timeout=5)
    assert (ended, server.left) == (1, [])  # 1: its KeyboardInterrupt


@pytest.mark.parametrize("launcher, args", [(WITH_SERVER, ["--services"]), (ERGO, [])], ids=["with_server", "ergo"])
def test_no_server_outlives_a_launcher_killed_outright(launcher, args):
    if launcher == ERGO and ergo_ircd.find_binary() is None:
        pytest.skip(ergo_ircd.MISSING)
    process = subprocess.Popen([sys.executable, launcher, *args, "sleep", "600"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    process.stdout.readline()  # the banner: the servers are up
    started = []
    try:
        eventually(lambda: len(children(process.pid)) == 2 + len(args), 10, "the command")
        started = children(process.pid)
        servers = [pid for pid in started if "sleep" not in WithServer.cmdline(pid)]
        process.kill()
        process.wait()
        deadline = time.monotonic() + 5
        while (left := [pid for pid in servers if not gone(pid)]) and time.monotonic() < deadline:
            time.sleep(0.05)
    finally:
        process.kill()
        process.wait()
        process.stdout.close()
        end_all(started)  # the command, which a killed run leaves
    assert left == []


def test_ergo_gives_its_command_the_terminal_and_a_signals_status():
    if ergo_ircd.find_binary() is None:
        pytest.skip(ergo_ircd.MISSING)
    server = OnTerminal("sh", "-c", ASKS + "kill -KILL $$", launcher=ERGO, ready="Ergo listening on")
    try:
        server.wait_for("name? ")
        server.type("ann\n")
        server.wait_for("hello ann")
    finally:
        ended = server.finish(timeout=20)
    assert (ended, server.left) == (128 + signal.SIGKILL, [])


SLOW_TO_EXIT = [sys.executable, "-c", "import signal, sys, time\n"
                "signal.signal(signal.SIGINT, lambda *_: (time.sleep(0.3), sys.exit(1)))\ntime.sleep(600)"]


def test_ctrl_c_held_down_leaves_nothing_of_an_ergo_run(tmp_path):
    """SIGINT to ergo.py's process group every few milliseconds, from its start, its command's,
    or later on: its temporary folder (with the server's key) goes, and so does the command."""
    if ergo_ircd.find_binary() is None:
        pytest.skip(ergo_ircd.MISSING)
    for run, delay in enumerate([0.2, 0.4, 0.6, 0.8, 1.0, 1.5]):
        temp = tmp_path / f"run{run}"
        temp.mkdir()
        # The folder's path names the run's processes: the command has it as an argument.
        env = dict(os.environ, TMPDIR=str(temp))
        process = subprocess.Popen([sys.executable, ERGO, *SLOW_TO_EXIT, str(temp)], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            time.sleep(delay)
            while process.poll() is None:
                os.killpg(process.pid, signal.SIGINT)
                time.sleep(0.003)
        except ProcessLookupError:
            pass  # it has just ended
        finally:
            process.wait(timeout=30)
            left = running_with(str(temp))
            end_all(left)
        assert (delay, os.listdir(temp), left) == (delay, [], [])


def test_state_keeps_the_certificate_and_the_accounts_from_a_second_run_meanwhile(tmp_path):
    state, port = str(tmp_path / "state"), local_servers.free_port()
    args = ["--tls", "--services", "--port", str(port), "--state", state, "sleep", "600"]
    cafile = os.path.join(state, "inspircd", "server.pem")

    server = WithServer(*args)
    try:
        assert f"TLS with the certificate {cafile}, " in server.banner
        context = ssl.create_default_context(cafile=cafile)  # the certificate this start made
        local_servers.register_account(port, "keeper", "kept-password", tls=context)
        # A second run on the folder meanwhile (on a port of its own) is refused, and changes nothing.
        assert with_server("--tls", "--services", "--state", state, "true") == (
            1, "", f"--state {state} is in use by another run of with_server.py (PID {server.process.pid})\n")
        server.process.send_signal(signal.SIGTERM)
    finally:
        assert server.finish(timeout=20) == (128 + signal.SIGTERM, "", "")
    server.left_nothing(keep_folder=True)
    assert os.stat(state).st_mode & 0o777 == 0o700

    server = WithServer(*args)
    try:
        events, errors = [], []
        client = tessel_client.Client("keeper", sasl={"mechanism": "plain", "username": "keeper",
                                                      "password": "kept-password"})
        deadline = time.monotonic() + 15
        host_loop.run(client, local_servers.HOST, port, events.append, tls=context, on_error=errors.append,
                      done=lambda: any(e["type"] == "registered" for e in events) or time.monotonic() > deadline)
        assert errors == [] and {"type": "logged_in", "account": "keeper"} in events
        server.process.send_signal(signal.SIGTERM)
    finally:
        assert server.finish(timeout=20) == (128 + signal.SIGTERM, "", "")
    server.left_nothing(keep_folder=True)


def test_services_that_still_run_in_a_state_folder_are_not_started_twice(tmp_path):
    state = str(tmp_path / "state")
    os.makedirs(state, mode=0o700)
    services = local_servers.atheme(os.path.join(state, "atheme"), local_servers.free_port())
    services.spawn()  # with nothing to link to, it waits on
    try:
        again = with_server("--services", "--state", state, "true")
    finally:
        services.stop()
    assert again == (1, "", f"Atheme (PID {services.process.pid}) still runs in {state}/atheme: stop it first\n")


def give_to_nobody(state):
    if os.geteuid() != 0:
        pytest.skip("only root gives a folder away")
    os.chown(state, pwd.getpwnam("nobody").pw_uid, -1)


def chmod(mode, folder=""):
    return lambda state: os.chmod(os.path.join(state, folder), mode)


def link_to_victim(name):
    return lambda state: os.symlink(os.path.join(os.path.dirname(state), "victim"),
                                    os.path.join(state, "inspircd", name))


ME = pwd.getpwuid(os.geteuid()).pw_name
LINK = "is a symbolic link: refusing to follow it"


@pytest.mark.parametrize("plant, options, refusal", [
    (chmod(0o770), [], "refusing --state: {state} is writable by its group or others (mode 0770)"),
    (chmod(0o777, "inspircd"), [], "refusing --state: {state}/inspircd is writable by its group or others (mode 0777)"),
    (give_to_nobody, [], f"refusing --state: {{state}} belongs to nobody, not to {ME}"),
    # Written by us (the MOTD anew each start, the key when there is no certificate) or the server.
    (link_to_victim("motd.txt"), [], f"{{state}}/inspircd/motd.txt {LINK}"),
    (link_to_victim("server.key"), ["--tls"], f"{{state}}/inspircd/server.key {LINK}"),
    (link_to_victim("ircd.log"), [], f"{{state}}/inspircd/ircd.log {LINK}"),
], ids=["group-writable", "a folder in it writable", "another user's", "MOTD link", "key link", "log link"])
def test_a_state_folder_others_could_change_is_refused(tmp_path, plant, options, refusal):
    state, victim = str(tmp_path / "state"), tmp_path / "victim"
    os.makedirs(os.path.join(state, "inspircd"), mode=0o700)
    os.chmod(state, 0o700)
    victim.write_text("precious\n")
    plant(state)
    assert with_server(*options, "--state", state, "true") == (1, "", refusal.format(state=state) + "\n")
    assert victim.read_text() == "precious\n"

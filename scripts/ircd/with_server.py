"""Runs a command against a throwaway InspIRCd on 127.0.0.1 and stops the server after it.

    python3 scripts/ircd/with_server.py [--tls] [--services] [--port N] [--state DIR] COMMAND [ARG...]

Every "{port}" in the arguments becomes the server's port, and with --tls every "{cafile}" the
path of the certificate made for the server, which a client trusts as its CA. --services links
Atheme (NickServ, SaslServ) to the server; --port asks for a port instead of a free one, so that
a bot can meet the server again after a restart; --state keeps the servers' folders in DIR, and
the next start with it uses their certificate, its key and the services' database (the accounts)
again, writing the configuration anew for the options it is given.
The exit status is the command's (128 and the signal's number when a signal ended it). Ctrl-C,
SIGTERM and SIGHUP end the command and the server, and so does a server that exits, with status
1; the server's folder goes with them, unless --state named it. A Ctrl-C that reached us ends us
by SIGINT once all is stopped, so that a script running us stops as after any command a Ctrl-C
ends. Whatever the command started in the background ends with it, and the servers end with us
however we end, killed too (a killed run leaves its folder). The command reads the terminal
whenever the job we belong to may: as a shell's job of our own it gets a process group of its
own, which we hand the terminal as the shell handed it to us, and Ctrl-Z stops it and us; as part
of a caller's job (under `time`, in a pipeline, run by a script or a program) it stays in our
process group, so a Ctrl-C there reaches the command, us and our caller.
One run at a time keeps state in a folder: a second exits with 1 and names the PID of the run
that holds it. An existing --state folder must be the user's own, and writable by nobody else.
"""
import argparse
import fcntl
import os
import pwd
import select
import signal
import stat
import subprocess
import sys
import tempfile
import time

import local_servers

STOPPING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
GRACE = 5  # seconds a process has to end after it was asked to, before SIGKILL
# What a terminal stops a job with: Ctrl-Z, and reading or setting it from the background.
JOB_STOPS = (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU)
TERMINAL_USE = (signal.SIGTTIN, signal.SIGTTOU)  # the stops of a process outside the foreground


class Signals:
    """Notes the first of the stopping signals; the run looks at it between steps. A handler
    never raises, so no signal can break into the start of a server or into the cleanup, and
    those that follow the first change nothing."""

    def __init__(self):
        self.caught = None
        for each in STOPPING:
            signal.signal(each, self.note)
        # Each signal writes a byte here, which ends `sleep` at once.
        self.woken, wakeup = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(wakeup, warn_on_full_buffer=False)

    def note(self, signum, frame):
        if self.caught is None:
            self.caught = signum

    def sleep(self, seconds):
        """Sleeps `seconds`, or less when a signal comes: a caller that a Ctrl-C reached with us
        may wait only briefly for us to end (subprocess.run kills us after 0.25 s)."""
        if select.select([self.woken], [], [], seconds)[0]:
            os.read(self.woken, 4096)

    def ignore(self):
        """From the end of the cleanup on: Python's exit puts back the default actions, and a
        late signal would then end us without our status."""
        for each in STOPPING:
            signal.signal(each, signal.SIG_IGN)


def describe(network):
    where = f"InspIRCd listening on {local_servers.HOST}:{network.port} (PID {network.ircd.process.pid})"
    tls = f"TLS with the certificate {network.cafile}" if network.tls else "plain text"
    services = "Atheme services (NickServ, SaslServ)" if network.atheme else "no services"
    return f"{where}, {tls}, {services}"


def servers(network):
    return [server for server in (network.ircd, network.atheme) if server is not None]


def leads_its_job():
    """Whether a shell made us a job of our own: we lead our process group. Else we are part of
    our caller's job (a wrapper such as `time` or `nice`, a pipeline, a script without job
    control, a program), whose group the terminal knows, and a Ctrl-C there reaches all of it."""
    return os.getpgrp() == os.getpid()


class Terminal:
    """The terminal we were started from, when a shell with job control made us a job of our own.
    The command's process group is not the one the shell makes the terminal's foreground for us,
    and the terminal stops a process outside the foreground that reads it (SIGTTIN): so, as a
    shell does for a job, the command is handed the foreground whenever we hold it (at once, or
    once `fg` brings us back), and it is taken back before we print or stop the servers. Without
    a terminal, or while another group holds it (we run in the background), nothing is handed
    over."""

    def __init__(self, fd):
        self.fd = fd

    @classmethod
    def controlling(cls):
        """The terminal of our session, if we are a job of our own; else one that does nothing."""
        if not leads_its_job():
            return cls(None)  # the command stays in our caller's job, which the terminal knows
        try:
            return cls(os.open("/dev/tty", os.O_RDWR | os.O_NOCTTY | os.O_CLOEXEC))
        except OSError:
            return cls(None)  # no controlling terminal

    def ours(self):
        try:
            return self.fd is not None and os.tcgetpgrp(self.fd) == os.getpgrp()
        except OSError:
            return False

    def give(self, group):
        """The foreground to `group`, if we hold it."""
        if self.ours():
            self.set_foreground(group)

    def take_back(self, group):
        """The foreground back from `group`, if it holds it."""
        try:
            if self.fd is not None and os.tcgetpgrp(self.fd) == group:
                self.set_foreground(os.getpgrp())
        except OSError:
            pass

    def set_foreground(self, group):
        # A process outside the foreground that asks this is sent SIGTTOU, which would stop it.
        ignored = signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        try:
            os.tcsetpgrp(self.fd, group)
        except OSError:
            pass  # the group has gone, or the terminal has
        finally:
            signal.signal(signal.SIGTTOU, ignored)

    def close(self):
        if self.fd is not None:
            os.close(self.fd)


NO_TERMINAL = Terminal(None)


class Command:
    """The command, started at once, and what it leaves running. As a shell's job of our own we
    give it a process group of its own (whose ID is its PID), which takes the terminal's
    foreground, when we hold it, before it runs: a read of it at once must not find it elsewhere.
    Else it stays in our caller's job with us, as a command under `time` or `nice` does. We adopt
    what its processes leave behind when they end (we are their subreaper), so that its end
    reaches all it started wherever that went. `servers` are children of ours but not its."""

    def __init__(self, argv, terminal=NO_TERMINAL, servers=()):
        self.own_group = leads_its_job()
        local_servers.prctl(local_servers.PR_SET_CHILD_SUBREAPER, 1)
        take = (lambda: terminal.set_foreground(os.getpgrp())) if self.own_group and terminal.ours() else None
        self.process = subprocess.Popen(argv, process_group=0 if self.own_group else None, preexec_fn=take)
        self.pid = self.process.pid
        self.ours = {self.pid, *(server.process.pid for server in servers)}

    def poll(self):
        status = self.process.poll()  # first: an ended command would hold up the reaping below
        self.reap_adopted()
        return status

    def reap_adopted(self):
        """Reaps what was left to us and has ended, so that it does not linger as a zombie."""
        while True:
            try:
                ended = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            except ChildProcessError:
                return
            if ended is None or ended.si_pid in self.ours:
                return  # the command and the servers are reaped where they are watched
            os.waitpid(ended.si_pid, 0)  # it has ended: this returns at once

    def remaining(self):
        """The command's processes that still run, each with its process group: the command's
        group (the command alone, when it has none of its own) and those left to us."""
        self.poll()
        us, left = os.getpid(), {}
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    state, parent, group = f.read().rsplit(")", 1)[1].split()[:3]
            except OSError:
                continue  # gone meanwhile
            pid, group = int(entry), int(group)
            adopted = int(parent) == us and pid not in self.ours
            if state != "Z" and (adopted or pid == self.pid or (self.own_group and group == self.pid)):
                left[pid] = group
        return left


def supervise(command, signals, servers=(), terminal=NO_TERMINAL):
    """Waits until the command ends (its status), a signal comes, or one of `servers` exits (1);
    a command that is stopped is not waited for without a word."""
    stopped = None  # the signal the command was last seen stopped by
    while signals.caught is None:
        if (status := command.poll()) is not None:
            return status
        if (stop := stop_signal(command)) != stopped:
            stopped = stop
            if stop is not None:
                on_stopped(command, stop, terminal)
        if stopped is None:
            terminal.give(command.pid)  # once continued, or once `fg` made us the foreground
        for server in servers:
            if not server.running():
                terminal.take_back(command.pid)
                code = server.process.returncode
                how = f"was killed by signal {-code}" if code < 0 else f"exited with status {code}"
                print(f"{server.name} (PID {server.process.pid}) {how}: stopping", file=sys.stderr, flush=True)
                return 1
        signals.sleep(0.1)
    return None


def on_stopped(command, stop, terminal):
    """Says that the command was stopped, and takes the terminal back meanwhile, so that Ctrl-C
    reaches us. One the terminal stopped (Ctrl-Z, or a read of it while we run in the background)
    stops us with it, as the terminal would have stopped the shell's job: the shell says so, and
    its `fg` continues us, and we the command, which has the foreground again when we have it.
    A read of it just after `fg` gave us the foreground, before we passed it on, stops nothing."""
    name = signal.Signals(stop).name
    if stop in TERMINAL_USE and terminal.ours():
        terminal.give(command.pid)
        os.killpg(command.pid, signal.SIGCONT)
        return
    terminal.take_back(command.pid)
    if stop in JOB_STOPS and not command.own_group:
        return  # the terminal stopped our caller's job, and us in it: whoever continues it continues the command
    if stop not in JOB_STOPS or terminal.fd is None:
        print(f"the command (PID {command.pid}) was stopped by {name}: `kill -CONT {command.pid}` continues it",
              file=sys.stderr, flush=True)
        return
    print(f"the command (PID {command.pid}) was stopped by {name}: stopping with it", file=sys.stderr, flush=True)
    os.killpg(os.getpgrp(), stop)  # the kernel drops it for a group no shell could continue: we go on at once
    terminal.give(command.pid)
    os.killpg(command.pid, signal.SIGCONT)


def stop_signal(command):
    """The signal the command is stopped by, or None while it runs."""
    try:
        seen = os.waitid(os.P_PID, command.pid, os.WSTOPPED | os.WNOHANG | os.WNOWAIT)
    except ChildProcessError:
        return None  # it has ended, and poll reaps it
    return seen.si_status if seen is not None and seen.si_code == os.CLD_STOPPED else None


def end(command, signum):
    """Ends what is left of the command: the signal that stopped us is passed on (SIGTERM when
    none did: the command ended, leaving some behind, or a server exited), and what outlives a
    Ctrl-C gets SIGTERM; SIGKILL follows when it has not gone within the grace. A Ctrl-C is not
    passed to those in our own process group: it reached them with us, and a second could break
    into the exit the first began (a bot's QUIT). One that turns up meanwhile, left by one that
    ended, gets the signal of the moment."""
    if command is None:
        return
    asks = [signal.SIGINT, signal.SIGTERM] if signum == signal.SIGINT else [signum or signal.SIGTERM]
    ours = os.getpgrp()
    for ask in asks + [signal.SIGKILL]:
        asked, deadline = set(), time.monotonic() + GRACE
        while (left := command.remaining()) and time.monotonic() < deadline:
            for pid, group in left.items():
                if pid in asked or (ask == signal.SIGINT and group == ours):
                    continue
                try:
                    os.kill(pid, ask)
                    if ask != signal.SIGKILL:
                        os.kill(pid, signal.SIGCONT)  # one the terminal stopped takes it once continued
                except ProcessLookupError:
                    pass
            asked.update(left)
            time.sleep(0.05)
        if not left:
            return


def state_folder(path):
    """The folder --state names, made private to its owner when it is new. An existing one, and
    each folder in it, must be a folder (not a link to one) of the user's own that nobody else
    may write to: another could plant links there, or swap the certificate a bot trusts."""
    path = os.path.abspath(path)
    try:
        os.makedirs(path, mode=0o700)
    except FileExistsError:
        if (why := unsafe(path)) is not None:
            raise RuntimeError(f"refusing --state: {why}") from None
    return path


def unsafe(folder):
    """Why `folder` or a folder in it is not safe to keep state in, or None."""
    info = os.lstat(folder)
    if stat.S_ISLNK(info.st_mode):
        return f"{folder} is a symbolic link"
    if not stat.S_ISDIR(info.st_mode):
        return f"{folder} is not a folder"
    if info.st_uid != os.geteuid():
        return f"{folder} belongs to {user_name(info.st_uid)}, not to {user_name(os.geteuid())}"
    if info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return f"{folder} is writable by its group or others (mode {stat.S_IMODE(info.st_mode):04o})"
    for entry in os.scandir(folder):
        if entry.is_dir():  # a link to a folder as well
            if (why := unsafe(entry.path)) is not None:
                return why
    return None


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return f"user {uid}"


def hold(folder):
    """Holds `folder` for this run, until it exits: a lock on its file `lock`, which names our PID
    to a run that finds it taken. Returns the file's descriptor, to keep open."""
    fd = local_servers.open_unlinked(os.path.join(folder, "lock"), os.O_RDWR | os.O_CREAT, 0o600)
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            break
        except BlockingIOError:
            holder = os.pread(fd, 32, 0).decode(errors="replace").strip()
            if holder:  # else its holder has not written its PID yet, or has let go
                os.close(fd)
                raise RuntimeError(f"--state {folder} is in use by another run of with_server.py "
                                   f"(PID {holder})") from None
            time.sleep(0.01)
    os.ftruncate(fd, 0)
    os.pwrite(fd, f"{os.getpid()}\n".encode(), 0)
    return fd


def let_go(fd):
    os.ftruncate(fd, 0)  # a run that finds the lock taken then never reads the PID of one that ended
    os.close(fd)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tls", action="store_true", help="take clients with TLS only")
    parser.add_argument("--services", action="store_true", help="link Atheme for accounts and SASL")
    parser.add_argument("--port", type=int, help="listen on this port instead of a free one")
    parser.add_argument("--state", metavar="DIR",
                        help="keep the servers' folders in DIR, and use their certificate and accounts again")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args(argv)
    if not args.command:
        parser.error("a command to run is missing")
    if args.port is not None and not 0 < args.port < 65536:
        parser.error(f"--port {args.port} is no TCP port")

    signals = Signals()
    terminal = Terminal.controlling()
    workdir = lock = network = command = status = None
    try:
        if args.state:
            workdir = state_folder(args.state)
            lock = hold(workdir)  # first: a run that holds it holds its port too
        if args.port and local_servers.port_taken(args.port):
            parser.error(f"port {args.port} of {local_servers.HOST} is taken")
        if not args.state:
            workdir = tempfile.mkdtemp(prefix="tessel-ircd-")
        network = local_servers.Network(workdir, port=args.port, tls=args.tls, services=args.services)
        network.start()
        if signals.caught is None:
            print(describe(network), flush=True)
            values = {"{port}": str(network.port), "{cafile}": network.cafile or "{cafile}"}
            argv = []
            for arg in args.command:
                for key, value in values.items():
                    arg = arg.replace(key, value)
                argv.append(arg)
            started = servers(network)
            command = Command(argv, terminal, started)
            status = supervise(command, signals, started, terminal)
    except (RuntimeError, OSError) as error:
        if signals.caught is None:  # a Ctrl-C also reaches openssl, which then fails
            print(error, file=sys.stderr)
            status = 1
    finally:
        end(command, signals.caught)
        if command is not None:
            terminal.take_back(command.pid)
        terminal.close()
        if network is not None:
            network.stop()
        if workdir is not None and not args.state:
            local_servers.remove_tree(workdir)
        if lock is not None:
            let_go(lock)
        signals.ignore()
    if signals.caught == signal.SIGINT:
        die_by_sigint()
    return exit_status(status, signals.caught)


def die_by_sigint():
    """How a run a Ctrl-C ended leaves, its cleanup done. A shell goes on after a command that
    exits with a status, even 130, but stops a script or a loop after one a Ctrl-C killed."""
    sys.stdout.flush()
    sys.stderr.flush()
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGINT)


def exit_status(status, caught):
    """What a run exits with: the command's status, or 128 and the number of the signal that ended
    it (Popen gives that as its negative), or of the one that ended the run first (`caught`)."""
    if status is None:
        return 128 + caught
    return 128 - status if status < 0 else status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

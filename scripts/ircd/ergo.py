"""Ergo, an IRC server with the IRCv3 extensions InspIRCd 3 lacks, on 127.0.0.1 for a command.

    python3 scripts/ircd/ergo.py [--paced] COMMAND [ARG...]

Ergo takes clients in plain text on one free port and over TLS on another, with a certificate
made for this run; it keeps its history in memory, lets clients register accounts and log in to
them (SASL PLAIN, SCRAM-SHA-256, EXTERNAL), joins a second connection that logs in to an account
under its nick to that account's client, and has an oper `tester` whose OPER puts on a vhost.
With --paced it paces every client as Ergo's default configuration does (fakelag: 5 lines at
once, then 2 a second; the first 16 CHATHISTORY of a connection go through at once), but for
that oper once it has sent OPER; without it nothing slows a client down. Every "{port}",
"{tls_port}" and "{cafile}" in the arguments becomes the plain port, the TLS port and the path
of the certificate, which a client trusts as its CA. The exit status is the command's (128 and
the signal's number when a signal ended it). Ctrl-C, SIGTERM and SIGHUP end the command and the
server, and the server's folder goes with them; the end reaches all the command started, and the
server ends with us however we end (a killed run leaves its folder). Signals, the terminal and a
Ctrl-C are taken as scripts/ircd/with_server.py takes them: the first signal counts, none breaks
into the cleanup, a Ctrl-C that reached us ends us by SIGINT once all is stopped, and the command
reads the terminal whenever the job we belong to may.

The binary is $TESSEL_ERGO, else `ergo` on the PATH; scripts/build_ergo.sh builds one from the
source tarball beside the checkout (../shared/servers) and prints its path.
"""
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time

import local_servers
from with_server import Command, Signals, Terminal, die_by_sigint, end, exit_status, supervise

MISSING = ("no Ergo: build it with `export TESSEL_ERGO=$(scripts/build_ergo.sh)` (Debian's golang-go, "
           "the source in ../shared/servers), or put an ergo 2.11 on the PATH")
OPER, OPER_PASSWORD, OPER_VHOST = "tester", "tester-password", "staff.ergo.tessel.test"


def find_binary():
    """The Ergo to run: $TESSEL_ERGO, which must then be one, or `ergo` on the PATH, or None."""
    given = os.environ.get("TESSEL_ERGO")
    if given:
        if not os.access(given, os.X_OK):
            raise RuntimeError(f"TESSEL_ERGO={given} is no program")
        return given
    return shutil.which("ergo")


def password_hash(binary, password):
    """The bcrypt hash the configuration holds for an oper's password, as Ergo makes it."""
    made = subprocess.run([binary, "genpasswd"], input=password + "\n", capture_output=True, text=True)
    if made.returncode != 0 or not made.stdout.startswith("$2"):
        raise RuntimeError(f"ergo genpasswd failed:\n{made.stderr}")
    return made.stdout.strip()


class ErgoServer(local_servers.ChildServer):
    """Ergo on `port` (plain) and `tls_port`; `cafile` is the certificate its TLS port shows."""

    def __init__(self, binary, workdir, paced=False):
        os.makedirs(workdir, exist_ok=True)
        port, tls_port = local_servers.free_port(), local_servers.free_port()
        self.config = os.path.join(workdir, "ircd.yaml")
        super().__init__("ergo", [binary, "run", "--conf", self.config], workdir, port)
        self.binary, self.tls_port = binary, tls_port
        self.cafile, self.keyfile = local_servers.make_certificate(workdir, "server",
                                                                   hosts=(local_servers.HOST, "localhost"))
        local_servers.render("ergo.yaml.in", self.config, HOST=local_servers.HOST, PORT=port, TLS_PORT=tls_port,
                             CERTFILE=self.cafile, KEYFILE=self.keyfile, DIR=workdir, OPER_VHOST=OPER_VHOST,
                             OPER_HASH=password_hash(binary, OPER_PASSWORD), FAKELAG=str(paced).lower())
        with open(os.path.join(workdir, "motd.txt"), "w") as f:
            f.write("A throwaway Ergo for tessel_client.\n")

    def start(self, timeout=10.0):
        made = subprocess.run([self.binary, "initdb", "--conf", self.config, "--quiet"], cwd=self.workdir,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if made.returncode != 0:
            raise RuntimeError(f"ergo initdb failed:\n{made.stdout}{made.stderr}")
        return super().start(timeout)

    def wait_listening(self, timeout):
        super().wait_listening(timeout)
        # Both listeners open together, but a test may go for either first.
        deadline = time.monotonic() + timeout
        while not local_servers.port_taken(self.tls_port):
            if time.monotonic() > deadline:
                raise RuntimeError(f"ergo does not listen on {self.tls_port}:\n{self.output()}")
            time.sleep(0.02)

    def context(self):
        """An SSL context that trusts the certificate of the TLS port."""
        return ssl.create_default_context(cafile=self.cafile)

    def register_account(self, account, password):
        """Registers `account` with NickServ over a connection of its own under that nick."""
        with local_servers.RawIrc(self.port, account) as irc:
            irc.send(f"PRIVMSG NickServ :REGISTER {password}")
            reply = irc.until(lambda w: w[1] == "NOTICE" and w[0].startswith(":NickServ!"))[-1][-1]
            if "created" not in reply.lower():
                raise RuntimeError(f"NickServ refused to register {account}: {reply}")


def ergo(workdir, binary=None, paced=False):
    """Ergo configured in `workdir` (not started), pacing its clients when `paced`; RuntimeError
    when there is none to run."""
    binary = binary or find_binary()
    if binary is None:
        raise RuntimeError(MISSING)
    return ErgoServer(binary, workdir, paced)


def main(argv):
    paced = argv[:1] == ["--paced"]
    argv = argv[paced:]
    if not argv or argv[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if argv else 2
    signals = Signals()
    terminal = Terminal.controlling()
    workdir = server = command = status = None
    try:
        workdir = tempfile.mkdtemp(prefix="tessel-ergo-")
        server = ergo(workdir, paced=paced)
        server.start()
        if signals.caught is None:
            print(f"Ergo listening on {local_servers.HOST}:{server.port}, and with TLS on {server.tls_port} "
                  f"with the certificate {server.cafile}" + (", pacing its clients" if paced else ""), flush=True)
            values = {"{port}": server.port, "{tls_port}": server.tls_port, "{cafile}": server.cafile}
            for key, value in values.items():
                argv = [arg.replace(key, str(value)) for arg in argv]
            command = Command(argv, terminal, [server])
            status = supervise(command, signals, terminal=terminal)
    except (RuntimeError, OSError) as error:
        if signals.caught is None:  # a Ctrl-C also reaches openssl and ergo's own steps, which then fail
            print(error, file=sys.stderr)
            status = 1
    finally:
        end(command, signals.caught)
        if command is not None:
            terminal.take_back(command.pid)
        terminal.close()
        if server is not None:
            server.stop()
        if workdir is not None:
            local_servers.remove_tree(workdir)
        signals.ignore()
    if signals.caught == signal.SIGINT:
        die_by_sigint()
    return exit_status(status, signals.caught)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

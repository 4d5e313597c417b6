"""ZNC, Debian's IRC bouncer, on 127.0.0.1 in front of an IRC server, for the integration tests.

ZNC refuses to run as root, and told to allow it waits 30 s first; as root it runs here as
nobody, in a data folder of its own that nobody owns (the tests' folder is root's alone). One
user with one network: a client logs in with `password` as its server password (PASS), and
ZNC keeps every channel's buffer after playing it back, so each attach replays all of it.
"""
import os
import pwd
import tempfile

import local_servers

ZNC = "/usr/bin/znc"
SETPRIV = "/usr/bin/setpriv"
USER, NETWORK, PASSWORD = "tessel", "local", "bouncer-password"


class ZncServer(local_servers.ChildServer):
    """ZNC on `port`; `stop` also removes its data folder."""

    def stop(self, *args):
        super().stop(*args)
        local_servers.remove_tree(self.workdir)


def znc(irc_port, nick):
    """ZNC (not started) that takes clients on a free port and keeps `nick` on the IRC server
    at `irc_port` of 127.0.0.1; its data folder is made here and goes with `stop`."""
    local_servers.require(ZNC)
    datadir = tempfile.mkdtemp(prefix="tessel-znc-")
    os.makedirs(os.path.join(datadir, "configs"))
    port = local_servers.free_port()
    local_servers.render("znc.conf.in", os.path.join(datadir, "configs", "znc.conf"), HOST=local_servers.HOST,
                         PORT=port, IRC_PORT=irc_port, USER=USER, NETWORK=NETWORK, PASSWORD=PASSWORD, NICK=nick)
    argv = [ZNC, "--foreground", "--no-color", "--datadir", datadir]
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        for folder, _, files in os.walk(datadir):
            for name in [folder] + [os.path.join(folder, f) for f in files]:
                os.chown(name, nobody.pw_uid, nobody.pw_gid)
        argv = [SETPRIV, f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"] + argv
    server = ZncServer("znc", argv, datadir, port)
    server.nick, server.password = nick, f"{USER}/{NETWORK}:{PASSWORD}"
    return server

"""vok key request against a real vok-host when the credential store cannot keep the key:

    python3 vok_key_request_store_test.py VOK_HOST VOK

The service hands a requested key out once. Before, vok asked for one and collected it with no
Secret Service to keep it: the key was lost while the service listed it as active. Now vok asks
for nothing while the store would refuse the key (no Secret Service on the bus, or the keyring
locked), and says what to do; and when storing fails only once the key is collected (here the
keyring is locked between the approval page and the approval), the key is shown once on the
terminal, never on a pipe. Each case has a D-Bus session and a gnome-keyring of its own.
"""

import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

from vok_host_support import Host, project, run

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
LOGIN = "/org/freedesktop/secrets/collection/login"


class KeyringSession:
    """A private session bus with a gnome-keyring daemon whose login keyring is unlocked."""

    def __init__(self, root, base_env):
        home = tempfile.mkdtemp(dir=root, prefix="home-")
        self.env = dict(base_env, HOME=home, XDG_DATA_HOME=f"{home}/.local/share",
                        XDG_CONFIG_HOME=f"{home}/.config", XDG_RUNTIME_DIR=f"{home}/run")
        for folder in (self.env["XDG_DATA_HOME"], self.env["XDG_CONFIG_HOME"]):
            os.makedirs(folder)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        # The bus's own output (the keyring's prompter failing without a display) is noise here.
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                    env=self.env)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        # The daemon ends with the bus.
        subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                       input="vok-test-keyring", text=True, env=self.env,
                       stdout=subprocess.DEVNULL, check=True, timeout=30)

    def lock(self):
        run("gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
            "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
            f"['{LOGIN}']", env=self.env)

    def close(self):
        self.bus.kill()
        self.bus.wait()


def pending_requests(host):
    return host.command("keys", "requests").stdout


def refused_before_asking(host, service, env, what):
    """vok asks the service for nothing and says why and what to do."""
    asked = run(VOK, "key", "request", service, env=env, check=False, timeout=30)
    assert asked.returncode == 1, f"{what}: {asked.returncode}\n{asked.stdout}\n{asked.stderr}"
    assert asked.stdout == "", f"{what}: {asked.stdout}"
    message = asked.stderr
    assert message.startswith("vok: no key requested, as the credential store cannot keep one: "), \
        f"{what}: {message}"
    assert "VOK_API_KEY" in message, f"{what}: {message}"
    assert "No key requests" in pending_requests(host), f"{what}: {pending_requests(host)}"
    return message


class Output:
    """What a child writes to a file descriptor, read as it comes."""

    def __init__(self, fd):
        self.fd = fd
        self.text = ""

    def read_until(self, pattern, seconds=30):
        """The first match of pattern in what was read; None when the child's output ended or
        the time ran out without one."""
        deadline = time.monotonic() + seconds
        while not (found := re.search(pattern, self.text)):
            if time.monotonic() > deadline or self.read_some(0.2) is None:
                return None
        return found

    def read_some(self, seconds):
        """Reads what is there within seconds; "" when nothing came, None at the end."""
        ready, _, _ = select.select([self.fd], [], [], seconds)
        if not ready:
            return ""
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # a terminal whose other side closed
            data = b""
        if not data:
            return None
        piece = data.decode().replace("\r\n", "\n")
        self.text += piece
        return piece

    def read_to_end(self):
        while self.read_some(10) is not None:
            pass
        return self.text


def locked_after_approval_page(root, host, service, base_env, terminal):
    """Starts a key request with the keyring working, locks the keyring while vok waits for the
    approval, approves; gives vok's exit status, standard output and standard error."""
    session = KeyringSession(root, base_env)
    try:
        if terminal:
            reader, writer = pty.openpty()
        else:
            reader, writer = os.pipe()
        error_reader, error_writer = os.pipe()
        asking = subprocess.Popen([VOK, "key", "request", service], env=session.env,
                                  stdin=subprocess.DEVNULL, stdout=writer, stderr=error_writer)
        os.close(writer)
        os.close(error_writer)
        out, err = Output(reader), Output(error_reader)
        try:
            shown = out.read_until(r"Request ID: (\S+)\n")
            assert shown, f"vok showed no request ID: {out.text!r}"
            session.lock()
            host.command("keys", "approve", shown[1])
            status = asking.wait(60)
            return status, out.read_to_end(), err.read_to_end()
        finally:
            if asking.poll() is None:
                asking.kill()
                asking.wait()
            os.close(reader)
            os.close(error_reader)
    finally:
        session.close()


def main():
    root = tempfile.mkdtemp(prefix="vok-key-store-")
    host = None
    try:
        host = Host(VOK_HOST, os.path.join(root, "data"))
        service = f"127.0.0.1:{host.api_port}"
        base_env = dict(os.environ, NO_COLOR="1", VOK_EXTRA_CA_FILE=host.ca_file)
        for variable in ("VOK_API_KEY", "DISPLAY", "WAYLAND_DISPLAY"):
            base_env.pop(variable, None)

        # Refused before anything is asked: no Secret Service on the bus, or a locked keyring.
        no_bus = dict(base_env, HOME=root,
                      DBUS_SESSION_BUS_ADDRESS=f"unix:path={root}/no-bus")
        message = refused_before_asking(host, service, no_bus, "no Secret Service")
        assert "Start a keyring such as GNOME Keyring" in message, message
        session = KeyringSession(root, base_env)
        try:
            session.lock()
            message = refused_before_asking(host, service, session.env, "locked keyring")
            assert "Unlock the keyring" in message, message
        finally:
            session.close()

        # Storing fails only once the key is collected; on a terminal, the key is shown once.
        status, out, err = locked_after_approval_page(root, host, service, base_env, True)
        assert status == 1, f"{status}\n{out}\n{err}"
        lines = out.split("\n")
        start = next(i for i, line in enumerate(lines)
                     if line.startswith(f"The API key for {service} could not be stored: "))
        assert "locked" in lines[start], out
        assert lines[start + 1].startswith("Here it is, shown only this once."), out
        key = lines[start + 2]
        assert re.fullmatch(r"\S{16,}", key), out
        assert out.count(key) == 1 and key not in err, f"{out}\n{err}"
        assert err.endswith(f"\nvok: the API key for {service} was not stored; it is printed "
                            "above, once\n"), err
        assert "No key requests" in pending_requests(host), pending_requests(host)
        # The key shown is the one the service handed out: a launch with it goes live.
        folder = project(os.path.join(root, "site"), "kept.test", host.api_port,
                         {"index.html": b"<h1>Kept</h1>"})
        launched = run(VOK, "launch", folder, env=dict(no_bus, VOK_API_KEY=key))
        assert "kept.test is live" in launched.stdout, launched.stdout

        # The same on a pipe: the key is not printed (a pipe may end in a log), and vok says so.
        keys_before = host.command("keys", "list").stdout
        status, out, err = locked_after_approval_page(root, host, service, base_env, False)
        assert status == 1, f"{status}\n{out}\n{err}"
        assert re.fullmatch(r"Approval page: \S+\nRequest ID: \S+\n", out), out
        assert f"\nvok: the API key for {service} could not be stored: " in err, err
        assert "It is not printed, since standard output is not a terminal" in err, err
        # As the message says, the service lists the key as active.
        assert len(host.command("keys", "list").stdout.splitlines()) == \
            len(keys_before.splitlines()) + 1, host.command("keys", "list").stdout
        print("ok: nothing asked for without a keyring or with it locked; a key that could not be "
              "stored shown once on the terminal, not on a pipe")
    finally:
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

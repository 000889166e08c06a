"""Restarts of vok-host that drop nothing: the listening sockets outlive the process, as a
systemd socket unit keeps them, and a stopping vok-host finishes what it serves.

    python3 vok_host_restart_test.py VOK_HOST VOK

- The packaged units (vok-host.socket and the service that needs it) pass systemd-analyze.
- Started by systemd-socket-activate, vok-host serves both addresses on the sockets it was
  handed, given in another order than its options name them; the connection that started it
  is answered. Before, it bound the addresses itself and failed, as they were taken.
- A handed socket that listens on neither address stops the start, naming it.
- Under continuous requests to the sites and to the API from several threads, vok-host is
  restarted ten times as `systemctl restart` does it (SIGTERM, a wait for the end, the next
  process on the same sockets): no request fails or is cut (before, SIGTERM cut every answer
  under way and the connections that came meanwhile were refused); an answer being read slowly
  comes whole; a connection left idle and a held poll for a key do not hold the stop to its
  bound (the test's is 60 s; each stop must end within 10); a `vok launch` under way finishes
  and its site is served byte for byte, and `vok-host check` finds everything whole. A second
  SIGTERM ends a stop that waits for an answer nobody reads.

About 15 seconds.
"""

import hashlib
import http.client
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from vok_host_support import (HAND_OVER, Host, free_port, launch_env, listening_socket, project,
                              request_key, run, write)

VOK_HOST, VOK = os.path.abspath(sys.argv[1]), sys.argv[2]
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DOMAIN = "restart.test"
DISCOVERY = "/.well-known/web-publication-protocol"



def verify_units(root):
    paths = []
    for name in ("vok-host.socket", "vok-host.service"):
        unit = open(os.path.join(SOURCE, "packaging/systemd", name)).read()
        paths.append(os.path.join(root, name))
        write(paths[-1], unit.replace("/usr/bin/vok-host", VOK_HOST).encode())
    result = run("systemd-analyze", "verify", *paths, check=False)
    problems = [line for line in (result.stdout + result.stderr).splitlines() if "vok-host" in line]
    assert result.returncode == 0 and not problems, result.stdout + result.stderr
    print("ok: systemd-analyze verify finds no problem in vok-host.socket and vok-host.service")


def socket_activated(root):
    api, sites = free_port(), free_port()
    process = subprocess.Popen(
        ["systemd-socket-activate", "-l", f"127.0.0.1:{sites}", "-l", f"127.0.0.1:{api}",
         VOK_HOST, "serve", "--data", os.path.join(root, "activated"), "--threads", "2",
         "--api", f"127.0.0.1:{api}", "--sites", f"127.0.0.1:{sites}"],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        # The first connection starts vok-host; it waits in the socket's queue meanwhile.
        deadline = time.monotonic() + 10
        while True:
            connection = http.client.HTTPConnection("127.0.0.1", sites, timeout=30)
            try:
                connection.request("GET", "/", headers={"Host": "nowhere.test"})
                status = connection.getresponse().status
                break
            except ConnectionRefusedError:
                assert time.monotonic() < deadline, "systemd-socket-activate did not listen"
                time.sleep(0.05)
            finally:
                connection.close()
        assert status == 404, status
        context = ssl.create_default_context(
            cafile=os.path.join(root, "activated", "tls", "ca.crt"))
        connection = http.client.HTTPSConnection("127.0.0.1", api, context=context, timeout=30)
        connection.request("GET", DISCOVERY)
        assert connection.getresponse().status == 200
        connection.close()
        process.send_signal(signal.SIGTERM)
        output = process.communicate(timeout=10)[0]
        assert process.returncode == 0, output
        assert f"sites at http://127.0.0.1:{sites}" in output, output
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    print("ok: started by systemd-socket-activate, it serves both addresses on the sockets handed")


def stray_socket(root):
    api, stray = listening_socket(), listening_socket()
    with api, stray:
        result = subprocess.run(
            [sys.executable, "-c", HAND_OVER, str(api.fileno()), str(stray.fileno()), VOK_HOST,
             "serve", "--data", os.path.join(root, "stray"), "--api",
             "127.0.0.1:%d" % api.getsockname()[1], "--sites", "127.0.0.1:0"],
            pass_fds=(api.fileno(), stray.fileno()), capture_output=True, text=True, timeout=30)
        where = "127.0.0.1:%d" % stray.getsockname()[1]
        assert result.returncode == 1 and where in result.stderr, result.stdout + result.stderr
    print("ok: a handed socket on neither address stops the start")


class Readers:
    """Threads that request the site's page and stylesheet, and the API's discovery document,
    again and again over keep-alive connections; anything but the right answer is an error."""

    def __init__(self, host, site_files):
        self.errors, self.count, self.stop = [], 0, threading.Event()
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.sites, args=(host.sites_port, site_files))
                        for _ in range(4)]
        self.threads += [threading.Thread(target=self.api, args=(host.api_port, host.ca_file))
                         for _ in range(2)]
        for thread in self.threads:
            thread.start()

    def keep_asking(self, connect, requests):
        connection = connect()
        while not self.stop.is_set():
            for path, headers, check in requests:
                try:
                    connection.request("GET", path, headers=headers)
                    response = connection.getresponse()
                    problem = check(response.status, response.read())
                except (OSError, http.client.HTTPException) as error:
                    problem = f"{type(error).__name__}: {error}"
                    connection.close()
                    connection = connect()
                with self.lock:
                    self.count += 1
                    if problem:
                        self.errors.append(f"{path}: {problem}")
        connection.close()

    def sites(self, port, files):
        def check(name):
            return lambda status, body: None if (status, body) == (200, files[name]) else status
        self.keep_asking(lambda: http.client.HTTPConnection("127.0.0.1", port, timeout=30),
                         [("/" + name, {"Host": DOMAIN}, check(name))
                          for name in ("index.html", "style.css")])

    def api(self, port, ca_file):
        context = ssl.create_default_context(cafile=ca_file)
        self.keep_asking(
            lambda: http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30),
            [(DISCOVERY, {}, lambda status, body: None if status == 200 and body else status)])

    def end(self):
        self.stop.set()
        for thread in self.threads:
            thread.join()


def idle_and_polling(host):
    """A connection left idle after an answer, and a poll for a key that nobody approves, over
    a connection that is open: the stop closes the one and answers the other rather than wait
    for them (Host.stop allows 10 s, the stop's bound is 60)."""
    idle = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=30)
    idle.request("GET", "/index.html", headers={"Host": DOMAIN})
    idle.getresponse().read()
    asked = request_key(host)
    context = ssl.create_default_context(cafile=host.ca_file)
    polling = http.client.HTTPSConnection("127.0.0.1", host.api_port, context=context, timeout=30)
    polling.request("GET", DISCOVERY)
    polling.getresponse().read()
    answers = []

    def poll():
        polling.request("GET", f"{asked[6]}?secret={urllib.parse.quote(asked[7], safe='')}")
        answers.append(polling.getresponse().status)

    poller = threading.Thread(target=poll)
    poller.start()
    host = host.restart()
    poller.join()
    assert answers == [408], answers
    idle.close()
    polling.close()
    return host


def slow_reading(host, name, content):
    """An answer being read slowly while vok-host stops comes whole."""
    connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=30)
    connection.request("GET", "/" + name, headers={"Host": DOMAIN})
    response = connection.getresponse()
    body = bytearray(response.read(64 * 1024))
    restarted = []
    # The stop waits for the answer, which this reader takes slowly on purpose (and a loaded
    # machine more slowly still): its end is the reader's, not the stop's.
    restarting = threading.Thread(target=lambda: restarted.append(host.restart(seconds=60)))
    restarting.start()
    while piece := response.read(256 * 1024):
        body += piece
        time.sleep(0.02)
    restarting.join()
    connection.close()
    assert hashlib.sha256(body).digest() == hashlib.sha256(content).digest(), \
        f"{len(body)} of {len(content)} bytes"
    return restarted[0]


def second_signal(host, name):
    """A second SIGTERM ends a stop that waits for an answer nobody reads."""
    stuck = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=30)
    stuck.request("GET", "/" + name, headers={"Host": DOMAIN})
    response = stuck.getresponse()
    asked = request_key(host)
    context = ssl.create_default_context(cafile=host.ca_file)
    polling = http.client.HTTPSConnection("127.0.0.1", host.api_port, context=context, timeout=30)
    polling.request("GET", f"{asked[6]}?secret={urllib.parse.quote(asked[7], safe='')}")
    host.process.send_signal(signal.SIGTERM)
    # The held poll is answered once the stop has begun.
    assert polling.getresponse().status == 408
    host.process.send_signal(signal.SIGTERM)
    assert host.process.wait(10) == 0
    try:
        body = response.read()
    except http.client.IncompleteRead as cut:
        body = cut.partial
    assert len(body) < int(response.getheader("Content-Length")), "the answer was not cut"
    stuck.close()
    polling.close()


def restarts_under_load(root):
    handed = (listening_socket(), listening_socket())
    host = Host(VOK_HOST, os.path.join(root, "data"), "--drain-seconds", "60", handed=handed)
    readers = launching = None
    try:
        key = host.add_key("restarts")
        env = launch_env(root, host, key)
        large = os.urandom(24 << 20)
        files = {"index.html": b'<link rel="stylesheet" href="/style.css"><h1>restarts</h1>',
                 "style.css": b"h1 { color: teal }\n" * 50, "large.bin": large}
        run(VOK, "launch", project(os.path.join(root, "site"), DOMAIN, host.api_port, files),
            env=env)
        # A second site of many files, launched while vok-host restarts.
        other = {f"pages/page-{i}.bin": os.urandom(256 * 1024) for i in range(160)}
        other_folder = project(os.path.join(root, "other"), "other.test", host.api_port, other)
        launched = []
        launching = threading.Thread(
            target=lambda: launched.append(run(VOK, "launch", other_folder, env=env, check=False)))
        readers = Readers(host, files)
        launching.start()
        during_launch = 0
        for turn in range(10):
            during_launch += launching.is_alive()
            if turn == 0:
                host = idle_and_polling(host)
            elif turn == 1:
                host = slow_reading(host, "large.bin", large)
            else:
                host = host.restart()
                time.sleep(0.3)
        launching.join()
        readers.end()
        assert not readers.errors, readers.errors[:5]
        assert during_launch > 0, "the launch ended before any restart"
        assert launched[0].returncode == 0 and "other.test is live" in launched[0].stdout, \
            launched[0].stdout + launched[0].stderr
        for name, content in other.items():
            status, _, body = host.request("GET", "/" + name, "other.test")
            assert (status, body) == (200, content), (name, status, len(body))
        second_signal(host, "large.bin")
        host.command("check")
        print(f"ok: 10 restarts under {readers.count} requests, none failed; "
              f"{during_launch} of them during a launch, which finished; a second SIGTERM "
              "ended a stop at once")
    finally:
        if readers:
            readers.end()
        host.kill()
        if launching and launching.is_alive():
            launching.join()


def main():
    root = tempfile.mkdtemp(prefix="vok-host-restart-")
    try:
        verify_units(root)
        socket_activated(root)
        stray_socket(root)
        restarts_under_load(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

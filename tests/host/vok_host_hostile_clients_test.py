"""vok-host against clients that want to hurt it, each part naming the fault it guards:

    python3 vok_host_hostile_clients_test.py VOK_HOST VOK

- anonymous disk writes: missing-parts calls with wrong keys once made the service write every
  part they declared to parts/incoming before the key (which comes after the parts) was looked
  at; now a caller whose key is not known may only have so many bytes on their way in, per
  address and in all, a part whose head declares more is refused at its head, and what a
  refused call wrote is gone at once. Our own client sends its key in the Authorization header
  and is not held to that bound; a client that sends it in the body alone still publishes;
- gzip bombs: small bodies that unpacked to hundreds of MB each on the event loops, to every
  endpoint, took the memory of the service to more than a GB; now each call unpacks within what
  it can need, and within one bound for all at once;
- connections: slow or non-reading clients held a descriptor and a send buffer each until the
  service could answer nobody; now an address has only so many connections, an answer that does
  not move is cut, a connection holds no copy of a large file it sends, and the limit of open
  files is raised at start;
- behind a proxy: every client seemed to come from the proxy's address; now X-Forwarded-For is
  believed from trusted proxies only.
"""

import gzip
import http.client
import os
import random
import resource
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from vok_host_support import (Host, api_call, bomb_bodies, cbor, launch_env, peak_rss_mb, project,
                              run)

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
MB = 1 << 20


def incoming_bytes(host):
    folder = os.path.join(host.data, "parts", "incoming")
    total = 0
    for name in os.listdir(folder):
        try:
            total += os.path.getsize(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    return total


class IncomingWatch:
    """Samples the size of parts/incoming every few milliseconds while it is open."""

    def __init__(self, host):
        self.host, self.peak, self.running = host, 0, True
        self.thread = threading.Thread(target=self.watch, daemon=True)

    def watch(self):
        while self.running:
            self.peak = max(self.peak, incoming_bytes(self.host))
            time.sleep(0.002)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.running = False
        self.thread.join()


def wait_until(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError(f"not within {seconds} s: {what}")


def at_once(calls):
    """Runs the calls on threads of their own, all at once; gives their results in order."""
    results = [None] * len(calls)
    def run_one(i):
        results[i] = calls[i]()
    threads = [threading.Thread(target=run_one, args=(i,)) for i in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def blake3(data):
    return bytes.fromhex(subprocess.run(["b3sum", "--no-names"], input=data, capture_output=True,
                                        check=True).stdout.split()[0].decode())


def missing_body(domain, parts, key):
    return gzip.compress(cbor({5: domain, 7: parts, 1: key}), 1)


def anonymous_disk_writes(root):
    """Calls with wrong keys write at most the bound to parts/incoming, at any moment, from one
    address and from several, and what they wrote is removed as they end."""
    host = Host(VOK_HOST, os.path.join(root, "anonymous"), "--unverified-mb-per-address", "4",
                "--unverified-mb", "8")
    try:
        key = host.add_key("owner")
        domain = "owner.test"
        # A bundle of the domain that lacks a part (what any launch under way leaves), which the
        # callers below send: they get as far as their key.
        lacking = {1: {"big.bin": {2: blake3(bytes(3 * MB))}}}
        status, _, _ = api_call(host, "/api/0/bundle",
                                gzip.compress(cbor({5: domain, 6: cbor(lacking), 1: key})))
        assert status == 200, status

        declares_too_much = missing_body(domain, [bytes(64 * MB)], "vok_wrong")
        within_the_bound = missing_body(domain, [bytes(3 * MB)], "vok_wrong")
        sources = {"one address": ["127.0.0.1"] * 16,
                   "several addresses": [f"127.0.0.{i}" for i in range(2, 18)]}
        for what, addresses in sources.items():
            with IncomingWatch(host) as watch:
                statuses = at_once([lambda a=a: api_call(host, "/api/0/missing", declares_too_much,
                                                         source=a)[0] for a in addresses])
            assert set(statuses) <= {413, 0}, (what, statuses)
            assert watch.peak == 0, f"{what}: a part refused at its head wrote {watch.peak} bytes"

            with IncomingWatch(host) as watch:
                statuses = at_once([lambda a=a: api_call(host, "/api/0/missing", within_the_bound,
                                                         source=a)[0] for a in addresses])
            bound = 4 * MB if what == "one address" else 8 * MB
            assert watch.peak <= bound, f"{what}: {watch.peak} bytes in incoming, bound {bound}"
            assert set(statuses) <= {401, 429, 0} and 401 in statuses, (what, statuses)
            wait_until(lambda: incoming_bytes(host) == 0, 5, f"{what}: incoming emptied")

        # A connection held open with its parts half sent keeps no more than the bound there,
        # and nothing once it goes.
        body = missing_body(domain, [os.urandom(3 * MB)], "vok_wrong")
        context = ssl.create_default_context(cafile=host.ca_file)
        held = context.wrap_socket(socket.create_connection(("127.0.0.1", host.api_port)),
                                   server_hostname="127.0.0.1")
        held.sendall(b"POST /api/0/missing HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     b"Content-Type: application/cbor+gzip\r\n"
                     + f"Content-Length: {len(body)}\r\n\r\n".encode() + body[:-64])
        wait_until(lambda: incoming_bytes(host) > 0, 5, "the held part arrives")
        assert incoming_bytes(host) <= 4 * MB
        held.close()
        wait_until(lambda: incoming_bytes(host) == 0, 5, "the held connection's part removed")

        # A wrong key in the header is refused before any of the body is read.
        status, _, _ = api_call(host, "/api/0/missing", within_the_bound,
                                headers={"Authorization": "Bearer vok_wrong"})
        assert status == 401, status

        # A client that sends its key in the body alone still publishes within the bound, and is
        # told what to do for a part beyond it.
        content = os.urandom(MB)
        small = {1: {"small.bin": {2: blake3(content)}}}
        assert api_call(host, "/api/0/bundle",
                        gzip.compress(cbor({5: domain, 6: cbor(small), 1: key})))[0] == 200
        status, _, answer = api_call(host, "/api/0/missing", missing_body(domain, [content], key))
        assert status == 200 and b"Stored 1 parts" in gzip.decompress(answer), status
        status, _, answer = api_call(host, "/api/0/missing",
                                     missing_body(domain, [os.urandom(6 * MB)], key))
        assert status == 413 and b"Authorization header" in gzip.decompress(answer), status

        # Our own client names its key in the header: a part larger than the bound goes live.
        files = {"index.html": b"<h1>owner</h1>", "video.bin": os.urandom(6 * MB)}
        folder = project(os.path.join(root, "owner-site"), domain, host.api_port, files)
        run(VOK, "launch", folder, env=launch_env(root, host, key))
        status, _, served = host.request("GET", "/video.bin", f"{domain}.localhost")
        assert status == 200 and served == files["video.bin"], status
        print("anonymous writes: incoming within 4 MB per address and 8 MB in all, emptied "
              "at once; keyed clients publish")
    finally:
        host.kill()


def gzip_bombs(root):
    """Bodies of a few hundred KB that unpack to 255 MiB, 8 and then 64 at once to each
    endpoint, without a key: the service's peak memory stays within 300 MB, and it answers each
    of them and the sites afterwards."""
    host = Host(VOK_HOST, os.path.join(root, "bombs"))
    try:
        key = host.add_key("bombs")
        folder = project(os.path.join(root, "bomb-site"), "bombs.test", host.api_port,
                         {"index.html": b"<h1>still here</h1>"})
        run(VOK, "launch", folder, env=launch_env(root, host, key))
        bodies = bomb_bodies("bombs.test")
        assert all(len(body) < 300_000 for kinds in bodies.values() for body in kinds)
        for count in (8, 64):
            for path, kinds in bodies.items():
                for body in kinds:
                    statuses = at_once([lambda: api_call(host, path, body)[0]] * count)
                    assert all(s in (400, 401, 413, 429, 503) for s in statuses), (path, statuses)
        peak = peak_rss_mb(host.process.pid)
        assert peak <= 300, f"vok-host's peak RSS was {peak:.0f} MB under the bombs"
        status, _, page = host.request("GET", "/", "bombs.test.localhost")
        assert status == 200 and page == b"<h1>still here</h1>", status
        print(f"gzip bombs: peak RSS {peak:.0f} MB over 8 and 64 at once to each endpoint")
    finally:
        host.kill()


def raise_own_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def connections(root):
    """2,000 clients that do not read a 20 MB file cost the service little memory and are cut
    once their answers stall; 3,000 slow connections from one address leave the service
    answering another address at once, under a limit of 1,024 open files; the limit of open
    files is raised at start to what the system allows."""
    raise_own_limit()
    host = Host(VOK_HOST, os.path.join(root, "readers"), "--stall-seconds", "3")
    clients = []
    try:
        key = host.add_key("readers")
        big = os.urandom(20 * MB)
        folder = project(os.path.join(root, "readers-site"), "readers.test", host.api_port,
                         {"index.html": b"<h1>readers</h1>", "big.bin": big})
        run(VOK, "launch", folder, env=launch_env(root, host, key))
        before = peak_rss_mb(host.process.pid, "VmRSS")
        request = (f"GET /big.bin HTTP/1.1\r\nHost: readers.test.localhost:{host.sites_port}"
                   "\r\n\r\n").encode()
        for i in range(2000):
            client = socket.socket()
            client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            client.bind((f"127.0.0.{2 + i // 250}", 0))
            client.connect(("127.0.0.1", host.sites_port))
            client.sendall(request)
            clients.append(client)
        time.sleep(1)
        present = peak_rss_mb(host.process.pid, "VmRSS")
        assert present <= 150, f"2,000 non-reading clients: {present:.0f} MB (before {before:.0f})"
        # Their answers do not move: each connection is cut within the stall time.
        descriptors = lambda: len(os.listdir(f"/proc/{host.process.pid}/fd"))
        wait_until(lambda: descriptors() < 200, 20, "stalled answers cut")
        print(f"2,000 non-reading clients: {present:.0f} MB (at rest {before:.0f} MB), cut "
              "once stalled")
    finally:
        for client in clients:
            client.close()
        host.kill()

    host = Host(VOK_HOST, os.path.join(root, "readers"), open_files=(1024, 1024))
    slow = []
    try:
        for _ in range(3000):
            client = socket.socket()
            client.setblocking(False)
            try:
                client.connect(("127.0.0.1", host.sites_port))
            except BlockingIOError:
                pass
            slow.append(client)
        time.sleep(0.5)
        for client in slow:
            try:
                client.send(b"GET / HTTP/1.1\r\nHost: readers.test")
            except OSError:
                pass
        started = time.monotonic()
        connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=1,
                                                source_address=("127.0.0.2", 0))
        connection.request("GET", "/", headers={"Host": "readers.test.localhost"})
        response = connection.getresponse()
        assert response.status == 200 and response.read() == b"<h1>readers</h1>", response.status
        connection.close()
        context = ssl.create_default_context(cafile=host.ca_file)
        api = http.client.HTTPSConnection("127.0.0.1", host.api_port, timeout=1, context=context,
                                          source_address=("127.0.0.2", 0))
        api.request("GET", "/.well-known/web-publication-protocol")
        assert api.getresponse().status == 200
        api.close()
        print(f"3,000 slow connections from one address: another answered in "
              f"{time.monotonic() - started:.2f} s")
    finally:
        for client in slow:
            client.close()
        host.kill()

    host = Host(VOK_HOST, os.path.join(root, "readers"), open_files=(1024, 8192))
    try:
        with open(f"/proc/{host.process.pid}/limits") as f:
            line = next(l for l in f if l.startswith("Max open files"))
        assert line.split()[3:5] == ["8192", "8192"], line
        print("the limit of open files is raised to the hard limit at start")
    finally:
        host.kill()


def trusted_proxies(root):
    """From a trusted proxy, the client is the last untrusted address of X-Forwarded-For; from
    any other peer the header is ignored."""
    host = Host(VOK_HOST, os.path.join(root, "proxied"), "--trusted-proxy", "127.0.0.1,127.0.0.3",
                "--key-requests-per-address", "2")
    try:
        ask = gzip.compress(cbor({1: "Proxied client"}))
        def key_request(source, forwarded=None):
            headers = {"X-Forwarded-For": forwarded} if forwarded else {}
            status, _, answer = api_call(host, "/api/0/request-key", ask, headers, source)
            assert status == 200, status
            return gzip.decompress(answer)
        for _ in range(2):
            assert b"Too many" not in key_request("127.0.0.1", "203.0.113.9, 10.9.8.7")
        # The same client through a second trusted proxy: one budget.
        refused = key_request("127.0.0.1", "10.9.8.7, 127.0.0.3")
        assert b"Too many key requests from 10.9.8.7" in refused, refused
        assert b"Too many" not in key_request("127.0.0.1", "10.9.8.8")
        # Not a trusted proxy: its own address counts, whatever it says.
        for _ in range(2):
            assert b"Too many" not in key_request("127.0.0.2", "10.9.8.9")
        refused = key_request("127.0.0.2", "10.9.8.10")
        assert b"Too many key requests from 127.0.0.2" in refused, refused
        print("trusted proxies: the forwarded client counts, from trusted peers only")
    finally:
        host.kill()


def main():
    root = tempfile.mkdtemp(prefix="vok-host-hostile-")
    try:
        anonymous_disk_writes(root)
        gzip_bombs(root)
        connections(root)
        trusted_proxies(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

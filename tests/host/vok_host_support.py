"""A real vok-host for the end-to-end tests: started on free loopback ports with its own
certificate authority, driven through its command line, its sites read over HTTP."""

import gzip
import http.client
import json
import os
import re
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.request


def run(*args, env=None, check=True, timeout=120):
    result = subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


# Runs a program with listening sockets as a systemd socket unit hands them over: argv[1] and
# argv[2] are the descriptors of the API's and the sites' socket, moved to 3 and 4, with
# LISTEN_FDS and LISTEN_PID for the program, which takes this process's place.
HAND_OVER = """
import fcntl, os, sys
moved = [fcntl.fcntl(int(fd), fcntl.F_DUPFD, 10) for fd in sys.argv[1:3]]
for number, fd in enumerate(moved, 3):
    os.dup2(fd, number)
    os.close(fd)
os.environ.update(LISTEN_FDS="2", LISTEN_PID=str(os.getpid()))
os.execv(sys.argv[3], sys.argv[3:])
"""


def listening_socket():
    """A TCP socket listening on a free loopback port, as a socket unit would hold it."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1024)
    return listener


class Host:
    def __init__(self, executable, data, *extra, open_files=None, handed=None):
        """open_files: (soft, hard) limit of open files for the service, as `ulimit -n` sets;
        handed: the API's and the sites' listening sockets, handed to it as systemd does."""
        self.executable = executable
        self.data = data
        self.extra, self.handed = extra, handed
        def limits():
            import resource
            resource.setrlimit(resource.RLIMIT_NOFILE, open_files)
        addresses = ["--api", "127.0.0.1:0", "--sites", "127.0.0.1:0"]
        prefix, descriptors = [], ()
        if handed:
            addresses = ["--api", "%s:%d" % handed[0].getsockname(),
                         "--sites", "%s:%d" % handed[1].getsockname()]
            descriptors = tuple(s.fileno() for s in handed)
            prefix = [sys.executable, "-c", HAND_OVER, *map(str, descriptors)]
        # Metrics on a port of their own, unless extra says where.
        metrics = [] if "--metrics" in extra else ["--metrics", "127.0.0.1:0"]
        self.metrics_port = None
        self.process = subprocess.Popen(
            [*prefix, executable, "serve", "--data", data, *addresses, "--threads", "2", *metrics,
             *extra],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            # Code before exec only when needed: it may deadlock in a process with threads.
            preexec_fn=limits if open_files else None, pass_fds=descriptors)
        for line in self.process.stdout:
            served = re.search(r"Metrics for Prometheus at http://\S+:(\d+)/metrics", line)
            if served:
                self.metrics_port = int(served[1])
            # The API's URL names the address it listens on (127.0.0.1 unless extra gives another
            # --api), or the --public-url followed by the port it listens on.
            found = re.search(r"API at https?://\S+?(?::(\d+))?(?: \(listening on port (\d+)\))? "
                              r"and the sites at http://127\.0\.0\.1:(\d+)", line)
            if found:
                self.api_port, self.sites_port = int(found[2] or found[1]), int(found[3])
                # What it says later is read as it comes (a full pipe would stop it) and kept.
                self.output = []
                threading.Thread(target=lambda: self.output.extend(self.process.stdout),
                                 daemon=True).start()
                return
        raise AssertionError("vok-host did not say where it serves")

    @property
    def ca_file(self):
        return os.path.join(self.data, "tls", "ca.crt")

    def command(self, *args, check=True):
        return run(self.executable, *args, "--data", self.data, check=check)

    def add_key(self, label):
        return self.command("keys", "add", "--label", label).stdout.strip().splitlines()[-1]

    def request(self, method, path, site, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.sites_port, timeout=10)
        try:
            connection.request(method, path, headers={"Host": f"{site}:{self.sites_port}", **(headers or {})})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def stop(self, seconds=10):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(seconds)
        assert status == 0, f"vok-host ended with {status}"

    def restart(self, seconds=10):
        """Stops it as `systemctl restart` does (SIGTERM, and a wait of up to seconds for its
        end), and gives the vok-host started after it on the same sockets."""
        self.stop(seconds)
        return Host(self.executable, self.data, *self.extra, handed=self.handed)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def compression_backlog(host):
    """The text parts whose compressed forms vok-host has still to make or check."""
    with urllib.request.urlopen(f"http://127.0.0.1:{host.metrics_port}/metrics", timeout=10) as r:
        found = re.search(r"^vok_host_compression_backlog_parts (\d+)$", r.read().decode(), re.M)
    assert found, "the metrics hold no compression backlog"
    return int(found[1])


def wait_compressed(host, site, paths, seconds=30):
    """Asks for each path of site once, which puts the part in line for its compressed forms
    unless they are known, then waits until vok-host has none left to make: each path's
    compressed forms are then ready, or it is not worth compressing."""
    connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=10)
    try:
        for path in paths:
            connection.request("HEAD", path, headers={"Host": site, "Accept-Encoding": "br"})
            response = connection.getresponse()
            response.read()
            assert response.status == 200, (path, response.status)
    finally:
        connection.close()
    deadline = time.monotonic() + seconds
    while compression_backlog(host):
        assert time.monotonic() < deadline, f"compression not done within {seconds} s"
        time.sleep(0.05)


def free_port():
    """A port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class RunningLaunch(threading.Thread):
    """A `vok launch --json` of folder under way: uploading is set at its first progress line
    (or at its end), lines holds what it printed."""

    def __init__(self, vok, folder, env):
        super().__init__(daemon=True)
        self.process = subprocess.Popen([vok, "launch", "--json", folder], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.uploading = threading.Event()
        self.lines = []
        self.start()

    def run(self):
        for line in self.process.stdout:
            self.lines.append(line)
            try:
                if json.loads(line).get("progress"):
                    self.uploading.set()
            except ValueError:
                pass
        self.uploading.set()

    def finish(self, seconds=120):
        """Its exit status and what it printed, once it ends."""
        status = self.process.wait(seconds)
        self.join(10)
        return status, "".join(self.lines)


def launch_env(root, host, key):
    """The environment of a `vok launch` to host with key, its home in root."""
    return dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1",
                VOK_EXTRA_CA_FILE=host.ca_file)


def cbor(value):
    """The CBOR of ints, texts, bytes, lists and dicts, with definite lengths and shortest
    heads, as the protocol's clients write it."""
    def head(major, n):
        if n < 24:
            return bytes([major << 5 | n])
        for info, size in ((24, 1), (25, 2), (26, 4), (27, 8)):
            if n < 1 << (8 * size):
                return bytes([major << 5 | info]) + n.to_bytes(size, "big")
        raise ValueError(n)
    if isinstance(value, bool):
        return b"\xf5" if value else b"\xf4"
    if isinstance(value, int):
        return head(0, value)
    if isinstance(value, bytes):
        return head(2, len(value)) + value
    if isinstance(value, str):
        data = value.encode()
        return head(3, len(data)) + data
    if isinstance(value, list):
        return head(4, len(value)) + b"".join(cbor(v) for v in value)
    if isinstance(value, dict):
        return head(5, len(value)) + b"".join(cbor(k) + cbor(v) for k, v in value.items())
    raise TypeError(type(value))


def bomb(prefix, unpacked, lying=False):
    """gzip of prefix followed by zeros up to unpacked bytes, a few hundred KB for hundreds of
    MB; lying: a tiny second member at the end makes the trailer tell a few bytes."""
    import zlib
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    pieces = [packer.compress(prefix)]
    zeros = bytes(1 << 20)
    left = unpacked - len(prefix)
    while left > 0:
        pieces.append(packer.compress(zeros[:min(left, len(zeros))]))
        left -= len(zeros)
    pieces.append(packer.flush())
    if lying:
        pieces.append(gzip.compress(b"\0"))
    return b"".join(pieces)


def bomb_bodies(domain):
    """Bodies that unpack to 255 MiB (or 95 MiB, within a bundle's bound), by the API paths they
    are sent to: zeros, and maps whose heads declare that much, with trailers that lie."""
    size, bundle = 255 << 20, 95 << 20
    def string_head(major, n):
        return bytes([major << 5 | 26]) + n.to_bytes(4, "big")
    call = b"\xa3" + cbor(5) + cbor("a.test") + cbor(6)
    zeros = bomb(b"", size)
    return {
        "/api/0/suggest": [zeros, bomb(call + string_head(2, size), size, True)],
        "/api/0/bundle": [zeros, bomb(call + string_head(2, bundle), bundle),
                          bomb(call + string_head(2, size), size, True)],
        "/api/0/finalize": [zeros, bomb(call + string_head(2, size), size, True)],
        "/api/0/teams": [zeros, bomb(b"\xa1" + cbor(1) + string_head(3, size), size, True)],
        "/api/0/request-key": [zeros, bomb(b"\xa1" + cbor(1) + string_head(3, size), size, True)],
        "/api/0/missing": [zeros, bomb(b"\xa3" + cbor(5) + cbor(domain) + cbor(7) + b"\x81"
                                       + string_head(2, size), size, True)],
    }


def peak_rss_mb(pid, field="VmHWM"):
    """The process's peak (VmHWM) or present (VmRSS) resident memory in MB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    raise AssertionError(f"no {field}")


def api_call(host, path, body, headers=None, source="127.0.0.1", timeout=30):
    """POSTs body (already gzip) to the API over HTTPS from a source address; gives the status,
    the headers and the raw body. A connection closed before the answer gives status 0."""
    context = ssl.create_default_context(cafile=host.ca_file)
    connection = http.client.HTTPSConnection("127.0.0.1", host.api_port, context=context,
                                             timeout=timeout, source_address=(source, 0))
    try:
        connection.request("POST", path, body=body,
                           headers={"Content-Type": "application/cbor+gzip", **(headers or {})})
        response = connection.getresponse()
        return response.status, dict(response.getheaders()), response.read()
    except (ConnectionError, ssl.SSLError, http.client.HTTPException):
        return 0, {}, b""
    finally:
        connection.close()


def project(root, domain, service_port, files):
    """A project folder with one site, "prod", on domain at the service on service_port."""
    for name, content in files.items():
        write(os.path.join(root, name), content)
    write(os.path.join(root, "package.json"),
          ('{"name": "site", "vok": {"sites": {"prod": {"domain": "%s", "service": "127.0.0.1:%d"}}}}'
           % (domain, service_port)).encode())
    return root


def post_cbor_gzip(url, cbor, ca_file):
    context = ssl.create_default_context(cafile=ca_file)
    request = urllib.request.Request(url, data=gzip.compress(cbor), method="POST",
                                     headers={"Content-Type": "application/cbor+gzip"})
    with urllib.request.urlopen(request, context=context, timeout=10) as response:
        return gzip.decompress(response.read())


def small_cbor_map(data):
    """{small number: text or boolean}, the shape of the key request's answer."""
    def length(at):
        info = data[at] & 0x1F
        if info < 24:
            return info, at + 1
        size = 1 << (info - 24)
        return int.from_bytes(data[at + 1:at + 1 + size], "big"), at + 1 + size
    entries, at = length(0)
    result = {}
    for _ in range(entries):
        key, at = length(at)
        if data[at] in (0xF4, 0xF5):
            result[key], at = data[at] == 0xF5, at + 1
            continue
        size, at = length(at)
        result[key], at = data[at:at + size].decode(), at + size
    return result


def request_key(host, name=b"Test client"):
    """Asks host for a key as a client does; gives the answer's fields."""
    answer = post_cbor_gzip(f"https://127.0.0.1:{host.api_port}/api/0/request-key",
                            b"\xa1\x01" + bytes([0x60 + len(name)]) + name, host.ca_file)
    return small_cbor_map(answer)


STORE_REQUEST_LINE = re.compile(rb"(GET|HEAD|PUT|POST|DELETE) (/[^ ?]*)[^ ]* HTTP/1\.1\r\n")


class CountingForwarder:
    """Forwards connections from a port here to an object store (or any HTTP/1.1 server) on
    target_port, noting each request's method and path; once cut, it closes every connection and
    refuses new ones (and counts those)."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.requests = []
        self.refused = 0
        self.lock = threading.Lock()
        self.cut_off = False
        self.sockets = []
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            with self.lock:
                if self.cut_off:
                    self.refused += 1
                    client.close()
                    continue
                upstream = socket.create_connection(("127.0.0.1", self.target_port))
                self.sockets += [client, upstream]
            threading.Thread(target=self._pump, args=(client, upstream, True), daemon=True).start()
            threading.Thread(target=self._pump, args=(upstream, client, False),
                             daemon=True).start()

    def _pump(self, source, target, counted):
        carry = b""
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if counted:
                    scanned = carry + data
                    for found in STORE_REQUEST_LINE.finditer(scanned):
                        if found.end() > len(carry):
                            with self.lock:
                                self.requests.append((found[1].decode(), found[2].decode()))
                    carry = scanned[-300:]
                target.sendall(data)
        except OSError:
            pass
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def gets(self, key):
        with self.lock:
            return sum(1 for method, path in self.requests
                       if method == "GET" and path.endswith("/" + key))

    def reset(self):
        with self.lock:
            self.requests.clear()
            self.refused = 0

    def cut(self):
        with self.lock:
            self.cut_off = True
            for s in self.sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.sockets.clear()

    def mend(self):
        with self.lock:
            self.cut_off = False

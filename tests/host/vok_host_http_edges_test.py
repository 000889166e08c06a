"""The edges of HTTP on both of vok-host's addresses, sent byte for byte over real sockets.

    python3 vok_host_http_edges_test.py VOK_HOST VOK

Starts vok-host on free loopback ports and launches a small site with the real vok, then sends
raw requests to the sites' address and to the API (over TLS), each checked for its status, the
fields that matter, its body, and whether the connection was closed after it. What went wrong
before, and is guarded here:
- a folder asked for as "//docs" or "/%2fdocs" was redirected to "//docs/", which a browser
  follows to the host "docs";
- a request with two Host fields was answered for the first;
- a target in absolute form was answered for the Host field instead of the target's host;
- a body with a transfer coding other than chunked alone ("gzip", "gzip, chunked") was answered
  as if it had been understood, and the connection kept for what followed it;
- a range whose last position is beyond 64 bits was ignored (the whole file, 200);
- any key could publish localhost, an IP address or a name under .localhost, whose page then
  answered requests for this machine's own names.
"""

import gzip
import os
import shutil
import socket
import ssl
import sys
import tempfile

from vok_host_support import Host, project, run

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
DOMAIN = "edges.test"
FILES = {
    "index.html": b"<h1>home</h1>",
    "docs/index.html": b"<h1>docs</h1>",
    "data.bin": bytes(range(250)) * 4,
}
RESERVED = ["localhost", "127.0.0.1", "blog.localhost"]
WHY = "cannot be a site's domain"


def sites_cases(port):
    """(what, raw request, status or None for no answer, fields, body or a test of it or None,
    whether the connection is closed after it)."""
    docs, home, data = FILES["docs/index.html"], FILES["index.html"], FILES["data.bin"]
    host = f"Host: {DOMAIN}\r\n".encode()
    moved = {"location": "/docs/"}
    no_site = b"No site is published under this name\n"

    def get(target, *fields, version=b"1.1"):
        return b"GET " + target + b" HTTP/" + version + b"\r\n" + b"".join(fields) + b"\r\n"

    def post(*fields, body=b"0\r\n\r\n"):
        return b"POST / HTTP/1.1\r\n" + host + b"".join(fields) + b"\r\n" + body

    chunked_gzip = gzip.compress(b"x")
    chunked_body = b"%x\r\n" % len(chunked_gzip) + chunked_gzip + b"\r\n0\r\n\r\n"
    return [
        ("a plain folder", get(b"/docs", host), 301, moved, None, False),
        ("doubled slashes", get(b"//docs", host), 301, moved, None, False),
        ("many slashes and a query", get(b"///docs?x=1", host), 301, moved, None, False),
        ("an encoded slash", get(b"/%2fdocs", host), 301, moved, None, False),
        ("encoded slashes", get(b"/%2F%2Fdocs", host), 301, moved, None, False),
        ("a folder's index through doubled slashes", get(b"//docs//", host), 200, {}, docs, False),
        ("dot segments", get(b"//%2e%2e/%2e%2e/etc/passwd", host), 404, {}, None, False),
        ("encoded dot segments", get(b"/docs/%2e%2e%2f%2e%2e%2fmetadata.sqlite3", host), 404, {},
         None, False),
        ("two Host fields", get(b"/", host, b"Host: other.test\r\n"), 400, {}, None, True),
        ("the same Host twice", get(b"/", host, host), 400, {}, None, True),
        ("an absolute target for another Host", get(b"http://edges.test/docs/", b"Host: other.test\r\n"),
         200, {}, docs, False),
        ("an absolute target in capitals, with a port",
         get(b"HTTP://EDGES.TEST:%d/docs" % port, host), 301, moved, None, False),
        ("an absolute target with a query", get(b"http://edges.test?page=1", b"Host: other.test\r\n"),
         200, {}, home, False),
        ("an absolute target that names another site", get(b"http://other.test/", host), 404,
         {}, no_site, False),
        ("an absolute target and no Host", get(b"http://edges.test/", version=b"1.0"), 200, {},
         home, True),
        ("an absolute target with user information", get(b"http://me@edges.test/", host), 400,
         {}, None, True),
        ("an absolute target without a host", get(b"http:///docs/", host), 400, {}, None, True),
        ("chunked then gzip", post(b"Transfer-Encoding: chunked, gzip\r\n"), 400, {}, None, True),
        ("gzip then chunked", post(b"Transfer-Encoding: gzip, chunked\r\n", body=chunked_body),
         501, {}, None, True),
        ("gzip alone", post(b"Transfer-Encoding: gzip\r\n", body=b"GET / HTTP/1.1\r\n" + host + b"\r\n"),
         400, {}, None, True),
        ("identity", post(b"Transfer-Encoding: identity\r\n", body=b""), 400, {}, None, True),
        ("chunked in two fields", post(b"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"),
         None, {}, None, True),
        ("chunked and a length", post(b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"),
         None, {}, None, True),
        ("chunked over HTTP/1.0",
         b"POST / HTTP/1.0\r\n" + host + b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400, {},
         None, True),
        ("a last position beyond 64 bits",
         get(b"/data.bin", host, b"Range: bytes=0-99999999999999999999\r\n"), 206,
         {"content-range": f"bytes 0-{len(data) - 1}/{len(data)}"}, data, False),
        ("a first position beyond 64 bits",
         get(b"/data.bin", host, b"Range: bytes=99999999999999999999-\r\n"), 416,
         {"content-range": f"bytes */{len(data)}"}, None, False),
        ("a reserved name", get(b"/", b"Host: localhost\r\n"), 404, {}, no_site, False),
        ("an address", get(b"/", b"Host: 127.0.0.1:%d\r\n" % port), 404, {}, no_site, False),
    ]


def cbor_head(major, value):
    if value < 24:
        return bytes([major << 5 | value])
    for info, size in ((24, 1), (25, 2), (26, 4)):
        if value < 1 << (8 * size):
            return bytes([major << 5 | info]) + value.to_bytes(size, "big")
    raise ValueError(value)


def missing_parts_body(domain, parts, key):
    """A missing-parts call as the client writes it: {5: domain, 7: [part, ...], 1: key}."""
    def text(value):
        return cbor_head(3, len(value.encode())) + value.encode()
    cbor = cbor_head(5, 3) + b"\x05" + text(domain) + b"\x07" + cbor_head(4, len(parts))
    cbor += b"".join(cbor_head(2, len(part)) + part for part in parts)
    return gzip.compress(cbor + b"\x01" + text(key))


def api_cases(key):
    host = b"Host: 127.0.0.1\r\n"
    discovery = b"/.well-known/web-publication-protocol"

    def post(path, fields, body):
        return b"POST " + path + b" HTTP/1.1\r\n" + host + fields + b"\r\n" + body

    missing = missing_parts_body("localhost", [b"<h1>mine</h1>"], key)
    return [
        ("an absolute target", b"GET https://elsewhere.example" + discovery + b" HTTP/1.1\r\n" + host +
         b"\r\n", 200, {"content-type": "application/json"}, None, False),
        ("two Host fields", b"GET " + discovery + b" HTTP/1.1\r\n" + host + b"Host: a.example\r\n\r\n",
         400, {}, None, True),
        ("gzip then chunked", post(b"/api/0/teams", b"Transfer-Encoding: gzip, chunked\r\n",
                                   b"0\r\n\r\n"), 501, {}, None, True),
        ("chunked then gzip", post(b"/api/0/teams", b"Transfer-Encoding: chunked, gzip\r\n",
                                   b"0\r\n\r\n"), 400, {}, None, True),
        ("identity", post(b"/api/0/teams", b"Transfer-Encoding: identity\r\n", b""), 400, {}, None,
         True),
        ("the missing parts of a reserved name",
         post(b"/api/0/missing", b"Content-Length: %d\r\n" % len(missing), missing), 400, {},
         lambda body: f"localhost {WHY}".encode() in gzip.decompress(body), False),
    ]


def receive(sock):
    try:
        return sock.recv(65536)
    except (ConnectionResetError, ssl.SSLError):
        return b""


def read_answer(sock):
    """(status, fields in lowercase, body, bytes after it), or None when the connection closed
    with no answer."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = receive(sock)
        if not piece:
            assert not data, f"the connection closed within an answer: {data!r}"
            return None
        data += piece
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        fields[name.strip().lower()] = value.strip()
    length = int(fields.get("content-length", 0))
    while len(rest) < length:
        piece = receive(sock)
        assert piece, "the connection closed within a body"
        rest += piece
    return int(lines[0].split()[1]), fields, rest[:length], rest[length:]


def check(what, connect, request, status, fields, body, closed, follow_up):
    sock = connect()
    try:
        sock.sendall(request)
        answer = read_answer(sock)
        if status is None:
            assert answer is None, f"{what}: answered {answer[:2]}"
        else:
            assert answer, f"{what}: closed with no answer"
            got, got_fields, got_body, after = answer
            assert got == status, f"{what}: {got} {got_body[:200]!r}"
            for name, value in fields.items():
                assert got_fields.get(name) == value, f"{what}: {name}: {got_fields.get(name)!r}"
            if callable(body):
                assert body(got_body), f"{what}: {got_body[:200]!r}"
            elif body is not None:
                assert got_body == body, f"{what}: {got_body[:200]!r}"
            assert after == b"", f"{what}: more after the answer: {after[:200]!r}"
        if closed:
            # Read to the end: whatever came after the head is never answered.
            rest = b""
            while piece := receive(sock):
                rest += piece
            assert rest == b"", f"{what}: answered more: {rest[:200]!r}"
        else:
            sock.sendall(follow_up)
            again = read_answer(sock)
            assert again and again[0] == 200, f"{what}: the connection was not kept: {again}"
    except socket.timeout:
        raise AssertionError(f"{what}: no answer and no close")
    finally:
        sock.close()


def part_count(data):
    root = os.path.join(data, "parts")
    return sum(len(files) for folder, _, files in os.walk(root)
               if os.path.basename(folder) != "incoming")


def main():
    root = tempfile.mkdtemp(prefix="vok-host-edges-")
    host = None
    try:
        data = os.path.join(root, "data")
        host = Host(VOK_HOST, data)
        key = host.add_key("edges")
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1",
                   VOK_EXTRA_CA_FILE=host.ca_file)
        folder = project(os.path.join(root, "site"), DOMAIN, host.api_port, FILES)
        launched = run(VOK, "launch", folder, env=env)
        assert f"{DOMAIN} is live" in launched.stdout, launched.stdout

        # A reserved name is refused with the reason, and nothing of it is kept.
        parts = part_count(data)
        for domain in RESERVED:
            folder = project(os.path.join(root, domain), domain, host.api_port,
                             {"index.html": b"<h1>mine</h1>"})
            refused = run(VOK, "launch", folder, env=env, check=False)
            said = refused.stdout + refused.stderr
            assert refused.returncode == 1 and f"{domain} {WHY}" in said, (domain, said)
        assert part_count(data) == parts, "a reserved name's bundle or parts were kept"

        def sites():
            return socket.create_connection(("127.0.0.1", host.sites_port), timeout=10)

        for what, request, status, fields, body, closed in sites_cases(host.sites_port):
            check(what, sites, request, status, fields, body, closed,
                  f"GET / HTTP/1.1\r\nHost: {DOMAIN}\r\n\r\n".encode())

        context = ssl.create_default_context(cafile=host.ca_file)

        def api():
            sock = socket.create_connection(("127.0.0.1", host.api_port), timeout=10)
            return context.wrap_socket(sock, server_hostname="127.0.0.1")

        for what, request, status, fields, body, closed in api_cases(key):
            check(what, api, request, status, fields, body, closed,
                  b"GET /.well-known/web-publication-protocol HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        incoming = os.path.join(data, "parts", "incoming")
        assert not os.path.isdir(incoming) or not os.listdir(incoming), "a reserved name's part was written"
        assert part_count(data) == parts

        assert host.process.poll() is None, "vok-host ended"
        host.stop()
        host = None
        print("ok: redirects, Host fields, absolute targets, transfer codings, ranges and reserved names")
    finally:
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

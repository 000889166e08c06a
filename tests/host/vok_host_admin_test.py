"""vok-host's admin sign-in and its discovery document, from outside on real sockets:

    python3 vok_host_admin_test.py VOK_HOST

- Wrong admin tokens once throttled every client together: five from anywhere refused the
  operator's right token as long as someone kept trying. Now wrong tokens from 127.0.0.2
  throttle 127.0.0.2 only; the right token from 127.0.0.1 signs in.
- Listening on every address (--api 0.0.0.0, as the shipped options file shows), discovery
  advertised https://0.0.0.0:PORT and sign-ins from https://127.0.0.1:PORT or
  https://localhost:PORT got 403 (at the default 127.0.0.1 too, from localhost). Now discovery
  names the address the client used (or --public-url), and the admin page takes forms from the
  origin its request's Host names, while a form from another site stays refused.
"""

import concurrent.futures
import gzip
import http.client
import json
import os
import shutil
import ssl
import sys
import tempfile
import urllib.parse

from vok_host_support import Host, small_cbor_map

VOK_HOST = sys.argv[1]
DISCOVERY = "/.well-known/web-publication-protocol"


class Client:
    """HTTPS to a vok-host's API on 127.0.0.1, from a chosen loopback address."""

    def __init__(self, host, source="127.0.0.1"):
        self.port = host.api_port
        self.source = source
        self.context = ssl.create_default_context(cafile=host.ca_file)

    def request(self, method, path, headers, body=None):
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context,
                                                 source_address=(self.source, 0), timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def discovery(self, host_header):
        status, _, body = self.request("GET", DISCOVERY, {"Host": host_header})
        assert status == 200, (host_header, status, body)
        return json.loads(body)["url"]

    def sign_in(self, token, origin, host_header):
        """The sign-in form's POST; gives its status and the session cookie it set, if any."""
        status, headers, _ = self.request(
            "POST", "/admin/login",
            {"Host": host_header, "Origin": origin,
             "Content-Type": "application/x-www-form-urlencoded"},
            urllib.parse.urlencode({"token": token, "next": "/admin"}))
        return status, headers.get("Set-Cookie", "").split(";")[0]


def admin_token(host):
    return host.command("admin-token").stdout.strip().splitlines()[-1]


def throttle_per_address(host):
    token = admin_token(host)
    attacker, operator = Client(host, "127.0.0.2"), Client(host, "127.0.0.1")
    here = f"127.0.0.1:{host.api_port}"
    origin = f"https://{here}"
    statuses = [attacker.sign_in("wrong", origin, here)[0] for _ in range(6)]
    assert statuses == [403] * 5 + [429], statuses
    assert attacker.sign_in(token, origin, here)[0] == 429
    status, cookie = operator.sign_in(token, origin, here)
    assert status == 303 and cookie.startswith("vok_admin="), (status, cookie)
    status, _, page = operator.request("GET", "/admin", {"Host": here, "Cookie": cookie})
    assert status == 200 and b"Key requests" in page, (status, page[:300])
    # The address that kept failing is still refused, even with the right token.
    assert attacker.sign_in("wrong again", origin, here)[0] == 429
    assert attacker.sign_in(token, origin, here)[0] == 429

    # Tries sent side by side are counted as well: no more than five get to the token.
    swarm = Client(host, "127.0.0.3")
    with concurrent.futures.ThreadPoolExecutor(20) as pool:
        statuses = sorted(pool.map(lambda _: swarm.sign_in("wrong", origin, here)[0], range(20)))
    assert statuses == [403] * 5 + [429] * 15, statuses
    print("ok: wrong tokens from 127.0.0.2 throttle it alone; 127.0.0.1 signs in")


def every_address(host):
    port = host.api_port
    client = Client(host)
    for host_header, advertised in [
        (f"127.0.0.1:{port}", f"https://127.0.0.1:{port}"),
        (f"localhost:{port}", f"https://localhost:{port}"),
        (f"LOCALHOST:{port}", f"https://localhost:{port}"),
        (f"vok.example:{port}", f"https://vok.example:{port}"),
        # Not a plain address: the address the service listens on stands.
        (f"evil.example/x:{port}", f"https://0.0.0.0:{port}"),
        (f"user@localhost:{port}", f"https://0.0.0.0:{port}"),
        (f"localhost:{port}:1", f"https://0.0.0.0:{port}"),
    ]:
        url = client.discovery(host_header)
        assert url == advertised, (host_header, url)

    # A key request's approval page is named by the address the client used as well.
    status, _, body = client.request("POST", "/api/0/request-key",
                                     {"Host": f"localhost:{port}",
                                      "Content-Type": "application/cbor+gzip"},
                                     gzip.compress(b"\xa1\x01\x64test"))
    approval = small_cbor_map(gzip.decompress(body))[5]
    assert status == 200 and approval.startswith(f"https://localhost:{port}/admin/key-requests/"), \
        (status, approval)

    token = admin_token(host)
    for origin, host_header, expected in [
        (f"https://localhost:{port}", f"localhost:{port}", 303),
        (f"https://127.0.0.1:{port}", f"127.0.0.1:{port}", 303),
        ("https://evil.example", f"localhost:{port}", 403),
        (f"http://localhost:{port}", f"localhost:{port}", 403),
        (f"https://localhost:{port}", f"127.0.0.1:{port}", 403),
        (f"https://0.0.0.0:{port}", f"evil.example/x:{port}", 403),
    ]:
        status, cookie = client.sign_in(token, origin, host_header)
        assert status == expected and (status != 303 or cookie), (origin, host_header, status)
    print("ok: on 0.0.0.0, discovery and the admin page go by the address the client used")


def public_url(host):
    port = host.api_port
    client = Client(host)
    for host_header in [f"127.0.0.1:{port}", f"localhost:{port}", "evil.example"]:
        assert client.discovery(host_header) == "https://vok.example", host_header
    token = admin_token(host)
    for origin, host_header, expected in [
        ("https://vok.example", "vok.example", 303),
        ("https://vok.example", f"127.0.0.1:{port}", 303),
        # At the default address, from localhost too.
        (f"https://localhost:{port}", f"localhost:{port}", 303),
        ("https://evil.example", "vok.example", 403),
        ("https://evil.example", "evil.example:1", 403),
    ]:
        status, _ = client.sign_in(token, origin, host_header)
        assert status == expected, (origin, host_header, status)
    print("ok: with --public-url, discovery names it and its origin signs in")


def main():
    root = tempfile.mkdtemp(prefix="vok-host-admin-")
    hosts = []
    try:
        hosts.append(Host(VOK_HOST, os.path.join(root, "everywhere"), "--api", "0.0.0.0:0"))
        throttle_per_address(hosts[-1])
        every_address(hosts[-1])
        hosts.append(Host(VOK_HOST, os.path.join(root, "public"),
                          "--public-url", "https://vok.example"))
        public_url(hosts[-1])
        for host in hosts:
            host.stop()
        hosts = []
    finally:
        for host in hosts:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

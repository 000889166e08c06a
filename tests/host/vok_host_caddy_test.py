"""Debian's Caddy, with the shipped Caddyfile, gives every site vok-host serves and its API
HTTPS with certificates that it orders on demand, here from pebble, a local ACME certificate
authority, by the real HTTP-01 challenge.

    python3 vok_host_caddy_test.py VOK_HOST VOK SOURCE_DIR

pebble-challtestsrv answers pebble's DNS queries with 127.0.0.1 for every name, and Caddy runs
as a plain process on free loopback ports, its data and configuration in the test's folder.
The faults this guards against:
- a name vok-host does not serve got a certificate: anyone could make Caddy order certificates
  for names of their choosing (here the handshake must fail with no order at pebble);
- vok-host answered Caddy's question to a client, through Caddy itself, or shadowed a site's own
  file of that name;
- a launch through Caddy, or a site behind it, did not work: the API's own name got no
  certificate, a site was not served over HTTP/2 with a certificate that pebble issued, its
  bytes did not come back whole, plain HTTP was not redirected to HTTPS;
- vok-host counted every client as Caddy (X-Forwarded-For not believed from it);
- a key request's single-use secret reached Caddy's access log or its own log.
"""

import gzip
import hashlib
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from vok_host_support import Host, cbor, free_port, run, small_cbor_map, write

VOK_HOST, VOK, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
API = "publish.test"
DOMAIN = "docs.test"
STRANGER = "stranger.test"



def wait_for_port(port, process, log):
    deadline = time.monotonic() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            assert process.poll() is None, f"{process.args[0]} ended:\n{open(log).read()}"
            assert time.monotonic() < deadline, f"nothing listens on {port}:\n{open(log).read()}"
            time.sleep(0.05)


def curl(*args, limit=30):
    """curl with a time limit on the whole call: (exit status, body, stderr)."""
    result = subprocess.run(["curl", "-sS", "-m", str(limit), *args], capture_output=True)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace")


class ConnectProxy:
    """An HTTP proxy that takes every CONNECT to Caddy's HTTPS port: for vok, the DNS of the
    test's names, which the system's resolver does not know."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.tunnel, args=(client,), daemon=True).start()

    def tunnel(self, client):
        with client:
            head = b""
            while b"\r\n\r\n" not in head:
                piece = client.recv(4096)
                if not piece:
                    return
                head += piece
            if not head.startswith(b"CONNECT "):
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with socket.create_connection(("127.0.0.1", self.target_port)) as upstream:
                client.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
                upstream.sendall(head.split(b"\r\n\r\n", 1)[1])
                ends = [client, upstream]
                while True:
                    ready, _, _ = select.select(ends, [], [], 60)
                    if not ready:
                        return
                    for end in ready:
                        data = end.recv(65536)
                        if not data:
                            return
                        (upstream if end is client else client).sendall(data)

    def close(self):
        self.listener.close()


class Pebble:
    """pebble and its DNS, with a certificate of the test's own authority for its listeners."""

    def __init__(self, root, http_port, https_port):
        folder = os.path.join(root, "pebble")
        os.mkdir(folder)
        self.test_ca = os.path.join(folder, "test-ca.crt")
        key, ca_key = os.path.join(folder, "pebble.key"), os.path.join(folder, "test-ca.key")
        certificate, request = os.path.join(folder, "pebble.crt"), os.path.join(folder, "pebble.csr")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("openssl", "req", "-x509", *ec, "-days", "1", "-subj", "/CN=vok test authority",
            "-keyout", ca_key, "-out", self.test_ca)
        run("openssl", "req", *ec, "-subj", "/CN=pebble", "-keyout", key, "-out", request)
        extensions = os.path.join(folder, "san.cnf")
        write(extensions, b"subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        run("openssl", "x509", "-req", "-in", request, "-CA", self.test_ca, "-CAkey", ca_key,
            "-CAcreateserial", "-days", "1", "-extfile", extensions, "-out", certificate)
        self.port, self.management = free_port(), free_port()
        dns, dns_management = free_port(), free_port()
        config = os.path.join(folder, "pebble.json")
        write(config, ('{"pebble": {"listenAddress": "127.0.0.1:%d", "managementListenAddress": '
                       '"127.0.0.1:%d", "certificate": "%s", "privateKey": "%s", "httpPort": %d, '
                       '"tlsPort": %d, "ocspResponderURL": "", "externalAccountBindingRequired": '
                       'false}}' % (self.port, self.management, certificate, key, http_port,
                                    https_port)).encode())
        # Every name is 127.0.0.1, and none has an IPv6 address: else pebble dials ::1 first,
        # where nothing listens, and a validation hangs for minutes.
        self.dns_log = os.path.join(folder, "challtestsrv.log")
        self.dns = subprocess.Popen(
            ["pebble-challtestsrv", "-dns01", f"127.0.0.1:{dns}", "-http01", "", "-https01", "",
             "-tlsalpn01", "", "-management", f"127.0.0.1:{dns_management}",
             "-defaultIPv4", "127.0.0.1", "-defaultIPv6", ""],
            stdout=open(self.dns_log, "w"), stderr=subprocess.STDOUT)
        self.log = os.path.join(folder, "pebble.log")
        self.process = subprocess.Popen(
            ["pebble", "-config", config, "-dnsserver", f"127.0.0.1:{dns}"],
            env=dict(os.environ, PEBBLE_VA_NOSLEEP="1", PEBBLE_WFE_NONCEREJECT="0"),
            stdout=open(self.log, "w"), stderr=subprocess.STDOUT)
        wait_for_port(dns_management, self.dns, self.dns_log)
        wait_for_port(self.management, self.process, self.log)
        # pebble makes a new root at every start: what the clients are to trust.
        self.root = os.path.join(folder, "root.pem")
        self.intermediate = os.path.join(folder, "intermediate.pem")
        for path, what in ((self.root, "roots"), (self.intermediate, "intermediates")):
            status, pem, error = curl("--cacert", self.test_ca,
                                      f"https://127.0.0.1:{self.management}/{what}/0", limit=10)
            assert status == 0 and b"BEGIN CERTIFICATE" in pem, error
            write(path, pem)

    def orders(self):
        return open(self.log).read().count("Added order")

    def stop(self):
        for process in (self.process, self.dns):
            process.terminate()
            process.wait(10)


def start_caddy(root, pebble, http_port, https_port, host):
    """Caddy with the shipped Caddyfile, on the test's ports and authority, in front of host."""
    folder = os.path.join(root, "caddy")
    os.mkdir(folder)
    access_log = os.path.join(folder, "access.log")
    shipped = open(os.path.join(SOURCE, "packaging/Caddyfile")).read()
    replaced = {"publish.example.com": API, "/var/log/caddy/vok-host.log": access_log,
                "127.0.0.1:8080": f"127.0.0.1:{host.sites_port}",
                "127.0.0.1:8443": f"127.0.0.1:{host.api_port}"}
    for shipped_text, test_text in replaced.items():
        assert shipped_text in shipped, f"the Caddyfile no longer names {shipped_text}"
        shipped = shipped.replace(shipped_text, test_text)
    # The test's own ports and authority before the shipped global options, and the HTTP-01
    # challenge alone, which Caddy otherwise takes turns with TLS-ALPN-01 at random.
    assert shipped.count("\n{\n") == 1, "the Caddyfile's global options are not where expected"
    shipped = shipped.replace("\n{\n", f"""
{{
	admin off
	http_port {http_port}
	https_port {https_port}
	default_bind 127.0.0.1
	acme_ca https://127.0.0.1:{pebble.port}/dir
	acme_ca_root {pebble.test_ca}
	cert_issuer acme {{
		disable_tlsalpn_challenge
	}}
	skip_install_trust
""", 1)
    config = os.path.join(folder, "Caddyfile")
    write(config, shipped.encode())
    log = os.path.join(folder, "caddy.log")
    env = dict(os.environ, HOME=folder, XDG_DATA_HOME=os.path.join(folder, "data"),
               XDG_CONFIG_HOME=os.path.join(folder, "config"))
    process = subprocess.Popen(["caddy", "run", "--config", config, "--adapter", "caddyfile"],
                               env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT)
    wait_for_port(https_port, process, log)
    return process, access_log, log


def main():
    root = tempfile.mkdtemp(prefix="vok-host-caddy-")
    host = pebble = caddy = proxy = None
    try:
        http_port, https_port = free_port(), free_port()
        pebble = Pebble(root, http_port, https_port)
        # As the Caddyfile asks, but for the limits that let the test see the client's address
        # and a poll's answer at once.
        host = Host(VOK_HOST, os.path.join(root, "data"), "--plain-http", "--trusted-proxy",
                    "127.0.0.1", "--public-url", f"https://{API}", "--key-requests-per-address",
                    "1", "--key-poll-seconds", "1")
        caddy, access_log, caddy_log = start_caddy(root, pebble, http_port, https_port, host)
        trust = ["--cacert", pebble.root]

        def https(name, path, *args):
            return curl(*trust, "--resolve", f"{name}:{https_port}:127.0.0.1", *args,
                        f"https://{name}:{https_port}{path}")

        # A launch with the real vok through Caddy to the API's name, whose certificate Caddy
        # orders at the first call.
        files = {"index.html": b"<!doctype html><h1>Docs</h1>",
                 "tls-allowed": b"a page of the site's own",
                 "guide/big.bin": os.urandom(5 * 1024 * 1024 + 3)}
        folder = os.path.join(root, "site")
        for name, content in files.items():
            write(os.path.join(folder, name), content)
        write(os.path.join(folder, "package.json"),
              ('{"name": "docs", "vok": {"sites": {"prod": {"domain": "%s", "service": "%s"}}}}'
               % (DOMAIN, API)).encode())
        proxy = ConnectProxy(https_port)
        proxy_url = f"http://127.0.0.1:{proxy.port}"
        env = dict(os.environ, HOME=root, VOK_API_KEY=host.add_key("caddy"), NO_COLOR="1",
                   VOK_EXTRA_CA_FILE=pebble.root, https_proxy=proxy_url, HTTPS_PROXY=proxy_url,
                   http_proxy=proxy_url, no_proxy="", NO_PROXY="")
        launched = run(VOK, "launch", folder, env=env)
        # vok tells where the site is: at its name through Caddy, not on vok-host's own port.
        assert f"{DOMAIN} is live" in launched.stdout and f"https://{DOMAIN}/" in launched.stdout, \
            launched.stdout
        print("ok: vok launched through Caddy to the API's name")

        # The site's first request: Caddy asks vok-host, orders the certificate, pebble checks
        # the HTTP-01 challenge on Caddy's HTTP port, all within the call's time limit.
        started = time.monotonic()
        status, body, error = https(DOMAIN, "/", "-v", "--http2", "-w", "\n%{http_version}")
        first = time.monotonic() - started
        assert status == 0, error
        assert body == files["index.html"] + b"\n2", body
        issuer = run("openssl", "x509", "-in", pebble.intermediate, "-noout", "-subject").stdout
        issuer = issuer.strip().removeprefix("subject=").replace(" = ", "=")
        assert re.search(r"issuer: .*" + re.escape(issuer), error), (issuer, error)
        validations = [line for line in open(pebble.log) if "validate" in line]
        assert any(f"HTTP: http://{DOMAIN}:{http_port}/.well-known/acme-challenge/" in line
                   for line in validations), "".join(validations)
        print(f"ok: {DOMAIN} over HTTP/2 with a certificate from {issuer}, "
              f"its first request answered in {first:.1f} s")

        # A large file whole, which vok-host sends from its part's file.
        status, body, error = https(DOMAIN, "/guide/big.bin", "--http2")
        assert status == 0 and hashlib.sha256(body).digest() == hashlib.sha256(
            files["guide/big.bin"]).digest(), (status, len(body), error)
        # The site's own file of the name that Caddy asks, and the question asked through Caddy
        # by a client, under a Host of an address: both are the site's business, never answered.
        status, body, _ = https(DOMAIN, f"/tls-allowed?domain={STRANGER}")
        assert (status, body) == (0, files["tls-allowed"]), (status, body)
        status, body, _ = https(DOMAIN, f"/tls-allowed?domain={DOMAIN}", "-H", "Host: 127.0.0.1",
                                "-w", "%{http_code}")
        assert status == 0 and body.endswith(b"404"), body

        # Plain HTTP goes to HTTPS, with its path and query.
        status, body, error = curl("--resolve", f"{DOMAIN}:{http_port}:127.0.0.1", "-o",
                                   "/dev/null", "-w", "%{http_code} %{redirect_url}",
                                   f"http://{DOMAIN}:{http_port}/guide/?page=2")
        code, location = body.decode().split(" ", 1)
        assert status == 0 and code in ("301", "308"), (body, error)
        assert re.fullmatch(rf"https://{re.escape(DOMAIN)}(:{https_port})?/guide/\?page=2",
                            location), location
        print("ok: the site's bytes come back whole, HTTP redirects to HTTPS")

        # A name vok-host does not serve: no certificate, no order at pebble.
        orders = pebble.orders()
        status, _, error = https(STRANGER, "/")
        assert status == 35, f"curl gave {status} for {STRANGER}: {error}"
        assert pebble.orders() == orders, "pebble saw an order for a name vok-host does not serve"
        print(f"ok: {STRANGER} got no certificate ({error.strip()}) and pebble no order")

        # Key requests through Caddy: vok-host counts the client (here 127.0.0.7), not Caddy,
        # and a poll's secret stays out of Caddy's logs.
        ask = os.path.join(root, "ask.gz")
        write(ask, gzip.compress(cbor({1: "Behind Caddy"})))
        key_request = ["--interface", "127.0.0.7", "-H", "Content-Type: application/cbor+gzip",
                       "--data-binary", f"@{ask}"]
        status, answer, error = https(API, "/api/0/request-key", *key_request)
        assert status == 0, error
        fields = small_cbor_map(gzip.decompress(answer))
        status, answer, error = https(API, "/api/0/request-key", *key_request)
        assert b"Too many key requests from 127.0.0.7" in gzip.decompress(answer), answer
        poll = f"{fields[6]}?secret={fields[7]}"
        status, body, error = https(API, poll, "-o", "/dev/null", "-w", "%{http_code}")
        assert (status, body) == (0, b"408"), (status, body, error)
        # Once vok-host is gone, Caddy logs the failed poll in its own log.
        host.stop()
        host = None
        status, body, error = https(API, poll, "-o", "/dev/null", "-w", "%{http_code}")
        assert body == b"502", (status, body, error)
        caddy.send_signal(signal.SIGINT)
        assert caddy.wait(10) == 0, open(caddy_log).read()
        caddy = None
        for log in (access_log, caddy_log):
            logged = open(log).read()
            assert fields[6] in logged and fields[7] not in logged, f"{log}:\n{logged}"
        print("ok: behind Caddy, the client's address counts and no log holds a poll's secret")
    finally:
        if proxy:
            proxy.close()
        if caddy:
            caddy.kill()
            caddy.wait()
        if host:
            host.kill()
        if pebble:
            pebble.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

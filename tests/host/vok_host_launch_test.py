"""vok launch publishes to a real vok-host, which serves the site byte for byte.

    python3 vok_host_launch_test.py VOK_HOST VOK

Starts vok-host on free loopback ports with its own certificate authority, adds a key on its
command line, and launches a project with the real vok: the site is then fetched over HTTP and
compared with the folder (HEAD, a range, 304 and the 404 page too); a second launch sends no
part, a changed file sends one, a rollback from the command line serves the old bytes again
while the service runs, and vok-host check finds everything whole.
"""

import http.client
import os
import shutil
import socket
import ssl
import sys
import tempfile
import threading
import time

from vok_host_support import Host, project, run, write

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
DOMAIN = "demo.test"
SITE = f"{DOMAIN}.localhost"


def part_count(data):
    root = os.path.join(data, "parts")
    return sum(len(files) for folder, _, files in os.walk(root) if os.path.basename(folder) != "incoming")


def main():
    root = tempfile.mkdtemp(prefix="vok-host-e2e-")
    host = None
    try:
        data = os.path.join(root, "data")
        host = Host(VOK_HOST, data)
        key = host.add_key("e2e")

        files = {
            "index.html": b"<!doctype html><h1>Home</h1>",
            "404.html": b"<h1>Not here</h1>",
            "docs/index.html": b"<h1>Docs</h1>",
            "docs/guide/intro.md": "# Intro \u2014 caf\u00e9\n".encode(),
            "assets/app.js": b"console.log('hi');\n" * 500,
            "assets/photo.bin": os.urandom(3 * 1024 * 1024 + 17),
            "empty.txt": b"",
        }
        folder = project(os.path.join(root, "site"), DOMAIN, host.api_port, files)
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1",
                   VOK_EXTRA_CA_FILE=host.ca_file)

        first = run(VOK, "launch", folder, env=env)
        assert f"{DOMAIN} is live" in first.stdout, first.stdout

        # Every file, byte for byte, and a folder's index.
        for name, content in files.items():
            status, headers, body = host.request("GET", "/" + name, SITE)
            assert status == 200 and body == content, f"/{name}: {status}, {len(body)} bytes"
        assert host.request("GET", "/docs/", SITE)[2] == files["docs/index.html"]
        status, headers, _ = host.request("GET", "/docs", SITE)
        assert status == 301 and headers["Location"] == "/docs/", (status, headers)
        assert host.request("GET", "/", SITE)[2] == files["index.html"]

        # Many keep-alive connections at once, spread over vok-host's threads.
        failures = []

        def reader():
            connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=10)
            for i in range(150):
                name = list(files)[i % len(files)]
                connection.request("GET", "/" + name, headers={"Host": SITE})
                response = connection.getresponse()
                if response.status != 200 or response.read() != files[name]:
                    failures.append(name)
            connection.close()

        readers = [threading.Thread(target=reader) for _ in range(16)]
        for thread in readers:
            thread.start()
        for thread in readers:
            thread.join()
        assert not failures and host.process.poll() is None, failures[:5]

        # HEAD, a range, a revalidation, the site's 404 page.
        status, headers, body = host.request("HEAD", "/assets/photo.bin", SITE)
        assert status == 200 and body == b"" and int(headers["Content-Length"]) == len(files["assets/photo.bin"])
        status, headers, body = host.request("GET", "/assets/photo.bin", SITE, {"Range": "bytes=1000-1999"})
        assert status == 206 and body == files["assets/photo.bin"][1000:2000], status
        assert headers["Content-Range"] == f"bytes 1000-1999/{len(files['assets/photo.bin'])}"
        etag = host.request("GET", "/index.html", SITE)[1]["ETag"]
        assert host.request("GET", "/index.html", SITE, {"If-None-Match": etag})[0] == 304
        status, headers, body = host.request("GET", "/no/such/page", SITE)
        assert status == 404 and body == files["404.html"], status
        assert host.request("GET", "/", "other.test")[0] == 404

        # The same folder again: nothing to send.
        parts = part_count(data)
        second = run(VOK, "launch", folder, env=env)
        assert "Uploading missing parts" not in second.stdout, second.stdout
        assert part_count(data) == parts

        # One changed file: one part.
        write(os.path.join(folder, "index.html"), b"<!doctype html><h1>Home, again</h1>")
        third = run(VOK, "launch", folder, env=env)
        assert "Uploading missing parts \u2014 1 parts" in third.stdout, third.stdout
        assert part_count(data) == parts + 2  # the file's part and the new bundle
        assert host.request("GET", "/", SITE)[2] == b"<!doctype html><h1>Home, again</h1>"

        # A rollback from the command line reaches the running service.
        print(host.command("rollback", DOMAIN).stdout.strip())
        deadline = time.monotonic() + 10
        while host.request("GET", "/", SITE)[2] != files["index.html"]:
            assert time.monotonic() < deadline, "the rollback was not served"
            time.sleep(0.1)

        # Uploads at once from one address are bounded: the seventeenth waits for its turn.
        context = ssl.create_default_context(cafile=host.ca_file)
        held = []
        for _ in range(17):
            connection = context.wrap_socket(socket.create_connection(("127.0.0.1", host.api_port)),
                                             server_hostname="127.0.0.1")
            connection.sendall(b"POST /api/0/missing HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               b"Content-Type: application/cbor+gzip\r\nContent-Length: 100000\r\n\r\n")
            held.append(connection)
        held[-1].settimeout(10)
        answer = held[-1].recv(200)
        assert answer.startswith(b"HTTP/1.1 429"), answer
        for connection in held:
            connection.close()

        check = host.command("check")
        assert "all whole" in check.stdout, check.stdout
        host.stop()
        host = None
        print("ok: launched, served byte for byte, relaunched, rolled back, checked")
    finally:
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

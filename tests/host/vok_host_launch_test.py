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
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
DOMAIN = "demo.test"


def run(*args, env=None, check=True):
    result = subprocess.run(args, capture_output=True, text=True, env=env, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


class Host:
    def __init__(self, data):
        self.data = data
        self.process = subprocess.Popen(
            [VOK_HOST, "serve", "--data", data, "--api", "127.0.0.1:0", "--sites", "127.0.0.1:0",
             "--threads", "2"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for line in self.process.stdout:
            found = re.search(r"API at https://127\.0\.0\.1:(\d+) and the sites at http://127\.0\.0\.1:(\d+)", line)
            if found:
                self.api_port, self.sites_port = int(found[1]), int(found[2])
                return
        raise AssertionError("vok-host did not say where it serves")

    def request(self, method, path, headers=None, host=f"{DOMAIN}.localhost"):
        connection = http.client.HTTPConnection("127.0.0.1", self.sites_port, timeout=10)
        try:
            connection.request(method, path, headers={"Host": f"{host}:{self.sites_port}", **(headers or {})})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(10)
        assert status == 0, f"vok-host ended with {status}"


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def part_count(data):
    root = os.path.join(data, "parts")
    return sum(len(files) for folder, _, files in os.walk(root) if os.path.basename(folder) != "incoming")


def main():
    root = tempfile.mkdtemp(prefix="vok-host-e2e-")
    host = None
    try:
        data = os.path.join(root, "data")
        host = Host(data)
        key = run(VOK_HOST, "keys", "add", "--data", data, "--label", "e2e").stdout.strip().splitlines()[-1]

        project = os.path.join(root, "site")
        files = {
            "index.html": b"<!doctype html><h1>Home</h1>",
            "404.html": b"<h1>Not here</h1>",
            "docs/index.html": b"<h1>Docs</h1>",
            "docs/guide/intro.md": "# Intro \u2014 caf\u00e9\n".encode(),
            "assets/app.js": b"console.log('hi');\n" * 500,
            "assets/photo.bin": os.urandom(3 * 1024 * 1024 + 17),
            "empty.txt": b"",
        }
        for name, content in files.items():
            write(os.path.join(project, name), content)
        write(os.path.join(project, "package.json"),
              ('{"name": "site", "vok": {"sites": {"prod": {"domain": "%s", "service": "127.0.0.1:%d"}}}}'
               % (DOMAIN, host.api_port)).encode())
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1",
                   VOK_EXTRA_CA_FILE=os.path.join(data, "tls", "ca.crt"))

        first = run(VOK, "launch", project, env=env)
        assert f"{DOMAIN} is live" in first.stdout, first.stdout

        # Every file, byte for byte, and a folder's index.
        for name, content in files.items():
            status, headers, body = host.request("GET", "/" + name)
            assert status == 200 and body == content, f"/{name}: {status}, {len(body)} bytes"
        assert host.request("GET", "/docs/")[2] == files["docs/index.html"]
        status, headers, _ = host.request("GET", "/docs")
        assert status == 301 and headers["Location"] == "/docs/", (status, headers)
        assert host.request("GET", "/")[2] == files["index.html"]

        # HEAD, a range, a revalidation, the site's 404 page.
        status, headers, body = host.request("HEAD", "/assets/photo.bin")
        assert status == 200 and body == b"" and int(headers["Content-Length"]) == len(files["assets/photo.bin"])
        status, headers, body = host.request("GET", "/assets/photo.bin", {"Range": "bytes=1000-1999"})
        assert status == 206 and body == files["assets/photo.bin"][1000:2000], status
        assert headers["Content-Range"] == f"bytes 1000-1999/{len(files['assets/photo.bin'])}"
        etag = host.request("GET", "/index.html")[1]["ETag"]
        assert host.request("GET", "/index.html", {"If-None-Match": etag})[0] == 304
        status, headers, body = host.request("GET", "/no/such/page")
        assert status == 404 and body == files["404.html"], status
        assert host.request("GET", "/", host="other.test")[0] == 404

        # The same folder again: nothing to send.
        parts = part_count(data)
        second = run(VOK, "launch", project, env=env)
        assert "Uploading missing parts" not in second.stdout, second.stdout
        assert part_count(data) == parts

        # One changed file: one part.
        write(os.path.join(project, "index.html"), b"<!doctype html><h1>Home, again</h1>")
        third = run(VOK, "launch", project, env=env)
        assert "Uploading missing parts \u2014 1 parts" in third.stdout, third.stdout
        assert part_count(data) == parts + 2  # the file's part and the new bundle
        assert host.request("GET", "/")[2] == b"<!doctype html><h1>Home, again</h1>"

        # A rollback from the command line reaches the running service.
        print(run(VOK_HOST, "rollback", DOMAIN, "--data", data).stdout.strip())
        deadline = time.monotonic() + 10
        while host.request("GET", "/")[2] != files["index.html"]:
            assert time.monotonic() < deadline, "the rollback was not served"
            time.sleep(0.1)

        check = run(VOK_HOST, "check", "--data", data)
        assert "all whole" in check.stdout, check.stdout
        host.stop()
        host = None
        print("ok: launched, served byte for byte, relaunched, rolled back, checked")
    finally:
        if host:
            host.process.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

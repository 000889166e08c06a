"""vok-host's access log, its errors on standard error and its metrics, from outside, with
Debian's Prometheus scraping them.

    python3 vok_host_observe_test.py VOK_HOST VOK

Starts vok-host on free loopback ports with an access log and 127.0.0.2 as a trusted proxy,
launches a small site with the real vok, asks both addresses for pages, calls and key polls
from several loopback addresses, and starts Prometheus as a plain process that scrapes the
metrics' address every second. What is guarded here:
- a request missing from the log, on either address, or a line that log tools cannot read (the
  combined format, with quotes and control characters in a client's fields escaped);
- a line naming the proxy instead of the client it forwards for, or believing the
  X-Forwarded-For of a peer that is not a trusted proxy;
- a key request poll's secret (its query string), or the key it collects, in the log;
- lines written on into a renamed log after SIGHUP, as logrotate renames it;
- a part that the store cannot give answered 500 with nothing on standard error that says
  which request, which file and why;
- counts that do not match what was asked, a site label for a name that serves no site, and an
  exposition that Prometheus cannot read (promtool's check, then a query of Prometheus's own
  HTTP API once it has scraped);
- a metrics address that cannot be had stopping the service when the operator did not ask for
  one, or going unnoticed when they did.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from vok_host_support import Host, free_port, project, request_key, run

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
DOMAIN = "observe.test"
FILES = {
    "index.html": b"<h1>observed</h1>",
    "style.css": b"h1 { color: teal }",
    "gone.txt": b"a part removed from the store",
    "loop.txt": b"a part that is a loop of links",
}
PROXY = "127.0.0.2"
# host, port, and the rest of a line of the combined log format.
COMBINED = re.compile(r'^(\S+) - - \[(\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4})\] '
                      r'"(\S+) (\S+) (HTTP/1\.[01])" (\d{3}) (\d+) "((?:[^"\\]|\\x[0-9A-F]{2})*)" '
                      r'"((?:[^"\\]|\\x[0-9A-F]{2})*)"$')


def wait_until(what, test, seconds=20, context=None):
    deadline = time.monotonic() + seconds
    while True:
        found = test()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError(f"never: {what}" + (f"\n{context()}" if context else ""))
        time.sleep(0.1)



def site_get(host, path, site=DOMAIN, source="127.0.0.1", method="GET", headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=10,
                                            source_address=(source, 0))
    try:
        connection.request(method, path, headers={"Host": site, **(headers or {})})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def api_get(host, target):
    context = ssl.create_default_context(cafile=host.ca_file)
    connection = http.client.HTTPSConnection("127.0.0.1", host.api_port, context=context,
                                             timeout=10)
    try:
        connection.request("GET", target)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def log_lines(path):
    """The log's lines, each as the combined format's fields; fails on a line that is not."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="ascii") as f:
        lines = f.read().splitlines()
    fields = []
    for line in lines:
        found = COMBINED.match(line)
        assert found, f"not a line of the combined format: {line!r}"
        client, when, method, target, version, status, size, referer, agent = found.groups()
        fields.append(dict(client=client, method=method, target=target, version=version,
                           status=int(status), bytes=int(size), referer=referer, agent=agent,
                           line=line))
    return fields


def metrics(host):
    with urllib.request.urlopen(f"http://127.0.0.1:{host.metrics_port}/metrics", timeout=10) as r:
        assert r.headers["Content-Type"].startswith("text/plain; version=0.0.4"), r.headers
        text = r.read().decode()
    values = {}
    for line in text.splitlines():
        if line and not line.startswith("#"):
            name, value = line.rsplit(" ", 1)
            values[name] = float(value)
    return text, values


def part_of(data, content):
    """The file of the part that holds content."""
    parts = os.path.join(data, "parts")
    for folder in os.listdir(parts):
        if len(folder) != 2:
            continue
        for name in os.listdir(os.path.join(parts, folder)):
            path = os.path.join(parts, folder, name)
            if os.path.isfile(path) and open(path, "rb").read() == content:
                return path, folder + name
    raise AssertionError(f"no part holds {content!r}")


def start_prometheus(root, metrics_port):
    port = free_port()
    config = os.path.join(root, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                "scrape_configs:\n  - job_name: vok-host\n    static_configs:\n"
                f"      - targets: ['127.0.0.1:{metrics_port}']\n")
    with open(os.path.join(root, "prometheus.log"), "w") as said:
        process = subprocess.Popen(
            ["prometheus", f"--config.file={config}", f"--storage.tsdb.path={root}/tsdb",
             f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"],
            stdout=subprocess.DEVNULL, stderr=said)
    return process, port


def prometheus_value(port, query):
    """The value of an instant query, or None while Prometheus has no sample of it."""
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": query})
    try:
        with urllib.request.urlopen(url, timeout=5) as response:
            answer = json.load(response)
    except OSError:
        return None  # not listening yet
    assert answer["status"] == "success", answer
    result = answer["data"]["result"]
    return float(result[0]["value"][1]) if result else None


def check_metrics_addresses(root):
    """--metrics with an address in use fails the start; the default one in use does not."""
    with socket.socket() as taken:
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        data = os.path.join(root, "taken")
        failed = run(VOK_HOST, "serve", "--data", data, "--api", "127.0.0.1:0", "--sites",
                     "127.0.0.1:0", "--metrics", f"127.0.0.1:{port}", check=False, timeout=30)
        assert failed.returncode == 1 and f"Cannot listen for the metrics on 127.0.0.1:{port}" \
            in failed.stderr, failed.stderr
    # The default address, 127.0.0.1:9464, held here unless another process holds it already.
    with socket.socket() as default:
        try:
            default.bind(("127.0.0.1", 9464))
            default.listen()
        except OSError:
            pass
        served = subprocess.Popen([VOK_HOST, "serve", "--data", os.path.join(root, "default"),
                                   "--api", "127.0.0.1:0", "--sites", "127.0.0.1:0"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            said = []
            for line in served.stdout:
                said.append(line)
                if "serves the publication API" in line:
                    break
            assert "serving without metrics" in "".join(said) and served.poll() is None, said
        finally:
            served.terminate()
            served.wait(10)
    off = Host(VOK_HOST, os.path.join(root, "off"), "--metrics", "off")
    try:
        assert off.metrics_port is None
    finally:
        off.stop()


def main():
    root = tempfile.mkdtemp(prefix="vok-host-observe-")
    host = prometheus = None
    try:
        data = os.path.join(root, "data")
        log = os.path.join(root, "logs", "access.log")
        os.makedirs(os.path.dirname(log))
        host = Host(VOK_HOST, data, "--access-log", log, "--trusted-proxy", PROXY,
                    "--key-poll-seconds", "1")
        # Prometheus starts while the rest goes on.
        prometheus, prometheus_port = start_prometheus(root, host.metrics_port)

        key = host.add_key("observe")
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1",
                   VOK_EXTRA_CA_FILE=host.ca_file)
        folder = project(os.path.join(root, "site"), DOMAIN, host.api_port, FILES)
        launched = run(VOK, "launch", folder, env=env)
        assert f"{DOMAIN} is live" in launched.stdout, launched.stdout

        # The sites, from the client itself, through the trusted proxy, and from a peer whose
        # X-Forwarded-For is not believed.
        agent = 'tester "quoted"\tagent \xe9'
        assert site_get(host, "/", headers={"User-Agent": agent, "Referer": "http://ref.test/"}) \
            == (200, FILES["index.html"])
        assert site_get(host, "/style.css?v=2", source=PROXY,
                        headers={"X-Forwarded-For": "198.51.100.1, 203.0.113.7"})[0] == 200
        assert site_get(host, "/", source="127.0.0.3",
                        headers={"X-Forwarded-For": "203.0.113.9"})[0] == 200
        assert site_get(host, "/style.css", method="HEAD")[0] == 200
        assert site_get(host, "/", site="nothing-here.test")[0] == 404
        with socket.create_connection(("127.0.0.1", host.sites_port), timeout=10) as raw:
            raw.sendall(f"GET /twice HTTP/1.1\r\nHost: {DOMAIN}\r\nHost: other.test\r\n\r\n".encode())
            assert raw.recv(4096).startswith(b"HTTP/1.1 400"), "two Host fields were answered"

        # The part of one file removed, that of another a loop of links: both answered 500,
        # and standard error says which request, which part, where and why.
        gone_path, gone = part_of(data, FILES["gone.txt"])
        os.remove(gone_path)
        loop_path, loop = part_of(data, FILES["loop.txt"])
        os.remove(loop_path)
        os.symlink(os.path.basename(loop_path), loop_path)
        assert site_get(host, "/gone.txt")[0] == 500
        assert site_get(host, "/loop.txt")[0] == 500
        wait_until("the missing part on standard error", lambda: any(
            f"Cannot serve part {gone} for {DOMAIN}/gone.txt: it is missing from the store" in line
            for line in host.output), context=lambda: "".join(host.output))
        wait_until("the looping part's path and reason on standard error", lambda: any(
            f"Cannot serve part {loop} for {DOMAIN}/loop.txt" in line and f"path = '{loop_path}'"
            in line and "Too many levels of symbolic links" in line for line in host.output))

        # The API: the discovery document, and a key request's polls with its secret, waiting
        # (408 after the hold), after the approval (the key), and with a wrong secret.
        discovery = api_get(host, "/.well-known/web-publication-protocol")
        assert discovery[0] == 200
        asked = request_key(host)
        poll, secret, code = asked[6], asked[7], asked[8]
        quoted = urllib.parse.quote(secret, safe="")
        assert api_get(host, f"{poll}?secret={quoted}")[0] == 408
        host.command("keys", "approve", code)
        status, collected = api_get(host, f"{poll}?secret={quoted}&again=1")
        assert status == 200 and collected, (status, collected)
        assert api_get(host, f"{poll}?secret=wrong-{quoted}")[0] == 404

        # SIGHUP once the log was renamed: the next lines go to a new file of the old name.
        lines = wait_until("the requests in the log", lambda: (
            lambda found: found if len([l for l in found if l["target"].startswith(poll)]) == 3
            else None)(log_lines(log)))
        os.rename(log, log + ".1")
        host.process.send_signal(signal.SIGHUP)
        wait_until("the log opened again", lambda: os.path.exists(log))
        assert site_get(host, "/?after=rotation")[0] == 200
        after = wait_until("the line after the rotation", lambda: log_lines(log))
        assert [l["target"] for l in after] == ["/?after=rotation"], after
        assert host.process.poll() is None, "SIGHUP ended vok-host"
        assert not any(l["target"] == "/?after=rotation" for l in log_lines(log + ".1"))

        def line(test, what):
            found = [l for l in lines if test(l)]
            assert len(found) == 1, f"{what}: {found}"
            return found[0]

        home = line(lambda l: l["agent"].startswith("tester"), "the page with its agent")
        assert home == dict(home, client="127.0.0.1", method="GET", target="/", version="HTTP/1.1",
                            status=200, bytes=len(FILES["index.html"]), referer="http://ref.test/",
                            agent="tester \\x22quoted\\x22\\x09agent \\xE9"), home
        assert line(lambda l: l["target"] == "/style.css?v=2", "through the proxy")["client"] \
            == "203.0.113.7"
        forged = line(lambda l: l["client"] == "127.0.0.3", "from a peer that is no proxy")
        assert forged["target"] == "/" and forged["status"] == 200, forged
        head = line(lambda l: l["method"] == "HEAD", "HEAD")
        assert head["status"] == 200 and head["bytes"] == 0, head
        assert line(lambda l: l["target"] == "/twice", "two Host fields")["status"] == 400
        for path in ("/gone.txt", "/loop.txt"):
            assert line(lambda l: l["target"] == path, path)["status"] == 500
        assert line(lambda l: l["status"] == 404 and l["target"] == "/", "no site")["client"] \
            == "127.0.0.1"
        document = line(lambda l: l["target"] == "/.well-known/web-publication-protocol"
                        and l["agent"] == "-", "the discovery document, not vok's")
        assert document["status"] == 200 and document["bytes"] == len(discovery[1]), document
        for call in ("suggest", "bundle", "missing", "finalize"):
            assert any(l["method"] == "POST" and l["target"] == f"/api/0/{call}" and l["status"] == 200
                       for l in lines), f"no line for the {call} call"
        polls = [(l["target"], l["status"]) for l in lines if l["target"].startswith(poll)]
        assert polls == [(poll, 408), (poll, 200), (poll, 404)], polls
        logged = open(log + ".1").read() + open(log).read() + "".join(host.output)
        for secret_text in (secret, quoted, collected.decode().strip(), key):
            assert secret_text not in logged, "a secret was logged"

        # The metrics, as vok-host gives them and as Prometheus reads them.
        with socket.create_connection(("127.0.0.1", host.sites_port), timeout=10):
            text, values = wait_until("the open connection counted", lambda: (
                lambda scraped: scraped if scraped[1]["vok_host_open_connections"] >= 1 else None)(
                    metrics(host)))
        checked = subprocess.run(["promtool", "check", "metrics"], input=text, text=True,
                                 capture_output=True)
        assert checked.returncode == 0, checked.stdout + checked.stderr

        def count(name, **labels):
            inside = ",".join(f'{k}="{v}"' for k, v in labels.items())
            return values.get(f"{name}{{{inside}}}" if labels else name, 0)

        published = [os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)]
        expected = {
            ("vok_host_site_requests_total", (("site", DOMAIN), ("code", "2xx"))): 5,
            ("vok_host_site_requests_total", (("site", DOMAIN), ("code", "5xx"))): 2,
            ("vok_host_site_requests_total", (("site", "other"), ("code", "4xx"))): 2,
            ("vok_host_site_requests_total", (("site", "other"), ("code", "2xx"))): 0,
            ("vok_host_requests_total", (("listener", "sites"), ("code", "2xx"))): 5,
            ("vok_host_refusals_total", (("reason", "malformed_head"),)): 1,
            ("vok_host_refusals_total", (("reason", "invalid_key"),)): 0,
            ("vok_host_storage_errors_total", ()): 2,
            ("vok_host_releases_total", ()): 1,
            # Every file of the project, package.json with them.
            ("vok_host_parts_received_total", ()): len(published),
            ("vok_host_part_bytes_received_total", ()): sum(published),
            ("vok_host_access_log_dropped_lines_total", ()): 0,
        }
        for (name, labels), value in expected.items():
            assert count(name, **dict(labels)) == value, (name, labels, count(name, **dict(labels)))
        assert count("vok_host_uploads_total") >= 1
        assert not any("nothing-here" in name for name in values), "a site label for no site"
        sites_answers = count("vok_host_request_duration_seconds_count", listener="sites")
        assert sites_answers == sum(count("vok_host_requests_total", listener="sites", code=c)
                                    for c in ("1xx", "2xx", "3xx", "4xx", "5xx")), values

        query = f'vok_host_site_requests_total{{site="{DOMAIN}",code="2xx"}}'
        wait_until("Prometheus's answer to a query of the site's requests",
                   lambda: prometheus_value(prometheus_port, query) == 5, seconds=60)

        host.stop()
        host = None
        check_metrics_addresses(root)
        print("ok: combined lines on both addresses, forwarded clients, no secrets, reopened on "
              "SIGHUP, failed parts explained, metrics counted and read by Prometheus")
    finally:
        if prometheus:
            prometheus.terminate()
            prometheus.wait(10)
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

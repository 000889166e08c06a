"""vok-host measured side by side, in one run on the same trees:

    python3 bench/host.py BUILD_DIR [--cluster]

- "ratio to nginx": requests per second of vok-host's sites over Debian's nginx serving the same
  release tree of small text files, each with wrk -t2 -c64 -d10s over all the files sending
  "Accept-Encoding: br, gzip", nginx with as many worker processes as vok-host has threads and
  its usual "gzip on" (the text types, nginx's default level, 1), vok-host once the compressed
  forms of the release are made;
- "page bytes ratio to nginx gzip": the bytes on the wire (status lines, header fields and
  bodies) to fetch every text file (HTML, CSS, JavaScript, JSON) of the site that bench/launch
  makes like a real one, with "Accept-Encoding: br, gzip", from vok-host over the same from
  nginx as above; "... gzip -6" the same with nginx's gzip_comp_level 6;
- "switch errors": while 20 releases go live one after another, readers load a page and the
  stylesheet it links over one keep-alive connection, again and again: a failed response, or a
  stylesheet whose release mark differs from its page's, is an error;
- "ingest ratio to gzip -6": gzip -6's time on one core over the launch's time, for a launch
  with vok of a 200 MB site (half compressible text, half random bytes, 3,000 files, six of them
  several MB) to vok-host on this machine;
- "max RSS MB": vok-host's peak resident memory over the whole run;
- "bomb site p99 ms" and "bomb peak RSS MB": on a vok-host of its own, the 99th percentile of a
  page's answer time, read again and again from another address, while bodies of a few hundred
  KB that unpack to 255 MiB go 8 and then 64 at once to each endpoint without a key, and that
  vok-host's peak resident memory;
- "restart errors": on a vok-host of its own, on listening sockets that the bench holds as a
  systemd socket unit does, requests that failed or were cut (wrk's socket errors, time-outs of
  10 s included, and answers other than 2xx or 3xx) while wrk -t2 -c64 reads small files and
  vok-host is restarted 10 times as `systemctl restart` does it: SIGTERM, a wait for its end,
  the next one on the same sockets.

With --cluster, instead, the parts in a throwaway Ceph gateway (so far these two of the figures
of instances on shared stores):
- "cold file GETs": the object store's GETs of a file's part from its launch through its first
  read, on average over 200 small text files;
- "warm ratio to one machine": requests per second of a vok-host serving them from its warm
  cache over the same vok-host serving them from a folder.
"""

import http.client
import math
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host"))
from vok_host_support import (Host, api_call, bomb_bodies, free_port, listening_socket,  # noqa: E402
                              project, run, wait_compressed, write)

BUILD = sys.argv[1]
VOK_HOST = os.path.join(BUILD, "src/host/vok-host")
VOK = os.path.join(BUILD, "src/tools/vok")
THREADS = 2
# What browsers send over HTTPS (over plain HTTP they leave out br).
ACCEPT_ENCODING = "br, gzip"
TEXT_EXTENSIONS = (".html", ".css", ".js", ".json")



def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def wrk_command(port, host_header, paths, root, *options):
    """wrk -t2 -c64 with options, requesting each of paths in turn."""
    script = os.path.join(root, "paths.lua")
    with open(script, "w") as f:
        f.write("paths = {" + ",".join(f'"{p}"' for p in paths) + "}\n"
                "i = 0\nrequest = function()\n  i = i % #paths + 1\n"
                "  return wrk.format(\"GET\", paths[i])\nend\n")
    return ["wrk", "-t2", "-c64", *options, "-s", script, "-H", f"Host: {host_header}",
            "-H", f"Accept-Encoding: {ACCEPT_ENCODING}", f"http://127.0.0.1:{port}/"]


def wrk(port, host_header, paths, root):
    result = run(*wrk_command(port, host_header, paths, root, "-d10s"), timeout=60)
    found = re.search(r"Requests/sec:\s+([\d.]+)", result.stdout)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", result.stdout)
    assert found, result.stdout
    assert not errors, f"port {port}: {result.stdout}"
    return float(found[1])


def start_nginx(root, site_root, port, gzip_level=1):
    """nginx serving site_root, with "gzip on" for the text types at gzip_level (1 is nginx's
    default)."""
    config = os.path.join(root, "nginx.conf")
    with open(config, "w") as f:
        f.write(f"""daemon off;
user root;
worker_processes {THREADS};
pid {root}/nginx.pid;
error_log {root}/nginx-error.log;
events {{ worker_connections 1024; }}
http {{
    include /etc/nginx/mime.types;
    access_log off;
    sendfile on;
    tcp_nopush on;
    gzip on;
    gzip_vary on;
    gzip_comp_level {gzip_level};
    gzip_types text/plain text/css text/xml application/json application/javascript
        application/xml application/rss+xml application/atom+xml image/svg+xml
        application/manifest+json;
    keepalive_requests 100000;
    client_body_temp_path {root}/body;
    proxy_temp_path {root}/proxy;
    fastcgi_temp_path {root}/fastcgi;
    uwsgi_temp_path {root}/uwsgi;
    scgi_temp_path {root}/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {site_root};
        index index.html;
    }}
}}
""")
    process = subprocess.Popen(["nginx", "-c", config, "-p", root])
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return process
        except OSError:
            time.sleep(0.1)
    raise AssertionError("nginx did not start")


def serving_ratio(root, host, env):
    rng = random.Random(1)
    files = {f"assets/file-{i}.{'css' if i % 3 == 0 else 'html'}":
             bytes(rng.choice(b"abcdefghij <>/\n") for _ in range(rng.randint(1024, 8192)))
             for i in range(200)}
    folder = project(os.path.join(root, "small"), "small.test", host.api_port, files)
    run(VOK, "launch", folder, env=env)
    paths = ["/" + name for name in files]
    wait_compressed(host, "small.test", paths)
    port = free_port()
    nginx = start_nginx(root, os.path.join(host.data, "sites", "small.test"), port)
    try:
        ours = wrk(host.sites_port, "small.test", paths, root)
        theirs = wrk(port, "small.test", paths, root)
    finally:
        nginx.terminate()
        nginx.wait(10)
    print(f"small files: vok-host {ours:.0f} requests/s, nginx {theirs:.0f} requests/s "
          f"({THREADS} threads and workers)")
    return ours / theirs


def wire_bytes(port, host_header, paths):
    """The bytes of the answers to GETs of paths over one connection: status lines, header
    fields and bodies as sent."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    total = 0
    try:
        for path in paths:
            connection.request("GET", path, headers={"Host": host_header,
                                                     "Accept-Encoding": ACCEPT_ENCODING})
            response = connection.getresponse()
            body = response.read()
            assert response.status == 200, (port, path, response.status)
            total += len(f"HTTP/1.1 {response.status} {response.reason}\r\n") + 2 + len(body)
            total += sum(len(name) + len(value) + 4 for name, value in response.getheaders())
    finally:
        connection.close()
    return total


def page_bytes_ratios(root, host, env):
    """Every text file of a site made like a real one, from vok-host over nginx: (at nginx's
    default gzip level, at level 6)."""
    folder = os.path.join(root, "real")
    run(os.path.join(BUILD, "bench", "launch"), "--write-real-site", folder, timeout=600)
    project(folder, "real.test", host.api_port, {})
    paths = sorted("/" + os.path.relpath(os.path.join(d, f), folder)
                   for d, _, fs in os.walk(folder) for f in fs if f.endswith(TEXT_EXTENSIONS))
    text_bytes = sum(os.path.getsize(folder + path) for path in paths)
    run(VOK, "launch", folder, env=env, timeout=600)
    started = time.monotonic()
    wait_compressed(host, "real.test", paths, seconds=1800)
    compressed_seconds = time.monotonic() - started
    ours = wire_bytes(host.sites_port, "real.test", paths)
    theirs = {}
    for level in (1, 6):
        port = free_port()
        nginx = start_nginx(root, os.path.join(host.data, "sites", "real.test"), port, level)
        try:
            theirs[level] = wire_bytes(port, "real.test", paths)
        finally:
            nginx.terminate()
            nginx.wait(10)
    print(f"real site: {len(paths)} text files, {text_bytes / 1e6:.0f} MB, compressed by vok-host "
          f"{compressed_seconds:.0f} s after its launch; on the wire: vok-host "
          f"{ours / 1e6:.2f} MB, nginx gzip {theirs[1] / 1e6:.2f} MB (level 1), "
          f"{theirs[6] / 1e6:.2f} MB (level 6)")
    return ours / theirs[1], ours / theirs[6]


def switch_errors(root, host, env):
    folder = os.path.join(root, "switching")
    service_port = host.api_port

    def release(mark):
        shutil.rmtree(folder, ignore_errors=True)
        project(folder, "switch.test", service_port, {
            "index.html": f'<link rel="stylesheet" href="/r{mark}.css"><h1>release {mark}</h1>'.encode(),
            f"r{mark}.css": f"/* release {mark} */".encode(),
        })

    release(0)
    run(VOK, "launch", folder, env=env)
    errors = []
    loads = [0]
    stop = threading.Event()

    def reader():
        connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=10)
        while not stop.is_set():
            try:
                connection.request("GET", "/", headers={"Host": "switch.test"})
                page = connection.getresponse()
                body = page.read().decode()
                if page.status != 200:
                    errors.append(f"page: {page.status}")
                    continue
                mark = re.search(r"release (\d+)", body)[1]
                connection.request("GET", f"/r{mark}.css", headers={"Host": "switch.test"})
                style = connection.getresponse()
                css = style.read().decode()
                if style.status != 200 or f"release {mark} " not in css:
                    errors.append(f"r{mark}.css: {style.status} {css!r}")
                loads[0] += 1
            except (OSError, http.client.HTTPException) as error:
                errors.append(str(error))
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=10)

    readers = [threading.Thread(target=reader) for _ in range(8)]
    for thread in readers:
        thread.start()
    for mark in range(1, 21):
        release(mark)
        run(VOK, "launch", folder, env=env)
    time.sleep(0.5)
    stop.set()
    for thread in readers:
        thread.join()
    print(f"switching: 20 releases under {loads[0]} page loads; errors: {errors[:3]}")
    return len(errors)


def mixed_site(root):
    """About 200 MB in 3,000 files: half text that compresses, half random bytes."""
    rng = random.Random(42)
    words = [w.encode() for w in open("/usr/share/common-licenses/GPL-3").read().split()][:5000]
    total = 0
    for i in range(3000):
        large = i % 500 == 7
        size = rng.randint(3 << 20, 8 << 20) if large else int(math.exp(rng.uniform(math.log(4096), math.log(224 * 1024))))
        if rng.random() < 0.5:
            text = bytearray()
            while len(text) < size:
                text += b" ".join(rng.choice(words) for _ in range(64)) + b"\n"
            content = bytes(text[:size])
            name = f"section-{i // 100}/pages/file-{i}.html"
        else:
            content = os.urandom(size)
            name = f"section-{i // 100}/pages/file-{i}.bin"
        write(os.path.join(root, name), content)
        total += size
    return total


def ingest_ratio(root, host, env):
    folder = os.path.join(root, "mixed")
    size = mixed_site(folder)
    project(folder, "mixed.test", host.api_port, {})
    files = [os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs if f != "package.json"]
    subprocess.run(["cat", *files], stdout=subprocess.DEVNULL, check=True)  # the page cache warm
    started = time.monotonic()
    with subprocess.Popen(["cat", *files], stdout=subprocess.PIPE) as cat:
        subprocess.run(["gzip", "-6"], stdin=cat.stdout, stdout=subprocess.DEVNULL, check=True)
    gzip_seconds = time.monotonic() - started
    started = time.monotonic()
    run(VOK, "launch", folder, env=env, timeout=600)
    launch_seconds = time.monotonic() - started
    megabytes = size / 1e6
    print(f"mixed: {megabytes:.0f} MB; launch to vok-host {launch_seconds:.2f} s "
          f"({megabytes / launch_seconds:.0f} MB/s); gzip -6 {gzip_seconds:.2f} s "
          f"({megabytes / gzip_seconds:.0f} MB/s)")
    return gzip_seconds / launch_seconds


def under_bombs(root):
    """The sites' answer times while gzip bombs come to every endpoint."""
    host = Host(VOK_HOST, os.path.join(root, "bombed"))
    try:
        key = host.add_key("bombs")
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1",
                   VOK_EXTRA_CA_FILE=host.ca_file)
        folder = project(os.path.join(root, "bombed-site"), "bombed.test", host.api_port,
                         {"index.html": b"<h1>still here</h1>" * 100})
        run(VOK, "launch", folder, env=env)
        bodies = bomb_bodies("bombed.test")
        times, stop = [], threading.Event()

        def reader():
            connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=10,
                                                    source_address=("127.0.0.2", 0))
            while not stop.is_set():
                started = time.monotonic()
                connection.request("GET", "/", headers={"Host": "bombed.test.localhost"})
                response = connection.getresponse()
                response.read()
                times.append(time.monotonic() - started)
                time.sleep(0.005)
            connection.close()

        reading = threading.Thread(target=reader)
        reading.start()
        try:
            for count in (8, 64):
                for path, kinds in bodies.items():
                    for body in kinds:
                        senders = [threading.Thread(target=api_call, args=(host, path, body))
                                   for _ in range(count)]
                        for sender in senders:
                            sender.start()
                        for sender in senders:
                            sender.join()
        finally:
            stop.set()
            reading.join()
        times.sort()
        p99 = times[int(len(times) * 0.99)] * 1000
        rss = peak_rss_mb(host.process.pid)
        print(f"bombs: {len(times)} page loads meanwhile, the slowest {times[-1] * 1000:.0f} ms")
        return p99, rss
    finally:
        host.kill()


def restart_errors(root):
    """Failed or cut requests while vok-host restarts 10 times under wrk."""
    host = Host(VOK_HOST, os.path.join(root, "restarted"),
                handed=(listening_socket(), listening_socket()))
    try:
        key = host.add_key("restarts")
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1",
                   VOK_EXTRA_CA_FILE=host.ca_file)
        rng = random.Random(7)
        files = {f"file-{i}.html": bytes(rng.choice(b"abcdefghij <>/\n") for _ in range(4096))
                 for i in range(50)}
        run(VOK, "launch", project(os.path.join(root, "restarted-site"), "restarted.test",
                                   host.api_port, files), env=env)
        command = wrk_command(host.sites_port, "restarted.test", ["/" + name for name in files],
                              root, "-d14s", "--timeout", "10s")
        with subprocess.Popen(command, stdout=subprocess.PIPE, text=True) as load:
            for _ in range(10):
                time.sleep(1)
                host = host.restart()
            output = load.communicate(timeout=60)[0]
        socket_errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), "
                                  r"timeout (\d+)", output)
        statuses = re.search(r"Non-2xx or 3xx responses: (\d+)", output)
        served = re.search(r"(\d+) requests in", output)
        slowest = re.search(r"Latency(?:\s+\S+){2}\s+(\S+)", output)
        assert served, output
        errors = sum(map(int, socket_errors.groups())) if socket_errors else 0
        errors += int(statuses[1]) if statuses else 0
        print(f"restarts: 10 under {served[1]} requests, the slowest {slowest[1]}"
              + (f"; {socket_errors[0]}" if socket_errors else ""))
        return errors
    finally:
        host.kill()


def object_store_figures(root):
    """("cold file GETs", "warm ratio to one machine") with the parts in a throwaway Ceph
    gateway, reached through a CountingForwarder: the object-store GETs of a file's part from its
    launch through its first read (and the compression of its text), on average over the files;
    and wrk's requests per second of a vok-host serving the files from its warm cache over the
    same vok-host serving them from a folder."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                    "engines"))
    from ceph_gateway import CephGateway
    from vok_host_support import CountingForwarder

    rng = random.Random(29)
    files = {f"assets/file-{i}.{'css' if i % 3 == 0 else 'html'}":
             bytes(rng.choice(b"abcdefghij <>/\n") for _ in range(rng.randint(1024, 8192)))
             for i in range(200)}
    paths = ["/" + name for name in files]

    def served(host, name):
        key = host.add_key("bench")
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1",
                   VOK_EXTRA_CA_FILE=host.ca_file)
        run(VOK, "launch", project(os.path.join(root, name), "stored.test", host.api_port, files),
            env=env)

    with CephGateway() as gateway:
        forwarder = CountingForwarder(int(gateway.endpoint.rsplit(":", 1)[1]))
        os.environ["AWS_ACCESS_KEY_ID"] = gateway.access_key
        os.environ["AWS_SECRET_ACCESS_KEY"] = gateway.secret_key
        stored = Host(VOK_HOST, os.path.join(root, "data-bucket"), "--parts",
                      f"s3://{gateway.bucket}", "--s3-endpoint",
                      f"http://127.0.0.1:{forwarder.port}")
        try:
            forwarder.reset()
            served(stored, "bucket-site")
            parts = []
            for path in paths:
                status, fields, _ = stored.request("GET", path, "stored.test")
                assert status == 200, (path, status)
                parts.append(fields["ETag"].strip('"'))
            wait_compressed(stored, "stored.test", paths)
            cold = sum(forwarder.gets(part) for part in parts) / len(parts)
            warm = wrk(stored.sites_port, "stored.test", paths, root)
        finally:
            stored.kill()
    folder = Host(VOK_HOST, os.path.join(root, "data-folder"))
    try:
        served(folder, "folder-site")
        wait_compressed(folder, "stored.test", paths)
        one_machine = wrk(folder.sites_port, "stored.test", paths, root)
    finally:
        folder.kill()
    print(f"object store: warm {warm:.0f} requests/s, folder {one_machine:.0f} requests/s")
    return cold, warm / one_machine


def main():
    root = tempfile.mkdtemp(prefix="vok-host-bench-")
    if "--cluster" in sys.argv[2:]:
        try:
            cold, warm = object_store_figures(root)
            print(f"cold file GETs: {cold:.2f}")
            print(f"warm ratio to one machine: {warm:.2f}")
        finally:
            shutil.rmtree(root, ignore_errors=True)
        return
    host = None
    try:
        host = Host(VOK_HOST, os.path.join(root, "data"))
        key = host.add_key("bench")
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1", VOK_EXTRA_CA_FILE=host.ca_file)
        ratio = serving_ratio(root, host, env)
        errors = switch_errors(root, host, env)
        page_bytes, page_bytes_6 = page_bytes_ratios(root, host, env)
        ingest = ingest_ratio(root, host, env)
        rss = peak_rss_mb(host.process.pid)
        host.kill()
        host = None
        bomb_p99, bomb_rss = under_bombs(root)
        restarts = restart_errors(root)
        print(f"bomb site p99 ms: {bomb_p99:.0f}")
        print(f"bomb peak RSS MB: {bomb_rss:.0f}")
        print(f"ratio to nginx: {ratio:.2f}")
        print(f"page bytes ratio to nginx gzip: {page_bytes:.2f}")
        print(f"page bytes ratio to nginx gzip -6: {page_bytes_6:.2f}")
        print(f"switch errors: {errors}")
        print(f"ingest ratio to gzip -6: {ingest:.2f}")
        print(f"max RSS MB: {rss:.0f}")
        print(f"restart errors: {restarts}")
    finally:
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

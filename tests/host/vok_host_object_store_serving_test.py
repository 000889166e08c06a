"""Sites served from parts in an object store, from outside: a real vok-host whose parts are in a
throwaway Ceph gateway (`--parts s3://BUCKET --s3-endpoint URL`, the credentials in the
environment), sites launched to it with the real vok and read over HTTP. The service reaches the
gateway through a forwarder (CountingForwarder), which counts its requests and can cut it off.

    python3 vok_host_object_store_serving_test.py VOK_HOST VOK

Every request went to the object store: a page cost a HEAD and a GET or more, and the event
loops waited for them. Guarded here:
- a first read of a file costs one GET of its part (one per 8 MiB piece of a larger one), also
  when many clients ask for it at once;
- a file read once is served with the store cut off, without even a connection to it: every
  file byte for byte, its compressed forms, ETag and 304, a range, HEAD, the site's 404.html;
- the copies take at most --cache-mb under --data's cache/, and a restarted vok-host serves
  them without a GET.
"""

import gzip
import http.client
import os
import random
import shutil
import sys
import tempfile
import threading

import brotli

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engines"))
from ceph_gateway import CephGateway  # noqa: E402
from vok_host_support import (CountingForwarder, Host, launch_env, project, run,  # noqa: E402
                              wait_compressed)

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
DOMAIN = "stored.test"
CACHE_MB = 16
PIECE = 8 * 1024 * 1024


def prose(rng, size):
    words = open("/usr/share/common-licenses/GPL-3").read().split()
    text = ""
    while len(text) < size:
        text += " ".join(rng.choice(words) for _ in range(12)) + "\n"
    return text[:size].encode()


def fetch(port, path, method="GET", host=DOMAIN, **headers):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        fields = {"Host": host}
        fields.update({k.replace("_", "-"): v for k, v in headers.items()})
        connection.request(method, path, headers=fields)
        response = connection.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        connection.close()


def cache_bytes(data):
    total = 0
    for folder, _, names in os.walk(os.path.join(data, "cache")):
        if os.path.basename(folder) != "incoming":
            total += sum(os.path.getsize(os.path.join(folder, name)) for name in names)
    return total


def main():
    rng = random.Random(29)
    texts = {"index.html": b"<!doctype html><title>Stored</title><main>" + prose(rng, 20000),
             "404.html": b"<!doctype html><title>Not here</title>" + prose(rng, 3000),
             "css/site.css": b"".join(b".c%d { margin: %dpx }\n" % (i, i) for i in range(300))}
    binaries = {"photo.bin": rng.randbytes(300_000), "video.bin": rng.randbytes(PIECE + 1_000_000)}
    files = {**texts, **binaries}
    root = tempfile.mkdtemp(prefix="vok-host-object-store-serving-")
    data = os.path.join(root, "data")
    host = None
    with CephGateway() as gateway:
        try:
            forwarder = CountingForwarder(int(gateway.endpoint.rsplit(":", 1)[1]))
            os.environ["AWS_ACCESS_KEY_ID"] = gateway.access_key
            os.environ["AWS_SECRET_ACCESS_KEY"] = gateway.secret_key
            options = ("--parts", f"s3://{gateway.bucket}",
                       "--s3-endpoint", f"http://127.0.0.1:{forwarder.port}",
                       "--cache-mb", str(CACHE_MB))
            host = Host(VOK_HOST, data, *options)
            env = launch_env(root, host, host.add_key("object store"))
            forwarder.reset()
            run(VOK, "launch", project(os.path.join(root, "site"), DOMAIN, host.api_port, files),
                env=env)

            # Cold: one GET of each file's part (two for the one larger than a piece), whether
            # the request or the compression of a new release's text read it first.
            parts = {}
            for name, content in files.items():
                status, fields, body = fetch(host.sites_port, "/" + name)
                assert (status, body == content) == (200, True), (name, status, len(body))
                parts[name] = fields["etag"].strip('"')
                expected = 2 if len(content) > PIECE else 1
                assert forwarder.gets(parts[name]) == expected, \
                    (name, forwarder.requests)

            # Many clients at once for a file nobody read yet: one copy of it for all.
            other = {"shared.bin": rng.randbytes(2_000_000)}
            run(VOK, "launch", project(os.path.join(root, "other"), "shared.test", host.api_port,
                                       other), env=env)
            forwarder.reset()
            answers = []

            def read_shared():
                answers.append(fetch(host.sites_port, "/shared.bin", host="shared.test"))
            readers = [threading.Thread(target=read_shared) for _ in range(8)]
            for reader in readers:
                reader.start()
            for reader in readers:
                reader.join()
            assert [(s, b == other["shared.bin"]) for s, _, b in answers] == [(200, True)] * 8
            shared = answers[0][1]["etag"].strip('"')
            assert forwarder.gets(shared) == 1, forwarder.requests

            wait_compressed(host, DOMAIN, ["/" + name for name in texts])

            # Warm, with the store cut off: everything as on one machine, and no call to it.
            forwarder.cut()
            forwarder.reset()
            for name, content in files.items():
                status, fields, body = fetch(host.sites_port, "/" + name)
                assert (status, body == content) == (200, True), (name, status)
                tag = fields["etag"]
                status, fields, body = fetch(host.sites_port, "/" + name, If_None_Match=tag)
                assert (status, body) == (304, b""), (name, status)
                status, fields, body = fetch(host.sites_port, "/" + name, "HEAD")
                assert (status, fields["content-length"]) == (200, str(len(content))), name
            for name in ("index.html", "css/site.css"):
                for coding, decode in (("br", brotli.decompress), ("gzip", gzip.decompress)):
                    status, fields, body = fetch(host.sites_port, "/" + name,
                                                 Accept_Encoding=coding)
                    assert fields.get("content-encoding") == coding, (name, coding, fields)
                    assert decode(body) == texts[name], (name, coding)
            video = binaries["video.bin"]
            status, fields, body = fetch(host.sites_port, "/video.bin",
                                         Range=f"bytes={PIECE - 10}-{PIECE + 10}")
            assert (status, body) == (206, video[PIECE - 10:PIECE + 11]), (status, fields)
            status, _, body = fetch(host.sites_port, "/no/such/page")
            assert (status, body) == (404, texts["404.html"]), status
            assert (forwarder.requests, forwarder.refused) == ([], 0), \
                (forwarder.requests, forwarder.refused)

            assert cache_bytes(data) <= CACHE_MB << 20, cache_bytes(data)

            # A restart keeps the copies: served again without a GET of a part.
            forwarder.mend()
            host.stop()
            host = Host(VOK_HOST, data, *options)
            forwarder.reset()
            for name, content in files.items():
                status, _, body = fetch(host.sites_port, "/" + name)
                assert (status, body == content) == (200, True), (name, status)
            assert not any(forwarder.gets(part) for part in parts.values()), forwarder.requests
        finally:
            if host:
                host.kill()
            shutil.rmtree(root, ignore_errors=True)
    print("object store serving: ok")


if __name__ == "__main__":
    main()

"""Compressed pages, from outside: a real vok-host, sites launched to it with the real vok, read
over HTTP with the Accept-Encoding headers that browsers and other clients send.

    python3 vok_host_compression_test.py VOK_HOST VOK

Text went as it was, whatever a client took. Guarded here:
- each text file (HTML, CSS, JavaScript, JSON, SVG, XML, a web manifest, a source map, plain
  text) comes as Brotli or gzip as the request's Accept-Encoding prefers, and decodes to the
  file's bytes; binary files, files under a kilobyte and text that does not compress come as
  they are, as does everything to a client that takes neither coding;
- each form has an ETag of its own, If-None-Match answers 304 for that form only, a range is of
  the file as it is, and every answer for a text file says Vary: Accept-Encoding;
- a form is made once: its file beside the part is the same file (inode and time) after many
  requests and a restart;
- a form left torn (forms are not synced, so a crash may leave one so) is never sent, and is
  made again;
- gc takes a part's forms with it, and check counts the parts alone and finds them whole.
"""

import glob
import gzip
import http.client
import os
import random
import re
import shutil
import sys
import tempfile
import time

import brotli

from vok_host_support import Host, launch_env, project, run, wait_compressed, write

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
DOMAIN = "pages.test"


def text_files():
    rng = random.Random(3)
    words = open("/usr/share/common-licenses/GPL-3").read().split()

    def prose(size):
        text = ""
        while len(text) < size:
            text += " ".join(rng.choice(words) for _ in range(12)) + "\n"
        return text[:size]

    page = "<!doctype html><title>Pages</title><main>" + prose(20000) + "</main>\n"
    return {
        "index.html": page.encode(),
        "css/site.css": "".join(f".b{i} {{ margin: {i}px auto; color: #333; }}\n"
                                for i in range(300)).encode(),
        "js/app.js": "".join(f"export function f{i}(x) {{ return x * {i}; }}\n"
                             for i in range(200)).encode(),
        "js/app.js.map": ('{"version":3,"sources":["app.ts"],"mappings":"' + "AAAA;" * 800
                          + '"}').encode(),
        "data/items.json": ("[" + ",".join(f'{{"id":{i},"title":"{prose(40)}"}}'
                                           for i in range(100)) + "]").encode(),
        "img/logo.svg": ('<svg xmlns="http://www.w3.org/2000/svg">'
                         + "".join(f'<circle cx="{i}" cy="{i}" r="4"/>' for i in range(200))
                         + "</svg>").encode(),
        "feed.xml": ("<rss><channel>" + "".join(f"<item><title>{prose(30)}</title></item>"
                                                for i in range(80)) + "</channel></rss>").encode(),
        "site.webmanifest": ('{"name":"Pages","icons":['
                             + ",".join(f'{{"src":"/i{i}.png","sizes":"{i}x{i}"}}'
                                        for i in range(60)) + "]}").encode(),
        "notes.txt": prose(6000).encode(),
    }


# Files that go as they are to any client: too small, not compressible, not text.
AS_THEY_ARE = {
    "tiny.css": b"a { color: red }\n",
    "noise.txt": random.Random(4).randbytes(4000),
    "photo.png": b"\x89PNG\r\n\x1a\n" + b"not compressed again " * 200,
}

# (Accept-Encoding, the coding a text file comes in)
ACCEPTS = [
    (None, None),
    ("gzip, deflate, br", "br"),    # a browser over HTTPS
    ("gzip, deflate", "gzip"),      # a browser over plain HTTP
    ("br;q=0.5, gzip", "gzip"),
    ("identity", None),
    ("deflate, zstd", None),
    ("*;q=0", None),                # takes nothing: the file as it is, not an error
]


def fetch(connection, path, method="GET", **headers):
    """(status, headers by lowercase name, raw body) over a kept connection."""
    fields = {"Host": DOMAIN}
    fields.update({name.replace("_", "-"): value for name, value in headers.items() if value})
    connection.request(method, path, headers=fields)
    response = connection.getresponse()
    body = response.read()
    return response.status, {k.lower(): v for k, v in response.getheaders()}, body


def decoded(coding, body):
    if coding == "br":
        return brotli.decompress(body)
    if coding == "gzip":
        return gzip.decompress(body)
    return body


def forms(data):
    """The identity (inode, modification time) of each form file beside the parts."""
    found = {}
    for path in glob.glob(os.path.join(data, "parts", "??", "*.*")):
        status = os.stat(path)
        found[os.path.basename(path)] = (status.st_ino, status.st_mtime_ns)
    return found


def parts(data):
    return [p for p in glob.glob(os.path.join(data, "parts", "??", "*"))
            if re.fullmatch(r"[0-9a-f]{62}", os.path.basename(p))]


def main():
    root = tempfile.mkdtemp(prefix="vok-host-compression-")
    data = os.path.join(root, "data")
    host = Host(VOK_HOST, data)
    try:
        texts = text_files()
        files = {**texts, **AS_THEY_ARE}
        env = launch_env(root, host, host.add_key("compression"))
        run(VOK, "launch", project(os.path.join(root, "site"), DOMAIN, host.api_port, files),
            env=env)
        wait_compressed(host, DOMAIN, ["/" + name for name in texts])

        connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=10)
        tags = {}
        for name, content in files.items():
            for accept, coding in ACCEPTS:
                expected = coding if name in texts else None
                status, fields, body = fetch(connection, "/" + name, Accept_Encoding=accept)
                what = f"/{name} with Accept-Encoding {accept!r}"
                assert status == 200, (what, status)
                assert fields.get("content-encoding") == expected, (what, fields)
                assert int(fields["content-length"]) == len(body), (what, fields)
                assert decoded(expected, body) == content, what
                if expected:
                    assert len(body) < len(content) * 0.9, (what, len(body))
                varies = name in texts or name == "noise.txt"
                assert (fields.get("vary") == "Accept-Encoding") == varies, (what, fields)
                tags.setdefault(name, {})[expected] = fields["etag"]
        for name in texts:
            plain = tags[name][None]
            assert tags[name] == {None: plain, "br": plain[:-1] + '-br"',
                                  "gzip": plain[:-1] + '-gz"'}, (name, tags[name])

        page = texts["index.html"]
        for coding, accept in ((None, None), ("br", "br"), ("gzip", "gzip")):
            status, fields, body = fetch(connection, "/", Accept_Encoding=accept,
                                         If_None_Match=tags["index.html"][coding])
            assert (status, body, fields["etag"]) == (304, b"", tags["index.html"][coding]), \
                (coding, status, fields)
            assert fields["vary"] == "Accept-Encoding", fields
        # Another form's tag is no match: the form asked for comes whole.
        status, fields, body = fetch(connection, "/", Accept_Encoding="gzip",
                                     If_None_Match=tags["index.html"]["br"])
        assert status == 200 and gzip.decompress(body) == page, (status, fields)
        # A range is of the page as it is, whatever the client takes.
        status, fields, body = fetch(connection, "/", Accept_Encoding="br, gzip",
                                     Range="bytes=10-99")
        assert (status, body) == (206, page[10:100]), (status, fields)
        assert "content-encoding" not in fields and fields["content-range"] == \
            f"bytes 10-99/{len(page)}", fields
        # HEAD says what GET sends.
        _, got, body = fetch(connection, "/", Accept_Encoding="br")
        status, fields, nothing = fetch(connection, "/", "HEAD", Accept_Encoding="br")
        assert status == 200 and nothing == b"" and fields == got, (fields, got)
        connection.close()

        # Made once: the forms are the same files after all those requests and a restart, but
        # for the one torn meanwhile, which is never sent and is made again.
        made = forms(data)
        assert len(made) == 2 * (len(texts) + 1), sorted(made)  # noise.txt: marked, not made
        host.stop()
        page_part = tags["index.html"][None].strip('"')
        torn = os.path.join(data, "parts", page_part[:2], page_part[2:] + ".br")
        with open(torn, "rb") as f:
            whole = f.read()
        write(torn, whole[:len(whole) // 2])
        host = Host(VOK_HOST, data)
        connection = http.client.HTTPConnection("127.0.0.1", host.sites_port, timeout=10)
        deadline = time.monotonic() + 30
        while True:
            status, fields, body = fetch(connection, "/", Accept_Encoding="br")
            assert status == 200 and decoded(fields.get("content-encoding"), body) == page, fields
            if fields.get("content-encoding") == "br":
                break
            assert time.monotonic() < deadline, "the torn form was never made again"
            time.sleep(0.05)
        connection.close()
        wait_compressed(host, DOMAIN, ["/" + name for name in texts])
        again = forms(data)
        remade = os.path.basename(torn)
        assert again[remade] != made[remade]
        assert {k: v for k, v in again.items() if k != remade} == \
            {k: v for k, v in made.items() if k != remade}, "forms were made again"
        with open(torn, "rb") as f:
            assert brotli.decompress(f.read()) == page

        # A part that nothing names any more (as after a database restored from an older
        # backup), with its forms: gc takes them all, and leaves the live site's.
        kept_parts = len(parts(data))
        orphan = b"<p>" + b"an old page " * 500 + b"</p>"
        orphan_file = os.path.join(root, "orphan.html")
        write(orphan_file, orphan)
        name = run("b3sum", "--no-names", orphan_file).stdout.split()[0]
        orphan_path = os.path.join(data, "parts", name[:2], name[2:])
        write(orphan_path, orphan)
        write(orphan_path + ".br", brotli.compress(orphan))
        write(orphan_path + ".gz", gzip.compress(orphan))
        old = time.time() - 7200
        for path in (orphan_path, orphan_path + ".br", orphan_path + ".gz"):
            os.utime(path, (old, old))
        check = host.command("check")
        assert f"{kept_parts + 1} parts and 1 releases checked: all whole" in check.stdout, \
            check.stdout
        collected = host.command("gc")
        assert "Removed 1 parts" in collected.stdout, collected.stdout
        assert not glob.glob(orphan_path + "*"), glob.glob(orphan_path + "*")
        assert forms(data) == again
        check = host.command("check")
        assert f"{kept_parts} parts and 1 releases checked: all whole" in check.stdout, \
            check.stdout
        status, fields, body = host.request("GET", "/", DOMAIN, {"Accept-Encoding": "gzip"})
        assert status == 200 and gzip.decompress(body) == page

        assert host.process.poll() is None, "vok-host ended"
        host.stop()
        host = None
        print("ok: forms by Accept-Encoding, ETags, 304s, ranges, made once, torn forms made "
              "again, gc and check")
    finally:
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

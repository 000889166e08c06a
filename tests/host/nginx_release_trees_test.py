"""Debian's nginx serves vok-host's release trees and passes its API on with the shipped site
configurations (the shipped systemd units are verified by vok_host_restart_test.py).

    python3 nginx_release_trees_test.py VOK_HOST VOK SOURCE_DIR

Two launches make two releases; nginx, running as an unprivileged user in the data folder's
group as the configuration asks, serves the live one, the site's 404 page and a folder's index,
refuses to reach outside the sites, and serves the older release once vok-host rolls back.
In front of the API, nginx hands vok-host each client's address, which vok-host counts against
that client (it once counted every client as the proxy), and its logs never hold the secret of a
key request's poll.
"""

import grp
import gzip
import http.client
import os
import ssl
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from vok_host_support import Host, cbor, free_port, project, run, small_cbor_map, write

VOK_HOST, VOK, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
DOMAIN = "docs.test"



def fetch(port, path, host):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", headers={"Host": host})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def start_nginx(root, name, site):
    """Debian's nginx with one site, in root, as an unprivileged user."""
    folder = os.path.join(root, f"nginx-{name}")
    os.mkdir(folder)
    config = os.path.join(folder, "nginx.conf")
    with open(config, "w") as f:
        f.write(f"""daemon off;
user nobody nogroup;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log;
events {{}}
http {{
    include /etc/nginx/mime.types;
    access_log off;
    client_body_temp_path {folder}/body;
    proxy_temp_path {folder}/proxy;
    fastcgi_temp_path {folder}/fastcgi;
    uwsgi_temp_path {folder}/uwsgi;
    scgi_temp_path {folder}/scgi;
{site}
}}
""")
    run("nginx", "-t", "-c", config, "-p", folder)
    return subprocess.Popen(["nginx", "-c", config, "-p", folder])


def api_behind_nginx(root):
    """The shipped API site: vok-host in plain HTTP on loopback behind nginx with TLS."""
    folder = os.path.join(root, "api")
    os.mkdir(folder)
    certificate, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out",
        certificate)
    host = Host(VOK_HOST, os.path.join(folder, "data"), "--plain-http", "--trusted-proxy",
                "127.0.0.1", "--key-requests-per-address", "1", "--key-poll-seconds", "1")
    nginx = None
    try:
        port = free_port()
        log = os.path.join(folder, "access.log")
        site = open(os.path.join(SOURCE, "packaging/nginx/vok-host-api.conf")).read()
        site = (site.replace("listen 443 ssl http2;", f"listen 127.0.0.1:{port} ssl http2;")
                .replace("listen [::]:443 ssl http2;", "")
                .replace("/etc/letsencrypt/live/publish.example.com/fullchain.pem", certificate)
                .replace("/etc/letsencrypt/live/publish.example.com/privkey.pem", key)
                .replace("/var/log/nginx/vok-host-api.log", log)
                .replace("http://127.0.0.1:8443", f"http://127.0.0.1:{host.api_port}"))
        nginx = start_nginx(folder, "api", site)
        context = ssl.create_default_context(cafile=certificate)

        def call(method, path, body=None):
            deadline = time.monotonic() + 10
            while True:
                connection = http.client.HTTPSConnection("127.0.0.1", port, context=context,
                                                         timeout=10,
                                                         source_address=("127.0.0.7", 0))
                try:
                    connection.request(method, path, body=body,
                                       headers={"Content-Type": "application/cbor+gzip"})
                    response = connection.getresponse()
                    return response.status, response.read()
                except ConnectionRefusedError:
                    assert time.monotonic() < deadline, "nginx did not start"
                    time.sleep(0.1)
                finally:
                    connection.close()

        ask = gzip.compress(cbor({1: "Behind nginx"}))
        status, answer = call("POST", "/api/0/request-key", ask)
        assert status == 200, status
        fields = small_cbor_map(gzip.decompress(answer))
        # The client's own address is counted, not nginx's.
        status, answer = call("POST", "/api/0/request-key", ask)
        assert b"Too many key requests from 127.0.0.7" in gzip.decompress(answer), answer
        status, _ = call("GET", f"{fields[6]}?secret={fields[7]}")
        assert status == 408, status
        nginx.terminate()
        nginx.wait(10)
        nginx = None
        logged = open(log).read()
        assert fields[6] in logged and fields[7] not in logged, logged
        errors = open(os.path.join(folder, "nginx-api", "error.log")).read()
        assert fields[7] not in errors, errors
        print("ok: behind nginx, the client's address counts and no log holds a poll's secret")
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(10)
        host.kill()


def main():
    root = tempfile.mkdtemp(prefix="vok-host-nginx-")
    os.chmod(root, 0o755)
    host = nginx = None
    try:
        # The data folder as the service's StateDirectory would be, with nginx's user in its
        # group: new files and folders take the folder's group.
        data = os.path.join(root, "data")
        os.mkdir(data)
        group = grp.getgrnam("nogroup").gr_gid
        os.chown(data, -1, group)
        os.chmod(data, 0o2750)
        host = Host(VOK_HOST, data)
        key = host.add_key("nginx")
        env = dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1", VOK_EXTRA_CA_FILE=host.ca_file)
        files = {"index.html": b"<h1>one</h1>", "404.html": b"<h1>lost</h1>",
                 "guide/index.html": b"<h1>guide</h1>", "app.css": b"body{}"}
        folder = project(os.path.join(root, "site"), DOMAIN, host.api_port, files)
        run(VOK, "launch", folder, env=env)
        write(os.path.join(folder, "index.html"), b"<h1>two</h1>")
        run(VOK, "launch", folder, env=env)

        port = free_port()
        site = open(os.path.join(SOURCE, "packaging/nginx/vok-host.conf")).read()
        site = site.replace("/var/lib/vok-host", data)
        site = site.replace("listen 80;", f"listen 127.0.0.1:{port};").replace("listen [::]:80;", "")
        nginx = start_nginx(root, "sites", site)
        deadline = time.monotonic() + 10
        while True:
            try:
                status, body = fetch(port, "/", DOMAIN)
                break
            except OSError:
                assert time.monotonic() < deadline, "nginx did not start"
                time.sleep(0.1)

        assert (status, body) == (200, b"<h1>two</h1>"), (status, body)
        assert fetch(port, "/", f"{DOMAIN}.localhost") == (200, b"<h1>two</h1>")
        assert fetch(port, "/guide/", DOMAIN) == (200, b"<h1>guide</h1>")
        assert fetch(port, "/app.css", DOMAIN) == (200, b"body{}")
        assert fetch(port, "/nowhere", DOMAIN) == (404, b"<h1>lost</h1>")
        # Names that are not a site's never reach the data folder's other files.
        for name in ("..", "sites", "a..b", "", "parts"):
            status, body = fetch(port, "/metadata.sqlite3", name)
            assert status != 200, f"Host {name!r} reached the metadata"
        status, body = fetch(port, "/../metadata.sqlite3", DOMAIN)
        assert status != 200, status

        print(host.command("rollback", DOMAIN).stdout.strip())
        assert fetch(port, "/", DOMAIN) == (200, b"<h1>one</h1>")
        host.stop()
        host = None
        print("ok: nginx serves the live release tree and follows a rollback")
        api_behind_nginx(root)
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait(10)
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

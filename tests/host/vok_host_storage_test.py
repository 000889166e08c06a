"""vok-host's storage under strain, from outside: a real vok-host, the real vok as its client.

    python3 vok_host_storage_test.py VOK_HOST VOK [CASE...]

- many_files: a site of 100,000 small files launched to a vok-host that may hold at most 1,024
  files open. Each part of an upload kept its file open until its chunk was committed, so a
  chunk of more parts than that failed with HTTP 500 ("Too many open files") on every try.
- lost_database: metadata.sqlite3 removed under a running service. A launch still said "live",
  `keys list` quietly made an empty database, and after a restart the site answered 404, the
  owner's key 401, `check` found nothing wrong and any key could claim the domain. Now writes
  are refused with 503 while the sites stay served, every command and the service refuse to
  start beside published sites without their database, and `check` reports the trees and links
  that a database restored from an older backup does not know.
- storage_errors: a full disk and a read-only folder. `/bundle` closed the connection without a
  status, the log named no path, and finalize on a full disk answered "cannot rollback - no
  transaction is active". Now: 507 saying what is full, 500 saying why, the path in the log,
  and the same calls go through once there is room.
"""

import gzip
import os
import random
import re
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
from contextlib import closing

from vok_host_support import Host, api_call, cbor, launch_env, project, run, write

VOK_HOST, VOK = sys.argv[1], sys.argv[2]


def call(host, path, fields):
    """POSTs gzip of the CBOR of fields to the API; gives the status and the unpacked answer."""
    status, _, answer = api_call(host, path, gzip.compress(cbor(fields)))
    return status, gzip.decompress(answer) if answer else b""


def finalize(host, key, domain, bundle_hash):
    return call(host, "/api/0/finalize", {5: domain, 6: bytes.fromhex(bundle_hash), 1: key})


def send_bundle(host, key, domain):
    """Sends a bundle never sent before: one file, whose part is not there."""
    bundle = cbor({1: {"index.html": {2: os.urandom(32)}}})
    return call(host, "/api/0/bundle", {5: domain, 6: bundle, 1: key})


def request_key(host):
    return call(host, "/api/0/request-key", {1: "storage test"})


def bundle_hash(folder):
    return run(VOK, "bundle", folder).stdout.split()[0]


def wait_for_output(host, text, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if any(text in line for line in host.output):
            return
        time.sleep(0.1)
    raise AssertionError(f"vok-host never said {text!r}:\n" + "".join(host.output))


def many_files(root):
    host = Host(VOK_HOST, os.path.join(root, "many-data"))
    try:
        # The limit of the service alone, soft and hard: vok may hold what it likes.
        resource.prlimit(host.process.pid, resource.RLIMIT_NOFILE, (1024, 1024))
        key = host.add_key("many")
        # Each file its own content, so that each is a part of its own.
        files = {f"d{i % 100:02}/f{i}.txt": f"file {i}\n".encode() for i in range(100_000)}
        folder = project(os.path.join(root, "many-site"), "many.test", host.api_port, files)
        started = time.monotonic()
        launched = run(VOK, "launch", folder, env=launch_env(root, host, key), check=False, timeout=600)
        took = time.monotonic() - started
        assert launched.returncode == 0, launched.stdout[-3000:] + launched.stderr[-3000:]
        for name in random.Random(4).sample(sorted(files), 50):
            status, _, body = host.request("GET", "/" + name, "many.test")
            assert (status, body) == (200, files[name]), f"/{name}: {status} {body[:80]!r}"
        print(f"many files: 100,000 files live under a limit of 1,024 descriptors ({took:.0f} s launch)")
        host.stop()
    finally:
        host.kill()


RESTORE = "Restore metadata.sqlite3 from a backup"


def lost_database(root):
    data = os.path.join(root, "lost-data")
    database = os.path.join(data, "metadata.sqlite3")
    backup = os.path.join(root, "metadata-backup.sqlite3")
    host = Host(VOK_HOST, data)
    try:
        key = host.add_key("owner")
        env = launch_env(root, host, key)
        folder = project(os.path.join(root, "lost-site"), "lost.test", host.api_port,
                         {"index.html": b"<h1>one</h1>"})
        run(VOK, "launch", folder, env=env)
        first = bundle_hash(folder)
        # An operator's backup, taken while the service runs: it knows release 1 only.
        with closing(sqlite3.connect(database)) as live, closing(sqlite3.connect(backup)) as copy:
            live.backup(copy)
        write(os.path.join(folder, "index.html"), b"<h1>two</h1>")
        run(VOK, "launch", folder, env=env)
        other = project(os.path.join(root, "other-site"), "other.test", host.api_port,
                        {"index.html": b"<h1>other</h1>"})
        run(VOK, "launch", other, env=env)

        os.remove(database)
        wait_for_output(host, "was removed or replaced while vok-host ran")
        # Writes are refused, saying what happened; the sites stay served.
        write(os.path.join(folder, "index.html"), b"<h1>three</h1>")
        refused = run(VOK, "launch", folder, env=env, check=False)
        assert refused.returncode == 1 and "503" in refused.stdout, refused.stdout + refused.stderr
        for call in (lambda: finalize(host, key, "lost.test", first), lambda: request_key(host)):
            status, answer = call()
            assert status == 503 and b"was removed or replaced while vok-host ran; restore it and restart vok-host" \
                in answer, (status, answer)
        assert host.request("GET", "/", "lost.test")[2] == b"<h1>two</h1>"
        assert host.request("GET", "/", "other.test")[2] == b"<h1>other</h1>"

        # No command makes a database anew beside the published sites, nor works without it.
        for command in (["keys", "list"], ["keys", "add"], ["admin-token"], ["gc"], ["check"],
                        ["rollback", "lost.test"], ["teams", "list"]):
            result = host.command(*command, check=False)
            assert result.returncode == 1 and RESTORE in result.stderr, (command, result.stderr)
            assert not os.path.exists(database), f"{command} made a database"
        host.stop()
        # Nor does the service: with the database missing, then empty (what a command used to
        # leave).
        for problem in ("is missing", "is empty"):
            if problem == "is empty":
                write(database, b"")
            serve = subprocess.run([VOK_HOST, "serve", "--data", data, "--api", "127.0.0.1:0",
                                    "--sites", "127.0.0.1:0"], capture_output=True, text=True, timeout=30)
            assert serve.returncode == 1 and RESTORE in serve.stderr and problem in serve.stderr, serve.stderr
            # The lost database's log is still there, and would be applied to what comes next.
            assert "first move metadata.sqlite3-wal and metadata.sqlite3-shm away" in serve.stderr, serve.stderr
        for left in ("-wal", "-shm"):
            os.rename(database + left, os.path.join(root, "lost" + left))
        # A database made anew that knows nothing published (a key added to it) is no better.
        fresh = os.path.join(root, "fresh-data")
        run(VOK_HOST, "keys", "add", "--data", fresh)
        shutil.copy(os.path.join(fresh, "metadata.sqlite3"), database)
        result = host.command("keys", "list", check=False)
        assert result.returncode == 1 and "knows nothing that was published" in result.stderr, result.stderr

        # The older backup restored: check names what it does not know.
        os.remove(database)
        shutil.copy(backup, database)
        check = host.command("check", check=False)
        assert check.returncode == 1, check.stdout
        for unknown in (r"Release tree \S*/releases/lost\.test/2 is of a release that the metadata does not know",
                        r"Release tree \S*/releases/other\.test/1 is of a release that the metadata does not know",
                        r"Link \S*/sites/other\.test serves other\.test, which has no live release"):
            assert re.search(unknown, check.stdout), check.stdout
        assert "3 problems" in check.stdout, check.stdout
        # The service starts again on it, and the owner's key is the owner's.
        host = Host(VOK_HOST, data, "--api", f"127.0.0.1:{host.api_port}")
        assert host.request("GET", "/", "lost.test")[2] == b"<h1>one</h1>"
        run(VOK, "launch", folder, env=env)
        assert host.request("GET", "/", "lost.test")[2] == b"<h1>three</h1>"
        # Its number is that of the tree the backup did not know, which gave way to it.
        with open(os.path.join(data, "sites", "lost.test", "index.html"), "rb") as page:
            assert page.read() == b"<h1>three</h1>"
        host.stop()
        print("lost database: writes refused with 503, sites served, every command refused, "
              "check named what the backup does not know")
    finally:
        host.kill()


def fill(path):
    """Writes to path until the file system has no room left, not even for a byte."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        for size in (1 << 20, 4096, 1):
            try:
                while True:
                    os.write(fd, b"\0" * size)
            except OSError:
                pass
    finally:
        os.close(fd)


def storage_errors(root):
    data = os.path.join(root, "small-disk")
    os.mkdir(data)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", data], check=True)
    incoming = os.path.join(data, "parts", "incoming")
    host = None
    try:
        host = Host(VOK_HOST, data)
        key = host.add_key("errors")
        env = launch_env(root, host, key)
        folder = project(os.path.join(root, "errors-site"), "errors.test", host.api_port,
                         {"index.html": b"<h1>first</h1>"})
        run(VOK, "launch", folder, env=env)
        first = bundle_hash(folder)
        write(os.path.join(folder, "index.html"), b"<h1>second</h1>")
        run(VOK, "launch", folder, env=env)

        filler = os.path.join(data, "filler")
        fill(filler)
        # Finalize of a bundle sent earlier: only the metadata has to grow.
        status, answer = finalize(host, key, "errors.test", first)
        assert status == 507 and b"No room left for the metadata" in answer, (status, answer)
        wait_for_output(host, f"path = '{data}/metadata.sqlite3'")
        # A new bundle: the part store has no room.
        status, answer = send_bundle(host, key, "errors.test")
        assert status == 507 and b"No room left for parts on the service's disk" in answer, (status, answer)
        wait_for_output(host, f"path = '{incoming}/part-")
        other = project(os.path.join(root, "errors-other"), "other.test", host.api_port,
                        {"index.html": b"<h1>other</h1>"})
        failed = run(VOK, "launch", other, env=env, check=False)
        assert failed.returncode == 1 and "507" in failed.stdout, failed.stdout + failed.stderr
        assert host.request("GET", "/", "errors.test")[2] == b"<h1>second</h1>"

        # Room again: nothing was damaged, and the same calls go through.
        os.remove(filler)
        status, answer = finalize(host, key, "errors.test", first)
        assert status == 200 and b"is live: release 3" in answer, (status, answer)
        assert host.request("GET", "/", "errors.test")[2] == b"<h1>first</h1>"
        assert host.command("check").returncode == 0

        # A folder that cannot be written: 500 with the system's reason.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", incoming], check=True)
        try:
            status, answer = send_bundle(host, key, "errors.test")
            failed = run(VOK, "launch", other, env=env, check=False)
        finally:
            subprocess.run(["umount", incoming], check=False)
        assert status == 500 and b"could not use its storage: Cannot create file (Read-only file system)" \
            in answer, (status, answer)
        wait_for_output(host, f"path = '{incoming}' (OS Error: Read-only file system)")
        assert failed.returncode == 1 and "500" in failed.stdout, failed.stdout + failed.stderr
        run(VOK, "launch", other, env=env)
        assert host.request("GET", "/", "other.test")[2] == b"<h1>other</h1>"
        host.stop()
        host = None
        print("storage errors: 507 for the metadata and the parts on a full disk, 500 for a "
              "read-only folder, the paths in the log, the same calls went through afterwards")
    finally:
        if host:
            host.kill()
        subprocess.run(["umount", data], check=False)


CASES = {"many_files": many_files, "lost_database": lost_database, "storage_errors": storage_errors}


def main():
    chosen = sys.argv[3:] or list(CASES)
    root = tempfile.mkdtemp(prefix="vok-host-storage-")
    try:
        for name in chosen:
            CASES[name](root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

"""`vok-host backup` and `vok-host restore` from outside: a real vok-host taking real `vok`
launches while its data folder is backed up, each backup restored into a new folder and served.

    python3 vok_host_backup_test.py VOK_HOST VOK

- during_launch: backups one after another while a launch sends a new release of 64 parts of
  1 MiB. A copy of a database being written can be torn; site links copied while a release
  switches them, or release trees the copied metadata does not know, make `check` fail and serve
  another release than the metadata says; parts taken before the metadata can miss what it names.
  Each backup, restored, passes `check`, serves every site live before the backups began byte
  for byte, and the release under way not at all or whole; its parts are the service's own files
  (hard links), its TLS keys keep their modes, and the restored service takes a launch from the
  same key, checked against the same certificate authority.
- while_gc: bundles sent long ago and never released, taken away by `vok-host gc` while a backup
  of the folder that knows them is written to another file system (copies, with their times).
  A part gone with its bundle must not fail the backup; the restored folder passes `check`.
- damaged: a part of a release missing from the data folder fails the backup, naming it, and
  leaves neither the backup nor its unfinished folder.
- refusals: a non-empty destination, an unfinished backup's folder, a mount point, a non-empty
  data folder to restore into, a folder that is no backup: each refused, nothing changed.
"""

import gzip
import json
import os
import shutil
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import time
from contextlib import closing

from vok_host_support import Host, api_call, cbor, launch_env, project, run, write

VOK_HOST, VOK = sys.argv[1], sys.argv[2]


def vok_host(*args):
    return subprocess.run([VOK_HOST, *args], capture_output=True, text=True, timeout=120)


def part_files(data):
    """The part files of a data folder, by their names relative to it."""
    parts = os.path.join(data, "parts")
    return {os.path.join("parts", d, f) for d in os.listdir(parts) if len(d) == 2
            for f in os.listdir(os.path.join(parts, d))}


def assert_serves(host, sites):
    """sites: {domain: {path: content, or None for a file the site must not have}}."""
    for domain, files in sites.items():
        for path, content in files.items():
            status, _, body = host.request("GET", "/" + path, domain)
            if content is None:
                assert status == 404, f"{domain}/{path}: {status}, expected none"
            else:
                assert (status, body) == (200, content), f"{domain}/{path}: {status} {body[:60]!r}"


def assert_trees(data, sites):
    """The data folder's site links lead to release trees that hold the files of sites (as a web
    server in front of the service serves them), made for its metadata."""
    for domain, files in sites.items():
        for path, content in files.items():
            file = os.path.join(data, "sites", domain, path)
            if content is None:
                assert not os.path.exists(file), file
            else:
                with open(file, "rb") as f:
                    assert f.read() == content, file


def assert_same_modes(original, copy):
    """The TLS folder of copy holds the files of original's, with the same modes."""
    theirs, ours = os.path.join(original, "tls"), os.path.join(copy, "tls")
    assert sorted(os.listdir(theirs)) == sorted(os.listdir(ours)), (os.listdir(theirs), os.listdir(ours))
    for name in [""] + os.listdir(theirs):
        mode = stat.S_IMODE(os.stat(os.path.join(theirs, name)).st_mode)
        assert stat.S_IMODE(os.stat(os.path.join(ours, name)).st_mode) == mode, f"{ours}/{name}"
    assert stat.S_IMODE(os.stat(os.path.join(ours, "ca.key")).st_mode) == 0o600


def restore_and_serve(backup, restored, sites, big=None):
    """Restores backup into restored; both pass check and hold the release trees of sites, which
    the restored service serves; big: (domain, the files of its live release before a launch,
    those of the launch), one of them whole. Gives the service, running."""
    result = vok_host("restore", backup, "--data", restored)
    assert result.returncode == 0, result.stdout + result.stderr
    if big:
        domain, before, after = big
        with open(os.path.join(restored, "sites", domain, "index.html"), "rb") as page:
            sites = {**sites, domain: after if page.read() == after["index.html"] else before}
    # Both are data folders, their trees as backup and restore made them (the service makes
    # those it lacks as it starts).
    for folder in (backup, restored):
        check = vok_host("check", "--data", folder)
        assert check.returncode == 0, f"{folder}: {check.stdout}{check.stderr}"
        assert_trees(folder, sites)
    host = Host(VOK_HOST, restored)
    try:
        assert_serves(host, sites)
        return host
    except BaseException:
        host.kill()
        raise


class Launch:
    """`vok launch --json` in the background; its lines read as they come."""

    def __init__(self, folder, env):
        self.process = subprocess.Popen([VOK, "launch", "--json", folder], env=env,
                                        stdout=subprocess.PIPE, text=True)
        self.uploading = threading.Event()
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(json.loads(line))
            if self.lines[-1].get("progress"):
                self.uploading.set()
        self.uploading.set()

    def finish(self):
        status = self.process.wait(120)
        self.reader.join(10)
        assert status == 0 and self.lines[-1]["success"], self.lines[-3:]


def during_launch(root, state):
    data = os.path.join(root, "data")
    host = Host(VOK_HOST, data)
    state["data"], state["host"] = data, host
    key = state["key"] = host.add_key("backup")
    env = launch_env(root, host, key)
    one = project(os.path.join(root, "one"), "one.test", host.api_port,
                  {"index.html": b"<h1>one, first</h1>", "old.html": b"first only"})
    run(VOK, "launch", one, env=env)
    os.remove(os.path.join(one, "old.html"))
    one_files = {"index.html": b"<h1>one, second</h1>", "style.css": os.urandom(20_000),
                 "img/photo.bin": os.urandom(300_000)}
    project(one, "one.test", host.api_port, one_files)
    run(VOK, "launch", one, env=env)
    two_files = {"index.html": b"<h1>two</h1>", "app.js": os.urandom(50_000)}
    run(VOK, "launch", project(os.path.join(root, "two"), "two.test", host.api_port, two_files), env=env)
    big_before = {"index.html": b"<h1>big, first</h1>", "small.bin": os.urandom(10_000)}
    big = project(os.path.join(root, "big"), "big.test", host.api_port, big_before)
    run(VOK, "launch", big, env=env)
    sites = {"one.test": {**one_files, "old.html": None}, "two.test": two_files}

    os.remove(os.path.join(big, "small.bin"))
    big_after = {"index.html": b"<h1>big, second</h1>", "small.bin": None,
                 **{f"blob-{i}.bin": os.urandom(1 << 20) for i in range(64)}}
    project(big, "big.test", host.api_port, {k: v for k, v in big_after.items() if v is not None})
    launch = Launch(big, env)
    backups = []
    try:
        # Backups from the moment its parts go up until it ends (the last may see it live).
        launch.uploading.wait(60)
        assert launch.process.poll() is None, "the launch ended before its parts were sent"
        while launch.process.poll() is None and len(backups) < 10:
            backups.append(os.path.join(root, f"backup-{len(backups)}"))
            result = vok_host("backup", backups[-1], "--data", data)
            assert result.returncode == 0, result.stdout + result.stderr
        launch.finish()
    finally:
        launch.process.kill()
    assert_serves(host, {"big.test": big_after})
    state["sites"] = {**sites, "big.test": big_after}

    # On one file system the backup's parts are the service's files, which never change.
    for name in part_files(backups[0]):
        assert os.stat(os.path.join(backups[0], name)).st_ino == os.stat(os.path.join(data, name)).st_ino, name
    with_release = 0
    for number, backup in enumerate(backups):
        assert_same_modes(data, backup)
        restored = os.path.join(root, f"restored-{number}")
        if number == 0:
            # An empty folder made for it keeps its mode.
            os.mkdir(restored, 0o700)
        served = restore_and_serve(backup, restored, sites, ("big.test", big_before, big_after))
        with_release += served.request("GET", "/index.html", "big.test")[2] == big_after["index.html"]
        assert_same_modes(data, restored)
        if number == 0:
            assert stat.S_IMODE(os.stat(restored).st_mode) == 0o700
        if number == len(backups) - 1:
            # The restored service is the same service: the same key owns the domain, over the
            # same certificate authority.
            relaunched = project(os.path.join(root, "relaunch"), "two.test", served.api_port,
                                 {"index.html": b"<h1>two, restored</h1>"})
            run(VOK, "launch", relaunched, env=env)
            assert_serves(served, {"two.test": {"index.html": b"<h1>two, restored</h1>", "app.js": None}})
        served.stop()
    print(f"during a launch: {len(backups)} backups ({with_release} with its release), each "
          "restored, checked and served as before")


def while_gc(root, state):
    data, host, key = state["data"], state["host"], state["key"]
    # Bundles of launches that never finished, sent long ago: gc takes them away.
    stale = 40
    for _ in range(stale):
        bundle = cbor({1: {"index.html": {2: os.urandom(32)}}})
        status, _, _ = api_call(host, "/api/0/bundle", gzip.compress(cbor({5: "one.test", 6: bundle, 1: key})))
        assert status == 200, status
    with closing(sqlite3.connect(os.path.join(data, "metadata.sqlite3"))) as db, db:
        db.execute("UPDATE bundles SET received = '2000-01-01T00:00:00.000Z'")
    hours_ago = time.time() - 7200
    for name in part_files(data):
        os.utime(os.path.join(data, name), (hours_ago, hours_ago))

    other_disk = os.path.join(root, "other-disk")
    os.mkdir(other_disk)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256m", "tmpfs", other_disk], check=True)
    try:
        backup = os.path.join(other_disk, "backup")
        gc = subprocess.Popen([VOK_HOST, "gc", "--data", data], stdout=subprocess.PIPE, text=True)
        result = vok_host("backup", backup, "--data", data)
        collected = gc.communicate(timeout=60)[0]
        assert gc.returncode == 0 and f"Removed {stale} parts" in collected, collected
        assert result.returncode == 0, result.stdout + result.stderr
        # Copies, with the times that tell gc how old a part is (the stale bundles the backup
        # took before gc did are gone from the service).
        for name in part_files(backup) & part_files(data):
            ours, theirs = os.stat(os.path.join(backup, name)), os.stat(os.path.join(data, name))
            assert ours.st_dev != theirs.st_dev and ours.st_mtime_ns == theirs.st_mtime_ns, name
        assert_same_modes(data, backup)
        restored = os.path.join(root, "restored-gc")
        restore_and_serve(backup, restored, state["sites"]).stop()
        state["restored"] = restored
    finally:
        subprocess.run(["umount", other_disk], check=False)
    print(f"while gc ran: {stale} bundles collected, the backup copied to another file system, "
          "restored and served")


def damaged(root, state):
    data = state["restored"]
    style = state["sites"]["one.test"]["style.css"]
    lost = next(name for name in part_files(data)
                if open(os.path.join(data, name), "rb").read() == style)
    os.remove(os.path.join(data, lost))
    backup = os.path.join(root, "damaged-backup")
    result = vok_host("backup", backup, "--data", data)
    part = lost.replace("parts/", "").replace("/", "")
    assert result.returncode == 1, result.stdout
    assert f"part {part} of release 2 of one.test is missing" in result.stderr, result.stderr
    assert not os.path.exists(backup) and not os.path.exists(backup + ".partial")
    print("damaged: the backup failed, naming the missing part, and left nothing")


def refusals(root, state):
    data = state["data"]
    full = os.path.join(root, "full")
    write(os.path.join(full, "note.txt"), b"mine")
    left = os.path.join(root, "unfinished")
    write(os.path.join(left + ".partial", "metadata.sqlite3"), b"")
    mounted = os.path.join(root, "mounted")
    os.mkdir(mounted)
    not_backup = os.path.join(root, "not-a-backup")
    write(os.path.join(not_backup, "index.html"), b"<h1>hello</h1>")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mounted], check=True)
    try:
        cases = [
            (["backup", full, "--data", data], "is there and is not an empty folder"),
            (["backup", left, "--data", data], "is left from a backup that did not finish"),
            (["backup", mounted, "--data", data], "another file system is mounted at"),
            (["restore", state["restored"], "--data", full], "is there and is not an empty folder"),
            (["restore", not_backup, "--data", os.path.join(root, "new-data")], "is not a backup of vok-host"),
        ]
        before = {path: sorted(os.listdir(path)) for path in (full, left + ".partial", mounted)}
        for args, problem in cases:
            result = vok_host(*args)
            assert result.returncode == 1 and problem in result.stderr, (args, result.stderr)
        assert before == {path: sorted(os.listdir(path)) for path in before}
        assert not os.path.exists(left) and not os.path.exists(os.path.join(root, "new-data"))
    finally:
        subprocess.run(["umount", mounted], check=False)
    print(f"refusals: {len(cases)} cases refused, nothing changed")


CASES = {"during_launch": during_launch, "while_gc": while_gc, "damaged": damaged, "refusals": refusals}


def main():
    root = tempfile.mkdtemp(prefix="vok-host-backup-")
    state = {}
    try:
        started = time.monotonic()
        for case in CASES.values():
            case(root, state)
        print(f"backup test: {time.monotonic() - started:.1f} s")
    finally:
        if "host" in state:
            state["host"].kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

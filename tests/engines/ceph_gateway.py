#!/usr/bin/env python3
"""A throwaway single-node Ceph for tests: one monitor, one OSD that keeps its objects in memory
(memstore) and the RADOS Gateway on loopback, started as plain processes in a temporary folder
(no systemd, no root-owned state), with one user and one empty bucket.

From Python:

    with CephGateway() as gateway:
        gateway.endpoint, gateway.bucket, gateway.access_key, gateway.secret_key, gateway.region

From any other program (the C++ tests): `ceph_gateway.py serve` starts one, prints one line of
JSON with the same fields, and stops it (every process killed and waited for, the folder
removed) when its standard input closes, so that a test program that dies takes its gateway
along. `ceph_gateway.py start FILE` starts one that outlives it and writes the same JSON (with
what `ceph_gateway.py stop FILE` needs to stop it) to FILE, for a test runner that shares one
gateway among many test processes. `ceph_gateway.py` alone starts one and keeps it until
Ctrl-C, for trying things by hand.

About 4 s from nothing to the first PUT; under a second to stop."""
import datetime
import hashlib
import hmac
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import uuid

REGION = "us-east-1"
# The OSD's memory for objects: tests keep their data to tens of megabytes.
MEMSTORE_BYTES = 1 << 30


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sign_v4(method, url, access_key, secret_key, region, body=b""):
    """The headers of a request signed with AWS Signature Version 4 for S3: enough for the
    bucket this module makes, and for tests that poke the gateway without the service's client.
    The path and query must already be in their canonical (encoded, sorted) form."""
    parsed = urllib.parse.urlsplit(url)
    now = datetime.datetime.now(datetime.timezone.utc)
    stamp, day = now.strftime("%Y%m%dT%H%M%SZ"), now.strftime("%Y%m%d")
    payload = hashlib.sha256(body).hexdigest()
    headers = {"host": parsed.netloc, "x-amz-content-sha256": payload, "x-amz-date": stamp}
    names = ";".join(sorted(headers))
    canonical = "\n".join([method, parsed.path or "/", parsed.query,
                           "".join(f"{k}:{headers[k]}\n" for k in sorted(headers)), names,
                           payload])
    scope = f"{day}/{region}/s3/aws4_request"
    to_sign = "\n".join(["AWS4-HMAC-SHA256", stamp, scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = ("AWS4" + secret_key).encode()
    for part in (day, region, "s3", "aws4_request"):
        key = hmac.new(key, part.encode(), hashlib.sha256).digest()
    signature = hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()
    headers["authorization"] = (f"AWS4-HMAC-SHA256 Credential={access_key}/{scope}, "
                                f"SignedHeaders={names}, Signature={signature}")
    return headers


class CephGateway:
    def __init__(self, bucket="vok-parts", detached=False):
        # Detached: its processes outlive this one (in a session of their own), for `start`.
        self.detached = detached
        self.bucket = bucket
        self.region = REGION
        self.access_key = "VOKTESTACCESSKEY0000"
        self.secret_key = "vok-test-secret-" + uuid.uuid4().hex
        self.folder = None
        self.endpoint = None
        self._processes = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def _conf(self):
        return os.path.join(self.folder, "ceph.conf")

    def _run(self, *command):
        result = subprocess.run([*command, "-c", self._conf()], capture_output=True, text=True,
                                timeout=60)
        if result.returncode != 0:
            raise RuntimeError(f"{command[0]} failed ({result.returncode}): "
                               f"{result.stderr.strip()[-2000:]}")
        return result.stdout

    def _spawn(self, *command):
        log = open(os.path.join(self.folder, "log", command[0] + ".out"), "wb")
        process = subprocess.Popen([*command, "-f", "-c", self._conf()], stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=self.detached)
        log.close()
        self._processes.append(process)
        return process

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="vok-ceph-")
        try:
            self._start()
        except BaseException:
            self.stop()
            raise

    def _start(self):
        folder = self.folder
        for name in ("log", "run", "mon", "osd"):
            os.mkdir(os.path.join(folder, name))
        mon_port, rgw_port = free_port(), free_port()
        fsid = str(uuid.uuid4())
        with open(self._conf(), "w") as conf:
            conf.write(f"""[global]
fsid = {fsid}
mon host = v2:127.0.0.1:{mon_port}
ms bind msgr1 = false
public addr = 127.0.0.1
cluster addr = 127.0.0.1
auth cluster required = none
auth service required = none
auth client required = none
ms mon client mode = crc
mon allow pool size one = true
mon warn on pool no redundancy = false
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd crush chooseleaf type = 0
paxos propose interval = 0.05
run dir = {folder}/run
admin socket = {folder}/run/$name.asok
log file = {folder}/log/$name.log
mon data = {folder}/mon/$name
osd data = {folder}/osd/$name
osd objectstore = memstore
memstore device bytes = {MEMSTORE_BYTES}
[client.rgw]
rgw frontends = beast endpoint=127.0.0.1:{rgw_port}
rgw data = {folder}/rgw
""")
        monmap = os.path.join(folder, "monmap")
        subprocess.run(["monmaptool", "--create", "--fsid", fsid, "--addv", "a",
                        f"[v2:127.0.0.1:{mon_port}]", monmap], check=True, capture_output=True)
        self._run("ceph-mon", "--mkfs", "-i", "a", "--monmap", monmap)
        self._spawn("ceph-mon", "-i", "a")
        osd_uuid = str(uuid.uuid4())
        osd_id = self._run("ceph", "osd", "new", osd_uuid).strip()
        os.mkdir(os.path.join(folder, "osd", f"osd.{osd_id}"))
        self._run("ceph-osd", "--mkfs", "-i", osd_id, "--osd-uuid", osd_uuid)
        self._spawn("ceph-osd", "-i", osd_id)
        self._spawn("radosgw", "-n", "client.rgw")
        self._run("radosgw-admin", "user", "create", "--uid", "vok", "--display-name", "vok",
                  "--access-key", self.access_key, "--secret", self.secret_key)
        self.endpoint = f"http://127.0.0.1:{rgw_port}"
        self._create_bucket()

    def _create_bucket(self):
        url = f"{self.endpoint}/{self.bucket}"
        deadline = time.monotonic() + 60
        while True:
            for process in self._processes:
                if process.poll() is not None:
                    raise RuntimeError(f"{process.args[0]} ended ({process.returncode}); see "
                                       f"{self.folder}/log")
            headers = sign_v4("PUT", url, self.access_key, self.secret_key, self.region)
            try:
                urllib.request.urlopen(urllib.request.Request(url, method="PUT", headers=headers),
                                       timeout=10).read()
                return
            except (urllib.error.URLError, ConnectionError) as error:
                # Not listening yet, or still making its pools.
                if time.monotonic() > deadline:
                    raise RuntimeError(f"the gateway never took a bucket: {error}")
                time.sleep(0.1)

    def stop(self):
        for process in self._processes:
            if process.poll() is None:
                process.kill()
        for process in self._processes:
            process.wait()
        self._processes = []
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def settings(self):
        return {"endpoint": self.endpoint, "bucket": self.bucket, "region": self.region,
                "access_key": self.access_key, "secret_key": self.secret_key}

    def state(self):
        """The settings, and what stop_detached needs."""
        return {**self.settings(), "folder": self.folder,
                "pids": [process.pid for process in self._processes]}


def stop_detached(state):
    """Stops a gateway started by `start` in another process: kills its processes (only those
    that still run with its folder's ceph.conf, so that a stale file kills nothing else) and
    waits until they are gone (or zombies, which their new parent reaps), then removes the
    folder."""
    folder = state["folder"]
    alive = []
    for pid in state["pids"]:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                if folder.encode() not in cmdline.read():
                    continue
            os.kill(pid, signal.SIGKILL)
            alive.append(pid)
        except (FileNotFoundError, ProcessLookupError):
            pass
    deadline = time.monotonic() + 30
    while alive and time.monotonic() < deadline:
        still = []
        for pid in alive:
            try:
                with open(f"/proc/{pid}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] != "Z":
                        still.append(pid)
            except FileNotFoundError:
                pass
        alive = still
        if alive:
            time.sleep(0.05)
    shutil.rmtree(folder, ignore_errors=True)
    if alive:
        raise RuntimeError(f"processes {alive} outlived SIGKILL")


def main():
    arguments = sys.argv[1:]
    if len(arguments) == 2 and arguments[0] == "start":
        # A run that died before its stop left its gateway: it goes first.
        if os.path.exists(arguments[1]):
            with open(arguments[1]) as state:
                stop_detached(json.load(state))
        gateway = CephGateway(detached=True)
        gateway.start()
        with open(arguments[1], "w") as state:
            json.dump(gateway.state(), state)
        print(json.dumps(gateway.settings()), flush=True)
        return
    if len(arguments) == 2 and arguments[0] == "stop":
        if os.path.exists(arguments[1]):
            with open(arguments[1]) as state:
                stop_detached(json.load(state))
            os.remove(arguments[1])
        return
    serve = arguments == ["serve"]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    with CephGateway() as gateway:
        print(json.dumps(gateway.settings()), flush=True)
        try:
            if serve:
                sys.stdin.read()
            else:
                signal.pause()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()

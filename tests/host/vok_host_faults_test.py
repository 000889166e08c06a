"""vok-host under faults, with the real vok as its client:

    python3 vok_host_faults_test.py VOK_HOST VOK

- kill -9 of vok-host at random moments of 20 launches (uploads, finalize), each beside a
  `vok-host gc`: after each,
  `vok-host check` finds every part whole and every release complete, and a relaunch at the end
  publishes the folder byte for byte;
- a full disk (a small tmpfs as the data folder) fails the upload with 507, damages nothing,
  and the service goes on serving and taking launches once there is room;
- a single part of 1 GiB streams to disk with vok-host's memory bounded.
"""

import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from vok_host_support import Host, launch_env, peak_rss_mb, project, run, write

VOK_HOST, VOK = sys.argv[1], sys.argv[2]


def kill_rounds(root):
    data = os.path.join(root, "kill-data")
    host = Host(VOK_HOST, data, "--api", "127.0.0.1:0")
    port = host.api_port
    key = host.add_key("faults")
    files = {f"page-{i}.bin": os.urandom(random.randint(200_000, 3_000_000)) for i in range(8)}
    files["index.html"] = b"<h1>round 0</h1>"
    folder = project(os.path.join(root, "kill-site"), "kill.test", port, files)
    env = launch_env(root, host, key)
    rng = random.Random(7)
    try:
        for round_ in range(1, 21):
            # Some files change each round, so every launch has parts to send.
            for name in rng.sample(sorted(files), 3):
                files[name] = os.urandom(len(files[name]) or 1000)
                write(os.path.join(folder, name), files[name])
            launch = subprocess.Popen([VOK, "launch", folder], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            # A collection beside the upload takes nothing that the launch needs.
            host.command("gc")
            time.sleep(rng.uniform(0.05, 1.2))
            host.process.send_signal(signal.SIGKILL)
            host.process.wait()
            launch.wait(60)
            check = host.command("check", check=False)
            assert check.returncode == 0, f"round {round_}: {check.stdout}{check.stderr}"
            # The same port again: the project names it.
            host = Host(VOK_HOST, data, "--api", f"127.0.0.1:{port}")
        run(VOK, "launch", folder, env=env)
        for name, content in files.items():
            status, _, body = host.request("GET", "/" + name, "kill.test")
            assert status == 200 and body == content, f"/{name} after the rounds: {status}"
        print("kill -9: 20 rounds, every check whole, the relaunch served byte for byte")
    finally:
        host.kill()


def full_disk(root):
    data = os.path.join(root, "small-disk")
    os.mkdir(data)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=24m", "tmpfs", data], check=True)
    host = None
    try:
        host = Host(VOK_HOST, data)
        key = host.add_key("full")
        env = launch_env(root, host, key)
        folder = project(os.path.join(root, "big-site"), "full.test", host.api_port,
                         {"index.html": b"<h1>small</h1>", **{f"big-{i}.bin": os.urandom(6 << 20) for i in range(6)}})
        failed = run(VOK, "launch", folder, env=env, check=False)
        assert failed.returncode == 1, failed.stdout
        assert "HTTP 507" in failed.stdout + failed.stderr, failed.stdout + failed.stderr
        assert not os.listdir(os.path.join(data, "parts", "incoming")), "temporary files were left"
        assert host.command("check").returncode == 0
        # Room again: the same service takes the launch.
        for i in range(6):
            os.remove(os.path.join(folder, f"big-{i}.bin"))
        run(VOK, "launch", folder, env=env)
        assert host.request("GET", "/", "full.test")[2] == b"<h1>small</h1>"
        host.stop()
        host = None
        print("full disk: 507, nothing damaged, the next launch went live")
    finally:
        if host:
            host.kill()
        subprocess.run(["umount", data], check=False)


def huge_part(root):
    data = os.path.join(root, "huge-data")
    host = Host(VOK_HOST, data)
    try:
        key = host.add_key("huge")
        folder = os.path.join(root, "huge-site")
        os.makedirs(folder)
        # 1 GiB of one byte repeated: small on the wire, 1 GiB unpacked on the service's side.
        with open(os.path.join(folder, "disk.img"), "wb") as f:
            block = b"v" * (1 << 20)
            for _ in range(1024):
                f.write(block)
        project(folder, "huge.test", host.api_port, {"index.html": b"<h1>huge</h1>"})
        before = peak_rss_mb(host.process.pid)
        run(VOK, "launch", folder, env=launch_env(root, host, key), timeout=600)
        peak = peak_rss_mb(host.process.pid)
        status, headers, _ = host.request("HEAD", "/disk.img", "huge.test")
        assert status == 200 and int(headers["Content-Length"]) == 1 << 30, (status, headers)
        assert peak < 150, f"vok-host took {peak:.0f} MB for a 1 GiB part (it started at {before:.0f} MB)"
        print(f"1 GiB part: vok-host's peak RSS {peak:.0f} MB (at start {before:.0f} MB)")
        host.stop()
    finally:
        host.kill()


def main():
    root = tempfile.mkdtemp(prefix="vok-host-faults-")
    try:
        kill_rounds(root)
        full_disk(root)
        huge_part(root)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

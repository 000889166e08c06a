"""vok-host's storage under strain, from outside: a real vok-host, the real vok as its client.

    python3 vok_host_storage_test.py VOK_HOST VOK [CASE...]

- many_files: a site of 100,000 small files launched to a vok-host that may hold at most 1,024
  files open. Each part of an upload kept its file open until its chunk was committed, so a
  chunk of more parts than that failed with HTTP 500 ("Too many open files") on every try.
"""

import os
import random
import resource
import shutil
import sys
import tempfile
import time

from vok_host_support import Host, project, run

VOK_HOST, VOK = sys.argv[1], sys.argv[2]


def launch_env(root, host, key):
    return dict(os.environ, HOME=root, VOK_API_KEY=key, NO_COLOR="1", VOK_EXTRA_CA_FILE=host.ca_file)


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


CASES = {"many_files": many_files}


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

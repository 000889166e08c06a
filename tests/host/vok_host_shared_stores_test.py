"""vok-host on shared stores from outside: real `vok-host` commands and a real service with their
parts in a throwaway Ceph gateway's bucket and their metadata in a throwaway PostgreSQL, chosen
by the settings (a --config file, options, the environment).

    python3 vok_host_shared_stores_test.py VOK_HOST VOK

- commands: keys, teams, admin-token and rollback through the settings change the shared
  metadata (the rows are in PostgreSQL, --data holds neither a database nor parts); the
  credentials come from the environment or from a credentials file.
- refusals: credentials or a metadata URI with a password on the command line, settings that
  do not make stores, backup and restore of shared stores: refused saying what to do instead.
- copy: a data folder made by a real `vok-host serve` and `vok launch` (two sites, one released
  twice, a team, a revoked key) copied into the shared stores; run again, it copies nothing;
  afterwards `check` finds every release whole, the keys and teams are the folder's, the
  folder's key still publishes its domain, and a service on the shared stores serves every site
  byte for byte (before, a folder could not be moved up without losing its releases or keys).
- gc: a lease held elsewhere makes gc refuse and remove nothing; two gc at once never both
  work; a gc beside a launch under way through a service on the shared stores removes nothing
  the launch needs (the release goes live whole, check passes).
- Never shown: the bucket's secret key and the database's password appear in no output of any
  command or of the service.
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "engines"))
from ceph_gateway import CephGateway  # noqa: E402
from postgres_server import PostgresServer, query  # noqa: E402
from vok_host_support import (Host, RunningLaunch, launch_env, project, run,  # noqa: E402
                              write)

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
PASSWORD = "Pg-pa55word-never-shown"
SHOWN = []  # every output of vok-host, looked through for secrets at the end


def vok_host(*args, env=None, expect=0):
    done = subprocess.run([VOK_HOST, *args], capture_output=True, text=True, timeout=120,
                          env=env)
    SHOWN.append(done.stdout + done.stderr)
    assert done.returncode == expect, (args, done.returncode, done.stdout, done.stderr)
    return done



class Stores:
    """A configuration of shared stores: a database of its own in the server, the gateway's
    bucket (shared by every Stores of the run), the credentials in a file beside the
    configuration."""

    def __init__(self, root, gateway, server):
        self.uri = server.new_database()
        self.root = root
        self.credentials = os.path.join(root, "s3-credentials")
        write(self.credentials, (f"[default]\naws_access_key_id = {gateway.access_key}\n"
                                 f"aws_secret_access_key = {gateway.secret_key}\n").encode())
        self.config = os.path.join(root, "vok-host.conf")
        write(self.config, (f"# shared stores\nparts = s3://{gateway.bucket}\n"
                            f"s3-endpoint = {gateway.endpoint}\n"
                            f"s3-credentials-file = {self.credentials}\n"
                            f"metadata = {self.uri}&password={PASSWORD}\n"
                            # The service's own, which the commands pass over.
                            "drain-seconds = 5\nstall-seconds = 30\n").encode())
        self.data = os.path.join(root, "instance")

    def run(self, *args, expect=0):
        return vok_host(*args, "--config", self.config, "--data", self.data, expect=expect)


def commands(gateway, server, root):
    stores = Stores(os.path.join(root, "commands"), gateway, server)
    key = stores.run("keys", "add", "--label", "ci").stdout.strip().splitlines()[-1]
    stores.run("teams", "add", "web", "--name", "Web team")
    stores.run("teams", "add-key", "web", "1")
    stores.run("teams", "require", "team.test", "web")
    assert "web\tWeb team" in stores.run("teams", "list").stdout
    assert "\tactive\tci" in stores.run("keys", "list").stdout
    stores.run("admin-token")
    assert query(stores.uri, "SELECT id, label FROM api_keys") == [["1", "ci"]]
    assert query(stores.uri, "SELECT domain, team FROM team_domains") == [["team.test", "web"]]
    assert query(stores.uri, "SELECT count(*) FROM settings WHERE name = 'admin_token_hash'") == [["1"]]
    # The instance's folder holds what is its own only.
    assert not os.path.exists(os.path.join(stores.data, "metadata.sqlite3")), os.listdir(stores.data)
    assert not os.path.exists(os.path.join(stores.data, "parts")), os.listdir(stores.data)
    # The same stores as options, the credentials from the environment.
    env = dict(os.environ, AWS_ACCESS_KEY_ID=gateway.access_key,
               AWS_SECRET_ACCESS_KEY=gateway.secret_key)
    listed = vok_host("keys", "list", "--data", stores.data, "--parts", f"s3://{gateway.bucket}",
                      "--s3-endpoint", gateway.endpoint, "--metadata", stores.uri, env=env)
    assert "\tactive\tci" in listed.stdout
    checked = vok_host("check", "--data", stores.data, "--parts", f"s3://{gateway.bucket}",
                       "--s3-endpoint", gateway.endpoint, "--metadata", stores.uri, env=env)
    assert "0 releases checked: all whole" in checked.stdout, checked.stdout
    return key


def refusals(gateway, server, root):
    stores = Stores(os.path.join(root, "refusals"), gateway, server)
    bucket = ["--parts", f"s3://{gateway.bucket}", "--s3-endpoint", gateway.endpoint]
    cases = [
        # (arguments, exit status, what the message must say)
        (["keys", "list", *bucket, "--aws-secret-access-key", gateway.secret_key], 2,
         "never taken on the command line"),
        (["keys", "list", "--metadata", f"{stores.uri}&password={PASSWORD}"], 2, "--config"),
        (["migrate", "--metadata", f"postgresql://vok:{PASSWORD}@127.0.0.1:1/x"], 2, "--config"),
        (["keys", "list", *bucket], 2, "AWS_ACCESS_KEY_ID"),
        (["keys", "list", "--parts", "/srv/parts"], 2, "s3://BUCKET"),
        (["gc", "--s3-endpoint", gateway.endpoint], 2, "goes with parts"),
        (["backup", os.path.join(root, "backup"), "--config", stores.config], 1,
         "back the bucket and the database up with their own tools"),
        (["restore", os.path.join(root, "backup"), "--config", stores.config], 1,
         "restore the bucket and the database"),
        (["copy", "--config", stores.config], 2, "--from DIR"),
        (["copy", "--from", root, "--config", stores.config], 1, "not a data folder"),
    ]
    for arguments, status, says in cases:
        done = vok_host(*arguments, expect=status)
        assert says in done.stdout + done.stderr, (arguments, done.stdout, done.stderr)
    assert not os.path.exists(os.path.join(root, "backup"))


def folder_with_sites(root):
    """A data folder as one machine makes it: two sites through real launches, one of them
    released twice, a team, a revoked key. Gives the folder and what its sites serve."""
    data = os.path.join(root, "folder")
    host = Host(VOK_HOST, data)
    try:
        key = host.add_key("launches")
        host.add_key("gone")
        host.command("keys", "revoke", "2")
        host.command("teams", "add", "ops")
        host.command("teams", "add-key", "ops", "1")
        env = launch_env(root, host, key)
        one = project(os.path.join(root, "one"), "one.test", host.api_port,
                      {"index.html": b"<h1>one, first</h1>"})
        run(VOK, "launch", one, env=env)
        one_files = {"index.html": b"<h1>one, second</h1>", "photo.bin": os.urandom(300_000)}
        project(one, "one.test", host.api_port, one_files)
        run(VOK, "launch", one, env=env)
        two_files = {"index.html": b"<h1>two</h1>", "big.bin": os.urandom(9 << 20)}
        run(VOK, "launch", project(os.path.join(root, "two"), "two.test", host.api_port,
                                   two_files), env=env)
    finally:
        host.stop()
    return data, key, {"one.test": one_files, "two.test": two_files}


def copy(gateway, server, root):
    data, key, sites = folder_with_sites(root)
    stores = Stores(os.path.join(root, "copy"), gateway, server)
    parts_in_folder = sum(len(files) for name, _, files in os.walk(os.path.join(data, "parts"))
                          if len(os.path.basename(name)) == 2)
    first = stores.run("copy", "--from", data)
    assert f"Copied {parts_in_folder} parts" in first.stdout, (parts_in_folder, first.stdout)
    assert "2 domains with 3 releases" in first.stdout, first.stdout
    again = stores.run("copy", "--from", data)
    assert "Copied 0 parts" in again.stdout and "; 0 rows added" in again.stdout, again.stdout
    assert f"{parts_in_folder} were there already" in again.stdout, again.stdout

    checked = stores.run("check")
    assert "3 releases checked: all whole" in checked.stdout, checked.stdout
    folder_keys = vok_host("keys", "list", "--data", data).stdout
    shared_keys = stores.run("keys", "list").stdout
    assert shared_keys == folder_keys, (shared_keys, folder_keys)
    assert stores.run("teams", "list").stdout == vok_host("teams", "list", "--data", data).stdout
    assert query(stores.uri, "SELECT d.name, d.live FROM domains d ORDER BY d.name") == \
        [["one.test", "2"], ["two.test", "1"]]
    # A key made now is numbered after the copied ones.
    stores.run("keys", "add", "--label", "after the copy")
    assert query(stores.uri, "SELECT max(id) FROM api_keys") == [["3"]]

    # A service on the shared stores serves what the folder served; the folder's key publishes
    # its domain through it, and a rollback through the command line is served.
    # (Each instance reads parts through its local cache once that is in; these reads go to
    # the bucket.)
    host = Host(VOK_HOST, stores.data, "--config", stores.config)
    try:
        for domain, files in sites.items():
            for path, content in files.items():
                status, _, body = host.request("GET", "/" + path, domain)
                assert (status, body) == (200, content), (domain, path, status, body[:60])
        stores.run("rollback", "one.test")
        deadline = time.monotonic() + 5
        while host.request("GET", "/index.html", "one.test")[2] != b"<h1>one, first</h1>":
            assert time.monotonic() < deadline, "the rollback was not served"
            time.sleep(0.05)
        env = launch_env(root, host, key)
        relaunched = project(os.path.join(root, "one"), "one.test", host.api_port,
                             {"index.html": b"<h1>one, on shared stores</h1>"})
        run(VOK, "launch", relaunched, env=env)
        assert host.request("GET", "/index.html", "one.test")[2] == b"<h1>one, on shared stores</h1>"
    finally:
        host.stop()
        SHOWN.append("".join(host.output))
    return stores, key


def gc(stores, key, root):
    # A lease held by a gc elsewhere: refused, nothing removed.
    query(stores.uri, "INSERT INTO leases (name, holder, expires) "
                      "VALUES ('gc', 'gc.example, process 7', now() + interval '1 minute')")
    refused = stores.run("gc", expect=1)
    assert "another gc runs" in refused.stderr and "gc.example, process 7" in refused.stderr, \
        refused.stderr
    assert "Removed" not in refused.stdout, refused.stdout
    query(stores.uri, "DELETE FROM leases")

    # Two at once: never both at work.
    runs = [subprocess.Popen([VOK_HOST, "gc", "--config", stores.config, "--data", stores.data],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for _ in range(2)]
    outcomes = [(run.wait(timeout=120), *run.communicate()) for run in runs]
    SHOWN.extend(out + err for _, out, err in outcomes)
    worked = [out for code, out, _ in outcomes if code == 0]
    assert worked, outcomes
    for code, out, err in outcomes:
        assert code == 0 or "another gc runs" in err, (code, out, err)
    assert query(stores.uri, "SELECT count(*) FROM leases") == [["0"]]

    # Beside a launch under way through a service on the shared stores.
    host = Host(VOK_HOST, stores.data, "--config", stores.config)
    try:
        files = {"index.html": b"<h1>busy</h1>",
                 **{f"blob-{i}.bin": os.urandom(1 << 20) for i in range(24)}}
        folder = project(os.path.join(root, "busy"), "busy.test", host.api_port, files)
        launch = RunningLaunch(VOK, folder, launch_env(root, host, key))
        assert launch.uploading.wait(60), "".join(launch.lines)
        collected = stores.run("gc")
        assert "Removed 0 parts" in collected.stdout, collected.stdout
        assert "leftovers" in collected.stdout, collected.stdout
        status, output = launch.finish()
        assert status == 0, output
        for path, content in files.items():
            status, _, body = host.request("GET", "/" + path, "busy.test")
            assert (status, body) == (200, content), (path, status)
    finally:
        host.stop()
        SHOWN.append("".join(host.output))
    checked = stores.run("check")
    assert "all whole" in checked.stdout, checked.stdout


def main():
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="vok-shared-") as root, \
            CephGateway() as gateway, PostgresServer() as server:
        engines = time.monotonic()
        commands(gateway, server, root)
        refusals(gateway, server, root)
        stores, key = copy(gateway, server, root)
        gc(stores, key, root)
        for shown in SHOWN:
            assert gateway.secret_key not in shown, shown
            assert PASSWORD not in shown, shown
        print(f"shared stores test: {time.monotonic() - started:.1f} s "
              f"({engines - started:.1f} s to start the engines)")


if __name__ == "__main__":
    main()

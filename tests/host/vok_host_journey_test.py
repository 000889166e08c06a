"""A user's way to a site of their own with vok and vok-host, inside a private keyring session:

    with_keyring.sh python3 vok_host_journey_test.py VOK_HOST VOK

vok asks vok-host for a key, the operator approves the code that vok shows, vok stores the key
in the Secret Service; a launch then finds that key, is told that the domain belongs to a team,
lists the key's teams, and goes live once the team is given. Another key cannot take the domain.
"""

import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from vok_host_support import Host, project, request_key, run

VOK_HOST, VOK = sys.argv[1], sys.argv[2]
DOMAIN = "shop.test"


def main():
    root = tempfile.mkdtemp(prefix="vok-host-journey-")
    host = None
    try:
        host = Host(VOK_HOST, os.path.join(root, "data"))
        service = f"127.0.0.1:{host.api_port}"
        env = dict(os.environ, NO_COLOR="1", VOK_EXTRA_CA_FILE=host.ca_file)
        env.pop("VOK_API_KEY", None)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)

        # vok asks for a key and waits; the operator approves the code it shows.
        asking = subprocess.Popen([VOK, "key", "request", service], env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        shown = None
        for line in asking.stdout:
            found = re.search(r"Request ID: (\S+)", line)
            if found:
                shown = found[1]
                break
        assert shown, "vok showed no request ID"
        waiting = host.command("keys", "requests").stdout
        assert shown in waiting and "waiting" in waiting, waiting
        assert host.command("keys", "approve", "WRONG-CODE", check=False).returncode == 1
        host.command("keys", "approve", shown.lower())
        rest = asking.stdout.read()
        assert asking.wait(30) == 0, rest
        assert f"Stored the API key for {service}" in rest, rest
        assert service in run(VOK, "key", "list", env=env).stdout
        # Collected once: the request is gone.
        assert "No key requests" in host.command("keys", "requests").stdout

        # The domain belongs to a team the new key is a member of.
        key_id = host.command("keys", "list").stdout.strip().splitlines()[-1].split("\t")[0]
        host.command("teams", "add", "team-7", "--name", "Marketing")
        host.command("teams", "add-key", "team-7", key_id)
        host.command("teams", "require", DOMAIN, "team-7")

        folder = project(os.path.join(root, "site"), DOMAIN, host.api_port,
                         {"index.html": b"<h1>Shop</h1>"})
        asked = run(VOK, "launch", folder, env=env, check=False)
        assert asked.returncode == 2, asked.stdout + asked.stderr
        assert "team-7" in asked.stderr and "Marketing" in asked.stderr, asked.stderr
        launched = run(VOK, "launch", folder, "--team", "team-7", env=env)
        assert f"{DOMAIN} is live" in launched.stdout, launched.stdout
        deadline = time.monotonic() + 5
        while host.request("GET", "/", f"{DOMAIN}.localhost")[2] != b"<h1>Shop</h1>":
            assert time.monotonic() < deadline, "the site is not served"
            time.sleep(0.1)

        # A key of no team is refused the domain, with the reason.
        other = dict(env, VOK_API_KEY=host.add_key("other"))
        refused = run(VOK, "launch", folder, "--team", "team-7", env=other, check=False)
        assert refused.returncode == 1, refused.stdout + refused.stderr
        assert "not a member of team team-7" in refused.stdout + refused.stderr, refused.stdout

        host.stop()
        host = None

        # A configuration file: its settings hold where the command line gives none, and an
        # unknown one stops the start. Here a poll for a key is held one second before its 408.
        config = os.path.join(root, "vok-host.conf")
        with open(config, "w") as f:
            f.write("# a test's settings\nkey-poll-seconds = 1\nthreads = 2\n")
        host = Host(VOK_HOST, os.path.join(root, "data"), "--config", config)
        asked = request_key(host)
        started = time.monotonic()
        context = ssl.create_default_context(cafile=host.ca_file)
        poll = f"https://127.0.0.1:{host.api_port}{asked[6]}?secret={urllib.parse.quote(asked[7], safe='')}"
        try:
            urllib.request.urlopen(poll, context=context, timeout=30)
            raise AssertionError("an unapproved poll was answered")
        except urllib.error.HTTPError as error:
            assert error.code == 408, error.code
        held = time.monotonic() - started
        assert 0.9 <= held < 5, f"the poll was held {held:.1f} s"
        host.stop()
        host = None
        with open(config, "a") as f:
            f.write("colour = blue\n")
        bad = run(VOK_HOST, "serve", "--config", config, "--data", os.path.join(root, "data"), check=False)
        assert bad.returncode == 2 and 'unknown setting "colour = blue"' in bad.stderr, bad.stderr
        print("ok: key requested and approved, team chosen, site live, outsider refused, "
              "configuration read")
    finally:
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()

"""The real app publishes to a real vok-host: the project is given on the command line, its
key is in the (private) keyring, the user presses the site's Start button, and the site is then
served by vok-host. Saves a screenshot of the window after the launch.

    with_keyring.sh python3 vok_host_test.py VANTRE_VOK VOK_E2E_SETUP VOK_HOST VOK SCREENSHOT_DIR
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import harness
from harness import App

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host"))
from vok_host_support import Host, write  # noqa: E402

EXECUTABLE, SETUP, VOK_HOST, VOK, SCREENSHOTS = sys.argv[1:6]
DOMAIN = "window.test"


def test_launch_from_the_window(desktop):
    root = tempfile.mkdtemp(prefix="vok-e2e-host-")
    host = app = None
    try:
        host = Host(VOK_HOST, os.path.join(root, "data"))
        service = f"127.0.0.1:{host.api_port}"
        key = host.add_key("window")
        subprocess.run([VOK, "key", "set", service], input=key + "\n", text=True, check=True,
                       capture_output=True)
        project = os.path.join(root, "window-site")
        write(os.path.join(project, "public", "index.html"), b"<h1>From the window</h1>")
        write(os.path.join(project, "package.json"),
              ('{"name": "window-site", "vok": {"directory": "public", "sites": '
               '{"demo": {"domain": "%s", "service": "%s"}}}}' % (DOMAIN, service)).encode())

        app = App(EXECUTABLE, SETUP, desktop, extra_env={"VOK_EXTRA_CA_FILE": host.ca_file})
        app.start(project)
        tree = harness.accessible_app()
        harness.press(harness.find_node(tree, "push button", "Start demo", timeout=20))
        harness.wait_until(lambda: host.request("GET", "/", DOMAIN)[2] == b"<h1>From the window</h1>",
                           timeout=30, what=f"the site served by vok-host\n{app.log()}")
        # Only the public folder went out.
        assert host.request("GET", "/package.json", DOMAIN)[0] == 404
        time.sleep(0.5)
        harness.save_png(harness.window_pixels(app.window),
                         os.path.join(SCREENSHOTS, "window-launched.png"))
        print(f"the window's launch is live on vok-host (screenshot in {SCREENSHOTS})", flush=True)
    finally:
        if app:
            app.close()
        if host:
            host.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    harness.main([test_launch_from_the_window], accessibility=True)

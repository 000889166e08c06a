"""The real app follows the desktop's light or dark setting while it runs: a portal stand-in in
another process changes org.freedesktop.appearance color-scheme, and the window's pixels go
dark and light again.

    dbus-run-session -- python3 portal_test.py VANTRE_VOK VOK_E2E_SETUP
"""

import os
import subprocess
import sys

import harness
from harness import App

EXECUTABLE, SETUP = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))


def lightness(app):
    return harness.mean_lightness(harness.window_pixels(app.window))


def test_follows_the_portal_both_ways(desktop):
    portal = subprocess.Popen([sys.executable, os.path.join(HERE, "portal_standin.py"), "2"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    app = App(EXECUTABLE, SETUP, desktop)
    try:
        assert portal.stdout.readline().strip() == "ready"
        app.start()
        light = harness.wait_until(lambda: (v := lightness(app)) > 170 and v, what="a light window")

        def change(value):
            portal.stdin.write(f"{value}\n")
            portal.stdin.flush()

        change(1)
        dark = harness.wait_until(lambda: (v := lightness(app)) < 90 and v, what="a dark window")
        change(2)
        again = harness.wait_until(lambda: (v := lightness(app)) > 170 and v,
                                   what="a light window again")
        print(f"lightness: light {light:.0f}, dark {dark:.0f}, light again {again:.0f}", flush=True)
        assert "Cannot follow" not in app.log(), app.log()
    finally:
        app.close()
        portal.stdin.close()
        portal.wait(5)


if __name__ == "__main__":
    harness.main([test_follows_the_portal_both_ways])

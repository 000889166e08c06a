"""Quitting the real app, each way a user quits, while a task that ignores SIGTERM runs.

Every way must end the app with status 0 after the task's process is gone (SIGTERM, then
SIGKILL after the grace), with nothing left behind.

    dbus-run-session -- python3 quit_test.py VANTRE_VOK VOK_E2E_SETUP
"""

import signal
import sys
import time

import harness
from harness import App

EXECUTABLE, SETUP = sys.argv[1], sys.argv[2]


def start_stubborn_task(app):
    root = harness.accessible_app()
    harness.press(harness.find_node(root, "push button", "Start stubborn"))
    # The stand-in Bun execs into a sleep that ignores SIGTERM.
    pid = harness.wait_until(lambda: next(iter(app.children()), None), what="the task's process")
    # Until its shell has set the trap, SIGTERM would end it: a quit must find it ignoring.
    harness.wait_until(lambda: ignores_sigterm(pid), what="the task to ignore SIGTERM")
    harness.find_node(root, "push button", "Stop stubborn")
    return pid


def ignores_sigterm(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("SigIgn:"):
                return bool(int(line.split()[1], 16) & (1 << (signal.SIGTERM - 1)))
    return False


def quit_and_check(desktop, way, quit):
    app = App(EXECUTABLE, SETUP, desktop)
    try:
        app.start()
        task = start_stubborn_task(app)
        asked = time.monotonic()
        quit(app)
        # The window goes at once, the process once the task is gone.
        harness.wait_until(lambda: harness.find_window(harness.APP_TITLE) is None, timeout=1.5,
                           what=f"the window to go ({way})")
        status = app.wait_exit(15)
        took = time.monotonic() - asked
        log = app.log()
        assert status == 0, f"{way}: exit status {status}\n{log}"
        assert not harness.process_alive(task), f"{way}: the task's process {task} outlived the app"
        # SIGTERM is ignored, so only the kill after the grace can have ended it.
        assert took >= 1.5, f"{way}: ended after {took:.2f} s, before the kill's grace"
        assert "invalid pointer" not in log, log
        print(f"{way}: exit 0 after {took:.2f} s, task {task} gone", flush=True)
    finally:
        app.close()


def test_ctrl_q(desktop):
    quit_and_check(desktop, "Ctrl+Q", lambda app: harness.press_keys(app.window, "ctrl+q"))


def test_file_menu_quit(desktop):
    def quit(app):
        harness.press_keys(app.window, "alt+f")
        root = harness.accessible_app()
        harness.press(harness.find_node(root, "menu item", "Quit"))
    quit_and_check(desktop, "File > Quit", quit)


def test_close_request(desktop):
    quit_and_check(desktop, "close request", lambda app: harness.send_close_request(app.window))


if __name__ == "__main__":
    harness.main([test_ctrl_q, test_file_menu_quit, test_close_request], accessibility=True)

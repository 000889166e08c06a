"""The real app read through the accessibility bus, as a screen reader reads it.

The home screen, the settings form (opened by launching a site without an API key) and the
launch view: every control that takes the focus has a fitting role and a name, nothing that is
named is a filler, rows, tiles, cards and steps are list items in named lists, and the control
that Tab moves the focus to is reported focused.

    dbus-run-session -- python3 accessibility_test.py VANTRE_VOK VOK_E2E_SETUP
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import harness
from harness import App

EXECUTABLE, SETUP = sys.argv[1], sys.argv[2]

# What a control may not be called: the roles of containers that stand for nothing.
UNFIT = {"filler", "panel", "unknown", "invalid", "redundant object"}
# Nothing listens on it: a launch to it fails at once, after its build.
SERVICE = "https://127.0.0.1:9"


def info(node):
    return f"[{node.getRoleName()}] {node.name!r} ({node.description!r})"


def states(node):
    return node.getState()


def has_state(node, state):
    try:
        return states(node).contains(state)
    except Exception:
        return False


def check_tree(root, where):
    """Every focusable control has a fitting role and a name; no named node is a filler."""
    import pyatspi
    problems = []
    count = 0
    for node in harness.walk(root):
        try:
            role = node.getRoleName()
            name = node.name or ""
        except Exception:
            continue
        count += 1
        if has_state(node, pyatspi.STATE_FOCUSABLE):
            if role in UNFIT:
                problems.append(f"a focusable {info(node)}")
            if not name.strip():
                problems.append(f"a focusable control without a name: {info(node)}")
        elif name.strip() and role in UNFIT:
            problems.append(f"a named {info(node)}")
    assert count > 10, f"{where}: only {count} nodes shown"
    assert not problems, f"{where}:\n  " + "\n  ".join(problems)
    print(f"{where}: {count} nodes, each with a fitting role", flush=True)


def children_of_role(node, role):
    return [n for n in harness.walk(node) if n is not node and n.getRoleName() == role]


def focused(root):
    import pyatspi
    return [n for n in harness.walk(root) if has_state(n, pyatspi.STATE_FOCUSED)]


def tab_until(app, root, matches, what, presses=30, never=()):
    """Presses Tab until the focused control matches; each stop on the way is reported
    focused, alone, with a fitting role and a name, and none is named in never (Tab goes
    through the window as it reads)."""
    stops = []
    for _ in range(presses):
        harness.press_keys(app.window, "Tab")
        nodes = harness.wait_until(lambda: (f := focused(root)) and f, timeout=5,
                                   what=f"a focused control after {stops}")
        assert len(nodes) == 1, f"{len(nodes)} focused: {[info(n) for n in nodes]}"
        node = nodes[0]
        stops.append(info(node))
        assert node.getRoleName() not in UNFIT, f"focus on {info(node)}"
        assert node.name.strip(), f"focus on a control without a name: {info(node)}"
        assert node.name not in never, f"Tab stops at {info(node)} before {what}: {stops}"
        if matches(node):
            print(f"Tab stops to {what}: " + ", ".join(stops), flush=True)
            return node
    raise AssertionError(f"Tab never reached {what}: {stops}")


def start_keyring(home):
    """A Secret Service on the session bus, with its login keyring unlocked."""
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"))
    os.makedirs(env["XDG_DATA_HOME"])
    os.makedirs(env["XDG_RUNTIME_DIR"], 0o700)
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                   input=b"vok-test-keyring", env=env, check=True, capture_output=True)


def test_home_screen(desktop):
    import pyatspi
    app = App(EXECUTABLE, SETUP, desktop, setup_args=("--missing", "gone"))
    try:
        app.start()
        root = harness.accessible_app()
        projects = harness.find_node(root, "list", "Projects")
        harness.wait_until(lambda: len(children_of_role(projects, "list item")) >= 9,
                           what="the rows of the projects")
        check_tree(root, "home screen")

        # Each project is an item of the list, holding its rows: items named by their title and
        # described by what they are.
        blog = harness.find_node(projects, "list item", "blog")
        assert blog.description == "Project", info(blog)
        rows = {(n.name, n.description) for n in children_of_role(blog, "list item")}
        for expected in [("build", "Task"), ("serve", "Task"), ("stubborn", "Task"),
                         ("blog.example", "Site, blog.example")]:
            assert expected in rows, f"{expected} not among {rows}"
        portfolio = harness.find_node(projects, "list item", "portfolio")
        launch = harness.find_node(portfolio, "list item", "Launch")
        assert "site" in launch.description, info(launch)
        gone = harness.find_node(projects, "list item", "gone")
        assert gone.description.startswith("Import failed: package.json not found"), info(gone)
        for button in ("Retry", "Dismiss"):
            harness.find_node(gone, "push button", button)
        for button in ("Create", "Import", "Settings", "Start build", "Project actions"):
            harness.find_node(root, "push button", button)
        harness.find_node(root, "separator", "Resize the project list")

        # Tab goes from control to control, each reported; Enter on a task's row selects it.
        row = tab_until(app, root, lambda n: n.getRoleName() == "list item" and n.name == "build",
                        "the build task's row", never=("Settings",))
        assert has_state(row, pyatspi.STATE_FOCUSED), info(row)
        assert not has_state(row, pyatspi.STATE_SELECTED), info(row)
        harness.press_keys(app.window, "Return")
        harness.wait_until(lambda: has_state(row, pyatspi.STATE_SELECTED),
                           what="the row to be selected")
        header = harness.find_node(root, "heading", "build")
        assert header.description == "eleventy", info(header)
        harness.find_node(root, "label", "Task not started yet")
        # Space runs it; its output is a text named after it.
        harness.press_keys(app.window, "space")
        harness.find_node(root, "text", "Output of build")
        assert has_state(row, pyatspi.STATE_FOCUSED), "the focus stays on the row"
        check_tree(root, "task output")
    finally:
        app.close()


def test_settings_form_and_launch_view(desktop):
    import pyatspi
    keyring = tempfile.mkdtemp(prefix="vok-keyring-")
    start_keyring(keyring)
    app = App(EXECUTABLE, SETUP, desktop, setup_args=("--service", SERVICE))
    try:
        app.start()
        root = harness.accessible_app()
        # Launching a site without a key for its service opens the settings with a banner.
        harness.press(harness.find_node(root, "push button", "Start blog.example"))
        form = harness.find_node(root, "form", "Settings", timeout=20)
        harness.find_node(form, "heading", "Settings")
        banner = harness.find_node(form, "notification")
        assert "API key" in banner.name, info(banner)
        keys = harness.find_node(form, "list", "API Keys")
        service = SERVICE.removeprefix("https://")
        card = harness.find_node(keys, "list item", service)
        harness.find_node(card, "text", "Service Domain")
        harness.find_node(card, "password text", "API Key")
        for button in ("Request API Key", "Manage API Keys", "Remove"):
            harness.find_node(card, "push button", button)
        for button in ("Add", "Cancel", "Save", "Close"):
            harness.find_node(form, "push button", button)
        check_tree(root, "settings form")

        # Tab reaches the key's field, reported as focused; the key typed into it is saved, and
        # the launch that waited for it goes on.
        field = tab_until(app, root,
                          lambda n: n.getRoleName() == "password text" and n.name == "API Key",
                          "the API key field", never=("Save", "Cancel"))
        assert has_state(field, pyatspi.STATE_FOCUSED), info(field)
        subprocess.run(["xdotool", "type", "--delay", "20", "e2e-key"], check=True)
        harness.wait_until(lambda: field.queryText().characterCount == len("e2e-key"),
                           what="the typed key")
        harness.press(harness.find_node(form, "push button", "Save"))

        # The launch view: a heading for the site and its steps as items of a list; the launch
        # fails at the service that is not there.
        steps = harness.find_node(root, "list", "Launch steps", timeout=20)
        header = harness.find_node(root, "heading", "blog.example")
        assert header.description == "blog.example", info(header)

        def failed_step():
            for node in children_of_role(steps, "list item"):
                if node.description.startswith("Failed"):
                    return node
            return None
        failed = harness.wait_until(failed_step, timeout=30, what="a failed step")
        items = [info(n) for n in children_of_role(steps, "list item")]
        print("launch steps: " + ", ".join(items), flush=True)
        assert len(items) >= 2, items
        assert all(n.name.strip() for n in children_of_role(steps, "list item")), items
        assert "Discovering protocol" in failed.name, info(failed)
        site = harness.find_node(root, "list item", "blog.example")
        assert has_state(site, pyatspi.STATE_SELECTED), info(site)
        assert site.description == "Site, Failed", info(site)
        check_tree(root, "launch view")

        # The timeline takes the focus, so that keys scroll it, and says so.
        timeline = tab_until(app, root, lambda n: n.getRoleName() == "list"
                             and n.name == "Launch steps", "the launch steps")
        assert has_state(timeline, pyatspi.STATE_FOCUSED), info(timeline)
    finally:
        app.close()
        shutil.rmtree(keyring, ignore_errors=True)


if __name__ == "__main__":
    harness.main([test_home_screen, test_settings_form_and_launch_view], accessibility=True)

"""The real app on a real X server, as a user meets it.

Each test runs inside its own D-Bus session (ctest starts it under dbus-run-session). A Desktop
starts Xvfb and, when asked, the accessibility bus; an App is the real executable with a
private HOME, started on that display. The window is read through the accessibility bus
(pyatspi), its pixels through Xlib, and it is driven with key presses (xdotool, through XTEST,
as a keyboard would) and window-manager messages (a WM_DELETE_WINDOW client message, as a
window manager's close button sends it).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

APP_TITLE = "Vantre Vok 0.0.4"


def wait_until(condition, timeout=10.0, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class Desktop:
    """Xvfb, and optionally the accessibility bus, for the length of a test."""

    def __init__(self, accessibility=False, size="1400x900"):
        self.accessibility = accessibility
        self.size = size
        self.display = None
        self._processes = []

    def __enter__(self):
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise SystemExit("run inside dbus-run-session")
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{self.size}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self._processes.append(xvfb)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"
        os.environ["DISPLAY"] = self.display
        if self.accessibility:
            launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._processes.append(launcher)
            wait_until(self._accessibility_bus_ready, what="the accessibility bus")
        return self

    @staticmethod
    def _accessibility_bus_ready():
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], capture_output=True)
        return result.returncode == 0

    def __exit__(self, *exc):
        for process in reversed(self._processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
        return False


class App:
    """The real vantre-vok executable with a private HOME on the desktop's display."""

    def __init__(self, executable, setup_tool, desktop, extra_env=None, setup_args=()):
        self.executable = executable
        self.desktop = desktop
        self.home = tempfile.mkdtemp(prefix="vok-e2e-")
        runtime = os.path.join(self.home, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
            "QT_QPA_PLATFORM": "xcb",
            "DISPLAY": desktop.display,
        })
        if desktop.accessibility:
            self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        if extra_env:
            self.env.update(extra_env)
        result = subprocess.run([setup_tool, os.path.join(self.home, "sites"), *setup_args],
                                env=self.env, capture_output=True, text=True, check=True)
        self.project_paths = result.stdout.split()
        self.log_path = os.path.join(self.home, "app.log")
        self.process = None

    def start(self, *arguments):
        self._log = open(self.log_path, "w")
        self.process = subprocess.Popen([self.executable, *arguments], env=self.env,
                                        stdout=self._log, stderr=subprocess.STDOUT)
        self.window = wait_until(lambda: find_window(APP_TITLE), timeout=20,
                                 what="the main window")
        return self

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def children(self):
        """Process ids whose parent is the app."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == self.process.pid:
                found.append(int(entry))
        return found

    def wait_exit(self, timeout):
        return self.process.wait(timeout)

    def close(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        if getattr(self, "_log", None):
            self._log.close()
        shutil.rmtree(self.home, ignore_errors=True)


def process_alive(pid):
    """Whether pid names a process that has not ended (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


# --- X: windows, pixels, keys -------------------------------------------------------------

def _display():
    from Xlib import display
    return display.Display(os.environ["DISPLAY"])


def find_window(title):
    """The mapped top-level window with that title, or None."""
    d = _display()
    try:
        name_atom = d.intern_atom("_NET_WM_NAME")
        utf8 = d.intern_atom("UTF8_STRING")
        for window in d.screen().root.query_tree().children:
            try:
                if window.get_attributes().map_state != 2:  # IsViewable
                    continue
                prop = window.get_full_property(name_atom, utf8)
                name = prop.value.decode() if prop else window.get_wm_name()
            except Exception:
                continue
            if name == title:
                return window.id
        return None
    finally:
        d.close()


def send_close_request(window_id):
    """What a window manager's close button does: a WM_DELETE_WINDOW client message."""
    from Xlib import X
    from Xlib.protocol import event
    d = _display()
    try:
        window = d.create_resource_object("window", window_id)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        message = event.ClientMessage(window=window, client_type=protocols,
                                      data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        # A round trip, not a flush: a request still unread when the connection closes may be
        # dropped by a busy server.
        d.sync()
    finally:
        d.close()


def window_pixels(window_id):
    """The window's content as rows of (r, g, b)."""
    from Xlib import X
    d = _display()
    try:
        window = d.create_resource_object("window", window_id)
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        data = image.data
        stride = len(data) // geometry.height
        rows = []
        for y in range(geometry.height):
            row = []
            for x in range(geometry.width):
                b, g, r = data[y * stride + 4 * x:y * stride + 4 * x + 3]
                row.append((r, g, b))
            rows.append(row)
        return rows
    finally:
        d.close()


def save_png(rows, path):
    """Writes rows of (r, g, b) as an 8-bit RGB PNG."""
    import struct
    import zlib

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(value for pixel in row for value in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
                + chunk(b"IEND", b""))


def mean_lightness(rows, step=7):
    """Mean of (r+g+b)/3 over a grid of the pixels, 0 to 255."""
    total = count = 0
    for y in range(0, len(rows), step):
        for x in range(0, len(rows[y]), step):
            r, g, b = rows[y][x]
            total += (r + g + b) / 3
            count += 1
    return total / count


def press_keys(window_id, *keys):
    """Keys through XTEST into the focused window, as typed on a keyboard."""
    subprocess.run(["xdotool", "windowfocus", "--sync", str(window_id)], check=True,
                   capture_output=True)
    for key in keys:
        subprocess.run(["xdotool", "key", key], check=True, capture_output=True)
        time.sleep(0.15)


# --- Accessibility -------------------------------------------------------------------------

def accessible_app(name="vok", timeout=20):
    import pyatspi

    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and child.name == name:
                return child
        return None
    return wait_until(find, timeout=timeout, what="the app on the accessibility bus")


def showing(node):
    import pyatspi
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node, only_showing=True):
    """Every node under node (itself included) that is on screen."""
    stack = [node]
    while stack:
        current = stack.pop()
        if current is None or (only_showing and current is not node and not showing(current)):
            continue
        yield current
        try:
            count = current.childCount
        except Exception:
            continue
        for i in reversed(range(count)):
            try:
                stack.append(current.getChildAtIndex(i))
            except Exception:
                pass


def find_node(root, role=None, name=None, timeout=10.0):
    def look():
        for node in walk(root):
            try:
                if (role is None or node.getRoleName() == role) and (name is None or node.name == name):
                    return node
            except Exception:
                continue
        return None
    return wait_until(look, timeout=timeout, what=f"{role or 'a node'} named {name!r}")


def press(node):
    """Runs the node's first action (a button's press)."""
    actions = node.queryAction()
    actions.doAction(0)


def main(tests, accessibility=False):
    """Runs the test functions on one desktop (the accessibility bus, once read, cannot be
    changed within a process); exits 1 when one fails."""
    failed = []
    with Desktop(accessibility=accessibility) as desktop:
        for test in tests:
            print(f"--- {test.__name__}", flush=True)
            try:
                test(desktop)
                print(f"ok {test.__name__}", flush=True)
            except Exception:  # noqa: BLE001 - a test's failure of any kind
                import traceback
                traceback.print_exc()
                failed.append(test.__name__)
    if failed:
        print("FAILED: " + ", ".join(failed), flush=True)
        sys.exit(1)
    sys.exit(0)

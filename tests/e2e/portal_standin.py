"""A stand-in for the desktop portal's Settings interface, in a process of its own on the
session bus: owns org.freedesktop.portal.Desktop, answers Read for the appearance's
color-scheme, and emits SettingChanged for each value written to its standard input
(one number a line: 0 no preference, 1 dark, 2 light). Prints "ready" once it owns the name.

    python3 portal_standin.py INITIAL_VALUE
"""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

GROUP = "org.freedesktop.appearance"
KEY = "color-scheme"
INTERFACE = "org.freedesktop.portal.Settings"


class Settings(dbus.service.Object):
    def __init__(self, bus, value):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.value = value

    @dbus.service.method(INTERFACE, in_signature="ss", out_signature="v")
    def Read(self, group, key):
        if group != GROUP or key != KEY:
            raise dbus.exceptions.DBusException("Requested setting not found",
                                                name="org.freedesktop.portal.Error.NotFound")
        # Older portals answer with the value in a variant in a variant.
        return dbus.UInt32(self.value, variant_level=1)

    @dbus.service.signal(INTERFACE, signature="ssv")
    def SettingChanged(self, group, key, value):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    settings = Settings(bus, int(sys.argv[1]))
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)  # noqa: F841 - held
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        settings.value = int(line)
        settings.SettingChanged(GROUP, KEY, dbus.UInt32(settings.value, variant_level=1))
        return True

    GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_input)
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()

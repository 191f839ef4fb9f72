"""The desktop's D-Bus services of desktop_bus.py, started on the display's
session bus, and this process's view of them."""

import json
import os
import subprocess

import dbus

from e2e import fail

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"


def start_service(display, kind, *options):
    """A desktop_bus.py service that answers once this returns."""
    process = subprocess.Popen([PYTHON, os.path.join(HERE, "desktop_bus.py"), kind, *options], env=display.env(),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    display.processes.append(process)
    if process.stdout.readline().strip() != "ready":
        fail(f"the test's {kind} service did not start")
    return process


def stop_service(display, process):
    process.terminate()
    process.wait(5)
    display.processes.remove(process)


class NotificationServer:
    def __init__(self, display, *capabilities):
        self.process = start_service(display, "notifications", *capabilities)
        self.bus = dbus.SessionBus()
        self.server = self.bus.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")

    def calls(self, method=None):
        calls = json.loads(self.server.Calls(dbus_interface="org.mirelo.Test"))
        return [c for c in calls if method is None or c["method"] == method]

    def invoke(self, nid, action="default"):
        self.server.Invoke(dbus.UInt32(nid), action, dbus_interface="org.mirelo.Test")


class StatusNotifierWatcher:
    ITEM = "org.kde.StatusNotifierItem"

    def __init__(self, display):
        self.display = display
        self.process = start_service(display, "watcher")
        self.bus = dbus.SessionBus()

    def restart(self):
        stop_service(self.display, self.process)
        self.process = start_service(self.display, "watcher")

    def slow_down(self, seconds):
        """From now on every question to the watcher takes seconds to answer."""
        watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        watcher.SetDelay(dbus.Double(seconds), dbus_interface="org.mirelo.Test")

    def items(self):
        watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        return [str(i) for i in watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                             dbus_interface=dbus.PROPERTIES_IFACE)]

    def item(self, name):
        """The registered item's object: a service name, or a sender and a path."""
        service, _, path = name.partition("/")
        return self.bus.get_object(service, "/" + path if path else "/StatusNotifierItem")

    def get(self, item, prop):
        return item.Get(self.ITEM, prop, dbus_interface=dbus.PROPERTIES_IFACE)

    def tip(self, item):
        return str(self.get(item, "ToolTip")[2])

    def icon(self, item):
        """The item's pictures, as bytes to compare."""
        return b"".join(bytes(p[2]) for p in self.get(item, "IconPixmap"))

    def menu_labels(self, item):
        menu = self.bus.get_object(item.bus_name, str(self.get(item, "Menu")))
        _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"),
                                             dbus_interface="com.canonical.dbusmenu")
        labels = []
        for child in children:
            props = child[1]
            if props.get("type") != "separator" and props.get("visible", True):
                labels.append(str(props.get("label", "")))
        return labels


class ShortcutsPortal:
    """A desktop portal offering GlobalShortcuts."""

    def __init__(self, display):
        self.process = start_service(display, "portal")
        self.bus = dbus.SessionBus()
        self.portal = self.bus.get_object("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop")

    def calls(self, method=None):
        calls = json.loads(self.portal.Calls(dbus_interface="org.mirelo.Test"))
        return [c for c in calls if method is None or c["method"] == method]

    def press(self):
        self.portal.Press(dbus_interface="org.mirelo.Test")


"""Desktop services on the test's private session bus, each run as a
process of its own: `desktop_bus.py notifications [CAPABILITY...]` is a
notification server that records every call and offers the capabilities
given (by default "actions", "body" and "body-markup"), `desktop_bus.py watcher` a StatusNotifierWatcher
with a host, `desktop_bus.py portal` a desktop portal offering
GlobalShortcuts. The test asks them what happened through org.mirelo.Test."""

import json
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

TEST = "org.mirelo.Test"


class Notifications(dbus.service.Object):
    NAME = "org.freedesktop.Notifications"
    PATH = "/org/freedesktop/Notifications"

    def __init__(self, bus, *capabilities):
        super().__init__(bus, self.PATH)
        self.calls = []
        self.next_id = 1
        self.capabilities = list(capabilities) or ["actions", "body", "body-markup"]

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = replaces or self.next_id
        if not replaces:
            self.next_id += 1
        self.calls.append({"method": "Notify", "app": str(app), "replaces": int(replaces), "icon": str(icon),
                           "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
                           "hints": {str(k): str(v) for k, v in hints.items()}, "timeout": int(timeout),
                           "id": int(nid)})
        return nid

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, nid):
        self.calls.append({"method": "CloseNotification", "id": int(nid)})
        self.NotificationClosed(nid, 3)

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        self.calls.append({"method": "GetCapabilities"})
        return self.capabilities

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "mirelo", "1", "1.2")

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.method(TEST, out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)

    @dbus.service.method(TEST, in_signature="us")
    def Invoke(self, nid, action):
        self.ActionInvoked(nid, action)


WATCHER_XML = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""


class Watcher(dbus.service.Object):
    NAME = "org.kde.StatusNotifierWatcher"
    PATH = "/StatusNotifierWatcher"

    def __init__(self, bus):
        super().__init__(bus, self.PATH)
        self.bus = bus
        self.items = []
        # Seconds every question to the watcher takes: a busy panel.
        self.delay = 0.0
        bus.add_signal_receiver(self.owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    def busy(self):
        time.sleep(self.delay)

    @dbus.service.method(TEST, in_signature="d")
    def SetDelay(self, seconds):
        self.delay = seconds

    def owner_changed(self, name, old, new):
        if not new:
            gone = [i for i in self.items if i.split("/")[0] in (name, old)]
            for item in gone:
                self.items.remove(item)
                self.StatusNotifierItemUnregistered(item)

    @dbus.service.method(NAME, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # A service name or an object path of the sender, as hosts take it.
        item = service if not service.startswith("/") else sender + service
        if item not in self.items:
            self.items.append(str(item))
        self.StatusNotifierItemRegistered(item)

    @dbus.service.method(NAME, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(NAME, signature="s")
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(NAME, signature="s")
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(NAME, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    # Qt reads the properties through an interface it builds from this.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s")
    def Introspect(self):
        self.busy()
        return WATCHER_XML

    def properties(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": True, "ProtocolVersion": dbus.Int32(0)}

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        self.busy()
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        self.busy()
        return self.properties()


class Request(dbus.service.Object):
    """A portal request: answers once through its Response signal, then goes."""

    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass

    def answer(self, results):
        self.Response(dbus.UInt32(0), dbus.Dictionary(results, signature="sv"))
        self.remove_from_connection()
        return False


class Session(dbus.service.Object):
    def __init__(self, bus, path, closed):
        super().__init__(bus, path)
        self.closed = closed

    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        self.closed(self.__dbus_object_path__)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    NAME = "org.freedesktop.portal.Desktop"
    PATH = "/org/freedesktop/portal/desktop"
    SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"

    def __init__(self, bus):
        super().__init__(bus, self.PATH)
        self.bus = bus
        self.calls = []
        self.bound = None

    def respond(self, sender, token, results):
        """The request's path as the caller expects it; the answer comes
        after the method returned, as a real portal's does."""
        path = f"{self.PATH}/request/{sender[1:].replace('.', '_')}/{token}"
        GLib.idle_add(Request(self.bus, path).answer, results)
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == self.SHORTCUTS and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException(name, name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        session = f"{self.PATH}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
        Session(self.bus, session, self.closed)
        self.calls.append({"method": "CreateSession", "session": session})
        return self.respond(sender, options["handle_token"], {"session_handle": dbus.String(session)})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        recorded = [{"id": str(i), **{str(k): str(v) for k, v in props.items()}} for i, props in shortcuts]
        self.calls.append({"method": "BindShortcuts", "session": str(session), "shortcuts": recorded})
        self.bound = (str(session), [r["id"] for r in recorded])
        bound = dbus.Array([dbus.Struct((r["id"], dbus.Dictionary(
            {"description": r.get("description", ""), "trigger_description": r.get("preferred_trigger", "")},
            signature="sv"))) for r in recorded], signature="(sa{sv})")
        return self.respond(sender, options["handle_token"], {"shortcuts": bound})

    def closed(self, session):
        self.calls.append({"method": "Close", "session": str(session)})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method(TEST, out_signature="s")
    def Calls(self):
        return json.dumps(self.calls)

    @dbus.service.method(TEST)
    def Press(self):
        """The user pressed the last bound shortcut."""
        session, ids = self.bound
        self.Activated(dbus.ObjectPath(session), ids[0], dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    kind, options = sys.argv[1], sys.argv[2:]
    service = {"notifications": Notifications, "watcher": Watcher, "portal": Portal}[kind](bus, *options)
    # The name last, once the object answers.
    name = dbus.service.BusName(service.NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()

"""The program on a Wayland compositor (weston), with the Wayland platform
and no X display of its own: its window maps, it chats with a peer on
another host, hides (Esc) and comes back through the tray, binds its hotkey
through a desktop portal of the test's own and comes back when the portal
reports the shortcut pressed, and ends cleanly.

Weston runs with its X11 backend inside the test's X server: its headless
backend has no input devices, so no Esc could reach the window there."""

import glob
import os
import re
import signal
import subprocess
import tempfile

from desktop_services import ShortcutsPortal, StatusNotifierWatcher
from e2e import Display, Namespaces, Observer, Program, arguments, fail, need_root, skip, wait_for, write_friend_file
from peer import Peer, decode, encode

WAYLAND_PLUGIN = "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"


def need_wayland():
    if not os.path.exists("/usr/bin/weston"):
        skip("weston is missing (scripts/install-deps.sh installs it)")
    if not glob.glob(WAYLAND_PLUGIN):
        skip("Qt's Wayland platform plugin is missing (package qt6-wayland)")


class Weston:
    """A compositor on the display's runtime folder (mode 0700, the test's own)."""

    def __init__(self, display):
        self.display = display
        self.socket = f"mirelo-wayland-{os.getpid()}"
        runtime = display.extra_env["XDG_RUNTIME_DIR"]
        self.log = open(os.path.join(runtime, "weston.log"), "w")
        process = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", "--use-pixman", "--idle-time=0", "--width=1024",
             "--height=768", "--socket=" + self.socket],
            env=display.env(), stdout=self.log, stderr=subprocess.STDOUT)
        display.processes.append(process)
        wait_for(lambda: os.path.exists(os.path.join(runtime, self.socket)), 20, "weston's socket")
        self.window = wait_for(self.find_window, 20, "weston's window")

    def find_window(self):
        # xdotool does not find it by its name: read the window tree.
        tree = self.display.run("xwininfo", "-root", "-tree").stdout
        found = re.search(r'^\s*(0x[0-9a-f]+) "Weston Compositor', tree, re.MULTILINE)
        return found and found.group(1)

    def env(self):
        env = self.display.env(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY=self.socket,
                               PULSE_SERVER="unix:/nonexistent/pulse")
        del env["DISPLAY"]
        return env

    def key(self, *keys):
        self.display.key(self.window, *keys)


class WaylandCopy:
    """The program on host 0 with the peer on host 1 in its address book."""

    def __init__(self, weston, binary, hosts, peer_ip):
        folder = tempfile.mkdtemp(prefix="mirelo-wayland-")
        write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
        self.program = Program(binary, weston.env(), cwd=folder, prefix=hosts.prefix(0, "PCA"))
        self.observer = Observer(self.program.pid)
        # A frameless window: a filler to AT-SPI.
        self.window = self.observer.wait_find("filler", "Mirelo Chat", 20)

    def shown(self):
        states = self.window.getState()
        pyatspi = self.observer.pyatspi
        return states.contains(pyatspi.STATE_VISIBLE) and states.contains(pyatspi.STATE_SHOWING)

    def wait_shown(self, shown, what):
        wait_for(lambda: self.shown() == shown, 10, what)

    def transcript(self):
        return Observer.text(self.observer.wait_find("text", "聊天记录"))

    def say(self, weston, text):
        box = self.observer.wait_find("text", "输入消息")
        self.observer.set_text(box, text)
        self.observer.focus(box)
        weston.key("ctrl+Return")
        wait_for(lambda: Observer.text(box) == "", 10, "input box emptied after sending")


def received(peer, fragment):
    with peer.lock:
        return any(fragment in decode(data) for data, _ in peer.received)


def wayland_session(display, binary):
    weston = Weston(display)
    watcher = StatusNotifierWatcher(display)
    portal = ShortcutsPortal(display)
    with Namespaces() as hosts:
        a_ip, peer_ip = hosts.addresses
        peer = Peer(hosts, 1, peer_ip)
        copy = WaylandCopy(weston, binary, hosts, peer_ip)
        try:
            copy.wait_shown(True, "the window mapped on weston")
            print("the window maps on weston with the Wayland platform")

            peer.sender(peer_ip).sendto(encode("255/PCX对大家说：来自对面"), (a_ip, 80))
            wait_for(lambda: "来自对面" in copy.transcript(), 10, "the peer's line in the transcript")
            copy.say(weston, "你好 Wayland")
            wait_for(lambda: received(peer, "你好 Wayland"), 10, "the line at the peer")
            print("chat with the peer both ways")

            binds = wait_for(lambda: portal.calls("BindShortcuts"), 10, "the hotkey bound through the portal")
            shortcut = binds[0]["shortcuts"]
            if shortcut != [{"id": "open-main-window", "description": "打开程序主界面",
                             "preferred_trigger": "CTRL+ALT+z"}]:
                fail(f"the portal was asked to bind {shortcut}")
            print(f"hotkey bound through the portal: {shortcut[0]}")

            weston.key("Escape")
            copy.wait_shown(False, "the window hidden after Esc")
            item = watcher.item(wait_for(watcher.items, 15, "the tray item")[0])
            item.Activate(0, 0, dbus_interface=watcher.ITEM)
            copy.wait_shown(True, "the window back through the tray")
            print("Esc hides the window, the tray brings it back")

            weston.key("Escape")
            copy.wait_shown(False, "the window hidden again")
            portal.press()
            copy.wait_shown(True, "the window back through the portal's shortcut")
            print("the portal's Activated brings the window back")

            os.kill(copy.program.pid, signal.SIGTERM)
            if copy.program.wait() != 0:
                fail("the program did not end cleanly")
            if len(portal.calls("BindShortcuts")) != 1:
                fail(f"the shortcut was bound more than once: {portal.calls()}")
            print("the program ends cleanly, the shortcut bound once")
        finally:
            copy.program.kill()


def main():
    binary, _ = arguments()
    need_root()
    need_wayland()
    with Display(accessible=True) as display:
        wayland_session(display, binary)


if __name__ == "__main__":
    main()

"""The program in the desktop as a user meets it, under Xvfb with openbox
and the trayer tray host: Esc hides the window into the tray, news makes the
icon blink, a double click and the global hotkey bring the window back, the
options dialog changes the hotkey; a hotkey another X client holds is
refused; a start kept in the tray shows only the icon; without a tray
host the window minimises and comes back; an idle program uses no CPU."""

import os
import re
import subprocess
import tempfile
import time

from e2e import (Display, Namespaces, Observer, Program, arguments, fail, need_root, private_program, settings_file,
                 wait_for, write_friend_file)
from peer import Peer, encode

MAIN_TITLE = "^Mirelo Chat$"
BLINK_TIP = "有人Call 你"
KEYSYM_Z = "0x7a"


class Copy:
    """The program on host 0, with a peer on host 1 in its address book."""

    def __init__(self, display, binary, hosts, peer_ip="10.77.0.2", wait=True):
        self.display = display
        folder = tempfile.mkdtemp(prefix="mirelo-desktop-")
        write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
        # No audio server: alerts stay silent.
        env = display.env(PULSE_SERVER="unix:/nonexistent/pulse")
        self.program = Program(binary, env, cwd=folder, prefix=hosts.prefix(0, "PCA"))
        self.observer = Observer(self.program.pid)
        self.window = None
        if wait:
            self.wait_window()

    def wait_window(self):
        self.window = self.display.wait_window(MAIN_TITLE, self.program.pid)

    def kill(self):
        self.program.kill()

    def shown(self):
        out = self.display.run("xwininfo", "-id", self.window).stdout
        return "IsViewable" in out and "_NET_WM_STATE_HIDDEN" not in self.display.window_state(self.window)

    def withdrawn(self):
        return "IsUnMapped" in self.display.run("xwininfo", "-id", self.window).stdout

    def minimised(self):
        return "_NET_WM_STATE_HIDDEN" in self.display.window_state(self.window)

    def wait_shown(self, shown=True, what=None):
        wait_for(lambda: self.shown() == shown, 10, what or ("window shown" if shown else "window gone"))

    def escape(self):
        self.display.key(self.window, "Escape")

    def icon(self):
        """Where the tray icon sits on the screen: x, y, width, height."""
        def find():
            tree = self.display.run("xwininfo", "-root", "-tree").stdout
            for line in tree.splitlines():
                m = re.search(r'\("mirelo-chat" "Mirelo Chat"\)\s+(\d+)x(\d+)\S*\s+\+(-?\d+)\+(-?\d+)\s*$', line)
                if m and int(m.group(1)) <= 64:
                    w, h, x, y = map(int, m.groups())
                    return x, y, w, h
            return None
        return wait_for(find, 10, "the tray icon")

    def icon_pixels(self, helpers):
        x, y, w, h = self.icon()
        path = os.path.join(self.program.cwd, "icon.png")
        self.display.run(os.path.join(helpers, "grab_screen"), path, str(x), str(y), str(w), str(h))
        with open(path, "rb") as f:
            return f.read()

    def icon_tip(self):
        """Rests the mouse on the icon and reads the tip that shows."""
        x, y, w, h = self.icon()

        def tip():
            for window in self.observer.app:
                try:
                    if window.getRoleName() == "tool tip":
                        return window.name
                except Exception:
                    continue
            return None

        def hover():
            # A tip shows after the mouse has moved onto the icon and rested.
            self.display.run("xdotool", "mousemove", "10", "10")
            time.sleep(0.3)
            self.display.run("xdotool", "mousemove", str(x + w // 2 - 1), str(y + h // 2 - 1))
            self.display.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2))
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                found = tip()
                if found:
                    return found
                time.sleep(0.2)
            return None
        try:
            return wait_for(hover, 15, "the icon's tip")
        finally:
            self.display.run("xdotool", "mousemove", "10", "10")

    def double_click_icon(self):
        x, y, w, h = self.icon()
        self.display.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "--repeat", "2",
                         "--delay", "80", "1")
        self.display.run("xdotool", "mousemove", "10", "10")

    def hotkey(self, keys):
        """Presses keys while another program's window has the focus."""
        other = subprocess.Popen(["xmessage", "-center", "another program"], env=self.display.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            window = self.display.wait_window("^xmessage$")
            self.display.run("xdotool", "windowactivate", "--sync", window)
            self.display.run("xdotool", "key", "--clearmodifiers", keys)
            time.sleep(0.5)
        finally:
            other.terminate()
            other.wait()

    def box_text(self, title):
        """The text of the program's message box with this title; closes it."""
        box = self.display.wait_window(f"^{title}$", self.program.pid)
        alert = wait_for(lambda: self.observer.find("alert", title), 10, f"box {title!r} on the accessibility bus")
        texts = []
        self.pyatspi_walk(alert, texts)
        self.display.key(box, "Return")
        wait_for(lambda: not self.display.windows(f"^{title}$", self.program.pid), 10, "box closed")
        return texts

    def pyatspi_walk(self, node, texts):
        for child in node:
            try:
                if child.getRoleName() == "label" and child.name:
                    texts.append(child.name)
                self.pyatspi_walk(child, texts)
            except Exception:
                continue

    def open_options(self):
        """The options dialog, from the 选项 button's menu."""
        self.display.run("xdotool", "windowactivate", "--sync", self.window)
        x, y = wait_for(lambda: self.visible("push button", "选项"), 10, "the 选项 button")
        self.display.click_at(x, y, "1")
        # Menu_Set: 设置... is its second entry, whatever else it holds.
        wait_for(self.popup, 10, "the options menu")
        self.display.run("xdotool", "key", "Down", "Down", "Return")
        return self.display.wait_window("^Mirelo Chat （热键设置）$", self.program.pid)

    def popup(self):
        """The program's pop-up menu on the screen: x, y, width, height."""
        tree = self.display.run("xwininfo", "-root", "-children").stdout
        for line in tree.splitlines():
            m = re.search(r'(0x[0-9a-f]+) .*\("mirelo-chat" "Mirelo Chat"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)', line)
            if m and 100 < int(m.group(3)) < 400 and int(m.group(2)) < 300:
                if "IsViewable" in self.display.run("xwininfo", "-id", m.group(1)).stdout:
                    w, h, x, y = map(int, m.groups()[1:])
                    return x, y, w, h
        return None

    def visible(self, role, name):
        """The centre of the control that shows on the screen, once one does."""
        def match(node):
            try:
                return node.getRoleName() == role and node.name == name
            except Exception:
                return False
        for node in self.observer.pyatspi.findAllDescendants(self.observer.app, match):
            extents = node.queryComponent().getExtents(self.observer.pyatspi.DESKTOP_COORDS)
            if extents.width > 0 and extents.x >= 0 and node.getState().contains(self.observer.pyatspi.STATE_SHOWING):
                return self.observer.centre(node)
        return None

    def cpu_seconds(self):
        """CPU time the program used so far (the process under the prefix)."""
        pid = int(subprocess.run(["pgrep", "-P", str(self.program.pid)], capture_output=True,
                                 text=True).stdout.split()[0]) if self.program_child() else self.program.pid
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def program_child(self):
        with open(f"/proc/{self.program.pid}/comm") as f:
            return f.read().strip() != "mirelo-chat"


def blinking(copy, helpers, seconds=3.5):
    """The distinct pictures the icon showed, looked at every half second."""
    seen = set()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        seen.add(copy.icon_pixels(helpers))
        time.sleep(0.5)
    return len(seen) > 1


def tray_and_blinking(display, binary, helpers):
    with Namespaces() as hosts:
        a_ip, peer_ip = hosts.addresses
        peer = Peer(hosts, 1, peer_ip)
        copy = Copy(display, binary, hosts, peer_ip)
        try:
            normal = copy.icon_pixels(helpers)
            copy.escape()
            wait_for(copy.withdrawn, 10, "window hidden in the tray after Esc")
            if copy.minimised():
                fail("the window was minimised, not hidden")

            # Hidden and nothing new: no timer runs, no CPU is used.
            before = copy.cpu_seconds()
            time.sleep(10)
            idle = copy.cpu_seconds() - before
            print(f"idle in the tray: {idle:.2f} s CPU in 10 s")
            if idle > 0.5:
                fail(f"the idle program used {idle:.2f} s CPU in 10 s")
            if blinking(copy, helpers, 1.5):
                fail("the icon blinks without news")

            peer.sender(peer_ip).sendto(encode("255/PCX对大家说：hi"), (a_ip, 80))
            wait_for(lambda: blinking(copy, helpers), 15, "the icon blinking")
            tip = copy.icon_tip()
            if tip != BLINK_TIP:
                fail(f"the blinking icon's tip reads {tip!r}")

            copy.double_click_icon()
            copy.wait_shown(True, "window back after a double click")
            time.sleep(1.2)
            if blinking(copy, helpers, 2.5):
                fail("the icon still blinks after the window came back")
            if copy.icon_pixels(helpers) != normal:
                fail("the icon did not return to the application icon")
            tip = copy.icon_tip()
            if tip != "Mirelo Chat":
                fail(f"the tip reads {tip!r} after the window came back")
            print("tray: Esc hides, news blinks with the tip, a double click restores and stops blinking")

            copy.escape()
            wait_for(copy.withdrawn, 10, "window hidden again")
            copy.hotkey("ctrl+alt+z")
            copy.wait_shown(True, "window back through Ctrl+Alt+Z from another program")

            dialog = copy.open_options()
            copy.display.run("xdotool", "windowactivate", "--sync", dialog)
            copy.display.run("xdotool", "key", "--clearmodifiers", "ctrl+alt+x")
            shot = os.path.join(os.path.dirname(helpers), "screenshots", "options-dialog.png")
            os.makedirs(os.path.dirname(shot), exist_ok=True)
            time.sleep(0.5)
            display.screenshot(os.path.join(helpers, "grab_screen"), shot, dialog)
            copy.display.run("xdotool", "key", "--clearmodifiers", "Return")
            wait_for(lambda: not copy.display.windows("热键设置", copy.program.pid), 10, "options dialog closed")
            copy.escape()
            wait_for(copy.withdrawn, 10, "window hidden after the options")
            copy.hotkey("ctrl+alt+z")
            time.sleep(1)
            if copy.shown():
                fail("the old hotkey still brings the window back")
            copy.hotkey("ctrl+alt+x")
            copy.wait_shown(True, "window back through the new hotkey Ctrl+Alt+X")
            print("hotkey: Ctrl+Alt+Z from another program restores; the options dialog moves it to Ctrl+Alt+X")
        finally:
            copy.kill()


def hotkey_held_elsewhere(display, binary, helpers):
    """Another X client holds Ctrl+Alt+Z: the start says so, and so does the
    options dialog when asked to take it."""
    holder = subprocess.Popen([os.path.join(helpers, "hold_key"), KEYSYM_Z], env=display.env(),
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if holder.stdout.readline().strip() != "held":
            fail("hold_key could not grab Ctrl+Alt+Z")
        with Namespaces() as hosts:
            copy = Copy(display, binary, hosts, wait=False)
            try:
                texts = copy.box_text("提示")
                if not any(t.startswith("快捷键注册失败") and "Ctrl+Alt+Z" in t and "热键设置" in t for t in texts):
                    fail(f"the start-up box says {texts}")
                copy.wait_window()
                copy.open_options()
                copy.display.run("xdotool", "key", "--clearmodifiers", "Return")
                texts = copy.box_text("提示")
                if "该快捷键正在被其他应用程序使用，请重新设置！" not in texts:
                    fail(f"the options dialog's box says {texts}")
                if not copy.display.windows("热键设置", copy.program.pid):
                    fail("the options dialog closed after the refusal")
                print("hotkey held by another X client: refused at start and in the options dialog")
            finally:
                copy.kill()
    finally:
        holder.stdin.close()
        holder.wait(5)


def hidden_at_start(display, binary):
    """Kept in the tray at start: the icon shows, the window does not until
    the icon is double-clicked."""
    program = private_program(binary)
    with open(settings_file(program), "w", encoding="ascii") as f:
        f.write("[General Option]\nMinimizeAfterStartUp=1\n")
    with Namespaces() as hosts:
        copy = Copy(display, program, hosts, wait=False)
        try:
            copy.icon()
            if display.windows(MAIN_TITLE, copy.program.pid):
                fail("the window shows at a start kept in the tray")
            copy.double_click_icon()
            copy.wait_window()
            copy.wait_shown(True, "window after a double click on the icon")
            print("kept in the tray at start: only the icon shows; a double click brings the window")
        finally:
            copy.kill()


def without_tray_host(display, binary):
    """No notification area: Esc minimises, and the window comes back."""
    with Namespaces() as hosts:
        copy = Copy(display, binary, hosts)
        try:
            copy.escape()
            wait_for(copy.minimised, 10, "window minimised after Esc")
            if "IsViewable" not in display.run("xwininfo", "-id", copy.window).stdout and not copy.minimised():
                fail("the window was hidden without a tray host")
            copy.hotkey("ctrl+alt+z")
            copy.wait_shown(True, "minimised window back through the hotkey")
            copy.escape()
            wait_for(copy.minimised, 10, "window minimised again")
            display.run("xdotool", "windowactivate", "--sync", copy.window)
            copy.wait_shown(True, "minimised window back through the window manager")
            print("without a tray host: Esc minimises; the hotkey and the window manager bring it back")
        finally:
            copy.kill()


def main():
    binary, helpers = arguments()
    need_root()
    if not subprocess.run(["which", "trayer"], capture_output=True).returncode == 0:
        fail("trayer is needed (scripts/install-deps.sh installs it)")
    with Display(accessible=True) as display:
        tray = display.start_tray()
        tray_and_blinking(display, binary, helpers)
        hotkey_held_elsewhere(display, binary, helpers)
        hidden_at_start(display, binary)
        tray.terminate()
        tray.wait(5)
        without_tray_host(display, binary)


if __name__ == "__main__":
    main()

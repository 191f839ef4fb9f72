"""Four hosts on one bridge: A (this program), B (this program), C (the
independent peer of peer.py, which only answers the presence probe as the
protocol fixes) and D (this program). A's first start finds B and C by
itself and adds them, which the dialog then shows; their marks in the
friend list, with the computer names they answered with, follow them coming
and going. C, an older copy, is probed once and then marked by what it
sends: falling silent does not make it grey, and its tip says when it was
last heard. At A's second start D is on A's blacklist (a blacklist is read
at start): the search lists B and C again, never D or A."""

import os
import re
import tempfile
import time

from e2e import (Display, Namespaces, Observer, Program, arguments, fail, need_root, quit_program, settings_file,
                 wait_for, write_friend_file)
from peer import Peer

MAIN_TITLE = "^Mirelo Chat$"
PROBE_SECONDS = 2
SEARCH_ENTRY = 2  # "搜索局域网好友..." in the submenu 好友管理


class Copy:
    """This program on one host; groups None: a first start, no Friend.dat."""

    def __init__(self, display, binary, hosts, index, hostname, groups=None, folder=None):
        self.display = display
        self.folder = folder or tempfile.mkdtemp(prefix=f"mirelo-{hostname}-")
        if groups is not None:
            write_friend_file(self.folder, groups)
        self.program = Program(binary, display.env(), cwd=self.folder, prefix=hosts.prefix(index, hostname))
        pid = self.program.pid
        # Copies share this desktop: a later one finds the hotkey taken and says so.
        wait_for(lambda: display.windows(MAIN_TITLE, pid) or display.windows("^提示$", pid), 20, "window or box")
        for box in display.windows("^提示$", pid):
            display.key(box, "Return")
        self.window = display.wait_window(MAIN_TITLE, pid)
        self.observer = None

    def observe(self):
        self.observer = Observer(self.program.pid)
        self.friends = self.observer.wait_find("list", "好友")
        return self

    def descriptions(self):
        """Entry text -> its description, as a screen reader reads it."""
        found = {}
        for i in range(self.friends.childCount):
            item = self.friends.getChildAtIndex(i)
            if item is not None and item.getRoleName() == "list item":
                found[item.name] = item.description
        return found

    def marks(self):
        """Entry text -> the words of its mark, the first of its description."""
        return {entry: words.split("，")[0] for entry, words in self.descriptions().items()}

    def wait_mark(self, entry, words, timeout):
        return wait_for(lambda: self.marks().get(entry) == words, timeout, f"{entry} marked {words}")

    def dialog(self, timeout=10.0):
        return self.observer.wait_find("dialog", "局域网好友", timeout)

    def found(self, dialog):
        """Every text the dialog's table shows."""
        table = self.observer.find("tree", "找到的好友", dialog)
        texts = set()
        for i in range(table.childCount):
            cell = table.getChildAtIndex(i)
            if cell is not None:
                texts.add(cell.name)
        return texts

    def press(self, dialog, caption):
        button = self.observer.find("push button", caption, dialog)
        button.queryAction().doAction(0)

    def open_search(self):
        """Menu_Set on the friend list, 好友管理, 搜索局域网好友..."""
        self.display.run("xdotool", "windowactivate", "--sync", self.window)
        x, y = self.observer.centre(self.friends)
        self.display.click_at(x, y, "3")
        time.sleep(0.5)
        self.display.run("xdotool", "key", "Down", "Right", *(["Down"] * SEARCH_ENTRY), "Return")

    def close(self):
        quit_program(self.display, self.window, self.program)


def friend_file(folder):
    with open(os.path.join(folder, "Friend.dat"), "rb") as f:
        return f.read().decode("gb18030")


def shows_nothing(peer):
    """What C got asks or announces; nothing that a copy would show as news
    of a search or a quiet probe (an answer, a message)."""
    allowed = {"SysCmd:isonline", "SysCmd:gonline-PCA", "SysCmd:notonline-PCA"}
    odd = [p for p in peer.payloads() if p not in allowed]
    if odd:
        fail(f"C got {odd}")


def first_start(display, binary, hosts, c):
    a_ip, b_ip, c_ip, _ = hosts.addresses
    b = Copy(display, binary, hosts, 1, "PCB", [("大家", ["大家", "PCB", a_ip]), ("黑名单", [])])
    a = Copy(display, binary, hosts, 0, "PCA").observe()
    try:
        dialog = a.dialog(timeout=10)
        wait_for(lambda: {"PCB", b_ip, "PCC", c_ip} <= a.found(dialog), 5, "B and C listed")
        found = a.found(dialog)
        if found & {"PCA", a_ip}:
            fail(f"A lists itself: {found}")
        a.press(dialog, "添加到当前组")
        wait_for(lambda: b_ip in friend_file(a.folder) and c_ip in friend_file(a.folder), 5,
                 "B and C in A's Friend.dat")
        wait_for(lambda: "已在通讯录" in a.found(dialog), 1, "the added rows known")
        a.wait_mark(b_ip, "在线", 1)
        a.wait_mark(c_ip, "在线", 1)
        # The notices name computers; the list's entries are addresses.
        wait_for(lambda: a.descriptions().get(b_ip, "").startswith("在线，计算机名：PCB，"), 1,
                 "B's computer name with its mark")

        b.close()
        left = time.monotonic()
        a.wait_mark(b_ip, "离线", 1)
        grey_after = time.monotonic() - left

        # The one probe of the rounds has gone to C by now.
        time.sleep(PROBE_SECONDS + 1)
        c.answering = False
        probes = c.payloads().count("SysCmd:isonline")
        time.sleep(3 * PROBE_SECONDS + 4)
        if c.payloads().count("SysCmd:isonline") != probes:
            fail(f"C was probed again: {c.payloads()}")
        if a.marks().get(c_ip) != "在线" or not re.search(r"，最近收到：\d\d:\d\d$", a.descriptions()[c_ip]):
            fail(f"C's mark: {a.descriptions().get(c_ip)}")
        shows_nothing(c)
        a.close()
        print(f"first start: B and C found and added, marks green; B grey {grey_after:.2f} s after leaving; "
              f"C, silent for {3 * PROBE_SECONDS + 4} s of rounds every {PROBE_SECONDS} s, not probed again, "
              "still marked as last heard")
        return a.folder
    finally:
        a.program.kill()
        b.program.kill()


def second_start(display, binary, hosts, c, folder):
    a_ip, b_ip, c_ip, d_ip = hosts.addresses
    text = friend_file(folder).replace("<黑名单/>", f'<黑名单><Person name="{d_ip}"/></黑名单>')
    with open(os.path.join(folder, "Friend.dat"), "wb") as f:
        f.write(text.encode("gb18030"))
    if d_ip not in friend_file(folder):
        fail(f"D not on A's blacklist: {text}")
    c.answering = True
    b = Copy(display, binary, hosts, 1, "PCB", [("大家", ["大家", "PCB", a_ip]), ("黑名单", [])])
    d = Copy(display, binary, hosts, 3, "PCD", [("大家", ["大家", "PCD"]), ("黑名单", [])])
    a = Copy(display, binary, hosts, 0, "PCA", folder=folder).observe()
    try:
        time.sleep(2.5)
        if a.observer.find("dialog", "局域网好友"):
            fail("the dialog opened by itself at a later start")
        a.open_search()
        dialog = a.dialog()
        wait_for(lambda: {"PCB", b_ip, "PCC", c_ip, "已在通讯录"} <= a.found(dialog), 5, "B and C listed again")
        time.sleep(1)
        found = a.found(dialog)
        if found & {"PCA", a_ip, "PCD", d_ip}:
            fail(f"A lists itself or the blacklisted D: {found}")
        shows_nothing(c)
        a.close()
        print("second start: nothing opens by itself; the search lists B and C as known, not D nor A")
    finally:
        for copy in (a, b, d):
            copy.program.kill()


def main():
    binary, helpers = arguments()
    need_root()
    with open(settings_file(binary), "w") as f:
        f.write(f"[Network Option]\nProbeIntervalSeconds={PROBE_SECONDS}\n")
    with Display(accessible=True) as display, Namespaces(count=4, subnet="10.78.0", bridged=True) as hosts:
        c = Peer(hosts, 2, hosts.addresses[2], answer_as="PCC")
        folder = first_start(display, binary, hosts, c)
        second_start(display, binary, hosts, c, folder)


if __name__ == "__main__":
    main()

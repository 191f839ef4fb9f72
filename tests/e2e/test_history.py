"""The history as a user meets it: chat, read the day back in the viewer, pick
another day, exit and start again, chat more and find the new lines in front
of the old ones; received texts with NUL, control bytes and markup stored so
that the file still parses and the viewer shows them as they were typed. The
viewer on a day with lines is left as a screenshot."""

import datetime
import os
import subprocess
import tempfile
import time

from e2e import (Display, Namespaces, Observer, Program, arguments, fail, need_root, wait_for, within_one_day,
                 write_friend_file)
from peer import Peer, encode

MAIN_TITLE = "^Mirelo Chat$"
HISTORY_ENTRY = 2  # "查看历史记录" in Menu_Set
NO_RECORD = "没有该天的历史记录!"


def today_key():
    d = datetime.date.today()
    return f"D{d.year}-{d.month}-{d.day}"


class Copy:
    """One copy of the program on host 0, seen through the accessibility bus."""

    def __init__(self, display, binary, hosts, folder):
        self.display = display
        self.folder = folder
        self.program = Program(binary, display.env(), cwd=folder, prefix=hosts.prefix(0, "PCA"))
        self.window = display.wait_window(MAIN_TITLE, self.program.pid)
        self.observer = Observer(self.program.pid)
        self.transcript = self.observer.wait_find("text", "聊天记录")
        self.input = self.observer.wait_find("text", "输入消息")

    def text(self):
        return Observer.text(self.transcript)

    def wait_line(self, fragment, timeout=10.0):
        wait_for(lambda: fragment in self.text(), timeout, f"transcript line {fragment!r}")

    def say(self, message):
        self.observer.set_text(self.input, message)
        self.display.run("xdotool", "windowactivate", "--sync", self.window)
        self.observer.focus(self.input)
        self.display.run("xdotool", "key", "--clearmodifiers", "ctrl+Return")
        wait_for(lambda: Observer.text(self.input) == "", what="input box emptied after sending")

    def open_viewer(self):
        """Takes "查看历史记录" from Menu_Set, opened with a right click on the
        friend list, with the keyboard; again when a busy machine opened the
        menu too late for the keys. The viewer (or the notice of a day without
        record, which comes first) shows."""
        friends = self.observer.wait_find("list", "好友")
        x, y = self.observer.centre(friends)

        def shown():
            return self.display.windows("历史记录|^提示$", self.program.pid)
        for _ in range(3):
            self.display.click_at(x, y, "3")
            time.sleep(0.5)
            self.display.run("xdotool", "key", *(["Down"] * (HISTORY_ENTRY + 1)), "Return")
            deadline = time.monotonic() + 5
            while time.monotonic() < deadline and not shown():
                time.sleep(0.1)
            if shown():
                self.display.wait_window("历史记录", self.program.pid)
                return self.observer.wait_find("text", "历史记录")
            self.display.run("xdotool", "key", "Escape")
        fail("the viewer did not open")

    def answer_box(self, title):
        box = self.display.wait_window(title, self.program.pid)
        self.display.key(box, "Return")
        wait_for(lambda: not self.display.windows(title, self.program.pid), what=f"box {title} closed")

    def click_viewer(self, x, y):
        """Clicks at (x, y) of the viewer window."""
        viewer = self.display.wait_window("历史记录", self.program.pid)
        self.display.run("xdotool", "mousemove", "--window", viewer, "--sync", str(x), str(y), "click", "1")

    def pick_previous_day(self):
        """Opens the picker's calendar with its arrow (the picker is 172 x 20
        at 103, 28 of the viewer), goes one day back and closes it with
        Enter."""
        self.observer.wait_find("spin button", "选择日期")
        windows = len(self.display.windows("", self.program.pid))
        self.click_viewer(103 + 172 - 6, 28 + 10)
        wait_for(lambda: len(self.display.windows("", self.program.pid)) > windows, what="the calendar")
        self.display.run("xdotool", "key", "Left", "Return")

    def screenshot_viewer(self, helpers):
        """The open viewer alone, into the build tree's screenshots."""
        shot = os.path.join(os.path.dirname(helpers), "screenshots", "history-viewer.png")
        os.makedirs(os.path.dirname(shot), exist_ok=True)
        viewer = self.display.wait_window("历史记录", self.program.pid)
        time.sleep(0.5)
        self.display.screenshot(os.path.join(helpers, "grab_screen"), shot, viewer)
        return shot

    def close_viewer(self):
        """Clicks the close picture, 16 x 16 at 266, 2 of the viewer."""
        self.observer.wait_find("image", "关闭")
        self.click_viewer(274, 10)
        wait_for(lambda: not self.display.windows("历史记录", self.program.pid), what="viewer closed")

    def exit(self):
        self.display.close_window(self.window)
        self.answer_box("^确认$")
        if self.program.wait() != 0:
            fail("the program did not end with 0")


def history_day(folder):
    """Today's text in History.dat, after xmllint has accepted the file."""
    path = os.path.join(folder, "History.dat")
    checked = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
    if checked.returncode != 0:
        fail(f"History.dat does not parse: {checked.stderr}")
    data = open(path, "rb").read()
    if not data.startswith(b'<?xml version="1.0" encoding="gb2312" standalone="yes"?>'):
        fail(f"History.dat starts with {data[:80]!r}")
    text = data.decode("gb18030")
    key = today_key()
    start, end = text.find(f"<{key}>"), text.find(f"</{key}>")
    if start < 0 or end < 0:
        fail(f"History.dat has no record of {key}")
    return text[start + len(key) + 2:end].replace("&#13;", "\r").replace("&lt;", "<").replace("&gt;", ">") \
        .replace("&amp;", "&")


def message_lines(text):
    """The viewer's message lines, without the time lines between them."""
    return [line for line in text.splitlines() if not line.startswith("(")]


def viewer_and_restart(display, binary, helpers):
    with Namespaces() as hosts:
        a_ip, peer_ip = hosts.addresses
        folder = tempfile.mkdtemp(prefix="mirelo-history-")
        write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
        peer = Peer(hosts, 1, peer_ip)
        out = peer.sender(peer_ip)
        a = Copy(display, binary, hosts, folder)
        try:
            out.sendto(encode("255/PCX对大家说：<b>&amp;<img src=x>"), (a_ip, 80))
            a.wait_line("<b>&amp;<img src=x>")
            a.say("来自 PCA 的问候")
            a.wait_line("PCA对大家说：来自 PCA 的问候")
            # The accessibility bus cannot carry a NUL: the transcript's text
            # ends there for the observer. The answer to a probe sent after it
            # tells that the program has handled it.
            out.sendto(encode("0/PCX对大家说：nul\x00bell\x07esc\x1bend"), (a_ip, 80))
            out.sendto(encode("SysCmd:isonline"), (a_ip, 80))
            peer.wait_payload(encode("SysCmd:online-PCA"))

            lines = message_lines(Observer.text(a.open_viewer()))
            expected = ["PCX对大家说：nul□bell□esc□end　", "PCA对大家说：来自 PCA 的问候　",
                        "PCX对大家说：<b>&amp;<img src=x>　"]
            if lines[:3] != expected:
                fail(f"the viewer shows {lines!r}, not the run newest first")
            a.pick_previous_day()
            wait_for(lambda: Observer.text(a.observer.find("text", "历史记录")) == NO_RECORD,
                     what="the other day saying it has no record")
            if a.display.windows("^提示$", a.program.pid):
                fail("a day without record picked in the calendar shows a box")
            a.close_viewer()
            a.exit()

            day = history_day(folder)
            for line in expected:
                if line + "\r\n" not in day:
                    fail(f"History.dat lacks {line!r}: {day!r}")
            print("chat, viewer newest first, another day without record, close picture, History.dat parses")

            again = Copy(display, binary, hosts, folder)
            a = again
            out.sendto(encode("255/PCX对大家说：晚上一起吃饭吗？"), (a_ip, 80))
            again.wait_line("PCX对大家说：晚上一起吃饭吗？")
            again.say("好的，七点见")
            again.wait_line("PCA对大家说：好的，七点见")
            lines = message_lines(Observer.text(again.open_viewer()))
            later = ["PCA对大家说：好的，七点见　", "PCX对大家说：晚上一起吃饭吗？　"]
            earlier = lines.index(expected[0]) if expected[0] in lines else len(lines)
            if lines[:2] != later or lines[earlier:earlier + 3] != expected:
                fail(f"after a restart the viewer shows {lines!r}, not the new run in front of the old one")
            shot = again.screenshot_viewer(helpers)
            again.close_viewer()
            again.exit()
            print(f"after a restart the day reads back behind the new run's lines; screenshot in {shot}")
        finally:
            a.program.kill()


def main():
    binary, helpers = arguments()
    need_root()
    with within_one_day(), Display(accessible=True) as display:
        viewer_and_restart(display, binary, helpers)


if __name__ == "__main__":
    main()

"""Two hosts of a LAN, each a network namespace with its own host name:
two copies of the program chat with each other; then a peer written
independently of the program (peer.py) checks the bytes on the wire and
feeds the program datagrams."""

import os
import tempfile
import time

from e2e import (Display, Namespaces, Observer, Program, arguments, fail, need_root, quit_program, wait_for,
                 write_friend_file)
from peer import Peer, decode, encode

MAIN_TITLE = "^Mirelo Chat$"
PROBE_ENTRY = 4  # "测试在线好友" in Menu_Set


# "|", characters whose last byte is 0x7C, one beyond GBK and the Basic
# Multilingual Plane, and the neighbours a lost byte used to run into.
PIPE_TEXT = "a|b 亅億x 𠀀 |"


# --- the program as a user sees it ----------------------------------------

class Copy:
    def __init__(self, display, binary, hosts, index, hostname, groups):
        self.display = display
        folder = tempfile.mkdtemp(prefix=f"mirelo-{hostname}-")
        write_friend_file(folder, groups)
        self.program = Program(binary, display.env(), cwd=folder, prefix=hosts.prefix(index, hostname))
        # Two copies share this desktop: the second finds the hotkey taken
        # and says so before its window shows.
        pid = self.program.pid
        wait_for(lambda: display.windows(MAIN_TITLE, pid) or display.windows("^提示$", pid), 20, "window or box")
        for box in display.windows("^提示$", pid):
            display.key(box, "Return")
        self.window = display.wait_window(MAIN_TITLE, self.program.pid)
        self.observer = Observer(self.program.pid)
        self.transcript = self.observer.wait_find("text", "聊天记录")
        self.input = self.observer.wait_find("text", "输入消息")

    def text(self):
        return Observer.text(self.transcript)

    def wait_line(self, fragment, timeout=10.0):
        return wait_for(lambda: fragment in self.text(), timeout, f"transcript line {fragment!r}")

    def format_of(self, fragment):
        text = self.text()
        return Observer.attributes_at(self.transcript, text.index(fragment))

    def say(self, message):
        self.observer.set_text(self.input, message)
        self.display.run("xdotool", "windowactivate", "--sync", self.window)
        self.observer.focus(self.input)
        self.display.run("xdotool", "key", "--clearmodifiers", "ctrl+Return")
        wait_for(lambda: Observer.text(self.input) == "", what="input box emptied after sending")

    def menu(self, position):
        """Opens Menu_Set with a right click on the friend list and takes
        the entry at position (from 0) with the keyboard."""
        friends = self.observer.wait_find("list", "好友")
        # Both copies start at the same centred place: this one goes on top.
        self.display.run("xdotool", "windowactivate", "--sync", self.window)
        x, y = self.observer.centre(friends)
        self.display.click_at(x, y, "3")
        time.sleep(0.5)
        self.display.run("xdotool", "key", *(["Down"] * (position + 1)), "Return")

    def error_boxes(self):
        return self.display.windows("^错误$", self.program.pid)

    def close(self):
        quit_program(self.display, self.window, self.program)


def red_bold_underlined(attributes):
    return (attributes.get("fg-color") == "255,0,0" and attributes.get("weight") in ("bold", "700")
            and attributes.get("underline") not in (None, "none"))


# --- scenario 1: two copies ---------------------------------------------------

def screenshot(display, helpers, a, b):
    """The two copies side by side, among the test's outputs."""
    display.run("xdotool", "windowmove", "--sync", b.window, "0", "0")
    display.run("xdotool", "windowmove", "--sync", a.window, "474", "318")
    time.sleep(1)
    shot = os.path.join(os.path.dirname(helpers), "screenshots", "two-copies.png")
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    display.screenshot(os.path.join(helpers, "grab_screen"), shot)
    print(f"screenshot of the two copies in {shot}")


def two_copies(display, binary, helpers):
    with Namespaces() as hosts:
        a_ip, b_ip = hosts.addresses
        a = Copy(display, binary, hosts, 0, "PCA", [("大家", ["大家", "PCA", b_ip]), ("黑名单", [])])
        b = Copy(display, binary, hosts, 1, "PCB", [("大家", ["大家", "PCB", a_ip]), ("黑名单", [])])
        try:
            a.wait_line("***PCB刚刚上线")
            if not red_bold_underlined(a.format_of("***PCB刚刚上线")):
                fail(f"arrival notice format: {a.format_of('***PCB刚刚上线')}")

            a.say("hello from PCA 你好")
            b.wait_line("PCA对大家说：hello from PCA 你好")
            a.wait_line("PCA对大家说：hello from PCA 你好")
            b.say("hello back")
            a.wait_line("PCB对大家说：hello back")

            a.menu(PROBE_ENTRY)
            a.wait_line("***PCB现在在线")
            screenshot(display, helpers, a, b)

            b.close()
            a.wait_line("***PCB已经下线了")
            a.close()
            print("two copies: arrival, chat both ways, probe and answer, departure")
        finally:
            a.program.kill()
            b.program.kill()


# --- scenario 2: the program and an independent peer -------------------------

def program_and_peer(display, binary):
    with Namespaces() as hosts:
        a_ip, peer_ip = hosts.addresses
        banned = hosts.subnet + ".21"  # peer_ip is a part of it, but not it
        hosts.add_address(1, banned)
        peer = Peer(hosts, 1, peer_ip)
        a = Copy(display, binary, hosts, 0, "PCA", [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [banned])])
        try:
            # what the program sends, byte for byte
            sender = peer.wait_payload(encode("SysCmd:gonline-PCA"))
            if sender != (a_ip, 80):
                fail(f"arrival came from {sender}, not port 80 of {a_ip}")
            a.say("hi")
            peer.wait_payload(encode("0/PCA对大家说：hi"))
            # The quiet probe after the arrival came already: the menu's is the next one.
            probe_payload = b"|S|y|s|C|m|d|:|i|s|o|n|l|i|n|e|"
            probes_before = len(peer.senders_of(probe_payload))
            a.menu(PROBE_ENTRY)
            wait_for(lambda: len(peer.senders_of(probe_payload)) > probes_before, 10, "the menu's probe")
            if len(probe_payload) != 31 or peer.senders_of(probe_payload)[-1] != (a_ip, 80):
                fail("probe")

            # what the program does with datagrams it gets
            out = peer.sender(peer_ip)
            out.sendto(encode("SysCmd:isonline"), (a_ip, 80))
            peer.wait_payload(encode("SysCmd:online-PCA"))
            out.sendto(encode("255/PCX对大家说：in red"), (a_ip, 80))
            a.wait_line("PCX对大家说：in red")
            if a.format_of("in red").get("fg-color") != "255,0,0":
                fail(f"red message shows {a.format_of('in red')}")
            out.sendto(encode("16711680/a/b"), (a_ip, 80))
            a.wait_line("a/b")
            if a.format_of("a/b").get("fg-color") != "0,0,255":
                fail(f"blue message shows {a.format_of('a/b')}")
            out.sendto(encode("0/<b>&amp;<img src=x>"), (a_ip, 80))
            a.wait_line("<b>&amp;<img src=x>")

            # Datagrams that are no message are dropped without a box.
            for bad in ("abc", "x/hi"):
                out.sendto(encode(bad), (a_ip, 80))
            out.sendto(encode("0/after the bad ones"), (a_ip, 80))
            a.wait_line("after the bad ones")
            if a.error_boxes():
                fail("a datagram that is no message opened a box")
            for bad in ("abc", "x/hi"):
                if bad in a.text():
                    fail(f"{bad!r} reached the transcript")

            peer.sender(banned).sendto(encode("255/from the blacklist"), (a_ip, 80))
            out.sendto(encode("255/from the neighbour"), (a_ip, 80))
            a.wait_line("from the neighbour")
            time.sleep(0.5)
            if "from the blacklist" in a.text():
                fail("a blacklisted sender got through")
            print("independent peer: exact payloads, probe answered, colours, errors, blacklist")

            pipes_both_ways(peer, a, out, a_ip)

            flood(display, hosts, peer, a, out, a_ip)

            a.close()
            peer.wait_payload(encode("SysCmd:notonline-PCA"))
            print("departure announced on exit")
        finally:
            a.program.kill()


def pipes_both_ways(peer, a, out, a_ip):
    """Every character arrives whole: "|" and the characters ending in its
    byte, from the peer in both forms and from the program."""
    for bare_pipe in (False, True):
        payload = encode(f"255/{PIPE_TEXT} {bare_pipe}", bare_pipe)
        if decode(payload) != f"255/{PIPE_TEXT} {bare_pipe}" or (b"||" in payload) != bare_pipe:
            fail(f"the peer's own codec: {payload!r}")
        out.sendto(payload, (a_ip, 80))
        a.wait_line(f"{PIPE_TEXT} {bare_pipe}")
    with peer.lock:
        peer.received.clear()
    a.say(PIPE_TEXT)
    line = f"PCA对大家说：{PIPE_TEXT}"
    payload = encode(f"0/{line}")
    peer.wait_payload(payload)
    if b"||" in payload or decode(payload) != f"0/{line}":
        fail(f"the program sent {payload!r}")
    a.wait_line(line)
    print(f"\"|\" both ways: {PIPE_TEXT!r} from the peer (coded and bare) and from the program, "
          "exact payload and own line")


def flood(display, hosts, peer, a, out, a_ip):
    count = 10000
    drops_before = hosts.udp_drops(0)
    started = time.monotonic()
    for i in range(count):
        out.sendto(b"|b|a|d|", (a_ip, 80))
        out.sendto(encode(f"0/flood-{i}-end"), (a_ip, 80))
    sent_in = time.monotonic() - started
    # The program still answers. Probes sent while its socket buffer is still
    # full are dropped by the kernel, so ask again until the answer comes.
    boxes = [len(a.error_boxes())]
    with peer.lock:
        peer.received.clear()
    answer = encode("SysCmd:online-PCA")

    def answered():
        out.sendto(encode("SysCmd:isonline"), (a_ip, 80))
        time.sleep(0.2)
        with peer.lock:
            return any(d == answer for d, _ in peer.received)
    wait_for(answered, 60, "an answer to a probe after the flood")
    answered_after = time.monotonic() - started - sent_in
    drops = hosts.udp_drops(0) - drops_before

    def shown():
        boxes.append(len(a.error_boxes()))
        return a.text().count("-end")
    wait_for(lambda: shown() >= count - drops, 120, "the flood's valid messages in the transcript")
    if max(boxes) > 0:
        fail(f"{max(boxes)} error boxes open for datagrams that are no message")
    text = a.text()
    seen = [int(part.split("-end")[0]) for part in text.split("flood-")[1:]]
    if len(seen) != len(set(seen)):
        fail("a message was shown twice")
    if any(later < earlier for earlier, later in zip(seen, seen[1:])):
        fail("messages out of order")
    for box in a.error_boxes():
        display.key(box, "Return")
    print(f"flood: {2 * count} datagrams sent in {sent_in:.1f} s, {drops} dropped by the kernel, "
          f"{len(seen)} valid ones shown, no error box, "
          f"probe answered {answered_after:.1f} s after the flood")


def main():
    binary, helpers = arguments()
    need_root()
    with Display(accessible=True) as display:
        two_copies(display, binary, helpers)
        program_and_peer(display, binary)


if __name__ == "__main__":
    main()

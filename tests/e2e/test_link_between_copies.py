"""Three hosts on one bridge: A and B (this program) and C (the independent
peer of peer.py, which knows only the datagrams of port 80). A and B chat
over the link between copies: a capture of what passes between them holds
no byte of the messages' text, and each sender's line says "（已送达）".
With B's link port dropped by a firewall rule inside B, A's message still
reaches B by datagram and A's line says it is unconfirmed. B started with a
new identity is refused and named in red, until A trusts it with
信任新身份. B killed while A sends ten messages and started again: each
message shows on B once or is marked on A, never twice. C, in A's group all
along with rounds every two seconds, gets what it got from the original
program and no more: the arrival, one quiet probe at most, A's chat, the
user's probe and the departure."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from e2e import (Display, Namespaces, Observer, Program, arguments, fail, need_root, quit_program, settings_file,
                 wait_for, write_friend_file)
from peer import Peer, decode, encode

MAIN_TITLE = "^Mirelo Chat$"
PROBE_SECONDS = 2
PROBE_ENTRY = 4  # "测试在线好友" in Menu_Set
LINK_PORT = 36180
SUBNET = "10.79.0"
DELIVERED = "（已送达）"


class Copy:
    """This program on one host, read through the accessibility bus."""

    def __init__(self, display, binary, hosts, index, hostname, folder, start=True):
        self.display, self.binary, self.hosts = display, binary, hosts
        self.index, self.hostname, self.folder = index, hostname, folder
        self.program = None
        if start:
            self.start()

    def start(self, wait=True):
        self.program = Program(self.binary, self.display.env(), cwd=self.folder,
                               prefix=self.hosts.prefix(self.index, self.hostname))
        if wait:
            self.wait_ready()

    def wait_ready(self):
        pid = self.program.pid
        self.window = self.display.wait_window(MAIN_TITLE, pid)
        self.observer = Observer(pid)
        self.transcript = self.observer.wait_find("text", "聊天记录")
        self.input = self.observer.wait_find("text", "输入消息")
        self.friends = self.observer.wait_find("list", "好友")
        self.tree = self.observer.wait_find("tree", "好友组")
        # What the start has to tell (the hotkey another copy holds, a
        # journal left by a killed run) shows after the first paint.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            for box in self.display.windows("^提示$", pid):
                self.display.key(box, "Return")
            time.sleep(0.2)

    def text(self):
        return Observer.text(self.transcript)

    def wait_line(self, fragment, timeout=10.0):
        return wait_for(lambda: fragment in self.text(), timeout,
                        f"{self.hostname}: line {fragment!r} in\n{self.text()}")

    def line_of(self, fragment):
        """The transcript line that holds fragment, without its stamp."""
        for line in self.text().splitlines():
            if fragment in line:
                return line.split("\u3000")[0]
        return None

    def wait_line_is(self, fragment, expected, timeout):
        """Waits until the line holding fragment reads expected."""
        deadline = time.monotonic() + timeout
        while self.line_of(fragment) != expected:
            if time.monotonic() > deadline:
                fail(f"{self.hostname}: the line reads {self.line_of(fragment)!r}, not {expected!r}")
            time.sleep(0.1)

    def colour_of(self, fragment):
        attributes = Observer.attributes_at(self.transcript, self.text().index(fragment))
        return attributes.get("fg-color")

    def say(self, message):
        self.observer.set_text(self.input, message)
        self.display.run("xdotool", "windowactivate", "--sync", self.window)
        self.observer.focus(self.input)
        self.display.run("xdotool", "key", "--clearmodifiers", "ctrl+Return")
        wait_for(lambda: Observer.text(self.input) == "", what=f"{self.hostname}: input box emptied "
                 f"{[self.display.run('xdotool', 'getwindowname', w).stdout for w in self.display.windows('.', self.program.pid)]}")

    def item(self, node, role, name):
        return next((c for c in node if c.getRoleName() == role and c.name == name), None)

    def click(self, node, button="1"):
        x, y = self.observer.centre(node)
        self.display.click_at(x, y, button)

    def select(self, entry):
        """Selects entry in the friend list: the one messages are addressed to."""
        self.display.run("xdotool", "windowactivate", "--sync", self.window)
        member = wait_for(lambda: self.item(self.friends, "list item", entry), 5, f"entry {entry}")
        self.click(member)
        return member

    def menu_on(self, entry, keys):
        """Selects entry, opens Menu_Set on it with a right click and takes
        the menu entry keys lead to."""
        self.click(self.select(entry), "3")
        time.sleep(0.5)
        self.display.run("xdotool", "key", *keys, "Return")

    def select_group(self, group):
        self.display.run("xdotool", "windowactivate", "--sync", self.window)
        node = wait_for(lambda: self.item(self.tree, "table cell", group), 5, f"group {group}")
        self.click(node)

    def close(self):
        quit_program(self.display, self.window, self.program)
        self.program.log.close()


def nft(hosts, index, *args):
    result = subprocess.run(["ip", "netns", "exec", hosts.names[index], "nft", *args], capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"nft {' '.join(args)}: {result.stderr.strip()}")


class Capture:
    """tcpdump on every port of the bridge, of what passes between two hosts."""

    def __init__(self, hosts, a_ip, b_ip):
        self.file = os.path.join(tempfile.mkdtemp(prefix="mirelo-capture-"), "link.pcap")
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", hosts.bridge, "tcpdump", "-i", "any", "-U", "-s", "0", "-w", self.file,
             f"host {a_ip} and host {b_ip}"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wait_for(lambda: "listening" in self.process.stderr.readline(), 10, "tcpdump listening")

    def stop(self):
        time.sleep(0.5)
        self.process.terminate()
        self.process.wait(5)
        with open(self.file, "rb") as f:
            return f.read()


def forms_of(text):
    """The bytes a message's text would travel as in the clear."""
    return {"GB18030": text.encode("gb18030"), "escape code": encode(text)[1:-1], "UTF-8": text.encode("utf-8")}


def over_the_link(display, hosts, a, b, c):
    a_ip, b_ip, _ = hosts.addresses
    capture = Capture(hosts, a_ip, b_ip)
    texts = ["链接上的悄悄话 secret-link-1", "回信也加密 secret-link-2"]
    b.start()
    a.wait_line("***PCB刚刚上线")
    # B's hello after its window painted; A's rounds every two seconds.
    time.sleep(PROBE_SECONDS + 1)
    a.say(texts[0])
    b.wait_line("PCA对大家说：" + texts[0])
    a.wait_line_is(texts[0], "PCA对大家说：" + texts[0] + DELIVERED, 5)
    b.say(texts[1])
    a.wait_line("PCB对大家说：" + texts[1])
    b.wait_line_is(texts[1], "PCB对大家说：" + texts[1] + DELIVERED, 5)
    captured = capture.stop()
    # What the capture must have seen: the arrival in the clear, hellos,
    # and the TLS session on the link port.
    if encode("SysCmd:gonline-PCB") not in captured or b"MRLK" not in captured:
        fail("the capture missed the traffic between A and B")
    for text in texts:
        for form, data in forms_of(text).items():
            if data in captured:
                fail(f"the capture holds {text!r} as {form}")
    if sum(p.endswith("/PCA对大家说：" + texts[0]) for p in c.payloads()) != 1:
        fail(f"C, not a copy of ours, did not get A's message by datagram: {c.payloads()}")
    print(f"over the link: both lines delivered; {len(captured)} bytes captured between A and B, "
          "no byte of either text in GB18030, escape code or UTF-8")


def link_port_dropped(display, hosts, a, b):
    b_ip = hosts.addresses[1]
    b.close()
    nft(hosts, 1, "add", "table", "inet", "mirelo")
    nft(hosts, 1, "add", "chain", "inet", "mirelo", "input", "{ type filter hook input priority 0 ; }")
    nft(hosts, 1, "add", "rule", "inet", "mirelo", "input", "tcp", "dport", str(LINK_PORT), "drop")
    try:
        b.start()
        time.sleep(PROBE_SECONDS + 1)
        text = "端口被挡住了 fallback-3"
        sent = time.monotonic()
        a.say(text)
        b.wait_line("PCA对大家说：" + text, 10)
        a.wait_line_is(text, f"PCA对大家说：{text}（未确认：{b_ip}）", 10)
        print(f"link port dropped: the message reached B by datagram, A's line unconfirmed "
              f"{time.monotonic() - sent:.1f} s after sending")
    finally:
        nft(hosts, 1, "delete", "table", "inet", "mirelo")


def known_peer(folder, name):
    with open(os.path.join(folder, "KnownPeers.txt")) as f:
        for line in f:
            fields = line.split()
            if len(fields) == 2 and fields[1] == name:
                return fields[0].upper()
    return None


def groups(hex_digits):
    return " ".join(hex_digits[i:i + 4] for i in range(0, 64, 4))


def new_identity(display, hosts, a, b):
    b_ip = hosts.addresses[1]
    pinned = known_peer(a.folder, "PCB")
    if not pinned:
        fail("A pinned no key for PCB")
    b.close()
    os.remove(os.path.join(b.folder, "Identity.pem"))
    b.start()
    time.sleep(PROBE_SECONDS + 1)
    refused = "换了身份的消息 refused-4"
    a.say(refused)
    a.wait_line("***PCB（" + b_ip + "）出示的身份与记住的不同")
    a.wait_line_is(refused, f"PCA对大家说：{refused}（未确认：{b_ip}）", 10)
    if a.colour_of("***PCB（") != "255,0,0":
        fail("the changed key is not told in red")
    time.sleep(1)
    if refused in b.text():
        fail("a copy with a changed key got the message")

    a.menu_on(b_ip, ["Up"])
    confirm = display.wait_window("^确认$", a.program.pid)
    display.key(confirm, "Return")
    a.wait_line("***已信任 PCB 的新身份")
    a.select("大家")
    presented = known_peer(a.folder, "PCB")
    if presented == pinned:
        fail("信任新身份 did not replace the pin")
    line = a.line_of("***PCB（" + b_ip + "）")
    if groups(pinned) not in line or groups(presented) not in line:
        fail(f"the red line does not name both identities: {line}")
    trusted = "信任之后 trusted-5"
    a.say(trusted)
    b.wait_line("PCA对大家说：" + trusted)
    a.wait_line_is(trusted, "PCA对大家说：" + trusted + DELIVERED, 5)
    print("new identity: refused and told in red with both fingerprints; 信任新身份 let the next message through")


def history_text(folder):
    with open(os.path.join(folder, "History.dat"), "rb") as f:
        return f.read().decode("gb18030")


def killed_while_sending(display, hosts, a, b):
    """What B showed is what its history holds once it closed: the lines of
    the killed run come back from its journal at the next start."""
    texts = [f"第{i}条 kill-{i}" for i in range(1, 11)]
    for text in texts[:3]:
        a.say(text)
    os.killpg(b.program.pid, 9)
    b.program.process.wait(5)
    b.program.log.close()
    for text in texts[3:6]:
        a.say(text)
    b.start()
    for text in texts[6:]:
        a.say(text)

    def settled(text):
        line = a.line_of(text)
        return line is not None and (line.endswith(DELIVERED) or "（未确认：" in line)

    wait_for(lambda: all(settled(t) for t in texts), 30, "every line of A settled")
    b.close()
    history = history_text(b.folder)
    shown, marked = 0, 0
    for text in texts:
        on_b = history.count(f"PCA对大家说：{text}\u3000")
        unconfirmed = "（未确认：" in a.line_of(text)
        if on_b > 1:
            fail(f"{text!r} shown {on_b} times on B")
        if on_b == 0 and not unconfirmed:
            fail(f"{text!r} neither shown on B nor marked on A: {a.line_of(text)}")
        shown += on_b
        marked += unconfirmed
    print(f"killed while sending: of ten messages {shown} shown on B once, {marked} marked unconfirmed on A, "
          "none shown twice")


def idle_and_groups(display, a):
    """The rounds go on every two seconds; A goes to another group and back."""
    time.sleep(3 * PROBE_SECONDS)
    a.select_group("朋友")
    time.sleep(3 * PROBE_SECONDS)
    a.select_group("大家")
    time.sleep(3 * PROBE_SECONDS)
    a.menu_on("大家", ["Down"] * (PROBE_ENTRY + 1))
    a.wait_line("***PCC现在在线")


def what_c_got(c, chats):
    # A chat message carries its colour before the first "/".
    payloads = [re.sub(r"^-?\d+/", "", p) for p in c.payloads()]
    probes = payloads.count("SysCmd:isonline")
    expected = ["SysCmd:gonline-PCA", "SysCmd:notonline-PCA"] + ["PCA对大家说：" + t for t in chats]
    others = [p for p in payloads if p != "SysCmd:isonline"]
    if sorted(others) != sorted(expected):
        fail(f"C got {others}, expected {expected}")
    # One quiet probe at the start, one the user asked for.
    if probes > 2:
        fail(f"C got {probes} probes")
    print(f"C: the arrival, {len(chats)} chat messages, {probes} probes (the user's and at most one quiet one) "
          "and the departure, nothing more")


def main():
    binary, _ = arguments()
    need_root()
    if not shutil.which("tcpdump") or not shutil.which("nft"):
        fail("tcpdump and nft are needed (scripts/install-deps.sh installs them)")
    with open(settings_file(binary), "w") as f:
        f.write(f"[Network Option]\nProbeIntervalSeconds={PROBE_SECONDS}\n")
    with Display(accessible=True) as display, Namespaces(count=3, subnet=SUBNET, bridged=True) as hosts:
        a_ip, b_ip, c_ip = hosts.addresses
        c = Peer(hosts, 2, c_ip, answer_as="PCC")
        folders = [tempfile.mkdtemp(prefix=f"mirelo-{name}-") for name in ("PCA", "PCB")]
        write_friend_file(folders[0], [("大家", ["大家", "PCA", b_ip, c_ip]), ("朋友", ["大家", "PCA", b_ip]),
                                       ("黑名单", [])])
        write_friend_file(folders[1], [("大家", ["大家", "PCB", a_ip]), ("黑名单", [])])
        a = Copy(display, binary, hosts, 0, "PCA", folders[0])
        b = Copy(display, binary, hosts, 1, "PCB", folders[1], start=False)
        try:
            over_the_link(display, hosts, a, b, c)
            link_port_dropped(display, hosts, a, b)
            new_identity(display, hosts, a, b)
            killed_while_sending(display, hosts, a, b)
            idle_and_groups(display, a)
            chats = re.findall(r"PCA对大家说：([^（\n\u3000]*)", a.text())
            a.close()
            # The history keeps the own line as it was finally shown.
            kept = "PCA对大家说：" + "链接上的悄悄话 secret-link-1" + DELIVERED + "\u3000"
            if kept not in history_text(a.folder):
                fail("A's history does not hold its delivered line as shown")
            what_c_got(c, chats)
        finally:
            for copy in (a, b):
                if copy.program:
                    copy.program.kill()


if __name__ == "__main__":
    main()

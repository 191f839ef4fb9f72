"""Three hosts on one bridge: A and B (this program) and C (the independent
peer of peer.py). A offers B a file of 300 MB through "发送文件..."; B
takes it with "接收" in its window "文件传输" and the file arrives byte
for byte. A second offer, on a slowed cable, is cancelled by A with
"取消" half way: B ends too and keeps no ".part". B killed half way
through a third resumes by itself once started again; so does a fourth
when A is killed. B's "取消" while A is down reaches A once it is back.
A file handed to the running A by `mirelo-chat --send` arrives too. A
file system that fills up half way gives the message and keeps the
".part". An offer to C, which speaks only the datagrams of port 80, is
refused on A with a line naming C, and C gets nothing of it."""

import contextlib
import hashlib
import os
import shutil
import subprocess
import tempfile
import time

from e2e import Display, Namespaces, fail, need_root, arguments, settings_file, wait_for, write_friend_file
from peer import Peer
from test_link_between_copies import Copy

PROBE_SECONDS = 2
SUBNET = "10.81.0"
BIG = 300 * 1000 * 1000
# "发送文件..." and "发送文件夹..." in Menu_Set, up from its end: the
# disabled 信任新身份 is passed over, then the about box.
SEND_FILE = ["Up"] * 3
SEND_FOLDER = ["Up"] * 2
# A folder with names in Chinese, an empty file and a folder inside.
TREE = {"你好.txt": "你好，世界\n".encode("utf-8"), "空文件": b"", "子目录/数据 1.bin": os.urandom(3_000_000),
        "子目录/更深/说明.md": "深处\n".encode("utf-8")}


def make_file(path, size):
    chunk = os.urandom(1 << 20)
    with open(path, "wb") as f:
        written = 0
        while written < size:
            piece = chunk[: min(len(chunk), size - written)]
            # Every MiB differs, so that a misplaced block shows.
            f.write(written.to_bytes(8, "big") + piece[8:])
            written += len(piece)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(1 << 22):
            h.update(block)
    return h.hexdigest()


def offer(display, copy, member, path, keys=SEND_FILE, title="发送文件"):
    """"发送文件..." (or keys to another entry) on member, the path put into
    the file dialog's name box through the accessibility bus (typed keys
    cannot be trusted with Chinese), then Enter."""
    copy.menu_on(member, keys)
    dialog = display.wait_window(f"^{title}$", copy.program.pid)
    pyatspi = copy.observer.pyatspi

    def name_box():
        node = next((w for w in copy.observer.app if w is not None and w.name == title), None)
        return node and pyatspi.findDescendant(
            node, lambda n: n.getRoleName() == "text" and n.getState().contains(pyatspi.STATE_FOCUSED), True)

    copy.observer.set_text(wait_for(name_box, 10, f"the name box of {title}"), path)
    display.run("xdotool", "windowactivate", "--sync", dialog)
    display.run("xdotool", "key", "Return")


def press(copy, label, timeout=10.0):
    """Presses the button label in the window "文件传输", through the accessibility bus."""
    window = wait_for(lambda: next((w for w in copy.observer.app if w is not None and w.name == "文件传输"), None),
                      timeout, "the window 文件传输")
    button = wait_for(lambda: copy.observer.find("push button", label, window), timeout, f"button {label}")
    button.queryAction().doAction(0)


def parts_in(folder):
    return [name for name in os.listdir(folder) if name.endswith(".part")]


def whole_file(display, a, b, source, saved, b_ip):
    offer(display, a, b_ip, source)
    a.wait_line("***向 " + b_ip + " 发送文件“big.bin”（300 MB）")
    b.wait_line("***PCA想发送文件“big.bin”（300 MB）")
    started = time.monotonic()
    press(b, "接收")
    b.wait_line("***已收到 PCA 发送的文件“big.bin”，保存为 " + os.path.join(saved, "big.bin"), 120)
    seconds = time.monotonic() - started
    a.wait_line("***" + b_ip + " 已收到文件“big.bin”", 10)
    if digest(os.path.join(saved, "big.bin")) != digest(source):
        fail("the file that arrived differs from the one sent")
    if parts_in(saved):
        fail(f"partial files left: {parts_in(saved)}")
    print(f"whole file: 300 MB arrived byte for byte in {seconds:.1f} s from 接收 to the line")


def folder_with_chinese_names(display, a, b, area, saved, b_ip):
    top = os.path.join(area, "照片")
    for relative, data in TREE.items():
        os.makedirs(os.path.dirname(os.path.join(top, relative)), exist_ok=True)
        with open(os.path.join(top, relative), "wb") as f:
            f.write(data)
    offer(display, a, b_ip, top, SEND_FOLDER, "发送文件夹")
    a.wait_line("***向 " + b_ip + " 发送文件夹“照片”")
    b.wait_line("***PCA想发送文件夹“照片”")
    press(b, "接收")
    b.wait_line("***已收到 PCA 发送的文件夹“照片”，保存为 " + os.path.join(saved, "照片"), 30)
    for relative, data in TREE.items():
        path = os.path.join(saved, "照片", relative)
        if not os.path.isfile(path) or open(path, "rb").read() != data:
            fail(f"{relative} did not arrive as it was")
    print(f"folder with Chinese names: {len(TREE)} files in 3 folders arrived byte for byte")


@contextlib.contextmanager
def slowed(hosts, index):
    """A cable of 200 Mbit/s into host index: a transfer lasts long enough to be cut half way."""
    ns, veth = hosts.names[index], hosts.veths[index]
    subprocess.run(["ip", "netns", "exec", ns, "tc", "qdisc", "add", "dev", veth, "root", "tbf", "rate", "200mbit",
                    "burst", "256kb", "latency", "50ms"], check=True)
    try:
        yield
    finally:
        subprocess.run(["ip", "netns", "exec", ns, "tc", "qdisc", "del", "dev", veth, "root"])


def renamed(source, name):
    target = os.path.join(os.path.dirname(source), name)
    os.rename(source, target)
    return target


def part_size(saved):
    parts = parts_in(saved)
    return os.path.getsize(os.path.join(saved, parts[0])) if parts else 0


def cancelled_by_sender(display, hosts, a, b, source, saved, b_ip):
    with slowed(hosts, 1):
        offer(display, a, b_ip, source)
        b.wait_line("***PCA想发送文件“second.bin”")
        press(b, "接收")
        wait_for(lambda: part_size(saved) > 20_000_000, 30, "a partial file of 20 MB on B")
        press(a, "取消")
        b.wait_line("***PCA 取消了文件“second.bin”的传输", 15)
        wait_for(lambda: not parts_in(saved), 10, "B's partial file removed")
    if os.path.exists(os.path.join(saved, "second.bin")):
        fail("the cancelled file was kept")
    print("cancelled by the sender: B ended too and removed its .part")


def receiver_killed(display, hosts, a, b, source, saved, b_ip):
    """B killed half way goes on by itself at its next start, from where its .part ends."""
    with slowed(hosts, 1):
        offer(display, a, b_ip, source)
        b.wait_line("***PCA想发送文件“third.bin”")
        press(b, "接收")
        wait_for(lambda: part_size(saved) > BIG // 2, 60, "half of the file on B")
        os.killpg(b.program.pid, 9)
        b.program.process.wait(5)
        b.program.log.close()
    held = part_size(saved)
    if not os.path.exists(os.path.join(b.folder, "AcceptedOffers.dat")):
        fail("B kept no AcceptedOffers.dat beside Friend.dat")
    b.start()
    b.wait_line("***已收到 PCA 发送的文件“third.bin”", 60)
    if digest(os.path.join(saved, "third.bin")) != digest(source):
        fail("the resumed file differs from the one sent")
    if os.path.exists(os.path.join(b.folder, "AcceptedOffers.dat")):
        fail("AcceptedOffers.dat outlived the offer")
    print(f"receiver killed half way: {held / 1e6:.0f} MB held in its .part; after the restart the file arrived "
          "byte for byte, by itself")


def sender_killed(display, hosts, a, b, source, saved, b_ip):
    """A killed half way serves the offer again once started again: B's
    retries go on from its .part, and A forgets the offer once it is done."""
    kept = os.path.join(a.folder, "SentOffers.dat")
    with slowed(hosts, 1):
        offer(display, a, b_ip, source)
        b.wait_line("***PCA想发送文件“fourth.bin”")
        press(b, "接收")
        wait_for(lambda: part_size(saved) > BIG // 3, 60, "a third of the file on B")
        if not os.path.exists(kept):
            fail("A kept no SentOffers.dat beside Friend.dat")
        os.killpg(a.program.pid, 9)
        a.program.process.wait(5)
        a.program.log.close()
    held = part_size(saved)
    a.start()
    b.wait_line("***已收到 PCA 发送的文件“fourth.bin”", 90)
    a.wait_line("***" + b_ip + " 已收到文件“fourth.bin”", 10)
    if digest(os.path.join(saved, "fourth.bin")) != digest(source):
        fail("the file served again differs from the one sent")
    wait_for(lambda: not os.path.exists(kept), 5, "SentOffers.dat gone with the offer")
    os.remove(os.path.join(saved, "fourth.bin"))
    print(f"sender killed half way: {held / 1e6:.0f} MB held on B; after A's restart the file arrived byte for byte")


def cancelled_while_sender_down(display, hosts, a, b, source, saved, b_ip):
    """B cancels while A is down: the Cancel waits, and once A is back A
    hears it, ends the offer it had restored and forgets it."""
    kept = os.path.join(a.folder, "SentOffers.dat")
    with slowed(hosts, 1):
        offer(display, a, b_ip, source)
        b.wait_line("***PCA想发送文件“sixth.bin”")
        press(b, "接收")
        wait_for(lambda: part_size(saved) > 20_000_000 and os.path.exists(kept), 30, "20 MB on B, the offer kept on A")
        os.killpg(a.program.pid, 9)
        a.program.process.wait(5)
        a.program.log.close()
    press(b, "取消")
    wait_for(lambda: not parts_in(saved), 10, "B's partial file removed")
    a.start()
    a.wait_line("***" + b_ip + " 取消了文件“sixth.bin”的传输", 30)
    wait_for(lambda: not os.path.exists(kept), 5, "SentOffers.dat gone with the offer")
    print("cancelled while the sender was down: A heard it once back, and forgot the offer")


def send_by_command(display, hosts, binary, copy, path, member):
    """`mirelo-chat --send PATH --to MEMBER` on copy's host hands path to the running copy."""
    second = subprocess.run(hosts.prefix(copy.index, copy.hostname) + [binary, "--send", path, "--to", member],
                            env=display.env(), cwd=copy.folder, capture_output=True, timeout=30)
    if second.returncode != 0:
        fail(f"mirelo-chat --send ended with {second.returncode}")


def handed_over(display, hosts, binary, a, b, area, saved, b_ip):
    """`mirelo-chat --send PATH --to MEMBER` on A's host hands the file to the running A."""
    name = "交给正在运行的程序.txt"
    data = "从命令行发送\n".encode("utf-8") * 1000
    with open(os.path.join(area, name), "wb") as f:
        f.write(data)
    send_by_command(display, hosts, binary, a, os.path.join(area, name), b_ip)
    b.wait_line(f"***PCA想发送文件“{name}”")
    press(b, "接收")
    b.wait_line(f"***已收到 PCA 发送的文件“{name}”", 20)
    if open(os.path.join(saved, name), "rb").read() != data:
        fail("the file handed over by --send differs")
    print("--send: a second start handed the file to the running copy, which offered it; it arrived")


def fill(path):
    """Writes path until its file system has no room left."""
    block = bytes(1 << 20)
    with contextlib.suppress(OSError), open(path, "wb", buffering=0) as f:
        while True:
            f.write(block)


def disk_full(display, hosts, a, b, source, area, saved, b_ip):
    """The save folder's file system fills up half way: the message, and the .part kept."""
    with slowed(hosts, 1):
        offer(display, a, b_ip, source)
        b.wait_line("***PCA想发送文件“fifth.bin”")
        press(b, "接收")
        wait_for(lambda: part_size(saved) > 20_000_000, 30, "20 MB on B")
        fill(os.path.join(area, "filler"))
        b.wait_line("***磁盘已满，“fifth.bin”没有收完；已收到的部分保留在 .part 文件中", 30)
    held = part_size(saved)
    if held < 20_000_000:
        fail(f"the .part was not kept: {parts_in(saved)}")
    os.remove(os.path.join(area, "filler"))
    print(f"disk full: the message, and {held / 1e6:.0f} MB kept in the .part")


def older_peer(display, a, c, source, c_ip):
    before = len(c.payloads())
    offer(display, a, c_ip, source)
    a.wait_line("***" + c_ip + " 用的不是米雷洛聊天")
    time.sleep(2)
    new = [p for p in c.payloads()[before:] if not p.endswith("SysCmd:isonline")]
    if new:
        fail(f"the older peer got {new}")
    print("older peer: refused with a line naming it, and it got nothing")


def main():
    binary, _ = arguments()
    need_root()
    if not shutil.which("tc"):
        fail("tc is needed (scripts/install-deps.sh installs iproute2)")
    area = tempfile.mkdtemp(prefix="mirelo-files-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1400m", "tmpfs", area], check=True)
    try:
        source_folder = os.path.join(area, "source")
        saved = os.path.join(area, "saved")
        os.mkdir(source_folder)
        source = os.path.join(source_folder, "big.bin")
        make_file(source, BIG)
        with open(settings_file(binary), "w") as f:
            f.write(f"[Network Option]\nProbeIntervalSeconds={PROBE_SECONDS}\n"
                    f"[File Option]\nSaveFolder={saved}\nAutoReceive=0\n")
        with Display(accessible=True) as display, Namespaces(count=3, subnet=SUBNET, bridged=True) as hosts:
            a_ip, b_ip, c_ip = hosts.addresses
            c = Peer(hosts, 2, c_ip, answer_as="PCC")
            folders = [tempfile.mkdtemp(prefix=f"mirelo-{name}-") for name in ("PCA", "PCB")]
            write_friend_file(folders[0], [("大家", ["大家", "PCA", b_ip, c_ip]), ("黑名单", [])])
            write_friend_file(folders[1], [("大家", ["大家", "PCB", a_ip]), ("黑名单", [])])
            a = Copy(display, binary, hosts, 0, "PCA", folders[0])
            b = Copy(display, binary, hosts, 1, "PCB", folders[1])
            try:
                a.wait_line("***PCB刚刚上线")
                # Hellos go with the rounds, every two seconds.
                time.sleep(PROBE_SECONDS + 1)
                whole_file(display, a, b, source, saved, b_ip)
                os.remove(os.path.join(saved, "big.bin"))
                folder_with_chinese_names(display, a, b, area, saved, b_ip)
                source = renamed(source, "second.bin")
                cancelled_by_sender(display, hosts, a, b, source, saved, b_ip)
                source = renamed(source, "third.bin")
                receiver_killed(display, hosts, a, b, source, saved, b_ip)
                source = renamed(source, "fourth.bin")
                sender_killed(display, hosts, a, b, source, saved, b_ip)
                source = renamed(source, "sixth.bin")
                cancelled_while_sender_down(display, hosts, a, b, source, saved, b_ip)
                handed_over(display, hosts, binary, a, b, area, saved, b_ip)
                source = renamed(source, "fifth.bin")
                disk_full(display, hosts, a, b, source, area, saved, b_ip)
                older_peer(display, a, c, source, c_ip)
                a.close()
                b.close()
            finally:
                for copy in (a, b):
                    if copy.program:
                        copy.program.kill()
    finally:
        subprocess.run(["umount", area])
        shutil.rmtree(area, ignore_errors=True)


if __name__ == "__main__":
    main()

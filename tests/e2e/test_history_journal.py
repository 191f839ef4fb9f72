"""Nothing is lost when the program is killed: after SIGKILL with 10 lines
(before any store) and with 1,500 (after stores), the next start stores every
line once under today, says once how many it recovered, and the viewer shows
them; a SIGKILL while a store replaces History.dat loses and doubles nothing,
and the next start removes the store's half-written file;
a journal cut in the middle of a record gives back every whole record. The
viewer's search finds a line stored weeks ago among 50 days."""

import datetime
import glob
import os
import re
import tempfile
import time

from e2e import Display, Namespaces, Observer, arguments, fail, need_root, wait_for, within_one_day, write_friend_file
from peer import Peer, encode
from test_history import Copy, history_day

RECOVERED = re.compile(r"已从日志中恢复 (\d+) 行聊天记录")


def start(display, binary, hosts, peer_ip, folder=None):
    if folder is None:
        folder = tempfile.mkdtemp(prefix="mirelo-journal-")
        write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
    return Copy(display, binary, hosts, folder)


def send_lines(copy, out, a_ip, first, count, tag="line"):
    for begin in range(first, first + count, 100):
        end = min(begin + 100, first + count)
        for i in range(begin, end):
            out.sendto(encode(f"0/PCX对大家说：{tag}-{i}-end"), (a_ip, 80))
        wait_for(lambda: copy.text().count(f"{tag}-{end - 1}-end") >= 1, 30, f"{tag} {end - 1} shown")


def line_counts(folder, tag="line"):
    counts = {}
    for n in re.findall(tag + r"-(\d+)-end", history_day(folder)):
        counts[int(n)] = counts.get(int(n), 0) + 1
    return counts


def check_once(folder, expected, what, tag="line"):
    counts = line_counts(folder, tag)
    missing = sorted(set(expected) - set(counts))
    doubled = sorted(n for n, c in counts.items() if c > 1)
    if missing or doubled:
        fail(f"{what}: History.dat lacks {len(missing)} lines (e.g. {missing[:5]}) and holds {len(doubled)} twice "
             f"(e.g. {doubled[:5]})")


def recovery_notice(copy, required=True):
    """The one notice of the start, its count; the box is answered. When not
    required, None if none comes within 10 s."""
    deadline = time.monotonic() + (20 if required else 10)
    while not copy.display.windows("^提示$", copy.program.pid):
        if time.monotonic() > deadline:
            if required:
                fail("timed out waiting for window '^提示$'")
            return None
        time.sleep(0.1)

    def label():
        def match(node):
            try:
                return node.getRoleName() == "label" and RECOVERED.search(node.name or "")
            except Exception:
                return False
        return copy.observer.pyatspi.findDescendant(copy.observer.app, match, True)
    node = wait_for(label, 10, "the recovery notice's text")
    count = int(RECOVERED.search(node.name).group(1))
    copy.answer_box("^提示$")
    time.sleep(1)
    if copy.display.windows("^提示$", copy.program.pid):
        fail("a second notice came after the recovery notice")
    return count


def killed_and_restarted(display, binary, hosts, out, a_ip, peer_ip, count):
    copy = start(display, binary, hosts, peer_ip)
    try:
        send_lines(copy, out, a_ip, 0, count)
        time.sleep(1.5)  # the journal is synced within a second
    finally:
        copy.program.kill()
    again = start(display, binary, hosts, peer_ip, copy.folder)
    try:
        recovered = recovery_notice(again)
        check_once(copy.folder, range(count), f"SIGKILL after {count} lines, restarted")
        shown = Observer.text(again.open_viewer())
        if f"line-{count - 1}-end" not in shown or "line-0-end" not in shown:
            fail(f"the viewer does not show the recovered lines: {shown[:200]!r}")
        again.close_viewer()
        if glob.glob(os.path.join(copy.folder, "History.dat.journal.storing")):
            fail("a storing journal is left after the viewer's store")
    finally:
        again.program.kill()
    print(f"SIGKILL after {count} lines: {recovered} recovered at the next start, every line once, in the viewer")


def killed_during_store(display, binary, hosts, out, a_ip, peer_ip):
    """A large History.dat makes each store take long. 3,000 lines are shown
    and synced; then more come until a store's new file is seen beside
    History.dat, and the kill comes at once: the new file left behind shows
    that the store was cut short. Every synced line is stored once after the
    restart, and no later line twice."""
    copy = start(display, binary, hosts, peer_ip)
    folder = copy.folder
    copy.program.kill()
    write_large_history(folder, 60, megabytes=40)
    copy = start(display, binary, hosts, peer_ip, folder)
    late = 0
    try:
        send_lines(copy, out, a_ip, 0, 3000)
        time.sleep(1.5)
        deadline = time.monotonic() + 60
        while not glob.glob(os.path.join(folder, "History.dat.tmp-*")):
            if time.monotonic() > deadline:
                fail("no store was seen running")
            if late < 5000:
                for i in range(late, late + 100):
                    out.sendto(encode(f"0/PCX对大家说：late-{i}-end"), (a_ip, 80))
                late += 100
            time.sleep(0.002)
        copy.program.kill()
        copy.program.wait()
    finally:
        copy.program.kill()
    left = glob.glob(os.path.join(folder, "History.dat.tmp-*"))
    if not left:
        fail("the store was over before the kill")
    again = start(display, binary, hosts, peer_ip, folder)
    try:
        # On a loaded machine the store cut short may hold no line the
        # journal had synced, every one having gone with an earlier store:
        # nothing is left to recover and no notice is due. The lines are
        # checked all the same.
        recovered = recovery_notice(again, required=False) or 0
        still = [name for name in left if os.path.exists(name)]
        if still:
            fail(f"the new file of the killed store is still there after the start: {still}")
        check_once(folder, range(3000), "SIGKILL during a store, restarted")
        doubled = [n for n, c in line_counts(folder, "late").items() if c > 1]
        if doubled:
            fail(f"lines that came during the store are stored twice: {doubled[:5]}")
    finally:
        again.program.kill()
    print(f"SIGKILL during a store: {recovered} lines recovered, every line once, its new file removed at start")


def cut_journal(display, binary, hosts, out, a_ip, peer_ip):
    copy = start(display, binary, hosts, peer_ip)
    try:
        send_lines(copy, out, a_ip, 0, 10, "cut")
        time.sleep(1.5)
    finally:
        copy.program.kill()
    journal = os.path.join(copy.folder, "History.dat.journal")
    data = open(journal, "rb").read()
    open(journal, "wb").write(data[:-7])
    again = start(display, binary, hosts, peer_ip, copy.folder)
    try:
        recovered = recovery_notice(again)
        check_once(copy.folder, range(9), "a journal cut in its last record", "cut")
        if 9 in line_counts(copy.folder, "cut"):
            fail("the cut record was stored")
    finally:
        again.program.kill()
    print(f"a journal cut in its last record: the {recovered} whole records stored")


def write_large_history(folder, days_back, megabytes=None, needle_day=None, needle=""):
    """A History.dat as the program writes it: a day of lines for today and
    each of the days_back days before it (about megabytes MB in all), the
    needle line in the day needle_day days ago."""
    today = datetime.date.today()
    per_day = 1000 if megabytes is None else max(1, int(megabytes * 1024 * 1024 / days_back / 80))
    parts = ['<?xml version="1.0" encoding="gb2312" standalone="yes"?>\n<MireloChatHistory>\n']
    for back in range(days_back, -1, -1):
        d = today - datetime.timedelta(days=back)
        key = f"D{d.year}-{d.month}-{d.day}"
        lines = "".join(f"(10:00:00)&#13;\nPC{i % 7}对大家说：今天下午三点开会, room {i}　&#13;\n"
                        for i in range(per_day))
        if back == needle_day:
            lines = f"(11:22:33)&#13;\n{needle}&#13;\n" + lines
        parts.append(f"  <{key}>{lines}</{key}>\n")
    parts.append("</MireloChatHistory>\n")
    with open(os.path.join(folder, "History.dat"), "wb") as f:
        f.write("".join(parts).encode("gb18030"))


def search_weeks_back(display, binary, hosts, peer_ip):
    folder = tempfile.mkdtemp(prefix="mirelo-search-")
    write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
    needle = "PCB对大家说：Quarterly 报告放在共享盘了　"
    write_large_history(folder, 50, needle_day=30, needle=needle)
    copy = start(display, binary, hosts, peer_ip, folder)
    try:
        viewer = copy.open_viewer()
        box = copy.observer.wait_find("text", "查找")
        copy.observer.set_text(box, "quarterly 报告")
        copy.observer.focus(box)
        copy.display.run("xdotool", "key", "Return")
        day = datetime.date.today() - datetime.timedelta(days=30)
        header = f"{day.year}年{day.month}月{day.day}日"
        wait_for(lambda: needle.rstrip("　") in Observer.text(viewer), 10, "the search's answer")
        shown = Observer.text(viewer)
        if not shown.startswith(header) or "(11:22:33)" not in shown:
            fail(f"the search shows {shown[:200]!r}")
        copy.observer.set_text(box, "没有这句话")
        copy.display.run("xdotool", "key", "Return")
        wait_for(lambda: Observer.text(viewer) == "没有找到", 10, "没有找到")
        copy.close_viewer()
    finally:
        copy.program.kill()
    print("the viewer's search finds a line 30 days back among 50 days, and says 没有找到 for none")


def main():
    binary, _ = arguments()
    need_root()
    with within_one_day(), Display(accessible=True) as display:
        with Namespaces() as hosts:
            a_ip, peer_ip = hosts.addresses
            peer = Peer(hosts, 1, peer_ip)
            out = peer.sender(peer_ip)
            started = time.monotonic()
            killed_and_restarted(display, binary, hosts, out, a_ip, peer_ip, 10)
            killed_and_restarted(display, binary, hosts, out, a_ip, peer_ip, 1500)
            cut_journal(display, binary, hosts, out, a_ip, peer_ip)
            killed_during_store(display, binary, hosts, out, a_ip, peer_ip)
            search_weeks_back(display, binary, hosts, peer_ip)
            print(f"took {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()

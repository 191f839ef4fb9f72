"""The history on a disk that fills up and a folder that turns read-only,
on a small memory file system of the test's own: the first line that cannot
be kept is told once (path and reason), a failed store once with its reason
before the classic line; once there is room again, the waiting lines are
stored within seconds; lines that came while the folder was read-only are
in the journal once it is writable again, and a kill then loses none."""

import contextlib
import errno
import os
import re
import subprocess
import tempfile
import time

from e2e import Display, Namespaces, arguments, fail, need_root, wait_for, within_one_day, write_friend_file
from peer import Peer
from test_history import Copy
from test_history_journal import check_once, recovery_notice, send_lines

ERROR_TITLE = "^错误$"
CLASSIC_LINE = "文件读错误,请检查是否有足够的磁盘空间！"


@contextlib.contextmanager
def small_folder():
    """A data folder on a memory file system of 4 MB, unmounted afterwards."""
    folder = tempfile.mkdtemp(prefix="mirelo-small-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", folder], check=True)
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", folder], check=False)


def fill(folder):
    """Takes every free byte of the folder's file system."""
    filler = os.path.join(folder, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        while True:
            os.write(fd, b"\0" * 4096)
    except OSError as error:
        if error.errno != errno.ENOSPC:
            raise
    finally:
        os.close(fd)
    return filler


def box_texts(copy, seconds):
    """The texts of the error boxes that come within seconds, each answered."""
    texts = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not copy.display.windows(ERROR_TITLE, copy.program.pid):
            time.sleep(0.2)
            continue

        def label():
            def match(node):
                try:
                    return node.getRoleName() == "label" and len(node.name or "") > 20
                except Exception:
                    return False
            return copy.observer.pyatspi.findDescendant(copy.observer.app, match, True)
        texts.append(wait_for(label, 10, "the box's text").name)
        copy.answer_box(ERROR_TITLE)
    return texts


def stored_lines(folder, tag):
    path = os.path.join(folder, "History.dat")
    if not os.path.exists(path):
        return set()
    return {int(n) for n in re.findall(tag + r"-(\d+)-end", open(path, "rb").read().decode("gb18030"))}


def journal_lines(folder, tag):
    path = os.path.join(folder, "History.dat.journal")
    if not os.path.exists(path):
        return set()
    return {int(n) for n in re.findall(tag + r"-(\d+)-end", open(path, "rb").read().decode("utf-8", "replace"))}


def full_disk(copy, folder, out, a_ip):
    filler = fill(folder)
    send_lines(copy, out, a_ip, 0, 10, "full")
    told = box_texts(copy, 4)
    journal = os.path.join(folder, "History.dat.journal")
    if len(told) != 1 or not told[0].startswith("聊天记录暂时无法保存：") or journal not in told[0] \
            or "磁盘空间不足" not in told[0]:
        fail(f"a full disk was told as {told!r}")
    # More than 1,000 lines waiting: a store is tried, and fails.
    send_lines(copy, out, a_ip, 10, 1100, "full")
    told = box_texts(copy, 8)
    if len(told) != 1 or not told[0].startswith("历史记录文件 " + os.path.join(folder, "History.dat") + " 无法写入：") \
            or "磁盘空间不足" not in told[0] or not told[0].endswith(CLASSIC_LINE):
        fail(f"the failed store was told as {told!r}")
    os.remove(filler)
    room = time.monotonic()
    wait_for(lambda: stored_lines(folder, "full") == set(range(1110)), 15, "the waiting lines stored")
    took = time.monotonic() - room
    if took > 5:
        fail(f"the lines were stored {took:.1f} s after the space came back")
    if box_texts(copy, 1):
        fail("more boxes came once the disk had room")
    print(f"full disk: told once that lines cannot be kept, the failed store once; "
          f"1,110 lines stored {took:.1f} s after the space came back")


def read_only_folder(display, binary, hosts, copy, folder, out, a_ip, peer_ip):
    subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
    try:
        send_lines(copy, out, a_ip, 0, 20, "ro")
        told = box_texts(copy, 4)
    finally:
        subprocess.run(["mount", "-o", "remount,rw", folder], check=True)
    if len(told) != 1 or not told[0].startswith("聊天记录暂时无法保存：") or "文件系统是只读的" not in told[0]:
        fail(f"a read-only folder was told as {told!r}")
    wait_for(lambda: journal_lines(folder, "ro") == set(range(20)), 10, "the lines in the journal")
    copy.program.kill()
    again = Copy(display, binary, hosts, folder)
    try:
        recovered = recovery_notice(again)
        check_once(folder, range(20), "lines that came while the folder was read-only, killed, restarted", "ro")
        check_once(folder, range(1110), "lines stored once the disk had room, killed, restarted", "full")
        if recovered != 20:
            fail(f"{recovered} lines recovered after the kill, not the 20 that were not stored")
    finally:
        again.program.kill()
    print(f"read-only folder: told once; the lines reached the journal once it was writable; "
          f"{recovered} recovered after a kill")


def main():
    binary, _ = arguments()
    need_root()
    with within_one_day(), Display(accessible=True) as display:
        with Namespaces() as hosts, small_folder() as folder:
            a_ip, peer_ip = hosts.addresses
            peer = Peer(hosts, 1, peer_ip)
            out = peer.sender(peer_ip)
            write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
            copy = Copy(display, binary, hosts, folder)
            try:
                full_disk(copy, folder, out, a_ip)
                read_only_folder(display, binary, hosts, copy, folder, out, a_ip, peer_ip)
            finally:
                copy.program.kill()


if __name__ == "__main__":
    main()

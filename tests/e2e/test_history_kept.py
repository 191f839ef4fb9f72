"""The run's transcript is never lost: killed with SIGKILL after 1,500
received lines, the program has stored at least the first 1,000; ended with
SIGTERM it stores every line, announces its departure and ends with 0,
without the exit question."""

import os
import re
import signal
import tempfile
import time

from e2e import Display, Namespaces, arguments, fail, need_root, wait_for, write_friend_file
from peer import Peer, encode
from test_history import Copy, history_day


def start(display, binary, hosts, peer_ip):
    folder = tempfile.mkdtemp(prefix="mirelo-kept-")
    write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
    return Copy(display, binary, hosts, folder)


def send_lines(copy, out, a_ip, first, count):
    """count messages numbered from first, in bursts the kernel keeps."""
    for start in range(first, first + count, 100):
        for i in range(start, min(start + 100, first + count)):
            out.sendto(encode(f"0/PCX对大家说：line-{i}-end"), (a_ip, 80))
        wait_for(lambda: copy.text().count("-end") >= min(start + 100, first + count) - first, 30,
                 f"lines up to {start + 99} shown")


def stored_lines(folder):
    return {int(n) for n in re.findall(r"line-(\d+)-end", history_day(folder))}


def killed_after_1500_lines(display, binary, hosts, peer, out, a_ip, peer_ip):
    copy = start(display, binary, hosts, peer_ip)
    try:
        send_lines(copy, out, a_ip, 0, 1500)
    finally:
        copy.program.kill()
    stored = stored_lines(copy.folder)
    missing = set(range(1000)) - stored
    if missing:
        fail(f"after SIGKILL History.dat lacks {len(missing)} of the first 1,000 lines, e.g. {sorted(missing)[:5]}")
    print(f"SIGKILL after 1,500 lines: {len(stored)} of them were in History.dat")


def terminated(display, binary, hosts, peer, out, a_ip, peer_ip):
    copy = start(display, binary, hosts, peer_ip)
    try:
        send_lines(copy, out, a_ip, 0, 20)
        copy.say("last words")
        copy.wait_line("PCA对大家说：last words")
        with peer.lock:
            peer.received.clear()
        os.kill(copy.program.pid, signal.SIGTERM)
        if copy.program.wait(20) != 0:
            fail("the program did not end with 0 on SIGTERM")
        peer.wait_payload(encode("SysCmd:notonline-PCA"))
    finally:
        copy.program.kill()
    if stored_lines(copy.folder) != set(range(20)):
        fail(f"after SIGTERM History.dat holds {sorted(stored_lines(copy.folder))}")
    if "PCA对大家说：last words　\r\n" not in history_day(copy.folder):
        fail("after SIGTERM the own message is missing")
    print("SIGTERM: every line stored, departure announced, ended with 0 without a question")


def main():
    binary, _ = arguments()
    need_root()
    with Display(accessible=True) as display:
        with Namespaces() as hosts:
            a_ip, peer_ip = hosts.addresses
            peer = Peer(hosts, 1, peer_ip)
            out = peer.sender(peer_ip)
            started = time.monotonic()
            killed_after_1500_lines(display, binary, hosts, peer, out, a_ip, peer_ip)
            terminated(display, binary, hosts, peer, out, a_ip, peer_ip)
            print(f"took {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    main()

"""Offers from a scripted copy of ours (LinkPeer of peer.py, its own
certificate and code) to this program A, whose address book holds it and
which receives files unasked from peers met before (AutoReceive=1). Its
first offer, on the session that pinned its key, is asked about and not
accepted. On a later session, offers of "../x" and of an absolute path are
refused with a line and answered with Decline, and nothing is written
outside the save folder or inside it; a harmless offer is then accepted
unasked. An offer of A's that cannot be made (the peer's hello names a
port where nothing listens) ends with a line naming the peer."""

import os
import shutil
import subprocess
import tempfile
import time

from e2e import Display, Namespaces, arguments, fail, need_root, settings_file, wait_for, write_friend_file
from peer import ACCEPT, CANCEL, DECLINE, FILE_KIND, LinkPeer
from test_file_transfer import send_by_command
from test_link_between_copies import Copy

SUBNET = "10.83.0"
PEER = "PCX"
# Time for an answer that must not come.
QUIET_SECONDS = 3


def stranger_is_asked(a, peer, a_ip):
    """The session that pins the peer's key brings an offer: A asks, unasked nothing is accepted."""
    session = peer.connect(a_ip)
    offer_id = session.offer([(FILE_KIND, "first.txt", 5)])
    a.wait_line(f"***{PEER}想发送文件“first.txt”")
    answer = session.answer_to(offer_id, QUIET_SECONDS)
    if answer is not None:
        fail(f"A answered the first offer of a peer pinned by that session with {answer}, not waiting for the user")
    session.close()
    with open(os.path.join(a.folder, "KnownPeers.txt")) as f:
        if peer.fingerprint.hex() not in f.read():
            fail("A did not pin the scripted peer's key")
    print("a stranger's first offer: shown and asked about, not accepted unasked")


def hostile_paths_refused(a, session, saved, outside):
    """Offers reaching out of the save folder: a line, Decline, nothing written anywhere."""
    before = sorted(os.listdir(saved))
    for path, size in (("../x", 1), (os.path.join(outside, "x"), 1)):
        offer_id = session.offer([(FILE_KIND, path, size)])
        a.wait_line(f"***{PEER} 发来的文件没有接收：")
        if session.answer_to(offer_id, 10) != DECLINE:
            fail(f"A did not decline the offer of {path!r}")
    time.sleep(1)
    if sorted(os.listdir(saved)) != before:
        fail(f"the save folder changed: {os.listdir(saved)}")
    strays = [name for name in os.listdir(os.path.dirname(saved)) if name == "x"] + os.listdir(outside)
    if strays:
        fail(f"files written outside the save folder: {strays}")
    refusals = a.text().count(f"***{PEER} 发来的文件没有接收：")
    if refusals != 2:
        fail(f"{refusals} refusal lines for two hostile offers")
    print("hostile offers: \"../x\" and an absolute path refused with a line and Decline, nothing written")


def friend_met_before_is_accepted(a, session):
    """A peer in the address book whose key was pinned before this session: taken unasked."""
    offer_id = session.offer([(FILE_KIND, "second.txt", 5)])
    a.wait_line(f"***{PEER}想发送文件“second.txt”")
    if session.answer_to(offer_id, 10) != ACCEPT:
        fail("A did not accept unasked the offer of a friend met before")
    # Nothing serves the pull: the offer ends here.
    session.send(CANCEL, offer_id)
    a.wait_line(f"***{PEER} 取消了文件“second.txt”的传输")
    print("a friend met before: its offer accepted unasked")


def offer_that_cannot_be_made(display, hosts, binary, a, peer, area, a_ip, peer_ip):
    """The peer's hello names a port where nothing listens: A's offer ends
    with a line, and its row says it was not sent."""
    peer.hello(a_ip, session_port=36181)
    time.sleep(1)
    path = os.path.join(area, "无法送达.txt")
    with open(path, "wb") as f:
        f.write(b"x" * 100)
    send_by_command(display, hosts, binary, a, path, peer_ip)
    a.wait_line(f"***向 {peer_ip} 发送文件“无法送达.txt”")
    a.wait_line(f"***文件“无法送达.txt”没有发给 {peer_ip}：无法连接到对方。", 15)
    window = wait_for(lambda: next((w for w in a.observer.app if w is not None and w.name == "文件传输"), None), 10,
                      "the window 文件传输")
    wait_for(lambda: a.observer.find("table cell", "未发出", window), 10, "the row's state 未发出")
    print("an offer whose session cannot be made: ended with a line naming the peer and why")


def main():
    binary, _ = arguments()
    need_root()
    if not shutil.which("openssl"):
        fail("openssl is needed (scripts/install-deps.sh installs it)")
    area = tempfile.mkdtemp(prefix="mirelo-scripted-")
    try:
        saved = os.path.join(area, "saved")
        outside = os.path.join(area, "outside")
        os.mkdir(saved)
        os.mkdir(outside)
        with open(settings_file(binary), "w") as f:
            f.write(f"[File Option]\nSaveFolder={saved}\nAutoReceive=1\n")
        with Display(accessible=True) as display, Namespaces(count=2, subnet=SUBNET) as hosts:
            a_ip, peer_ip = hosts.addresses
            peer = LinkPeer(hosts, 1, PEER, area)
            folder = tempfile.mkdtemp(prefix="mirelo-PCA-")
            write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
            a = Copy(display, binary, hosts, 0, "PCA", folder)
            try:
                wait_for(lambda: subprocess.run(hosts.prefix(0, "PCA") + ["ss", "-ltn", "sport = :36180"],
                                                capture_output=True, text=True).stdout.count("LISTEN") > 0,
                         10, "A's link port")
                stranger_is_asked(a, peer, a_ip)
                session = peer.connect(a_ip)
                hostile_paths_refused(a, session, saved, outside)
                friend_met_before_is_accepted(a, session)
                session.close()
                offer_that_cannot_be_made(display, hosts, binary, a, peer, area, a_ip, peer_ip)
                a.close()
            finally:
                if a.program:
                    a.program.kill()
    finally:
        shutil.rmtree(area, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A search of a /24 with 250 answering peers: the program on one network
namespace opens 搜索局域网好友..., a host on the other answers the broadcast
probe from 250 addresses under 250 names. Times how long until the dialog
lists them all (read through AT-SPI) and how fast the main window answers
the window manager's pings meanwhile (window_probe).
Needs root. Usage: bench/lan_search.py build/bin/mirelo-chat [HELPERS_DIR]
Goals: all 250 listed within 1 s of the probe; every ping within 250 ms."""

import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from e2e import (Display, Namespaces, Observer, Program, fail, need_root, private_program, wait_for,  # noqa: E402
                 write_friend_file)
from peer import Peer, encode  # noqa: E402

PEERS = 250


class Answerers(Peer):
    """Port 80 of the peer host hears the broadcast probe; the answers go out
    from 250 addresses of that host, one name each."""

    def __init__(self, hosts, index, addresses):  # pylint: disable=super-init-not-called
        self.hosts, self.index = hosts, index
        self.sock = self.socket_in_namespace("", 80)
        self.senders = [self.socket_in_namespace(address, 0) for address in addresses]
        self.probed_at = None
        threading.Thread(target=self.answer, daemon=True).start()

    def answer(self):
        probe = encode("SysCmd:isonline")
        while True:
            data, sender = self.sock.recvfrom(4096)
            if data != probe:
                continue
            self.probed_at = time.monotonic()
            for number, out in enumerate(self.senders, 1):
                out.sendto(encode(f"SysCmd:online-PEER{number:03}"), (sender[0], 80))


def table_of(observer):
    dialog = observer.find("dialog", "局域网好友")
    if dialog is None:
        return None
    return observer.find("tree", "找到的好友", dialog)


def row_count(table):
    """One call on the bus, so that reading costs little of what is timed."""
    return table.queryTable().nRows if table is not None else 0


def names(table):
    found = set()
    for i in range(table.childCount):
        cell = table.getChildAtIndex(i)
        if cell is not None and cell.name.startswith("PEER"):
            found.add(cell.name)
    return found


def main():
    need_root()
    helpers = sys.argv[2] if len(sys.argv) > 2 else os.path.dirname(os.path.abspath(sys.argv[1]))
    # A program folder of its own: the build's settings file stays as it is.
    binary = private_program(os.path.abspath(sys.argv[1]))
    with Display(accessible=True) as display, Namespaces(count=2, subnet="10.79.0", bridged=True) as hosts:
        program_ip, peer_ip = hosts.addresses
        addresses = [peer_ip] + [f"10.79.0.{i}" for i in range(3, 3 + PEERS - 1)]
        for address in addresses[1:]:
            hosts.add_address(1, address)
        answerers = Answerers(hosts, 1, addresses)
        folder = tempfile.mkdtemp(prefix="mirelo-bench-")
        write_friend_file(folder, [("大家", ["大家", "PCA"]), ("黑名单", [])])
        program = Program(binary, display.env(), cwd=folder, prefix=hosts.prefix(0, "PCA"))
        try:
            window = display.wait_window("^Mirelo Chat$", program.pid)
            observer = Observer(program.pid)
            friends = observer.wait_find("list", "好友")
            watcher = subprocess.Popen([os.path.join(helpers, "window_probe"), window, "4"],
                                       env=display.env(), stdout=subprocess.PIPE, text=True)
            display.run("xdotool", "windowactivate", "--sync", window)
            x, y = observer.centre(friends)
            display.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "3")
            time.sleep(0.5)
            display.run("xdotool", "key", "Down", "Right", "Down", "Down", "Return")
            wait_for(lambda: answerers.probed_at, 10, "the broadcast probe")
            table = wait_for(lambda: table_of(observer), 10, "the dialog")
            wait_for(lambda: row_count(table) >= PEERS, 10, f"{PEERS} rows")
            listed_in = time.monotonic() - answerers.probed_at
            if len(names(table)) != PEERS:
                fail(f"{len(names(table))} distinct peers listed, not {PEERS}")
            pings = dict(item.split("=") for item in watcher.communicate(timeout=30)[0].split())
            print(f"LAN search of a /24: {PEERS} answering peers listed {1000 * listed_in:.0f} ms after the probe "
                  f"(goal: 1000 ms; read through AT-SPI every 100 ms); window pings meanwhile: "
                  f"{pings['answered']}/{pings['pings']} answered, slowest {float(pings['max_ping_ms']):.1f} ms "
                  f"(goal: 250 ms)")
        finally:
            program.kill()


if __name__ == "__main__":
    main()

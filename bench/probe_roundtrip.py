#!/usr/bin/python3
"""Probe round trip between two hosts: the program on one network namespace,
a peer on the other sends "SysCmd:isonline" and times the answer.
Needs root. Usage: bench/probe_roundtrip.py build/bin/mirelo-chat [COUNT]"""

import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from e2e import Display, Namespaces, Program, fail, need_root, write_friend_file  # noqa: E402
from peer import Peer, encode  # noqa: E402


class BlockingPeer(Peer):
    """The peer's socket on port 80, read here directly (no listening thread)."""

    def __init__(self, hosts, index, address):  # pylint: disable=super-init-not-called
        self.hosts, self.index, self.address = hosts, index, address
        self.sock = self.socket_in_namespace(address, 80)
        self.sock.settimeout(5)

    def receive(self, payload):
        while True:
            data, _ = self.sock.recvfrom(4096)
            if data == payload:
                return


def main():
    need_root()
    binary = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    # A display of its own: without X the global hotkey is refused with a box
    # that holds up the start.
    with Display() as display, Namespaces() as hosts:
        env = display.env()
        program_ip, peer_ip = hosts.addresses
        folder = tempfile.mkdtemp(prefix="mirelo-bench-")
        write_friend_file(folder, [("大家", ["大家", "PCA", peer_ip]), ("黑名单", [])])
        peer = BlockingPeer(hosts, 1, peer_ip)
        program = Program(binary, env, cwd=folder, prefix=hosts.prefix(0, "PCA"))
        try:
            try:
                peer.receive(encode("SysCmd:gonline-PCA"))
            except TimeoutError:
                fail("the program did not start")
            probe, answer = encode("SysCmd:isonline"), encode("SysCmd:online-PCA")
            times = []
            for _ in range(count):
                started = time.perf_counter()
                peer.sock.sendto(probe, (program_ip, 80))
                peer.receive(answer)
                times.append((time.perf_counter() - started) * 1000)
            times.sort()
            print(f"probe round trip over {count} probes: min {times[0]:.3f} ms, "
                  f"median {statistics.median(times):.3f} ms, "
                  f"p95 {times[int(0.95 * (count - 1))]:.3f} ms, max {times[-1]:.3f} ms")
        finally:
            program.kill()


if __name__ == "__main__":
    main()

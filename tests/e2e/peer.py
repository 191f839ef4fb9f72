"""A host of the LAN written here, independently of the program: the
protocol's codec, and a UDP socket on port 80 of a network namespace that
notes every datagram it gets."""

import ctypes
import os
import socket
import threading

from e2e import fail, wait_for


def encode(text, bare_pipe=False):
    """A "|" byte (also the second byte of characters such as 亅 81 7C) goes
    as its code 7C; older senders wrote it bare (bare_pipe)."""
    out = "|"
    for byte in text.encode("gb18030"):
        coded = byte >= 0x80 or (byte == 0x7C and not bare_pipe)
        out += (f"{byte:02X}" if coded else chr(byte)) + "|"
    return out.encode("ascii")


def decode(payload):
    """After the leading "|", two empty tokens stand for a bare "|" byte."""
    out = bytearray()
    tokens = payload.decode("ascii").split("|")[:-1]
    if tokens and tokens[0] == "":
        tokens = tokens[1:]
    empty = False
    for token in tokens:
        if token == "":
            if empty:
                out.append(0x7C)
            empty = not empty
            continue
        empty = False
        if len(token) < 2:
            out += token.encode("ascii")
        else:
            out.append(int(token[:2], 16))
    return out.decode("gb18030", "replace")


LIBC = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000


def setns(fd):
    if LIBC.setns(fd, CLONE_NEWNET) != 0:
        fail(f"setns: {os.strerror(ctypes.get_errno())}")


class Peer:
    """A UDP socket on port 80 of the other host, in its namespace. With a
    name it answers the presence probe "SysCmd:isonline" with
    "SysCmd:online-" and the name, as the protocol fixes, and then listens
    on every address of its host, so that broadcast probes reach it too;
    clearing `answering` makes it fall silent."""

    PROBE = encode("SysCmd:isonline")

    def __init__(self, hosts, index, address, answer_as=None):
        self.hosts, self.index, self.address = hosts, index, address
        self.answer_as = answer_as
        self.answering = answer_as is not None
        self.received = []
        self.lock = threading.Lock()
        self.sock = self.socket_in_namespace("" if answer_as else address, 80)
        self.thread = threading.Thread(target=self.listen, daemon=True)
        self.thread.start()

    def socket_in_namespace(self, address, port):
        # A socket belongs to the namespace it was made in: make it there.
        original = os.open("/proc/self/ns/net", os.O_RDONLY)
        target = os.open(f"/var/run/netns/{self.hosts.names[self.index]}", os.O_RDONLY)
        try:
            setns(target)
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
            sock.bind((address, port))
            return sock
        finally:
            setns(original)
            os.close(original)
            os.close(target)

    def listen(self):
        while True:
            try:
                data, sender = self.sock.recvfrom(4096)
            except OSError:
                return
            with self.lock:
                self.received.append((data, sender))
            if data == self.PROBE and self.answering:
                self.sock.sendto(encode(f"SysCmd:online-{self.answer_as}"), (sender[0], 80))

    def wait_payload(self, payload, timeout=10.0):
        def arrived():
            with self.lock:
                return next((s for d, s in self.received if d == payload), None)
        return wait_for(arrived, timeout, f"payload {payload!r}")

    def senders_of(self, payload):
        """Where each datagram carrying payload came from, in arrival order."""
        with self.lock:
            return [s for d, s in self.received if d == payload]

    def payloads(self):
        """What came so far, decoded."""
        with self.lock:
            return [decode(d) for d, _ in self.received]

    def sender(self, address):
        return self.socket_in_namespace(address, 0)

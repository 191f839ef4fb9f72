"""A host of the LAN written here, independently of the program: the
protocol's codec, and a UDP socket on port 80 of a network namespace that
notes every datagram it gets; and LinkPeer, a copy of ours as the link
sees it, scripted from link/PROTOCOL.md (hellos, TLS 1.3 sessions with a
certificate of its own, offers of any content, hostile ones too)."""

import ctypes
import hashlib
import os
import socket
import ssl
import struct
import subprocess
import threading
import time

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


def made_in(hosts, index, make):
    """What make() returns, made inside host index's network namespace:
    a socket belongs to the namespace it was made in."""
    original = os.open("/proc/self/ns/net", os.O_RDONLY)
    target = os.open(f"/var/run/netns/{hosts.names[index]}", os.O_RDONLY)
    try:
        setns(target)
        return make()
    finally:
        setns(original)
        os.close(original)
        os.close(target)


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
        def make():
            sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
            sock.bind((address, port))
            return sock
        return made_in(self.hosts, self.index, make)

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


LINK_PORT = 36180
# Frame types of the link's sessions.
GREETING, PING, PONG, ACCEPTED = 1, 4, 5, 6
OFFER, ACCEPT, DECLINE, CANCEL = 16, 17, 18, 19
FILE_KIND, FOLDER_KIND = 1, 2
SLICE_BYTES = 65_516


def encode_offer(offer_id, entries):
    """An offer's bytes: entries are (kind, path, size), paths taken as they
    are, whatever the receiver will make of them."""
    body = b""
    for kind, path, size in entries:
        raw = path.encode("utf-8") if isinstance(path, str) else path
        body += struct.pack(">BH", kind, len(raw)) + raw + struct.pack(">Q", size)
    total = sum(size for _, _, size in entries)
    return struct.pack(">B", 1) + offer_id + struct.pack(">QI", total, len(entries)) + body


class LinkSession:
    """One TLS session from the scripted peer, greeted and accepted."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def send(self, kind, payload=b""):
        self.sock.sendall(struct.pack(">IB", len(payload), kind) + payload)

    def frame(self, timeout):
        """The next frame (type, payload), Pings answered; None when none comes in time."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buffer) >= 5:
                length, kind = struct.unpack(">IB", self.buffer[:5])
                if len(self.buffer) >= 5 + length:
                    payload, self.buffer = self.buffer[5:5 + length], self.buffer[5 + length:]
                    if kind == PING:
                        self.send(PONG)
                        continue
                    return kind, payload
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except (socket.timeout, ssl.SSLWantReadError):
                return None
            if not data:
                fail("the program closed the session")
            self.buffer += data

    def answer_to(self, offer_id, timeout):
        """The first Accept, Decline or Cancel of offer_id within timeout, or None."""
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            got = self.frame(left)
            if got and got[0] in (ACCEPT, DECLINE, CANCEL) and got[1] == offer_id:
                return got[0]
        return None

    def offer(self, entries):
        """Sends an offer of entries in slices; its id."""
        offer_id = os.urandom(16)
        data = encode_offer(offer_id, entries)
        slices = [data[i:i + SLICE_BYTES] for i in range(0, len(data), SLICE_BYTES)]
        for number, piece in enumerate(slices):
            self.send(OFFER, offer_id + struct.pack(">HH", number, len(slices)) + piece)
        return offer_id

    def close(self):
        self.sock.close()


class LinkPeer:
    """A copy of ours on host index as the link sees it: a P-256 key and a
    self-signed certificate of its own (made by openssl in folder), its
    hello on UDP, and sessions it opens to the program's link port."""

    def __init__(self, hosts, index, name, folder):
        self.hosts, self.index, self.name = hosts, index, name
        self.key, self.cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-subj", "/CN=Mirelo Chat", "-days", "2", "-keyout", self.key, "-out", self.cert],
                       check=True, capture_output=True)
        spki = subprocess.run(["openssl", "pkey", "-in", self.key, "-pubout", "-outform", "DER"], check=True,
                              capture_output=True).stdout
        self.fingerprint = hashlib.sha256(spki).digest()
        self.run = struct.unpack(">Q", os.urandom(8))[0] | 1

    def known_peers_line(self):
        """This peer as KnownPeers.txt pins it."""
        return f"{self.fingerprint.hex()} {self.name}\n"

    def hello(self, address, session_port=LINK_PORT):
        """Tells address that a copy of ours that takes files listens on session_port."""
        name = self.name.encode("utf-8")
        data = (b"MRLK" + struct.pack(">BBHH", 1, 0, 0b111, session_port) + self.fingerprint
                + struct.pack(">B", len(name)) + name)
        sock = made_in(self.hosts, self.index, lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM))
        with sock:
            sock.sendto(data, (address, LINK_PORT))

    def connect(self, address):
        """A session to address's link port: TLS 1.3 with this peer's
        certificate, its greeting, the program's greeting, Accepted."""
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.minimum_version = ssl.TLSVersion.TLSv1_3
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
        context.load_cert_chain(self.cert, self.key)
        raw = made_in(self.hosts, self.index, lambda: socket.create_connection((address, LINK_PORT), timeout=10))
        session = LinkSession(context.wrap_socket(raw))
        name = self.name.encode("utf-8")
        session.send(GREETING, struct.pack(">HHQB", 1, 0b111, self.run, len(name)) + name)
        answer = session.frame(10)
        if not answer or answer[0] != GREETING:
            fail(f"the program did not greet back: {answer}")
        session.send(ACCEPTED)
        return session

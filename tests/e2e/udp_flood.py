#!/usr/bin/python3
"""Sends chat datagrams of about 100 bytes to port 80 as fast as it can,
numbered from 0: a faulty or hostile host on the LAN.
Usage: udp_flood.py SOURCE DESTINATION TAG (--count N | --seconds S)
Prints how many it sent and in how many seconds."""

import argparse
import socket
import time

PAYLOAD_BYTES = 100


def encode(text):
    out = "|"
    for byte in text.encode("gb18030"):
        out += (chr(byte) if byte < 0x80 else f"{byte:02X}") + "|"
    return out.encode("ascii")


def numbered(tag):
    """Payload maker: "0/PCX对大家说：TAG-N-end" padded with dots to the size."""
    head = encode(f"0/PCX对大家说：{tag}-")[:-1]
    tail = encode("-end")[1:]
    pad = b"|." * ((PAYLOAD_BYTES - len(head) - len(tail) - 14) // 2)

    def payload(n):
        digits = "|".join(f"{n:06d}")
        return head + b"|" + digits.encode("ascii") + b"|" + tail[:-1] + pad + b"|"
    return payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("destination")
    parser.add_argument("tag")
    parser.add_argument("--count", type=int)
    parser.add_argument("--seconds", type=float)
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    sock.bind((args.source, 0))
    to = (args.destination, 80)
    payload = numbered(args.tag)
    started = time.monotonic()
    sent = 0
    if args.count is not None:
        for sent in range(args.count):
            sock.sendto(payload(sent), to)
        sent = args.count
    else:
        end = started + args.seconds
        while time.monotonic() < end:
            for _ in range(1000):
                sock.sendto(payload(sent % 1000000), to)
                sent += 1
    print(f"{sent} {time.monotonic() - started:.3f}", flush=True)


if __name__ == "__main__":
    main()

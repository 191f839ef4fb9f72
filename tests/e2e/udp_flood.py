#!/usr/bin/python3
"""Sends datagrams of about 100 bytes to port 80 as fast as it can: a faulty
or hostile host on the LAN. Each carries TEXT with {n} replaced by its
number (six digits, from 0), padded with dots.
Usage: udp_flood.py SOURCE DESTINATION TEXT (--count N | --seconds S)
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


def numbered(text):
    """Payload maker for text with its number in place of {n}."""
    before, after = text.split("{n}")
    dots = "." * ((PAYLOAD_BYTES - len(encode(before + after))) // 2 - 6)
    head, tail = encode(before), encode(after + dots)

    def payload(n):
        return head + "|".join(f"{n:06d}").encode("ascii") + tail
    return payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("source")
    parser.add_argument("destination")
    parser.add_argument("text")
    parser.add_argument("--count", type=int)
    parser.add_argument("--seconds", type=float)
    args = parser.parse_args()

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    sock.bind((args.source, 0))
    to = (args.destination, 80)
    payload = numbered(args.text)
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

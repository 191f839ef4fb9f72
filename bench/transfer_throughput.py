#!/usr/bin/python3
"""File transfer between two hosts (network namespaces on a veth pair),
both ends on tmpfs: our data path (TLS 1.3, XXH3-128 on both ends, partial
file and rename) against a plain TCP copy of the same file with sendfile,
alternating, in the same run; then a folder of many small files.

Needs root. Build in release mode first:
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release --target transfer_peer
Usage: bench/transfer_throughput.py build-release/bin/transfer_peer [ROUNDS] [SIZE_MIB] [FILES]"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from e2e import Namespaces, fail, need_root  # noqa: E402

PORT = 36180


def figures(line):
    """The key=value figures of a transfer_peer line."""
    side, *pairs = line.split()
    values = dict(pair.split("=", 1) for pair in pairs)
    values["side"] = side
    return values


def run_pair(hosts, sender_args, receiver_args):
    """Starts the sender on host 0, once it listens the receiver on host 1;
    both lines of figures."""
    sender = subprocess.Popen(["ip", "netns", "exec", hosts.names[0], *sender_args],
                              stdout=subprocess.PIPE, text=True)
    if sender.stdout.readline().strip() != "ready":
        fail("the sender did not start")
    receiver = subprocess.run(["ip", "netns", "exec", hosts.names[1], *receiver_args],
                              capture_output=True, text=True, timeout=600)
    sent = sender.stdout.readline()
    sender.wait(60)
    if receiver.returncode != 0 or sender.returncode != 0:
        fail(f"transfer failed: {receiver.stdout} {receiver.stderr} {sent}")
    return figures(sent), figures(receiver.stdout.strip().splitlines()[-1])


def make_file(path, size):
    chunk = 64 << 20
    with open(path, "wb") as out:
        left = size
        while left > 0:
            out.write(os.urandom(min(chunk, left)))
            left -= chunk


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def busy_seconds():
    """Processor seconds the whole machine has been busy since it started."""
    with open("/proc/stat") as f:
        fields = [int(x) for x in f.readline().split()[1:9]]
    idle = fields[3] + fields[4]
    return (sum(fields) - idle) / os.sysconf("SC_CLK_TCK")


def others(before, sent, received):
    """Processor seconds the rest of the machine used during a transfer."""
    return max(0.0, busy_seconds() - before - float(sent["cpu"]) - float(received["cpu"]))


def mb_per_second(received):
    return int(received["bytes"]) / float(received["seconds"]) / 1e6


def one_file(peer, hosts, work, rounds, size):
    source = os.path.join(work, "send", "big.bin")
    make_file(source, size)
    address = hosts.addresses[0]
    results = {"plain": [], "tls": []}
    for round_number in range(rounds):
        for kind in ("plain", "tls"):
            save = os.path.join(work, "save")
            shutil.rmtree(save, ignore_errors=True)
            os.makedirs(save)
            shared = tempfile.mkdtemp(dir=work)
            busy = busy_seconds()
            if kind == "plain":
                sent, received = run_pair(hosts, [peer, "send-plain", str(PORT), source],
                                          [peer, "receive-plain", address, str(PORT), os.path.join(save, "big.bin")])
            else:
                sent, received = run_pair(hosts, [peer, "send-tls", str(PORT), shared, source],
                                          [peer, "receive-tls", address, str(PORT), shared, save])
            sent["others"] = others(busy, sent, received)
            if not same_bytes(source, os.path.join(save, "big.bin")):
                fail(f"{kind}: the file arrived changed")
            results[kind].append((sent, received))
            print(f"round {round_number + 1} {kind:5}: {mb_per_second(received):7.1f} MB/s, "
                  f"{float(received['seconds']):.3f} s; processor seconds sender {float(sent['cpu']):.2f} "
                  f"receiver {float(received['cpu']):.2f}; memory added sender "
                  f"{int(sent['added_kib']) / 1024:.1f} MiB receiver {int(received['added_kib']) / 1024:.1f} MiB"
                  f" ({sent['side']}); other programs {sent['others']:.2f} processor seconds", flush=True)
            shutil.rmtree(shared)
    plain = [mb_per_second(r) for _, r in results["plain"]]
    ours = [mb_per_second(r) for _, r in results["tls"]]
    ratios = [o / p for o, p in zip(ours, plain)]
    added = [max(int(s["added_kib"]), int(r["added_kib"])) / 1024 for s, r in results["tls"]]
    print(f"\n{size / (1 << 30):.2f} GiB file, {rounds} rounds each, alternating:")
    print(f"  plain TCP copy with sendfile: median {statistics.median(plain):.1f} MB/s "
          f"(min {min(plain):.1f}, max {max(plain):.1f})")
    print(f"  ours (TLS + XXH3-128):        median {statistics.median(ours):.1f} MB/s "
          f"(min {min(ours):.1f}, max {max(ours):.1f})")
    print(f"  ratio per round: {', '.join(f'{r:.3f}' for r in ratios)}; median {statistics.median(ratios):.3f} "
          f"(goal >= 0.9)")
    quiet = [r for r, (s, _), (t, _) in zip(ratios, results["plain"], results["tls"])
             if max(s["others"], t["others"]) < 0.1 * min(float(s["seconds"]), float(t["seconds"]))]
    if quiet:
        print(f"  ratio of the {len(quiet)} rounds where other programs used under a tenth of a processor: "
              f"{', '.join(f'{r:.3f}' for r in quiet)}; median {statistics.median(quiet):.3f}")
    print(f"  memory added, larger end: at most {max(added):.1f} MiB (goal <= 64 MiB)")
    os.remove(source)


def many_files(peer, hosts, work, count):
    folder = os.path.join(work, "send", "许多文件")
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, f"文件 {i:05}.txt"), "wb") as out:
            out.write(os.urandom(1000))
    save = os.path.join(work, "save")
    shutil.rmtree(save, ignore_errors=True)
    os.makedirs(save)
    shared = tempfile.mkdtemp(dir=work)
    sent, received = run_pair(hosts, [peer, "send-tls", str(PORT), shared, folder],
                              [peer, "receive-tls", hosts.addresses[0], str(PORT), shared, save])
    arrived = len(os.listdir(os.path.join(save, "许多文件")))
    if arrived != count:
        fail(f"{arrived} of {count} files arrived")
    seconds = float(received["seconds"])
    print(f"\nfolder of {count} files of 1 kB: {seconds:.2f} s, {count / seconds:.0f} files a second "
          f"(goal >= 1000); memory added sender {int(sent['added_kib']) / 1024:.1f} MiB receiver "
          f"{int(received['added_kib']) / 1024:.1f} MiB; load {load()}")


def main():
    need_root()
    peer = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    size = (int(sys.argv[3]) if len(sys.argv) > 3 else 2048) << 20
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 10000
    # /dev/shm is a tmpfs: both ends' files live in memory, so that the disk
    # takes no part in the figures.
    work = tempfile.mkdtemp(prefix="mirelo-transfer-", dir="/dev/shm")
    os.makedirs(os.path.join(work, "send"))
    print(f"load before: {load()} ({os.cpu_count()} processors)", flush=True)
    try:
        with Namespaces(subnet="10.78.0") as hosts:
            one_file(peer, hosts, work, rounds, size)
            many_files(peer, hosts, work, count)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"load after: {load()}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A file sent between two copies of the program, through their windows:
two hosts (network namespaces on a veth pair), both ends on tmpfs. A offers
B a file with "发送文件..."; B takes it with "接收". Measured, ROUNDS times,
alternating with a plain TCP copy of the same file with sendfile between
the same two hosts:
  - the throughput from "接收" until the file has its final name (so the
    offer's answer, the handshake and the last check are in it);
  - the memory each program added meanwhile (resident set, sampled);
  - the longest either window took to answer the window manager's pings,
    sent every 100 ms while the file moves (window_probe).

Needs root. Build in release mode first:
  cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
  cmake --build build-release --target mirelo-chat mirelo-identity mirelo-transfer window_probe transfer_peer
Usage: bench/transfer_window.py build-release [SIZE_MIB] [ROUNDS]"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

from e2e import Display, Namespaces, fail, need_root, private_program, settings_file, wait_for  # noqa: E402
from e2e import write_friend_file  # noqa: E402
from test_file_transfer import make_file, offer, press  # noqa: E402
from test_link_between_copies import Copy  # noqa: E402
from transfer_throughput import mb_per_second, run_pair  # noqa: E402

PROBE_SECONDS = 2
# Beside the programs' link port.
PLAIN_PORT = 36190


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class MemoryWatch:
    """The largest resident set of each process while it runs."""

    def __init__(self, pids):
        self.pids = pids
        self.before = [resident_kib(pid) for pid in pids]
        self.most = list(self.before)
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.sample)
        self.thread.start()

    def sample(self):
        while not self.done.wait(0.05):
            self.most = [max(m, resident_kib(pid)) for m, pid in zip(self.most, self.pids)]

    def added_mib(self):
        self.done.set()
        self.thread.join()
        return [(m - b) / 1024 for m, b in zip(self.most, self.before)]


def probe(helpers, display, window, seconds):
    return subprocess.Popen([os.path.join(helpers, "window_probe"), window, str(seconds)],
                            env=display.env(), stdout=subprocess.PIPE, text=True)


def pings(watcher):
    found = dict(item.split("=") for item in watcher.communicate(timeout=120)[0].split())
    return float(found["max_ping_ms"]), f"{found['answered']}/{found['pings']}"


def through_windows(display, helpers, a, b, source, saved, b_ip, expected_seconds):
    name = os.path.basename(source)
    target = os.path.join(saved, name)
    offer(display, a, b_ip, source)
    b.wait_line(f"***PCA想发送文件“{name}”", 20)
    watchers = [probe(helpers, display, copy.window, max(2, round(expected_seconds) + 1)) for copy in (a, b)]
    memory = MemoryWatch([a.program.pid, b.program.pid])
    started = time.monotonic()
    press(b, "接收")
    wait_for(lambda: os.path.exists(target), 600, f"{target}")
    seconds = time.monotonic() - started
    added = memory.added_mib()
    answers = [pings(w) for w in watchers]
    if subprocess.run(["cmp", "-s", source, target]).returncode != 0:
        fail("the file arrived changed")
    os.remove(target)
    return os.path.getsize(source) / seconds / 1e6, seconds, added, answers


def plain_copy(peer, hosts, source, saved):
    target = os.path.join(saved, "plain.bin")
    _, received = run_pair(hosts, [peer, "send-plain", str(PLAIN_PORT), source],
                           [peer, "receive-plain", hosts.addresses[0], str(PLAIN_PORT), target])
    os.remove(target)
    return mb_per_second(received)


def main():
    if len(sys.argv) < 2:
        fail(__doc__)
    need_root()
    bin_dir = os.path.join(os.path.abspath(sys.argv[1]), "bin")
    size = int(sys.argv[2]) << 20 if len(sys.argv) > 2 else 2 << 30
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    binary = private_program(os.path.join(bin_dir, "mirelo-chat"))
    peer = os.path.join(bin_dir, "transfer_peer")
    area = tempfile.mkdtemp(prefix="mirelo-bench-files-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={2 * size + (256 << 20)}", "tmpfs", area], check=True)
    try:
        source, saved = os.path.join(area, "big.bin"), os.path.join(area, "saved")
        os.mkdir(saved)
        make_file(source, size)
        with open(settings_file(binary), "w") as f:
            f.write(f"[Network Option]\nProbeIntervalSeconds={PROBE_SECONDS}\n"
                    f"[File Option]\nSaveFolder={saved}\nAutoReceive=0\n")
        with Display(accessible=True) as display, Namespaces(count=2, subnet="10.82.0") as hosts:
            a_ip, b_ip = hosts.addresses
            folders = [tempfile.mkdtemp(prefix=f"mirelo-{name}-") for name in ("PCA", "PCB")]
            write_friend_file(folders[0], [("大家", ["大家", "PCA", b_ip]), ("黑名单", [])])
            write_friend_file(folders[1], [("大家", ["大家", "PCB", a_ip]), ("黑名单", [])])
            a = Copy(display, binary, hosts, 0, "PCA", folders[0])
            b = Copy(display, binary, hosts, 1, "PCB", folders[1])
            try:
                a.wait_line("***PCB刚刚上线")
                time.sleep(PROBE_SECONDS + 1)
                ratios, memory, slowest = [], [], []
                for round_number in range(rounds):
                    plain = plain_copy(peer, hosts, source, saved)
                    ours, seconds, added, answers = through_windows(display, bin_dir, a, b, source, saved, b_ip,
                                                                    size / (plain * 1e6) * 2)
                    ratios.append(ours / plain)
                    memory.append(max(added))
                    slowest.append(max(ms for ms, _ in answers))
                    print(f"round {round_number + 1}: plain copy {plain:.0f} MB/s; through the windows {ours:.0f} "
                          f"MB/s ({seconds:.2f} s from 接收), {ours / plain:.2f} of the plain copy; memory added "
                          f"A {added[0]:.1f} MiB, B {added[1]:.1f} MiB; window pings A {answers[0][1]} answered, "
                          f"slowest {answers[0][0]:.1f} ms, B {answers[1][1]}, slowest {answers[1][0]:.1f} ms",
                          flush=True)
                print(f"{size >> 20} MiB through the program: {statistics.median(ratios):.2f} of a plain sendfile "
                      f"copy (median of {rounds}; goal at least 0.9); memory added at most {max(memory):.1f} MiB "
                      f"(goal at most 64); slowest window ping {max(slowest):.1f} ms (goal at most 50)")
            finally:
                for copy in (a, b):
                    if copy.program:
                        copy.program.kill()
    finally:
        subprocess.run(["umount", area])
        shutil.rmtree(area, ignore_errors=True)


if __name__ == "__main__":
    main()
